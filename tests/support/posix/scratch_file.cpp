#include <cstdio>

#include "tests/support/scratch_dir.h"

// The name is removed at once; the open file lives until it is closed.
FILE *open_scratch_file() {
  const std::string name = scratch_file_name();
  if (name.empty()) return nullptr;
  FILE *file = std::fopen(name.c_str(), "w+bx");
  if (file != nullptr) std::remove(name.c_str());
  return file;
}
