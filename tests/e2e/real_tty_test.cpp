// The real programmer over a real tty: the bridge emulator serves the bench's
// SPI bridge and chip on a pseudo-terminal that it links as COM5 in the
// test's directory, and qovik -PB5 opens that link. No other port is ever
// opened: qovik runs only while the link exists and leads to a pseudo-terminal.
#include <unistd.h>

#include <climits>

#include "tests/e2e/e2e_support.h"
#include "tests/support/bridge_emulator.h"

namespace {

class RealTty : public E2e {
 protected:
  void TearDown() override { stop_bridge_emulator(emulator); }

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
  dir.write("qovik-bench.ini", "target = mega328P\ntarget_clock_hz = 16000000\n");
  ASSERT_TRUE(start_emulator()) << dir.read("emulator.log");

  RunResult r = run_qovik({"-PB5", "main.hex", "main.eep"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Detected device is ATmega328P.\nFlash: Erasing...Writing...Verifying...Passed.\n"
            "EEPROM: Writing...Verifying...Passed.\n");

  struct Case {
    const char *option;
    std::vector<uint8_t> expected;
    const char *progress;
  };
  const Case cases[] = {
      {"-RP", example_flash(), "Detected device is ATmega328P.\nReading Flash...Passed.\n"},
      {"-RE", example_eeprom(), "Detected device is ATmega328P.\nReading EEPROM...Passed.\n"},
  };
  for (const Case &c : cases) {
    r = run_qovik({"-PB5", c.option});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.progress);
    EXPECT_EQ(first_difference(read_hex_image(r.out, static_cast<uint32_t>(c.expected.size())), c.expected),
              -1)
        << c.option;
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
  EXPECT_EQ(r.err, "\\\\.\\COM5 could not be set to 12345 baud.\n"
                   "COM5 is ./COM5 -> " + pty + ": 12345 baud is not a line speed this system sets\n");
  EXPECT_EQ(r.out, "");
  r = run_qovik({"-PB5:115200", "-R"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Detected device is ATtiny13.\n");
}

}  // namespace
