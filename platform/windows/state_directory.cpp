// Where a program keeps what it remembers between runs on Windows: the
// user's local application data, %LOCALAPPDATA%\<program>, else
// %APPDATA%\<program>; a variable that holds no full path counts as none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t PATH_SIZE = 4096;

int fits(int length, size_t size) {
  return length > 0 && static_cast<size_t>(length) < size ? 0 : 1;
}

bool separator(char c) { return c == '\\' || c == '/'; }

// Only a full path, "C:\..." or "\\server\share\...": a relative one would
// mean another place in every working directory.
bool usable(const char *directory) {
  if (directory == nullptr) return false;
  if (separator(directory[0]) && separator(directory[1])) return true;
  return directory[0] != '\0' && directory[1] == ':' && separator(directory[2]);
}

bool is_directory(const char *path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the first directory that can be made starts: after "C:\" or after
// "\\server\share\", which exist or not but are never made.
size_t first_made(const char *path) {
  if (separator(path[0]) && separator(path[1])) {
    size_t i = 2;
    for (int parts = 0; path[i] != '\0' && parts < 2; ++i) {
      if (separator(path[i])) ++parts;
    }
    return i;
  }
  if (path[0] != '\0' && path[1] == ':') return separator(path[2]) ? 3 : 2;
  return separator(path[0]) ? 1 : 0;
}

}  // namespace

const char directory_separator = '\\';

int state_directory(const char *program, char *path, size_t size) {
  const char *local = std::getenv("LOCALAPPDATA");
  if (usable(local)) return fits(std::snprintf(path, size, "%s\\%s", local, program), size);
  const char *roaming = std::getenv("APPDATA");
  if (usable(roaming)) return fits(std::snprintf(path, size, "%s\\%s", roaming, program), size);
  return 1;
}

// The profile's directories are the user's own already; new ones inherit that.
int make_directories(const char *path) {
  char partial[PATH_SIZE];
  if (fits(std::snprintf(partial, sizeof partial, "%s", path), sizeof partial) != 0) return 1;
  for (size_t i = first_made(partial); partial[i] != '\0'; ++i) {
    if (!separator(partial[i])) continue;
    const char kept = partial[i];
    partial[i] = '\0';
    if (!CreateDirectoryA(partial, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    partial[i] = kept;
  }
  if (!CreateDirectoryA(partial, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 1;
  return is_directory(path) ? 0 : 1;
}

int temporary_path_beside(const char *path, char *temp, size_t size) {
  return fits(std::snprintf(temp, size, "%s.%lu.tmp", path,
                            static_cast<unsigned long>(GetCurrentProcessId())),
              size);
}
