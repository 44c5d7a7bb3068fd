// A fresh working directory for one test, with a controlled search path, the
// small files the front-end tests use, and a way to run a program in it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
constexpr const char *FAR_HEX = ":02000004FFFEFD\n:0100000042BD\n";  // 42 at 0xFFFE0000
constexpr const char *FAR_EEP = ":0110000042AD\n";                    // 42 at 0x1000
constexpr const char *ACROSS_EEP =                                    // 40..4F at 0x0FF8
    ":100FF800404142434445464748494A4B4C4D4E4F71\n";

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
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += char(c);
  std::fclose(f);
  return text;
}

// Runs `program` in `cwd` with PATH set to `path`, HOME and XDG_STATE_HOME
// inside `cwd`, standard input from /dev/null, and its output caught in files. `merged` sends standard error
// into the standard output file, as a console shows the two.
inline RunResult run_program_in(const std::string &program, const fs::path &cwd, const std::string &path,
                                const std::vector<std::string> &args, bool merged = false) {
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
    dup2(merged ? o : e, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string path_setting = "PATH=" + path;
    // A qovik-sim run without a bench file keeps its chip here, never in
    // the user's own state.
    std::string home_setting = "HOME=" + (cwd / ".home").string();
    std::string state_setting = "XDG_STATE_HOME=" + (cwd / ".state").string();
    char *envp[] = {const_cast<char *>(path_setting.c_str()), const_cast<char *>(home_setting.c_str()),
                    const_cast<char *>(state_setting.c_str()), nullptr};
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
    write("far.hex", FAR_HEX);
    write("far.eep", FAR_EEP);
    write("across.eep", ACROSS_EEP);
    fs::create_directory(path_ / "adir");
  }

 private:
  fs::path path_;
};

}  // namespace front_test
