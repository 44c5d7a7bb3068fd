#include "fuzz_support.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {

struct FuzzSupport {
  char scratch[4096];
  int null_fd;
  int saved_stdout;
  int saved_stderr;
};

FuzzSupport support = {{0}, -1, -1, -1};

void remove_scratch_dir() {
  if (support.scratch[0] == '\0') return;
  std::error_code ignored;
  std::filesystem::remove_all(support.scratch, ignored);
}

}  // namespace

bool enter_scratch_dir() {
  const char *base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  std::snprintf(support.scratch, sizeof support.scratch, "%s/qovik-fuzz-XXXXXX", base);
  if (mkdtemp(support.scratch) == nullptr || chdir(support.scratch) != 0) {
    support.scratch[0] = '\0';
    return false;
  }
  std::atexit(remove_scratch_dir);
  // Reports of the sanitizers go to a copy of the console's standard error,
  // which quiet_begin leaves alone.
  int report_fd = dup(STDERR_FILENO);
  if (report_fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report_fd)));
  support.null_fd = open("/dev/null", O_WRONLY);
  return true;
}

void write_file(const char *name, const std::string &text) {
  FILE *file = std::fopen(name, "wb");
  if (file == nullptr) std::abort();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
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
  std::fflush(stdout);
  std::fflush(stderr);
  support.saved_stdout = dup(STDOUT_FILENO);
  support.saved_stderr = dup(STDERR_FILENO);
  dup2(support.null_fd, STDOUT_FILENO);
  dup2(support.null_fd, STDERR_FILENO);
}

void quiet_end() {
  if (support.saved_stdout < 0 || support.saved_stderr < 0) return;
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
