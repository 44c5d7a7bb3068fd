// qovik.exe over the Windows serial interface: the bridge emulator serves
// the bench's SPI bridge and chip on a pseudo-terminal linked as com105,
// and qovik.exe -PB105 writes, verifies and reads back the example through
// it, with no port-I/O library anywhere; -PV105 gets as far as the chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/bridge_programming.h"
#include "tests/windows/wine_bridge.h"

namespace {

class WindowsBridge : public E2e {
 protected:
  void TearDown() override {
    stop_bridge(bridge);
    E2e::TearDown();
  }
  WineBridge bridge = {};
};

TEST_F(WindowsBridge, WriteVerifyAndReadBackThroughTheBridgeEmulator) {
  use_examples();
  dir.write("qovik-bench.ini", EXAMPLE_BRIDGE_BENCH);
  std::string why;
  ASSERT_TRUE(start_bridge(bridge, dir.path, 105, why)) << why;
  // The programmer is started only while the prefix's com105 leads to the
  // emulator's pseudo-terminal: the runner refuses it otherwise.
  expect_examples_through_bridge(
      "-PB105",
      [this](const std::vector<std::string> &args) {
        return run_command(dir.path, QOVIK_BIN, args);
      },
      example_flash(), example_eeprom());

  // As a Windows console program writes text: every line ends in CR LF.
  const RunResult raw = run_command(dir.path, QOVIK_BIN, {"-PB105", "-RE"});
  ASSERT_EQ(raw.code, 0);
  ASSERT_NE(raw.raw_out.find("\r\n"), std::string::npos);
  size_t bare = 0;
  for (size_t i = 0; i < raw.raw_out.size(); ++i) {
    if (raw.raw_out[i] == '\n' && (i == 0 || raw.raw_out[i - 1] != '\r')) ++bare;
  }
  EXPECT_EQ(bare, 0u) << "line feeds without a carriage return";

  // The adapter on the serial interface needs no port-I/O library either: it
  // opens the device, and finds no chip only because Wine switches no modem
  // line of a pseudo-terminal.
  const RunResult r = run_command(dir.path, QOVIK_BIN, {"-PV105", "-RF"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err,
            "Device connection failed.\n"
            "hint: check the wiring to the target and that the target is powered.\n"
            "hint: check that -P names the port and the cable in use (default -PC1).\n"
            "hint: a slowly clocked target needs a longer bit delay than -D3: try -D10, then "
            "-D50.\n");
}

}  // namespace
