// The bridge over a real terminal: the link code on the Linux platform layer,
// talking to qovik-bridge-emu on a pseudo-terminal it links as COM6 in a
// temporary working directory. No bench is linked in: every byte crosses a
// real tty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/options.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "platform/linux/linux_roots.h"

namespace {

class BridgeTty : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    old_cwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    char pattern[] = "/tmp/qovik-bridge-tty-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Empty trees: no console listed, and direct port I/O off for good.
    for (const char *tree : {"/proc", "/sys", "/dev"}) mkdir((dir + tree).c_str(), 0755);
    platform_linux_set_roots((dir + "/proc").c_str(), (dir + "/sys").c_str(),
                             (dir + "/dev").c_str());
    ASSERT_EQ(chdir(dir.c_str()), 0);
    emulator = fork();
    ASSERT_GE(emulator, 0);
    if (emulator == 0) {
      execl(QOVIK_BRIDGE_EMU, QOVIK_BRIDGE_EMU, "COM6", "--exit-after-close",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(wait_for_link()) << "the emulator did not link COM6";
    reset_link_state();
    reset_line_state();
    reset_bridge_state();
  }

  void TearDown() override {
    close_link();
    if (emulator > 0 && waitpid(emulator, nullptr, WNOHANG) == 0) {
      kill(emulator, SIGTERM);
      waitpid(emulator, nullptr, 0);
    }
    if (chdir(old_cwd.c_str()) == 0) {
      const std::string clean = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(clean.c_str()), 0);
    }
  }

  // COM6 here, leading to a pseudo-terminal, with the emulator running.
  bool wait_for_link() {
    for (int i = 0; i < 500; ++i) {
      char target[256] = {};
      const ssize_t n = readlink("COM6", target, sizeof target - 1);
      if (n > 0 && std::string(target).rfind("/dev/pts/", 0) == 0) return true;
      if (waitpid(emulator, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The emulator's exit status once it has gone, or -1 after `ms`.
  int emulator_exit(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      int status = 0;
      if (waitpid(emulator, &status, WNOHANG) == emulator) {
        emulator = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string old_cwd;
  std::string dir;
  pid_t emulator = -1;
};

TEST_F(BridgeTty, HandshakeSignatureAndCloseCrossARealTty) {
  LinkSettings settings = {LINK_BRIDGE, 6, 115200, 3, nullptr, nullptr};
  ASSERT_EQ(open_link(settings), 0) << (settings.notice ? settings.notice : "");
  EXPECT_EQ(settings.notice, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_BRIDGE);
  EXPECT_EQ(bridge_state.bridge_revision, 4);

  // Programming Enable: the third byte echoes 0x53.
  link_reset_pulse();
  spi_put(0xAC);
  spi_put(0x53);
  EXPECT_EQ(spi_get(0), 0x53);
  spi_get(0);
  // The signature, first immediately, then two deferred reads collected at once.
  for (uint8_t byte : {0x30, 0x00, 0x00}) spi_put(byte);
  EXPECT_EQ(spi_get(0), 0x1E);
  for (uint8_t index : {1, 2}) {
    for (uint8_t byte : {uint8_t{0x30}, uint8_t{0x00}, index}) spi_put(byte);
    spi_get(1);
  }
  uint8_t rest[2] = {};
  readback_collect(rest, 2);
  EXPECT_EQ(rest[0], 0x95);
  EXPECT_EQ(rest[1], 0x0F);
  // A block read of 16 bytes of an erased flash.
  bridge_block_header(BRIDGE_READ_FLASH, 0, 8);
  uint8_t block[16] = {};
  readback_collect(block, 16);
  for (uint8_t byte : block) EXPECT_EQ(byte, 0xFF);
  link_drain();

  close_link();
  EXPECT_EQ(link_state.serial_handle, INVALID_HANDLE_VALUE);
  // The emulator leaves only once it has had the close command.
  EXPECT_EQ(emulator_exit(5000), 0);
}

}  // namespace
