// qovik-sim -PO on the bench's Arduino board programming its own chip
// through its boot loader, optiboot or ATmegaBOOT: flash written, verified
// and read back, whole pages always, EEPROM where the boot loader has it,
// and the refusals of what a boot loader cannot do.
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

const std::string DETECTED = "Detected device is ATmega328P.\n";
const std::string NO_BOOT_LOADER = "No boot loader on the \\\\.\\COM5.\n";

class BootLoaderE2e : public E2e {
 protected:
  void bench(const std::string &lines) {
    dir.renew();
    dir.write("qovik-bench.ini",
              bench_file("ports = COM1 COM5\ncable = bootloader\ncable_port = COM5\n"
                         "target = mega328P\nstate = chip.state\n" +
                         lines));
  }
};

std::vector<uint8_t> pattern(uint32_t n, uint8_t seed) {
  std::vector<uint8_t> out(32768, 0xFF);
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// A program that ends in the middle of a page, written over an older one:
// the page is written whole (its tail erased), a blank page within the
// image too, and what lies past the image stays.
TEST_F(BootLoaderE2e, WritesWholePagesOverAnOlderProgram) {
  const struct {
    const char *name;
    std::string lines;
    std::string port;
  } cases[] = {
      {"optiboot", "", "-PO5"},
      {"ATmegaBOOT at 57600", "bootloader = atmegaboot\nbootloader_baud = 57600\n", "-PO5:57600"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench(c.lines);
    dir.write("old.hex", make_hex(pattern(4096, 1)));
    RunResult r = run_sim(dir, {c.port, "old.hex"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<uint8_t> code = pattern(1000, 50);
    for (uint32_t i = 256; i < 384; ++i) code[i] = 0xFF;  // a blank page within the image
    dir.write("code.hex", make_hex(std::vector<uint8_t>(code.begin(), code.begin() + 1000)));
    r = run_sim(dir, {c.port, "code.hex"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, DETECTED + "Flash: Writing...Verifying...Passed.\n");
    std::vector<uint8_t> expected = pattern(4096, 1);
    std::copy(code.begin(), code.begin() + 1024, expected.begin());  // up to the page's end
    EXPECT_EQ(first_difference(chip_flash(), expected), -1);
    r = run_sim(dir, {c.port, "-RP"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(first_difference(read_hex_image(r.out, 32768), expected), -1);
  }
}

// ATmegaBOOT has EEPROM pages; optiboot's would land in flash, so EEPROM
// files and read-outs are refused on it.
TEST_F(BootLoaderE2e, EepromWhereTheBootLoaderHasIt) {
  std::vector<uint8_t> data(1024, 0xFF);
  for (uint32_t i = 0; i < 300; ++i) data[i] = static_cast<uint8_t>(i * 3);
  bench("bootloader = atmegaboot\n");
  dir.write("data.eep", make_hex(data));
  RunResult r = run_sim(dir, {"-PO5:19200", "data.eep"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, DETECTED + "EEPROM: Writing...Verifying...Passed.\n");
  EXPECT_EQ(first_difference(chip_eeprom(), data), -1);
  r = run_sim(dir, {"-PO5:19200", "-RE"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(read_hex_image(r.out, 1024), data), -1);
}

// What a boot loader cannot do is refused with one line before anything is
// written; data in its own section is refused too.
TEST_F(BootLoaderE2e, RefusesWhatABootLoaderCannotDo) {
  const std::vector<uint8_t> top = [] {
    std::vector<uint8_t> image(32768, 0xFF);
    image[0x7E00] = 0x12;
    return image;
  }();
  const struct {
    const char *name;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"erase", {"-PO5", "-E"}, 3, DETECTED + "A boot loader cannot erase the chip (-E).\n"},
      {"fuse read",
       {"-PO5", "-RF"},
       3,
       DETECTED + "A boot loader cannot read or write fuses and lock bits.\n"},
      {"fuse write",
       {"-PO5", "code.hex", "-FL11100010"},
       3,
       DETECTED + "A boot loader cannot read or write fuses and lock bits.\n"},
      {"lock bits",
       {"-PO5", "-L"},
       3,
       DETECTED + "A boot loader cannot read or write fuses and lock bits.\n"},
      {"EEPROM file",
       {"-PO5", "code.hex", "data.eep"},
       3,
       DETECTED + "This boot loader cannot reach the EEPROM.\n"},
      {"EEPROM read", {"-PO5", "-RE"}, 3, DETECTED + "This boot loader cannot reach the EEPROM.\n"},
      {"its own section",
       {"-PO5", "top.hex"},
       1,
       DETECTED + "Flash: error: data at 0x7E00 and above is the boot loader's own section.\n"},
      {"the clock test",
       {"-PO5", "-Z"},
       3,
       "This programmer cannot pulse SCK on its own: there is no clock test (-Z) on it.\n"},
      {"another speed", {"-PO5:19200", "-R"}, 3, NO_BOOT_LOADER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bench("");
    dir.write("code.hex", make_hex(pattern(200, 9)));
    dir.write("data.eep", make_hex(std::vector<uint8_t>(16, 0x55)));
    dir.write("top.hex", make_hex(top));
    const RunResult r = run_sim(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(first_difference(chip_flash(), std::vector<uint8_t>(32768, 0xFF)), -1);
  }
}

}  // namespace
