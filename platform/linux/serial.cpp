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
constexpr size_t DEVICE_NAME_SIZE = 24;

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

// Eight data bits, no parity, one stop bit. CRTSCTS couples CTS-paced
// output with a driver-controlled RTS, which is what the handshake asks.
void apply_frame(termios &mode, const SerialLine &line) {
  mode.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  mode.c_cflag |= CLOCAL | CREAD | CS8;
  if (line.flow == SERIAL_FLOW_RTS_CTS) mode.c_cflag |= CRTSCTS;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
}

// The modem-line bit of a driven line; 0 for break, which has calls of its own.
int modem_bit(SerialOutput line) {
  switch (line) {
    case SERIAL_DTR: return TIOCM_DTR;
    case SERIAL_RTS: return TIOCM_RTS;
    case SERIAL_BREAK: return 0;
  }
  return 0;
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

PlatformHandle serial_open(uint16_t number, uint32_t access) {
  SerialSlot *slot = free_slot();
  char path[PATH_SIZE];
  if (slot == nullptr) return INVALID_PLATFORM_HANDLE;
  // The port's name as the user knows it, for its reason and its path.
  char name[DEVICE_NAME_SIZE];
  snprintf(name, sizeof name, "\\\\.\\COM%u", static_cast<unsigned>(number));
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

int serial_set_line(PlatformHandle handle, const SerialLine &line) {
  SerialSlot *slot = slot_of(handle);
  termios mode;
  if (slot == nullptr || tcgetattr(slot->fd, &mode) != 0) return 0;
  // Raw even when the speed is refused: a terminal left cooked would echo
  // the bridge's answers back to it and rewrite bytes on their way.
  cfmakeraw(&mode);
  apply_frame(mode, line);
  speed_t speed = B0;
  const bool known = baud_code(line.baud, speed);
  if (known) {
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
  }
  port_reason_speed(line.baud, known);
  return tcsetattr(slot->fd, TCSANOW, &mode) == 0 && known ? 1 : 0;
}

int serial_set_timeouts(PlatformHandle handle, const SerialTimeouts &timeouts) {
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  slot->timeouts = timeouts;
  return 1;
}

int serial_drive(PlatformHandle handle, SerialOutput line, uint8_t on) {
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  if (line == SERIAL_BREAK) return ioctl(slot->fd, on ? TIOCSBRK : TIOCCBRK) == 0 ? 1 : 0;
  int bit = modem_bit(line);
  return ioctl(slot->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 1 : 0;
}

int serial_modem_status(PlatformHandle handle, uint32_t *status) {
  SerialSlot *slot = slot_of(handle);
  int lines = 0;
  if (slot == nullptr || ioctl(slot->fd, TIOCMGET, &lines) != 0) return 0;
  uint32_t word = 0;
  if (lines & TIOCM_CTS) word |= MODEM_CTS_ON;
  if (lines & TIOCM_DSR) word |= MODEM_DSR_ON;
  if (lines & TIOCM_RNG) word |= MODEM_RING_ON;
  if (lines & TIOCM_CD) word |= MODEM_CARRIER_ON;
  *status = word;
  return 1;
}

int serial_read(PlatformHandle handle, uint8_t *data, uint32_t n, uint32_t *done) {
  *done = 0;
  SerialSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  const SerialTimeouts &limits = slot->timeouts;
  const bool at_once = limits.read_gap_ms == SERIAL_READ_AT_ONCE && limits.read_ms == 0 &&
                       limits.read_ms_per_byte == 0;
  const int64_t deadline = deadline_for(limits.read_ms, limits.read_ms_per_byte, n);
  const bool interval = limits.read_gap_ms != 0 && !at_once;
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
      const int gap = static_cast<int>(limits.read_gap_ms > INT_MAX ? INT_MAX : limits.read_gap_ms);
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
  const int64_t deadline =
      deadline_for(slot->timeouts.write_ms, slot->timeouts.write_ms_per_byte, n);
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
