// Running a program as a test's subject: the one process runner of the
// tests, fork and exec on POSIX systems, CreateProcessA on Windows.
#pragma once

#include <string>
#include <vector>

struct ProcessRequest {
  std::string program;             // path of the program
  std::vector<std::string> args;   // its arguments, after the program name
  std::string directory;           // working directory; empty: the test's own
  std::string path_variable;       // PATH for the program; empty: the test's own
  bool only_path = false;          // POSIX: PATH is the whole environment
  bool merge_error = false;        // standard error into the output, as a console shows them
};

struct ProcessResult {
  int code;             // exit code; -1 when the program did not run or end
  std::string out;      // standard output, line ends as line feeds
  std::string err;      // standard error, likewise
  std::string raw_out;  // standard output byte for byte
};

// Runs the program to its end with standard input empty and its output
// caught in files in `directory` (or the working directory).
ProcessResult run_process(const ProcessRequest &request);

// Under Wine, every Windows program is started only after the COM names of
// the prefix (its dosdevices links) have been cleared, but for those a test
// made itself for a pseudo-terminal and names here; the run is refused when
// a link cannot be cleared or a kept one is gone. Nothing elsewhere.
void keep_com_link(const std::string &name);
void forget_com_link(const std::string &name);

// The running test program's own path.
std::string own_executable_path();
// Sets an environment variable of the test program (and so of the
// programs it runs).
void set_environment(const char *name, const std::string &value);
// The variable's value, empty when it is not set.
std::string get_environment(const char *name);
// The separator of the entries of PATH.
char path_list_separator();
// A PATH of the system's own directories only, none of the project's.
std::string system_path_variable();
