// The line that follows a port's failure message on Linux: which device the
// COM or LPT number reached, the system's reason, and the fix where one is
// known ("COM5 is /dev/ttyUSB0: Permission denied (add your user to the
// dialout group)").
#include "platform/linux/port_reason.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/linux_roots.h"
#include "platform/platform.h"

namespace {

// Turns the last recorded outcome of opening a serial device or reaching a register block into one
// line of advice. The platform code records facts through the port_reason_ functions into one
// shared record, with no text composed until port_failure_reason asks. That call tries the block
// report first and falls back to the serial one, which in turn looks at the block's cause when its
// device did open. A new serial report wipes the previous one, speed included, so the speed must
// be recorded after the open.
constexpr size_t PATH_SIZE = 600;
constexpr size_t COM_NAME_SIZE = 16;
constexpr size_t GROUP_SIZE = 64;

// Filled by port_reason_serial, with baud and speed_known updated later by port_reason_speed. The
// strings are copies, so callers may reuse their buffers.
struct SerialReport {
  SerialCause cause;
  int error;
  char com[COM_NAME_SIZE];  // "COM5"
  // what the user is shown: "/dev/ttyUSB0", "./COM5 -> /dev/pts/3"
  char device[PATH_SIZE + COM_NAME_SIZE + 8];
  char path[PATH_SIZE];  // what was opened, for its group
  uint32_t baud;
  // Starts at 1 with each new report, so only port_reason_speed can bring out the message about an
  // unsupported speed.
  uint8_t speed_known;
};

struct BlockReport {
  BlockCause cause;
  int error;
  uint16_t base;
  int parport;
};

struct PortReason {
  SerialReport serial;
  BlockReport block;
};

// All zero means nothing was tried, because SERIAL_NOT_TRIED and BLOCK_NOT_TRIED are both 0; keep
// them so if the enums change.
PortReason port_reason = {};

// The flag uart picks the wording in block_reason: UART registers for COM ports, a parport device
// or printer port for the others.
struct LegacyName {
  uint16_t base;
  const char *name;
  bool uart;
};

constexpr std::array<LegacyName, 7> legacy_names = {{
    {0x3F8, "COM1", true},
    {0x2F8, "COM2", true},
    {0x3E8, "COM3", true},
    {0x2E8, "COM4", true},
    {0x378, "LPT1", false},
    {0x278, "LPT2", false},
    {0x3BC, "LPT3", false},
}};

// Null for a base outside the table, including the 0 of an empty report. The pointer refers to the
// constant table and stays valid.
const LegacyName *legacy_name(uint16_t base) {
  for (const LegacyName &entry : legacy_names) {
    if (entry.base == base) return &entry;
  }
  return nullptr;
}

// "\\.\COM5" -> "COM5".
void copy_com_name(char (&com)[COM_NAME_SIZE], const char *name) {
  constexpr const char prefix[] = "\\\\.\\";
  // The prefix is four characters once C++ escapes are undone; sizeof also counts the terminator,
  // hence the minus 1. A name without the prefix is copied as it stands.
  if (std::strncmp(name, prefix, sizeof prefix - 1) == 0) name += sizeof prefix - 1;
  std::snprintf(com, sizeof com, "%s", name);
}

// The COMn entry in the working directory, as the user is shown it.
void describe_entry(SerialReport &report) {
  char target[PATH_SIZE];
  // readlink writes no terminator, so one byte is held back for it. It fails on an entry that is
  // not a symbolic link, and the entry is then shown without a target.
  const ssize_t n = readlink(report.com, target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    // The longest result fits the field: 2 + 15 + 4 + 599 characters and the terminator make 621
    // of its 624 bytes.
    std::snprintf(report.device, sizeof report.device, "./%s -> %s", report.com, target);
  } else {
    std::snprintf(report.device, sizeof report.device, "./%s", report.com);
  }
}

// The group a user must join to open `path`: the device's own, unless that
// is root's, which no user should join; then the usual one for its kind.
void access_group(const char *path, const char *usual, char (&group)[GROUP_SIZE]) {
  // Written first so that each early exit or failed lookup below leaves a usable answer.
  std::snprintf(group, sizeof group, "%s", usual);
  struct stat info;
  if (stat(path, &info) != 0 || info.st_gid == 0) return;
  struct group entry;
  struct group *found = nullptr;
  char buffer[1024];
  // getgrgid_r returns 0 with a null result when the id has no entry, so both need checking. A
  // record too big for the buffer is an error, and the usual group stands.
  if (getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    std::snprintf(group, sizeof group, "%s", found->gr_name);
  }
}

// "Permission denied (add your user to the dialout group)" and the like.
int describe_error(char *text, size_t size, int error, const char *path, const char *usual_group,
                   const char *busy_fix) {
  // Only refusals and busy devices have a known remedy; other errors get the system's text alone.
  switch (error) {
    case EACCES:
    case EPERM: {
      char group[GROUP_SIZE];
      access_group(path, usual_group, group);
      return std::snprintf(text, size, "%s (add your user to the %s group)", std::strerror(error),
                           group);
    }
    case EBUSY: return std::snprintf(text, size, "%s (%s)", std::strerror(error), busy_fix);
    default: return std::snprintf(text, size, "%s", std::strerror(error));
  }
}

// Returns what snprintf returns, which may exceed size, or 0 when there is nothing to say.
int serial_reason(char *text, size_t size) {
  const SerialReport &r = port_reason.serial;
  const char *com = r.com;
  char detail[PORT_REASON_SIZE];
  switch (r.cause) {
    case SERIAL_NOT_TRIED: return 0;
    case SERIAL_UNASSIGNED:
      return std::snprintf(text, size,
                           "%s has no device (link %s to the adapter's tty: ln -s /dev/ttyUSB0 %s)",
                           com, com, com);
    case SERIAL_MISSING:
      return std::snprintf(text, size,
                           "%s is %s: no such device (plug the adapter in, or link %s to it)", com,
                           r.device, com);
    case SERIAL_NOT_A_DEVICE: {
      struct stat info;
      // stat follows links, so a COMn link whose target is gone fails here and is reported as a
      // missing device, while an entry leading to something else gets the message below.
      if (stat(r.path, &info) != 0) {
        return std::snprintf(text, size,
                             "%s is %s: no such device (plug the adapter in, or link %s to it)",
                             com, r.device, com);
      }
      return std::snprintf(text, size,
                           "%s is %s: not a terminal device (link %s to the adapter's tty)", com,
                           r.device, com);
    }
    case SERIAL_NOT_TERMINAL:
      return std::snprintf(text, size,
                           "%s is %s: not a terminal device (link %s to the adapter's tty)", com,
                           r.device, com);
    case SERIAL_CONSOLE:
      return std::snprintf(text, size, "%s is %s: the system console, never a programming port",
                           com, r.device);
    case SERIAL_OPEN_FAILED:
      describe_error(detail, sizeof detail, r.error, r.path, "dialout",
                     "another program has it open");
      return std::snprintf(text, size, "%s is %s: %s", com, r.device, detail);
    case SERIAL_OPENED:
      // The device opened and the registers could be driven, so the silence is the UART's and its
      // base address tells more than the baud rate.
      if (port_reason.block.cause == BLOCK_REACHED) {
        return std::snprintf(text, size, "%s is %s: no UART answers at 0x%X", com, r.device,
                             static_cast<unsigned>(port_reason.block.base));
      }
      if (!r.speed_known) {
        return std::snprintf(text, size, "%s is %s: %u baud is not a line speed this system sets",
                             com, r.device, static_cast<unsigned>(r.baud));
      }
      return std::snprintf(text, size, "%s is %s: nothing answered at %u baud", com, r.device,
                           static_cast<unsigned>(r.baud));
  }
  return 0;
}

int block_reason(char *text, size_t size) {
  const BlockReport &r = port_reason.block;
  const LegacyName *legacy = legacy_name(r.base);
  // A base without a legacy name adds nothing, which leaves the serial report its turn.
  if (legacy == nullptr) return 0;
  const char *name = legacy->name;
  const unsigned base = r.base;
  char parport[PATH_SIZE];
  std::snprintf(parport, sizeof parport, "%s/parport%d", platform_linux_dev_root(), r.parport);
  char detail[PORT_REASON_SIZE];
  switch (r.cause) {
    case BLOCK_NOT_TRIED:
    case BLOCK_REACHED: return 0;
    case BLOCK_CONSOLE:
      if (legacy->uart) {
        return std::snprintf(
            text, size, "%s (0x%X) is the UART of the system console, never a programming port",
            name, base);
      }
      return std::snprintf(text, size,
                           "%s is %s, the system console's printer port, never a programming port",
                           name, parport);
    case BLOCK_NO_RIGHT:
      if (legacy->uart) {
        return std::snprintf(text, size,
                             "%s (0x%X): %s (the UART registers need root or CAP_SYS_RAWIO)", name,
                             base, std::strerror(r.error));
      }
      return std::snprintf(text, size,
                           "%s (0x%X): %s (no parallel port of the kernel's is there; "
                           "its registers need root or CAP_SYS_RAWIO)",
                           name, base, std::strerror(r.error));
    case BLOCK_NO_PORT_IO:
      return std::snprintf(text, size, "%s (0x%X): this processor has no I/O ports", name, base);
    case BLOCK_PPDEV_FAILED:
      // A missing parport node points to an unloaded module, so it is answered here, before
      // describe_error would give only the system's text.
      if (r.error == ENOENT) {
        return std::snprintf(
            text, size, "%s is %s: no such device (load the ppdev module: sudo modprobe ppdev)",
            name, parport);
      }
      describe_error(detail, sizeof detail, r.error, parport, "lp",
                     "another program has claimed it");
      return std::snprintf(text, size, "%s is %s: %s", name, parport, detail);
  }
  return 0;
}

// snprintf returns the length it wanted: 300 for a 256-byte buffer becomes 255, the characters
// really stored.
int fitted(int length, size_t size) {
  if (length <= 0) return 0;
  return static_cast<size_t>(length) < size ? length : static_cast<int>(size) - 1;
}

}  // namespace

void port_reason_serial(const char *name, const char *path, SerialCause cause, int error) {
  SerialReport &r = port_reason.serial;
  // Clears the baud rate and paths of an earlier open, so a null path below leaves both strings
  // empty.
  r = SerialReport{};
  r.cause = cause;
  r.error = error;
  r.speed_known = 1;
  copy_com_name(r.com, name);
  if (path == nullptr) return;
  std::snprintf(r.path, sizeof r.path, "%s", path);
  // A path equal to the bare COM name is an entry in the working directory, so its link target is
  // shown too.
  if (std::strcmp(path, r.com) == 0) {
    describe_entry(r);
  } else {
    std::snprintf(r.device, sizeof r.device, "%s", path);
  }
}

void port_reason_speed(uint32_t baud, bool known) {
  port_reason.serial.baud = baud;
  port_reason.serial.speed_known = known ? 1 : 0;
}

void port_reason_block(uint16_t base, BlockCause cause, int parport, int error) {
  // The values follow the field order of BlockReport, not the parameter order.
  port_reason.block = BlockReport{cause, error, base, parport};
}

// The console route wins even when reached is true. For a ppdev route any failure is
// BLOCK_PPDEV_FAILED; on other routes ENOSYS means no port I/O, and any other error, such as
// EPERM, means no right.
void port_reason_resolved(const PortPlan &plan, bool reached, int error) {
  BlockCause cause = BLOCK_REACHED;
  if (plan.route == ROUTE_CONSOLE) {
    cause = BLOCK_CONSOLE;
  } else if (!reached) {
    cause = plan.route == ROUTE_PPDEV ? BLOCK_PPDEV_FAILED
            : error == ENOSYS         ? BLOCK_NO_PORT_IO
                                      : BLOCK_NO_RIGHT;
  }
  port_reason_block(plan.base, cause, plan.parport, error);
}

void reset_port_reason() { port_reason = PortReason{}; }

int port_failure_reason(char *text, size_t size) {
  if (size == 0) return 0;
  text[0] = '\0';
  // Registers that cannot be driven explain a UART or parallel port first;
  // the serial device is the rest of the story.
  int length = block_reason(text, size);
  // Writes over the same buffer, since block_reason had nothing to report.
  if (length <= 0) length = serial_reason(text, size);
  if (length <= 0) {
    text[0] = '\0';
    return 0;
  }
  return fitted(length, size);
}
