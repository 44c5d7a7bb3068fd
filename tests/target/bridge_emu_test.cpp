// qovik-bridge-emu on the pseudo-terminal it creates in a scratch directory:
// a host opens the COMn link it made and speaks the bridge's byte stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/bridge_emulator.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An answer that has not come in this long is not coming: far above what a
// loaded machine adds to the emulator's few milliseconds.
constexpr auto ANSWER_WAIT = std::chrono::seconds(10);

class BridgeEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
  void TearDown() override { stop_bridge_emulator(emulator); }

  bool start(const std::vector<std::string> &flags = {}) {
    return start_bridge_emulator(emulator, dir.path, "COM7", flags);
  }
  // Started without waiting for a link, for the runs that must refuse.
  void launch() {
    ASSERT_TRUE(start_bridge_emulator(emulator, dir.path, "COM7", {}, "emulator.log", false));
  }
  int exit_code() { return bridge_emulator_exit(emulator, EMULATOR_START_MS); }
  bool link_exists() const {
    struct stat info;
    return lstat(emulator.link.c_str(), &info) == 0;
  }
  int open_line() const {
    const int fd = open(emulator.link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
  }

  ScratchDir dir{"target"};
  BridgeEmulator emulator;
};

void put(int fd, const Bytes &bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Up to n bytes, as soon as they are there, or what came within ANSWER_WAIT.
Bytes take(int fd, size_t n) {
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    uint8_t buffer[512];
    const ssize_t count =
        read(fd, buffer, n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer);
    if (count > 0) got.insert(got.end(), buffer, buffer + count);
  }
  return got;
}

TEST_F(BridgeEmulatorTest, ServesTheBridgeOnAPseudoTerminalUntilClosed) {
  dir.write("qovik-bench.ini", "target = tiny85\nbridge_revision = 4\n");
  ASSERT_TRUE(start({"--exit-after-close"})) << dir.read("emulator.log");
  int fd = open_line();
  ASSERT_GE(fd, 0);
  put(fd, {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x03});
  EXPECT_EQ(take(fd, 2), (Bytes{0x01, 0x08}));
  put(fd, {0xFF, 0x14});
  EXPECT_EQ(take(fd, 1), Bytes{0x04});
  put(fd, {0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05, 0x1E, 0xAC, 0x53, 0xFF, 0x04, 0x00});
  EXPECT_EQ(take(fd, 1), Bytes{0x53});
  put(fd,
      {0x30, 0x00, 0x00, 0xFF, 0x04, 0x30, 0x00, 0x01, 0xFF, 0x04, 0x30, 0x00, 0x02, 0xFF, 0x04});
  EXPECT_EQ(take(fd, 3), (Bytes{0x1E, 0x93, 0x0B}));
  put(fd, {0xFF, 0x12, 0x00, 0x00, 0x00});  // 256 EEPROM bytes, erased
  EXPECT_EQ(take(fd, 256), Bytes(256, 0xFF));
  put(fd, {0xFF, 0x02});
  EXPECT_EQ(take(fd, 1).size(), 1u);
  close(fd);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_FALSE(link_exists());
}

TEST_F(BridgeEmulatorTest, EndsOnSigtermAndRemovesItsLink) {
  ASSERT_TRUE(start()) << dir.read("emulator.log");
  stop_bridge_emulator(emulator);
  EXPECT_EQ(emulator.exit_code, 0);
  EXPECT_FALSE(link_exists());
}

TEST_F(BridgeEmulatorTest, ReplacesAnOldLinkButNeverAFileOfAnotherKind) {
  const std::string link = dir.file("COM7");
  ASSERT_EQ(symlink("/nonexistent/old-pty", link.c_str()), 0);
  // The start waits until COM7 leads to the emulator's pseudo-terminal.
  ASSERT_TRUE(start()) << dir.read("emulator.log");
  stop_bridge_emulator(emulator);
  EXPECT_EQ(emulator.exit_code, 0);

  dir.write("COM7", "a file of the user's\n");
  launch();
  EXPECT_EQ(exit_code(), 1);
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(BridgeEmulatorTest, RefusesABadBenchFile) {
  dir.write("qovik-bench.ini", "target = mega999\n");
  launch();
  EXPECT_EQ(exit_code(), 7);
  EXPECT_FALSE(link_exists());
}

}  // namespace
