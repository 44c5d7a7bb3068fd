// qovik-sim -PA on the bench's Arduino board with the ArduinoISP sketch:
// write, verify, read-out, fuses and erase across the parts whose pages the
// sketch takes, 16-byte pages it does not, byte-wise flash and flash past
// 128 KiB;
// the board's auto-reset with each boot loader in front of the sketch; and
// what the sketch cannot do or where it does not answer.
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

const std::string DETECTED_328P = "Detected device is ATmega328P.\n";

struct Chip {
  const char *target;
  const char *name;  // as the programmer names it
  uint32_t flash, eeprom;
  uint32_t start, size;  // the program's bytes
  uint32_t clock_hz;
};

// clang-format off
const Chip kChips[] = {
    {"mega328P", "ATmega328P", 32768,  1024, 0,       3000, 1000000},   // 128-byte pages
    {"tiny85",   "ATtiny85",   8192,   512,  0,       700,  1000000},   // 64-byte pages
    {"mega2560", "ATmega2560", 262144, 4096, 0x1FF00, 0x200, 16000000}, // across 128 KiB
    {"tiny841",  "ATtiny841",  8192,   512,  0,       300,  8000000},   // 16-byte pages
    {"90S2313",  "AT90S2313",  2048,   128,  0,       100,  4000000},   // byte by byte
};
// clang-format on

std::vector<uint8_t> program_image(const Chip &c) {
  std::vector<uint8_t> image(c.flash, 0xFF);
  for (uint32_t i = 0; i < c.size; ++i) image[c.start + i] = static_cast<uint8_t>(i * 13 + 7);
  return image;
}

std::vector<uint8_t> data_image(const Chip &c) {
  std::vector<uint8_t> image(c.eeprom, 0xFF);
  for (uint32_t i = 0; i < 33; ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
  return image;
}

class ArduinoIspE2e : public E2e {
 protected:
  void bench(const std::string &lines) {
    dir.renew();
    dir.write("qovik-bench.ini",
              bench_file("ports = COM1 COM5\ncable = arduinoisp\ncable_port = COM5\n"
                         "state = chip.state\n" +
                         lines));
    copy_source_file(dir, "fuse.txt", "fuse.txt");
  }
};

TEST_F(ArduinoIspE2e, WritesVerifiesReadsFusesAndErases) {
  for (const Chip &c : kChips) {
    SCOPED_TRACE(c.target);
    bench(std::string("target = ") + c.target +
          "\ntarget_clock_hz = " + std::to_string(c.clock_hz) + "\n");
    const std::vector<uint8_t> flash = program_image(c), eeprom = data_image(c);
    dir.write("code.hex", make_hex(flash));
    dir.write("data.eep", make_hex(eeprom));
    const std::string detected = std::string("Detected device is ") + c.name + ".\n";

    RunResult r = run_sim(dir, {"-PA5", "code.hex", "data.eep"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, detected +
                         "Flash: Erasing...Writing...Verifying...Passed.\n"
                         "EEPROM: Writing...Verifying...Passed.\n");
    r = run_sim(dir, {"-PA5", "-RP"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(first_difference(read_hex_image(r.out, c.flash), flash), -1);
    r = run_sim(dir, {"-PA5", "-RE"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(first_difference(read_hex_image(r.out, c.eeprom), eeprom), -1);
    r = run_sim(dir, {"-PA5", "-E"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, detected + "Erased.\n");
    EXPECT_EQ(first_difference(chip_flash(c.flash), std::vector<uint8_t>(c.flash, 0xFF)), -1);
  }
}

// A fuse written and read back through the universal command.
TEST_F(ArduinoIspE2e, FusesThroughTheUniversalCommand) {
  bench("target = mega328P\n");
  RunResult r = run_sim(dir, {"-PA5", "-FL11100010", "-FH11010001"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            DETECTED_328P + "Fuse Low byte was programmed.\nFuse High byte was programmed.\n");
  const Report report = read_report(dir);
  EXPECT_EQ(report.at("fuse_low"), "E2");
  EXPECT_EQ(report.at("fuse_high"), "D1");
}

// Opening the port resets the board: whatever boot loader runs first is
// sent away, the sketch's set-up waited out, at its speed or another.
TEST_F(ArduinoIspE2e, GetsPastTheBoardsResetAndBootLoader) {
  const struct {
    const char *name;
    std::string lines;
    std::string port;
  } cases[] = {
      {"optiboot", "bootloader = optiboot\n", "-PA5"},
      {"ATmegaBOOT", "bootloader = atmegaboot\n", "-PA5"},
      {"none", "bootloader = none\n", "-PA5"},
      {"a sketch at 115200", "bootloader = none\nsketch_baud = 115200\n", "-PA5:115200"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench("target = mega328P\n" + c.lines);
    use_examples();
    const RunResult r = run_sim(dir, {c.port, "main.hex"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, DETECTED_328P + "Flash: Erasing...Writing...Verifying...Passed.\n");
    EXPECT_EQ(first_difference(chip_flash(), example_flash()), -1);
  }
}

// Where no sketch answers in step, the run ends in the message and the
// link's exit code within the bounded time; the clock test, which needs an
// SCK pulse of its own, is refused.
TEST_F(ArduinoIspE2e, RefusalsAndNoAnswer) {
  const struct {
    const char *name;
    std::string lines;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"nothing on the port",
       "cable = none\n",
       {"-PA5", "-R"},
       3,
       "No ArduinoISP on the \\\\.\\COM5.\n"},
      {"another speed", "", {"-PA5:57600", "-R"}, 3, "No ArduinoISP on the \\\\.\\COM5.\n"},
      {"a boot loader alone",
       "cable = bootloader\n",
       {"-PA5", "-R"},
       3,
       "No ArduinoISP on the \\\\.\\COM5.\n"},
      {"no chip", "target = none\n", {"-PA5", "-R"}, 4, "Device connection failed.\n"},
      {"the clock test",
       "",
       {"-PA5", "-Z"},
       3,
       "This programmer cannot pulse SCK on its own: there is no clock test (-Z) on it.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dir.renew();
    dir.write(
        "qovik-bench.ini",
        bench_file("ports = COM1 COM5\ncable = arduinoisp\ncable_port = COM5\ntarget = mega328P\n" +
                   c.lines));
    const RunResult r = run_sim(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    const Report report = read_report(dir);
    EXPECT_LT(std::stoull(report.at("virtual_us")), 6000000ull);
  }
}

}  // namespace

namespace {

// -h lists -PA and -PO after the usage text, which stays as it is.
TEST_F(ArduinoIspE2e, HelpListsTheOptions) {
  const RunResult r = run_sim(dir, {"-h"});
  EXPECT_EQ(r.code, 0) << r.err;
  const size_t usage = r.out.find("Control port [-pc1]");
  for (const char *line :
       {"Control port ArduinoISP : -PA<n>[:<baud>]", "Board's own boot loader : -PO<n>[:<baud>]"}) {
    const size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
    EXPECT_GT(at, usage) << line;
  }
}

}  // namespace
