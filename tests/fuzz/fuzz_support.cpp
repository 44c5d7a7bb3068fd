/*
 * Gives a fuzz target a private working directory and a console it can silence, by changing
 * process-wide state: the working directory, descriptors 1 and 2, and one static record.
 * enter_scratch_dir comes first: it rewrites the command line while the starting directory is
 * still current, moves, then opens the descriptor that quiet_begin needs. Until then quiet_begin
 * and quiet_end do nothing. A failed require goes through quiet_end before it aborts, so its
 * message reaches the console.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

namespace {

struct FuzzSupport {
  char scratch[4096];
  int null_fd;
  int saved_stdout;
  int saved_stderr;
  std::vector<std::string> arguments;  // the rewritten command line
  // Points into the strings of arguments and ends with a null pointer; both must live as long as
  // the fuzzer uses its command line.
  std::vector<char *> argv;
};

FuzzSupport support = {{0}, -1, -1, -1, {}, {}};

// libFuzzer's options that name a file or a directory.
constexpr std::array<const char *, 4> PATH_OPTIONS = {
    "-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file="};

void remove_scratch_dir() {
  if (support.scratch[0] == '\0') return;
  std::error_code ignored;
  std::filesystem::remove_all(support.scratch, ignored);
}

std::string absolute(const std::string &path, const std::string &start) {
  if (path.empty() || path[0] == '/') return path;
  return start + "/" + path;
}

// Started in /work, "corpus" becomes "/work/corpus" and "-dict=a.dict" becomes
// "-dict=/work/a.dict", while "-runs=10" stays as it is.
std::string absolute_argument(const std::string &argument, const std::string &start) {
  if (argument.empty() || argument[0] != '-') return absolute(argument, start);
  for (const char *option : PATH_OPTIONS) {
    size_t length = std::strlen(option);
    if (argument.compare(0, length, option) == 0)
      return option + absolute(argument.substr(length), start);
  }
  return argument;
}

// Relative paths on the command line mean the directory the fuzzer was
// started in, which stops being the working directory.
void make_paths_absolute(int *argc, char ***argv) {
  char start[4096];
  if (getcwd(start, sizeof start) == nullptr) return;
  bool has_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string argument = (*argv)[i];
    has_prefix = has_prefix || argument.compare(0, 17, "-artifact_prefix=") == 0;
    support.arguments.push_back(i == 0 ? argument : absolute_argument(argument, start));
  }
  // The closing slash matters: libFuzzer puts the prefix directly before the artifact's file name.
  if (!has_prefix) support.arguments.push_back(std::string("-artifact_prefix=") + start + "/");
  // Pointers are taken only once the list is complete, since a growing vector moves its strings.
  for (std::string &argument : support.arguments) support.argv.push_back(&argument[0]);
  support.argv.push_back(nullptr);
  *argc = int(support.arguments.size());
  *argv = support.argv.data();
}

}  // namespace

bool enter_scratch_dir(int *argc, char ***argv) {
  make_paths_absolute(argc, argv);
  const char *base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  // mkdtemp overwrites the six X's in place, so scratch then holds the real name for chdir and the
  // removal at exit.
  std::snprintf(support.scratch, sizeof support.scratch, "%s/qovik-fuzz-XXXXXX", base);
  if (mkdtemp(support.scratch) == nullptr || chdir(support.scratch) != 0) {
    support.scratch[0] = '\0';
    return false;
  }
  std::atexit(remove_scratch_dir);
  // Reports of the sanitizers go to a copy of the console's standard error,
  // which quiet_begin leaves alone.
  int report_fd = dup(STDERR_FILENO);
  if (report_fd >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report_fd)));
  support.null_fd = open("/dev/null", O_WRONLY);
  return true;
}

void write_file(const char *name, const std::string &text) {
  FILE *file = std::fopen(name, "wb");
  if (file == nullptr) std::abort();
  // Binary mode and the string's own size keep NUL bytes and line ends as given.
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

FILE *memory_stream(const std::string &text) {
  // fmemopen refuses an empty buffer.
  FILE *in = text.empty() ? std::fopen("/dev/null", "r")
                          : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (in == nullptr) std::abort();
  return in;
}

std::string confined_text(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  for (char &c : text) {
    if (c == '/') c = '_';
  }
  return text;
}

void quiet_begin() {
  if (support.null_fd < 0) return;
  // Text buffered earlier must leave before the switch, or it would end up in /dev/null. Calls
  // must not nest: a second one would overwrite the saved descriptors.
  std::fflush(stdout);
  std::fflush(stderr);
  support.saved_stdout = dup(STDOUT_FILENO);
  support.saved_stderr = dup(STDERR_FILENO);
  dup2(support.null_fd, STDOUT_FILENO);
  dup2(support.null_fd, STDERR_FILENO);
}

void quiet_end() {
  // Makes a call without a matching quiet_begin harmless, which require relies on.
  if (support.saved_stdout < 0 || support.saved_stderr < 0) return;
  // Flushes while output still goes to /dev/null, so the parser's buffered messages don't appear
  // after the restore.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(support.saved_stdout, STDOUT_FILENO);
  dup2(support.saved_stderr, STDERR_FILENO);
  close(support.saved_stdout);
  close(support.saved_stderr);
  support.saved_stdout = -1;
  support.saved_stderr = -1;
}

void require(bool condition, const char *what) {
  if (condition) return;
  quiet_end();
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
