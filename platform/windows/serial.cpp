// Serial devices through the Win32 serial interface: port n opened as
// "\\.\COMn" for this process alone, the line settings as a DCB, the
// time-outs as COMMTIMEOUTS, modem lines and break by EscapeCommFunction.
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/windows/port_reason.h"

namespace {

HANDLE handle_of(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Both bits together give GENERIC_READ | GENERIC_WRITE; with neither, the rights stay 0.
DWORD rights_of(uint32_t access) {
  DWORD rights = 0;
  if (access & ACCESS_READ) rights |= GENERIC_READ;
  if (access & ACCESS_WRITE) rights |= GENERIC_WRITE;
  return rights;
}

// Every field the programmer sets; the others keep what the driver has.
// Binary, 8N1, DTR left to the program; RTS the program's line too, or the
// driver's handshake with CTS pacing the output.
void fill_dcb(DCB &dcb, const SerialLine &line) {
  const bool handshake = line.flow == SERIAL_FLOW_RTS_CTS;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = line.baud;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = handshake ? 1 : 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 1;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.XonLim = 10;
  dcb.XoffLim = 10;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = static_cast<char>(0xFF);
  dcb.EofChar = static_cast<char>(0xFF);
  dcb.EvtChar = 0;
}

// A line switch as the serial interface's escape function.
DWORD escape_function(SerialOutput line, uint8_t on) {
  switch (line) {
    case SERIAL_DTR: return on ? SETDTR : CLRDTR;
    case SERIAL_RTS: return on ? SETRTS : CLRRTS;
    case SERIAL_BREAK: return on ? SETBREAK : CLRBREAK;
  }
  return 0;
}

}  // namespace

PlatformHandle serial_open(uint16_t number, uint32_t access) {
  char name[24];
  snprintf(name, sizeof name, "\\\\.\\COM%u", static_cast<unsigned>(number));
  // No sharing: the port is ours alone while the tool runs.
  HANDLE handle = CreateFileA(name, rights_of(access), 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    port_reason_open_failed(name, GetLastError());
    return INVALID_PLATFORM_HANDLE;
  }
  port_reason_clear();
  return reinterpret_cast<PlatformHandle>(handle);
}

int serial_close(PlatformHandle handle) { return CloseHandle(handle_of(handle)) ? 1 : 0; }

int serial_set_line(PlatformHandle handle, const SerialLine &line) {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_of(handle), &dcb)) return 0;
  fill_dcb(dcb, line);
  return SetCommState(handle_of(handle), &dcb) ? 1 : 0;
}

int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts) {
  COMMTIMEOUTS limits = {timeouts.read_gap_ms, timeouts.read_ms_per_byte, timeouts.read_ms,
                         timeouts.write_ms_per_byte, timeouts.write_ms};
  return SetCommTimeouts(handle_of(handle), &limits) ? 1 : 0;
}

int serial_drive(PlatformHandle handle, SerialOutput line, uint8_t on) {
  const DWORD function = escape_function(line, on);
  if (function == 0) return 0;
  return EscapeCommFunction(handle_of(handle), function) ? 1 : 0;
}

int serial_modem_status(PlatformHandle handle, uint32_t *status) {
  DWORD lines = 0;
  // On failure *status is left untouched, so a caller that reads it anyway sees its own starting
  // value, as spi_miso does with 0.
  if (!GetCommModemStatus(handle_of(handle), &lines)) return 0;
  *status = lines;
  return 1;
}

int serial_read(PlatformHandle handle, uint8_t *data, uint32_t n, uint32_t *done) {
  DWORD got = 0;
  // The handle was opened without FILE_FLAG_OVERLAPPED, so the call blocks until n bytes arrive or
  // the time-outs end it. A time-out still counts as success: the caller must look at *done, which
  // may be less than n.
  const BOOL ok = ReadFile(handle_of(handle), data, n, &got, nullptr);
  *done = got;
  return ok ? 1 : 0;
}

int serial_write(PlatformHandle handle, const uint8_t *data, uint32_t n, uint32_t *done) {
  DWORD put = 0;
  // The count is stored whether or not the call succeeds, so a partial write can be seen.
  const BOOL ok = WriteFile(handle_of(handle), data, n, &put, nullptr);
  *done = put;
  return ok ? 1 : 0;
}
