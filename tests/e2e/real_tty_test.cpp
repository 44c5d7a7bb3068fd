// The real programmer over a real tty: the bridge emulator serves the bench's
// SPI bridge and chip on a pseudo-terminal that it links as COM5 in the
// test's directory, and qovik -PB5 opens that link. No other port is ever
// opened: qovik runs only while the link exists and leads to a pseudo-terminal.
#include <unistd.h>

#include <climits>

#include "tests/e2e/e2e_support.h"
#include "tests/support/bridge_emulator.h"
#include "tests/support/bridge_programming.h"

namespace {

class RealTty : public E2e {
 protected:
  void TearDown() override { stop_emulator(); }

  void stop_emulator() { stop_bridge_emulator(emulator); }

  // Starts the emulator in the test's directory and waits for its link.
  bool start_emulator() { return start_bridge_emulator(emulator, dir.path, "COM5"); }

  // Where COM5 leads; empty when it is no link.
  std::string link_target() const {
    char target[PATH_MAX] = {0};
    const ssize_t n = readlink(emulator.link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }

  RunResult run_qovik(const std::vector<std::string> &args) {
    if (!bridge_emulator_linked(emulator)) {
      return RunResult{-1, "", "COM5 is not the emulator's pseudo-terminal", ""};
    }
    return run_command(dir.path, QOVIK_BIN, args);
  }

  BridgeEmulator emulator;
};

TEST_F(RealTty, WriteVerifyAndReadBackThroughTheBridgeEmulator) {
  use_examples();
  dir.write("qovik-bench.ini", EXAMPLE_BRIDGE_BENCH);
  ASSERT_TRUE(start_emulator()) << dir.read("emulator.log");
  expect_examples_through_bridge(
      "-PB5", [this](const std::vector<std::string> &args) { return run_qovik(args); },
      example_flash(), example_eeprom());
}

// EEPROM bytes of 0xFF are written with a fixed wait and no read, so a run
// of them queues seconds of waits on the bridge while the host, its bytes
// taken at once, goes on. The reads after them, a polled write's or the
// final drain's, stand behind all that work: the host waits for them rather
// than taking a late answer for the next one. The chip starts with EEPROM
// of 0x00, so that every byte of 0xFF must really be written.
TEST_F(RealTty, EepromWritesBehindLongQueuedWaitsStayInStep) {
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
  };
  std::vector<uint8_t> run_then_data(512, 0xFF);
  for (int i = 0; i < 512; ++i) run_then_data.push_back(static_cast<uint8_t>(i * 7 + 1));
  std::vector<uint8_t> data_then_run(1024, 0xFF);
  for (int i = 0; i < 4; ++i)
    data_then_run[static_cast<size_t>(i)] = static_cast<uint8_t>(0x11 * (i + 1));
  // The hex file leaves out lines of 0xFF; a last byte of data makes the
  // image reach the end of the EEPROM all the same.
  data_then_run.back() = 0x5A;
  const Case cases[] = {
      {"512 bytes of 0xFF, then polled writes", run_then_data},
      {"polled writes, then 1019 bytes of 0xFF and one more polled write", data_then_run},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("zeros.hex", make_hex(std::vector<uint8_t>(1024, 0x00)));
    dir.write("data.eep", make_hex(c.image));
    dir.write("qovik-bench.ini",
              "target = mega328P\ntarget_clock_hz = 1000000\neeprom = zeros.hex\n");
    ASSERT_TRUE(start_emulator()) << dir.read("emulator.log");
    RunResult r = run_qovik({"-PB5", "data.eep"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Detected device is ATmega328P.\nEEPROM: Writing...Verifying...Passed.\n");
    r = run_qovik({"-PB5", "-RE"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(first_difference(read_hex_image(r.out, 1024), c.image), -1);
    stop_emulator();
  }
}

// Linux refuses a speed it has no code for; the run names it, and the device
// it reached, and stops before the bridge is reset, and the bridge answers
// the next run as before.
TEST_F(RealTty, RefusedLineSpeedIsNamed) {
  dir.write("qovik-bench.ini", "target = tiny13\n");
  ASSERT_TRUE(start_emulator()) << dir.read("emulator.log");
  const std::string pty = link_target();
  RunResult r = run_qovik({"-PB5:12345", "-R"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "\\\\.\\COM5 could not be set to 12345 baud.\n"
            "COM5 is ./COM5 -> " +
                pty + ": 12345 baud is not a line speed this system sets\n");
  EXPECT_EQ(r.out, "");
  r = run_qovik({"-PB5:115200", "-R"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Detected device is ATtiny13.\n");
}

}  // namespace
