// Finding a text file that is not in the working directory, on Linux: the
// directory of the running executable first, then each directory of PATH.
#include "platform/linux/file_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Long enough for any directory a system hands out; a longer candidate is skipped.
constexpr int CANDIDATE_SIZE = 4096;

uint32_t try_directory(const char *directory, size_t length, const char *name, char *result, uint32_t size) {
  if (length == 0) return 0;
  // "/usr/bin/" and "/usr/bin" name the same place; keep the path short.
  const char *separator = directory[length - 1] == '/' ? "" : "/";
  char candidate[CANDIDATE_SIZE];
  int n = std::snprintf(candidate, sizeof candidate, "%.*s%s%s", int(length), directory, separator, name);
  if (n < 0 || n >= CANDIDATE_SIZE) return 0;
  struct stat info;
  if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  if (uint32_t(n) < size) std::memcpy(result, candidate, size_t(n) + 1);
  return uint32_t(n);
}

// The directory part of the running executable's path, empty when unknown.
void executable_directory(char *directory, size_t size) {
  directory[0] = '\0';
  ssize_t n = readlink("/proc/self/exe", directory, size - 1);
  if (n <= 0) return;
  directory[n] = '\0';
  char *slash = std::strrchr(directory, '/');
  if (slash == nullptr) {
    directory[0] = '\0';
  } else {
    slash[slash == directory ? 1 : 0] = '\0';
  }
}

}  // namespace

uint32_t search_directories(const char *name, const char *first_directory, const char *path_list, char *result,
                            uint32_t size) {
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return 0;
  if (first_directory != nullptr) {
    uint32_t found = try_directory(first_directory, std::strlen(first_directory), name, result, size);
    if (found != 0) return found;
  }
  for (const char *entry = path_list; entry != nullptr && *entry != '\0';) {
    const char *end = std::strchr(entry, ':');
    size_t length = end == nullptr ? std::strlen(entry) : size_t(end - entry);
    uint32_t found = try_directory(entry, length, name, result, size);
    if (found != 0) return found;
    entry = end == nullptr ? nullptr : end + 1;
  }
  return 0;
}

uint32_t search_text_file(const char *name, char *result, uint32_t size) {
  char directory[CANDIDATE_SIZE];
  executable_directory(directory, sizeof directory);
  return search_directories(name, directory, std::getenv("PATH"), result, size);
}
