// Runs qovik-sim (or qovik) in a fresh temporary directory holding a bench
// file, hex files and a settings file, and reads back what it left: its
// output, its exit code, the bench report and the chip's saved memories.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RunResult {
  int code;
  std::string out, err;
};

struct Workdir {
  std::string path;
};

// A new empty directory; removed again by remove_workdir.
Workdir make_workdir();
void remove_workdir(const Workdir &dir);

void write_file(const Workdir &dir, const std::string &name, const std::string &text);
std::string read_file(const Workdir &dir, const std::string &name);
bool file_exists(const Workdir &dir, const std::string &name);
// Copies a file of the source tree (examples/main.hex, fuse.txt, ...).
void copy_source_file(const Workdir &dir, const std::string &source, const std::string &name);

// Runs `program` with the arguments in `dir`, standard input empty, with the
// given PATH (empty: a PATH with no project directory on it). HOME and
// XDG_STATE_HOME lead into `dir` (home/ and state/), so that a qovik-sim run
// without a bench file keeps its chip there and never in the user's own state.
RunResult run_in(const Workdir &dir, const std::string &program, const std::vector<std::string> &args,
                 const std::string &path_variable = "");
RunResult run_sim(const Workdir &dir, const std::vector<std::string> &args);

// Where standard error goes in run_with_stderr: a pseudo-terminal the test
// makes, as a user's console, or a pipe, as a script reads it. `err` holds
// every byte that arrived there.
enum StderrKind { STDERR_TERMINAL, STDERR_PIPE };
RunResult run_with_stderr(const Workdir &dir, const std::string &program, const std::vector<std::string> &args,
                          StderrKind kind);

// What a terminal shows after receiving `bytes`: backspaces move left, a
// carriage return goes to the line's start, characters overwrite, blanks at
// line ends are dropped; lines end with "\n".
std::string terminal_screen(const std::string &bytes);

// A bench file that saves the chip's memories to chip_flash.hex and
// chip_eeprom.hex and writes report.txt, plus the given extra lines.
std::string bench_file(const std::string &extra);

// key = value lines of the bench report.
std::map<std::string, std::string> read_report(const Workdir &dir);

// An Intel HEX file read into an image of `size` bytes filled with 0xFF;
// empty when the file is missing or bad.
std::vector<uint8_t> read_hex_image(const std::string &text, uint32_t size);
// Intel HEX text for the bytes of `image` that differ from 0xFF, from
// `start`, 16 bytes per record, with extended linear address records.
std::string make_hex(const std::vector<uint8_t> &image, uint32_t start = 0);
// Intel HEX text for `n` bytes of `value` from address 0.
std::string bytes_hex(size_t n, uint8_t value);
// Bytes of a file in the source tree.
std::string source_text(const std::string &source);

// The tx bytes of a bench trace, all writes in a row, as "AA BB CC ...".
std::string traced_tx_bytes(const std::string &trace);

// Where two images first differ, -1 when they are equal.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

#include <gtest/gtest.h>

// A fresh directory per test.
class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_workdir();
    ASSERT_FALSE(dir.path.empty());
  }
  void TearDown() override { remove_workdir(dir); }

  // The example program and its data, as the chip should hold them.
  static std::vector<uint8_t> example_flash() {
    return read_hex_image(source_text("examples/main.hex"), 32768);
  }
  static std::vector<uint8_t> example_eeprom() {
    return read_hex_image(source_text("examples/main.eep"), 1024);
  }
  std::vector<uint8_t> chip_flash(uint32_t size = 32768) const {
    return read_hex_image(read_file(dir, "chip_flash.hex"), size);
  }
  std::vector<uint8_t> chip_eeprom(uint32_t size = 1024) const {
    return read_hex_image(read_file(dir, "chip_eeprom.hex"), size);
  }
  void use_examples() {
    copy_source_file(dir, "examples/main.hex", "main.hex");
    copy_source_file(dir, "examples/main.eep", "main.eep");
  }

  Workdir dir;
};
