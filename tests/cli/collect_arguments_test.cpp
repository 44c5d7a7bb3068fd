// The settings file and the command line: every option and its end rule, the
// settings lines' rules and limits, and the hex files they name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/program_state.h"
#include "front_fixture.h"
#include "image/memory_images.h"
#include "isp/run_options.h"
#include "tests/support/system.h"

namespace {

using front_test::FrontDir;
namespace fs = std::filesystem;

// Passed as the settings, this makes collect() delete qovik.ini and write no new one. An empty
// string would be a different case: the file would then exist with nothing in it.
const std::optional<std::string> NO_FILE;

// What a parse is expected to leave in the globals run_options, link_settings, front_options and
// memory_images. A test fills one of these in and hands it to expect_outcome(), which holds it
// against those globals.
struct Outcome {
  RunOptions options;
  LinkSettings link;
  FrontRequest request;
  uint32_t flash_extent;
  uint32_t eeprom_extent;
};

// Value initialisation zeroes the whole struct, so just the link settings that start out non-zero
// are set by hand. ResetRestoresTheStartValues compares this with the state after
// reset_program_state(), so a changed default in the program has to be changed here too, or that
// test and the rows of the case table fail.
Outcome start_values() {
  Outcome o{};
  o.link.kind = LINK_COM;
  o.link.number = 1;
  o.link.baud = 115200;
  o.link.delay_loops = 3;
  return o;
}

using Change = void (*)(Outcome &);

// One row of the case table. The change is a plain function pointer, so a row's lambda can't
// capture; it may still use namespace-scope constants such as NAME_20, which need no capture.
struct ParseCase {
  const char *what;
  std::optional<std::string> settings;  // qovik.ini, NO_FILE: none
  std::vector<std::string> args;
  // The return value of collect_arguments(). In the table 0 is a completed parse, 1 is data past
  // the end of an image, 2 is a file that can't be used, and 5 is a bad or unknown option or too
  // many arguments.
  int result;
  // What differs from the start values; nullptr: nothing (for a result of 0)
  // or not looked at (for an error, where only some effects are defined).
  Change change;
  // Compared as a whole, so an empty string here also demands that the parse prints nothing to
  // standard error. That matters for rows with result 0, one of which does expect a hint.
  std::string errors;  // standard error
};

// Both ends are included: from 1 to 3 with "-D" gives -D1, -D2, -D3. As a later -D replaces an
// earlier one, the final delay value shows how far the parse got: 19 after numbered("-D", 1, 19)
// means that the last argument was taken.
std::vector<std::string> numbered(const char *prefix, int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(prefix + std::to_string(i));
  return v;
}

// The last line gets its line end too, so text can be put straight after it. Appending "\n-D20\n"
// therefore yields an empty line followed by -D20, not a longer last line.
std::string numbered_lines(const char *prefix, int from, int to) {
  std::string s;
  for (const std::string &line : numbered(prefix, from, to)) s += line + "\n";
  return s;
}

// Whether a file's mode can keep its owner from reading it: on POSIX systems
// (but for root), not on Windows, where it only makes the file read-only.
// A directory named as a hex file opens on POSIX systems and fails at the
// first read; Windows refuses to open it.
#ifdef _WIN32
constexpr bool kModeDeniesReading = false;
// Nothing asks this on Windows at run time, because kModeDeniesReading sends the test back
// earlier, but the shared test body still needs the name in order to compile.
bool running_as_root() { return false; }
const char *const kDirectoryAsFile = "adir : Unable to open.\n";
#else
constexpr bool kModeDeniesReading = true;
// The effective user decides file access, and root reads a file whatever its mode says, so taking
// the permissions away would not produce the failure the test waits for.
bool running_as_root() { return geteuid() == 0; }
const char *const kDirectoryAsFile = "adir : File access failure.\n";
#endif

// The parser depends on process-wide state: the working directory, PATH and the program's globals.
// The fixture points the first two at a directory of its own for the length of a test and resets
// the globals, so tests sharing a process have to run one after another.
class CollectArguments : public ::testing::Test {
 protected:
  // The old directory and PATH are saved before either is changed, since TearDown() has nothing
  // else to restore them from. dir_ is a member and so already constructed when this runs.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    old_path_ = get_environment("PATH");
    // No settings file may come from anywhere but the test's directory.
    set_environment("PATH", dir_.empty().string());
    // The tests name their files without a path, such as main.hex or qovik.ini, so those names
    // have to resolve here. collect() relies on it as well: it removes qovik.ini relative to the
    // working directory but writes it through dir_, and the two must be the same place.
    fs::current_path(dir_.path());
    dir_.write_hex_fixtures();
    reset_program_state();
  }
  // Runs before the fixture's members are destroyed, so the process has left the test directory by
  // the time dir_ goes away. The old PATH comes back too, otherwise later tests in the process
  // would search the empty directory.
  void TearDown() override {
    fs::current_path(old_cwd_);
    set_environment("PATH", old_path_);
  }

  // Runs one parse with exactly the given settings file, or with none in the working directory,
  // and returns the parser's result. The effects are left in the globals for the caller to check.
  int collect(const std::optional<std::string> &settings, const std::vector<std::string> &args) {
    // The case table runs its rows in one directory, so a settings file from the row before would
    // otherwise still be read by a NO_FILE row. That there may be no file to remove is fine, hence
    // the ignored result.
    std::remove("qovik.ini");
    if (settings) dir_.write("qovik.ini", *settings);
    return collect_as_found(args);
  }

  // With whatever qovik.ini the test left.
  int collect_as_found(const std::vector<std::string> &args) {
    // Options that a parse doesn't mention keep their value, and request bits add up, so without
    // this reset the effects of one call would show up in the next.
    reset_program_state();
    // The argument vector needs writable characters, which the const strings can't give. The
    // pointers go into these copies, so the vector must not grow or be changed once they are
    // taken, and it has to outlive the call below.
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    // A string literal can't be passed as char *, so the program name lives in a writable array.
    static char program[] = "qovik";
    argv.push_back(program);
    for (std::string &a : copies) argv.push_back(a.data());
    // The closing null pointer follows the convention for main(). It isn't an argument, so the
    // count passed below is one less than the size: two options give a size of 4 and a count of 3,
    // program name included.
    argv.push_back(nullptr);
    return collect_arguments(static_cast<int>(argv.size()) - 1, argv.data());
  }

  FrontDir dir_;
  fs::path old_cwd_;
  std::string old_path_;
};

// Checks the globals left by the latest parse, so it has to be called before another parse or
// reset. EXPECT is used throughout, so one failing row reports each field that differs. Of the
// images it compares just the extents; their bytes are checked in tests of their own.
void expect_outcome(const Outcome &want) {
  EXPECT_EQ(run_options.command, want.options.command);
  EXPECT_EQ(run_options.read_target, want.options.read_target);
  EXPECT_EQ(run_options.verify_mode, want.options.verify_mode);
  EXPECT_EQ(run_options.copy_calibration, want.options.copy_calibration);
  // A bit set: 1 for -FL, 2 for -FH, 4 for -FX and 8 for -L. Settings with -FL0 and a command line
  // with -FH1 give 1 + 2 = 3. The bits are needed beside the values because a requested value may
  // itself be 0, as after -FL0, which the value alone can't tell from no request.
  EXPECT_EQ(run_options.fuse_requests, want.options.fuse_requests);
  EXPECT_EQ(run_options.fuse_low_value, want.options.fuse_low_value);
  EXPECT_EQ(run_options.fuse_high_value, want.options.fuse_high_value);
  EXPECT_EQ(run_options.fuse_ext_value, want.options.fuse_ext_value);
  EXPECT_EQ(run_options.lock_value, want.options.lock_value);
  EXPECT_EQ(run_options.wait_mode, want.options.wait_mode);
  // Compared as text, because forced_name is a character array and EXPECT_EQ would compare the
  // addresses of the two arrays.
  EXPECT_STREQ(run_options.forced_name, want.options.forced_name);
  EXPECT_EQ(run_options.lock_out_confirmed, want.options.lock_out_confirmed);
  EXPECT_EQ(front_options.request, want.request);
  EXPECT_EQ(link_settings.kind, want.link.kind);
  EXPECT_EQ(link_settings.number, want.link.number);
  EXPECT_EQ(link_settings.baud, want.link.baud);
  EXPECT_EQ(link_settings.delay_loops, want.link.delay_loops);
  // One more than the highest address loaded, not a count of bytes: main.hex and over.hex together
  // reach address 0x102 and leave 0x103, and X.EEP, with its one byte at 0x10, leaves 0x11.
  EXPECT_EQ(memory_images.flash_extent, want.flash_extent);
  EXPECT_EQ(memory_images.eeprom_extent, want.eeprom_extent);
}

// Exactly the longest name that -T accepts. One more letter turns the option into a bad one, so
// the rows built from this string sit on both sides of the limit, and its length must not change.
const std::string NAME_20 = "abcdefghijklmnopqrst";
// Shared by the rows that go over the limit, whether the excess comes from the command line, the
// settings or both together.
const std::string TOO_MANY = "Too many arguments (19 at most, settings lines included).\n";

// Adds a flash file and an EEPROM file, so 18 options become 20 arguments. This shows that file
// names count towards the limit like options, and that neither file is loaded when the list is
// refused.
std::vector<std::string> with_files(std::vector<std::string> args) {
  args.push_back("main.hex");
  args.push_back("X.EEP");
  return args;
}

// Built at the first call. The line pool rows turn on exact lengths: "-D", 250 zeros, "1" and the
// line end are 254 characters, 255 with a terminating zero, which leaves one of 256 bytes and no
// room for another line. With 249 zeros two bytes are left, enough for the "-" of the next line
// and its terminator, hence "Unknown option -.". With 300 zeros the cut comes before the 5, so the
// delay is 0. Changing a zero count moves a row to another case.
const std::vector<ParseCase> &parse_cases() {
  static const std::vector<ParseCase> cases = {
      {"nothing at all", NO_FILE, {}, 0, nullptr, ""},
      // Settings lines come first; the command line's values win.
      {"settings then command line", "-pc2\n-d5\n", {"-PL1", "main.hex"}, 0,
       [](Outcome &o) { o.link.kind = LINK_LPT; o.link.number = 1; o.link.delay_loops = 5; o.flash_extent = 0x102; }, ""},
      {"settings with CR LF line ends", "-pc2\r\n-d5\r\n", {}, 0,
       [](Outcome &o) { o.link.number = 2; o.link.delay_loops = 5; }, ""},
      {"settings with CR line ends", "-pc2\r-d5\r-Tmega8\rmain.hex\r", {}, 0,
       [](Outcome &o) {
         // A CR by itself ends a line just as LF does, so this text holds four settings, the last
         // of them a hex file that is loaded from there.
         o.link.number = 2;
         o.link.delay_loops = 5;
         std::strcpy(o.options.forced_name, "mega8");
         o.flash_extent = 0x102;
       },
       ""},
      {"settings with LF CR line ends", "-pc2\n\r-d5\n\r", {}, 0,
       [](Outcome &o) { o.link.number = 2; o.link.delay_loops = 5; }, ""},
      {"two CRs are an empty line that ends the settings", "-pc2\r\r-d5\r", {}, 0,
       [](Outcome &o) { o.link.number = 2; }, ""},
      {"last settings line without a line end", "-C\n-D4", {}, 0,
       [](Outcome &o) { o.options.copy_calibration = 1; o.link.delay_loops = 4; }, ""},
      {"empty first settings line", "\n-E\n", {}, 0, nullptr, ""},
      {"lines after an empty line are never read", "-E\n\n-Z\n", {}, 0, [](Outcome &o) { o.options.command = COMMAND_ERASE; }, ""},
      {"blank-prefixed line ends the settings", " -E\n-Z\n", {}, 0, nullptr, ""},
      {"tab-prefixed line ends the settings", "\t-E\n", {}, 0, nullptr, ""},
      {"line with a high byte first ends the settings", "\xC4-E\n", {}, 0, nullptr, ""},
      {"blank before a number in a settings line", "-D 5\n", {}, 0, [](Outcome &o) { o.link.delay_loops = 5; }, ""},
      {"blank after an option in a settings line", "-E \n", {}, 5, nullptr, "Bad option -E .\n"},
      {"request bits of settings and command line add up", "-FL0\n", {"-FH1"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 3; o.options.fuse_high_value = 1; }, ""},
      {"bare -R keeps the settings' read target", "-RP\n", {"-R"}, 0,
       [](Outcome &o) { o.options.command = COMMAND_READ; o.options.read_target = READ_FLASH; }, ""},
      // -D and the number conversion.
      {"-D alone", NO_FILE, {"-D"}, 0, [](Outcome &o) { o.link.delay_loops = 0; }, ""},
      {"-d lower case", NO_FILE, {"-d9"}, 0, [](Outcome &o) { o.link.delay_loops = 9; }, ""},
      {"-D keeps the low 16 bits", NO_FILE, {"-D65537"}, 0, [](Outcome &o) { o.link.delay_loops = 1; }, ""},
      {"-D with a minus sign", NO_FILE, {"-D-1"}, 0, [](Outcome &o) { o.link.delay_loops = 0xFFFF; }, ""},
      {"-D with a plus sign", NO_FILE, {"-D+7"}, 0, [](Outcome &o) { o.link.delay_loops = 7; }, ""},
      {"-D with a blank", NO_FILE, {"-D 7"}, 0, [](Outcome &o) { o.link.delay_loops = 7; }, ""},
      {"-D too large", NO_FILE, {"-D99999999999"}, 0, [](Outcome &o) { o.link.delay_loops = 0xFFFF; }, ""},
      // The largest value that still fits is negated, not taken as too large.
      {"-D with a minus sign and the largest value", NO_FILE, {"-D-4294967295"}, 0,
       [](Outcome &o) { o.link.delay_loops = 1; }, ""},
      {"-D with a letter after the number", NO_FILE, {"-D7x"}, 5, nullptr, "Bad option -D7x.\n"},
      // -F.
      {"-FH in binary", NO_FILE, {"-FH11011001"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 2; o.options.fuse_high_value = 0xD9; }, ""},
      {"-fl lower case", NO_FILE, {"-fl101"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 1; o.options.fuse_low_value = 5; }, ""},
      {"-FX", NO_FILE, {"-FX1"}, 0, [](Outcome &o) { o.options.fuse_requests = 4; o.options.fuse_ext_value = 1; }, ""},
      {"-FL keeps the low 8 bits", NO_FILE, {"-FL111111110"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 1; o.options.fuse_low_value = 0xFE; }, ""},
      {"all three fuses", NO_FILE, {"-FL0", "-FH1", "-FX0"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 7; o.options.fuse_high_value = 1; }, ""},
      // Two hex digits as 0xE2 or E2h, in either case; an unmarked E2 stays an error.
      {"-FL in hex with 0x", NO_FILE, {"-FL0xE2"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 1; o.options.fuse_low_value = 0xE2; }, ""},
      {"-FH in hex with h, lower case", NO_FILE, {"-FHd9h"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 2; o.options.fuse_high_value = 0xD9; }, ""},
      {"-FX in hex with 0X", NO_FILE, {"-FX0XfD"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 4; o.options.fuse_ext_value = 0xFD; }, ""},
      {"hex value in a settings line", "-FL0xE2\n", {}, 0,
       [](Outcome &o) { o.options.fuse_requests = 1; o.options.fuse_low_value = 0xE2; }, ""},
      {"10h is hex, 10 binary", NO_FILE, {"-FL10h", "-FH10"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 3; o.options.fuse_low_value = 0x10; o.options.fuse_high_value = 2; }, ""},
      {"hex without its mark", NO_FILE, {"-FLE2"}, 5, nullptr, "Bad option -FLE2.\n"},
      {"one hex digit", NO_FILE, {"-FL0xE"}, 5, nullptr, "Bad option -FL0xE.\n"},
      {"three hex digits", NO_FILE, {"-FL0xE21"}, 5, nullptr, "Bad option -FL0xE21.\n"},
      {"both marks", NO_FILE, {"-FL0xE2h"}, 5, nullptr, "Bad option -FL0xE2h.\n"},
      {"-L in hex", NO_FILE, {"-L0xFC"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 8; o.options.lock_value = 0xFC; }, ""},
      {"-F alone", NO_FILE, {"-F"}, 5, nullptr, "Bad option -F.\n"},
      {"-FL with no value", NO_FILE, {"-FL"}, 5, nullptr, "Bad option -FL.\n"},
      {"-FL with a blank before the value", NO_FILE, {"-FL 1"}, 5, nullptr, "Bad option -FL 1.\n"},
      {"-FL with a digit that is not binary", NO_FILE, {"-FL2"}, 5, nullptr, "Bad option -FL2.\n"},
      {"-F with an unknown fuse letter", NO_FILE, {"-FQ1"}, 5, nullptr, "Bad option -FQ1.\n"},
      {"-F in a settings line with nothing after it", "-F\n", {}, 5, nullptr, "Bad option -F.\n"},
      // -L.
      {"-L alone asks for the default lock byte", NO_FILE, {"-L"}, 0, [](Outcome &o) { o.options.fuse_requests = 8; }, ""},
      {"-L with a value", NO_FILE, {"-L11001100"}, 0,
       [](Outcome &o) { o.options.fuse_requests = 8; o.options.lock_value = 0xCC; }, ""},
      {"-L with a digit that is not binary", NO_FILE, {"-L2"}, 5, nullptr, "Bad option -L2.\n"},
      // -P.
      {"-PC gives port 0", NO_FILE, {"-PC"}, 0, [](Outcome &o) { o.link.number = 0; }, ""},
      {"colon without a baud rate", NO_FILE, {"-PC1:"}, 0, [](Outcome &o) { o.link.baud = 0; }, ""},
      {"SPI bridge", NO_FILE, {"-pb2:115200"}, 0,
       [](Outcome &o) { o.link.kind = LINK_BRIDGE; o.link.number = 2; }, ""},
      {"serial driver with a baud rate", NO_FILE, {"-PV3:9600"}, 0,
       [](Outcome &o) { o.link.kind = LINK_COM_API; o.link.number = 3; o.link.baud = 9600; }, ""},
      {"parallel port", NO_FILE, {"-Pl2"}, 0, [](Outcome &o) { o.link.kind = LINK_LPT; o.link.number = 2; }, ""},
      {"the first USBasp", NO_FILE, {"-PU"}, 0, [](Outcome &o) { o.link.kind = LINK_USBASP; o.link.number = 0; }, ""},
      {"the second USBasp", NO_FILE, {"-pu2"}, 0, [](Outcome &o) { o.link.kind = LINK_USBASP; o.link.number = 2; }, ""},
      {"-P with an unknown port letter", NO_FILE, {"-PX1"}, 5, nullptr, "Bad option -PX1.\n"},
      {"-P alone", NO_FILE, {"-P"}, 5, nullptr, "Bad option -P.\n"},
      {"-P with text after the number", NO_FILE, {"-PL1x"}, 5, nullptr, "Bad option -PL1x.\n"},
      {"-P with text after the baud rate", NO_FILE, {"-PC1:96x"}, 5, nullptr, "Bad option -PC1:96x.\n"},
      // -R, -E, -Z, -C.
      {"-RP reads flash", NO_FILE, {"-RP"}, 0, [](Outcome &o) { o.options.command = COMMAND_READ; o.options.read_target = READ_FLASH; }, ""},
      {"-Re reads EEPROM", NO_FILE, {"-Re"}, 0, [](Outcome &o) { o.options.command = COMMAND_READ; o.options.read_target = READ_EEPROM; }, ""},
      {"-R alone", NO_FILE, {"-R"}, 0, [](Outcome &o) { o.options.command = COMMAND_READ; }, ""},
      {"-RX", NO_FILE, {"-RX"}, 0, [](Outcome &o) { o.options.command = COMMAND_READ; o.options.read_target = static_cast<ReadTarget>('x'); }, ""},
      {"-RPX", NO_FILE, {"-RPX"}, 5, nullptr, "Bad option -RPX.\n"},
      {"the last command wins", NO_FILE, {"-E", "-Z"}, 0, [](Outcome &o) { o.options.command = COMMAND_CLOCK_TEST; }, ""},
      {"read after clock test", NO_FILE, {"-Z", "-RF"}, 0,
       [](Outcome &o) { o.options.command = COMMAND_READ; o.options.read_target = READ_FUSES; }, ""},
      {"-C", NO_FILE, {"-c"}, 0, [](Outcome &o) { o.options.copy_calibration = 1; }, ""},
      {"-C with text after it", NO_FILE, {"-C1"}, 5, nullptr, "Bad option -C1.\n"},
      {"-E with text after it", NO_FILE, {"-Ex"}, 5, nullptr, "Bad option -Ex.\n"},
      // -V and -W.
      {"-V verifies only", NO_FILE, {"-V"}, 0, [](Outcome &o) { o.options.verify_mode = VERIFY_ONLY; }, ""},
      {"-V- writes only", NO_FILE, {"-V-"}, 0, [](Outcome &o) { o.options.verify_mode = WRITE_ONLY; }, ""},
      {"-V+", NO_FILE, {"-V+"}, 5, nullptr, "Bad option -V+.\n"},
      {"-W alone", NO_FILE, {"-W"}, 0, [](Outcome &o) { o.options.wait_mode = WAIT_ALWAYS; }, ""},
      {"-W0", NO_FILE, {"-W0"}, 0, [](Outcome &o) { o.options.wait_mode = WAIT_ALWAYS; }, ""},
      {"-W1", NO_FILE, {"-W1"}, 0, [](Outcome &o) { o.options.wait_mode = WAIT_ON_FAILURE; }, ""},
      {"-W10", NO_FILE, {"-W10"}, 0, [](Outcome &o) { o.options.wait_mode = static_cast<WaitMode>(3); }, ""},
      {"-W2", NO_FILE, {"-W2"}, 5, nullptr, "Bad option -W2.\n"},
      // -T.
      {"-T with 20 characters", NO_FILE, {"-T" + NAME_20}, 0,
       [](Outcome &o) { std::strcpy(o.options.forced_name, NAME_20.c_str()); }, ""},
      {"-T with 21 characters", NO_FILE, {"-T" + NAME_20 + "u"}, 5, nullptr, "Bad option -T" + NAME_20 + "u.\n"},
      {"-T from a settings line drops the line end", "-Tmega8\n", {}, 0,
       [](Outcome &o) { std::strcpy(o.options.forced_name, "mega8"); }, ""},
      {"-T with 20 characters from a settings line", ("-T" + NAME_20 + "\n"), {}, 0,
       [](Outcome &o) { std::strcpy(o.options.forced_name, NAME_20.c_str()); }, ""},
      {"empty -T clears the settings' name", "-Tmega8\n", {"-T"}, 0, nullptr, ""},
      {"-T from the command line is taken as it stands", NO_FILE, {"-Tmega8\n"}, 0,
       [](Outcome &o) { std::strcpy(o.options.forced_name, "mega8\n"); }, ""},
      // Bad options, and what an error leaves.
      // Requests of the front end: the parse ends at them, with nothing else done.
      {"-h", NO_FILE, {"-h"}, 0, [](Outcome &o) { o.request = FRONT_HELP; }, ""},
      {"--help", NO_FILE, {"--help"}, 0, [](Outcome &o) { o.request = FRONT_HELP; }, ""},
      {"-h ends the parse", NO_FILE, {"-D7", "-H", "missing.hex"}, 0,
       [](Outcome &o) { o.link.delay_loops = 7; o.request = FRONT_HELP; }, ""},
      {"--version", NO_FILE, {"--version", "-Q"}, 0, [](Outcome &o) { o.request = FRONT_VERSION; }, ""},
      {"-h with text after it", NO_FILE, {"-hx"}, 5, nullptr, "Bad option -hx.\n"},
      {"the lock-out confirmation", NO_FILE, {"--confirm-lock-out"}, 0,
       [](Outcome &o) { o.options.lock_out_confirmed = 1; }, ""},
      // Kept in the settings file, it would confirm every later run.
      {"the lock-out confirmation from a settings line", "--confirm-lock-out\n", {}, 5, nullptr,
       "--confirm-lock-out is taken on the command line only, not from qovik.ini.\n"},
      {"a long option that is none", NO_FILE, {"--helpme"}, 5, nullptr, "Unknown option --helpme.\n"},
      {"a long option with a value", NO_FILE, {"--help=1"}, 5, nullptr, "Unknown option --help=1.\n"},
      {"unknown option from a settings line", "-Q\n", {}, 5, nullptr, "Unknown option -Q.\n"},
      {"unknown option", NO_FILE, {"-Q"}, 5, nullptr, "Unknown option -Q.\n"},
      {"a dash alone", NO_FILE, {"-"}, 5, nullptr, "Unknown option -.\n"},
      {"arguments after an error are not parsed", NO_FILE, {"-Q", "-D5"}, 5, [](Outcome &) {}, "Unknown option -Q.\n"},
      {"options before an error keep their effect", NO_FILE, {"-W", "-Q"}, 5,
       [](Outcome &o) { o.options.wait_mode = WAIT_ALWAYS; }, "Unknown option -Q.\n"},
      // At most 19 arguments, settings lines included; more are refused
      // before any of them is taken.
      {"19 command-line arguments", NO_FILE, numbered("-D", 1, 19), 0, [](Outcome &o) { o.link.delay_loops = 19; }, ""},
      {"5 settings lines and 14 arguments", numbered_lines("-D", 1, 5), numbered("-D", 6, 19), 0,
       [](Outcome &o) { o.link.delay_loops = 19; }, ""},
      {"19 settings lines", numbered_lines("-D", 1, 19), {}, 0, [](Outcome &o) { o.link.delay_loops = 19; }, ""},
      {"19 settings lines, then an empty line", numbered_lines("-D", 1, 19) + "\n-D20\n", {}, 0,
       [](Outcome &o) { o.link.delay_loops = 19; }, ""},
      {"30 command-line arguments", NO_FILE, numbered("-D", 1, 30), 5, [](Outcome &) {}, TOO_MANY},
      {"20 command-line arguments, files among them", NO_FILE, with_files(numbered("-D", 1, 18)), 5,
       [](Outcome &) {}, TOO_MANY},
      {"5 settings lines and 15 arguments", numbered_lines("-D", 1, 5), numbered("-D", 6, 20), 5, [](Outcome &) {},
       TOO_MANY},
      {"20 settings lines", numbered_lines("-D", 1, 20), {}, 5, [](Outcome &) {}, TOO_MANY},
      {"25 settings lines and one argument", numbered_lines("-D", 1, 25), {"-D99"}, 5, [](Outcome &) {}, TOO_MANY},
      // The 256-byte line pool.
      {"a line that fills the pool is cut", ("-D" + std::string(300, '0') + "5\n"), {}, 0,
       [](Outcome &o) { o.link.delay_loops = 0; }, ""},
      {"a full pool stops the settings", ("-D" + std::string(250, '0') + "1\n-D7\n"), {}, 0,
       [](Outcome &o) { o.link.delay_loops = 1; }, ""},
      {"the last byte of the pool takes a piece of a line", ("-D" + std::string(249, '0') + "1\n-D7\n"), {},
       5, nullptr, "Unknown option -.\n"},
      // Hex files.
      {"flash file", NO_FILE, {"main.hex"}, 0, [](Outcome &o) { o.flash_extent = 0x102; }, ""},
      {"two flash files", NO_FILE, {"main.hex", "over.hex"}, 0, [](Outcome &o) { o.flash_extent = 0x103; }, ""},
      {"EEPROM by .eep inside the name", NO_FILE, {"data.eep.hex"}, 0, [](Outcome &o) { o.eeprom_extent = 0x11; }, ""},
      {"EEPROM by .EEP", NO_FILE, {"X.EEP"}, 0, [](Outcome &o) { o.eeprom_extent = 0x11; }, ""},
      {"flash for .Eep", NO_FILE, {"x.Eep"}, 0, [](Outcome &o) { o.flash_extent = 0x11; }, ""},
      {"file named in a settings line", "main.hex\n", {}, 0, [](Outcome &o) { o.flash_extent = 0x102; }, ""},
      // Files with nothing to write: refused when no file has data, each
      // named; beside a file with data only noted. A file that is not hex
      // at all is refused always.
      {"file with only an end record", NO_FILE, {"end_only.hex"}, 2, nullptr, "end_only.hex : no data.\n"},
      {"empty file", NO_FILE, {"empty.hex"}, 2, nullptr, "empty.hex : no data.\n"},
      {"S-records without data", NO_FILE, {"header.s19"}, 2, nullptr, "header.s19 : no data.\n"},
      {"two files without data", NO_FILE, {"empty.hex", "-C", "end_only.hex"}, 2, nullptr,
       "empty.hex : no data.\nend_only.hex : no data.\n"},
      {"raw binary", NO_FILE, {"blink.bin"}, 2, nullptr,
       "blink.bin : not a hex or ELF file.\n"
       "hint: a raw binary becomes a hex file with avr-objcopy -I binary -O ihex blink.bin out.hex\n"},
      {"raw binary beside a hex file", NO_FILE, {"main.hex", "blink.bin"}, 2, nullptr,
       "blink.bin : not a hex or ELF file.\n"
       "hint: a raw binary becomes a hex file with avr-objcopy -I binary -O ihex blink.bin out.hex\n"},
      {"end record beside data", NO_FILE, {"end_only.hex", "main.hex"}, 0,
       [](Outcome &o) { o.flash_extent = 0x102; },
       "hint: end_only.hex holds no data; nothing is written from it.\n"},
      {"missing file stops the parse", NO_FILE, {"missing.hex", "-D7"}, 2, [](Outcome &) {},
       "missing.hex : Unable to open.\n"},
      {"missing file named in a settings line", "missing.hex\n", {}, 2, nullptr, "missing.hex : Unable to open.\n"},
      {"bad line", NO_FILE, {"-C", "bad.hex"}, 2, [](Outcome &o) { o.options.copy_calibration = 1; o.flash_extent = 0x102; },
       "bad.hex (3) : Hex format error.\n"},
      {"file that cannot be read", NO_FILE, {"adir"}, 2, nullptr, kDirectoryAsFile},
      // Data past an image fits no chip: the parse stops at that file.
      {"flash data past the image", NO_FILE, {"far.hex", "-D7"}, 1, [](Outcome &) {},
       "error: program size > memory size.\n"},
      {"EEPROM data past the image", NO_FILE, {"-D7", "main.hex", "far.eep", "X.EEP"}, 1,
       [](Outcome &o) { o.link.delay_loops = 7; o.flash_extent = 0x102; }, "error: data size > memory size.\n"},
      {"EEPROM record across the end of the image", NO_FILE, {"across.eep"}, 1,
       [](Outcome &o) { o.eeprom_extent = 0x1000; }, "error: data size > memory size.\n"},
      {"file past the image named in a settings line", "far.hex\n", {}, 1, nullptr,
       "error: program size > memory size.\n"},
  };
  return cases;
}

// Sends each row through collect() and checks its result, its standard error text and, where the
// row defines it, the state left behind. The trace puts the row's description into a failure
// message, since the rows share the same checks.
TEST_F(CollectArguments, CaseTable) {
  for (const ParseCase &c : parse_cases()) {
    SCOPED_TRACE(c.what);
    // Started just around the parse and ended before the checks. Google Test allows one capture of
    // standard error at a time, so a path that skipped the matching GetCapturedStderr() would
    // abort the run at the next row.
    testing::internal::CaptureStderr();
    int result = collect(c.settings, c.args);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errors, c.errors);
    // An error row with a null change has its state left unchecked. An error row with an empty
    // lambda is different: it goes on and demands the untouched start values. For "-Q" followed by
    // "-D5" that means the delay is still 3, which proves that the second argument was not parsed.
    if (c.change == nullptr && c.result != 0) continue;
    Outcome want = start_values();
    // Applied to fresh start values, so a row names its differences alone and an unexpected change
    // to a field it doesn't mention fails as well.
    if (c.change != nullptr) c.change(want);
    expect_outcome(want);
  }
}

// Looks at the image bytes themselves, where the case table sees just the extents.
TEST_F(CollectArguments, ImagesAreErasedFirstAndFilesLoadInOrder) {
  // Both bytes are spoiled before the parse. Flash address 0x100 gets its new value from a file,
  // while nothing loaded covers EEPROM address 0x20, so that one has to come back as 0xFF through
  // erasing.
  memory_images.flash_image[0x100] = 0x00;
  memory_images.eeprom_image[0x20] = 0x00;
  ASSERT_EQ(collect(NO_FILE, {"main.hex", "over.hex", "X.EEP"}), 0);
  // The whole image is walked so that a stray write anywhere shows up. ASSERT stops at the first
  // wrong address; with EXPECT a misplaced file could print a failure for thousands of them.
  for (uint32_t a = 0; a < FLASH_IMAGE_SIZE; ++a) {
    // The byte at 0x102 comes from over.hex, as main.hex by itself ends at extent 0x102 and so
    // fills nothing beyond 0x101. Addresses that no file covers must read as erased flash, 0xFF.
    uint8_t want = a == 0x100 ? 0x01 : a == 0x101 ? 0x0A : a == 0x102 ? 0x0B : 0xFF;
    ASSERT_EQ(memory_images.flash_image[a], want) << std::hex << a;
  }
  for (uint32_t a = 0; a < EEPROM_IMAGE_SIZE; ++a)
    ASSERT_EQ(memory_images.eeprom_image[a], a == 0x10 ? 0x42 : 0xFF) << a;
}

// Without a settings file in the working directory, the one on PATH is used.
TEST_F(CollectArguments, SettingsFileFromTheSearchPath) {
  FrontDir elsewhere;
  elsewhere.write("qovik.ini", "-D6\n");
  // The empty directory stands first, so the search has to go on past an entry that holds no
  // qovik.ini before it finds the one in the second.
  set_environment("PATH",
                  dir_.empty().string() + path_list_separator() + elsewhere.path().string());
  // NO_FILE clears the working directory of a settings file, so a delay of 6 can have come only
  // from PATH; the start value is 3.
  EXPECT_EQ(collect(NO_FILE, {}), 0);
  EXPECT_EQ(link_settings.delay_loops, 6);
  // Now both places have a settings file, with PATH unchanged, and the delay must be 2, from the
  // one in the working directory.
  EXPECT_EQ(collect("-D2\n", {}), 0);
  EXPECT_EQ(link_settings.delay_loops, 2);
}

// A settings file that is there but cannot be read stops the run before any
// argument is taken, and is not passed over for one along PATH.
TEST_F(CollectArguments, UnreadableSettingsFile) {
  // A readable file along PATH serves as a decoy: a parser that went on searching after the
  // failure would return 0 or load a delay of 6, and the checks below would notice.
  FrontDir elsewhere;
  elsewhere.write("qovik.ini", "-D6\n");
  set_environment("PATH", elsewhere.path().string());
  const std::string failure = "qovik.ini : File access failure.\n";
  std::remove("qovik.ini");
  // A directory of this name exists but can't be read as a file, whatever the user's rights, so
  // this half of the test holds for root and on Windows too.
  ASSERT_TRUE(fs::create_directory(dir_.path() / "qovik.ini"));
  testing::internal::CaptureStderr();
  // collect() can't be used here, because its std::remove() would delete an empty directory on
  // POSIX systems and leave no settings file at all.
  EXPECT_EQ(collect_as_found({"-W", "main.hex"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure);
  // Together these three show that nothing took effect: not -W, not the file main.hex, and not the
  // -D6 from the decoy.
  EXPECT_EQ(run_options.wait_mode, 0);
  EXPECT_EQ(memory_images.flash_extent, 0u);
  EXPECT_EQ(link_settings.delay_loops, 3);
  // The name has to be free again, since a regular file is written under it below.
  fs::remove(dir_.path() / "qovik.ini");

  // Permissions hold only for other users than root; on Windows the mode
  // only makes the file read-only, and it is read.
  if (!kModeDeniesReading) {
    dir_.write("qovik.ini", "-D2\n");
    ASSERT_EQ(chmod("qovik.ini", 0), 0);
    EXPECT_EQ(collect_as_found({}), 0);
    EXPECT_EQ(link_settings.delay_loops, 2);
    // Makes the file writable again, because Windows doesn't delete a read-only file.
    chmod("qovik.ini", 0644);
    return;
  }
  if (running_as_root()) return;
  dir_.write("qovik.ini", "-D2\n");
  ASSERT_EQ(chmod("qovik.ini", 0), 0);
  testing::internal::CaptureStderr();
  // With the file itself unreadable, the result and the message must be the same as for the
  // directory above, and the delay must stay at 3, not become the file's 2 or the decoy's 6.
  EXPECT_EQ(collect_as_found({}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure);
  EXPECT_EQ(link_settings.delay_loops, 3);
  // Gives the owner access again, so that the file is left as an ordinary one.
  chmod("qovik.ini", 0644);
}

// Random settings files, long lines and all: the line pool and the argument
// list hold, and the result is one of the three the parse can give.
TEST_F(CollectArguments, RandomSettingsFiles) {
  // Dashes and line ends are repeated so that the text often forms short lines that look like
  // options. There is no dot and no letter a in the set, so no line can name one of the fixture
  // files. The \x80 has to stay last, or at least not be followed by a hex digit, which the escape
  // would swallow.
  const char alphabet[] = "-----cdefhlprtvwzCDEFHLPRTVWZ0123456789:+ \t\n\n\n\r\x80";
  // The fixed seed gives the same files in each run, so a failure can be repeated. The raw
  // generator values are used with a remainder because the standard fixes them, while the output
  // of its distributions may differ between libraries.
  std::mt19937 random(5);
  for (int file = 0; file < 300; ++file) {
    std::string text;
    // From 0 to 699 characters, so the empty file is possible and many texts are longer than the
    // 256-byte line pool.
    int length = static_cast<int>(random() % 700);
    // The subtraction leaves out the array's terminating zero, which would otherwise be drawn as a
    // character.
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    testing::internal::CaptureStderr();
    int result = collect(text, {"-D1"});
    // The messages depend on the random text and are dropped, but the call is still needed: it
    // ends the capture that the next round starts anew.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result == 0 || result == 2 || result == 5) << result;
    // The length must be below the array's size, not equal to it, as the terminating zero has to
    // fit inside as well.
    EXPECT_LT(std::strlen(run_options.forced_name), sizeof run_options.forced_name);
  }
}

// The parse first moves fields of each kind off their defaults: link, delay, wait mode, forced
// name, lock request and flash extent. Without that, a reset which did nothing would pass. The
// ASSERT makes sure that the whole list was taken.
TEST_F(CollectArguments, ResetRestoresTheStartValues) {
  ASSERT_EQ(collect("-pl3\n", {"-D9", "-W", "-Tmega8", "-L1", "main.hex"}), 0);
  reset_program_state();
  expect_outcome(start_values());
  // expect_outcome() doesn't look at the image bytes, so one is checked here. Address 0x100 lies
  // below the extent of 0x102 that main.hex leaves.
  EXPECT_EQ(memory_images.flash_image[0x100], 0xFF);
}

}  // namespace
