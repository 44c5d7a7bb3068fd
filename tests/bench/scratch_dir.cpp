/*
 * Holds the process in a fresh directory for an object's lifetime, and reads and writes whole
 * files in binary mode.
 */
#include "scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scratch_dir.h"

ScratchDir::ScratchDir() {
  path = make_scratch_dir("qovik-bench");
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

ScratchDir::~ScratchDir() {
  // Leaves the directory before removing it, because some platforms refuse to delete a current
  // directory.
  std::filesystem::current_path(previous);
  remove_scratch_dir(path);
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
