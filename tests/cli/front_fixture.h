// A fresh working directory for one test, with a controlled search path, and
// the small files the front-end tests use.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace front_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Hex files: their names say what they hold.
constexpr const char *MAIN_HEX = ":020100000102FA\n";          // 01 02 at 0x0100
constexpr const char *OVER_HEX = ":020101000A0BE7\n";          // 0A 0B at 0x0101
constexpr const char *BYTE_AT_10_HEX = ":0100100042AD\n";      // 42 at 0x0010
constexpr const char *BAD_LINE_3_HEX = ":020100000102FA\n\nxyz\n";
constexpr const char *END_ONLY_HEX = ":00000001FF\n";

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qovik-front-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    fs::create_directory(path_ / "empty");
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const fs::path &path() const { return path_; }
  // A directory that holds nothing, for PATH.
  fs::path empty() const { return path_ / "empty"; }

  void write(const std::string &name, const std::string &text) const { write_file(path_ / name, text); }
  void write_hex_fixtures() const {
    write("main.hex", MAIN_HEX);
    write("over.hex", OVER_HEX);
    write("data.eep.hex", BYTE_AT_10_HEX);
    write("X.EEP", BYTE_AT_10_HEX);
    write("x.Eep", BYTE_AT_10_HEX);
    write("bad.hex", BAD_LINE_3_HEX);
    write("end_only.hex", END_ONLY_HEX);
    fs::create_directory(path_ / "adir");
  }

 private:
  fs::path path_;
};

}  // namespace front_test
