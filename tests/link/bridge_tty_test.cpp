// The bridge over a real terminal: the link code on the Linux platform layer,
// talking to qovik-bridge-emu on a pseudo-terminal it links as COM6 in a
// temporary working directory. No bench is linked in: every byte crosses a
// real tty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "cli/program_state.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/link_settings.h"
#include "platform/linux/linux_roots.h"
#include "tests/link/bridge_round_trip.h"
#include "tests/link/spi_bytes.h"
#include "tests/platform/fake_machine.h"
#include "tests/support/bridge_emulator.h"

namespace {

class BridgeTty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(machine.root.empty());
    ASSERT_TRUE(start_bridge_emulator(emulator, machine.root, "COM6", {"--exit-after-close"}))
        << "the emulator did not link COM6: " << read_text(machine.root + "/emulator.log");
    reset_program_state();
  }

  void TearDown() override {
    close_link();
    stop_bridge_emulator(emulator);
  }

  FakeMachine machine;
  BridgeEmulator emulator;
};

TEST_F(BridgeTty, HandshakeSignatureAndCloseCrossARealTty) {
  expect_bridge_round_trip(6);
  // The emulator leaves only once it has had the close command.
  EXPECT_EQ(bridge_emulator_exit(emulator, EMULATOR_START_MS), 0);
}

// Waits queued on the bridge beyond the old five seconds of a drain: the
// drain waits for them all, and the answer after it is the signature's, not
// the drain's late one.
TEST_F(BridgeTty, DrainWaitsForAllTheQueuedWork) {
  LinkSettings settings = {LINK_BRIDGE, 6, 115200, 3};
  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 0) << (messages.notice ? messages.notice : "");
  link_reset_pulse();
  for (const uint8_t byte : {uint8_t{0xAC}, uint8_t{0x53}, uint8_t{0x00}, uint8_t{0x00}})
    spi_put(byte);
  for (int i = 0; i < 26; ++i) wait_ms(250);  // 6.5 s on the bridge
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(link_flush(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (const uint8_t byte : {uint8_t{0x30}, uint8_t{0x00}, uint8_t{0x00}}) spi_put(byte);
  EXPECT_EQ(spi_get(0), 0x1E);
  close_link();
  EXPECT_EQ(bridge_emulator_exit(emulator, 5000), 0);
}

// A bridge played by the test on a pseudo-terminal of its own: it answers
// the handshake and the revision query with the bytes a case gives, so that
// wrong, short and missing answers can be tried one by one.
struct BridgeScript {
  std::vector<uint8_t> hello_answer;
  int revision_answer;  // -1: the query goes unanswered
  // After the revision query the bridge takes no byte for this long, as
  // flow control holding the host back; -1: never again.
  int hold_ms = 0;
};

// Plays `script` on `master` until `stop`; what the host sent lands in `heard`.
void play_bridge(int master, const BridgeScript &script, const std::atomic<bool> &stop,
                 std::vector<uint8_t> &heard) {
  const std::vector<uint8_t> revision_query = {0xFF, 0x14};
  const std::vector<uint8_t> close_command = {0xFF, 0x02};
  bool hello_done = false;
  bool revision_done = false;
  bool close_done = false;
  // Only what came since the last look (and a byte before it) is searched,
  // so that a long stream is not searched again and again.
  size_t looked = 6;
  auto heard_after_hello = [&heard, &looked](const std::vector<uint8_t> &command) {
    if (heard.size() < 6) return false;
    const auto from = heard.begin() + static_cast<long>(looked > 6 ? looked - 1 : 6);
    return std::search(from, heard.end(), command.begin(), command.end()) != heard.end();
  };
  auto answer = [master](const std::vector<uint8_t> &bytes) {
    if (!bytes.empty() && write(master, bytes.data(), bytes.size()) < 0) return;
  };
  bool held = false;
  while (!stop) {
    if (revision_done && !held && script.hold_ms != 0) {
      held = true;
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(script.hold_ms);
      while (!stop && (script.hold_ms < 0 || std::chrono::steady_clock::now() < until)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    pollfd entry = {master, POLLIN, 0};
    if (poll(&entry, 1, 10) <= 0 || (entry.revents & POLLIN) == 0) continue;
    uint8_t buffer[4096];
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
    if (hello_done && revision_done) looked = heard.size();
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
  void SetUp() override { ASSERT_FALSE(machine.root.empty()); }
  void TearDown() override { end_script(); }
  // Plays `played` on a fresh pty linked as COM6, from a state of the
  // program's own; false when the pty cannot be made.
  bool play(const BridgeScript &played) {
    reset_program_state();
    script = played;
    stop = false;
    heard.clear();
    master = open_com6_pty();
    if (master < 0) return false;
    player = std::thread(play_bridge, master, std::cref(script), std::cref(stop), std::ref(heard));
    return true;
  }
  // Stops the player and closes the pty's master; `heard` keeps what the
  // host sent.
  void end_script() {
    stop = true;
    if (player.joinable()) player.join();
    if (master >= 0) close(master);
    master = -1;
  }
  FakeMachine machine;
  BridgeScript script;
  std::atomic<bool> stop{false};
  std::vector<uint8_t> heard;
  std::thread player;
  int master = -1;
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
    ASSERT_TRUE(play(c.script));

    LinkSettings settings = {LINK_BRIDGE, 6, 115200, 0x1234};

    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), c.result);
    EXPECT_STREQ(messages.notice, c.notice);
    EXPECT_EQ(link_state.active_adapter, c.result == 0 ? ADAPTER_BRIDGE : ADAPTER_NONE);
    EXPECT_EQ(bridge_state.bridge_revision, c.revision);
    EXPECT_NE(link_state.serial_handle, INVALID_PLATFORM_HANDLE) << "closed only by close_link";
    close_link();
    EXPECT_EQ(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
    end_script();

    // The drain request, then the handshake, which carries the low byte of
    // the bit delay; a failed one is tried again for a few seconds, and then
    // followed by nothing, not even the close command.
    const std::vector<uint8_t> key = {0xFF, 0x00};
    const std::vector<uint8_t> hello = {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x34};
    std::vector<uint8_t> expected = key;
    expected.insert(expected.end(), hello.begin(), hello.end());
    if (c.result == 0) {
      expected.insert(expected.end(), {0xFF, 0x14, 0xFF, 0x02});
      EXPECT_EQ(heard, expected);
      continue;
    }
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_EQ((heard.size() - key.size()) % hello.size(), 0u);
    for (size_t at = key.size(); at + hello.size() <= heard.size(); at += hello.size())
      EXPECT_TRUE(std::equal(hello.begin(), hello.end(), heard.begin() + static_cast<long>(at)));
  }
}

// A bridge that stops answering: an immediate read gives 0xFF, as a
// target that has gone from the line would.
TEST_F(ScriptedBridge, UnansweredReadIsFF) {
  ASSERT_TRUE(play({{0x01, 0x08}, 0x04}));

  LinkSettings settings = {LINK_BRIDGE, 6, 115200, 3};

  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 0);
  spi_put_all({0x30, 0x00, 0x00});
  EXPECT_EQ(spi_get(0), 0xFF);
  close_link();
  end_script();
}

// Flow control can hold the host's writes far longer than a write's
// time-out (300 ms and 1 ms a byte). A hold of 1.5 s loses nothing: the rest
// goes out once the line takes bytes again. A line that never takes another
// byte stalls the link in bounded time, and what did go out is the start of
// the stream, in order.
TEST_F(ScriptedBridge, WritesHeldBackByFlowControlLoseNothing) {
  struct {
    const char *what;
    int hold_ms;
    bool all_heard;
  } const cases[] = {
      {"held for 1.5 s", 1500, true},
      {"held for good", -1, false},
  };
  // More than a pseudo-terminal buffers, and no 0xFF, so that it is data.
  std::vector<uint8_t> data(size_t{256} * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 255);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    BridgeScript held = {{0x01, 0x08}, 0x04};
    held.hold_ms = c.hold_ms;
    ASSERT_TRUE(play(held));

    LinkSettings settings = {LINK_BRIDGE, 6, 115200, 3};

    LinkMessages messages{};
    ASSERT_EQ(open_link(settings, messages), 0);
    const auto started = std::chrono::steady_clock::now();
    stream_send(data.data(), static_cast<uint32_t>(data.size()));
    stream_send(nullptr, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(bridge_stalled(), c.all_heard ? 0 : 1);
    EXPECT_LT(took, std::chrono::seconds(8));
    if (!c.all_heard) {
      // Once stalled, a read gives up at once.
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(spi_get(0), 0xFF);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(50));
    }
    if (c.all_heard) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The master goes first: the system would hold the close of a terminal
    // whose output nobody takes for half a minute.
    end_script();
    close_link();

    const std::vector<uint8_t> opening = {0xFF, 0x00, 0xFE, 0xFF, 0x01,
                                          0xFF, 0x08, 0x03, 0xFF, 0x14};
    ASSERT_GE(heard.size(), opening.size());
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), heard.begin()));
    const std::vector<uint8_t> stream(heard.begin() + static_cast<long>(opening.size()),
                                      heard.end());
    if (c.all_heard) {
      EXPECT_EQ(stream.size(), data.size());
    } else {
      EXPECT_LT(stream.size(), data.size());
    }
    const size_t n = std::min(stream.size(), data.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + static_cast<long>(n), data.begin()))
        << "the bytes that went out are the start of the stream";
  }
}

// A bridge that never confirms a drain: the run hears so after the drain's
// patience, not never, and not silently.
TEST_F(ScriptedBridge, DrainWithoutConfirmationTimesOut) {
  ASSERT_TRUE(play({{0x01, 0x08}, 0x04}));

  LinkSettings settings = {LINK_BRIDGE, 6, 115200, 3};

  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(link_flush(), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(7));
  close_link();
  end_script();
}

}  // namespace
