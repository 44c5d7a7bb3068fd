// What this machine offers as programming ports, read from /proc, /sys and
// /dev, and the console rule that keeps the kernel's own terminal out of it.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux_roots.h"
#include "platform/linux/port_reason.h"

namespace {

constexpr size_t ROOT_SIZE = 512;
constexpr int MAX_CONSOLES = 8;
constexpr size_t CONSOLE_NAME_SIZE = 32;

struct LinuxRoots {
  char proc[ROOT_SIZE];
  char sys[ROOT_SIZE];
  char dev[ROOT_SIZE];
  int direct_io_allowed;
};

LinuxRoots roots = {"/proc", "/sys", "/dev", 1};

struct Console {
  char name[CONSOLE_NAME_SIZE];
  int has_rdev;
  dev_t rdev;
};

struct ConsoleList {
  Console entries[MAX_CONSOLES];
  int count;
};

enum BlockKind : uint8_t { BLOCK_UART, BLOCK_LPT };

struct LegacyBlock {
  uint16_t base;
  uint16_t size;
  BlockKind kind;
};

// The register blocks of COM1..COM4 and LPT1..LPT3; nothing else is driven.
constexpr std::array<LegacyBlock, 7> legacy_blocks = {{
    {0x3F8, 8, BLOCK_UART},
    {0x2F8, 8, BLOCK_UART},
    {0x3E8, 8, BLOCK_UART},
    {0x2E8, 8, BLOCK_UART},
    {0x378, 3, BLOCK_LPT},
    {0x278, 3, BLOCK_LPT},
    {0x3BC, 3, BLOCK_LPT},
}};

// ttyS0..ttyS3 sit at the COM addresses when /sys does not say otherwise.
constexpr std::array<uint16_t, 4> legacy_uart_bases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// Where the COM numbers above COM4 lead, in order.
struct ComRange {
  unsigned first;
  unsigned last;
  const char *device;  // DEV/<device><number - first>
};

constexpr std::array<ComRange, 3> com_ranges = {{
    {1, 4, "ttyS"},
    {5, 20, "ttyUSB"},
    {21, 36, "ttyACM"},
}};

// The kernel's character-device majors that are never a programming port:
// 5 is /dev/tty, /dev/console and /dev/ptmx; 4 below minor 64 are the
// virtual consoles.
constexpr unsigned TTYAUX_MAJOR = 5;
constexpr unsigned TTY_MAJOR = 4;
constexpr unsigned FIRST_SERIAL_MINOR = 64;

void copy_root(char (&target)[ROOT_SIZE], const char *value) {
  if (value != nullptr) snprintf(target, sizeof target, "%s", value);
}

// Reads the first line of a small file; 0 or 1 when it cannot be read.
int read_line(const char *path, char *line, size_t size) {
  FILE *file = fopen(path, "r");
  if (file == nullptr) return 1;
  const bool got = fgets(line, static_cast<int>(size), file) != nullptr;
  fclose(file);
  return got ? 0 : 1;
}

void add_console(ConsoleList &list, const char *name, int has_rdev, dev_t rdev) {
  for (int i = 0; i < list.count; ++i) {
    Console &known = list.entries[i];
    if (strcmp(known.name, name) != 0) continue;
    if (has_rdev && !known.has_rdev) {
      known.has_rdev = 1;
      known.rdev = rdev;
    }
    return;
  }
  if (list.count >= MAX_CONSOLES) return;
  Console &entry = list.entries[list.count++];
  snprintf(entry.name, sizeof entry.name, "%s", name);
  entry.has_rdev = has_rdev;
  entry.rdev = rdev;
}

// PROC/consoles: "ttyS0   -W- (EC p a)   4:64", the name first, the
// device numbers last.
void read_proc_consoles(ConsoleList &list) {
  char path[ROOT_SIZE + 32];
  snprintf(path, sizeof path, "%s/consoles", roots.proc);
  FILE *file = fopen(path, "r");
  if (file == nullptr) return;
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) {
    char name[CONSOLE_NAME_SIZE];
    if (sscanf(line, "%31s", name) != 1) continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const char *last = strrchr(line, ' ');
    const int has_rdev =
        last != nullptr && sscanf(last + 1, "%u:%u", &major_number, &minor_number) == 2;
    add_console(list, name, has_rdev, makedev(major_number, minor_number));
  }
  fclose(file);
}

// SYS/class/tty/console/active: the names, separated by blanks.
void read_sys_consoles(ConsoleList &list) {
  char path[ROOT_SIZE + 40];
  snprintf(path, sizeof path, "%s/class/tty/console/active", roots.sys);
  char line[256];
  if (read_line(path, line, sizeof line) != 0) return;
  char *save = nullptr;
  for (char *name = strtok_r(line, " \t\n", &save); name != nullptr;
       name = strtok_r(nullptr, " \t\n", &save)) {
    add_console(list, name, 0, 0);
  }
}

ConsoleList read_consoles() {
  ConsoleList list = {};
  read_proc_consoles(list);
  read_sys_consoles(list);
  return list;
}

// "ttyS2" -> 2 for prefix "ttyS"; -1 when the name is not of that form.
int device_index(const char *name, const char *prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0 || name[length] == '\0') return -1;
  char *end = nullptr;
  const unsigned long index = strtoul(name + length, &end, 10);
  if (*end != '\0' || index > INT_MAX) return -1;
  return static_cast<int>(index);
}

// The I/O base of a console UART; -1 when it has none (memory-mapped or unknown).
long console_uart_base(const char *name) {
  const int index = device_index(name, "ttyS");
  if (index < 0) return -1;
  char path[ROOT_SIZE + 64];
  char line[64];
  snprintf(path, sizeof path, "%s/class/tty/%s/io_type", roots.sys, name);
  if (read_line(path, line, sizeof line) == 0 && strtol(line, nullptr, 0) != 0) return -1;
  snprintf(path, sizeof path, "%s/class/tty/%s/port", roots.sys, name);
  if (read_line(path, line, sizeof line) == 0) return strtol(line, nullptr, 0);
  if (static_cast<size_t>(index) < legacy_uart_bases.size())
    return legacy_uart_bases[static_cast<size_t>(index)];
  return -1;
}

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool same_device_as_console(const struct stat &device, const char *resolved,
                            const Console &console) {
  if (console.has_rdev && console.rdev == device.st_rdev) return true;
  char path[ROOT_SIZE + CONSOLE_NAME_SIZE + 2];
  snprintf(path, sizeof path, "%s/%s", roots.dev, console.name);
  struct stat named;
  if (stat(path, &named) == 0 && S_ISCHR(named.st_mode) && named.st_rdev == device.st_rdev) {
    return true;
  }
  return resolved != nullptr && strcmp(base_name(resolved), console.name) == 0;
}

const LegacyBlock *legacy_block(uint16_t address) {
  for (const LegacyBlock &block : legacy_blocks) {
    if (address >= block.base && address < block.base + block.size) return &block;
  }
  return nullptr;
}

// 1 when the kernel prints its console on lpN and N is this parport.
bool parport_is_console(int parport) {
  const ConsoleList consoles = read_consoles();
  for (int i = 0; i < consoles.count; ++i) {
    if (device_index(consoles.entries[i].name, "lp") == parport) return true;
  }
  return false;
}

// One line of PROC/tty/drivers, "serial  /dev/ttyS  4 64-111 serial": the
// major number and the minor range of a terminal driver.
bool driver_serves(const char *line, const struct stat &device) {
  char name[64];
  char node[128];
  unsigned major_number = 0;
  char minors[64];
  if (sscanf(line, "%63s %127s %u %63s", name, node, &major_number, minors) != 4) return false;
  if (major_number != major(device.st_rdev)) return false;
  unsigned first = 0;
  unsigned last = 0;
  const int fields = sscanf(minors, "%u-%u", &first, &last);
  if (fields < 1) return false;
  if (fields == 1) last = first;
  const unsigned minor_number = minor(device.st_rdev);
  return minor_number >= first && minor_number <= last;
}

// "\\.\COMn" -> n; 0 when the name is not of that form.
unsigned com_number(const char *name) {
  constexpr const char prefix[] = "\\\\.\\COM";
  const size_t length = sizeof prefix - 1;
  if (name == nullptr || strncmp(name, prefix, length) != 0) return 0;
  const char *digits = name + length;
  if (*digits < '0' || *digits > '9') return 0;
  char *end = nullptr;
  const unsigned long number = strtoul(digits, &end, 10);
  if (*end != '\0' || number > UINT16_MAX) return 0;
  return static_cast<unsigned>(number);
}

}  // namespace

void platform_linux_set_roots(const char *proc, const char *sys, const char *dev) {
  copy_root(roots.proc, proc);
  copy_root(roots.sys, sys);
  copy_root(roots.dev, dev);
  roots.direct_io_allowed = 0;
  platform_linux_release_ports();
  reset_port_reason();
}

const char *platform_linux_dev_root() { return roots.dev; }

int platform_linux_direct_io_allowed() { return roots.direct_io_allowed; }

int platform_linux_find_parport(uint16_t base) {
  char path[ROOT_SIZE + 64];
  snprintf(path, sizeof path, "%s/sys/dev/parport", roots.proc);
  DIR *dir = opendir(path);
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent *entry = readdir(dir)) {
    const int number = device_index(entry->d_name, "parport");
    if (number < 0) continue;
    char file[ROOT_SIZE + 64 + sizeof entry->d_name + 16];
    char line[64];
    snprintf(file, sizeof file, "%s/%s/base-addr", path, entry->d_name);
    // "888\t1912": the base address and the extended registers, in decimal.
    if (read_line(file, line, sizeof line) != 0) continue;
    if (strtol(line, nullptr, 10) == base && (found < 0 || number < found)) found = number;
  }
  closedir(dir);
  return found;
}

int platform_linux_com_path(const char *name, char *path, size_t size) {
  const unsigned number = com_number(name);
  if (number == 0) return 1;
  char link[16];
  snprintf(link, sizeof link, "COM%u", number);
  struct stat entry;
  if (lstat(link, &entry) == 0) {
    // The user's own choice: used when it leads to a device, else refused
    // rather than quietly replaced by another port.
    struct stat target;
    if (stat(link, &target) != 0 || !S_ISCHR(target.st_mode)) return 1;
    snprintf(path, size, "%s", link);
    return 0;
  }
  for (const ComRange &range : com_ranges) {
    if (number < range.first || number > range.last) continue;
    snprintf(path, size, "%s/%s%u", roots.dev, range.device, number - range.first);
    return 0;
  }
  return 1;
}

int platform_linux_is_tty_device(const char *path) {
  struct stat device;
  if (stat(path, &device) != 0 || !S_ISCHR(device.st_mode)) return 0;
  char drivers[ROOT_SIZE + 16];
  snprintf(drivers, sizeof drivers, "%s/tty/drivers", roots.proc);
  FILE *file = fopen(drivers, "r");
  if (file == nullptr) return 0;
  char line[256];
  int tty = 0;
  while (!tty && fgets(line, sizeof line, file) != nullptr) {
    tty = driver_serves(line, device) ? 1 : 0;
  }
  fclose(file);
  return tty;
}

int platform_linux_is_console_device(const char *path) {
  struct stat device;
  if (stat(path, &device) != 0 || !S_ISCHR(device.st_mode)) return 0;
  const unsigned major_number = major(device.st_rdev);
  if (major_number == TTYAUX_MAJOR) return 1;
  if (major_number == TTY_MAJOR && minor(device.st_rdev) < FIRST_SERIAL_MINOR) return 1;
  char *resolved = realpath(path, nullptr);
  const ConsoleList consoles = read_consoles();
  int console = 0;
  for (int i = 0; i < consoles.count && !console; ++i) {
    console = same_device_as_console(device, resolved, consoles.entries[i]) ? 1 : 0;
  }
  free(resolved);
  return console;
}

int platform_linux_is_console_port(uint16_t address) {
  const ConsoleList consoles = read_consoles();
  for (int i = 0; i < consoles.count; ++i) {
    const long base = console_uart_base(consoles.entries[i].name);
    if (base >= 0 && address >= base && address < base + 8) return 1;
  }
  return 0;
}

PortPlan platform_linux_plan_port(uint16_t address) {
  const LegacyBlock *block = legacy_block(address);
  if (block == nullptr) return {ROUTE_NONE, 0, 0, -1};
  switch (block->kind) {
    case BLOCK_UART:
      if (platform_linux_is_console_port(address))
        return {ROUTE_CONSOLE, block->base, block->size, -1};
      return {ROUTE_DIRECT, block->base, block->size, -1};
    case BLOCK_LPT: {
      const int parport = platform_linux_find_parport(block->base);
      if (parport < 0) return {ROUTE_DIRECT, block->base, block->size, -1};
      if (parport_is_console(parport)) return {ROUTE_CONSOLE, block->base, block->size, parport};
      return {ROUTE_PPDEV, block->base, block->size, parport};
    }
  }
  return {ROUTE_NONE, 0, 0, -1};
}
