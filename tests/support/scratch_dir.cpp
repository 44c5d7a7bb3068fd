/*
 * Gives tests disposable directories and puts process-wide state back afterwards. Constructors
 * make or record something and destructors undo it, so the order of lifetimes matters: the working
 * directory and the environment belong to the whole process, and nested objects must end in
 * reverse order.
 */
#include "tests/support/scratch_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/support/system.h"

namespace fs = std::filesystem;

namespace {

std::string make_directory(const std::string &what) { return make_temp_directory(what); }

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
  // Closing first flushes the buffer, so a write that fails only then still makes the result
  // false.
  out.close();
  return static_cast<bool>(out);
}

FILE *scratch_stream() {
  static const ScratchDir streams("streams");
  static unsigned made = 0;
  if (streams.path.empty()) return nullptr;
  // The growing number (stream-1, stream-2) keeps "w+b" from truncating the file of an earlier
  // stream.
  return std::fopen(streams.file("stream-" + std::to_string(++made)).c_str(), "w+b");
}

// Members initialize in declaration order, path before kind, so the directory is made from the
// parameter and not from the still unset member.
ScratchDir::ScratchDir(const char *kind_name) : path(make_directory(kind_name)), kind(kind_name) {}

ScratchDir::~ScratchDir() { remove_directory(path); }

// The new directory gets a new random name, so paths taken from file() earlier no longer lead into
// it.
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
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(file(name), ignored));
}

InDirectory::InDirectory(const std::string &path) {
  std::error_code ignored;
  previous = fs::current_path(ignored).string();
  fs::current_path(path, ignored);
}

// In a WorkingScratch this runs before the ScratchDir is destroyed, so the process has left the
// directory when it is removed.
InDirectory::~InDirectory() {
  std::error_code ignored;
  fs::current_path(previous, ignored);
}

namespace {

// A variable that was unset is removed again, not left set to an empty value.
void restore(const char *name, bool had, const std::string &value) {
  if (had) {
    set_environment(name, value);
  } else {
    unset_environment(name);
  }
}

}  // namespace

HomeIn::HomeIn(const std::string &path) {
  had_home = read_environment("HOME", previous_home);
  had_state_home = read_environment("XDG_STATE_HOME", previous_state_home);
  had_app_data = read_environment("LOCALAPPDATA", previous_app_data);
  // This overwrites the variables, so it must come after the reads above.
  point_state_into(path);
}

HomeIn::~HomeIn() {
  restore("HOME", had_home, previous_home);
  restore("XDG_STATE_HOME", had_state_home, previous_state_home);
  restore("LOCALAPPDATA", had_app_data, previous_app_data);
}
