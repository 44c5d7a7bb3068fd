// The serial interface of platform.h on the workbench. Modem lines and the
// break condition live in the same ComPort record the UART registers use,
// so the tool's COM adapter answers both ways; the SPI bridge's COM device
// carries the bridge's byte stream.
#include "bench/serial.h"

#include <cstring>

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

// "\\.\COMn" or "COMn", n = 1..255 without leading zeros; 0 otherwise.
uint16_t parse_device_name(const char *name) {
  if (name == nullptr) return 0;
  if (strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return 0;
  uint32_t number = 0;
  for (const char *p = name + 3; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    number = number * 10 + static_cast<uint32_t>(*p - '0');
    if (number > BENCH_COM_PORTS - 1) return 0;
  }
  return static_cast<uint16_t>(number);
}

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

const char *escape_name(EscapeCode code) {
  switch (code) {
    case ESCAPE_SETRTS: return "SETRTS";
    case ESCAPE_CLRRTS: return "CLRRTS";
    case ESCAPE_SETDTR: return "SETDTR";
    case ESCAPE_CLRDTR: return "CLRDTR";
    case ESCAPE_SETBREAK: return "SETBREAK";
    case ESCAPE_CLRBREAK: return "CLRBREAK";
  }
  return nullptr;
}

// Applies a modem-line or break switch to the port; false for an unknown code.
bool apply_escape(ComPort &port, EscapeCode code) {
  switch (code) {
    case ESCAPE_SETRTS: port.mcr |= MCR_RTS; return true;
    case ESCAPE_CLRRTS: port.mcr &= static_cast<uint8_t>(~MCR_RTS); return true;
    case ESCAPE_SETDTR: port.mcr |= MCR_DTR; return true;
    case ESCAPE_CLRDTR: port.mcr &= static_cast<uint8_t>(~MCR_DTR); return true;
    case ESCAPE_SETBREAK: port.lcr |= LCR_BREAK; return true;
    case ESCAPE_CLRBREAK: port.lcr &= static_cast<uint8_t>(~LCR_BREAK); return true;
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

PlatformHandle serial_open(const char *name, uint32_t access) {
  clock_advance_ns(SERIAL_CALL_NS);
  uint16_t com = parse_device_name(name);
  if (com == 0 || !bench_config.com_present[com]) return INVALID_PLATFORM_HANDLE;
  SerialDevice &device = serial_state.device[com];
  if (device.open) return INVALID_PLATFORM_HANDLE;  // no sharing
  device.open = 1;
  device.access = access;
  if (trace_enabled()) trace_event("open COM%u", static_cast<unsigned>(com));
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

int serial_set_state(PlatformHandle handle, const SerialSettings &settings) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0 || settings.BaudRate == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  SerialDevice &device = serial_state.device[com];
  device.baud = settings.BaudRate;
  // RTS/CTS flow control both ways: the host pauses on CTS and drops RTS.
  device.rts_cts =
      settings.fOutxCtsFlow != 0 && settings.fRtsControl == SERIAL_RTS_CONTROL_HANDSHAKE;
  if (cable_bridge_on(com)) bridge_line_settings(device.baud, device.rts_cts);
  return 1;
}

int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  serial_state.device[com].timeouts = timeouts;
  return 1;
}

int serial_escape(PlatformHandle handle, uint32_t code) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  EscapeCode escape = static_cast<EscapeCode>(code);
  if (!apply_escape(pc_state.com[com], escape)) return 0;
  cable_com_changed(com);
  if (trace_enabled()) trace_event("line %s", escape_name(escape));
  return 1;
}

int serial_modem_status(PlatformHandle handle, uint32_t *status) {
  uint16_t com = serial_handle_com(handle);
  if (com == 0 || status == nullptr) return 0;
  clock_advance_ns(SERIAL_CALL_NS);
  *status = pc_modem_status(com) & (MODEM_CTS_ON | MODEM_DSR_ON | MSR_RI | MSR_DCD);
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
    uint32_t timeout = total_timeout(device.timeouts.WriteTotalTimeoutConstant,
                                     device.timeouts.WriteTotalTimeoutMultiplier, n);
    moved = bridge_host_write(data, n, timeout);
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
    uint32_t timeout =
        total_timeout(timeouts.ReadTotalTimeoutConstant, timeouts.ReadTotalTimeoutMultiplier, n);
    moved = bridge_host_read(data, n, timeout);
  } else if (timeouts.ReadTotalTimeoutConstant != 0 || timeouts.ReadTotalTimeoutMultiplier != 0) {
    // Nothing ever arrives: the read waits out its time-out. Without one it
    // would wait for ever; the bench returns at once instead of hanging.
    uint32_t timeout =
        total_timeout(timeouts.ReadTotalTimeoutConstant, timeouts.ReadTotalTimeoutMultiplier, n);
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
