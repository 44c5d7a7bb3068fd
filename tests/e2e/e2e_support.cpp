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
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}
