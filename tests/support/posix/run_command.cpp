#include "tests/support/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/scratch_dir.h"
#include "tests/support/system.h"

namespace {

// Exit codes of the child when it could not become the program.
constexpr int CHILD_SET_UP_FAILED = 126;
constexpr int CHILD_EXEC_FAILED = 127;

[[noreturn]] void become(const std::string &dir, const std::string &program,
                         const std::vector<std::string> &args, const std::string &path_variable,
                         const std::string &out_name, const std::string &err_name, bool merged) {
  if (chdir(dir.c_str()) != 0) _exit(CHILD_SET_UP_FAILED);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = merged ? out : open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(CHILD_SET_UP_FAILED);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(CHILD_SET_UP_FAILED);
  set_environment("PATH", path_variable.empty() ? system_path_variable() : path_variable);
  set_scratch_home(dir);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(CHILD_EXEC_FAILED);
}

}  // namespace

void set_scratch_home(const std::string &dir) { point_state_into(dir); }

// No system here gives a serial port a name of its own to clear.
void keep_com_link(const std::string &) {}
void forget_com_link(const std::string &) {}

RunResult run_command(const std::string &dir, const std::string &program,
                      const std::vector<std::string> &args, const std::string &path_variable,
                      bool merged) {
  // The output goes to files beside the program's own, named so that no
  // test file is mistaken for them.
  const std::string out_name = dir + "/.stdout";
  const std::string err_name = dir + "/.stderr";
  RunResult result{-1, "", "", ""};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) become(dir, program, args, path_variable, out_name, err_name, merged);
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
