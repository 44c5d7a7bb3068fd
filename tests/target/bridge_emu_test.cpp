// qovik-bridge-emu on the pseudo-terminal it creates in a scratch directory:
// a host opens the COMn link it made and speaks the bridge's byte stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/target/target_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Emulator {
  pid_t pid = -1;
  std::string dir;
};

void sleep_ms(int ms) {
  timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

Emulator start_emulator(const TempDir &dir, const char *flag) {
  Emulator emu;
  emu.dir = dir.path;
  emu.pid = fork();
  if (emu.pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(100);
    int out = open("emu.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (flag != nullptr) execl(QOVIK_BRIDGE_EMU, QOVIK_BRIDGE_EMU, "COM7", flag, static_cast<char *>(nullptr));
    else execl(QOVIK_BRIDGE_EMU, QOVIK_BRIDGE_EMU, "COM7", static_cast<char *>(nullptr));
    _exit(101);
  }
  return emu;
}

bool link_exists(const Emulator &emu) {
  struct stat info;
  return lstat((emu.dir + "/COM7").c_str(), &info) == 0;
}

bool wait_for_link(const Emulator &emu) {
  for (int i = 0; i < 300; ++i) {
    if (link_exists(emu)) return true;
    sleep_ms(10);
  }
  return false;
}

// The emulator's exit code, or -1 if it had to be stopped after 5 s.
int wait_exit(Emulator &emu) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(emu.pid, &status, WNOHANG) == emu.pid) {
      emu.pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    sleep_ms(10);
  }
  kill(emu.pid, SIGKILL);
  waitpid(emu.pid, nullptr, 0);
  emu.pid = -1;
  return -1;
}

int open_line(const Emulator &emu) {
  int fd = open((emu.dir + "/COM7").c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios raw;
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  cfsetspeed(&raw, B115200);
  tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

void put(int fd, const Bytes &bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Up to n bytes within one second.
Bytes take(int fd, size_t n) {
  Bytes got;
  for (int i = 0; i < 100 && got.size() < n; ++i) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    uint8_t buffer[512];
    ssize_t count = read(fd, buffer, n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer);
    if (count > 0) got.insert(got.end(), buffer, buffer + count);
  }
  return got;
}

TEST(BridgeEmulator, ServesTheBridgeOnAPseudoTerminalUntilClosed) {
  TempDir dir;
  dir.file("qovik-bench.ini", "target = tiny85\nbridge_revision = 4\n");
  Emulator emu = start_emulator(dir, "--exit-after-close");
  ASSERT_TRUE(wait_for_link(emu));
  int fd = open_line(emu);
  ASSERT_GE(fd, 0);
  put(fd, {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x03});
  EXPECT_EQ(take(fd, 2), (Bytes{0x01, 0x08}));
  put(fd, {0xFF, 0x14});
  EXPECT_EQ(take(fd, 1), Bytes{0x04});
  put(fd, {0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05, 0x1E, 0xAC, 0x53, 0xFF, 0x04, 0x00});
  EXPECT_EQ(take(fd, 1), Bytes{0x53});
  put(fd, {0x30, 0x00, 0x00, 0xFF, 0x04, 0x30, 0x00, 0x01, 0xFF, 0x04, 0x30, 0x00, 0x02, 0xFF, 0x04});
  EXPECT_EQ(take(fd, 3), (Bytes{0x1E, 0x93, 0x0B}));
  put(fd, {0xFF, 0x12, 0x00, 0x00, 0x00});  // 256 EEPROM bytes, erased
  EXPECT_EQ(take(fd, 256), Bytes(256, 0xFF));
  put(fd, {0xFF, 0x02});
  EXPECT_EQ(take(fd, 1).size(), 1u);
  close(fd);
  EXPECT_EQ(wait_exit(emu), 0);
  EXPECT_FALSE(link_exists(emu));
}

TEST(BridgeEmulator, EndsOnSigtermAndRemovesItsLink) {
  TempDir dir;
  Emulator emu = start_emulator(dir, nullptr);
  ASSERT_TRUE(wait_for_link(emu));
  kill(emu.pid, SIGTERM);
  EXPECT_EQ(wait_exit(emu), 0);
  EXPECT_FALSE(link_exists(emu));
}

TEST(BridgeEmulator, ReplacesAnOldLinkButNeverAFileOfAnotherKind) {
  TempDir dir;
  std::string link = dir.path + "/COM7";
  ASSERT_EQ(symlink("/nonexistent/old-pty", link.c_str()), 0);
  Emulator emu = start_emulator(dir, nullptr);
  for (int i = 0; i < 300; ++i) {
    char target[64] = {0};
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) != "/nonexistent/old-pty")
      break;
    sleep_ms(10);
  }
  char target[64] = {0};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
  kill(emu.pid, SIGTERM);
  EXPECT_EQ(wait_exit(emu), 0);

  dir.file("COM7", "a file of the user's\n");
  Emulator refused = start_emulator(dir, nullptr);
  EXPECT_EQ(wait_exit(refused), 1);
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(BridgeEmulator, RefusesABadBenchFile) {
  TempDir dir;
  dir.file("qovik-bench.ini", "target = mega999\n");
  Emulator emu = start_emulator(dir, nullptr);
  EXPECT_EQ(wait_exit(emu), 7);
  EXPECT_FALSE(link_exists(emu));
}

}  // namespace
