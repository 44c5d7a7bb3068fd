#include <cstdio>

#include "tests/support/scratch_dir.h"

// "D": the C run-time deletes the file when it is closed.
FILE *open_scratch_file() {
  const std::string name = scratch_file_name();
  if (name.empty()) return nullptr;
  return std::fopen(name.c_str(), "w+bD");
}
