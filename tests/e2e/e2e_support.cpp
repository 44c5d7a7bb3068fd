#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Reads everything from `fd` until the writer is gone; a pty master reports
// that as an error (EIO) rather than as the end of the file.
std::string read_until_closed(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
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

RunResult run_with_stderr(const ScratchDir &dir, const std::string &program,
                          const std::vector<std::string> &args, StderrKind kind) {
  RunResult result{-1, "", "", ""};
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
  const std::string out_name = dir.file(".stdout");
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(writer, 2);
    close(reader);
    setenv("PATH", "/usr/bin:/bin", 1);
    set_scratch_home(dir.path);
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
  result.out = dir.read(".stdout");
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
