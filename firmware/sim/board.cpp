// The simulated board. simavr runs the firmware instruction by instruction;
// what it models only roughly is taken over here:
//
// - The SPI unit: simavr hands a byte written to SPDR back as a whole after
//   a fixed 100 us, with no pin activity. Here the end of the byte is moved
//   to eight SCK periods of the divider that SPCR and SPSR select, and the
//   byte is turned into those eight periods on the target's lines, from the
//   cycle it was written, with MISO sampled at each rising edge.
// - The UART's frame length: simavr counts a parity bit in every frame.
//   Here a frame is the start bit, the data bits, the parity bit when
//   enabled and the stop bits, as the registers say.
// - The line: the adapter starts a byte only while CTS is active (or within
//   its lag, or always when it ignores CTS), one frame time after the last;
//   the byte is received when its stop bit is in, whatever the board's own
//   baud. The receiver holds two
//   bytes, and a byte that arrives while two are unread is lost, as on the
//   chip. A frame sent at one speed and received at another is sampled bit
//   by bit at the receiver's speed.
// - The watchdog: simavr takes a new time-out only at the next wdr. A boot
//   loader shortens it to reset itself soon after its last wdr; here a
//   write to WDTCSR restarts the count with the new time-out, which is
//   near enough, the last wdr being a few instructions before.
// - Reset: simavr's reset also clears the cycle count and every cycle timer;
//   the board's time runs on, and the line's timers are set again.
#include "firmware/sim/board.h"

#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/avr_watchdog.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_io.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/target.h"
#include "bench/target_hex.h"

namespace {

constexpr uint32_t ADAPTER_SIZE = 256;      // the adapter's transmit buffer
constexpr uint32_t ANSWER_SIZE = 1u << 16;  // bytes on their way to the host
constexpr uint32_t RECEIVER_LEVELS = 2;     // the UART's receive buffer
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint64_t NS_PER_MS = 1000000ull;
constexpr uint32_t FLASH_SIZE = 32768;
constexpr uint32_t DATA_OFFSET = 0x800000;  // where the ELF puts the data space

// MCUSR and its reset causes.
constexpr avr_io_addr_t MCUSR = 0x54;
constexpr uint8_t MCUSR_PORF = 0x01;
constexpr uint8_t MCUSR_EXTRF = 0x02;
constexpr avr_io_addr_t WDTCSR = 0x60;

// The boot section's sizes: where it starts, and the BOOTSZ1:0 fuse bits
// that give it. The high fuse is otherwise an Uno's: SPIEN and EESAVE
// unprogrammed as shipped, BOOTRST programmed.
struct BootSection {
  uint32_t start;
  uint8_t bootsz;
};
constexpr BootSection BOOT_SECTIONS[] = {{0x7E00, 3}, {0x7C00, 2}, {0x7800, 1}, {0x7000, 0}};
constexpr uint8_t FUSE_HIGH_BASE = 0xD8;  // SPIEN programmed, BOOTRST programmed

// The firmware's count of bytes that met a full receive ring.
constexpr const char *RING_COUNTER = "serial_ring_dropped";

// Port B: RESET, MOSI, MISO, SCK; port D: CTS (the firmware's board.h).
constexpr uint8_t PIN_RESET = 2;
constexpr uint8_t PIN_MOSI = 3;
constexpr uint8_t PIN_MISO = 4;
constexpr uint8_t PIN_SCK = 5;
constexpr uint8_t PIN_CTS = 4;

// SPCR and SPSR bits.
constexpr uint8_t SPCR_SPE = 0x40;
constexpr uint8_t SPCR_MSTR = 0x10;
constexpr uint8_t SPCR_SPR = 0x03;
constexpr uint8_t SPSR_SPI2X = 0x01;
// UCSR0A, UCSR0C bits.
constexpr uint8_t UCSRA_U2X = 0x02;
constexpr uint8_t UCSRC_UPM1 = 0x20;
constexpr uint8_t UCSRC_USBS = 0x08;
constexpr uint8_t UCSRC_UCSZ = 0x06;
constexpr uint8_t UCSRB_UCSZ2 = 0x04;

struct TimedByte {
  uint64_t at_ns;
  uint8_t value;
};

struct BoardState {
  avr_t *avr;
  avr_spi_t *spi;
  avr_uart_t *uart;
  avr_ioport_t *port_b;
  avr_ioport_t *port_d;
  avr_irq_t *uart_in;
  avr_irq_t *spi_in;
  avr_irq_t *miso_pin;
  avr_cycle_timer_t spi_done;  // simavr's own end-of-byte timer, once seen
  BoardConfig config;
  uint32_t host_baud;
  uint32_t boot_start;  // the reset vector's byte address: 0, or the boot loader's
  uint64_t run_end;     // the cycle board_run_until runs to
  void (*core_reset)(avr_t *);

  // The firmware's drop counter: its data address (0: it has none), and
  // whether it counts yet. RAM holds the boot loader's bytes until the
  // application's start-up code has cleared it, which is done once the
  // application sets up its UART.
  uint32_t ring_counter;
  uint8_t ring_counter_valid;
  uint64_t ring_dropped_before;  // counted before the last reset

  uint8_t adapter[ADAPTER_SIZE];
  uint32_t adapter_head;
  uint32_t adapter_count;
  uint8_t adapter_running;   // its timer is set
  uint64_t line_free_cycle;  // the next frame may start here
  uint8_t cts_active;
  uint32_t lag_left;
  uint8_t frame_value;  // the byte on the line

  uint64_t spi_start;   // cycle of the SPDR write
  uint32_t spi_period;  // cycles per SCK period
  uint8_t spi_out;
  uint8_t spi_mosi;  // MOSI as the unit leaves it
  uint8_t lines;     // RESET, SCK, MOSI as the target last saw them

  TimedByte answers[ANSWER_SIZE];
  uint32_t answer_head;
  uint32_t answer_count;
  uint64_t host_line_free_ns;
  uint64_t babble_index;

  BoardStats stats;
};

BoardState board;

// ---- Time ------------------------------------------------------------------------

uint64_t ns_of(uint64_t cycle) {
  const uint64_t hz = board.config.board_hz;
  return cycle / hz * NS_PER_S + cycle % hz * NS_PER_S / hz;
}

uint64_t cycles_of(uint64_t ns) {
  const uint64_t hz = board.config.board_hz;
  return ns / NS_PER_S * hz + (ns % NS_PER_S * hz + NS_PER_S - 1) / NS_PER_S;
}

uint8_t reg(avr_io_addr_t address) { return board.avr->data[address]; }

// ---- The UART's frames --------------------------------------------------------------

uint32_t frame_bits() {
  const uint8_t c = reg(board.uart->r_ucsrc);
  uint32_t data = ((c & UCSRC_UCSZ) >> 1) + 5;
  if ((reg(board.uart->r_ucsrb) & UCSRB_UCSZ2) != 0) data = 9;
  return 1 + data + ((c & UCSRC_UPM1) != 0 ? 1 : 0) + ((c & UCSRC_USBS) != 0 ? 2 : 1);
}

uint32_t cycles_per_bit() {
  const uint32_t ubrr =
      static_cast<uint32_t>(reg(board.uart->ubrrh.reg) & 0x0F) << 8 | reg(board.uart->ubrrl.reg);
  return (ubrr + 1) * ((reg(board.uart->r_ucsra) & UCSRA_U2X) != 0 ? 8 : 16);
}

uint32_t firmware_baud() {
  if ((reg(board.uart->rxen.reg) & (1u << board.uart->rxen.bit)) == 0) return 0;
  return board.config.board_hz / cycles_per_bit();
}

uint64_t frame_ns(uint32_t baud) {
  return baud != 0 ? (10 * NS_PER_S + baud / 2) / baud : 10 * NS_PER_S;
}

// The level of an 8N1 frame `t` units after its start bit began, a bit
// lasting `bit` units.
uint8_t frame_level(uint8_t byte, uint64_t t, uint64_t bit) {
  const uint64_t index = t / bit;
  if (index == 0) return 0;
  if (index >= 9) return 1;
  return static_cast<uint8_t>(byte >> (index - 1) & 1);
}

// The bytes a receiver at `received` baud makes of one frame sent at `sent`
// baud: it samples the middle of each of its own bit times, and looks for a
// further start bit after its stop bit. Time runs in units of
// 1 / (sent * received) s, in which a sent bit lasts `received` units.
int misread_frame(uint8_t byte, uint32_t sent, uint32_t received, uint8_t *out, int capacity) {
  if (sent == received) {
    out[0] = byte;
    return 1;
  }
  if (sent == 0 || received == 0) return 0;
  const uint64_t sent_bit = received, received_bit = sent;
  int count = 0;
  uint64_t edge = 0;
  const uint64_t frame_end = 10 * sent_bit;
  while (count < capacity && edge < frame_end) {
    if (frame_level(byte, edge + received_bit / 2, sent_bit) == 0) {  // a real start bit
      uint8_t value = 0;
      for (uint64_t i = 0; i < 8; ++i)
        value = static_cast<uint8_t>(
            value | frame_level(byte, edge + received_bit * (i + 1) + received_bit / 2, sent_bit)
                        << i);
      out[count++] = value;
    }
    // The next falling edge after this character's stop-bit sample.
    const uint64_t after = edge + received_bit * 9 + received_bit / 2;
    uint64_t next = frame_end;
    for (uint64_t k = after / sent_bit + 1; k < 10; ++k) {
      if (frame_level(byte, (k - 1) * sent_bit, sent_bit) == 1 &&
          frame_level(byte, k * sent_bit, sent_bit) == 0) {
        next = k * sent_bit;
        break;
      }
    }
    edge = next;
  }
  return count;
}

// simavr would count a parity bit in every frame, and only when UBRR0L is
// written; the rx and tx pumps pace themselves by this figure.
void fix_frame_length() {
  board.uart->cycles_per_byte = static_cast<avr_cycle_count_t>(cycles_per_bit()) * frame_bits();
  if (board.ring_counter != 0 && board.avr->pc < board.boot_start) board.ring_counter_valid = 1;
}

// ---- The host's side: the adapter and the line to the host ---------------------------

uint64_t host_frame_cycles() { return cycles_of(frame_ns(board.host_baud)); }

uint32_t receiver_unread() {
  const uart_fifo_t &fifo = board.uart->input;
  return static_cast<uint32_t>((fifo.write + uart_fifo_fifo_size - fifo.read) %
                               uart_fifo_fifo_size);
}

// The stop bit is in: the byte goes into the receive buffer, or is lost when
// two bytes there are still unread. simavr would show it only a frame time
// later, paced by the board's own baud; the receiver's flag is raised here
// at once, as the chip does, since a slower receiver keeps up with a faster
// sender by starting each frame on its start bit.
void deliver_to_uart(uint8_t value) {
  if (receiver_unread() >= RECEIVER_LEVELS) {
    ++board.stats.lost_bytes;
    return;
  }
  avr_raise_irq(board.uart_in, value);
  avr_uart_t &uart = *board.uart;
  if ((reg(uart.rxc.raised.reg) >> uart.rxc.raised.bit & 1) == 0) {
    uart.rxc_raise_time = board.avr->cycle;
    uart.rx_cnt = 0;
  }
  avr_raise_interrupt(board.avr, &uart.rxc);
}

avr_cycle_count_t frame_arrives(avr_t *, avr_cycle_count_t, void *) {
  const uint32_t baud = firmware_baud();
  if (baud == 0) {
    ++board.stats.lost_bytes;  // the receiver is not on yet
    return 0;
  }
  uint8_t received[4];
  const int count = misread_frame(board.frame_value, board.host_baud, baud, received, 4);
  for (int i = 0; i < count; ++i) deliver_to_uart(received[i]);
  return 0;
}

// A frame starts on the line; it is received when its stop bit is in.
void start_frame(uint8_t value, uint64_t cycle) {
  if (board.stats.host_bytes++ == 0) board.stats.first_host_ns = ns_of(cycle);
  const uint64_t frame = host_frame_cycles();
  board.frame_value = value;
  avr_cycle_timer_register(board.avr, cycle + frame - board.avr->cycle, frame_arrives, nullptr);
  board.line_free_cycle = cycle + frame;
}

avr_cycle_count_t adapter_tick(avr_t *, avr_cycle_count_t when, void *) {
  if (board.adapter_count == 0) {
    board.adapter_running = 0;
    return 0;
  }
  if (!board.cts_active) {
    if (!board.config.no_cts) {
      if (board.lag_left == 0) {
        board.adapter_running = 0;  // CTS going active starts it again
        return 0;
      }
      --board.lag_left;
    }
    ++board.stats.late_bytes;
  }
  const uint8_t value = board.adapter[board.adapter_head];
  board.adapter_head = (board.adapter_head + 1) % ADAPTER_SIZE;
  --board.adapter_count;
  start_frame(value, when);
  return board.line_free_cycle;
}

void start_adapter() {
  if (board.adapter_running || board.adapter_count == 0) return;
  if (!board.cts_active && board.lag_left == 0 && !board.config.no_cts) return;
  const uint64_t now = board.avr->cycle;
  const uint64_t at = board.line_free_cycle > now ? board.line_free_cycle : now;
  board.adapter_running = 1;
  avr_cycle_timer_register(board.avr, at - now, adapter_tick, nullptr);
}

// A USB serial chip sends what it has gathered when its latency timer runs
// out; the host gets it then.
uint64_t packet_time(uint64_t at_ns) {
  const uint64_t period = uint64_t{board.config.usb_latency_ms} * NS_PER_MS;
  if (period == 0) return at_ns;
  return (at_ns + period - 1) / period * period;
}

void push_answer(uint64_t at_ns, uint8_t value) {
  if (board.answer_count >= ANSWER_SIZE) return;  // the host's buffer overran
  at_ns = packet_time(at_ns);
  board.answers[(board.answer_head + board.answer_count) % ANSWER_SIZE] = {at_ns, value};
  ++board.answer_count;
}

// A byte the firmware wrote to UDR: it reaches the host a frame later.
void on_uart_output(avr_irq_t *, uint32_t value, void *) {
  const uint32_t baud = board.config.board_hz / cycles_per_bit();
  const uint64_t now = ns_of(board.avr->cycle);
  const uint64_t start = board.host_line_free_ns > now ? board.host_line_free_ns : now;
  const uint64_t arrival = start + ns_of(board.uart->cycles_per_byte);
  board.host_line_free_ns = arrival;
  ++board.stats.answer_bytes;
  board.stats.last_answer_ns = packet_time(arrival);
  uint8_t received[4];
  int count = misread_frame(static_cast<uint8_t>(value), baud, board.host_baud, received, 4);
  for (int i = 0; i < count; ++i) push_answer(arrival, received[i]);
}

// What another sender on the host's line keeps sending.
constexpr uint8_t BABBLE_TEXT[] = {'?', '\r', '\n'};

void babble_until(uint64_t now_ns) {
  const uint64_t frame = frame_ns(board.host_baud);
  while (board.host_line_free_ns + frame <= now_ns) {
    board.host_line_free_ns += frame;
    push_answer(board.host_line_free_ns, BABBLE_TEXT[board.babble_index++ % sizeof BABBLE_TEXT]);
  }
}

// ---- The ISP lines ---------------------------------------------------------------------

constexpr uint8_t LINE_RESET = 0x01;
constexpr uint8_t LINE_SCK = 0x02;
constexpr uint8_t LINE_MOSI = 0x04;

bool spi_master() {
  return (reg(board.spi->r_spcr) & (SPCR_SPE | SPCR_MSTR)) == (SPCR_SPE | SPCR_MSTR);
}

bool driven(uint8_t pin) { return (reg(board.port_b->r_ddr) >> pin & 1) != 0; }
uint8_t port_level(uint8_t pin) { return reg(board.port_b->r_port) >> pin & 1; }

// A line that is not driven: the target's pull-up holds RESET high, SCK and
// MOSI read low.
uint8_t idle_lines() {
  uint8_t lines = 0;
  if (!driven(PIN_RESET) || port_level(PIN_RESET)) lines |= LINE_RESET;
  if (spi_master()) {
    if (driven(PIN_MOSI) && board.spi_mosi) lines |= LINE_MOSI;  // SCK idles low
  } else {
    if (driven(PIN_SCK) && port_level(PIN_SCK)) lines |= LINE_SCK;
    if (driven(PIN_MOSI) && port_level(PIN_MOSI)) lines |= LINE_MOSI;
  }
  return lines;
}

void drive_target(uint64_t at_ns, uint8_t lines) {
  board.lines = lines;
  target_lines_at(at_ns, lines & LINE_RESET, (lines & LINE_SCK) != 0, (lines & LINE_MOSI) != 0);
  avr_raise_irq(board.miso_pin, target_miso());
}

void update_lines() {
  const uint8_t lines = idle_lines();
  if (lines != board.lines) drive_target(ns_of(board.avr->cycle), lines);
}

void on_cts_register() {
  const uint8_t ddr = reg(board.port_d->r_ddr), port = reg(board.port_d->r_port);
  // Not driven: the adapter's own pull-up makes CTS inactive.
  const uint8_t active = (ddr >> PIN_CTS & 1) != 0 && (port >> PIN_CTS & 1) == 0;
  if (active == board.cts_active) return;
  board.cts_active = active;
  if (!active) {
    ++board.stats.cts_stops;
    // Bytes already on their way through the adapter when CTS dropped.
    board.lag_left = board.adapter_running ? board.config.cts_lag : 0;
  } else {
    start_adapter();
  }
}

uint32_t spi_divider() {
  static constexpr uint8_t dividers[4] = {4, 16, 64, 128};
  uint32_t divider = dividers[reg(board.spi->r_spcr) & SPCR_SPR];
  if ((reg(board.spi->r_spsr) & SPSR_SPI2X) != 0) divider /= 2;
  return divider;
}

avr_cycle_timer_t find_spi_timer() {
  for (avr_cycle_timer_slot_p slot = board.avr->cycle_timers.timer; slot != nullptr;
       slot = slot->next)
    if (slot->param == board.spi) return slot->timer;
  return nullptr;
}

// Runs after simavr's own handler, which has set its 100 us timer.
void on_spdr_write(uint8_t value) {
  avr_t *avr = board.avr;
  if (!spi_master()) return;
  const uint64_t now = avr->cycle;
  if (board.stats.spi_bytes > 0 && now < board.spi_start + 8ull * board.spi_period)
    ++board.stats.spi_collisions;
  ++board.stats.spi_bytes;
  board.spi_start = now;
  board.spi_period = spi_divider();
  board.spi_out = value;
  if (board.spi_done == nullptr) board.spi_done = find_spi_timer();
  if (board.spi_done == nullptr) return;
  avr_cycle_timer_cancel(avr, board.spi_done, board.spi);
  avr_cycle_timer_register(avr, 8ull * board.spi_period, board.spi_done, board.spi);
}

// The byte is out: its eight SCK periods go to the target, most significant
// bit first, MOSI set at the start of each period, MISO sampled at the
// rising edge in its middle. The answer goes back as the byte shifted in.
void on_spi_output(avr_irq_t *, uint32_t, void *) {
  const uint8_t reset = board.lines & LINE_RESET;
  const bool sck = driven(PIN_SCK), mosi = driven(PIN_MOSI);
  uint8_t in = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint64_t period_start = board.spi_start + uint64_t{k} * board.spi_period;
    const uint8_t bit = board.spi_out >> (7 - k) & 1;
    const uint8_t data = mosi && bit ? LINE_MOSI : 0;
    drive_target(ns_of(period_start), reset | data);
    in = static_cast<uint8_t>(in << 1 | target_miso());
    drive_target(ns_of(period_start + board.spi_period / 2), reset | data | (sck ? LINE_SCK : 0));
    drive_target(ns_of(period_start + board.spi_period), reset | data);
  }
  board.spi_mosi = board.spi_out & 1;
  avr_raise_irq(board.spi_in, in);
}

// ---- Start-up -------------------------------------------------------------------------

avr_io_t *find_io(const char *kind, char name) {
  for (avr_io_t *io = board.avr->io_port; io != nullptr; io = io->next) {
    if (strcmp(io->kind, kind) != 0) continue;
    if (strcmp(kind, "port") == 0 && reinterpret_cast<avr_ioport_t *>(io)->name != name) continue;
    if (strcmp(kind, "uart") == 0 && reinterpret_cast<avr_uart_t *>(io)->name != name) continue;
    return io;
  }
  return nullptr;
}

avr_cycle_count_t run_ends(avr_t *, avr_cycle_count_t, void *) { return 0; }

// simavr's messages below errors (what the ELF loader found, say) are not
// for the user.
void log_errors_only(avr_t *, const int level, const char *format, va_list arguments) {
  if (level <= LOG_ERROR) vfprintf(stderr, format, arguments);
}

// The board keeps its own pace: a sleeping CPU skips ahead in simulated
// time without waiting in real time.
void no_real_sleep(avr_t *, avr_cycle_count_t) {}

// A register write watched here: simavr's own handler, if any, runs first
// (without one the value is stored), then ours. simavr can share only a few
// registers between handlers, so the chain is kept here.
enum Watch : uint8_t { WATCH_FRAME, WATCH_LINES, WATCH_SPDR, WATCH_CTS, WATCH_WATCHDOG };

struct WatchedRegister {
  avr_io_write_t previous;
  void *previous_param;
  Watch watch;
};

constexpr int WATCHED_MAX = 12;
WatchedRegister watched[WATCHED_MAX];
int watched_count;

void watched_write(avr_t *avr, avr_io_addr_t address, uint8_t value, void *param) {
  const WatchedRegister &entry = *static_cast<WatchedRegister *>(param);
  if (entry.previous != nullptr) entry.previous(avr, address, value, entry.previous_param);
  else avr_core_watch_write(avr, address, value);
  switch (entry.watch) {
    case WATCH_FRAME: fix_frame_length(); return;
    case WATCH_LINES: update_lines(); return;
    case WATCH_SPDR: on_spdr_write(value); return;
    case WATCH_CTS: on_cts_register(); return;
    case WATCH_WATCHDOG: avr_ioctl(avr, AVR_IOCTL_WATCHDOG_RESET, nullptr); return;
  }
}

void watch(avr_io_addr_t address, Watch what) {
  auto &slot = board.avr->io[AVR_DATA_TO_IO(address)];
  WatchedRegister &entry = watched[watched_count++];
  entry = {slot.w.c, slot.w.param, what};
  slot.w.c = watched_write;
  slot.w.param = &entry;
}

void hook_registers() {
  avr_t *avr = board.avr;
  avr_uart_t *uart = board.uart;
  watched_count = 0;
  watch(uart->ubrrl.reg, WATCH_FRAME);
  watch(uart->ubrrh.reg, WATCH_FRAME);
  watch(uart->r_ucsra, WATCH_FRAME);
  watch(uart->r_ucsrc, WATCH_FRAME);
  watch(board.port_b->r_port, WATCH_LINES);
  watch(board.port_b->r_ddr, WATCH_LINES);
  watch(board.spi->r_spcr, WATCH_LINES);
  watch(board.spi->r_spdr, WATCH_SPDR);
  watch(board.port_d->r_port, WATCH_CTS);
  watch(board.port_d->r_ddr, WATCH_CTS);
  watch(WDTCSR, WATCH_WATCHDOG);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_output, nullptr);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_OUTPUT),
                          on_spi_output, nullptr);
}

uint64_t ring_counter_now() {
  if (!board.ring_counter_valid) return 0;
  const uint8_t *bytes = board.avr->data + board.ring_counter;
  return uint64_t{bytes[0]} | uint64_t{bytes[1]} << 8 | uint64_t{bytes[2]} << 16 |
         uint64_t{bytes[3]} << 24;
}

// After any reset, the external one or the watchdog's: simavr has dropped
// every cycle timer, so the run's end, the adapter and a frame on the line
// are timed again, and the pins, now inputs, let the target go.
void on_reset(avr_t *avr) {
  board.core_reset(avr);
  board.ring_dropped_before += ring_counter_now();
  board.ring_counter_valid = 0;
  const uint64_t now = avr->cycle;
  if (board.run_end > now) avr_cycle_timer_register(avr, board.run_end - now, run_ends, nullptr);
  if (board.line_free_cycle > now)
    avr_cycle_timer_register(avr, board.line_free_cycle - now, frame_arrives, nullptr);
  board.adapter_running = 0;
  start_adapter();
  board.spi_mosi = 0;
  update_lines();
}

// What the ELF reader allocated; the core has its own copy of the code.
void release_firmware(elf_firmware_t &firmware) {
  free(firmware.flash);
  free(firmware.eeprom);
  free(firmware.fuse);
  free(firmware.lockbits);
  for (uint32_t i = 0; i < firmware.symbolcount; ++i) free(firmware.symbol[i]);
  free(firmware.symbol);
}

int fail(char *reason, int reason_size, const char *text) {
  snprintf(reason, static_cast<size_t>(reason_size), "%s", text);
  board_finish();
  return 1;
}

uint32_t find_ring_counter(const elf_firmware_t &firmware) {
  for (uint32_t i = 0; i < firmware.symbolcount; ++i) {
    const avr_symbol_t &symbol = *firmware.symbol[i];
    if (strcmp(symbol.symbol, RING_COUNTER) == 0 && symbol.addr >= DATA_OFFSET)
      return symbol.addr - DATA_OFFSET;
  }
  return 0;
}

// The boot loader into the boot section above the firmware; the reset
// vector and the high fuse follow its size. Where the file has data is
// found by loading it over two fillings: only its own bytes agree.
int load_bootloader(const char *path, uint32_t firmware_end, char *reason, int reason_size) {
  static uint8_t low[FLASH_SIZE], high[FLASH_SIZE];
  memset(low, 0x00, sizeof low);
  memset(high, 0xFF, sizeof high);
  char why[256] = {0};
  if (target_hex_load(path, low, FLASH_SIZE, why, sizeof why) != 0 ||
      target_hex_load(path, high, FLASH_SIZE, why, sizeof why) != 0) {
    snprintf(reason, static_cast<size_t>(reason_size), "boot loader: %s", why);
    board_finish();
    return 1;
  }
  uint32_t first = 0;
  while (first < FLASH_SIZE && low[first] != high[first]) ++first;
  const BootSection *section = nullptr;
  for (const BootSection &candidate : BOOT_SECTIONS)
    if (first >= candidate.start) {
      section = &candidate;
      break;
    }
  if (first == FLASH_SIZE || section == nullptr)
    return fail(reason, reason_size, "the boot loader does not lie in a boot section");
  if (firmware_end > section->start)
    return fail(reason, reason_size, "the firmware reaches into the boot loader's section");
  for (uint32_t i = first; i < FLASH_SIZE; ++i)
    if (low[i] == high[i]) board.avr->flash[i] = low[i];
  board.boot_start = section->start;
  board.avr->reset_pc = section->start;
  board.avr->pc = section->start;
  board.avr->codeend = FLASH_SIZE - 1;
  board.avr->fuse[1] = static_cast<uint8_t>(FUSE_HIGH_BASE | section->bootsz << 1);
  return 0;
}

}  // namespace

// simavr keeps the interrupt lines of its units, and what hangs on them, for
// the life of the process: the core's teardown frees only part of them.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the leak checker looks up
extern "C" const char *__lsan_default_suppressions() {
  return "leak:avr_init_irq\nleak:avr_alloc_irq\nleak:avr_irq_register_notify\n";
}

int board_start(const BoardConfig &config, char *reason, int reason_size) {
  board_finish();
  board.config = config;
  board.host_baud = config.host_baud;
  avr_global_logger_set(log_errors_only);
  elf_firmware_t firmware = {};
  if (elf_read_firmware(config.elf, &firmware) != 0)
    return fail(reason, reason_size, "cannot read the firmware");
  board.avr = avr_make_mcu_by_name("atmega328p");
  if (board.avr == nullptr) return fail(reason, reason_size, "simavr has no ATmega328P");
  avr_init(board.avr);
  board.avr->log = LOG_ERROR;
  avr_load_firmware(board.avr, &firmware);
  board.ring_counter = find_ring_counter(firmware);
  const uint32_t firmware_end = firmware.flashbase + firmware.flashsize;
  release_firmware(firmware);
  board.avr->frequency = config.board_hz;
  board.avr->sleep = no_real_sleep;
  board.boot_start = FLASH_SIZE;
  if (config.bootloader != nullptr &&
      load_bootloader(config.bootloader, firmware_end, reason, reason_size) != 0)
    return 1;
  board.avr->data[MCUSR] = MCUSR_PORF;  // powered up
  board.core_reset = board.avr->reset;
  board.avr->reset = on_reset;

  board.spi = reinterpret_cast<avr_spi_t *>(find_io("spi", 0));
  board.uart = reinterpret_cast<avr_uart_t *>(find_io("uart", '0'));
  board.port_b = reinterpret_cast<avr_ioport_t *>(find_io("port", 'B'));
  board.port_d = reinterpret_cast<avr_ioport_t *>(find_io("port", 'D'));
  if (board.spi == nullptr || board.uart == nullptr || board.port_b == nullptr ||
      board.port_d == nullptr)
    return fail(reason, reason_size, "simavr's ATmega328P lacks a unit the bridge uses");
  uint32_t flags = 0;  // no console echo, no real-time sleeps while polling
  avr_ioctl(board.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  board.uart_in = avr_io_getirq(board.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  board.spi_in = avr_io_getirq(board.avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_INPUT);
  board.miso_pin = avr_io_getirq(board.avr, AVR_IOCTL_IOPORT_GETIRQ('B'), PIN_MISO);
  hook_registers();
  board.lines = LINE_RESET;  // as the target was set up: nothing drives its lines
  drive_target(0, board.lines);
  return 0;
}

void board_finish() {
  if (board.avr != nullptr) {
    avr_terminate(board.avr);
    free(board.avr);
  }
  memset(&board, 0, sizeof board);
}

uint64_t board_now_ns() { return board.avr != nullptr ? ns_of(board.avr->cycle) : 0; }

int board_run_until(uint64_t ns) {
  if (board.avr == nullptr) return 1;
  const uint64_t end = cycles_of(ns);
  board.run_end = end;
  // A sleeping CPU skips to the next timer: this one keeps it from
  // skipping past the end.
  if (board.avr->cycle < end)
    avr_cycle_timer_register(board.avr, end - board.avr->cycle, run_ends, nullptr);
  while (board.avr->cycle < end) {
    const int state = avr_run(board.avr);
    if (state == cpu_Done || state == cpu_Crashed) return 1;
  }
  if (board.config.babble) babble_until(ns_of(board.avr->cycle));
  return 0;
}

int board_idle() {
  if (board.avr == nullptr) return 1;
  const uint64_t now = board.avr->cycle;
  return board.avr->state == cpu_Sleeping && board.adapter_count == 0 &&
         board.line_free_cycle <= now && receiver_unread() == 0 && board.uart->tx_cnt == 0 &&
         board.host_line_free_ns <= ns_of(now);
}

uint32_t board_adapter_room() { return ADAPTER_SIZE - board.adapter_count; }

void board_adapter_send(const uint8_t *data, uint32_t n) {
  for (uint32_t i = 0; i < n && board.adapter_count < ADAPTER_SIZE; ++i) {
    board.adapter[(board.adapter_head + board.adapter_count) % ADAPTER_SIZE] = data[i];
    ++board.adapter_count;
  }
  if (board.avr != nullptr) start_adapter();
}

void board_set_host_baud(uint32_t baud) { board.host_baud = baud; }

uint32_t board_host_take(uint8_t *data, uint32_t capacity) {
  const uint64_t now = board_now_ns();
  uint32_t taken = 0;
  while (taken < capacity && board.answer_count > 0 &&
         board.answers[board.answer_head].at_ns <= now) {
    data[taken++] = board.answers[board.answer_head].value;
    board.answer_head = (board.answer_head + 1) % ANSWER_SIZE;
    --board.answer_count;
  }
  return taken;
}

void board_external_reset() {
  if (board.avr == nullptr) return;
  ++board.stats.resets;
  avr_reset(board.avr);
  board.avr->data[MCUSR] = MCUSR_EXTRF;
}

const BoardStats &board_stats() {
  if (board.avr == nullptr) return board.stats;
  board.stats.has_ring_counter = board.ring_counter != 0;
  board.stats.ring_dropped_bytes = board.ring_dropped_before + ring_counter_now();
  board.stats.reset_held = (idle_lines() & LINE_RESET) == 0;
  return board.stats;
}

uint32_t board_firmware_baud() { return board.avr != nullptr ? firmware_baud() : 0; }
