#include "tests/support/scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string make_directory(const std::string &what) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  std::string pattern = (base / ("qovik-" + what + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

void remove_directory(const std::string &path) {
  std::error_code ignored;
  if (!path.empty()) fs::remove_all(path, ignored);
}

}  // namespace

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const std::string &path, const std::string &text) {
  std::error_code ignored;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

ScratchDir::ScratchDir(const char *kind_name) : path(make_directory(kind_name)), kind(kind_name) {}

ScratchDir::~ScratchDir() { remove_directory(path); }

void ScratchDir::renew() {
  remove_directory(path);
  path = make_directory(kind);
}

std::string ScratchDir::file(const std::string &name) const { return path + "/" + name; }

std::string ScratchDir::write(const std::string &name, const std::string &text) const {
  const std::string path_of_file = file(name);
  return write_text(path_of_file, text) ? path_of_file : std::string();
}

std::string ScratchDir::read(const std::string &name) const { return read_text(file(name)); }

bool ScratchDir::exists(const std::string &name) const {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(file(name), ignored));
}

InDirectory::InDirectory(const std::string &path) {
  std::error_code ignored;
  previous = fs::current_path(ignored).string();
  fs::current_path(path, ignored);
}

InDirectory::~InDirectory() {
  std::error_code ignored;
  fs::current_path(previous, ignored);
}

namespace {

void restore(const char *name, bool had, const std::string &value) {
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

HomeIn::HomeIn(const std::string &path) {
  const char *home = getenv("HOME");
  const char *state_home = getenv("XDG_STATE_HOME");
  had_home = home != nullptr;
  had_state_home = state_home != nullptr;
  previous_home = had_home ? home : "";
  previous_state_home = had_state_home ? state_home : "";
  setenv("HOME", (path + "/home").c_str(), 1);
  setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
}

HomeIn::~HomeIn() {
  restore("HOME", had_home, previous_home);
  restore("XDG_STATE_HOME", had_state_home, previous_state_home);
}
