/*
 * Gives the end-to-end tests their shared steps: filling a scratch directory, running the
 * simulator in it, and turning what it leaves into values that can be compared. A table row goes
 * through expect_row, which wraps its bench lines with bench_file and hands over to run_case; that
 * empties the directory, writes the inputs, runs and parses the report. The remaining helpers work
 * on text or bytes and keep no state between calls.
 */
#include "tests/e2e/e2e_support.h"

#include <sstream>

std::string source_text(const std::string &source) {
  return read_text(std::string(QOVIK_SOURCE_DIR) + "/" + source);
}

void copy_source_file(const ScratchDir &dir, const std::string &source, const std::string &name) {
  dir.write(name, source_text(source));
}

RunResult run_sim(const ScratchDir &dir, const std::vector<std::string> &args) {
  return run_command(dir.path, QOVIK_SIM, args);
}

std::map<std::string, std::string> fuse_blocks(const std::string &device) {
  std::map<std::string, std::string> blocks;
  std::string text = source_text("fuse.txt");
  size_t at = text.find("\nDevice: " + device + "\n");
  if (at == std::string::npos) return blocks;
  at = text.find('\n', at + 1) + 1;
  // For the last section this is npos, so the loop below also stops at the end of the text.
  size_t section_end = text.find("\nDevice: ", at);
  while (at < section_end && at < text.size()) {
    std::string label = text.substr(at, 5);
    size_t start = text.find('\n', at) + 1;
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) break;
    // The + 2 keeps the block's closing empty line and puts the next label at its start.
    blocks[label] = text.substr(start, end + 2 - start);
    at = end + 2;
  }
  return blocks;
}

std::string bench_file(const std::string &extra) {
  return "save = yes\nflash = chip_flash.hex\neeprom = chip_eeprom.hex\nreport = report.txt\n" +
         extra;
}

Report read_report(const ScratchDir &dir) {
  Report keys;
  std::istringstream in(dir.read("report.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find(" = ");
    // Splits at the first " = ", so a value may itself contain one; a repeated key keeps its last
    // value.
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return keys;
}

SimRun run_case(ScratchDir &dir, const SimCase &c) {
  dir.renew();
  for (const auto &file : c.files) dir.write(file.first, file.second);
  dir.write("qovik-bench.ini", c.bench);
  SimRun run;
  run.result = run_command(dir.path, QOVIK_SIM, c.args, c.path_variable);
  run.report = read_report(dir);
  return run;
}

SimRun expect_row(ScratchDir &dir, const SimRow &row) {
  SimRun run = run_case(dir, {bench_file(row.bench), row.files, row.args, ""});
  EXPECT_EQ(run.result.code, row.code);
  EXPECT_EQ(run.result.err, row.err);
  // Indexing adds a missing key as "", so a row expecting "" also passes when the report lacks
  // that key.
  for (const auto &kv : row.report) EXPECT_EQ(run.report[kv.first], kv.second) << kv.first;
  return run;
}

std::string traced_tx_bytes(const std::string &trace) {
  std::string bytes;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" tx ");
    if (at == std::string::npos) continue;
    if (!bytes.empty()) bytes += ' ';
    bytes += line.substr(at + 4);
  }
  return bytes;
}

long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  // When one image is a prefix of the other, the shorter length is the answer: sizes 3 and 5 give
  // 3.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

std::string terminal_screen(const std::string &bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    std::string &line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      // Moves without erasing: "ab\b\bX" shows as "Xb".
      if (column > 0) --column;
    } else {
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    screen += line;
    if (i + 1 < lines.size()) screen += "\n";
  }
  return screen;
}
