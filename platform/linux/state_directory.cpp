// Where a program keeps what it remembers between runs, by the XDG base
// directory rules: $XDG_STATE_HOME, else ~/.local/state.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The rules ignore a relative XDG_STATE_HOME: it would mean another place in
// every working directory.
bool usable(const char *directory) { return directory != nullptr && directory[0] == '/'; }

int fits(int length, size_t size) {
  return length > 0 && static_cast<size_t>(length) < size ? 0 : 1;
}

}  // namespace

const char directory_separator = '/';

int state_directory(const char *program, char *path, size_t size) {
  const char *state_home = std::getenv("XDG_STATE_HOME");
  if (usable(state_home))
    return fits(std::snprintf(path, size, "%s/%s", state_home, program), size);
  const char *home = std::getenv("HOME");
  if (usable(home))
    return fits(std::snprintf(path, size, "%s/.local/state/%s", home, program), size);
  return 1;
}

int make_directories(const char *path) {
  constexpr size_t PATH_SIZE = 4096;
  char partial[PATH_SIZE];
  if (std::snprintf(partial, sizeof partial, "%s", path) >= static_cast<int>(sizeof partial))
    return 1;
  // Each directory on the way, then the whole path.
  for (char *slash = std::strchr(partial + 1, '/');; slash = std::strchr(slash + 1, '/')) {
    if (slash != nullptr) *slash = '\0';
    if (partial[0] != '\0' && mkdir(partial, 0700) != 0 && errno != EEXIST) return 1;
    if (slash == nullptr) break;
    *slash = '/';
    if (slash[1] == '\0') break;
  }
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : 1;
}

int temporary_path_beside(const char *path, char *temp, size_t size) {
  return fits(std::snprintf(temp, size, "%s.%ld.tmp", path, static_cast<long>(getpid())), size);
}
