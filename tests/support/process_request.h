// What the process runner hands to the system's part of it (posix/ or
// windows/run_command.cpp): one program run, as run_command and
// run_with_environment ask for it. Inside tests/support only.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_command.h"

struct ProcessRequest {
  std::string program;
  std::vector<std::string> args;
  std::string directory;
  std::string path_variable;
  bool merge_error = false;
  std::vector<std::string> changes;  // "NAME=VALUE" or "NAME", applied last
};

// Runs the request and catches what the program printed; in the system's part.
RunResult run_process(const ProcessRequest &request);
