// The tools from outside the project that some tests use, and the Debian
// packages that bring them. A test that needs one finds it along PATH and,
// where it is missing, skips with a message that names the package, so that
// the test command passes on a machine that has only the build's own needs;
// .ci/run installs them all and fails if any test skipped. Under Wine too
// they are the Linux host's: found through its shell and run as programs of
// the host.
#pragma once

#include <string>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/system.h"

namespace tools {

struct OutsideTool {
  const char *program;
  const char *package;  // the Debian package that brings it
};

constexpr OutsideTool SREC_CAT = {"srec_cat", "srecord"};
constexpr OutsideTool AVR_GCC = {"avr-gcc", "gcc-avr"};
constexpr OutsideTool AVR_OBJCOPY = {"avr-objcopy", "binutils-avr"};
constexpr OutsideTool SIMAVR = {"simavr", "simavr"};
constexpr OutsideTool MINGW_GXX = {"x86_64-w64-mingw32-g++-posix", "mingw-w64"};
constexpr OutsideTool WINE = {"wine", "wine"};
constexpr OutsideTool DPKG_DEB = {"dpkg-deb", "dpkg"};
constexpr OutsideTool GROFF = {"groff", "groff-base"};
constexpr OutsideTool AVRDUDE = {"avrdude", "avrdude"};

// Runs `line` in the host's POSIX shell in `directory`, with the test's own
// PATH, standard error into standard output. Under Wine the shell is a
// program of the Linux host and keeps the host's environment.
inline RunResult host_shell(const std::string &directory, const std::string &line) {
  return run_command(directory, "/bin/sh", {"-c", line}, get_environment("PATH"), true);
}

// The program's full path along the host's PATH, the test's own; empty
// when it is not there.
inline std::string find(const OutsideTool &tool) {
  const ScratchDir scratch("tools");
  const RunResult found = host_shell(scratch.path, std::string("command -v ") + tool.program);
  const std::string path = found.out.substr(0, found.out.find('\n'));
  return found.code == 0 && !path.empty() && path[0] == '/' ? path : "";
}

inline std::string missing(const OutsideTool &tool) {
  return std::string("needs ") + tool.program + " (Debian package " + tool.package +
         "), which is not installed";
}

// The AVR toolchain as the interoperation tests use it: compiler, C library
// and objcopy, on the host. Empty when all are there, else what is missing.
inline std::string avr_toolchain_missing() {
  const ScratchDir scratch("tools");
  for (const OutsideTool &tool : {AVR_GCC, AVR_OBJCOPY}) {
    if (find(tool).empty()) return missing(tool);
  }
  // The compiler names the C library's file only when avr-libc is there.
  const RunResult libc =
      host_shell(scratch.path, "avr-gcc -mmcu=atmega328p -print-file-name=libc.a");
  if (libc.code != 0 || libc.out.find('/') == std::string::npos) {
    return "needs the AVR C library (Debian package avr-libc), which is not installed";
  }
  return "";
}

// Builds the examples into `directory` with examples/build.sh, the recipe the
// checked-in files were made by, on the host; the .elf files stay there and
// what the build printed is in build.log. 0 on success.
inline int build_examples(const std::string &source_dir, const std::string &directory) {
  const RunResult built =
      run_command(directory, "/bin/sh", {host_path(source_dir) + "/examples/build.sh", "."},
                  get_environment("PATH"), true);
  write_text(directory + "/build.log", built.out);
  return built.code;
}

}  // namespace tools
