// Runs a program of the build as a user would from a shell, and catches what
// it printed.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  int code;  // the exit code; -1 when the program did not exit normally
  std::string out;
  std::string err;
  std::string raw_out;  // standard output byte for byte; `out` has its line ends as line feeds
};

// Runs `program` with `args` in the directory `dir`, standard input empty,
// with PATH set to `path_variable` (empty: "/usr/bin:/bin", a PATH with no
// directory of the project on it; on Windows the system's directories), HOME and XDG_STATE_HOME
// inside `dir` (see set_scratch_home) and the rest of the environment as it is. `merged` sends
// standard error into standard output, as a console shows the two. Returns
// once the program has ended.
RunResult run_command(const std::string &dir, const std::string &program,
                      const std::vector<std::string> &args, const std::string &path_variable = "",
                      bool merged = false);

// run_command with the environment changed last, for the cases about where
// a program looks when HOME or the state directories are not as
// set_scratch_home makes them: each "NAME=VALUE" sets NAME, a "NAME" alone
// removes it. Under Wine a program of the host keeps the host's environment.
RunResult run_with_environment(const std::string &dir, const std::string &program,
                               const std::vector<std::string> &args,
                               const std::vector<std::string> &changes);

// HOME and XDG_STATE_HOME of this process to `dir`/home and `dir`/state, so
// that a qovik-sim run without a bench file keeps its chip there, never in
// the user's own state. For a child about to become the program.
void set_scratch_home(const std::string &dir);

// Under Wine, every Windows program is started only after the COM names of
// the prefix (its dosdevices links) have been cleared, but for those a test
// made itself for a pseudo-terminal and names here ("com105"); the run is
// refused when a link cannot be cleared or a kept one is gone. Nothing on
// other systems.
void keep_com_link(const std::string &name);
void forget_com_link(const std::string &name);

// Where standard error goes in run_with_stderr: a pseudo-terminal the test
// makes, as a user's console, or a pipe, as a script reads it. `err` holds
// every byte that arrived there. POSIX systems only: Windows has no
// pseudo-terminal to show a console program.
enum StderrKind { STDERR_TERMINAL, STDERR_PIPE };
// run_command with standard error on a terminal or a pipe instead of a file.
RunResult run_with_stderr(const std::string &dir, const std::string &program,
                          const std::vector<std::string> &args, StderrKind kind);
