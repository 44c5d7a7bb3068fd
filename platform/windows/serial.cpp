// Serial devices through the Win32 serial interface: "\\.\COMn" opened for
// this process alone, the line settings as a DCB, the time-outs as
// COMMTIMEOUTS, modem lines and break by EscapeCommFunction.
#include <windows.h>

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
// The flags are bit fields of one or two bits there.
void fill_dcb(DCB &dcb, const SerialSettings &settings) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = settings.BaudRate;
  // The one-bit masks keep the low bit alone, so a setting of 2 counts as 0 here, not as true.
  dcb.fBinary = settings.fBinary & 1u;
  dcb.fParity = settings.fParity & 1u;
  dcb.fOutxCtsFlow = settings.fOutxCtsFlow & 1u;
  dcb.fOutxDsrFlow = settings.fOutxDsrFlow & 1u;
  // DTR and RTS control have more states than on and off, such as handshake, hence two bits, 0 to
  // 3.
  dcb.fDtrControl = settings.fDtrControl & 3u;
  dcb.fDsrSensitivity = settings.fDsrSensitivity & 1u;
  dcb.fTXContinueOnXoff = settings.fTXContinueOnXoff & 1u;
  dcb.fOutX = settings.fOutX & 1u;
  dcb.fInX = settings.fInX & 1u;
  dcb.fErrorChar = settings.fErrorChar & 1u;
  dcb.fNull = settings.fNull & 1u;
  dcb.fRtsControl = settings.fRtsControl & 3u;
  dcb.fAbortOnError = settings.fAbortOnError & 1u;
  dcb.XonLim = settings.XonLim;
  dcb.XoffLim = settings.XoffLim;
  dcb.ByteSize = settings.ByteSize;
  dcb.Parity = settings.Parity;
  dcb.StopBits = settings.StopBits;
  // The DCB holds plain char; the cast keeps the byte, so 0xFF is still 0xFF to the driver.
  dcb.XonChar = static_cast<char>(settings.XonChar);
  dcb.XoffChar = static_cast<char>(settings.XoffChar);
  dcb.ErrorChar = static_cast<char>(settings.ErrorChar);
  dcb.EofChar = static_cast<char>(settings.EofChar);
  dcb.EvtChar = static_cast<char>(settings.EvtChar);
}

// The escape codes of this layer, as the serial interface numbers them.
DWORD escape_function(uint32_t code) {
  switch (code) {
    case ESCAPE_SETRTS: return SETRTS;
    case ESCAPE_CLRRTS: return CLRRTS;
    case ESCAPE_SETDTR: return SETDTR;
    case ESCAPE_CLRDTR: return CLRDTR;
    case ESCAPE_SETBREAK: return SETBREAK;
    case ESCAPE_CLRBREAK: return CLRBREAK;
    // No Win32 escape code is 0, so serial_escape can take it as unknown and fail without calling
    // the driver.
    default: return 0;
  }
}

}  // namespace

PlatformHandle serial_open(const char *name, uint32_t access) {
  // No sharing: the port is ours alone while the tool runs.
  HANDLE handle = CreateFileA(name, rights_of(access), 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The error code is read at once, since a later system call could overwrite it.
    port_reason_open_failed(name, GetLastError());
    return INVALID_PLATFORM_HANDLE;
  }
  // Otherwise port_failure_reason would go on reporting an earlier failed open.
  port_reason_clear();
  return reinterpret_cast<PlatformHandle>(handle);
}

int serial_close(PlatformHandle handle) { return CloseHandle(handle_of(handle)) ? 1 : 0; }

int serial_set_state(PlatformHandle handle, const SerialSettings &settings) {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  // Starts from the driver's current state, because SetCommState applies the whole DCB: fields
  // that fill_dcb leaves alone would otherwise go back as zero.
  if (!GetCommState(handle_of(handle), &dcb)) return 0;
  fill_dcb(dcb, settings);
  return SetCommState(handle_of(handle), &dcb) ? 1 : 0;
}

int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts) {
  // Filled by position, in the order COMMTIMEOUTS declares its members; a swapped pair would
  // compile without complaint.
  COMMTIMEOUTS limits = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                         timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                         timeouts.WriteTotalTimeoutConstant};
  return SetCommTimeouts(handle_of(handle), &limits) ? 1 : 0;
}

int serial_escape(PlatformHandle handle, uint32_t code) {
  const DWORD function = escape_function(code);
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
