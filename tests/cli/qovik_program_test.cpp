// The real program, run only where it stops while parsing or finds nothing to
// do, so that it never opens a port: the usage text, exit codes, file
// messages, the exit prompt, and where the settings file is found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "front_fixture.h"

namespace {

using front_test::TempDir;
namespace fs = std::filesystem;

const std::string USAGE =
    "QOVIK - AVR Serial Programming tool R0.43b\n"
    "\n"
    "Write code and/or data  : <hex file> [<hex file>] ...\n"
    "Verify code and/or data : -V <hex file> [<hex file>] ...\n"
    "Read code, data or fuse : -R{P|E|F}\n"
    "Write fuse byte         : -F{L|H|X}<bin>\n"
    "Lock device             : -L[<bin>]\n"
    "Copy calibration bytes  : -C\n"
    "Erase device            : -E\n"
    "Control port [-pc1]     : -P{C|L|V|B}<n>[:<baud>]\n"
    "SPI control delay [-d3] : -D<n>\n"
    "\n"
    "Supported Device:\n"
    "AT90S 1200,2313,2323,2333,2343,4414,4433,4434,8515,8535\n"
    "ATtiny 12,13,15,22,24,25,26,44,45,84,85,261,461,861,2313\n"
    "ATmega 8,16,32,48,48P,64,88,88P,103,128,161,162,163,164P,165,168,168P,169,323,324P,325/9,328P,3250/90,603,640,"
    "644,644P,645/9,1280,1281,2560,2561,6450/90,8515,8535\n"
    "AT90CAN 32,64,128, AT90PWM 2,3\n"
    "\n"
    "Supported Adapter:\n"
    "QOVIK adapter (COM/LPT), SPI Bridge (COM), STK200 ISP dongle (LPT)\n"
    "Xilinx JTAG (LPT), Lattice isp (LPT), Altera ByteBlasterMV (LPT)\n";
const std::string PROMPT = "\nType Enter to exit...";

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
    char letter = a.size() > 1 ? char(std::tolower(static_cast<unsigned char>(a[1]))) : '\0';
    if (letter == 'r' || letter == 'e' || letter == 'z' || letter == 'l' || letter == 'f') return false;
  }
  return true;
}

std::vector<std::string> settings_arguments(const std::string &settings) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < settings.size()) {
    size_t end = settings.find('\n', start);
    lines.push_back(settings.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

struct RunResult {
  int code;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path &path) {
  std::string text;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += char(c);
  std::fclose(f);
  return text;
}

// Runs `program` in `cwd` with PATH set to `path`, standard input from
// /dev/null, and its output caught in files.
RunResult run_program_in(const std::string &program, const fs::path &cwd, const std::string &path,
                   const std::vector<std::string> &args) {
  fs::path out = cwd / ".stdout";
  fs::path err = cwd / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(121);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string path_setting = "PATH=" + path;
    char *envp[] = {const_cast<char *>(path_setting.c_str()), nullptr};
    execve(program.c_str(), argv.data(), envp);
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

struct ProgramCase {
  const char *what;
  const char *settings;  // qovik.ini in the working directory; nullptr: none
  std::vector<std::string> args;
  int code;
  std::string err;
};

const std::vector<ProgramCase> &program_cases() {
  static const std::vector<ProgramCase> cases = {
      {"no arguments", nullptr, {}, 0, USAGE},
      {"unknown option", nullptr, {"-Q"}, 5, USAGE},
      {"option with text left over", nullptr, {"-V+"}, 5, USAGE},
      {"only -C: nothing to write", nullptr, {"-C"}, 0, USAGE},
      {"only port and delay settings", nullptr, {"-PL1", "-D5", "-V", "-Tmega8"}, 0, USAGE},
      {"file without data", nullptr, {"end_only.hex"}, 0, USAGE},
      {"missing file", nullptr, {"missing.hex"}, 2, "missing.hex : Unable to open.\n"},
      {"missing file ends the parse", nullptr, {"missing.hex", "-Q"}, 2, "missing.hex : Unable to open.\n"},
      // Files are loaded before any operation runs, whatever it is.
      {"erase with a missing file", nullptr, {"-E", "missing.hex"}, 2, "missing.hex : Unable to open.\n"},
      {"read-out with a bad file", nullptr, {"-RP", "bad.hex"}, 2, "bad.hex (3) : Hex format error.\n"},
      {"fuses with an unreadable file", nullptr, {"-FL1", "-L", "adir", "-Z"}, 2, "adir : File access failure.\n"},
      {"bad record", nullptr, {"bad.hex"}, 2, "bad.hex (3) : Hex format error.\n"},
      {"unreadable file", nullptr, {"adir"}, 2, "adir : File access failure.\n"},
      {"bad option in the settings file", "-Q\n", {}, 5, USAGE},
      {"missing file named in the settings file", "missing.hex\n", {}, 2, "missing.hex : Unable to open.\n"},
      {"the settings file ends at an empty line", "\n-Q\n", {}, 0, USAGE},
      // The exit prompt, with standard input at its end.
      {"-W with nothing to do", nullptr, {"-W"}, 0, USAGE + PROMPT},
      {"-W0 with nothing to do", nullptr, {"-W0"}, 0, USAGE + PROMPT},
      {"-W1 with nothing to do sees the usage code", nullptr, {"-W1"}, 0, USAGE + PROMPT},
      {"-W10 never waits", nullptr, {"-W10"}, 0, USAGE},
      {"-W1 after a failure", nullptr, {"-W1", "missing.hex"}, 2, "missing.hex : Unable to open.\n" + PROMPT},
      {"-W after a syntax error", nullptr, {"-W", "-Q"}, 5, USAGE + PROMPT},
      {"-W1 after a syntax error", nullptr, {"-W1", "-Q"}, 5, USAGE + PROMPT},
      {"-W from the settings file", "-W\n", {}, 0, USAGE + PROMPT},
      {"a syntax error before -W", nullptr, {"-Q", "-W"}, 5, USAGE},
  };
  return cases;
}

class QovikProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write_hex_fixtures(); }

  RunResult run(const std::string &program, const fs::path &cwd, const std::string &path, const std::string &settings,
          const std::vector<std::string> &args) {
    std::vector<std::string> all = settings_arguments(settings);
    all.insert(all.end(), args.begin(), args.end());
    if (!stops_before_any_port(all)) {
      ADD_FAILURE() << "refused: these arguments could open a port";
      return RunResult{-1, "", ""};
    }
    return run_program_in(program, cwd, path, args);
  }

  TempDir dir_;
};

TEST_F(QovikProgram, CaseTable) {
  for (const ProgramCase &c : program_cases()) {
    SCOPED_TRACE(c.what);
    std::remove((dir_.path() / "qovik.ini").c_str());
    if (c.settings != nullptr) dir_.write("qovik.ini", c.settings);
    RunResult got = run(QOVIK_BIN, dir_.path(), dir_.empty().string(), c.settings == nullptr ? "" : c.settings, c.args);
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
  fs::path copy = dir_.path() / "bin" / "qovik";
  fs::copy_file(QOVIK_BIN, copy);
  const std::string path = dir_.empty().string() + ":" + (dir_.path() / "on_path").string();
  const fs::path work = dir_.path() / "work";

  EXPECT_EQ(run(copy, work, path, "", {}).code, 0) << "no settings file anywhere";
  front_test::write_file(dir_.path() / "on_path" / "qovik.ini", "-Q\n");
  EXPECT_EQ(run(copy, work, path, "-Q", {}).code, 5) << "settings file on PATH";
  front_test::write_file(dir_.path() / "bin" / "qovik.ini", "-C\n");
  EXPECT_EQ(run(copy, work, path, "-C", {}).code, 0) << "beside the executable, before PATH";
  front_test::write_file(dir_.path() / "bin" / "qovik.ini", "-Q\n");
  front_test::write_file(work / "qovik.ini", "-W10\n");
  EXPECT_EQ(run(copy, work, path, "-W10", {}).code, 0) << "the working directory first";
}

}  // namespace
