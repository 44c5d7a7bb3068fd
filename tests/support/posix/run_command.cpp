#include "tests/support/run_command.h"
#include "tests/support/process_request.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tests/support/scratch_dir.h"
#include "tests/support/system.h"

namespace {

// Exit codes of the child when it could not become the program.
constexpr int CHILD_SET_UP_FAILED = 126;
constexpr int CHILD_EXEC_FAILED = 127;

// What run_command and run_with_environment ask for.
void change_environment(const std::vector<std::string> &changes) {
  for (const std::string &change : changes) {
    const size_t equals = change.find('=');
    if (equals == std::string::npos) {
      unset_environment(change.c_str());
    } else {
      set_environment(change.substr(0, equals).c_str(), change.substr(equals + 1));
    }
  }
}

[[noreturn]] void become(const ProcessRequest &request, const std::string &out_name,
                         const std::string &err_name) {
  const std::string &dir = request.directory;
  const std::string &program = request.program;
  const bool merged = request.merge_error;
  if (chdir(dir.c_str()) != 0) _exit(CHILD_SET_UP_FAILED);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = merged ? out : open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(CHILD_SET_UP_FAILED);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(CHILD_SET_UP_FAILED);
  set_environment("PATH", request.path_variable);
  set_scratch_home(dir);
  change_environment(request.changes);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : request.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(CHILD_EXEC_FAILED);
}

}  // namespace

void set_scratch_home(const std::string &dir) { point_state_into(dir); }

// No system here gives a serial port a name of its own to clear.
void keep_com_link(const std::string &) {}
void forget_com_link(const std::string &) {}

RunResult run_process(const ProcessRequest &request) {
  // The output goes to files beside the program's own, named so that no
  // test file is mistaken for them.
  const std::string out_name = request.directory + "/.stdout";
  const std::string err_name = request.directory + "/.stderr";
  const bool merged = request.merge_error;
  RunResult result{-1, "", "", ""};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) become(request, out_name, err_name);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  result.out = read_text(out_name);
  result.raw_out = result.out;
  if (!merged) result.err = read_text(err_name);
  std::remove(out_name.c_str());
  std::remove(err_name.c_str());
  return result;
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

RunResult run_with_stderr(const std::string &dir_path, const std::string &program,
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
  const std::string out_name = dir_path + "/.stdout";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir_path.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(writer, 2);
    close(reader);
    setenv("PATH", system_path_variable().c_str(), 1);
    set_scratch_home(dir_path);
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
  result.out = read_text(dir_path + "/.stdout");
  return result;
}
