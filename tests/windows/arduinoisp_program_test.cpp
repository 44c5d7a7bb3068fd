// qovik.exe -PA106 and -PO106 over the Windows serial interface: the bridge
// emulator serves the bench's Arduino board, with the ArduinoISP sketch or
// programming its own chip through its boot loader, on a pseudo-terminal
// linked as com106 (each open resets the board), and the program writes,
// verifies and reads back the example through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/bridge_programming.h"
#include "tests/windows/wine_bridge.h"

namespace {

class WindowsArduinoIsp : public E2e {
 protected:
  void TearDown() override {
    stop_bridge(board);
    E2e::TearDown();
  }
  WineBridge board = {};
};

TEST_F(WindowsArduinoIsp, WriteVerifyAndReadBackThroughTheSketch) {
  use_examples();
  dir.write("qovik-bench.ini", std::string(EXAMPLE_BRIDGE_BENCH) + "cable = arduinoisp\n");
  std::string why;
  ASSERT_TRUE(start_bridge(board, dir.path, 106, why)) << why;
  expect_examples_through_bridge(
      "-PA106",
      [this](const std::vector<std::string> &args) {
        return run_command(dir.path, QOVIK_BIN, args);
      },
      example_flash(), example_eeprom());
}

TEST_F(WindowsArduinoIsp, WriteVerifyAndReadBackThroughTheBootLoader) {
  use_examples();
  dir.write("qovik-bench.ini", std::string(EXAMPLE_BRIDGE_BENCH) + "cable = bootloader\n");
  std::string why;
  ASSERT_TRUE(start_bridge(board, dir.path, 106, why)) << why;
  RunResult r = run_command(dir.path, QOVIK_BIN, {"-PO106", "main.hex"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Detected device is ATmega328P.\nFlash: Writing...Verifying...Passed.\n");
  r = run_command(dir.path, QOVIK_BIN, {"-PO106", "-RP"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(read_hex_image(r.out, 32768), example_flash()), -1);
}

}  // namespace
