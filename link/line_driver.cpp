#include "link/line_driver.h"

#include "link/bridge.h"
#include "link/cables.h"
#include "link/link_open.h"
#include "platform/platform.h"

ReadbackQueue readback_queue;
LineState line_state;

namespace {

constexpr int64_t TICKS_PER_US_DIVISOR = 1000000;
constexpr int64_t TICKS_PER_MS_DIVISOR = 1000;
// One wait command carries at most this many milliseconds.
constexpr uint16_t BRIDGE_WAIT_MAX_MS = 0xFF;

AdapterKind active_kind() { return static_cast<AdapterKind>(link_state.active_adapter); }

const LptCable *active_cable() { return lpt_cable(link_state.active_adapter); }

// ---- parallel-port cables: every write is the whole data byte ----

void lpt_write(uint8_t value) { port_write(link_state.port_base + LPT_DATA, value); }

uint8_t lpt_miso(const LptCable &cable) {
  const bool set = (port_read(link_state.port_base + LPT_STATUS) & cable.miso_mask) != 0;
  return set != (cable.miso_when_clear != 0) ? 1 : 0;
}

// ---- the tool's adapter through the UART registers ----

void uart_write(uint16_t reg, uint8_t value) { port_write(link_state.port_base + reg, value); }

uint8_t uart_miso() { return (port_read(link_state.port_base + UART_MSR) & MSR_DSR) ? 1 : 0; }

// ---- the tool's adapter through the serial interface ----

void api_line(uint32_t code) { serial_escape(link_state.serial_handle, code); }

// Break carries MOSI; switch it only when the level changes.
void api_mosi(uint8_t bit) {
  if (bit && !line_state.break_on) {
    api_line(ESCAPE_SETBREAK);
    line_state.break_on = 1;
  } else if (!bit && line_state.break_on) {
    api_line(ESCAPE_CLRBREAK);
    line_state.break_on = 0;
  }
}

uint8_t api_miso() {
  serial_modem_status(link_state.serial_handle, &line_state.modem_status);
  return (line_state.modem_status & MODEM_DSR_ON) ? 1 : 0;
}

// ---- the bridge: every primitive is bytes of its stream ----

void bridge_command(uint8_t command) {
  const uint8_t bytes[] = {0xFF, command};
  link_send(bytes, sizeof bytes);
}

void bridge_wait(uint16_t ms) {
  // A single command holds 8 bits; longer waits are sent as several, so
  // that the target gets all the time asked for.
  do {
    const uint16_t part = ms > BRIDGE_WAIT_MAX_MS ? BRIDGE_WAIT_MAX_MS : ms;
    const uint8_t bytes[] = {0xFF, BRIDGE_WAIT, static_cast<uint8_t>(part)};
    link_send(bytes, sizeof bytes);
    ms = static_cast<uint16_t>(ms - part);
  } while (ms > 0);
}

// Busy wait until the counter reaches `target`; `now` is the counter already read.
void wait_counter(int64_t now, int64_t target) {
  while (now < target) now = counter_read();
}

// ---- one bit and one SCK pulse per cable ----

void lpt_pulse(const LptCable &cable) {
  if (cable.tick_before_sck) tick_wait();
  lpt_write(cable.base | cable.sck);
  tick_wait();
  lpt_write(cable.base);
}

void lpt_put(const LptCable &cable, uint8_t value) {
  uint8_t out = cable.base;
  for (int bit = 7; bit >= 0; --bit) {
    out = cable.base | (((value >> bit) & 1) ? cable.mosi : 0);
    lpt_write(out);
    tick_wait();
    lpt_write(out | cable.sck);
    tick_wait();
  }
  lpt_write(out);
}

void uart_put(uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    uart_write(UART_LCR, ((value >> bit) & 1) ? LCR_BREAK : 0x00);
    tick_wait();
    uart_write(UART_MCR, MCR_RTS);
    tick_wait();
    uart_write(UART_MCR, 0x00);
  }
}

void api_put(uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    api_mosi((value >> bit) & 1);
    tick_wait();
    api_line(ESCAPE_SETRTS);
    tick_wait();
    api_line(ESCAPE_CLRRTS);
  }
}

void bridge_put(uint8_t value) {
  // 0xFF starts a command in the stream; a data byte 0xFF is doubled.
  if (value == 0xFF) {
    const uint8_t bytes[] = {0xFF, 0xFF};
    link_send(bytes, sizeof bytes);
  } else {
    link_send(&value, 1);
  }
}

uint8_t bridge_get(int deferred) {
  bridge_command(BRIDGE_READ);
  if (deferred) return 0;
  uint8_t answer = 0xFF;
  if (!link_recv(&answer, 1)) return 0xFF;
  return answer;
}

// Eight bits in, MOSI low: sample while SCK is low, then pulse SCK.
uint8_t lpt_get(const LptCable &cable) {
  lpt_write(cable.base);
  tick_wait();
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    result = static_cast<uint8_t>((result << 1) | lpt_miso(cable));
    lpt_write(cable.base | cable.sck);
    tick_wait();
    lpt_write(cable.base);
    tick_wait();
  }
  return result;
}

uint8_t uart_get() {
  uart_write(UART_LCR, 0x00);
  tick_wait();
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    result = static_cast<uint8_t>((result << 1) | uart_miso());
    uart_write(UART_MCR, MCR_RTS);
    tick_wait();
    uart_write(UART_MCR, 0x00);
    tick_wait();
  }
  return result;
}

uint8_t api_get() {
  api_mosi(0);
  tick_wait();
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    result = static_cast<uint8_t>((result << 1) | api_miso());
    api_line(ESCAPE_SETRTS);
    tick_wait();
    api_line(ESCAPE_CLRRTS);
    tick_wait();
  }
  return result;
}

void reset_queue() {
  readback_queue.read_index = 0;
  readback_queue.write_index = 0;
  readback_queue.count = 0;
}

}  // namespace

// RESET and SCK low for 10 ms, RESET high for two bit delays, then low: the
// positive pulse that puts the target into serial programming.
void link_reset_pulse() {
  switch (active_kind()) {
    case ADAPTER_NONE:
      break;
    case ADAPTER_COM_PORTIO:
      uart_write(UART_MCR, 0x00);
      wait_ms(10);
      uart_write(UART_MCR, MCR_DTR);
      tick_wait();
      tick_wait();
      uart_write(UART_MCR, 0x00);
      break;
    case ADAPTER_COM_API:
      api_line(ESCAPE_CLRDTR);
      api_line(ESCAPE_CLRRTS);
      wait_ms(10);
      api_line(ESCAPE_SETDTR);
      tick_wait();
      tick_wait();
      api_line(ESCAPE_CLRDTR);
      break;
    case ADAPTER_BRIDGE:
      wait_ms(10);
      bridge_command(BRIDGE_RESET);
      break;
    case ADAPTER_LPT_QOVIK:
    case ADAPTER_LPT_STK200:
    case ADAPTER_LPT_XILINX:
    case ADAPTER_LPT_LATTICE:
    case ADAPTER_LPT_BYTEBLASTER: {
      const LptCable &cable = *active_cable();
      lpt_write(cable.base);
      wait_ms(10);
      lpt_write(cable.base | cable.reset);
      tick_wait();
      tick_wait();
      lpt_write(cable.base);
      break;
    }
  }
  reset_queue();
  wait_ms(30);
}

void link_clock_pulse() {
  switch (active_kind()) {
    case ADAPTER_NONE:
      return;
    case ADAPTER_COM_PORTIO:
      tick_wait();
      uart_write(UART_MCR, MCR_RTS);
      tick_wait();
      uart_write(UART_MCR, 0x00);
      return;
    case ADAPTER_COM_API:
      tick_wait();
      api_line(ESCAPE_SETRTS);
      tick_wait();
      api_line(ESCAPE_CLRRTS);
      return;
    case ADAPTER_BRIDGE:
      bridge_command(BRIDGE_CLOCK);
      return;
    case ADAPTER_LPT_QOVIK:
    case ADAPTER_LPT_STK200:
    case ADAPTER_LPT_XILINX:
    case ADAPTER_LPT_LATTICE:
    case ADAPTER_LPT_BYTEBLASTER:
      lpt_pulse(*active_cable());
      return;
  }
}

void spi_put(uint8_t value) {
  switch (active_kind()) {
    case ADAPTER_NONE:
      return;
    case ADAPTER_COM_PORTIO:
      uart_put(value);
      return;
    case ADAPTER_COM_API:
      api_put(value);
      return;
    case ADAPTER_BRIDGE:
      bridge_put(value);
      return;
    case ADAPTER_LPT_QOVIK:
    case ADAPTER_LPT_STK200:
    case ADAPTER_LPT_XILINX:
    case ADAPTER_LPT_LATTICE:
    case ADAPTER_LPT_BYTEBLASTER:
      lpt_put(*active_cable(), value);
      return;
  }
}

uint8_t spi_get(int deferred) {
  // Nothing open, or a kind no cable has: nothing is driven, nothing queued.
  if (link_state.active_adapter < ADAPTER_NONE ||
      link_state.active_adapter > ADAPTER_LPT_BYTEBLASTER) {
    return 0;
  }
  uint8_t result = 0;
  switch (active_kind()) {
    case ADAPTER_NONE:
      return 0;
    case ADAPTER_BRIDGE:
      // The answer stays in the bridge's reply stream for readback_collect.
      return bridge_get(deferred);
    case ADAPTER_COM_PORTIO:
      result = uart_get();
      break;
    case ADAPTER_COM_API:
      result = api_get();
      break;
    case ADAPTER_LPT_QOVIK:
    case ADAPTER_LPT_STK200:
    case ADAPTER_LPT_XILINX:
    case ADAPTER_LPT_LATTICE:
    case ADAPTER_LPT_BYTEBLASTER:
      result = lpt_get(*active_cable());
      break;
  }
  if (deferred) readback_put(result);
  return result;
}

void tick_wait() {
  if (link_state.active_adapter == ADAPTER_COM_API) {
    const int64_t start = counter_read();
    const int64_t ticks_per_us = counter_frequency() / TICKS_PER_US_DIVISOR;
    wait_counter(start, start + ticks_per_us * link_state.delay_loops);
    return;
  }
  // The port-I/O cables time a bit by port reads, which run at bus speed.
  // With no cable open there is no port of ours to read.
  if (active_cable() == nullptr && link_state.active_adapter != ADAPTER_COM_PORTIO) return;
  for (uint16_t i = 0; i < link_state.delay_loops; ++i) port_read(link_state.port_base);
}

void wait_ms(uint16_t ms) {
  if (link_state.active_adapter == ADAPTER_BRIDGE) {
    bridge_wait(ms);
    return;
  }
  const int64_t start = counter_read();
  const int64_t ticks_per_ms = counter_frequency() / TICKS_PER_MS_DIVISOR;
  wait_counter(start, start + ticks_per_ms * ms);
}

void readback_put(uint8_t value) {
  if (readback_queue.count >= READBACK_SIZE) return;
  readback_queue.data[readback_queue.write_index] = value;
  readback_queue.write_index = (readback_queue.write_index + 1) % READBACK_SIZE;
  ++readback_queue.count;
}

uint8_t readback_get() {
  if (readback_queue.count == 0) return 0xFF;
  const uint8_t value = readback_queue.data[readback_queue.read_index];
  readback_queue.read_index = (readback_queue.read_index + 1) % READBACK_SIZE;
  --readback_queue.count;
  return value;
}

void reset_line_state() {
  readback_queue = ReadbackQueue{};
  line_state = LineState{};
}
