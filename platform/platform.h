// The few operating-system and port-I/O services the programmer uses.
//
// The machine's implementations are platform/linux and platform/windows,
// chosen by the system the build is for; the simulated workbench (bench/)
// implements the same layer over its simulation. Exactly one of them is
// linked into an executable, and nothing above this layer knows which.
// The host services at the end are the exception: they belong to the system
// the program runs on, not to the machine the cable is on, so both
// executables link the same ones (the host library, of the system's folder).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Session -------------------------------------------------------------

// Called first thing in main. Returns 0, or a process exit code with which
// the program must stop at once (the bench uses 7 for a bad bench file).
int platform_begin();
// Called once as main returns; the bench writes its report and saves here.
void platform_end();

// ---- Interruption ------------------------------------------------------------

// From here on the first SIGINT or SIGTERM (on Windows the console's Ctrl-C
// or Ctrl-Break) does not end the process: it is noted, and the run stops at
// its next look, lets the target go and restores the port; a second one
// ends the process at once. The bench is never interrupted.
void platform_catch_interrupts();
// 1 once an interruption was noted, else 0.
int platform_interrupted();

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

// ---- Serial ports -----------------------------------------------------------

// Whether the UART registers of a COM port answer direct port I/O only
// while the system's serial driver holds the port open (the driver powers
// the UART only then), in *needed: 1 yes, 0 no. Non-zero when the system
// could say.
int serial_registers_need_open(int *needed);

using PlatformHandle = intptr_t;
constexpr PlatformHandle INVALID_PLATFORM_HANDLE = -1;

constexpr uint32_t ACCESS_READ = 1;
constexpr uint32_t ACCESS_WRITE = 2;

// Opens serial port COMn, for this process alone; INVALID_PLATFORM_HANDLE
// on failure.
PlatformHandle serial_open(uint16_t number, uint32_t access);
int serial_close(PlatformHandle handle);

// How the two ends pace each other.
enum SerialFlow : uint8_t {
  // No pacing: RTS and DTR stay the program's own lines.
  SERIAL_FLOW_NONE = 0,
  // RTS/CTS handshake: the port sends only while CTS is on, and drops RTS
  // while its own receive buffer is full.
  SERIAL_FLOW_RTS_CTS = 1,
};

// The line: eight data bits, no parity, one stop bit, binary, no software
// flow control; DTR the program's own line.
struct SerialLine {
  uint32_t baud;
  SerialFlow flow;
};

// Time-outs in milliseconds: a read of n bytes gives up after
// read_ms + n * read_ms_per_byte, a write likewise; both parts 0 waits for
// as long as it takes. read_gap_ms ends a read at a longer pause between
// bytes; SERIAL_READ_AT_ONCE there, with both parts 0, returns what has
// arrived at once.
struct SerialTimeouts {
  uint32_t read_gap_ms;
  uint32_t read_ms_per_byte;
  uint32_t read_ms;
  uint32_t write_ms_per_byte;
  uint32_t write_ms;
};
constexpr uint32_t SERIAL_READ_AT_ONCE = 0xFFFFFFFFu;

// Non-zero when the port took the line's settings (a speed it cannot make
// is refused).
int serial_set_line(PlatformHandle handle, const SerialLine &line);
int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts);

// The lines the program drives: the modem lines DTR and RTS, and break,
// which holds the transmit line low.
enum SerialOutput : uint8_t {
  SERIAL_DTR = 0,
  SERIAL_RTS = 1,
  SERIAL_BREAK = 2,
};
// Sets the line on (1) or off (0); non-zero on success.
int serial_drive(PlatformHandle handle, SerialOutput line, uint8_t on);

// The modem lines the port reads, as bits of *status.
constexpr uint32_t MODEM_CTS_ON = 0x10;
constexpr uint32_t MODEM_DSR_ON = 0x20;
constexpr uint32_t MODEM_RING_ON = 0x40;
constexpr uint32_t MODEM_CARRIER_ON = 0x80;
int serial_modem_status(PlatformHandle handle, uint32_t *status);

// Both return non-zero on success and report the bytes moved in *done. A
// read returns when n bytes arrived or its time-out passed.
int serial_read(PlatformHandle handle, uint8_t *data, uint32_t n, uint32_t *done);
int serial_write(PlatformHandle handle, const uint8_t *data, uint32_t n, uint32_t *done);

// Why the last port the run tried did not open, as one line without its line
// end ("COM5 is /dev/ttyUSB0: Permission denied (add your user to the dialout
// group)"). The link layer asks right after a failed open and hands the line
// to its caller, who prints it after the link's own message. Returns the
// length, 0 when there is nothing to add (the simulated ports never add one).
constexpr size_t PORT_REASON_SIZE = 256;
int port_failure_reason(char *text, size_t size);

// ---- USB devices ----------------------------------------------------------
//
// Devices driven through vendor control requests on endpoint 0 (the
// USBasp). A USB handle is its own kind: it is never passed to serial_*.

using UsbHandle = intptr_t;
constexpr UsbHandle INVALID_USB_HANDLE = -1;

// Which device to open: the `number`-th (from 1), in the system's order, of
// those with these ids whose product string is `product` (the ids alone are
// shared by unrelated devices).
struct UsbMatch {
  uint16_t vendor_id;
  uint16_t product_id;
  const char *product;
  uint32_t number;
};

// Opens and claims the device; INVALID_USB_HANDLE on failure, after which
// usb_failure_reason() says why.
UsbHandle usb_device_open(const UsbMatch &match);
// Non-zero on success.
int usb_device_close(UsbHandle handle);

// One vendor-type control request to the device (recipient: device).
// `value` and `index` travel in the setup packet. Returns the bytes moved
// (for an IN request, at most `length` were stored in `data`), or -1 when the
// transfer failed or did not end within `timeout_ms`.
int usb_control_in(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                   uint16_t length, uint32_t timeout_ms);
int usb_control_out(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index,
                    const uint8_t *data, uint16_t length, uint32_t timeout_ms);

// Why the last usb_device_open failed, as one line without its line end, as
// port_failure_reason gives it for ports: no such device, access denied (and
// the udev rule that grants it), in use by another program, or no USB support
// in this build. Returns the length, 0 when there is nothing to add.
constexpr size_t USB_REASON_SIZE = 256;
int usb_failure_reason(char *text, size_t size);

// ---- Host services --------------------------------------------------------
//
// Services of the system the program runs on that both executables use, the
// simulated workbench included; linked from the host library.

// 1 when standard error is a terminal, where text can be redrawn in place.
int stderr_is_terminal();

// The directory in which `program` keeps its state between runs:
// $XDG_STATE_HOME/<program>, else $HOME/.local/state/<program>; on Windows
// %LOCALAPPDATA%\<program>, else %APPDATA%\<program>. A variable that holds
// no full path counts as none. 0 with the path, 1 when the environment names
// no such place or it does not fit.
int state_directory(const char *program, char *path, size_t size);
// What joins a directory and a name in the paths the system shows.
extern const char directory_separator;

// Makes `path` and the directories above it, for the user alone where they
// are new. 0 when the directory exists afterwards.
int make_directories(const char *path);

// A name for a temporary file beside `path`, unique to this process, for
// writing a file whole and renaming it into place. 0, or 1 when it does not fit.
int temporary_path_beside(const char *path, char *temp, size_t size);

// Where an installed copy keeps its data files (<prefix>/share/qovik, found
// from the running executable's place, so an unpacked copy finds its own).
// 0 with the path, 1 when unknown.
int install_data_directory(char *path, size_t size);

// The file search, a host service too.

// Room for the full path of a found file, terminator included.
constexpr uint32_t SEARCH_RESULT_SIZE = 256;

// Looks for the text file `name` where the system keeps the program's own
// files: on Linux the directory of the running executable, then each
// directory of PATH, then the installed copy's data directory; on Windows
// the system's own search order, as SearchPathA applies it. Returns the
// length of the full path of the first regular file found, 0 when there is
// none. The path is copied to `result` only when it fits, that is when the
// length is below `size`. A name with a directory part is not searched for.
uint32_t search_text_file(const char *name, char *result, uint32_t size);
