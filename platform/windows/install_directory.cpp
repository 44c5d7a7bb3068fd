// The data directory of an installed copy on Windows: a Windows program
// keeps its files beside its executable, so an unpacked copy finds its own.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr DWORD EXE_PATH_SIZE = 4096;
}  // namespace

int install_data_directory(char *path, size_t size) {
  char exe[EXE_PATH_SIZE];
  const DWORD n = GetModuleFileNameA(nullptr, exe, EXE_PATH_SIZE);
  if (n == 0 || n >= EXE_PATH_SIZE) return 1;
  char *slash = std::strrchr(exe, '\\');
  if (slash == nullptr) return 1;
  *slash = '\0';
  const int length = std::snprintf(path, size, "%s", exe);
  return length > 0 && static_cast<size_t>(length) < size ? 0 : 1;
}
