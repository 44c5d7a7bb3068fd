// The SPI bridge: a microcontroller between a COM port and the target. Its
// firmware reads the host's byte stream from a small receive FIFO, shifts
// data bytes to the target, carries out the commands and sends answers back.
//
// Time is virtual and the model is an event model run forward lazily: the
// firmware has its own time cursor and works through the FIFO only when the
// host writes or reads, up to the time the host's call needs. Each byte on
// the line costs ten bit times at the sender's speed. With RTS/CTS the host
// holds a byte back while the FIFO is full; without, a byte that meets a
// full FIFO is lost.
#include "bench/bridge.h"

#include <cstring>

#include "bench/clock.h"
#include "bench/target.h"
#include "protocol/bridge.h"

namespace {

constexpr uint32_t FIFO_SIZE = 32;       // the firmware's receive FIFO
constexpr uint32_t HOST_BUFFER = 16384;  // the host's receive buffer
constexpr uint64_t BOOT_NS = 2000000;    // firmware start-up after a DTR pulse
constexpr uint64_t STEP_NS = 1000;       // firmware time to take one byte
constexpr uint64_t MIN_HALF_NS = 1000;   // fastest SCK half period of the firmware
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NEVER = ~0ull;

// What a device that was babbling before the start-up left on the line.
constexpr uint8_t STALE_TEXT[] = {'?', '\r', '\n'};

enum ParseState : uint8_t { PARSE_DATA, PARSE_COMMAND, PARSE_ARGUMENTS, PARSE_PAGE };

struct TimedByte {
  uint64_t at_ns;
  uint8_t value;
};

struct BridgeState {
  uint8_t present;   // the cable is the bridge
  int16_t revision;  // -1: the firmware has no revision query
  uint32_t baud;
  uint32_t host_baud;
  uint8_t host_rts_cts;
  uint8_t dtr;

  uint64_t stale_total;  // babble ahead of every answer
  uint64_t stale_taken;
  uint64_t stale_start_ns;

  uint64_t host_line_free_ns;  // when the host's UART may start its next byte
  TimedByte fifo[FIFO_SIZE];
  uint32_t fifo_head;
  uint32_t fifo_count;
  uint64_t boot_until_ns;  // bytes arriving before this are not taken

  uint64_t fw_ns;     // the firmware's time cursor
  uint64_t drive_ns;  // last time the target's lines were driven
  ParseState parse;
  uint8_t command;
  uint8_t args[3];
  uint8_t arg_count;
  uint8_t arg_need;
  uint32_t page_left;  // page bytes still to come
  uint32_t page_index;
  uint16_t page_word;
  uint8_t hello_byte;  // the last byte of the handshake
  uint8_t reset_line;
  uint8_t mosi_line;
  uint32_t closes;

  uint64_t tx_line_free_ns;  // when the bridge's UART may start its next byte
  TimedByte answers[HOST_BUFFER];
  uint32_t answer_head;
  uint32_t answer_count;
};

BridgeState bridge_state;

// Ten bit times: start bit, eight data bits, stop bit. A line at 0 baud
// moves nothing in any time that matters.
uint64_t byte_ns(uint32_t baud) {
  return baud != 0 ? (10000000000ull + baud / 2) / baud : 10000000000ull;
}

bool speeds_differ() { return bridge_state.host_baud != bridge_state.baud; }

// ---- A frame sent at one speed and received at another ---------------------------

// Times are in units of 1 / (2 * sent * received) s: a sent bit lasts
// 2 * received units, a received bit 2 * sent units.
uint8_t frame_level(uint8_t byte, uint64_t t, uint64_t sent_bit) {
  uint64_t bit = t / sent_bit;
  if (bit == 0) return 0;
  if (bit >= 9) return 1;
  return static_cast<uint8_t>(byte >> (bit - 1) & 1);
}

// The bytes a receiver at `received` baud makes of one frame sent at `sent`.
int misread_frame(uint8_t byte, uint32_t sent, uint32_t received, uint8_t *out, int capacity) {
  if (sent == 0 || received == 0) return 0;
  const uint64_t sent_bit = 2ull * received;
  const uint64_t received_bit = 2ull * sent;
  int count = 0;
  uint64_t edge = 0;  // the start bit's falling edge
  while (count < capacity) {
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      uint64_t at = edge + received_bit * static_cast<uint64_t>(bit + 1) + received_bit / 2;
      value = static_cast<uint8_t>(value | frame_level(byte, at, sent_bit) << bit);
    }
    out[count++] = value;
    // Wait for the next falling edge after the stop bit's sample point.
    uint64_t search = edge + received_bit * 9 + received_bit / 2;
    uint64_t next = NEVER;
    for (uint64_t k = search / sent_bit + 1; k <= 9; ++k) {
      if (frame_level(byte, (k - 1) * sent_bit, sent_bit) == 1 &&
          frame_level(byte, k * sent_bit, sent_bit) == 0) {
        next = k * sent_bit;
        break;
      }
    }
    if (next == NEVER) break;
    edge = next;
  }
  return count;
}

// ---- The bridge's side of the line ---------------------------------------------------

void push_answer(uint64_t at_ns, uint8_t value) {
  BridgeState &st = bridge_state;
  if (st.answer_count >= HOST_BUFFER) return;  // the host's buffer overran
  st.answers[(st.answer_head + st.answer_count) % HOST_BUFFER] = {at_ns, value};
  ++st.answer_count;
}

void send_answer(uint8_t value) {
  BridgeState &st = bridge_state;
  uint64_t start = st.fw_ns > st.tx_line_free_ns ? st.fw_ns : st.tx_line_free_ns;
  uint64_t arrival = start + byte_ns(st.baud);
  st.tx_line_free_ns = arrival;
  if (!speeds_differ()) {
    push_answer(arrival, value);
    return;
  }
  if (st.host_baud == 0) return;
  uint8_t garbage[8];
  int count = misread_frame(value, st.baud, st.host_baud, garbage, 8);
  for (int i = 0; i < count; ++i) push_answer(arrival, garbage[i]);
}

// ---- The firmware's SPI master ---------------------------------------------------------

uint64_t half_period_ns() {
  uint64_t phase = target_min_sck_phase_ns();
  return phase > MIN_HALF_NS ? phase : MIN_HALF_NS;
}

void drive(uint8_t reset, uint8_t sck, uint8_t mosi) {
  BridgeState &st = bridge_state;
  if (st.fw_ns > st.drive_ns) st.drive_ns = st.fw_ns;
  target_lines_at(st.drive_ns, reset, sck, mosi);
  st.reset_line = reset;
  st.mosi_line = mosi;
}

// Eight bits, most significant first: MOSI set while SCK is low, MISO
// sampled just before the rising edge.
uint8_t spi_transfer(uint8_t out) {
  BridgeState &st = bridge_state;
  const uint64_t half = half_period_ns();
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    uint8_t level = static_cast<uint8_t>(out >> bit & 1);
    drive(st.reset_line, 0, level);
    st.fw_ns += half;
    in = static_cast<uint8_t>(in << 1 | target_miso());
    drive(st.reset_line, 1, level);
    st.fw_ns += half;
    drive(st.reset_line, 0, level);
  }
  return in;
}

uint8_t spi_instruction(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  spi_transfer(b0);
  spi_transfer(b1);
  spi_transfer(b2);
  return spi_transfer(b3);
}

void clock_pulse() {
  BridgeState &st = bridge_state;
  const uint64_t half = half_period_ns();
  st.fw_ns += half;
  drive(st.reset_line, 1, st.mosi_line);
  st.fw_ns += half;
  drive(st.reset_line, 0, st.mosi_line);
}

// RESET and SCK low, a positive RESET pulse, RESET low again.
void reset_target_lines() {
  BridgeState &st = bridge_state;
  const uint64_t half = half_period_ns();
  drive(0, 0, 0);
  st.fw_ns += half;
  drive(1, 0, 0);
  st.fw_ns += 2 * half;
  drive(0, 0, 0);
  st.fw_ns += half;
}

void release_target_lines() { drive(1, 0, 0); }

// ---- Commands --------------------------------------------------------------------------

void read_flash_block() {
  BridgeState &st = bridge_state;
  uint16_t word = static_cast<uint16_t>(st.args[0] | st.args[1] << 8);
  for (uint32_t i = 0; i < bridge_block_count(st.args[2]); ++i, ++word) {
    uint8_t high = static_cast<uint8_t>(word >> 8), low = static_cast<uint8_t>(word);
    send_answer(spi_instruction(0x20, high, low, 0x00));
    send_answer(spi_instruction(0x28, high, low, 0x00));
  }
}

void read_eeprom_block() {
  BridgeState &st = bridge_state;
  uint16_t address = static_cast<uint16_t>(st.args[0] | st.args[1] << 8);
  for (uint32_t i = 0; i < bridge_block_count(st.args[2]); ++i, ++address)
    send_answer(spi_instruction(0xA0, static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), 0x00));
}

void load_page_byte(uint8_t value) {
  BridgeState &st = bridge_state;
  uint8_t opcode = (st.page_index & 1) == 0 ? 0x40 : 0x48;
  spi_instruction(opcode, static_cast<uint8_t>(st.page_word >> 8),
                  static_cast<uint8_t>(st.page_word), value);
  if ((st.page_index & 1) != 0) ++st.page_word;
  ++st.page_index;
  if (--st.page_left == 0) st.parse = PARSE_DATA;
}

bool block_commands() { return bridge_state.revision >= BRIDGE_BLOCK_REVISION; }

void run_arguments() {
  BridgeState &st = bridge_state;
  st.parse = PARSE_DATA;
  switch (st.command) {
    case BRIDGE_WAIT: st.fw_ns += st.args[0] * NS_PER_MS; return;
    case BRIDGE_HELLO_SECOND:
      st.hello_byte = st.args[0];
      send_answer(BRIDGE_HELLO_SECOND);
      return;
    case BRIDGE_READ_FLASH: read_flash_block(); return;
    case BRIDGE_READ_EEPROM: read_eeprom_block(); return;
    case BRIDGE_LOAD_PAGE:
      st.page_word = static_cast<uint16_t>(st.args[0] | st.args[1] << 8);
      st.page_left = 2 * bridge_block_count(st.args[2]);
      st.page_index = 0;
      st.parse = PARSE_PAGE;
      return;
  }
}

void expect_arguments(uint8_t command, uint8_t count) {
  BridgeState &st = bridge_state;
  st.command = command;
  st.arg_need = count;
  st.arg_count = 0;
  st.parse = PARSE_ARGUMENTS;
}

// The byte after 0xFF. Unknown codes are dropped, so an old firmware takes
// the arguments of a block command for data bytes.
void run_command(uint8_t code) {
  BridgeState &st = bridge_state;
  st.parse = PARSE_DATA;
  switch (code) {
    case BRIDGE_ESCAPE: spi_transfer(0xFF); return;
    case BRIDGE_DRAIN: send_answer(0x00); return;
    case BRIDGE_HELLO_FIRST: send_answer(BRIDGE_HELLO_FIRST); return;
    case BRIDGE_CLOSE:
      ++st.closes;
      release_target_lines();
      send_answer(0x00);
      return;
    case BRIDGE_READ: send_answer(spi_transfer(0x00)); return;
    case BRIDGE_WAIT: expect_arguments(code, 1); return;
    case BRIDGE_RESET: reset_target_lines(); return;
    case BRIDGE_CLOCK: clock_pulse(); return;
    case BRIDGE_HELLO_SECOND: expect_arguments(code, 1); return;
    case BRIDGE_READ_FLASH:
    case BRIDGE_READ_EEPROM:
    case BRIDGE_LOAD_PAGE:
      if (block_commands()) expect_arguments(code, 3);
      return;
    case BRIDGE_REVISION_QUERY:
      if (st.revision >= 0) send_answer(static_cast<uint8_t>(st.revision));
      return;
    default: return;
  }
}

void take_byte(uint8_t value) {
  BridgeState &st = bridge_state;
  switch (st.parse) {
    case PARSE_DATA:
      if (value == BRIDGE_ESCAPE) st.parse = PARSE_COMMAND;
      else spi_transfer(value);
      return;
    case PARSE_COMMAND: run_command(value); return;
    case PARSE_ARGUMENTS:
      st.args[st.arg_count++] = value;
      if (st.arg_count == st.arg_need) run_arguments();
      return;
    case PARSE_PAGE: load_page_byte(value); return;
  }
}

// ---- The firmware's main loop, run lazily -----------------------------------------------

uint64_t next_take_ns() {
  const BridgeState &st = bridge_state;
  uint64_t at = st.fifo[st.fifo_head].at_ns;
  return at > st.fw_ns ? at : st.fw_ns;
}

void firmware_step() {
  BridgeState &st = bridge_state;
  st.fw_ns = next_take_ns() + STEP_NS;
  uint8_t value = st.fifo[st.fifo_head].value;
  st.fifo_head = (st.fifo_head + 1) % FIFO_SIZE;
  --st.fifo_count;
  take_byte(value);
}

void run_until(uint64_t limit_ns) {
  while (bridge_state.fifo_count > 0 && next_take_ns() <= limit_ns) firmware_step();
}

void fifo_push(uint64_t at_ns, uint8_t value) {
  BridgeState &st = bridge_state;
  run_until(at_ns);
  if (at_ns < st.boot_until_ns || st.fifo_count >= FIFO_SIZE) return;  // lost
  st.fifo[(st.fifo_head + st.fifo_count) % FIFO_SIZE] = {at_ns, value};
  ++st.fifo_count;
}

void deliver(uint64_t at_ns, uint8_t value) {
  BridgeState &st = bridge_state;
  if (!speeds_differ()) {
    fifo_push(at_ns, value);
    return;
  }
  uint8_t garbage[8];
  int count = misread_frame(value, st.host_baud, st.baud, garbage, 8);
  for (int i = 0; i < count; ++i) fifo_push(at_ns, garbage[i]);
}

void restart_firmware(uint64_t now_ns) {
  BridgeState &st = bridge_state;
  run_until(now_ns);
  st.fifo_count = 0;
  st.parse = PARSE_DATA;
  if (st.fw_ns < now_ns) st.fw_ns = now_ns;
  release_target_lines();
  st.fw_ns += BOOT_NS;
  st.boot_until_ns = st.fw_ns;
}

uint8_t stale_byte(uint64_t index) { return STALE_TEXT[index % sizeof STALE_TEXT]; }

uint64_t deadline_after(uint64_t now_ns, uint32_t timeout_ms) {
  return now_ns + static_cast<uint64_t>(timeout_ms) * NS_PER_MS;
}

}  // namespace

void reset_bridge() {
  memset(&bridge_state, 0, sizeof bridge_state);
  bridge_state.baud = 115200;
  bridge_state.host_baud = 115200;
}

void bridge_setup(const BenchConfig &config) {
  reset_bridge();
  BridgeState &st = bridge_state;
  st.present = config.cable == CABLE_BRIDGE;
  st.revision = config.bridge_revision;
  st.baud = config.bridge_baud;
  st.host_baud = config.bridge_baud;
  uint64_t now = bench_clock.now_ns;
  st.fw_ns = now;
  st.drive_ns = now;
  st.stale_total = config.stale;
  st.stale_start_ns = now;
  st.tx_line_free_ns = st.baud != 0 ? now + st.stale_total * byte_ns(st.baud) : NEVER;
  st.host_line_free_ns = now;
  if (st.present) release_target_lines();
}

void bridge_line_settings(uint32_t baud, int rts_cts) {
  run_until(bench_clock.now_ns);
  bridge_state.host_baud = baud;
  bridge_state.host_rts_cts = rts_cts != 0;
}

void bridge_dtr(uint8_t level) {
  BridgeState &st = bridge_state;
  if (level && !st.dtr && st.present) restart_firmware(bench_clock.now_ns);
  st.dtr = level != 0;
}

uint32_t bridge_host_write(const uint8_t *data, uint32_t n, uint32_t timeout_ms) {
  BridgeState &st = bridge_state;
  const uint64_t now = bench_clock.now_ns;
  const uint64_t deadline = timeout_ms != 0 ? deadline_after(now, timeout_ms) : NEVER;
  if (st.host_baud == 0) {
    if (deadline != NEVER) bench_clock.now_ns = deadline;
    return 0;
  }
  const uint64_t bns = byte_ns(st.host_baud);
  uint64_t t = now > st.host_line_free_ns ? now : st.host_line_free_ns;
  uint32_t sent = 0;
  bool timed_out = false;
  for (; sent < n && !timed_out; ++sent) {
    if (st.host_rts_cts) {
      run_until(t);
      while (st.fifo_count >= FIFO_SIZE) {  // CTS is off until the firmware takes a byte
        uint64_t take = next_take_ns();
        if (take > deadline) break;
        firmware_step();
        if (take > t) t = take;
      }
      if (st.fifo_count >= FIFO_SIZE) timed_out = true;
    }
    if (timed_out || t + bns > deadline) {
      timed_out = true;
      break;
    }
    t += bns;
    deliver(t, data[sent]);
  }
  st.host_line_free_ns = t;
  uint64_t end = timed_out ? deadline : t;
  if (end > bench_clock.now_ns) bench_clock.now_ns = end;
  return sent;
}

uint32_t bridge_host_read(uint8_t *data, uint32_t n, uint32_t timeout_ms) {
  BridgeState &st = bridge_state;
  const uint64_t now = bench_clock.now_ns;
  const uint64_t deadline = deadline_after(now, timeout_ms);
  uint64_t last = now;
  uint32_t got = 0;
  while (got < n) {
    uint64_t at = 0;
    if (st.stale_taken < st.stale_total && st.baud != 0) {
      at = st.stale_start_ns + st.stale_taken * byte_ns(st.baud);
      if (at > deadline) break;
      data[got++] = stale_byte(st.stale_taken++);
    } else if (st.answer_count > 0) {
      const TimedByte &answer = st.answers[st.answer_head];
      at = answer.at_ns;
      if (at > deadline) break;
      data[got++] = answer.value;
      st.answer_head = (st.answer_head + 1) % HOST_BUFFER;
      --st.answer_count;
    } else if (st.fifo_count > 0 && next_take_ns() <= deadline) {
      firmware_step();
      continue;
    } else {
      break;
    }
    if (at > last) last = at;
  }
  uint64_t end = got == n ? last : deadline;
  if (end > bench_clock.now_ns) bench_clock.now_ns = end;
  return got;
}

uint32_t bridge_pending_answers() {
  run_until(bench_clock.now_ns);
  return bridge_state.answer_count;
}

uint32_t bridge_close_count() { return bridge_state.closes; }
