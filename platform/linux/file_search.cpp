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

uint32_t try_directory(const char *directory, size_t length, const char *name, char *result,
                       uint32_t size) {
  if (length == 0) return 0;
  // "/usr/bin/" and "/usr/bin" name the same place; keep the path short.
  const char *separator = directory[length - 1] == '/' ? "" : "/";
  char candidate[CANDIDATE_SIZE];
  int n = std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(length),
                        directory, separator, name);
  if (n < 0 || n >= CANDIDATE_SIZE) return 0;
  struct stat info;
  if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const auto found = static_cast<uint32_t>(n);
  if (found < size) std::memcpy(result, candidate, static_cast<size_t>(found) + 1);
  return found;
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

uint32_t search_directories(const char *name, const char *first_directory, const char *path_list,
                            char *result, uint32_t size) {
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return 0;
  if (first_directory != nullptr) {
    uint32_t found =
        try_directory(first_directory, std::strlen(first_directory), name, result, size);
    if (found != 0) return found;
  }
  for (const char *entry = path_list; entry != nullptr && *entry != '\0';) {
    const char *end = std::strchr(entry, ':');
    size_t length = end == nullptr ? std::strlen(entry) : static_cast<size_t>(end - entry);
    uint32_t found = try_directory(entry, length, name, result, size);
    if (found != 0) return found;
    entry = end == nullptr ? nullptr : end + 1;
  }
  return 0;
}

uint32_t search_text_file(const char *name, char *result, uint32_t size) {
  char directory[CANDIDATE_SIZE];
  executable_directory(directory, sizeof directory);
  uint32_t found = search_directories(name, directory, std::getenv("PATH"), result, size);
  // An installed copy's own files come last, after every place a user chose.
  if (found == 0 && install_data_directory(directory, sizeof directory) == 0) {
    found = search_directories(name, directory, nullptr, result, size);
  }
  return found;
}
