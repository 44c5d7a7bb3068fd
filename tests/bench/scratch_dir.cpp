#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qovik-bench-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  path = mkdtemp(buffer.data());
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
  const char *home = getenv("HOME");
  const char *state_home = getenv("XDG_STATE_HOME");
  had_home = home != nullptr;
  had_state_home = state_home != nullptr;
  previous_home = had_home ? home : "";
  previous_state_home = had_state_home ? state_home : "";
  setenv("HOME", (path + "/home").c_str(), 1);
  setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
}

ScratchDir::~ScratchDir() {
  if (had_home) setenv("HOME", previous_home.c_str(), 1);
  else unsetenv("HOME");
  if (had_state_home) setenv("XDG_STATE_HOME", previous_state_home.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  std::filesystem::current_path(previous);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}
