// qovik-sim as a user runs it: a bench file in a fresh directory, the
// program's output and exit code, and the report, trace and saved chip it
// leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"

namespace {

// qovik-sim in the working directory with the blank-separated `arguments`.
RunResult sim(const std::string &arguments) {
  // Splits on blanks with no quoting, so an argument that contains a blank cannot be passed.
  std::vector<std::string> args;
  std::istringstream words(arguments);
  for (std::string word; words >> word;) args.push_back(word);
  return run_command(".", QOVIK_SIM, args);
}

// Three full rows from address 0, then four bytes at 0x0100. The gap between them lets the tests
// see how unwritten flash is treated.
const char program_hex[] =
    ":100000007942BDF22106F0847762F0F3CB4D764D54\n"
    ":10001000C7072051159A0F89F2C6DACAE344BB31EB\n"
    ":100020001245FD6F84DF9AD7C5B3D076AC0E8F53DF\n"
    ":0401000012345678E7\n"
    ":00000001FF\n";

TEST(SimRunTest, BadBenchFileStopsBeforeAnythingRuns) {
  WorkingScratch scratch("bench");
  struct Case {
    const char *bench;
    const char *error;
  };
  // clang-format off
  const Case cases[] = {
      {"ports = COM1\ncable = serial\nreport = report.txt\n",
       "qovik-bench.ini (2) : unknown cable 'serial'\n"},
      {"report = report.txt\n\n\ntarget = mega999\n", "qovik-bench.ini (4) : unknown target 'mega999'\n"},
      {"report = report.txt\nflash = absent.hex\n", "qovik-bench.ini (2) : cannot read 'absent.hex'\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    write_text("qovik-bench.ini", c.bench);
    // Removes what an earlier case may have left, so that a report found afterwards can only come
    // from this run.
    std::remove("report.txt");
    RunResult run = sim("-R");
    EXPECT_EQ(run.code, 7) << c.bench;
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_text("report.txt"), "") << "no report for a bench that never ran";
  }
}

TEST(SimRunTest, EachParallelCableIsFoundAndItsPowerSensed) {
  WorkingScratch scratch("bench");
  struct Case {
    const char *bench;
    int code;
    const char *err_start;
  };
  // clang-format off
  const Case cases[] = {
      {"cable = lpt\n", 0, "QOVIK adapter was found.\n"},
      {"cable = stk200\n", 0, "STK200 ISP dongle was found.\n"},
      {"cable = xilinx\n", 0, "Xilinx JTAG adapter was found.\n"},
      {"cable = lattice\n", 0, "Lattice ISP adapter was found.\n"},
      {"cable = byteblaster\n", 0, "Altera ByteBlasterMV was found.\n"},
      {"cable = none\n", 3, "No ISP adapter on the LPT1.\n"},
      {"cable = stk200\npower = off\n", 3, "STK200 ISP dongle was found.\nBut target power is OFF.\n"},
      {"cable = byteblaster\npower = off\n", 3, "Altera ByteBlasterMV was found.\nBut target power is OFF.\n"},
      {"ports = COM1\ncable = lpt\n", 3, "No LPT1(0x378) port.\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    write_text("qovik-bench.ini", c.bench);
    RunResult run = sim("-PL1 -R");
    EXPECT_EQ(run.code, c.code) << c.bench << run.err;
    // Compares the start of the output only, because a successful run goes on to print more after
    // the adapter's name.
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << c.bench << run.err;
  }
}

// Both length limits are inclusive. An empty text passes only when min is 0, since it holds no
// forbidden character.
bool all_of(const std::string &text, const char *allowed, size_t min, size_t max) {
  return text.size() >= min && text.size() <= max &&
         text.find_first_not_of(allowed) == std::string::npos;
}

bool is_hex_byte(const std::string &word) { return all_of(word, "0123456789ABCDEF", 2, 2); }

// One trace line: the time, then one of the trace's events (checked by hand:
// a regular expression over a quarter of a million lines is too slow).
bool trace_line_ok(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  // Reading words with >> swallows repeated and trailing blanks, so these are looked for in the
  // raw line. The word count is tested first: an empty line has no words and is rejected before
  // line.back() could be called on it.
  if (w.size() < 2 || !all_of(w[0], "0123456789", 1, 20) || line.find("  ") != std::string::npos ||
      line.back() == ' ')
    return false;
  const std::string &event = w[1];
  // A port is one to four capital hex digits without a leading zero, so 378 passes and 0378 does
  // not. The value always has two digits.
  if (event == "out" || event == "in")
    return w.size() == 4 && all_of(w[2], "0123456789ABCDEF", 1, 4) && w[2][0] != '0' &&
           is_hex_byte(w[3]);
  if (event == "open" || event == "close")
    return w.size() == 3 && w[2].rfind("COM", 0) == 0 && all_of(w[2].substr(3), "0123456789", 1, 3);
  if (event == "line") {
    // Static, so the set is built once and not again for each line of a long trace.
    static const std::set<std::string> codes = {"SETRTS", "CLRRTS",   "SETDTR",
                                                "CLRDTR", "SETBREAK", "CLRBREAK"};
    return w.size() == 3 && codes.count(w[2]) == 1;
  }
  if (event == "modem") return w.size() == 3 && is_hex_byte(w[2]);
  // A lone dash marks a read that brought nothing. It is allowed for rx only: "tx -" falls through
  // to the byte check and fails there.
  if (event == "rx" && w.size() == 3 && w[2] == "-") return true;
  if (event != "tx" && event != "rx") return false;
  for (size_t i = 2; i < w.size(); ++i)
    if (!is_hex_byte(w[i])) return false;
  // Needs at least one byte after the event name, so a bare "tx" is refused.
  return w.size() > 2;
}

// Checks the form and time order of a whole trace. ASSERT ends this helper at the first bad line,
// but the calling test goes on.
void expect_trace_form(const std::string &trace) {
  std::istringstream lines(trace);
  std::string line;
  uint64_t previous = 0;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(trace_line_ok(line)) << "line " << count << ": " << line;
    // stoull stops at the blank after the time, so the whole line can be passed. The check above
    // has made sure that it starts with digits.
    uint64_t time = std::stoull(line);
    // Equal times are allowed, because events that cost no virtual time share a stamp.
    ASSERT_GE(time, previous) << "line " << count << ": time runs backwards";
    previous = time;
  }
  EXPECT_GT(count, 0);
  // getline drops the line ends, so a last line without one would go unnoticed in the loop.
  EXPECT_EQ(trace.back(), '\n');
}

TEST(SimRunTest, TraceLineCheckerKnowsTheEventForms) {
  const struct {
    const char *line;
    bool ok;
  } cases[] = {
      {"0 out 378 20", true},   {"12 in 379 78", true},    {"5 open COM2", true},
      {"9 close COM12", true},  {"7 line SETBREAK", true}, {"8 modem 30", true},
      {"9 tx FF 11 80", true},  {"9 rx 01 08", true},      {"9 rx -", true},
      {"out 378 20", false},    {"1 out 0378 20", false},  {"1 out 378 2", false},
      {"1 in 379 7a", false},   {"1 line SETXON", false},  {"1 tx -", false},
      {"1 tx", false},          {"1 open LPT1", false},    {"1  out 378 20", false},
      {"1 out 378 20 ", false}, {"1 modem 0x30", false},
  };
  // The refused samples each break one rule, such as lower-case hex in 7a, a doubled blank, or a
  // blank at the end.
  for (const auto &c : cases) EXPECT_EQ(trace_line_ok(c.line), c.ok) << c.line;
}

void expect_report_form(const std::string &report) {
  const std::regex form(
      "target = mega328P\nfuse_low = [0-9A-F]{2}\nfuse_high = [0-9A-F]{2}\nfuse_ext = [0-9A-F]{2}\n"
      "lock = [0-9A-F]{2}\ncalibration =( [0-9A-F]{2}){0,4}\nerase_count = [0-9]+\n"
      "virtual_us = [0-9]+\nport_reads = [0-9]+\nport_writes = [0-9]+\nserial_tx_bytes = [0-9]+\n"
      "serial_rx_bytes = [0-9]+\nspi_bytes = [0-9]+\n");
  // regex_match has to cover the whole text, so an extra, missing or reordered key fails.
  EXPECT_TRUE(std::regex_match(report, form)) << report;
}

TEST(SimRunTest, WriteAndVerifyRepeatsByteForByteOnEveryCableKind) {
  WorkingScratch scratch("bench");
  write_text("main.hex", program_hex);
  struct Case {
    const char *bench;
    const char *options;
  };
  // The com cable appears twice, so that one bench is driven through two different port options.
  const Case cases[] = {
      {"cable = com\n", "-PC1"},
      {"cable = com\n", "-PV1"},
      {"cable = stk200\n", "-PL1"},
      {"cable = bridge\n", "-PB1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bench);
    write_text("qovik-bench.ini",
               std::string(c.bench) + "report = report.txt\ntrace = trace.txt\n");
    RunResult first = sim(std::string(c.options) + " main.hex");
    // Read before the second run, which writes to the same file names.
    std::string trace = read_text("trace.txt");
    std::string report = read_text("report.txt");
    RunResult second = sim(std::string(c.options) + " main.hex");
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.err.find("Passed."), std::string::npos) << first.err;
    EXPECT_EQ(first.err, second.err);
    EXPECT_EQ(trace, read_text("trace.txt"));
    EXPECT_EQ(report, read_text("report.txt"));
    expect_trace_form(trace);
    expect_report_form(report);
    // No save is configured, so the second run does not start from the first one's flash. Each run
    // erases once, and the reports can be equal.
    EXPECT_NE(report.find("\nerase_count = 1\n"), std::string::npos) << report;
  }
}

TEST(SimRunTest, UartThatAnswersOnlyOnceItsDeviceIsOpen) {
  // The programmer finds no UART, opens the COM device read-only, probes
  // again and keeps the device open until it closes the link.
  WorkingScratch scratch("bench");
  write_text("main.hex", program_hex);
  write_text("qovik-bench.ini", "uart_needs_open = yes\ntrace = trace.txt\n");
  RunResult run = sim("-PC1 main.hex");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("Passed."), std::string::npos) << run.err;
  std::string trace = read_text("trace.txt");
  size_t open = trace.find(" open COM1\n");
  ASSERT_NE(open, std::string::npos);
  EXPECT_NE(trace.find(" in 3FB FF\n"), std::string::npos);  // the first probe, before the open
  // find gives the first match, so this shows that at least one probe read FF before the device
  // was opened.
  EXPECT_LT(trace.find(" in 3FB FF\n"), open);
  // Searching back from size - 2 steps over the final line end and finds the one before it, which
  // leaves the last line. If there is none, npos + 1 is 0 and the whole text is taken.
  std::string last_line = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
  EXPECT_NE(last_line.find(" close COM1"), std::string::npos) << last_line;
  // Without the device the same bench has no COM1 UART at all.
  write_text("qovik-bench.ini", "ports = LPT1\nuart_needs_open = yes\n");
  RunResult absent = sim("-PC1 -R");
  EXPECT_EQ(absent.code, 3);
  EXPECT_EQ(absent.err, "No COM1(0x3F8) port.\n");
}

TEST(SimRunTest, SavedChipKeepsItsMemoriesForTheNextRun) {
  WorkingScratch scratch("bench");
  write_text("main.hex", program_hex);
  write_text("qovik-bench.ini", "flash = chip.hex\neeprom = chip.eep\nsave = yes\n");
  RunResult write = sim("main.hex");
  EXPECT_EQ(write.code, 0) << write.err;
  std::string saved = read_text("chip.hex");
  EXPECT_EQ(saved.rfind(":100000007942BDF22106F0847762F0F3CB4D764D54\n", 0), 0u) << saved;
  // The four bytes at 0x0100 come back as a full row padded with FF. The checksum is E7 as in
  // main.hex: the length grows by 12, and twelve FF bytes take 12 away again, modulo 256.
  EXPECT_NE(saved.find(":1001000012345678FFFFFFFFFFFFFFFFFFFFFFFFE7\n"), std::string::npos)
      << saved;
  EXPECT_EQ(read_text("chip.eep"), ":00000001FF\n");
  // Verify only, against the chip as the last run left it.
  RunResult verify = sim("-V main.hex");
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_NE(verify.err.find("Passed."), std::string::npos) << verify.err;
  // Without save the chip starts from the file every time and the file stays.
  write_text("qovik-bench.ini", "flash = chip.hex\n");
  // Reads the flash back through the programmer, which shows that the saved file is loaded even
  // when save is not set.
  RunResult read_out = sim("-RP");
  EXPECT_EQ(read_out.code, 0) << read_out.err;
  EXPECT_NE(read_out.out.find("7942BDF2"), std::string::npos) << read_out.out;
  EXPECT_EQ(read_text("chip.hex"), saved);
  // A bench with the chip taken off has nothing to save: the files stay.
  write_text("qovik-bench.ini", "target = none\nflash = chip.hex\neeprom = chip.eep\nsave = yes\n");
  RunResult no_chip = sim("-RP");
  EXPECT_NE(no_chip.code, 0);
  EXPECT_EQ(read_text("chip.hex"), saved);
  EXPECT_EQ(read_text("chip.eep"), ":00000001FF\n");
}

}  // namespace
