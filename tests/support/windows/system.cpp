/*
 * Gives the tests their Windows versions of temporary directories, environment changes and path
 * lookups. Directory creation, the executable lookup and path translation report failure as an
 * empty string, which callers must check. State redirection goes through the same environment
 * setter as single changes, so it lasts for the rest of the process.
 */
#include "tests/support/system.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {
constexpr int NAME_ATTEMPTS = 100;
// Keeps 48 bits, which is at most the twelve hex digits that "%012llx" pads to.
constexpr unsigned long long SUFFIX_MASK = 0xFFFFFFFFFFFFull;
}  // namespace

// No mkdtemp here: a random name, taken only when the directory is new.
std::string make_temp_directory(const std::string &what) {
  static std::mt19937_64 names{std::random_device{}()};
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  for (int i = 0; i < NAME_ATTEMPTS; ++i) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%012llx",
                  static_cast<unsigned long long>(names() & SUFFIX_MASK));
    const fs::path candidate = base / ("qovik-" + what + "-" + suffix);
    // create_directory is false when the name is taken: another test's.
    if (fs::create_directory(candidate, error)) return candidate.string();
    // A taken name leaves error clear and the loop draws another; a real failure would only
    // repeat.
    if (error) return "";
  }
  return "";
}

void set_environment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

// An empty value removes the variable from the C run-time's environment.
void unset_environment(const char *name) { _putenv_s(name, ""); }

char path_list_separator() { return ';'; }

std::string system_path_variable() {
  const std::string root = get_environment("SystemRoot");
  return root + "\\system32;" + root;
}

std::string own_executable_path() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated path returns the full buffer size, so n equal to MAX_PATH is a failure too.
  if (n == 0 || n >= sizeof path) return "";
  return std::string(path, n);
}

// Turns "Z:\tmp\a" into "/tmp/a"; another drive, or a drive-relative "Z:a", gives "".
std::string host_path(const std::string &path) {
  if (path.size() < 3 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':') return "";
  std::string name = path.substr(2);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name[0] == '/' ? name : "";
}

void point_state_into(const std::string &dir) {
  set_environment("HOME", dir + "/home");
  set_environment("XDG_STATE_HOME", dir + "/state");
  set_environment("LOCALAPPDATA", dir + "\\state");
}
