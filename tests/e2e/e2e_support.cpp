#include "tests/e2e/e2e_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;


Workdir make_workdir() { return Workdir{make_scratch_dir("qovik-e2e")}; }

void remove_workdir(const Workdir &dir) { remove_scratch_dir(dir.path); }

void write_file(const Workdir &dir, const std::string &name, const std::string &text) {
  std::ofstream(dir.path + "/" + name, std::ios::binary) << text;
}

std::string read_file(const Workdir &dir, const std::string &name) {
  std::ifstream in(dir.path + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const Workdir &dir, const std::string &name) {
  return fs::exists(dir.path + "/" + name);
}

std::string source_text(const std::string &source) {
  std::ifstream in(std::string(QOVIK_SOURCE_DIR) + "/" + source, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void copy_source_file(const Workdir &dir, const std::string &source, const std::string &name) {
  write_file(dir, name, source_text(source));
}

RunResult run_in(const Workdir &dir, const std::string &program, const std::vector<std::string> &args,
                 const std::string &path_variable) {
  ProcessRequest request;
  request.program = program;
  request.args = args;
  request.directory = dir.path;
  request.path_variable = path_variable.empty() ? system_path_variable() : path_variable;
  const ProcessResult run = run_process(request);
  return RunResult{run.code, run.out, run.err};
}

RunResult run_sim(const Workdir &dir, const std::vector<std::string> &args) {
  return run_in(dir, QOVIK_SIM, args);
}

std::string bench_file(const std::string &extra) {
  return "save = yes\nflash = chip_flash.hex\neeprom = chip_eeprom.hex\nreport = report.txt\n" + extra;
}

std::map<std::string, std::string> read_report(const Workdir &dir) {
  std::map<std::string, std::string> keys;
  std::istringstream in(read_file(dir, "report.txt"));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find(" = ");
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return keys;
}

namespace {

int hex_value(const std::string &text, size_t at, int digits) {
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    if (at + i >= text.size()) return -1;
    char c = text[at + i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

std::vector<uint8_t> read_hex_image(const std::string &text, uint32_t size) {
  std::vector<uint8_t> image(size, 0xFF);
  std::istringstream in(text);
  std::string line;
  uint32_t base = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ':') return {};
    int count = hex_value(line, 1, 2), address = hex_value(line, 3, 4), type = hex_value(line, 7, 2);
    if (count < 0 || address < 0 || type < 0 || line.size() < 11u + 2u * count) return {};
    uint8_t sum = 0;
    for (int i = 0; i < count + 5; ++i) sum += static_cast<uint8_t>(hex_value(line, 1 + 2 * i, 2));
    if (sum != 0) return {};
    auto byte = [&](int i) { return static_cast<uint8_t>(hex_value(line, 9 + 2 * i, 2)); };
    if (type == 0) {
      for (int i = 0; i < count; ++i) {
        uint32_t at = base + static_cast<uint32_t>(address) + static_cast<uint32_t>(i);
        if (at >= size) return {};
        image[at] = byte(i);
      }
    } else if (type == 1) {
      ended = true;
      break;
    } else if (type == 2 && count == 2) {
      base = ((uint32_t{byte(0)} << 8) | byte(1)) << 4;
    } else if (type == 4 && count == 2) {
      base = ((uint32_t{byte(0)} << 8) | byte(1)) << 16;
    }
  }
  if (!ended) return {};
  return image;
}

std::string bytes_hex(size_t n, uint8_t value) { return make_hex(std::vector<uint8_t>(n, value)); }

std::string make_hex(const std::vector<uint8_t> &image, uint32_t start) {
  std::string text;
  char record[80];
  uint32_t upper = 0;
  for (uint32_t row = 0; row < image.size(); row += 16) {
    uint32_t n = image.size() - row < 16 ? static_cast<uint32_t>(image.size() - row) : 16;
    bool blank = true;
    for (uint32_t i = 0; i < n; ++i) blank = blank && image[row + i] == 0xFF;
    if (blank) continue;
    uint32_t at = start + row;
    if ((at >> 16) != upper) {
      upper = at >> 16;
      uint8_t sum = static_cast<uint8_t>(2 + 4 + (upper >> 8) + upper);
      snprintf(record, sizeof record, ":02000004%04X%02X\n", upper, static_cast<uint8_t>(-sum));
      text += record;
    }
    uint8_t sum = static_cast<uint8_t>(n + ((at >> 8) & 0xFF) + (at & 0xFF));
    snprintf(record, sizeof record, ":%02X%04X00", n, at & 0xFFFF);
    text += record;
    for (uint32_t i = 0; i < n; ++i) {
      snprintf(record, sizeof record, "%02X", image[row + i]);
      text += record;
      sum = static_cast<uint8_t>(sum + image[row + i]);
    }
    snprintf(record, sizeof record, "%02X\n", static_cast<uint8_t>(-sum));
    text += record;
  }
  return text + ":00000001FF\n";
}

std::string traced_tx_bytes(const std::string &trace) {
  std::string bytes;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(" tx ");
    if (at == std::string::npos) continue;
    if (!bytes.empty()) bytes += ' ';
    bytes += line.substr(at + 4);
  }
  return bytes;
}

long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}
