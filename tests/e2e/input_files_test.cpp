// What the settings file and the hex files hold reaches the chip whole, or
// the run is refused before the cable is opened: data no chip can hold, a
// settings file that cannot be read, more arguments than the list takes,
// and files whatever their line ends.
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/support/system.h"

namespace {

const std::string kTooMany = "Too many arguments (19 at most, settings lines included).\n";
const std::string kAccess = "qovik.ini : File access failure.\n";
const std::string kProgramSize = "error: program size > memory size.\n";
const std::string kDataSize = "error: data size > memory size.\n";

std::vector<std::string> repeated(const std::string &argument, size_t n,
                                  std::vector<std::string> then = {}) {
  std::vector<std::string> args(n, argument);
  args.insert(args.end(), then.begin(), then.end());
  return args;
}

std::string lines(const std::string &line, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += line + "\n";
  return text;
}

// The same text with every line end replaced by `end`.
std::string with_line_ends(const std::string &text, const std::string &end) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    out += text[i] == '\n' ? end : std::string(1, text[i]);
  }
  return out;
}

// Whether a file's mode keeps this user from reading it: on POSIX systems but
// for root. On Windows the mode only makes a file read-only, and a settings
// file so marked is read (the argument tests show it).
#ifdef _WIN32
bool mode_denies_reading() { return false; }
#else
bool mode_denies_reading() { return geteuid() != 0; }
#endif

enum Settings { NO_SETTINGS, SETTINGS_TEXT, SETTINGS_DIRECTORY, SETTINGS_NOT_READABLE };

TEST_F(E2e, RefusedBeforeTheCableOpens) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    Settings settings;
    std::string settings_text;
    std::string on_path;  // a qovik.ini along PATH; empty: none
    std::vector<std::string> args;
    int code;
    std::string err;
    bool usage;  // the usage text follows
  };
  const std::string hex = source_text("examples/main.hex"), eep = source_text("examples/main.eep");
  const std::string far_hex = ":02000004FFFEFD\n:0100000042BD\n:00000001FF\n";  // 42 at 0xFFFE0000
  const std::string s3_hex = "S306FFFFFF0042BA\nS9030000FC\n";                  // 42 at 0xFFFFFF00
  const std::string far_eep = ":0110000042AD\n:00000001FF\n";                   // 42 at 0x1000
  // clang-format off
  const Case cases[] = {
      {"flash data above a linear base of FFFE", {{"far.hex", far_hex}}, NO_SETTINGS, "", "", {"far.hex"}, 1,
       kProgramSize, false},
      {"flash data at S3 address FFFFFF00", {{"far.hex", s3_hex}}, NO_SETTINGS, "", "", {"far.hex"}, 1, kProgramSize,
       false},
      {"EEPROM data above 4 KiB", {{"far.eep", far_eep}}, NO_SETTINGS, "", "", {"far.eep"}, 1, kDataSize, false},
      {"a good flash file, then EEPROM data above 4 KiB", {{"main.hex", hex}, {"far.eep", far_eep}}, NO_SETTINGS, "",
       "", {"main.hex", "far.eep"}, 1, kDataSize, false},
      {"qovik.ini is a directory", {{"main.hex", hex}}, SETTINGS_DIRECTORY, "", "", {"-W", "main.hex"}, 2, kAccess,
       false},
      // The first qovik.ini found is the one: -Q on PATH would be a syntax error.
      {"an unreadable qovik.ini is not passed over", {{"main.hex", hex}}, SETTINGS_DIRECTORY, "", "-Q\n",
       {"main.hex"}, 2, kAccess, false},
      {"qovik.ini without read permission", {{"main.hex", hex}}, SETTINGS_NOT_READABLE, "-V\n", "-Q\n", {"main.hex"},
       2, kAccess, false},
      {"files as the 20th and 21st arguments", {{"main.hex", hex}, {"main.eep", eep}}, NO_SETTINGS, "", "",
       repeated("-D3", 19, {"main.hex", "main.eep"}), 5, kTooMany, true},
      {"settings lines count towards the 19", {{"main.hex", hex}, {"main.eep", eep}}, SETTINGS_TEXT, lines("-D3", 10),
       "", repeated("-D3", 8, {"main.hex", "main.eep"}), 5, kTooMany, true},
      {"20 settings lines", {{"main.hex", hex}}, SETTINGS_TEXT, lines("-D3", 19) + "main.hex\n", "", {}, 5, kTooMany,
       true},
  };
  // clang-format on
  const std::string usage = run_sim(dir, {}).err;
  ASSERT_EQ(usage.rfind("QOVIK - AVR Serial Programming tool", 0), 0u) << usage;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings == SETTINGS_NOT_READABLE && !mode_denies_reading()) continue;
    dir.renew();
    for (const auto &f : c.files) dir.write(f.first, f.second);
    dir.write("qovik-bench.ini", bench_file(""));
    const std::string ini = dir.path + "/qovik.ini";
    if (c.settings == SETTINGS_TEXT || c.settings == SETTINGS_NOT_READABLE)
      dir.write("qovik.ini", c.settings_text);
    if (c.settings == SETTINGS_NOT_READABLE) {
      ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    }
    if (c.settings == SETTINGS_DIRECTORY) {
      ASSERT_TRUE(std::filesystem::create_directory(ini));
    }
    std::string path_variable;
    if (!c.on_path.empty()) {
      ASSERT_TRUE(std::filesystem::create_directory(dir.path + "/on_path"));
      dir.write("on_path/qovik.ini", c.on_path);
      path_variable = dir.path + "/on_path" + path_list_separator() + system_path_variable();
    }
    RunResult r = run_command(dir.path, QOVIK_SIM, c.args, path_variable);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err + (c.usage ? usage : ""));
    EXPECT_EQ(r.out, "");
    std::map<std::string, std::string> report = read_report(dir);
    EXPECT_EQ(report["port_reads"], "0");
    EXPECT_EQ(report["port_writes"], "0");
    EXPECT_EQ(report["spi_bytes"], "0");
    EXPECT_EQ(first_difference(chip_flash(), std::vector<uint8_t>(32768, 0xFF)), -1);
    EXPECT_EQ(first_difference(chip_eeprom(), std::vector<uint8_t>(1024, 0xFF)), -1);
  }
}

// CR LF, CR alone (old Mac), LF CR and LF alone each end one line, in the
// hex files and in the settings file: every record and every setting is
// taken, and a format error names the line as the lines are counted.
TEST_F(E2e, EveryLineEndEndsOneLine) {
  const char *const kLineEnds[] = {"\n", "\r\n", "\r", "\n\r"};
  for (const char *end : kLineEnds) {
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    dir.renew();
    dir.write("qovik-bench.ini", bench_file(""));
    dir.write("main.hex", with_line_ends(source_text("examples/main.hex"), end));
    dir.write("main.eep", with_line_ends(source_text("examples/main.eep"), end));
    // Write only, then a fuse: both lines must be taken.
    dir.write("qovik.ini", with_line_ends("-V-\n-FL11100010\n", end));
    RunResult r = run_sim(dir, {"main.hex", "main.eep"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "Detected device is ATmega328P.\nFlash: Erasing...Writing...Passed.\nEEPROM: "
              "Writing...Passed.\n"
              "Fuse Low byte was programmed.\n");
    EXPECT_EQ(first_difference(chip_flash(), example_flash()), -1);
    EXPECT_EQ(first_difference(chip_eeprom(), example_eeprom()), -1);
    EXPECT_EQ(read_report(dir)["fuse_low"], "E2");

    dir.write("bad.hex", with_line_ends(":020100000102FA\n\nxyz\n:00000001FF\n", end));
    std::remove((dir.path + "/qovik.ini").c_str());
    r = run_sim(dir, {"bad.hex"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "bad.hex (3) : Hex format error.\n");
  }
}

}  // namespace
