// Golden traces: qovik-sim runs a few key operations on small workbenches, and
// everything that reached the lines (the bench trace), the chip's state at the
// end (the bench report) and what the user saw (exit code, standard output and
// error) must equal the files in expected/ byte for byte.
//
// After a deliberate change to what goes to the cable, rewrite them with
//   test_golden --regenerate        (or the build target regenerate-golden)
// and read the diff before committing it. A normal run never writes them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

bool regenerate_golden = false;

struct GoldenCase {
  const char *name;   // base name of the files in expected/
  std::string bench;  // qovik-bench.ini, without the trace and report keys
  std::vector<std::string> args;
  std::vector<std::string> fixtures;  // files copied from fixtures/
  bool traced;                        // false: the trace is too long to keep
};

// gtest names a failing case by this instead of dumping its bytes.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

const char *const kBridgeCom5 = "ports = COM1 COM5\ncable = bridge\ncable_port = COM5\n";

std::string bridge_bench(const std::string &rest) { return std::string(kBridgeCom5) + rest; }

// Each case is the smallest run that shows one sequence whole: the devices
// have the smallest pages and memories that carry the feature, and the
// directly driven cables run with the shortest bit delay the chip's clock
// allows, except the STK200 run, which keeps the default delay.
// clang-format off
const std::vector<GoldenCase> kCases = {
    // Cable recognition and the power test: every parallel cable answers its
    // own status loop-back, then the power sense reads low and the run ends
    // with the cable's lines back at idle.
    {"lpt_byteblaster_power_off", "cable = byteblaster\npower = off\n", {"-PL1", "-R"}, {}, true},
    {"lpt_qovik_power_off", "cable = lpt\npower = off\n", {"-PL1", "-R"}, {}, true},
    {"lpt_xilinx_power_off", "cable = xilinx\npower = off\n", {"-PL1", "-R"}, {}, true},
    {"lpt_lattice_power_off", "cable = lattice\npower = off\n", {"-PL1", "-R"}, {}, true},
    {"lpt_stk200_power_off", "cable = stk200\npower = off\n", {"-PL1", "-R"}, {}, true},
    {"lpt_no_cable", "cable = none\n", {"-PL1", "-R"}, {}, true},
    // Identification at the default bit delay: reset pulse, Programming
    // Enable, the three signature bytes read twice (two reads in a row must
    // agree), the chip report.
    {"stk200_identify_mega8", "cable = stk200\ntarget = mega8\n", {"-PL1", "-R"}, {}, true},
    // One page through the UART registers. Write only: verification reads a
    // whole 256-byte block, which bit by bit is far too long to keep; the
    // bridge cases below show it.
    {"com_registers_page_tiny13", "cable = com\ntarget = tiny13\n",
     {"-PC1", "-D1", "-V-", "one_page.hex"}, {"one_page.hex"}, true},
    // The same page written and verified on the bridge, with block commands
    // (revision 4) and byte by byte (revision 3).
    {"bridge_r4_page_tiny13", bridge_bench("bridge_revision = 4\ntarget = tiny13\n"),
     {"-PB5", "one_page.hex"}, {"one_page.hex"}, true},
    {"bridge_r3_page_tiny13", bridge_bench("bridge_revision = 3\ntarget = tiny13\n"),
     {"-PB5", "one_page.hex"}, {"one_page.hex"}, true},
    // EEPROM bytes 55 7F 80 on a byte-mode part whose busy answers are 80
    // then 7F: the first is polled, the other two equal the busy answer or
    // its complement and get the fixed wait.
    {"bridge_eeprom_poll_90s2313", bridge_bench("target = 90S2313\n"),
     {"-PB5", "three_bytes.eep"}, {"three_bytes.eep"}, true},
    // Programming Enable echoed only at the fifth attempt: two tries, then
    // tries each followed by a resynchronisation pulse.
    {"bridge_sync_fifth_attempt", bridge_bench("target = tiny13\nsync_after = 5\n"), {"-PB5", "-R"}, {},
     true},
    // No chip: 34 attempts, 32 pulses, one message.
    {"bridge_no_target", bridge_bench("target = none\n"), {"-PB5", "-R"}, {}, true},
    // Fuse low, fuse high and lock bits through the serial interface's lines,
    // each read back and followed by the signature.
    {"com_api_fuses_mega8", "cable = com\ntarget = mega8\n",
     {"-PV1", "-FL11100100", "-FH11011001", "-L"}, {}, true},
    // The ATtiny12 erase: erase, reset, forced write at 0, erase again, reset,
    // then the signature, which must be the chip's own again.
    {"byteblaster_erase_tiny12", "cable = byteblaster\ntarget = tiny12\n", {"-PL1", "-D1", "-E"}, {}, true},
    // The clock test: 10000 pulses. Its trace would be megabytes; the report
    // holds the count of port writes and the run's duration.
    {"lpt_clock_test", "cable = lpt\ntarget = tiny13\n", {"-PL1", "-Z"}, {}, false},
};
// clang-format on

std::string expected_path(const std::string &file) {
  return std::string(QOVIK_SOURCE_DIR) + "/tests/golden/expected/" + file;
}

bool read_whole(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// What the user saw, with the command and bench that produced it, so that a
// reviewer can read each golden file on its own.
std::string transcript(const GoldenCase &c, const RunResult &r) {
  std::string text = "$ qovik-sim";
  for (const std::string &a : c.args) text += " " + a;
  text += "\n--- qovik-bench.ini\n" + c.bench;
  text += "--- exit code\n" + std::to_string(r.code) + "\n";
  text += "--- stdout\n" + r.out;
  text += "\n--- stderr\n" + r.err;
  return text + "\n";
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A stretch of a long line around `column` (trace lines of bridge replies are
// hundreds of characters wide).
std::string window(const std::string &line, size_t column) {
  const size_t before = 40, width = 100;
  size_t from = column > before ? column - before : 0;
  std::string part = line.substr(from, width);
  if (from > 0) part = "..." + part;
  if (from + width < line.size()) part += "...";
  return part;
}

// The first line where the two texts part, with the lines before it.
std::string first_difference_text(const std::string &expected, const std::string &actual) {
  std::vector<std::string> want = split_lines(expected), got = split_lines(actual);
  size_t n = 0;
  while (n < want.size() && n < got.size() && want[n] == got[n]) ++n;
  std::ostringstream out;
  if (n == want.size() && n == got.size()) {
    out << "the texts differ only in the line end of their last line";
    return out.str();
  }
  size_t column = 0;
  if (n < want.size() && n < got.size()) {
    while (column < want[n].size() && column < got[n].size() && want[n][column] == got[n][column])
      ++column;
  }
  out << "first difference at line " << n + 1 << ", column " << column + 1 << "\n";
  for (size_t k = n >= 3 ? n - 3 : 0; k < n; ++k)
    out << "  " << k + 1 << "  " << window(want[k], 0) << "\n";
  out << "  expected: " << (n < want.size() ? window(want[n], column) : "(end of file)") << "\n";
  out << "  actual:   " << (n < got.size() ? window(got[n], column) : "(end of file)") << "\n";
  out << "  (" << want.size() << " lines expected, " << got.size() << " lines produced)";
  return out.str();
}

void check_or_regenerate(const std::string &file, const std::string &actual) {
  std::string path = expected_path(file);
  if (regenerate_golden) {
    ASSERT_TRUE(write_text(path, actual)) << "cannot write " << path;
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), actual.size());
    return;
  }
  std::string expected;
  ASSERT_TRUE(read_whole(path, expected)) << path << " is missing; run test_golden --regenerate";
  EXPECT_TRUE(expected == actual) << file << " differs from the golden file\n"
                                  << first_difference_text(expected, actual);
}

class Golden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
  ScratchDir dir{"golden"};
};

TEST_P(Golden, MatchesCheckedInRun) {
  const GoldenCase &c = GetParam();
  SimCase run_of{c.bench + "report = report.txt\n", {}, c.args, ""};
  if (c.traced) run_of.bench += "trace = trace.txt\n";
  for (const std::string &f : c.fixtures)
    run_of.files[f] = source_text("tests/golden/fixtures/" + f);

  const RunResult r = run_case(dir, run_of).result;
  ASSERT_TRUE(dir.exists("report.txt")) << "qovik-sim wrote no report; exit " << r.code << "\n"
                                        << r.err;
  if (c.traced) {
    ASSERT_TRUE(dir.exists("trace.txt")) << "qovik-sim wrote no trace";
  }

  const std::string name = c.name;
  check_or_regenerate(name + ".run", transcript(c, r));
  check_or_regenerate(name + ".report", dir.read("report.txt"));
  if (c.traced) check_or_regenerate(name + ".trace", dir.read("trace.txt"));
}

INSTANTIATE_TEST_SUITE_P(KeyOperations, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase> &param) {
                           return std::string(param.param.name);
                         });

// The comparison itself: where it reports the first difference.
TEST(GoldenDifference, PointsAtTheFirstDifferingLine) {
  struct Case {
    const char *expected, *actual, *shows;
  };
  const Case cases[] = {
      {"a\nb\nc\n", "a\nb\nX\n", "line 3, column 1"},
      {"1 out 378 20\n", "1 out 378 30\n", "line 1, column 11"},
      {"a\nb\n", "a\n", "actual:   (end of file)"},
      {"a\n", "a\nb\n", "expected: (end of file)"},
      {"a\nb", "a\nb\n", "line end of their last line"},
  };
  for (const Case &c : cases) {
    std::string text = first_difference_text(c.expected, c.actual);
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
  }
  std::string wide(500, 'F');
  std::string changed = wide;
  changed[300] = '0';
  std::string text = first_difference_text(wide + "\n", changed + "\n");
  EXPECT_NE(text.find("column 301"), std::string::npos) << text;
  EXPECT_LT(text.size(), 400u) << "a long line is shown as a window around the difference";
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--regenerate") == 0) regenerate_golden = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (regenerate_golden) ::testing::GTEST_FLAG(filter) = "KeyOperations/*";
  return RUN_ALL_TESTS();
}
