// The few operating-system and port-I/O services the programmer uses.
//
// The machine's implementations are platform/linux and platform/windows,
// chosen by the system the build is for; the simulated workbench (bench/)
// implements the same layer over its simulation. Exactly one of them is
// linked into an executable, and nothing above this layer knows which.
// The file search is the host's in both executables.
#pragma once

#include <cstdint>

// ---- Session -------------------------------------------------------------

// Called first thing in main. Returns 0, or a process exit code with which
// the program must stop at once (the bench uses 7 for a bad bench file).
int platform_begin();
// Called once as main returns; the bench writes its report and saves here.
void platform_end();

// ---- Direct port I/O (legacy PC I/O addresses) -----------------------------

uint8_t port_read(uint16_t address);
void port_write(uint16_t address, uint8_t value);

// Null when port_read and port_write reach the machine's ports; otherwise a
// line, ending in a newline, that says why they cannot (the driver library
// is missing). Cables driven through the port registers are not opened then.
const char *port_io_fault();

// ---- High-resolution counter ------------------------------------------------

// Ticks per second; 0 when the machine has no high-resolution counter.
int64_t counter_frequency();
// A count that rises at counter_frequency() ticks per second.
int64_t counter_read();

// ---- Operating-system version -------------------------------------------

constexpr uint32_t VERSION_PLATFORM_NT = 2;

struct VersionInfo {
  uint32_t size;         // set to 148 by the caller
  uint32_t platform_id;  // VERSION_PLATFORM_NT: the UART answers only after its device is opened
};

// Non-zero on success.
int version_query(VersionInfo &info);

// ---- Serial devices ---------------------------------------------------------

using PlatformHandle = intptr_t;
constexpr PlatformHandle INVALID_PLATFORM_HANDLE = -1;

constexpr uint32_t ACCESS_READ = 1;
constexpr uint32_t ACCESS_WRITE = 2;

// Opens "\\.\COMn" style device names; INVALID_PLATFORM_HANDLE on failure.
PlatformHandle serial_open(const char *name, uint32_t access);
int serial_close(PlatformHandle handle);

constexpr uint8_t SERIAL_DTR_CONTROL_DISABLE = 0;
constexpr uint8_t SERIAL_RTS_CONTROL_DISABLE = 0;
constexpr uint8_t SERIAL_RTS_CONTROL_HANDSHAKE = 2;
constexpr uint8_t SERIAL_NOPARITY = 0;
constexpr uint8_t SERIAL_ONESTOPBIT = 0;

// Serial line settings, one field per setting the programmer makes.
struct SerialSettings {
  uint32_t DCBlength;
  uint32_t BaudRate;
  uint8_t fBinary;
  uint8_t fParity;
  uint8_t fOutxCtsFlow;
  uint8_t fOutxDsrFlow;
  uint8_t fDtrControl;
  uint8_t fDsrSensitivity;
  uint8_t fTXContinueOnXoff;
  uint8_t fOutX;
  uint8_t fInX;
  uint8_t fErrorChar;
  uint8_t fNull;
  uint8_t fRtsControl;
  uint8_t fAbortOnError;
  uint16_t XonLim;
  uint16_t XoffLim;
  uint8_t ByteSize;
  uint8_t Parity;
  uint8_t StopBits;
  uint8_t XonChar;
  uint8_t XoffChar;
  uint8_t ErrorChar;
  uint8_t EofChar;
  uint8_t EvtChar;
};

// Time-outs in milliseconds: a read of n bytes gives up after
// ReadTotalTimeoutConstant + n * ReadTotalTimeoutMultiplier, a write likewise.
struct SerialTimeouts {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
};

int serial_set_state(PlatformHandle handle, const SerialSettings &settings);
int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts);

// Modem-line and break switches.
enum EscapeCode : uint32_t {
  ESCAPE_SETRTS = 3,
  ESCAPE_CLRRTS = 4,
  ESCAPE_SETDTR = 5,
  ESCAPE_CLRDTR = 6,
  ESCAPE_SETBREAK = 8,
  ESCAPE_CLRBREAK = 9,
};
int serial_escape(PlatformHandle handle, uint32_t code);

constexpr uint32_t MODEM_CTS_ON = 0x10;
constexpr uint32_t MODEM_DSR_ON = 0x20;
int serial_modem_status(PlatformHandle handle, uint32_t *status);

// Both return non-zero on success and report the bytes moved in *done. A
// read returns when n bytes arrived or its time-out passed.
int serial_read(PlatformHandle handle, uint8_t *data, uint32_t n, uint32_t *done);
int serial_write(PlatformHandle handle, const uint8_t *data, uint32_t n, uint32_t *done);

// ---- File search -------------------------------------------------------------

// Looks for `name` where the platform's own search looks (not the working
// directory: the caller tries that first). Returns the length of the full
// path of the file found, 0 when none is; copies the path, terminated, into
// `result` only when it fits, that is when the length is below `size`.
uint32_t search_text_file(const char *name, char *result, uint32_t size);
