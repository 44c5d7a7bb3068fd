// A scratch working directory and small files, for the bench's tests.
#pragma once

#include <string>

// A fresh directory under the system's temporary directory, made the
// working directory for the test's lifetime and removed afterwards. HOME and
// XDG_STATE_HOME lead into it meanwhile, so that a qovik-sim run without a
// bench file keeps its chip there, never in the user's own state.
struct ScratchDir {
  std::string path;
  std::string previous;
  std::string previous_home, previous_state_home;
  bool had_home, had_state_home;
  ScratchDir();
  ~ScratchDir();
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
