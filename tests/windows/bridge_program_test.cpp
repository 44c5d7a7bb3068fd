// qovik.exe over the Windows serial interface: the bridge emulator serves
// the bench's SPI bridge and chip on a pseudo-terminal linked as com105,
// and qovik.exe -PB105 writes, verifies and reads back the example through
// it, with no port-I/O library anywhere; -PV105 gets as far as the chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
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
  dir.write("qovik-bench.ini", "target = mega328P\ntarget_clock_hz = 16000000\n");
  std::string why;
  ASSERT_TRUE(start_bridge(bridge, dir.path, 105, why)) << why;

  RunResult r = run_command(dir.path, QOVIK_BIN, {"-PB105", "main.hex", "main.eep"});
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
    r = run_command(dir.path, QOVIK_BIN, {"-PB105", c.option});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.progress);
    EXPECT_EQ(first_difference(read_hex_image(r.out, static_cast<uint32_t>(c.expected.size())),
                               c.expected),
              -1)
        << c.option;
  }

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
  r = run_command(dir.path, QOVIK_BIN, {"-PV105", "-RF"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Device connection failed.\n");
}

}  // namespace
