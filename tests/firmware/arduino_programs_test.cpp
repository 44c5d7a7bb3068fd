// The real ArduinoISP sketch and the Uno's real boot loader on the simulated
// board (qovik-bridge-sim --firmware / --bootloader), served on a
// pseudo-terminal that the test links as COM100 in its directory, driven by
// avrdude as the outside check. The sketch is built from the arduino
// package's examples with arduino-core-avr's core (build_arduinoisp.cmake);
// without them, or without avrdude, the tests skip naming the packages.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/firmware/board_process.h"
#include "tests/support/test_bytes.h"
#include "tests/tool_check.h"

namespace {

constexpr const char *LINK = "COM100";

void copy_file_into(ScratchDir &dir, const std::string &from, const std::string &name) {
  std::ifstream in(from, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  dir.write(name, text.str());
}

class ArduinoPrograms : public E2e {
 protected:
  void SetUp() override {
    E2e::SetUp();
    if (std::string(QOVIK_ARDUINOISP_ELF).empty())
      GTEST_SKIP() << "needs ArduinoISP.ino (Debian package arduino: apt-get download arduino, "
                      "dpkg-deb -x, then configure with QOVIK_ARDUINOISP_SKETCH) and the core of "
                      "Debian package arduino-core-avr";
  }

  // The avrdude runs skip without it.
  bool find_avrdude() {
    avrdude = tools::find(tools::AVRDUDE);
    return !avrdude.empty();
  }
  void TearDown() override {
    stop_sim();
    E2e::TearDown();
  }

  // Starts qovik-bridge-sim in the test's directory and waits for its link.
  bool start_sim(const std::vector<std::string> &options) {
    sim.dir = dir.path;
    sim.link = LINK;
    return start_board(sim, QOVIK_BRIDGE_SIM, options);
  }

  // Ends the simulation, which saves the chip as the bench file asks.
  void stop_sim() { EXPECT_TRUE(stop_board(sim)) << dir.read("sim.err"); }

  // COM100 here, leading to a pseudo-terminal, and the simulation running.
  bool link_is_our_pty() { return board_link_ready(sim); }

  // avrdude on the simulation's terminal only.
  RunResult run_avrdude(std::vector<std::string> args) {
    if (!link_is_our_pty()) return RunResult{-1, "", "COM100 is not the simulation's terminal", ""};
    args.insert(args.begin(), {"-p", "m328p", "-P", std::string("./") + LINK});
    return run_command(dir.path, avrdude, args);
  }

  RunResult run_qovik(const std::vector<std::string> &args) {
    if (!link_is_our_pty()) return RunResult{-1, "", "COM100 is not the simulation's terminal", ""};
    return run_command(dir.path, QOVIK_BIN, args);
  }

  std::string avrdude;
  BoardProcess sim;
};

// avrdude through the real sketch: flash and EEPROM written and verified,
// the flash read back, a fuse written and read, the chip erased.
TEST_F(ArduinoPrograms, AvrdudeProgramsThroughTheRealSketch) {
  if (!find_avrdude()) GTEST_SKIP() << tools::missing(tools::AVRDUDE);
  std::vector<uint8_t> flash(32768, 0xFF), eeprom(1024, 0xFF);
  const std::vector<uint8_t> code = xorshift_bytes(2048, 0x9E3779B97F4A7C15ull);
  std::copy(code.begin(), code.end(), flash.begin());
  const std::vector<uint8_t> data = xorshift_bytes(16, 0xD1B54A32D192ED03ull);
  std::copy(data.begin(), data.end(), eeprom.begin());
  dir.write("code.hex", make_hex(flash));
  dir.write("data.eep", make_hex(std::vector<uint8_t>(data)));
  dir.write("qovik-bench.ini", bench_file("target = mega328P\ntarget_clock_hz = 1000000\n"));
  ASSERT_TRUE(start_sim({"--firmware", QOVIK_ARDUINOISP_ELF, "--no-cts"})) << dir.read("sim.err");

  const std::vector<std::string> sketch = {"-c", "stk500v1", "-b", "19200"};
  auto with = [&sketch](std::vector<std::string> args) {
    args.insert(args.begin(), sketch.begin(), sketch.end());
    return args;
  };
  RunResult r = run_avrdude(with({"-U", "flash:w:code.hex:i", "-U", "eeprom:w:data.eep:i"}));
  EXPECT_EQ(r.code, 0) << r.err;
  r = run_avrdude(with({"-U", "flash:r:back.hex:i"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(read_hex_image(dir.read("back.hex"), 32768), flash), -1);
  r = run_avrdude(with({"-U", "lfuse:w:0xE2:m", "-U", "lfuse:r:fuse.txt:h"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(dir.read("fuse.txt"), "0xe2\n");
  stop_sim();
  EXPECT_EQ(first_difference(chip_flash(), flash), -1);
  // The sketch takes EEPROM addresses in words, as it does for flash:
  // avrdude's byte addresses put each 4-byte page at twice its place.
  std::vector<uint8_t> doubled(1024, 0xFF);
  for (size_t i = 0; i < data.size(); ++i) doubled[(i / 4) * 8 + i % 4] = data[i];
  EXPECT_EQ(first_difference(chip_eeprom(), doubled), -1);
}

// The real qovik -PA100 through the real sketch, with the Uno's boot loader
// in front of it as on a stock board: flash and EEPROM written and verified,
// both read back, a fuse written, the chip erased.
TEST_F(ArduinoPrograms, QovikProgramsThroughTheRealSketch) {
  std::vector<uint8_t> flash(32768, 0xFF), eeprom(1024, 0xFF);
  const std::vector<uint8_t> code = xorshift_bytes(2048, 0x9E3779B97F4A7C15ull);
  std::copy(code.begin(), code.end(), flash.begin());
  const std::vector<uint8_t> data = xorshift_bytes(64, 0xD1B54A32D192ED03ull);
  std::copy(data.begin(), data.end(), eeprom.begin());
  dir.write("code.hex", make_hex(flash));
  dir.write("data.eep", make_hex(eeprom));
  dir.write("qovik-bench.ini", bench_file("target = mega328P\ntarget_clock_hz = 1000000\n"));
  std::vector<std::string> options = {"--firmware", QOVIK_ARDUINOISP_ELF, "--no-cts"};
  if (!std::string(QOVIK_OPTIBOOT_HEX).empty())
    options.insert(options.end(), {"--bootloader", QOVIK_OPTIBOOT_HEX});
  ASSERT_TRUE(start_sim(options)) << dir.read("sim.err");

  const std::string detected = "Detected device is ATmega328P.\n";
  RunResult r = run_qovik({"-PA100", "code.hex", "data.eep"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected +
                       "Flash: Erasing...Writing...Verifying...Passed.\n"
                       "EEPROM: Writing...Verifying...Passed.\n");
  r = run_qovik({"-PA100", "-RP"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(read_hex_image(r.out, 32768), flash), -1);
  r = run_qovik({"-PA100", "-RE"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(read_hex_image(r.out, 1024), eeprom), -1);
  r = run_qovik({"-PA100", "-FH11010001"});  // EESAVE: the erase keeps the EEPROM
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected + "Fuse High byte was programmed.\n");
  r = run_qovik({"-PA100", "-E"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected + "Erased.\n");
  stop_sim();
  EXPECT_EQ(first_difference(chip_flash(), std::vector<uint8_t>(32768, 0xFF)), -1);
  EXPECT_EQ(first_difference(chip_eeprom(), eeprom), -1);
}

// The real qovik -PO100 through the Uno's real boot loader puts the bridge
// firmware on the board's own chip, reads it back, and the board then
// answers qovik -PB100 as a bridge: QOVIK alone makes an Uno a programmer.
TEST_F(ArduinoPrograms, QovikPutsTheBridgeOnTheBoardThroughItsBootLoader) {
  if (std::string(QOVIK_OPTIBOOT_HEX).empty())
    GTEST_SKIP() << "needs the boot loader sources of Debian package arduino-core-avr";
  dir.write("qovik-bench.ini", "target = mega328P\n");
  copy_file_into(dir, QOVIK_BRIDGE_HEX, "bridge.hex");
  const std::vector<uint8_t> bridge = read_hex_image(dir.read("bridge.hex"), 32768);
  ASSERT_TRUE(start_sim(
      {"--firmware", QOVIK_ARDUINOISP_ELF, "--no-cts", "--bootloader", QOVIK_OPTIBOOT_HEX}))
      << dir.read("sim.err");
  const std::string detected = "Detected device is ATmega328P.\n";
  RunResult r = run_qovik({"-PO100", "bridge.hex"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected + "Flash: Writing...Verifying...Passed.\n");
  r = run_qovik({"-PO100", "-RP"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Its pages whole, their tails erased; past them the flash keeps the
  // sketch it held.
  const std::vector<uint8_t> back = read_hex_image(r.out, 32768);
  size_t pages = bridge.size();
  while (pages > 0 && bridge[pages - 1] == 0xFF) --pages;
  pages = (pages + 127) / 128 * 128;
  const auto end = static_cast<std::ptrdiff_t>(pages);
  EXPECT_EQ(first_difference(std::vector<uint8_t>(back.begin(), back.begin() + end),
                             std::vector<uint8_t>(bridge.begin(), bridge.begin() + end)),
            -1);
  r = run_qovik({"-PB100", "-R"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected);
}

// avrdude through the Uno's real boot loader, on the board's own chip.
TEST_F(ArduinoPrograms, AvrdudeProgramsThroughTheRealBootLoader) {
  if (!find_avrdude()) GTEST_SKIP() << tools::missing(tools::AVRDUDE);
  if (std::string(QOVIK_OPTIBOOT_HEX).empty())
    GTEST_SKIP() << "needs the boot loader sources of Debian package arduino-core-avr";
  // Whole pages: the board's flash holds the sketch, the application, and
  // avrdude fills a page it writes in part from what the flash holds.
  const std::vector<uint8_t> code = xorshift_bytes(4096, 0x2545F4914F6CDD1Dull);
  dir.write("code.hex", make_hex(code));
  dir.write("qovik-bench.ini", "target = mega328P\n");
  ASSERT_TRUE(start_sim(
      {"--firmware", QOVIK_ARDUINOISP_ELF, "--no-cts", "--bootloader", QOVIK_OPTIBOOT_HEX}))
      << dir.read("sim.err");
  RunResult r = run_avrdude({"-c", "arduino", "-b", "115200", "-D", "-U", "flash:w:code.hex:i"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run_avrdude({"-c", "arduino", "-b", "115200", "-U", "flash:r:back.hex:i"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> back = read_hex_image(dir.read("back.hex"), 32768);
  EXPECT_EQ(first_difference(std::vector<uint8_t>(back.begin(), back.begin() + 4096), code), -1);
}

}  // namespace
