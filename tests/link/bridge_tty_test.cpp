// The bridge over a real terminal: the link code on the Linux platform layer,
// talking to qovik-bridge-emu on a pseudo-terminal it links as COM6 in a
// temporary working directory. No bench is linked in: every byte crosses a
// real tty.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "platform/linux/linux_roots.h"

namespace {

// The machine's terminal drivers, so that pseudo-terminals count as
// terminals under the made-up /proc as well.
void copy_tty_drivers(const std::string &proc) {
  mkdir((proc + "/tty").c_str(), 0755);
  FILE *in = fopen("/proc/tty/drivers", "r");
  FILE *out = fopen((proc + "/tty/drivers").c_str(), "w");
  char line[256];
  while (in != nullptr && out != nullptr && fgets(line, sizeof line, in) != nullptr) {
    fputs(line, out);
  }
  if (in != nullptr) fclose(in);
  if (out != nullptr) fclose(out);
}

// A temporary working directory with made-up /proc, /sys and /dev trees:
// no console listed, and direct port I/O off for good.
struct FakeMachine {
  std::string old_cwd;
  std::string dir;
};

bool enter_fake_machine(FakeMachine &machine, const char *prefix) {
  char cwd[4096];
  machine.old_cwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return false;
  machine.dir = pattern;
  const std::string &dir = machine.dir;
  for (const char *tree : {"/proc", "/sys", "/dev"}) mkdir((dir + tree).c_str(), 0755);
  copy_tty_drivers(dir + "/proc");
  platform_linux_set_roots((dir + "/proc").c_str(), (dir + "/sys").c_str(), (dir + "/dev").c_str());
  return chdir(dir.c_str()) == 0;
}

void leave_fake_machine(const FakeMachine &machine) {
  if (chdir(machine.old_cwd.c_str()) == 0) {
    const std::string clean = "rm -rf '" + machine.dir + "'";
    EXPECT_EQ(system(clean.c_str()), 0);
  }
}

class BridgeTty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(enter_fake_machine(machine, "qovik-bridge-tty"));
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
    leave_fake_machine(machine);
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

  FakeMachine machine;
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
  EXPECT_EQ(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
  // The emulator leaves only once it has had the close command.
  EXPECT_EQ(emulator_exit(5000), 0);
}

// A bridge played by the test on a pseudo-terminal of its own: it answers
// the handshake and the revision query with the bytes a case gives, so that
// wrong, short and missing answers can be tried one by one.
struct BridgeScript {
  std::vector<uint8_t> hello_answer;
  int revision_answer;  // -1: the query goes unanswered
};

// Plays `script` on `master` until `stop`; what the host sent lands in `heard`.
void play_bridge(int master, const BridgeScript &script, const std::atomic<bool> &stop,
                 std::vector<uint8_t> &heard) {
  const std::vector<uint8_t> revision_query = {0xFF, 0x14};
  const std::vector<uint8_t> close_command = {0xFF, 0x02};
  bool hello_done = false;
  bool revision_done = false;
  bool close_done = false;
  auto heard_after_hello = [&heard](const std::vector<uint8_t> &command) {
    return heard.size() >= 6 &&
           std::search(heard.begin() + 6, heard.end(), command.begin(), command.end()) !=
               heard.end();
  };
  auto answer = [master](const std::vector<uint8_t> &bytes) {
    if (!bytes.empty() && write(master, bytes.data(), bytes.size()) < 0) return;
  };
  while (!stop) {
    pollfd entry = {master, POLLIN, 0};
    if (poll(&entry, 1, 10) <= 0 || (entry.revents & POLLIN) == 0) continue;
    uint8_t buffer[64];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) continue;
    heard.insert(heard.end(), buffer, buffer + got);
    if (!hello_done && heard.size() >= 6) {
      hello_done = true;
      answer(script.hello_answer);
    }
    if (hello_done && !revision_done && heard_after_hello(revision_query)) {
      revision_done = true;
      if (script.revision_answer >= 0) answer({static_cast<uint8_t>(script.revision_answer)});
    }
    if (hello_done && !close_done && heard_after_hello(close_command)) {
      close_done = true;
      answer({0x00});
    }
  }
}

// A pseudo-terminal whose slave the working directory links as COM6; its
// master, or -1.
int open_com6_pty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  unlink("COM6");
  if (grantpt(master) != 0 || unlockpt(master) != 0 || symlink(ptsname(master), "COM6") != 0) {
    close(master);
    return -1;
  }
  return master;
}

class ScriptedBridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(enter_fake_machine(machine, "qovik-bridge-script")); }
  void TearDown() override { leave_fake_machine(machine); }
  FakeMachine machine;
};

TEST_F(ScriptedBridge, HandshakeAndRevisionAnswersDecideTheOpening) {
  const char *no_bridge = "No SPI bridge on the \\\\.\\COM6.\n";
  const char *advice = "*** Use SPI bridge R4+ for fast operation ***\n";
  struct {
    const char *what;
    BridgeScript script;
    int result;
    const char *notice;  // null: none
    uint16_t revision;
  } const cases[] = {
      {"revision 4", {{0x01, 0x08}, 0x04}, 0, nullptr, 4},
      {"revision 3", {{0x01, 0x08}, 0x03}, 0, advice, 3},
      {"revision answered 0xFF", {{0x01, 0x08}, 0xFF}, 0, advice, 0},
      {"revision unanswered", {{0x01, 0x08}, -1}, 0, advice, 0},
      {"wrong second byte", {{0x01, 0x09}, 0x04}, 1, no_bridge, 0},
      {"one byte of two", {{0x01}, 0x04}, 1, no_bridge, 0},
      {"bytes swapped", {{0x08, 0x01}, 0x04}, 1, no_bridge, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reset_link_state();
    reset_line_state();
    reset_bridge_state();
    const int master = open_com6_pty();
    ASSERT_GE(master, 0);
    std::atomic<bool> stop{false};
    std::vector<uint8_t> heard;
    std::thread bridge(play_bridge, master, std::cref(c.script), std::cref(stop),
                       std::ref(heard));

    LinkSettings settings = {LINK_BRIDGE, 6, 115200, 0x1234, nullptr, nullptr};
    EXPECT_EQ(open_link(settings), c.result);
    EXPECT_STREQ(settings.notice, c.notice);
    EXPECT_EQ(link_state.active_adapter, c.result == 0 ? ADAPTER_BRIDGE : ADAPTER_NONE);
    EXPECT_EQ(bridge_state.bridge_revision, c.revision);
    EXPECT_NE(link_state.serial_handle, INVALID_PLATFORM_HANDLE) << "closed only by close_link";
    close_link();
    EXPECT_EQ(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
    stop = true;
    bridge.join();
    close(master);

    // The handshake carries the low byte of the bit delay; a failed one is
    // followed by nothing, not even the close command.
    std::vector<uint8_t> expected = {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x34};
    if (c.result == 0) expected.insert(expected.end(), {0xFF, 0x14, 0xFF, 0x02});
    EXPECT_EQ(heard, expected);
  }
}

// A bridge that stops answering: an immediate read gives 0xFF, as a
// target that has gone from the line would.
TEST_F(ScriptedBridge, UnansweredReadIsFF) {
  reset_link_state();
  reset_line_state();
  reset_bridge_state();
  const int master = open_com6_pty();
  ASSERT_GE(master, 0);
  const BridgeScript script = {{0x01, 0x08}, 0x04};
  std::atomic<bool> stop{false};
  std::vector<uint8_t> heard;
  std::thread bridge(play_bridge, master, std::cref(script), std::cref(stop), std::ref(heard));

  LinkSettings settings = {LINK_BRIDGE, 6, 115200, 3, nullptr, nullptr};
  ASSERT_EQ(open_link(settings), 0);
  for (uint8_t byte : {0x30, 0x00, 0x00}) spi_put(byte);
  EXPECT_EQ(spi_get(0), 0xFF);
  close_link();
  stop = true;
  bridge.join();
  close(master);
}

}  // namespace
