// The process runner on POSIX systems: fork, the output into files, exec.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "tests/support/process.h"

namespace {

// A file that can't be opened reads as empty text, the same as an empty file.
std::string read_all(const std::string &path) {
  std::string text;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// In the child: never returns.
[[noreturn]] void exec_child(const ProcessRequest &request, const std::string &out, const std::string &err) {
  // Failures here leave by _exit, so stdio buffers copied from the parent are not flushed a second
  // time. The parent sees 120, 121 or 122 as the result code.
  if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) _exit(120);
  const int in = open("/dev/null", O_RDONLY);
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Merged output shares one descriptor and so one file offset; two separate opens of the same
  // file would overwrite each other.
  const int e = request.merge_error ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || o < 0 || e < 0) _exit(121);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(request.program.c_str()));
  for (const std::string &a : request.args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  if (request.only_path) {
    // envp only points into this string, so it has to live until execve. PATH is then the
    // program's whole environment.
    std::string setting = "PATH=" + request.path_variable;
    char *envp[] = {const_cast<char *>(setting.c_str()), nullptr};
    execve(request.program.c_str(), argv.data(), envp);
    _exit(122);
  }
  // An empty path_variable leaves the inherited PATH in place.
  if (!request.path_variable.empty()) setenv("PATH", request.path_variable.c_str(), 1);
  execv(request.program.c_str(), argv.data());
  _exit(122);
}

}  // namespace

ProcessResult run_process(const ProcessRequest &request) {
  const std::string where = request.directory.empty() ? "." : request.directory;
  const std::string out = where + "/.stdout";
  const std::string err = where + "/.stderr";
  const pid_t child = fork();
  if (child == 0) exec_child(request, out, err);
  ProcessResult result{-1, "", "", ""};
  int status = 0;
  // The code stays -1 when fork or waitpid fails or a signal ended the child. Waiting before the
  // files are read lets the child finish writing them.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  result.raw_out = read_all(out);
  result.out = result.raw_out;
  if (!request.merge_error) result.err = read_all(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}

// Only Wine links COM names to devices by itself.
void keep_com_link(const std::string &) {}
void forget_com_link(const std::string &) {}

std::string own_executable_path() {
  char path[PATH_MAX];
  // One byte less than the buffer is enough, as readlink adds no terminator and the count sets the
  // length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<size_t>(n));
}

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

// An unset variable and an empty one both come back as empty text.
std::string get_environment(const char *name) {
  const char *value = std::getenv(name);
  return value == nullptr ? "" : value;
}

char path_list_separator() { return ':'; }

std::string system_path_variable() { return "/usr/bin:/bin"; }
