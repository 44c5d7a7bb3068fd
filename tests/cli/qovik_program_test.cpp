// The real program, run only where it stops while parsing or finds nothing to
// do, so that it never opens a port: the usage text, exit codes, file
// messages, the exit prompt, and where the settings file is found.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "front_fixture.h"
#include "tests/support/system.h"

namespace {

using front_test::FrontDir;
using front_test::PROMPT;
using front_test::USAGE;
namespace fs = std::filesystem;

// A directory named as a hex file opens on POSIX systems and fails at the
// first read; Windows refuses to open it. An installed copy's data directory
// (<prefix>/share/qovik) is a place of the Linux search only.
#ifdef _WIN32
const char *const kDirectoryAsFile = "adir : Unable to open.\n";
constexpr bool kSearchesInstalledDataDirectory = false;
#else
const char *const kDirectoryAsFile = "adir : File access failure.\n";
constexpr bool kSearchesInstalledDataDirectory = true;
#endif

// Files that never put a byte into an image. Anything else could make the
// program go on to open a port, which these tests must never do.
const std::set<std::string> SAFE_FILES = {"missing.hex", "bad.hex", "end_only.hex", "adir"};

// Files that always end the parse with a file error.
const std::set<std::string> FAILING_FILES = {"missing.hex", "bad.hex", "adir"};

// Refuses any argument that could start an operation on a target, unless a
// file among them ends the parse first (all are taken: there are at most 19).
bool stops_before_any_port(const std::vector<std::string> &args) {
  if (args.size() > 19) return false;
  for (const std::string &a : args) {
    if (FAILING_FILES.count(a) != 0) return true;
  }
  for (const std::string &a : args) {
    if (a.empty()) continue;  // names no file that could open
    if (a[0] != '-') {
      if (SAFE_FILES.count(a) == 0) return false;
      continue;
    }
    char letter =
        a.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(a[1]))) : '\0';
    if (letter == 'r' || letter == 'e' || letter == 'z' || letter == 'l' || letter == 'f')
      return false;
  }
  return true;
}

std::vector<std::string> settings_arguments(const std::string &settings) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < settings.size()) {
    size_t end = settings.find('\n', start);
    lines.push_back(
        settings.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

struct ProgramCase {
  const char *what;
  const char *settings;  // qovik.ini in the working directory; nullptr: none
  std::vector<std::string> args;
  int code;
  std::string err;
};

const std::vector<ProgramCase> &program_cases() {
  // clang-format off
  static const std::vector<ProgramCase> cases = {
      {"no arguments", nullptr, {}, 0, USAGE},
      {"unknown option", nullptr, {"-Q"}, 5, "Unknown option -Q.\n" + USAGE},
      {"option with text left over", nullptr, {"-V+"}, 5, "Bad option -V+.\n" + USAGE},
      {"only -C: nothing to write", nullptr, {"-C"}, 0, USAGE},
      {"only port and delay settings", nullptr, {"-PL1", "-D5", "-V", "-Tmega8"}, 0, USAGE},
      {"file without data", nullptr, {"end_only.hex"}, 2, "end_only.hex : no data.\n"},
      {"missing file", nullptr, {"missing.hex"}, 2, "missing.hex : Unable to open.\n"},
      {"missing file ends the parse", nullptr, {"missing.hex", "-Q"}, 2, "missing.hex : Unable to open.\n"},
      // Files are loaded before any operation runs, whatever it is.
      {"erase with a missing file", nullptr, {"-E", "missing.hex"}, 2, "missing.hex : Unable to open.\n"},
      {"read-out with a bad file", nullptr, {"-RP", "bad.hex"}, 2, "bad.hex (3) : Hex format error.\n"},
      {"fuses with an unreadable file", nullptr, {"-FL1", "-L", "adir", "-Z"}, 2, kDirectoryAsFile},
      {"bad record", nullptr, {"bad.hex"}, 2, "bad.hex (3) : Hex format error.\n"},
      {"unreadable file", nullptr, {"adir"}, 2, kDirectoryAsFile},
      {"bad option in the settings file", "-Q\n", {}, 5, "Unknown option -Q.\n" + USAGE},
      {"missing file named in the settings file", "missing.hex\n", {}, 2, "missing.hex : Unable to open.\n"},
      {"the settings file ends at an empty line", "\n-Q\n", {}, 0, USAGE},
      // The exit prompt, with standard input at its end.
      {"-W with nothing to do", nullptr, {"-W"}, 0, USAGE + PROMPT},
      {"-W0 with nothing to do", nullptr, {"-W0"}, 0, USAGE + PROMPT},
      {"-W1 with nothing to do sees the usage code", nullptr, {"-W1"}, 0, USAGE + PROMPT},
      {"-W10 never waits", nullptr, {"-W10"}, 0, USAGE},
      {"-W1 after a failure", nullptr, {"-W1", "missing.hex"}, 2, "missing.hex : Unable to open.\n" + PROMPT},
      {"-W after a syntax error", nullptr, {"-W", "-Q"}, 5, "Unknown option -Q.\n" + USAGE + PROMPT},
      {"-W1 after a syntax error", nullptr, {"-W1", "-Q"}, 5, "Unknown option -Q.\n" + USAGE + PROMPT},
      {"-W from the settings file", "-W\n", {}, 0, USAGE + PROMPT},
      {"a syntax error before -W", nullptr, {"-Q", "-W"}, 5, "Unknown option -Q.\n" + USAGE},
  };
  // clang-format on
  return cases;
}

class QovikProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write_hex_fixtures(); }

  RunResult run(const std::string &program, const fs::path &cwd, const std::string &path,
                const std::string &settings, const std::vector<std::string> &args) {
    std::vector<std::string> all = settings_arguments(settings);
    all.insert(all.end(), args.begin(), args.end());
    if (!stops_before_any_port(all)) {
      ADD_FAILURE() << "refused: these arguments could open a port";
      return RunResult{-1, "", "", ""};
    }
    return run_command(cwd.string(), program, args, path);
  }

  FrontDir dir_;
};

TEST_F(QovikProgram, CaseTable) {
  for (const ProgramCase &c : program_cases()) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_.path() / "qovik.ini");
    if (c.settings != nullptr) dir_.write("qovik.ini", c.settings);
    RunResult got = run(QOVIK_BIN, dir_.path(), dir_.empty().string(),
                        c.settings == nullptr ? "" : c.settings, c.args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
}

// Without one in the working directory, the settings file is looked for
// beside the executable, then along PATH. A settings line -Q shows which
// file was read: it makes the run a syntax error.
TEST_F(QovikProgram, SettingsFileSearch) {
  fs::create_directory(dir_.path() / "bin");
  fs::create_directory(dir_.path() / "on_path");
  fs::create_directory(dir_.path() / "work");
  fs::path copy = dir_.path() / "bin" / fs::path(QOVIK_BIN).filename();
  fs::copy_file(QOVIK_BIN, copy);
  const std::string path =
      dir_.empty().string() + path_list_separator() + (dir_.path() / "on_path").string();
  const fs::path work = dir_.path() / "work";

  EXPECT_EQ(run(copy.string(), work, path, "", {}).code, 0) << "no settings file anywhere";
  write_text((dir_.path() / "on_path" / "qovik.ini").string(), "-Q\n");
  EXPECT_EQ(run(copy.string(), work, path, "-Q", {}).code, 5) << "settings file on PATH";
  write_text((dir_.path() / "bin" / "qovik.ini").string(), "-C\n");
  EXPECT_EQ(run(copy.string(), work, path, "-C", {}).code, 0)
      << "beside the executable, before PATH";
  write_text((dir_.path() / "bin" / "qovik.ini").string(), "-Q\n");
  write_text((work / "qovik.ini").string(), "-W10\n");
  EXPECT_EQ(run(copy.string(), work, path, "-W10", {}).code, 0) << "the working directory first";
}

// An installed copy (<prefix>/bin/qovik) looks in <prefix>/share/qovik last,
// after every place a user chose, so its own files never hide theirs.
TEST_F(QovikProgram, SettingsFileSearchEndsInTheInstalledDataDirectory) {
  fs::create_directories(dir_.path() / "prefix" / "bin");
  fs::create_directories(dir_.path() / "prefix" / "share" / "qovik");
  fs::create_directory(dir_.path() / "on_path");
  fs::create_directory(dir_.path() / "work");
  fs::path copy = dir_.path() / "prefix" / "bin" / fs::path(QOVIK_BIN).filename();
  fs::copy_file(QOVIK_BIN, copy);
  const std::string path =
      dir_.empty().string() + path_list_separator() + (dir_.path() / "on_path").string();
  const fs::path work = dir_.path() / "work";

  write_text((dir_.path() / "prefix" / "share" / "qovik" / "qovik.ini").string(), "-Q\n");
  if (!kSearchesInstalledDataDirectory) {
    EXPECT_EQ(run(copy.string(), work, path, "", {}).code, 0)
        << "no installed data directory on this system";
    return;
  }
  EXPECT_EQ(run(copy.string(), work, path, "-Q", {}).code, 5)
      << "found in the installed data directory";
  write_text((dir_.path() / "on_path" / "qovik.ini").string(), "-C\n");
  EXPECT_EQ(run(copy.string(), work, path, "-C", {}).code, 0)
      << "PATH before the installed data directory";
  fs::remove(dir_.path() / "on_path" / "qovik.ini");
  write_text((dir_.path() / "prefix" / "bin" / "qovik.ini").string(), "-C\n");
  EXPECT_EQ(run(copy.string(), work, path, "-C", {}).code, 0) << "beside the executable before it";
}

}  // namespace
