// The line the programmer prints after a port's failure message on Linux:
// which device the COM or LPT number reached and why it did not open, from
// made-up /proc, /sys and /dev trees, files and pseudo-terminals of the
// test's own. Permission and busy cases run in a child without root's
// rights, where root would open anything.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/linux/port_reason.h"
#include "platform/platform.h"
#include "tests/platform/fake_machine.h"

namespace {

constexpr uint32_t READ_WRITE = ACCESS_READ | ACCESS_WRITE;
constexpr uid_t NOBODY = 65534;

std::string reason_now() {
  char text[PORT_REASON_SIZE];
  const int length = port_failure_reason(text, sizeof text);
  EXPECT_EQ(length, static_cast<int>(strlen(text)));
  return text;
}

// Opens COM`number` as the bridge would (line speed `baud`), closes it again.
void try_serial(uint16_t number, uint32_t baud = 115200) {
  const PlatformHandle handle = serial_open(number, READ_WRITE);
  if (handle == INVALID_PLATFORM_HANDLE) return;
  serial_set_line(handle, SerialLine{baud, SERIAL_FLOW_RTS_CTS});
  serial_close(handle);
}

// The group the reason must name for `path`: its own, root's replaced by `usual`.
std::string group_of(const std::string &path, const char *usual) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_gid == 0) return usual;
  const struct group *entry = getgrgid(info.st_gid);
  return entry != nullptr ? entry->gr_name : usual;
}

// Runs `attempt` in a child that has no more rights than a user, and
// returns the reason it found.
std::string reason_as_user(const std::function<void()> &attempt) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
      _exit(1);
    attempt();
    const std::string text = reason_now();
    const ssize_t written = write(ends[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n = read(ends[0], buffer, sizeof buffer); n > 0;
       n = read(ends[0], buffer, sizeof buffer))
    text.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

class PortReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(machine.root.empty());
    // The child without rights must reach the made-up tree.
    ASSERT_EQ(chmod(machine.root.c_str(), 0755), 0);
    pty = pty_open();
    ASSERT_GE(pty.master, 0);
  }
  void TearDown() override { close(pty.master); }
  void put(const std::string &path, const std::string &text) {
    write_text(machine.root + path, text);
  }
  // "ROOT" in an expectation stands for the made-up tree.
  std::string in_tree(std::string text) const {
    const size_t at = text.find("ROOT");
    if (at != std::string::npos) text.replace(at, 4, machine.root);
    return text;
  }

  FakeMachine machine;
  Pty pty;
};

TEST_F(PortReasons, SerialDevices) {
  const std::string slave = pty.slave;
  struct stat info;
  ASSERT_EQ(stat(slave.c_str(), &info), 0);
  char console[96];
  snprintf(console, sizeof console, "ttyS1                -W- (EC p a)    %u:%u\n",
           major(info.st_rdev), minor(info.st_rdev));
  struct Case {
    const char *what;
    std::function<void()> setup;
    uint16_t number;
    uint32_t baud;
    std::string reason;
  };
  // clang-format off
  const Case cases[] = {
      {"a number with no device", [] {}, 40, 115200,
       "COM40 has no device (link COM40 to the adapter's tty: ln -s /dev/ttyUSB0 COM40)"},
      {"an adapter not plugged in", [] {}, 5, 115200,
       "COM5 is ROOT/dev/ttyUSB0: no such device (plug the adapter in, or link COM5 to it)"},
      {"a link to nothing", [] { ASSERT_EQ(symlink("/nowhere", "COM6"), 0); }, 6, 115200,
       "COM6 is ./COM6 -> /nowhere: no such device (plug the adapter in, or link COM6 to it)"},
      {"a plain file", [&] { put("/COM7", "text\n"); }, 7, 115200,
       "COM7 is ./COM7: not a terminal device (link COM7 to the adapter's tty)"},
      {"a device that is no terminal", [] { ASSERT_EQ(symlink("/dev/null", "COM8"), 0); }, 8,
       115200, "COM8 is ./COM8 -> /dev/null: not a terminal device (link COM8 to the adapter's tty)"},
      {"opened, silent", [&] { ASSERT_EQ(symlink(slave.c_str(), "COM9"), 0); }, 9, 115200,
       "COM9 is ./COM9 -> " + slave + ": nothing answered at 115200 baud"},
      {"opened at a speed Linux has not", [&] { ASSERT_EQ(symlink(slave.c_str(), "COM10"), 0); },
       10, 12345, "COM10 is ./COM10 -> " + slave + ": 12345 baud is not a line speed this system sets"},
      // Last: the console list stays for the rest of the table.
      {"the console",
       [&] {
         ASSERT_EQ(symlink(slave.c_str(), (machine.root + "/dev/ttyS1").c_str()), 0);
         put("/proc/consoles", console);
       },
       2, 115200, "COM2 is ROOT/dev/ttyS1: the system console, never a programming port"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    platform_linux_set_roots(nullptr, nullptr, nullptr);
    EXPECT_EQ(reason_now(), "") << "nothing tried yet";
    c.setup();
    try_serial(c.number, c.baud);
    EXPECT_EQ(reason_now(), in_tree(c.reason));
  }
}

TEST_F(PortReasons, SerialDeviceRightsAndOwners) {
  ASSERT_EQ(symlink(pty.slave.c_str(), "COM5"), 0);
  const std::string device = "COM5 is ./COM5 -> " + pty.slave + ": ";
  const std::string group = group_of(pty.slave, "dialout");

  ASSERT_EQ(chmod(pty.slave.c_str(), geteuid() == 0 ? 0620 : 0000), 0);
  EXPECT_EQ(reason_as_user([] { try_serial(5); }),
            device + "Permission denied (add your user to the " + group + " group)");

  // Another program holds the line exclusively.
  ASSERT_EQ(chmod(pty.slave.c_str(), 0666), 0);
  const int holder = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  EXPECT_EQ(reason_as_user([] { try_serial(5); }),
            device + "Device or resource busy (another program has it open)");
  close(holder);
}

TEST_F(PortReasons, RegistersAndParallelPorts) {
  struct Case {
    const char *what;
    std::function<void()> setup;
    uint16_t address;  // the register first touched
    const char *reason;
  };
  // clang-format off
  const Case cases[] = {
      {"a UART without the right to its registers", [] {}, 0x2FB,
       "COM2 (0x2F8): Operation not permitted (the UART registers need root or CAP_SYS_RAWIO)"},
      {"the console's UART",
       [&] {
         put("/proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
         put("/sys/class/tty/ttyS0/port", "0x3F8\n");
       },
       0x3FB, "COM1 (0x3F8) is the UART of the system console, never a programming port"},
      {"no parallel port of the kernel's", [] {}, 0x278,
       "LPT2 (0x278): Operation not permitted (no parallel port of the kernel's is there; its registers need root "
       "or CAP_SYS_RAWIO)"},
      {"ppdev not loaded", [&] { put("/proc/sys/dev/parport/parport0/base-addr", "888\t1912\n"); }, 0x37A,
       "LPT1 is ROOT/dev/parport0: no such device (load the ppdev module: sudo modprobe ppdev)"},
      {"a parport device that cannot be claimed",
       [&] {
         put("/proc/sys/dev/parport/parport0/base-addr", "888\t1912\n");
         put("/dev/parport0", "");
       },
       0x378, "LPT1 is ROOT/dev/parport0: Inappropriate ioctl for device"},
      {"the console's printer port",
       [&] {
         put("/proc/sys/dev/parport/parport2/base-addr", "956\t1980\n");
         put("/proc/consoles", "lp2                  -W- (E     )    6:2\n");
       },
       0x3BC, "LPT3 is ROOT/dev/parport2, the system console's printer port, never a programming port"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *made : {"/proc/consoles", "/proc/sys", "/sys/class", "/dev/parport0"}) {
      std::filesystem::remove_all(machine.root + made);
    }
    platform_linux_set_roots(nullptr, nullptr, nullptr);
    c.setup();
    EXPECT_EQ(port_read(c.address), 0xFF);
    EXPECT_EQ(reason_now(), in_tree(c.reason));
  }
}

TEST_F(PortReasons, ParallelPortRights) {
  put("/proc/sys/dev/parport/parport0/base-addr", "888\t1912\n");
  put("/dev/parport0", "");
  const std::string device = machine.root + "/dev/parport0";
  ASSERT_EQ(chmod(device.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
  EXPECT_EQ(reason_as_user([] { port_read(0x379); }),
            "LPT1 is " + device + ": Permission denied (add your user to the " +
                group_of(device, "lp") + " group)");
}

// A UART whose registers answer nothing while its device opens: there is no
// UART behind the device (on a real machine only; a made-up tree never lets
// the registers be driven).
TEST_F(PortReasons, ReachedRegistersAndAnOpenedDevice) {
  port_reason_block(0x2F8, BLOCK_REACHED, -1, 0);
  port_reason_serial("\\\\.\\COM2", "/dev/ttyS1", SERIAL_OPENED, 0);
  EXPECT_EQ(reason_now(), "COM2 is /dev/ttyS1: no UART answers at 0x2F8");
  // Reached registers alone, as after "No ISP adapter on the LPT1.": nothing to add.
  reset_port_reason();
  port_reason_block(0x378, BLOCK_REACHED, 0, 0);
  EXPECT_EQ(reason_now(), "");
}

}  // namespace
