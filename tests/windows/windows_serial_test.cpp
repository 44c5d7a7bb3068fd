// The Windows serial interface on a pseudo-terminal under Wine: the bridge
// emulator's, linked as com101. The line settings are read back from the
// pseudo-terminal with stty, the read time-outs measured with the counter,
// and the bridge's byte protocol runs through the link layer as qovik.exe
// runs it.
#include <gtest/gtest.h>

#include <string>

#include "cli/options.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "platform/platform.h"
#include "tests/link/bridge_round_trip.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/windows/wine_bridge.h"

namespace {

constexpr unsigned COM_NUMBER = 101;
constexpr uint32_t READ_WRITE = ACCESS_READ | ACCESS_WRITE;

class WindowsSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    dir = scratch.path;
    std::string why;
    ASSERT_TRUE(start_bridge(bridge, dir, COM_NUMBER, why)) << why;
  }
  void TearDown() override { stop_bridge(bridge); }

  // The pseudo-terminal's settings as stty shows them.
  std::string stty() { return run_command(dir, "/bin/stty", {"-F", bridge.pty, "-a"}).out; }

  static double elapsed_ms(int64_t since) {
    return static_cast<double>(counter_read() - since) * 1000.0 /
           static_cast<double>(counter_frequency());
  }

  ScratchDir scratch{"serial"};
  std::string dir;
  WineBridge bridge = {};
};

// stty's report names the setting, as a word of its own.
bool has_word(const std::string &report, const std::string &word) {
  std::string text = " " + report + " ";
  for (char &c : text) {
    if (c == '\n' || c == ';') c = ' ';
  }
  return text.find(" " + word + " ") != std::string::npos;
}

// The device is opened without sharing. Windows' serial driver then refuses
// every other opener; Wine's does not refuse any, so that part is not
// tried here.
TEST_F(WindowsSerial, OpenCloseAndOpenAgain) {
  const PlatformHandle first = serial_open(static_cast<uint16_t>(COM_NUMBER), READ_WRITE);
  ASSERT_NE(first, INVALID_PLATFORM_HANDLE);
  EXPECT_EQ(serial_close(first), 1);
  const PlatformHandle again = serial_open(static_cast<uint16_t>(COM_NUMBER), ACCESS_READ);
  EXPECT_NE(again, INVALID_PLATFORM_HANDLE);
  if (again != INVALID_PLATFORM_HANDLE) serial_close(again);
}

// The programmer's line settings, with and without hardware flow control,
// as they reach the pseudo-terminal: raw 8N1 at the speed asked for.
TEST_F(WindowsSerial, LineSettingsReachThePseudoTerminal) {
  struct Case {
    uint32_t baud;
    SerialFlow flow_control;
    const char *speed;
    const char *flow;
  };
  const Case cases[] = {
      {115200, SERIAL_FLOW_RTS_CTS, "115200", "crtscts"},
      {57600, SERIAL_FLOW_RTS_CTS, "57600", "crtscts"},
      {9600, SERIAL_FLOW_NONE, "9600", "-crtscts"},
  };
  const PlatformHandle handle = serial_open(static_cast<uint16_t>(COM_NUMBER), READ_WRITE);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(serial_set_line(handle, SerialLine{c.baud, c.flow_control}), 1);
    const std::string report = stty();
    EXPECT_NE(report.find(std::string("speed ") + c.speed + " baud"), std::string::npos) << report;
    for (const char *word :
         {c.flow, "cs8", "-parenb", "-cstopb", "-icanon", "-echo", "-opost", "-ixon", "-ixoff"}) {
      EXPECT_TRUE(has_word(report, word)) << word << " in " << report;
    }
  }
  serial_close(handle);
}

// A read that gets nothing gives up after its total time-out, within a few
// milliseconds; with the return-at-once setting it does not wait.
TEST_F(WindowsSerial, ReadTimeOuts) {
  struct Case {
    const char *what;
    SerialTimeouts timeouts;
    uint32_t bytes;
    double at_least_ms;
    double at_most_ms;
  };
  const Case cases[] = {
      {"the bridge's: 100 ms and 1 ms a byte", link_timeouts, 4, 100, 160},
      {"the bridge's, a longer read", link_timeouts, 64, 160, 230},
      {"return at once", {SERIAL_READ_AT_ONCE, 0, 0, 0, 0}, 4, 0, 30},
  };
  const PlatformHandle handle = serial_open(static_cast<uint16_t>(COM_NUMBER), READ_WRITE);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  ASSERT_EQ(serial_set_line(handle, SerialLine{115200, SERIAL_FLOW_RTS_CTS}), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serial_set_timeouts(handle, c.timeouts), 1);
    uint8_t data[64];
    uint32_t done = 99;
    const int64_t start = counter_read();
    EXPECT_EQ(serial_read(handle, data, c.bytes, &done), 1);
    const double ms = elapsed_ms(start);
    EXPECT_EQ(done, 0u);
    EXPECT_GE(ms, c.at_least_ms);
    EXPECT_LE(ms, c.at_most_ms);
  }
  serial_close(handle);
}

// Wine switches no modem line of a pseudo-terminal and reads no modem
// status from it (error 50); a break is taken and changes nothing. So the
// adapter's serial-interface cable cannot be tried here.
TEST_F(WindowsSerial, ModemLinesOfAPseudoTerminal) {
  struct Case {
    SerialOutput line;
    uint8_t on;
    int result;
  };
  const Case cases[] = {
      {SERIAL_DTR, 1, 0},
      {SERIAL_DTR, 0, 0},
      {SERIAL_RTS, 1, 0},
      {SERIAL_RTS, 0, 0},
      {SERIAL_BREAK, 1, 1},
      {SERIAL_BREAK, 0, 1},
      {static_cast<SerialOutput>(7), 1, 0},
  };
  const PlatformHandle handle = serial_open(static_cast<uint16_t>(COM_NUMBER), READ_WRITE);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  for (const Case &c : cases) {
    EXPECT_EQ(serial_drive(handle, c.line, c.on), c.result) << c.line << " " << int{c.on};
  }
  uint32_t status = 0xAA;
  EXPECT_EQ(serial_modem_status(handle, &status), 0);
  EXPECT_EQ(status, 0xAAu) << "left as it was";
  serial_close(handle);
}

// The bridge's round trip through the link layer and the Windows serial
// interface, as on Linux.
TEST_F(WindowsSerial, BridgeProtocolThroughTheLink) {
  reset_link_state();
  reset_line_state();
  reset_bridge_state();
  expect_bridge_round_trip(static_cast<uint16_t>(COM_NUMBER));
}

}  // namespace
