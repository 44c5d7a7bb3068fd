// The data directory of an installed copy, found from where the executable
// is: <prefix>/bin/qovik keeps its files in <prefix>/share/qovik. Taken
// relative to the executable so that a copy unpacked anywhere finds its own.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

#ifndef QOVIK_DATA_FROM_BIN
#define QOVIK_DATA_FROM_BIN "../share/qovik"
#endif

namespace {
constexpr const char DATA_FROM_BIN[] = QOVIK_DATA_FROM_BIN;
constexpr size_t EXE_PATH_SIZE = 4096;
}  // namespace

int install_data_directory(char *path, size_t size) {
  char exe[EXE_PATH_SIZE];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = '\0';
  char *slash = std::strrchr(exe, '/');
  if (slash == nullptr) return 1;
  *slash = '\0';
  const int length = std::snprintf(path, size, "%s/%s", exe, DATA_FROM_BIN);
  return length > 0 && static_cast<size_t>(length) < size ? 0 : 1;
}
