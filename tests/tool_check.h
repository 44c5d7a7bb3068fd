// The tools from outside the project that some tests use, and the Debian
// packages that bring them. A test that needs one finds it along PATH and,
// where it is missing, skips with a message that names the package, so that
// the test command passes on a machine that has only the build's own needs;
// .ci/run installs them all and fails if any test skipped.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// The program's full path along PATH; empty when it is not there.
inline std::string find(const OutsideTool &tool) {
  const char *path = std::getenv("PATH");
  std::string entries = path != nullptr ? path : "";
  for (size_t start = 0; start <= entries.size();) {
    size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    const std::string directory = entries.substr(start, end - start);
    if (!directory.empty()) {
      const std::string candidate = directory + "/" + tool.program;
      struct stat info;
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (info.st_mode & 0111) != 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return "";
}

inline std::string missing(const OutsideTool &tool) {
  return std::string("needs ") + tool.program + " (Debian package " + tool.package +
         "), which is not installed";
}

// The AVR toolchain as the interoperation tests use it: compiler, C library
// and objcopy. Empty when all are there, else what is missing.
inline std::string avr_toolchain_missing() {
  const std::string gcc = find(AVR_GCC);
  if (gcc.empty()) return missing(AVR_GCC);
  if (find(AVR_OBJCOPY).empty()) return missing(AVR_OBJCOPY);
  // The compiler names the C library's file only when avr-libc is there.
  const std::string command = "'" + gcc + "' -mmcu=atmega328p -print-file-name=libc.a";
  FILE *pipe = popen(command.c_str(), "r");
  char line[1024] = "";
  const bool answered = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) pclose(pipe);
  if (!answered || std::string(line).find('/') == std::string::npos) {
    return "needs the AVR C library (Debian package avr-libc), which is not installed";
  }
  return "";
}

}  // namespace tools

namespace tools {

// Builds the examples into `directory` with examples/build.sh, the recipe the
// checked-in files were made by; the .elf files stay there. 0 on success.
inline int build_examples(const std::string &source_dir, const std::string &directory) {
  const std::string command = "sh '" + source_dir + "/examples/build.sh' '" + directory + "' >'" +
                              directory + "/build.log' 2>&1";
  return std::system(command.c_str());
}

}  // namespace tools
