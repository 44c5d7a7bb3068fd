// Which device each COM and LPT number reaches, the console rule, and what
// an absent port answers, from made-up /proc, /sys and /dev trees. Direct
// port I/O is off once the trees are replaced, so no real register is read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/fake_machine.h"

namespace {

class LinuxPorts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(machine.root.empty()); }
  void put(const std::string &path, const std::string &text) {
    write_text(machine.root + path, text);
  }
  // Two parallel ports as the kernel lists them, and a "default" entry.
  void two_parports() {
    put("/proc/sys/dev/parport/parport0/base-addr", "888\t1912\n");
    put("/proc/sys/dev/parport/parport2/base-addr", "632\t1656\n");
    put("/proc/sys/dev/parport/default/spintime", "500\n");
  }

  FakeMachine machine;
};

TEST_F(LinuxPorts, ComNumbersReachTheirDevices) {
  const std::string dev = machine.root + "/dev/";
  struct {
    const char *name;
    const char *device;  // null: no device
  } const cases[] = {
      {"\\\\.\\COM1", "ttyS0"},     {"\\\\.\\COM4", "ttyS3"},    {"\\\\.\\COM5", "ttyUSB0"},
      {"\\\\.\\COM20", "ttyUSB15"}, {"\\\\.\\COM21", "ttyACM0"}, {"\\\\.\\COM36", "ttyACM15"},
      {"\\\\.\\COM37", nullptr},    {"\\\\.\\COM0", nullptr},    {"COM5", nullptr},
      {"\\\\.\\COM5x", nullptr},    {"\\\\.\\COM-1", nullptr},   {"\\\\.\\COM70000", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char path[600] = "";
    const int result = platform_linux_com_path(c.name, path, sizeof path);
    if (c.device == nullptr) {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(path, dev + c.device);
    }
  }
}

TEST_F(LinuxPorts, ALinkInTheWorkingDirectoryComesFirst) {
  ASSERT_EQ(symlink("/dev/null", "COM2"), 0);
  char path[600] = "";
  ASSERT_EQ(platform_linux_com_path("\\\\.\\COM2", path, sizeof path), 0);
  EXPECT_STREQ(path, "COM2");
  // A COMn entry that leads to no device is refused, not replaced by ttyS.
  write_text(machine.root + "/COM3", "plain file\n");
  EXPECT_EQ(platform_linux_com_path("\\\\.\\COM3", path, sizeof path), 1);
  ASSERT_EQ(symlink("/nowhere", "COM4"), 0);
  EXPECT_EQ(platform_linux_com_path("\\\\.\\COM4", path, sizeof path), 1);
}

TEST_F(LinuxPorts, ParallelPortsAreFoundByBaseAddress) {
  EXPECT_EQ(platform_linux_find_parport(0x378), -1) << "no parport tree at all";
  two_parports();
  EXPECT_EQ(platform_linux_find_parport(0x378), 0);
  EXPECT_EQ(platform_linux_find_parport(0x278), 2);
  EXPECT_EQ(platform_linux_find_parport(0x3BC), -1);
}

TEST_F(LinuxPorts, EachAddressHasItsRoute) {
  two_parports();
  put("/proc/consoles", "ttyS0                -W- (EC  p a)    4:64\n");
  put("/sys/class/tty/ttyS0/port", "0x3F8\n");
  put("/sys/class/tty/ttyS0/io_type", "0\n");
  struct {
    uint16_t address;
    PortRoute route;
    uint16_t base;
    int parport;
  } const cases[] = {
      {0x3F8, ROUTE_CONSOLE, 0x3F8, -1},  // the console's UART, every register
      {0x3FB, ROUTE_CONSOLE, 0x3F8, -1},
      {0x3FE, ROUTE_CONSOLE, 0x3F8, -1},
      {0x2F8, ROUTE_DIRECT, 0x2F8, -1},
      {0x2EC, ROUTE_DIRECT, 0x2E8, -1},
      {0x378, ROUTE_PPDEV, 0x378, 0},
      {0x37A, ROUTE_PPDEV, 0x378, 0},
      {0x27A, ROUTE_PPDEV, 0x278, 2},
      {0x3BC, ROUTE_DIRECT, 0x3BC, -1},  // no parport of the kernel's there
      {0x37B, ROUTE_NONE, 0, -1},        // beyond the three registers
      {0x080, ROUTE_NONE, 0, -1},
      {0x000, ROUTE_NONE, 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    const PortPlan plan = platform_linux_plan_port(c.address);
    EXPECT_EQ(plan.route, c.route);
    EXPECT_EQ(plan.base, c.base);
    EXPECT_EQ(plan.parport, c.parport);
  }
}

TEST_F(LinuxPorts, ConsoleUartsByEverySource) {
  struct {
    const char *what;
    const char *consoles;  // PROC/consoles
    const char *active;    // SYS/class/tty/console/active
    const char *name;      // the UART whose /sys entry follows
    const char *port;      // SYS/class/tty/<name>/port
    const char *io_type;
    uint16_t console_base;  // 0: no UART is the console
  } const cases[] = {
      {"proc, with /sys", "ttyS1  -W- (EC p a)  4:65\n", nullptr, "ttyS1", "0x2F8", "0", 0x2F8},
      {"sys only, legacy address", nullptr, "tty0 ttyS2\n", "ttyS2", nullptr, nullptr, 0x3E8},
      {"moved by /sys", nullptr, "ttyS0\n", "ttyS0", "0x2E8", nullptr, 0x2E8},
      {"memory-mapped UART", nullptr, "ttyS0\n", "ttyS0", "0x0", "2", 0},
      {"virtual console only", "tty0  -WU (EC p  )  4:0\n", nullptr, "ttyS0", nullptr, nullptr, 0},
      {"no console", nullptr, nullptr, "ttyS0", nullptr, nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string entry = std::string("/sys/class/tty/") + c.name;
    if (c.consoles) put("/proc/consoles", c.consoles);
    if (c.active) put("/sys/class/tty/console/active", c.active);
    if (c.port) put(entry + "/port", std::string(c.port) + "\n");
    if (c.io_type) put(entry + "/io_type", std::string(c.io_type) + "\n");
    const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (uint16_t base : bases) {
      const int expected = base == c.console_base ? 1 : 0;
      EXPECT_EQ(platform_linux_is_console_port(base), expected) << std::hex << base;
      EXPECT_EQ(platform_linux_is_console_port(base + 7), expected) << std::hex << base + 7;
      EXPECT_EQ(platform_linux_is_console_port(base + 8), 0) << std::hex << base + 8;
    }
    std::filesystem::remove(machine.root + "/proc/consoles");
    std::filesystem::remove_all(machine.root + "/sys");
  }
}

TEST_F(LinuxPorts, AParallelConsoleIsLeftAlone) {
  two_parports();
  put("/proc/consoles", "lp2                  -W- (E     )    6:2\n");
  EXPECT_EQ(platform_linux_plan_port(0x278).route, ROUTE_CONSOLE);
  EXPECT_EQ(platform_linux_plan_port(0x378).route, ROUTE_PPDEV);
}

TEST_F(LinuxPorts, TheKernelsOwnTerminalsAreConsoles) {
  for (const char *path : {"/dev/console", "/dev/tty", "/dev/ptmx"}) {
    EXPECT_EQ(platform_linux_is_console_device(path), 1) << path;
  }
  EXPECT_EQ(platform_linux_is_console_device("/dev/null"), 0);
  EXPECT_EQ(platform_linux_is_console_device("/no/such/device"), 0);
}

TEST_F(LinuxPorts, AbsentPortsReadFFAndIgnoreWrites) {
  two_parports();
  // DEV/parport0 that is no parallel port: it cannot be claimed.
  put("/dev/parport0", "");
  const uint16_t addresses[] = {0x378, 0x379, 0x37A, 0x278, 0x3F8, 0x2FB, 0x3BC, 0x080};
  for (uint16_t address : addresses) {
    port_write(address, 0x42);
    EXPECT_EQ(port_read(address), 0xFF) << std::hex << address;
  }
}

// A port driven by in/out is asked of the kernel for its own registers only:
// three for a parallel port (the VGA's begin at 0x3C0, right after LPT3's),
// eight for a UART, once per block, whichever register comes first.
std::vector<std::pair<uint16_t, uint16_t>> direct_requests;

TEST_F(LinuxPorts, DirectAccessIsAskedForThePortsOwnRegisters) {
  direct_requests.clear();
  platform_linux_watch_direct_requests([](uint16_t base, uint16_t count) {
    direct_requests.push_back({base, count});
  });
  struct {
    uint16_t address;
    uint16_t base;  // 0: nothing is asked
    uint16_t count;
  } const cases[] = {
      {0x3BE, 0x3BC, 3}, {0x3BC, 0, 0},     {0x3C0, 0, 0},     {0x378, 0x378, 3}, {0x27A, 0x278, 3},
      {0x3FD, 0x3F8, 8}, {0x2F8, 0x2F8, 8}, {0x3EF, 0x3E8, 8}, {0x2EB, 0x2E8, 8}, {0x2F0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    direct_requests.clear();
    port_write(c.address, 0x42);
    EXPECT_EQ(port_read(c.address), 0xFF) << "never granted while watched";
    const std::vector<std::pair<uint16_t, uint16_t>> wanted =
        c.base == 0 ? std::vector<std::pair<uint16_t, uint16_t>>{}
                    : std::vector<std::pair<uint16_t, uint16_t>>{{c.base, c.count}};
    EXPECT_EQ(direct_requests, wanted);
  }
  platform_linux_watch_direct_requests(nullptr);
}

TEST(LinuxClock, CounterRunsInNanosecondsAndUartsNeedTheirPortOpen) {
  EXPECT_EQ(counter_frequency(), 1000000000);
  const int64_t first = counter_read();
  usleep(2000);
  const int64_t later = counter_read();
  EXPECT_GE(later - first, 2000000);
  EXPECT_LT(later - first, 2000000000);
  int needed = 0;
  EXPECT_NE(serial_registers_need_open(&needed), 0);
  EXPECT_EQ(needed, 1);
}

}  // namespace
