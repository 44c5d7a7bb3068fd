// A scratch working directory and small files, for the bench's tests.
#pragma once

#include <string>

// A fresh directory under the system's temporary directory, made the
// working directory for the test's lifetime and removed afterwards.
struct ScratchDir {
  std::string path;
  std::string previous;
  ScratchDir();
  ~ScratchDir();
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
