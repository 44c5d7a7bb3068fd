// The bench file: defaults, every key's values, and the error line with
// exit code 7 for everything the bench cannot be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "bench_test_util.h"
#include "platform/platform.h"
#include "probe_target.h"

namespace {

// Fixture that feeds bench files to the parser and to platform_begin. The probe is cleared before
// each test because some tests plant a set-up failure in it, and the bench is reset afterwards
// even when an assertion ended the test early.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { probe_reset(); }
  void TearDown() override { bench_reset(); }
  // Loads `text` as qovik-bench.ini; the exit code and what went to stderr.
  int load(const std::string &text, BenchConfig &config, std::string *errors = nullptr) {
    write_text("qovik-bench.ini", text);
    // Defaults are put back on each call, so a test may load several texts into one record without
    // values from an earlier text showing through.
    bench_config_defaults(config);
    // The capture spans the load alone, and it is collected even when the caller passes no
    // `errors`, because a capture left open would swallow later output.
    testing::internal::CaptureStderr();
    int code = bench_config_load("qovik-bench.ini", config);
    std::string printed = testing::internal::GetCapturedStderr();
    if (errors != nullptr) *errors = printed;
    return code;
  }
  // As a member it exists before SetUp runs and is destroyed after TearDown, so bench_reset still
  // finds the scratch in place.
  WorkingScratch scratch{"bench"};
};

// Pins each default separately, since the tests below rely on them: a text that names just one key
// is judged against the rest of this workbench.
TEST_F(ConfigTest, DefaultsAreTheDefaultWorkbench) {
  BenchConfig config;
  bench_config_defaults(config);
  // The loop includes index 0, which is no port number, so slot 0 has to stay clear too; port
  // numbers index the arrays directly.
  for (int com = 0; com <= BENCH_COM_PORTS; ++com)
    EXPECT_EQ(config.com_present[com], com == 1 || com == 2);
  for (int lpt = 0; lpt <= BENCH_LPT_PORTS; ++lpt) EXPECT_EQ(config.lpt_present[lpt], lpt == 1);
  EXPECT_EQ(config.cable, CABLE_COM);
  EXPECT_EQ(config.cable_port_class, 'C');
  EXPECT_EQ(config.cable_port_number, 1);
  EXPECT_EQ(config.bridge_revision, 4);
  EXPECT_EQ(config.bridge_baud, 115200u);
  EXPECT_EQ(config.stale, 0u);
  EXPECT_STREQ(config.target, "mega328P");
  EXPECT_EQ(config.has_signature, 0);
  EXPECT_EQ(config.power_on, 1);
  EXPECT_EQ(config.target_clock_hz, 1000000u);
  EXPECT_STREQ(config.flash_file, "");
  EXPECT_STREQ(config.eeprom_file, "");
  EXPECT_EQ(config.has_fuses, 0);
  EXPECT_EQ(config.calibration_count, 0);
  EXPECT_EQ(config.save, 0);
  EXPECT_STREQ(config.report_file, "");
  EXPECT_STREQ(config.trace_file, "");
  EXPECT_EQ(config.counter_hz, 10000000u);
  EXPECT_EQ(config.sync_after, 1u);
  EXPECT_EQ(config.stuck, STUCK_NONE);
  // -1 stands for never. Zero could not serve, because unplug_after = 0 is a valid setting of its
  // own.
  EXPECT_EQ(config.unplug_after, -1);
  EXPECT_EQ(config.miso_noise, 0.0);
  EXPECT_EQ(config.uart_needs_open, 0);
}

// A bench file that does not exist is no error: the load returns 0 and must leave every byte of
// the record as the defaults set it.
TEST_F(ConfigTest, MissingFileKeepsTheDefaults) {
  BenchConfig config;
  bench_config_defaults(config);
  // The record's bytes before and after the load, compared as bytes: a copy
  // of the record need not copy its padding.
  unsigned char before[sizeof config], after[sizeof config];
  memcpy(before, &config, sizeof config);
  EXPECT_EQ(bench_config_load("no-such-bench.ini", config), 0);
  memcpy(after, &config, sizeof config);
  EXPECT_EQ(memcmp(before, after, sizeof before), 0);
}

TEST_F(ConfigTest, EveryKeyTakesItsValues) {
  // Just the end-of-file record of Intel HEX: a readable, well-formed file that carries no data.
  write_text("chip.hex", ":00000001FF\n");
  write_text("data.eep", ":00000001FF\n");
  BenchConfig c;
  // The text also mixes the layouts the parser must accept: a CRLF ending, comments on their own
  // line and after a value, empty and blank lines, port names in either case, and a key with no
  // spaces around its equals sign.
  ASSERT_EQ(load("# a whole bench\r\n"
                 "ports = COM1 com9 LPT2 lpt3   # trailing comment\n"
                 "\n"
                 "   \t\n"
                 "cable = stk200\n"
                 "cable_port = LPT2\n"
                 "bridge_revision = none\n"
                 "bridge_baud = 38400\n"
                 "stale = 13\n"
                 "target=90S2313\n"
                 "signature = 1e 91 0A\n"
                 "power = off\n"
                 "target_clock_hz = 8000000\n"
                 "flash = chip.hex\n"
                 "eeprom = data.eep\n"
                 "fuses = 62 d9 FF fc\n"
                 "calibration = 9A 9B\n"
                 "save = yes\n"
                 "report = report.txt\n"
                 "trace = trace.txt\n"
                 "counter_hz = 0\n"
                 "sync_after = 3\n"
                 "stuck = eeprom 1f\n"
                 "unplug_after = 1000\n"
                 "miso_noise = 0.001 42\n",
                 c),
            0);
  EXPECT_EQ(c.com_present[1], 1);
  // COM2 is present by default, so its absence here, like that of LPT1 below, shows that a ports
  // line replaces the default set and does not add to it.
  EXPECT_EQ(c.com_present[2], 0);
  EXPECT_EQ(c.com_present[9], 1);
  EXPECT_EQ(c.lpt_present[1], 0);
  EXPECT_EQ(c.lpt_present[2], 1);
  EXPECT_EQ(c.lpt_present[3], 1);
  EXPECT_EQ(c.cable, CABLE_STK200);
  EXPECT_EQ(c.cable_port_class, 'L');
  EXPECT_EQ(c.cable_port_number, 2);
  // The word none becomes -1, which keeps it apart from revision 0, a value the parser also
  // accepts.
  EXPECT_EQ(c.bridge_revision, -1);
  EXPECT_EQ(c.bridge_baud, 38400u);
  EXPECT_EQ(c.stale, 13u);
  EXPECT_STREQ(c.target, "90S2313");
  EXPECT_EQ(c.has_signature, 1);
  EXPECT_EQ(c.signature[0], 0x1E);
  EXPECT_EQ(c.signature[1], 0x91);
  EXPECT_EQ(c.signature[2], 0x0A);
  EXPECT_EQ(c.power_on, 0);
  EXPECT_EQ(c.target_clock_hz, 8000000u);
  EXPECT_STREQ(c.flash_file, "chip.hex");
  EXPECT_STREQ(c.eeprom_file, "data.eep");
  EXPECT_EQ(c.has_fuses, 1);
  EXPECT_EQ(c.fuses[0], 0x62);
  EXPECT_EQ(c.fuses[1], 0xD9);
  EXPECT_EQ(c.fuses[2], 0xFF);
  EXPECT_EQ(c.fuses[3], 0xFC);
  EXPECT_EQ(c.calibration_count, 2);
  EXPECT_EQ(c.calibration[0], 0x9A);
  EXPECT_EQ(c.calibration[1], 0x9B);
  EXPECT_EQ(c.save, 1);
  EXPECT_STREQ(c.report_file, "report.txt");
  EXPECT_STREQ(c.trace_file, "trace.txt");
  // Zero is a legal counter frequency, while the same value for target_clock_hz is refused in the
  // error table below.
  EXPECT_EQ(c.counter_hz, 0u);
  EXPECT_EQ(c.sync_after, 3u);
  EXPECT_EQ(c.stuck, STUCK_EEPROM);
  // The address is read as hex without a prefix: 1f is 0x1F, or 31.
  EXPECT_EQ(c.stuck_address, 0x1Fu);
  EXPECT_EQ(c.unplug_after, 1000);
  EXPECT_DOUBLE_EQ(c.miso_noise, 0.001);
  EXPECT_EQ(c.miso_noise_seed, 42u);
  EXPECT_EQ(bench_config_line("ports"), 2u);
  EXPECT_EQ(bench_config_line("miso_noise"), 25u);
  EXPECT_EQ(bench_config_line("trace"), 20u);
}

// With no cable_port the cable lands on port 1 of the class it needs, L or C. A given cable_port
// wins, may stand before the cable line, and need not be in the ports list: COM200 loads although
// the default PC lacks it.
TEST_F(ConfigTest, CablePortDefaultsToTheFirstPortOfTheCablesKind) {
  struct Case {
    const char *text;
    char port_class;
    uint16_t number;
  };
  // clang-format off
  const Case cases[] = {
      {"cable = lpt\n", 'L', 1},         {"cable = byteblaster\n", 'L', 1},
      {"cable = bridge\n", 'C', 1},      {"cable = com\n", 'C', 1},
      {"cable = bridge\ncable_port = COM200\n", 'C', 200},
      {"cable_port = LPT3\ncable = xilinx\n", 'L', 3},
      {"ports = COM4\ncable_port = COM4\n", 'C', 4},
  };
  // clang-format on
  for (const Case &c : cases) {
    BenchConfig config;
    EXPECT_EQ(load(c.text, config), 0) << c.text;
    EXPECT_EQ(config.cable_port_class, c.port_class) << c.text;
    EXPECT_EQ(config.cable_port_number, c.number) << c.text;
  }
}

// Edge values that must load, each with a check on the parsed record. The checks are lambdas
// without captures, because those convert to the plain function pointer the table holds.
TEST_F(ConfigTest, SmallerValuesAndEdges) {
  struct Case {
    const char *text;
    bool (*check)(const BenchConfig &);
  };
  // clang-format off
  const Case cases[] = {
      {"ports =\n", [](const BenchConfig &c) { return c.com_present[1] == 0 && c.lpt_present[1] == 0; }},
      {"ports = COM255\n", [](const BenchConfig &c) { return c.com_present[255] == 1; }},
      {"target = none\n", [](const BenchConfig &c) { return c.target[0] == 0; }},
      {"calibration = 01 02 03 04\n", [](const BenchConfig &c) { return c.calibration_count == 4; }},
      {"bridge_revision = 254\n", [](const BenchConfig &c) { return c.bridge_revision == 254; }},
      {"bridge_revision = 0\n", [](const BenchConfig &c) { return c.bridge_revision == 0; }},
      {"stale = 1000000\n", [](const BenchConfig &c) { return c.stale == 1000000u; }},
      {"unplug_after = 0\n", [](const BenchConfig &c) { return c.unplug_after == 0; }},
      {"unplug_after = never\n", [](const BenchConfig &c) { return c.unplug_after == -1; }},
      {"stuck = flash 7FFF\n",
       [](const BenchConfig &c) { return c.stuck == STUCK_FLASH && c.stuck_address == 0x7FFF; }},
      {"stuck = none\n", [](const BenchConfig &c) { return c.stuck == STUCK_NONE; }},
      {"miso_noise = 1 0\n", [](const BenchConfig &c) { return c.miso_noise == 1.0; }},
      {"miso_noise = 1e-3 5\n",
       [](const BenchConfig &c) { return c.miso_noise == 0.001 && c.miso_noise_seed == 5; }},
      {"miso_noise = 0.5 9\nmiso_noise = none\n", [](const BenchConfig &c) { return c.miso_noise == 0.0; }},
      {"save = no\n", [](const BenchConfig &c) { return c.save == 0; }},
      {"uart_needs_open = yes\n", [](const BenchConfig &c) { return c.uart_needs_open == 1; }},
      {"cable = usbasp\nusb_devices = Other USBasp\nusbasp_firmware = old\nusb_access = busy\n",
       [](const BenchConfig &c) {
         // The device list is split at blanks, so "Other USBasp" is two devices and not one
         // product name with a space in it.
         return c.cable == CABLE_USBASP && c.usb_device_count == 2 &&
                std::string(c.usb_products[0]) == "Other" && std::string(c.usb_products[1]) == "USBasp" &&
                c.usbasp_old_firmware == 1 && c.usb_access == USB_ACCESS_BUSY;
       }},
      {"cable = usbasp\n", [](const BenchConfig &c) {
         // Choosing the usbasp cable without a usb_devices line still gives one device, with
         // current firmware and free access.
         return c.usb_device_count == 1 && std::string(c.usb_products[0]) == "USBasp" &&
                c.usbasp_old_firmware == 0 && c.usb_access == USB_ACCESS_OK;
       }},
      {"cable = none\ncable_port = LPT2\n", [](const BenchConfig &c) { return c.cable == CABLE_NONE; }},
      {"counter_hz = 10000000000\n", [](const BenchConfig &c) { return c.counter_hz == 10000000000ULL; }},
      {"power = on\npower = off\n", [](const BenchConfig &c) { return c.power_on == 0; }},  // last one holds
      {"target = tiny85\nsignature = FF FF FF\n",
       [](const BenchConfig &c) { return c.signature[0] == 0xFF && c.has_signature == 1; }},
      {"cable = arduinoisp\n",
       [](const BenchConfig &c) { return c.cable == CABLE_ARDUINOISP && c.cable_port_class == 'C' &&
                                         c.boot_loader == BOOT_OPTIBOOT && c.sketch_baud == 19200; }},
      {"cable = arduinoisp\nbootloader = none\nsketch_baud = 115200\n",
       [](const BenchConfig &c) { return c.boot_loader == BOOT_NONE && c.sketch_baud == 115200; }},
      {"cable = bootloader\nbootloader = atmegaboot\nbootloader_baud = 57600\n",
       [](const BenchConfig &c) { return c.cable == CABLE_BOOTLOADER && c.boot_loader == BOOT_ATMEGABOOT &&
                                         c.boot_baud == 57600; }},
  };
  // clang-format on
  for (const Case &c : cases) {
    BenchConfig config;
    // The text is the failure message here and below, since the loop would otherwise not tell
    // which row failed.
    EXPECT_EQ(load(c.text, config), 0) << c.text;
    EXPECT_TRUE(c.check(config)) << c.text;
  }
}

// Each text holds one mistake, and the load must answer with exit code 7 and a single line on
// stderr that names the file, the line and the reason.
TEST_F(ConfigTest, ErrorsNameTheLineAndExitWithSeven) {
  struct Case {
    const char *text;
    uint32_t line;
    const char *reason;  // a part of the reason
  };
  // A word one byte too long for the parser's buffer is named by '?'.
  static const std::string long_port = "ports = COM" + std::string(61, '1') + "\n";
  const Case cases[] = {
      {"colour = red\n", 1, "unknown key 'colour'"},
      {long_port.c_str(), 1, "bad port name '?'"},
      {"ports = COM01\n", 1, "COM01"},
      {"# fine\nPorts = COM1\n", 2, "unknown key 'Ports'"},
      {"ports COM1\n", 1, "key = value"},
      {"\n\ncable =\n", 3, "no value"},
      {"ports = COM1 COM0\n", 1, "COM0"},
      {"ports = COM256\n", 1, "COM256"},
      {"ports = LPT4\n", 1, "LPT4"},
      {"ports = USB1\n", 1, "USB1"},
      {"cable = parport\n", 1, "parport"},
      {"bootloader = caterina\n", 1, "caterina"},
      {"sketch_baud = 0\n", 1, "'0'"},
      {"bootloader_baud = fast\n", 1, "fast"},
      {"cable = bootloader\nbootloader = none\n", 2, "needs a boot loader"},
      {"cable = bootloader\ntarget = none\n", 2, "the board's own chip"},
      {"cable_port = LPT0\n", 1, "LPT0"},
      {"cable = lpt\ncable_port = COM1\n", 2, "LPT port"},
      {"cable_port = LPT1\n", 1, "COM port"},
      {"bridge_revision = 255\n", 1, "255"},
      {"bridge_revision = -1\n", 1, "-1"},
      {"bridge_baud = 0\n", 1, "'0'"},
      {"bridge_baud = 115200 baud\n", 1, "115200 baud"},
      {"stale = 1000001\n", 1, "1000001"},
      {"target = mega999\n", 1, "unknown target 'mega999'"},
      {"target = ATmega328P\n", 1, "ATmega328P"},
      {"signature = 1E 95\n", 1, "three hex bytes"},
      {"signature = 1E 95 0F 00\n", 1, "three hex bytes"},
      {"signature = 1E 95 F\n", 1, "three hex bytes"},
      {"signature = 1E 95 0G\n", 1, "three hex bytes"},
      {"power = maybe\n", 1, "maybe"},
      {"target_clock_hz = 0\n", 1, "'0'"},
      {"target_clock_hz = 1e6\n", 1, "1e6"},
      {"target_clock_hz = 99999999999\n", 1, "99999999999"},
      {"fuses = 62 D9 FF\n", 1, "four hex bytes"},
      {"calibration = 01 02 03 04 05\n", 1, "one to four"},
      {"save = true\n", 1, "true"},
      {"uart_needs_open = 1\n", 1, "'1'"},
      {"cable = usbasp\ncable_port = COM1\n", 2, "on the USB, not on a port"},
      {"usb_devices = A B C D E F G H I\n", 1, "more than 8"},
      {"usb_devices = ProductStringOfThirtyTwoLettersXY\n", 1, "too long"},
      {"usbasp_firmware = 2011\n", 1, "2011"},
      {"usb_access = never\n", 1, "ok, denied or busy"},
      {"counter_hz = 10000000001\n", 1, "10000000001"},
      {"sync_after = 0\n", 1, "'0'"},
      {"stuck = flash\n", 1, "flash ADDR"},
      {"stuck = sram 10\n", 1, "flash ADDR"},
      {"stuck = flash 10 20\n", 1, "flash ADDR"},
      {"stuck = flash 123456789\n", 1, "flash ADDR"},
      {"unplug_after = -5\n", 1, "-5"},
      {"miso_noise = 0.5\n", 1, "P SEED"},
      {"miso_noise = 1.5 1\n", 1, "P in 0..1"},
      {"miso_noise = nan 1\n", 1, "P in 0..1"},
      {"miso_noise = 0.1 x\n", 1, "P in 0..1"},
      {"miso_noise = 0x0.1p0 1\n", 1, "P in 0..1"},
      {"miso_noise = inf 1\n", 1, "P in 0..1"},
      {"flash = missing.hex\n", 1, "cannot read 'missing.hex'"},
      {"ports = COM1\n\neeprom = .\n", 3, "cannot read '.'"},
  };
  for (const Case &c : cases) {
    BenchConfig config;
    std::string errors;
    EXPECT_EQ(load(c.text, config, &errors), 7) << c.text;
    std::string prefix = "qovik-bench.ini (" + std::to_string(c.line) + ") : ";
    // rfind with position 0 can match just at the start, so nothing may be printed ahead of the
    // file name. For the last row of the table the prefix is "qovik-bench.ini (3) : ".
    EXPECT_EQ(errors.rfind(prefix, 0), 0u) << c.text << " printed " << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << c.text << " printed " << errors;
    EXPECT_EQ(errors.back(), '\n');
    // One newline in all, together with the check that it is the last character, means exactly one
    // line: loading stops at the first error and reports nothing more.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

// Walks down through the two limits, first the line buffer and then the file name's buffer. Which
// message appears tells which limit was hit.
TEST_F(ConfigTest, OverlongLineIsRefusedNotSplit) {
  BenchConfig config;
  std::string errors;
  EXPECT_EQ(load("ports = COM1\nreport = " + std::string(700, 'r') + "\n", config, &errors), 7);
  EXPECT_EQ(errors, "qovik-bench.ini (2) : line too long\n");
  // A last line that fills the line buffer exactly but ends the file is whole.
  std::string last = "report = " + std::string(511 - 9, 'r');
  // Here the line has 9 + 502 = 511 characters and no newline. The complaint is about the name and
  // not the line, which proves that the line itself was read whole.
  EXPECT_EQ(load("ports = COM1\n" + last, config, &errors), 7);
  EXPECT_NE(errors.find("qovik-bench.ini (2) : file name too long"), std::string::npos) << errors;
  // A line of 309 characters is well within the line limit, so the name's length alone is at
  // fault.
  EXPECT_EQ(load("report = " + std::string(300, 'r') + "\n", config, &errors), 7);
  EXPECT_NE(errors.find("qovik-bench.ini (1) : file name too long"), std::string::npos) << errors;
  // 255 characters and the terminator fit the name's buffer; one more does not.
  EXPECT_EQ(load("report = " + std::string(256, 'r') + "\n", config, &errors), 7);
  EXPECT_NE(errors.find("qovik-bench.ini (1) : file name too long"), std::string::npos) << errors;
  // Asserted, because the comparison after it is meaningless if the load failed and left the name
  // unset.
  ASSERT_EQ(load("report = " + std::string(255, 'r') + "\n", config, &errors), 0) << errors;
  EXPECT_EQ(std::string(config.report_file), std::string(255, 'r'));
}

// With save = yes the memory files may be absent at the start, whereas the error table shows a
// missing flash file refused without it.
TEST_F(ConfigTest, SavedChipMayStartFromFilesNotYetMade) {
  BenchConfig config;
  // The save line comes last, so the parser cannot reject the missing files at the moment it reads
  // their keys; the outcome must not depend on key order.
  EXPECT_EQ(load("flash = new.hex\neeprom = new.eep\nsave = yes\n", config), 0);
  std::string errors;
  // The exemption covers missing files only. "." exists but is a directory, so it is still
  // refused, and the error names the flash line.
  EXPECT_EQ(load("save = yes\nflash = .\n", config, &errors), 7);
  EXPECT_EQ(errors, "qovik-bench.ini (2) : cannot read '.'\n");
}

TEST_F(ConfigTest, PlatformBeginStopsWithSevenOnABadBenchFile) {
  write_text("qovik-bench.ini", "ports = COM1\n# comment\ncable = serial\n");
  testing::internal::CaptureStderr();
  int code = platform_begin();
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(errors, "qovik-bench.ini (3) : unknown cable 'serial'\n");
}

TEST_F(ConfigTest, PlatformBeginReadsTheBenchFileOfTheWorkingDirectory) {
  write_text("qovik-bench.ini", "ports = LPT2\ncable = lattice\ncable_port = LPT2\n");
  // Asserted, since the port accesses below need a running bench.
  ASSERT_EQ(platform_begin(), 0);
  // The Lattice cable on LPT2: its D6 -> PE loop-back answers there.
  port_write(0x278, 0x40);
  EXPECT_EQ(port_read(0x279) & 0x20, 0x20);
  // The low half matters: a floating PE pin also reads high, so only a bit that falls with D6
  // proves that the loop-back is there.
  port_write(0x278, 0x00);
  EXPECT_EQ(port_read(0x279) & 0x20, 0x00);
  EXPECT_EQ(port_read(0x379), 0xFF);  // no LPT1 on this PC
  // Pairs with the successful platform_begin; the tests in which it fails do not call
  // platform_end.
  platform_end();
}

// The file can be read, so the load itself has no complaint; the failure comes later, from setting
// up the target, and must still be printed in the bench file's format with the line of the flash
// key.
TEST_F(ConfigTest, TargetSetUpFailureIsABenchFileError) {
  write_text("chip.hex", "not hex\n");
  write_text("qovik-bench.ini", "target = tiny85\n\nflash = chip.hex\n");
  // Planted before platform_begin, which is when the bench sets its target up and picks up the
  // result and the reason.
  probe.setup_result = 1;
  probe.setup_reason = "chip.hex: bad record";
  testing::internal::CaptureStderr();
  int code = platform_begin();
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(errors, "qovik-bench.ini (3) : chip.hex: bad record\n");
}

// The line of the memory file the reason names; a reason naming the flash
// file is the flash line even where the EEPROM file's name is a part of it.
TEST_F(ConfigTest, TargetSetUpFailureNamesTheLineOfItsFile) {
  struct Case {
    const char *reason;
    uint32_t line;
  };
  const Case cases[] = {
      {"data.hex: bad record", 2},
      {"a.hex: bad record", 3},
      {"no such chip", 2},
  };
  // Both files must exist, because without save = yes an unreadable memory file would stop the
  // load before the target is set up.
  write_text("data.hex", ":00000001FF\n");
  write_text("a.hex", ":00000001FF\n");
  write_text("qovik-bench.ini", "target = tiny85\nflash = data.hex\neeprom = a.hex\n");
  for (const Case &c : cases) {
    // Clears what the previous round left in the probe; the failure is planted after it, as the
    // reset would otherwise wipe it.
    probe_reset();
    probe.setup_result = 1;
    probe.setup_reason = c.reason;
    testing::internal::CaptureStderr();
    int code = platform_begin();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 7) << c.reason;
    EXPECT_EQ(errors, "qovik-bench.ini (" + std::to_string(c.line) + ") : " + c.reason + "\n");
  }
}

// Output files are tried when the platform starts, so a path that cannot be written ends the run
// with code 7 at once and not after the work is done.
TEST_F(ConfigTest, UnwritableOutputsAreBenchFileErrors) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"trace = no-such-dir/t.txt\n", "qovik-bench.ini (1) : cannot write 'no-such-dir/t.txt'\n"},
      {"ports = COM1\nreport = .\n", "qovik-bench.ini (2) : cannot write '.'\n"},
  };
  for (const Case &c : cases) {
    write_text("qovik-bench.ini", c.text);
    testing::internal::CaptureStderr();
    int code = platform_begin();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 7) << c.text;
    EXPECT_EQ(errors, c.expected);
  }
}

}  // namespace
