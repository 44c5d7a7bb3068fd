#include "tests/support/scratch_dir.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

std::string make_scratch_dir(const std::string &tag) {
  static std::mt19937_64 names{std::random_device{}()};
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  constexpr int ATTEMPTS = 100;
  for (int i = 0; i < ATTEMPTS; ++i) {
    char suffix[20];
    snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(names() & 0xFFFFFFFFFFFFull));
    const fs::path candidate = base / (tag + "-" + suffix);
    // create_directory is false when the name is taken: another test's.
    if (fs::create_directory(candidate, error)) return candidate.string();
    if (error) return "";
  }
  return "";
}

std::string scratch_file_name() {
  static std::mt19937_64 names{std::random_device{}()};
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  char name[40];
  snprintf(name, sizeof name, "qovik-file-%016llx", static_cast<unsigned long long>(names()));
  return (base / name).string();
}

void remove_scratch_dir(const std::string &path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}
