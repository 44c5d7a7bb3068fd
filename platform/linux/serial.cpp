// Serial devices on termios: raw 8-bit lines, modem lines and break by
// ioctl, and read and write time-outs kept with poll (VTIME counts in tenths
// of a second, too coarse for the bridge's 100 ms + 1 ms per byte).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/linux_roots.h"
#include "platform/linux/port_reason.h"
#include "platform/platform.h"

namespace {

constexpr int MAX_SERIAL = 4;
constexpr size_t PATH_SIZE = 600;
// The time-out value that, alone, asks a read to return what is there.
constexpr uint32_t INTERVAL_RETURN_AT_ONCE = 0xFFFFFFFFu;

struct SerialSlot {
  int fd;  // -1: free
  SerialTimeouts timeouts;
};

struct SerialState {
  SerialSlot slots[MAX_SERIAL];
};

SerialState serial_state = {{{-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}};

struct BaudRate {
  uint32_t rate;
  speed_t code;
};

// clang-format off
constexpr std::array<BaudRate, 18> baud_rates = {{
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    {1500000, B1500000}, {2000000, B2000000},
}};
// clang-format on

SerialSlot *slot_of(PlatformHandle handle) {
  for (SerialSlot &slot : serial_state.slots) {
    if (slot.fd >= 0 && slot.fd == handle) return &slot;
  }
  return nullptr;
}

SerialSlot *free_slot() {
  for (SerialSlot &slot : serial_state.slots) {
    if (slot.fd < 0) return &slot;
  }
  return nullptr;
}

int64_t now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds until `deadline`, for poll; -1 (wait without limit) when
// there is none.
int poll_budget(int64_t deadline) {
  if (deadline < 0) return -1;
  const int64_t left = deadline - now_ms();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Absolute deadline of a transfer of n bytes, or -1 for none: both
// figures 0 mean the transfer waits as long as it takes.
int64_t deadline_for(uint32_t constant, uint32_t multiplier, uint32_t n) {
  if (constant == 0 && multiplier == 0) return -1;
  return now_ms() + constant + static_cast<int64_t>(multiplier) * n;
}

// True when the device is ready for `events`; false at the time-out, and
// when it has hung up, so a vanished device cannot keep a transfer spinning.
bool wait_ready(int fd, short events, int budget) {
  pollfd entry = {fd, events, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, budget);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & events) != 0;
}

// Opening a tty raises DTR and RTS, and DTR is RESET on the tool's adapter:
// drop both at once. A pseudo-terminal refuses; that does no harm.
void lower_modem_lines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &lines);
}

int open_flags(uint32_t access) {
  const int mode =
      (access & ACCESS_WRITE) ? ((access & ACCESS_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  // O_NONBLOCK: the open must not wait for carrier; every transfer polls.
  return mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
}

// Opens the terminal at `path`; -1 with the cause (and errno) when it is no
// terminal of ours or does not open.
int open_tty(const char *path, uint32_t access, SerialCause *cause, int *error) {
  struct stat device;
  *error = 0;
  *cause = stat(path, &device) != 0 ? SERIAL_MISSING : SERIAL_NOT_TERMINAL;
  if (!platform_linux_is_tty_device(path)) return -1;
  *cause = SERIAL_CONSOLE;
  if (platform_linux_is_console_device(path)) return -1;
  *cause = SERIAL_OPEN_FAILED;
  const int fd = open(path, open_flags(access));
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (!isatty(fd)) {
    *cause = SERIAL_NOT_TERMINAL;
    close(fd);
    return -1;
  }
  *cause = SERIAL_OPENED;
  lower_modem_lines(fd);
  // The port is ours alone while the tool runs.
  ioctl(fd, TIOCEXCL);
  return fd;
}

bool baud_code(uint32_t rate, speed_t &code) {
  for (const BaudRate &known : baud_rates) {
    if (known.rate == rate) {
      code = known.code;
      return true;
    }
  }
  return false;
}

tcflag_t char_size(uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

constexpr uint8_t SERIAL_ODDPARITY = 1;
constexpr uint8_t SERIAL_EVENPARITY = 2;

void apply_frame(termios &mode, const SerialSettings &settings) {
  mode.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  mode.c_cflag |= CLOCAL | CREAD | char_size(settings.ByteSize);
  if (settings.Parity == SERIAL_ODDPARITY) mode.c_cflag |= PARENB | PARODD;
  if (settings.Parity == SERIAL_EVENPARITY) mode.c_cflag |= PARENB;
  if (settings.StopBits != SERIAL_ONESTOPBIT) mode.c_cflag |= CSTOPB;
  // Linux couples CTS-paced output with a driver-controlled RTS, and RTS is
  // SCK on the tool's adapter; so hardware flow control only when RTS is
  // asked to do handshaking too (the bridge).
  if (settings.fOutxCtsFlow && settings.fRtsControl == SERIAL_RTS_CONTROL_HANDSHAKE) {
    mode.c_cflag |= CRTSCTS;
  }
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
}

// A COM name that reaches no device: a COMn entry here that is not one, or
// a number the fixed rule gives none.
void note_unreachable(const char *name) {
  const char *com = std::strstr(name, "COM");
  struct stat entry;
  if (com != nullptr && lstat(com, &entry) == 0) {
    port_reason_serial(name, com, SERIAL_NOT_A_DEVICE, 0);
  } else {
    port_reason_serial(name, nullptr, SERIAL_UNASSIGNED, 0);
  }
}

}  // namespace

PlatformHandle serial_open(const char *name, uint32_t access) {
  SerialSlot *slot = free_slot();
  char path[PATH_SIZE];
  if (slot == nullptr) return INVALID_PLATFORM_HANDLE;
  if (platform_linux_com_path(name, path, sizeof path) != 0) {
    note_unreachable(name);
    return INVALID_PLATFORM_HANDLE;
  }
  SerialCause cause = SERIAL_NOT_TRIED;
  int error = 0;
  const int fd = open_tty(path, access, &cause, &error);
  port_reason_serial(name, path, cause, error);
  if (fd < 0) return INVALID_PLATFORM_HANDLE;
  slot->fd = fd;
  slot->timeouts = SerialTimeouts{};
  return fd;
}

int serial_close(PlatformHandle handle) {
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  ioctl(slot->fd, TIOCNXCL);
  const int result = close(slot->fd);
  slot->fd = -1;
  return result == 0 ? 1 : 0;
}

int serial_set_state(PlatformHandle handle, const SerialSettings &settings) {
  SerialSlot *slot = slot_of(handle);
  termios mode;
  if (slot == nullptr || tcgetattr(slot->fd, &mode) != 0) return 0;
  // Raw even when the speed is refused: a terminal left cooked would echo
  // the bridge's answers back to it and rewrite bytes on their way.
  cfmakeraw(&mode);
  apply_frame(mode, settings);
  speed_t speed = B0;
  const bool known = baud_code(settings.BaudRate, speed);
  if (known) {
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
  }
  port_reason_speed(settings.BaudRate, known);
  return tcsetattr(slot->fd, TCSANOW, &mode) == 0 && known ? 1 : 0;
}

int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts) {
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  slot->timeouts = timeouts;
  return 1;
}

int serial_escape(PlatformHandle handle, uint32_t code) {
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  int line = 0;
  switch (code) {
    case ESCAPE_SETRTS: line = TIOCM_RTS; return ioctl(slot->fd, TIOCMBIS, &line) == 0 ? 1 : 0;
    case ESCAPE_CLRRTS: line = TIOCM_RTS; return ioctl(slot->fd, TIOCMBIC, &line) == 0 ? 1 : 0;
    case ESCAPE_SETDTR: line = TIOCM_DTR; return ioctl(slot->fd, TIOCMBIS, &line) == 0 ? 1 : 0;
    case ESCAPE_CLRDTR: line = TIOCM_DTR; return ioctl(slot->fd, TIOCMBIC, &line) == 0 ? 1 : 0;
    case ESCAPE_SETBREAK: return ioctl(slot->fd, TIOCSBRK) == 0 ? 1 : 0;
    case ESCAPE_CLRBREAK: return ioctl(slot->fd, TIOCCBRK) == 0 ? 1 : 0;
    default: return 0;
  }
}

int serial_modem_status(PlatformHandle handle, uint32_t *status) {
  SerialSlot *slot = slot_of(handle);
  int lines = 0;
  if (slot == nullptr || ioctl(slot->fd, TIOCMGET, &lines) != 0) return 0;
  uint32_t word = 0;
  if (lines & TIOCM_CTS) word |= MODEM_CTS_ON;
  if (lines & TIOCM_DSR) word |= MODEM_DSR_ON;
  if (lines & TIOCM_RNG) word |= 0x40;  // ring
  if (lines & TIOCM_CD) word |= 0x80;   // carrier detect
  *status = word;
  return 1;
}

int serial_read(PlatformHandle handle, uint8_t *data, uint32_t n, uint32_t *done) {
  *done = 0;
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  const SerialTimeouts &limits = slot->timeouts;
  const bool at_once = limits.ReadIntervalTimeout == INTERVAL_RETURN_AT_ONCE &&
                       limits.ReadTotalTimeoutConstant == 0 &&
                       limits.ReadTotalTimeoutMultiplier == 0;
  const int64_t deadline =
      deadline_for(limits.ReadTotalTimeoutConstant, limits.ReadTotalTimeoutMultiplier, n);
  const bool interval = limits.ReadIntervalTimeout != 0 && !at_once;
  while (*done < n) {
    const ssize_t got = read(slot->fd, data + *done, n - *done);
    if (got > 0) {
      *done += static_cast<uint32_t>(got);
      continue;
    }
    // A raw tty with VMIN 0 reports "nothing yet" as 0 rather than EAGAIN.
    if (got < 0 && errno != EAGAIN && errno != EINTR) return 0;
    if (at_once) break;
    int budget = poll_budget(deadline);
    // Between bytes, a read also ends when the line stays quiet too long.
    if (interval && *done > 0) {
      const int gap = static_cast<int>(
          limits.ReadIntervalTimeout > INT_MAX ? INT_MAX : limits.ReadIntervalTimeout);
      if (budget < 0 || gap < budget) budget = gap;
    }
    if (budget == 0 || !wait_ready(slot->fd, POLLIN, budget)) break;
  }
  return 1;
}

int serial_write(PlatformHandle handle, const uint8_t *data, uint32_t n, uint32_t *done) {
  *done = 0;
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  const int64_t deadline = deadline_for(slot->timeouts.WriteTotalTimeoutConstant,
                                        slot->timeouts.WriteTotalTimeoutMultiplier, n);
  while (*done < n) {
    const ssize_t put = write(slot->fd, data + *done, n - *done);
    if (put > 0) {
      *done += static_cast<uint32_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return 0;
    const int budget = poll_budget(deadline);
    if (budget == 0 || !wait_ready(slot->fd, POLLOUT, budget)) break;
  }
  return 1;
}
