// A fresh working directory for one test, with a controlled search path, the
// small files the front-end tests use, and a way to run a program in it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace front_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path &path, const std::string &text) {
  FILE *f = std::fopen(path.string().c_str(), "wb");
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

// A directory named as a hex file: a POSIX system opens it and fails at the
// first read; Windows does not open it at all.
#ifdef _WIN32
inline const std::string DIRECTORY_AS_FILE = " : Unable to open.\n";
#else
inline const std::string DIRECTORY_AS_FILE = " : File access failure.\n";
#endif

// PATH of the given directories, in order.
inline std::string path_list(const std::vector<fs::path> &directories) {
  std::string list;
  for (const fs::path &directory : directories) {
    if (!list.empty()) list += path_list_separator();
    list += directory.string();
  }
  return list;
}

// The usage text, and the exit prompt that -W asks for.
inline const std::string USAGE =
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
inline const std::string PROMPT = "\nType Enter to exit...";

struct RunResult {
  int code;
  std::string out;
  std::string err;
};

inline std::string read_file(const fs::path &path) {
  std::string text;
  FILE *f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) return text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += char(c);
  std::fclose(f);
  return text;
}

// Runs `program` in `cwd` with PATH set to `path` (the whole environment on
// POSIX systems), standard input empty, and its output caught in files.
// `merged` sends standard error into the standard output, as a console
// shows the two.
inline RunResult run_program_in(const std::string &program, const fs::path &cwd, const std::string &path,
                                const std::vector<std::string> &args, bool merged = false) {
  ProcessRequest request;
  request.program = program;
  request.args = args;
  request.directory = cwd.string();
  request.path_variable = path;
  request.only_path = true;
  request.merge_error = merged;
  const ProcessResult run = run_process(request);
  return RunResult{run.code, run.out, run.err};
}

class TempDir {
 public:
  TempDir() : path_(make_scratch_dir("qovik-front")) { fs::create_directory(path_ / "empty"); }
  ~TempDir() { remove_scratch_dir(path_.string()); }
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
