#include "link/line_driver.h"

#include "link/cables.h"
#include "link/link_open.h"
#include "link/link_time.h"
#include "platform/platform.h"

LineState line_state;

namespace {

// ---- line operations: port registers by direct I/O ----

uint16_t port_at(uint16_t reg) { return static_cast<uint16_t>(link_state.port_base + reg); }

// A write that would give the register the value it already holds is left
// out: the pins keep their levels all the same. Only a MOSI write can be such
// a write (at the start of a byte, or of a read, MOSI may already be at the
// level asked), and it falls between a falling and a rising SCK edge that
// still have a bit delay and the rising write between them: the low phase
// stays as long as the high phase, the shortest phase there is. A RESET-low
// write at the start of the reset pulse is the other, before the 10 ms wait.
void write_line_register(uint16_t reg, uint8_t value) {
  if (reg < LINE_REGISTERS) {
    const uint8_t bit = static_cast<uint8_t>(1u << reg);
    if ((line_state.known & bit) != 0 && line_state.written[reg] == value) return;
    line_state.known = static_cast<uint8_t>(line_state.known | bit);
    line_state.written[reg] = value;
  }
  port_write(port_at(reg), value);
}

// The register value with one line at `level` and the others low.
uint8_t with_line(const DirectCable &cable, const PortBit &line, uint8_t level) {
  return static_cast<uint8_t>(cable.base | (level ? line.mask : 0));
}

void port_set_reset(const DirectCable &cable, uint8_t level) {
  write_line_register(cable.reset.reg, with_line(cable, cable.reset, level));
}

void port_set_sck(const DirectCable &cable, uint8_t level, uint8_t mosi) {
  uint8_t value = with_line(cable, cable.sck, level);
  if (mosi && cable.mosi.reg == cable.sck.reg)
    value = static_cast<uint8_t>(value | cable.mosi.mask);
  write_line_register(cable.sck.reg, value);
}

void port_set_mosi(const DirectCable &cable, uint8_t level) {
  write_line_register(cable.mosi.reg, with_line(cable, cable.mosi, level));
}

uint8_t port_get_miso(const DirectCable &cable) {
  const bool set = (port_read(port_at(cable.miso.reg)) & cable.miso.mask) != 0;
  return set != (cable.miso_when_clear != 0) ? 1 : 0;
}

// Timed by port reads, which run at bus speed.
void port_tick(const DirectCable &) {
  for (uint16_t i = 0; i < link_state.delay_loops; ++i) port_read(link_state.port_base);
}

// ---- line operations: the serial driver's modem lines and break ----

void serial_line(SerialOutput line, uint8_t on) {
  serial_drive(link_state.serial_handle, line, on);
}

void serial_set_reset(const DirectCable &, uint8_t level) { serial_line(SERIAL_DTR, level); }

void serial_set_sck(const DirectCable &, uint8_t level, uint8_t) { serial_line(SERIAL_RTS, level); }

// Break carries MOSI; switch it only when the level changes.
void serial_set_mosi(const DirectCable &, uint8_t level) {
  if (level && !line_state.break_on) {
    serial_line(SERIAL_BREAK, 1);
    line_state.break_on = 1;
  } else if (!level && line_state.break_on) {
    serial_line(SERIAL_BREAK, 0);
    line_state.break_on = 0;
  }
}

uint8_t serial_get_miso(const DirectCable &) {
  serial_modem_status(link_state.serial_handle, &line_state.modem_status);
  return (line_state.modem_status & MODEM_DSR_ON) ? 1 : 0;
}

// No delay asked, no counter read: -D0 on this cable is as fast as its calls.
void serial_tick(const DirectCable &) {
  if (link_state.delay_loops == 0) return;
  host_wait_us(link_state.delay_loops);
}

// ---- the bit engine: every directly driven cable, through its row ----

// True when a write of line `a` also sets line `b`: both are bits of one register.
bool one_write(const DirectCable &cable, const PortBit &a, const PortBit &b) {
  return cable.lines->registers != 0 && a.reg == b.reg;
}

void tick(const DirectCable &cable) { cable.lines->tick(cable); }

// RESET and SCK low for 10 ms, RESET high for two bit delays, then low.
void bit_reset_pulse(const DirectCable &cable) {
  cable.lines->set_reset(cable, 0);
  if (!one_write(cable, cable.reset, cable.sck)) cable.lines->set_sck(cable, 0, 0);
  wait_ms(10);
  cable.lines->set_reset(cable, 1);
  tick(cable);
  tick(cable);
  cable.lines->set_reset(cable, 0);
}

// Where MOSI shares SCK's register the pulse drives it low; elsewhere it keeps its level.
void bit_clock_pulse(const DirectCable &cable) {
  if (cable.tick_before_sck) tick(cable);
  cable.lines->set_sck(cable, 1, 0);
  tick(cable);
  cable.lines->set_sck(cable, 0, 0);
}

// Per bit, most significant first: MOSI, a delay, SCK high, a delay, SCK low.
// Where MOSI and SCK share a register, the next bit's MOSI write is also the
// falling edge, and the last falling edge leaves MOSI at bit 0.
void bit_put(const DirectCable &cable, uint8_t value) {
  const bool shared = one_write(cable, cable.mosi, cable.sck);
  uint8_t level = 0;
  for (int bit = 7; bit >= 0; --bit) {
    level = static_cast<uint8_t>((value >> bit) & 1);
    cable.lines->set_mosi(cable, level);
    tick(cable);
    cable.lines->set_sck(cable, 1, level);
    tick(cable);
    if (!shared) cable.lines->set_sck(cable, 0, level);
  }
  if (shared) cable.lines->set_sck(cable, 0, level);
}

// Eight bits in, MOSI low: sample while SCK is low, then pulse SCK.
uint8_t bit_get(const DirectCable &cable) {
  cable.lines->set_mosi(cable, 0);
  tick(cable);
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    result = static_cast<uint8_t>((result << 1) | cable.lines->get_miso(cable));
    cable.lines->set_sck(cable, 1, 0);
    tick(cable);
    cable.lines->set_sck(cable, 0, 0);
    tick(cable);
  }
  return result;
}

const DirectCable *active_cable() { return direct_cable(link_state.active_adapter); }

void reset_queue() {
  ReadbackQueue &queue = line_state.readback_queue;
  queue.read_index = 0;
  queue.write_index = 0;
  queue.count = 0;
}

// ---- the rows' operations: the directly driven cables, and no programmer ----

// The cable's row is found again on each call: the kind says which cable
// the port has.
void cable_reset_pulse() {
  if (const DirectCable *cable = active_cable()) bit_reset_pulse(*cable);
}

void cable_clock_pulse() {
  if (const DirectCable *cable = active_cable()) bit_clock_pulse(*cable);
}

void cable_put(uint8_t value) {
  if (const DirectCable *cable = active_cable()) bit_put(*cable, value);
}

// A kind that no cable has drives nothing and queues nothing.
uint8_t cable_get(int deferred) {
  const DirectCable *cable = active_cable();
  if (cable == nullptr) return 0;
  const uint8_t result = bit_get(*cable);
  if (deferred) readback_put(result);
  return result;
}

void queue_collect(uint8_t *buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) buf[i] = readback_get();
}

void cable_tick() {
  if (const DirectCable *cable = active_cable()) tick(*cable);
}

void host_wait(uint16_t ms) { host_wait_ms(ms); }

// The host drives every line itself: what was sent has been done.
int nothing_pending() { return 0; }

int never_failed() { return 0; }

// The idle writes of the cable's row (on the UART: DTR, RTS and break off).
void cable_close() {
  const DirectCable *cable = active_cable();
  if (cable == nullptr) return;
  for (const PortWrite &write : cable->idle) {
    if (write.reg >= 0) {
      port_write(port_at(static_cast<uint16_t>(write.reg)), write.value);
    }
  }
}

void nothing() {}

void nothing_put(uint8_t) {}

// No cable: nothing is driven, nothing queued.
uint8_t nothing_get(int) { return 0; }

}  // namespace

const LineOps port_lines = {port_set_reset, port_set_sck, port_set_mosi,
                            port_get_miso,  port_tick,    1};
const LineOps serial_driver_lines = {serial_set_reset, serial_set_sck, serial_set_mosi,
                                     serial_get_miso,  serial_tick,    0};

// clang-format off
const Adapter port_cable_adapter = {
  ABILITY_WHOLE_CHIP | ABILITY_SCK_PULSE | ABILITY_POLL,
  cable_reset_pulse, cable_clock_pulse, cable_put, cable_get, queue_collect, cable_tick,
  host_wait, nothing_pending, never_failed, cable_close,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const Adapter serial_driver_adapter = {
  ABILITY_WHOLE_CHIP | ABILITY_SCK_PULSE,
  cable_reset_pulse, cable_clock_pulse, cable_put, cable_get, queue_collect, cable_tick,
  host_wait, nothing_pending, never_failed, cable_close,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const Adapter no_adapter = {
  ABILITY_WHOLE_CHIP,
  nothing, nothing, nothing_put, nothing_get, queue_collect, nothing,
  host_wait, nothing_pending, never_failed, nothing,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

const Adapter &link_adapter() { return *link_state.adapter; }

int link_can(AdapterAbility ability) { return (link_adapter().abilities & ability) != 0 ? 1 : 0; }

// The positive RESET pulse that puts the target into serial programming,
// then an empty queue and 30 ms to settle, with or without a cable.
void link_reset_pulse() {
  link_adapter().reset_pulse();
  reset_queue();
  wait_ms(30);
}

void link_clock_pulse() { link_adapter().clock_pulse(); }

void spi_put(uint8_t value) { link_adapter().put(value); }

// On the bridge a deferred answer stays in its reply stream for readback_collect.
uint8_t spi_get(int deferred) { return link_adapter().get(deferred); }

uint8_t link_instruction(const std::array<uint8_t, 4> &bytes, AnswerMode mode) {
  const Adapter &adapter = link_adapter();
  if (adapter.instruction != nullptr) {
    const uint8_t answer = adapter.instruction(bytes);
    if (mode == ANSWER_DEFERRED) readback_put(answer);
    return mode == ANSWER_NONE ? 0 : answer;
  }
  spi_put(bytes[0]);
  spi_put(bytes[1]);
  spi_put(bytes[2]);
  switch (mode) {
    case ANSWER_NONE: spi_put(bytes[3]); return 0;
    case ANSWER_NOW: return spi_get(0);
    case ANSWER_DEFERRED: return spi_get(1);
  }
  return 0;
}

// With no cable open there is no port of ours to read; the bridge times
// its bits itself.
void tick_wait() { link_adapter().tick(); }

void wait_ms(uint16_t ms) { link_adapter().wait(ms); }

int link_flush() { return link_adapter().drain(); }

// An interrupted run stops as if the line had failed; close_link still
// lets the target go.
int link_failed() { return platform_interrupted() != 0 || link_adapter().failed() != 0 ? 1 : 0; }

int link_interrupted() { return platform_interrupted(); }

void readback_put(uint8_t value) {
  ReadbackQueue &queue = line_state.readback_queue;
  if (queue.count >= READBACK_SIZE) return;
  queue.data[queue.write_index] = value;
  queue.write_index = (queue.write_index + 1) % READBACK_SIZE;
  ++queue.count;
}

void readback_collect(uint8_t *buf, uint32_t n) { link_adapter().collect(buf, n); }

uint8_t readback_get() {
  ReadbackQueue &queue = line_state.readback_queue;
  if (queue.count == 0) return 0xFF;
  const uint8_t value = queue.data[queue.read_index];
  queue.read_index = (queue.read_index + 1) % READBACK_SIZE;
  --queue.count;
  return value;
}

void reset_line_state() { line_state = LineState{}; }

void forget_line_registers() { line_state.known = 0; }
