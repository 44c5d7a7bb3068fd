/*
 * Backs the test helpers' system calls on POSIX with libc; the calls that return a path answer
 * failure with an empty string.
 */
#include "tests/support/system.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

std::string make_temp_directory(const std::string &what) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  std::string pattern = (base / ("qovik-" + what + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so it gets a writable copy that ends in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

void unset_environment(const char *name) { unsetenv(name); }

char path_list_separator() { return ':'; }

std::string system_path_variable() { return "/usr/bin:/bin"; }

std::string own_executable_path() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the returned count sets the string's length; on failure
  // it is -1 and the result stays empty.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string host_path(const std::string &path) { return path; }

void point_state_into(const std::string &dir) {
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
}
