// The serial interface of platform.h on the workbench. Modem lines and the
// break condition live in the same ComPort record the UART registers use,
// so the tool's COM adapter answers both ways; the SPI bridge's COM device
// carries the bridge's byte stream.
#include "bench/serial.h"

#include <cstring>

#include "bench/arduino_board.h"
#include "bench/bench.h"
#include "bench/bridge.h"
#include "bench/cable.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/pc.h"
#include "bench/trace.h"

namespace {

constexpr PlatformHandle HANDLE_BASE = 0x1000;  // handle = base + COM number
constexpr uint64_t BITS_PER_BYTE = 10;          // start, 8 data, stop
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NS_PER_S = 1000000000;

struct SerialState {
  SerialDevice device[BENCH_COM_PORTS + 1];
};

SerialState serial_state;

// A total time-out in milliseconds; with neither part set the call would
// wait for ever, which the bench bounds at the largest time it can state.
uint32_t total_timeout(uint32_t constant, uint32_t multiplier, uint32_t n) {
  uint64_t ms = constant + static_cast<uint64_t>(multiplier) * n;
  if (ms == 0 || ms > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

void advance_line_time(const SerialDevice &device, uint32_t n) {
  uint64_t baud = device.baud != 0 ? device.baud : SERIAL_DEFAULT_BAUD;
  clock_advance_ns(n * BITS_PER_BYTE * NS_PER_S / baud);
}

// The trace's name of a switch, as the serial driver's own function.
const char *switch_name(SerialOutput line, uint8_t on) {
  switch (line) {
    case SERIAL_DTR: return on ? "SETDTR" : "CLRDTR";
    case SERIAL_RTS: return on ? "SETRTS" : "CLRRTS";
    case SERIAL_BREAK: return on ? "SETBREAK" : "CLRBREAK";
  }
  return "?";
}

// The register value with `bit` set or cleared.
uint8_t with_bit(uint8_t value, uint8_t bit, uint8_t on) {
  return on ? static_cast<uint8_t>(value | bit) : static_cast<uint8_t>(value & ~bit);
}

// Applies a modem-line or break switch to the port; false for an unknown line.
bool apply_switch(ComPort &port, SerialOutput line, uint8_t on) {
  switch (line) {
    case SERIAL_DTR: port.mcr = with_bit(port.mcr, MCR_DTR, on); return true;
    case SERIAL_RTS: port.mcr = with_bit(port.mcr, MCR_RTS, on); return true;
    case SERIAL_BREAK: port.lcr = with_bit(port.lcr, LCR_BREAK, on); return true;
  }
  return false;
}

}  // namespace

uint16_t serial_handle_com(PlatformHandle handle) {
  if (handle <= HANDLE_BASE || handle > HANDLE_BASE + BENCH_COM_PORTS - 1) return 0;
  uint16_t com = static_cast<uint16_t>(handle - HANDLE_BASE);
  return serial_state.device[com].open ? com : 0;
}

bool serial_is_open(uint16_t com) {
  return com <= BENCH_COM_PORTS && serial_state.device[com].open != 0;
}

PlatformHandle serial_open(uint16_t number, uint32_t access) {
  clock_advance_ns(SERIAL_CALL_NS);
  const uint16_t com = number;
  if (com == 0 || com > BENCH_COM_PORTS - 1 || !bench_config.com_present[com]) {
    return INVALID_PLATFORM_HANDLE;
  }
  SerialDevice &device = serial_state.device[com];
  if (device.open) return INVALID_PLATFORM_HANDLE;  // no sharing
  device.open = 1;
  device.access = access;
  if (trace_enabled()) trace_event("open COM%u", static_cast<unsigned>(com));
  // Opening raises DTR, and an Arduino board resets on it.
  if (arduino_on(com)) {
    pc_state.com[com].mcr |= MCR_DTR;
    arduino_port_opened();
  }
  return HANDLE_BASE + com;
}

int serial_close(PlatformHandle handle) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  serial_state.device[com].open = 0;
  if (trace_enabled()) trace_event("close COM%u", static_cast<unsigned>(com));
  return 1;
}

int serial_set_line(PlatformHandle handle, const SerialLine &line) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0 || line.baud == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  SerialDevice &device = serial_state.device[com];
  device.baud = line.baud;
  // RTS/CTS flow control both ways: the host pauses on CTS and drops RTS.
  device.rts_cts = line.flow == SERIAL_FLOW_RTS_CTS ? 1 : 0;
  if (cable_bridge_on(com)) bridge_line_settings(device.baud, device.rts_cts);
  if (arduino_on(com)) arduino_line_settings(device.baud);
  return 1;
}

int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  serial_state.device[com].timeouts = timeouts;
  return 1;
}

int serial_drive(PlatformHandle handle, SerialOutput line, uint8_t on) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  if (!apply_switch(pc_state.com[com], line, on)) return 0;
  cable_com_changed(com);
  if (trace_enabled()) trace_event("line %s", switch_name(line, on));
  return 1;
}

int serial_modem_status(PlatformHandle handle, uint32_t *status) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0 || status == nullptr) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  *status = pc_modem_status(com) & (MODEM_CTS_ON | MODEM_DSR_ON | MODEM_RING_ON | MODEM_CARRIER_ON);
  if (trace_enabled()) trace_event("modem %02X", static_cast<unsigned>(*status));
  return 1;
}

int serial_write(PlatformHandle handle, const uint8_t *data, uint32_t n, uint32_t *done) {
  if (done != nullptr) *done = 0;
  uint16_t com = serial_handle_com(handle);
  const SerialDevice &device = serial_state.device[com];
  if (com == 0 || (device.access & ACCESS_WRITE) == 0 || (n != 0 && data == nullptr)) return 0;
  uint32_t moved = n;
  if (cable_bridge_on(com)) {
    uint32_t timeout =
        total_timeout(device.timeouts.write_ms, device.timeouts.write_ms_per_byte, n);
    moved = bridge_host_write(data, n, timeout);
  } else if (arduino_on(com)) {
    moved = arduino_host_write(
        data, n, total_timeout(device.timeouts.write_ms, device.timeouts.write_ms_per_byte, n));
  } else {
    advance_line_time(device, n);  // nothing on this port listens to TXD
  }
  bench_counters.serial_tx_bytes += moved;
  // The trace's tx event carries bytes; a write that moved none leaves no line.
  if (trace_enabled() && moved != 0) trace_bytes("tx", data, moved);
  if (done != nullptr) *done = moved;
  return 1;
}

int serial_read(PlatformHandle handle, uint8_t *data, uint32_t n, uint32_t *done) {
  if (done != nullptr) *done = 0;
  uint16_t com = serial_handle_com(handle);
  const SerialDevice &device = serial_state.device[com];
  if (com == 0 || (device.access & ACCESS_READ) == 0 || (n != 0 && data == nullptr)) return 0;
  uint32_t moved = 0;
  const SerialTimeouts &timeouts = device.timeouts;
  if (cable_bridge_on(com)) {
    uint32_t timeout = total_timeout(timeouts.read_ms, timeouts.read_ms_per_byte, n);
    moved = bridge_host_read(data, n, timeout);
  } else if (arduino_on(com)) {
    moved =
        arduino_host_read(data, n, total_timeout(timeouts.read_ms, timeouts.read_ms_per_byte, n));
  } else if (timeouts.read_ms != 0 || timeouts.read_ms_per_byte != 0) {
    // Nothing ever arrives: the read waits out its time-out. Without one it
    // would wait for ever; the bench returns at once instead of hanging.
    uint32_t timeout = total_timeout(timeouts.read_ms, timeouts.read_ms_per_byte, n);
    clock_advance_ns(timeout * NS_PER_MS);
  }
  bench_counters.serial_rx_bytes += moved;
  if (trace_enabled()) trace_bytes("rx", data, moved);
  if (done != nullptr) *done = moved;
  return 1;
}

void serial_close_all() {
  for (int com = 1; com <= BENCH_COM_PORTS - 1; ++com)
    if (serial_state.device[com].open) serial_close(HANDLE_BASE + com);
}

void reset_serial() {
  memset(&serial_state, 0, sizeof serial_state);
  for (SerialDevice &device : serial_state.device) device.baud = SERIAL_DEFAULT_BAUD;
}
