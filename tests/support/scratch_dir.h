// Scratch directories and small files for the tests.
//
// Lifecycle: a ScratchDir is a fresh empty directory under the system's
// temporary directory from its construction until its destruction, which
// removes it with everything in it. renew() does both at once, for tables of
// cases that each want an empty directory. An InDirectory makes a directory
// the working directory for its own lifetime, a HomeIn the home; a
// WorkingScratch is all three.
#pragma once

#include <string>

// The text of a file, empty when it cannot be read.
std::string read_text(const std::string &path);
// Writes `text` to `path` as it is, making the directories above it first;
// false when the file cannot be written.
bool write_text(const std::string &path, const std::string &text);

#include <cstdio>

// A new, empty stream open for reading and writing in binary mode, on a
// named file of a scratch directory that this test program keeps until it
// ends: in place of std::tmpfile, which under Wine fails when many programs
// make temporary files at once. Null when it cannot be made.
FILE *scratch_stream();

struct ScratchDir {
  // "qovik-<kind>-XXXXXX" under the temporary directory; empty when it could
  // not be made.
  std::string path;
  std::string kind;

  explicit ScratchDir(const char *kind_name = "test");
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  // Removes the directory and makes a new empty one in its place.
  void renew();
  // The full path of `name` inside.
  std::string file(const std::string &name) const;
  // write_text on `name` inside: its full path, empty when it could not be
  // written.
  std::string write(const std::string &name, const std::string &text) const;
  // read_text on `name` inside.
  std::string read(const std::string &name) const;
  bool exists(const std::string &name) const;
};

struct InDirectory {
  std::string previous;  // the working directory before, back at the end

  explicit InDirectory(const std::string &path);
  ~InDirectory();
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;
};

// HOME and XDG_STATE_HOME of this process leading to `path`/home and
// `path`/state (on Windows LOCALAPPDATA too) for its own lifetime, and back
// to what they were after, so that a bench run in process without a bench
// file keeps its chip there, never in the user's own state.
struct HomeIn {
  std::string previous_home, previous_state_home, previous_app_data;
  bool had_home, had_state_home, had_app_data;

  explicit HomeIn(const std::string &path);
  ~HomeIn();
  HomeIn(const HomeIn &) = delete;
  HomeIn &operator=(const HomeIn &) = delete;
};

// A scratch directory that is the working directory and the home while it
// exists, so that the files a test and the code under test share are found
// by plain names.
struct WorkingScratch {
  ScratchDir dir;
  InDirectory inside;
  HomeIn home;

  explicit WorkingScratch(const char *kind_name = "test")
      : dir(kind_name), inside(dir.path), home(dir.path) {}
};
