#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

Workdir make_workdir() {
  std::string pattern = (fs::temp_directory_path() / "qovik-e2e-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const char *made = mkdtemp(name.data());
  return Workdir{made != nullptr ? std::string(made) : std::string()};
}

void remove_workdir(const Workdir &dir) {
  std::error_code ignored;
  if (!dir.path.empty()) fs::remove_all(dir.path, ignored);
}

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

namespace {

void set_scratch_home(const Workdir &dir) {
  setenv("HOME", (dir.path + "/home").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir.path + "/state").c_str(), 1);
}

// Reads everything from `fd` until the writer is gone; a pty master reports
// that as an error (EIO) rather than as the end of the file.
std::string read_until_closed(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;
    }
  }
}

}  // namespace

RunResult run_in(const Workdir &dir, const std::string &program, const std::vector<std::string> &args,
                 const std::string &path_variable) {
  RunResult result{-1, "", ""};
  std::string out_name = dir.path + "/.stdout", err_name = dir.path + "/.stderr";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("PATH", path_variable.empty() ? "/usr/bin:/bin" : path_variable.c_str(), 1);
    set_scratch_home(dir);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  result.out = read_file(dir, ".stdout");
  result.err = read_file(dir, ".stderr");
  return result;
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

RunResult run_with_stderr(const Workdir &dir, const std::string &program, const std::vector<std::string> &args,
                          StderrKind kind) {
  RunResult result{-1, "", ""};
  int reader = -1;
  int writer = -1;
  if (kind == STDERR_TERMINAL) {
    reader = posix_openpt(O_RDWR | O_NOCTTY);
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return result;
    writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
  } else {
    int ends[2];
    if (pipe(ends) != 0) return result;
    reader = ends[0];
    writer = ends[1];
  }
  if (writer < 0) return result;
  std::string out_name = dir.path + "/.stdout";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(writer, 2);
    close(reader);
    setenv("PATH", "/usr/bin:/bin", 1);
    set_scratch_home(dir);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(writer);
  // Read while the child runs: a full pty or pipe would stop it.
  result.err = read_until_closed(reader);
  close(reader);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  result.out = read_file(dir, ".stdout");
  return result;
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
