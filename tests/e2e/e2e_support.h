// Runs qovik-sim (or qovik) in a fresh scratch directory holding a bench
// file, hex files and a settings file, and reads back what it left: its
// output, its exit code, the bench report and the chip's saved memories.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"

using Report = std::map<std::string, std::string>;

// The hint lines after a failed identification, after a chip found locked,
// and after an unknown signature with no -T given.
inline const std::string CONNECTION_HINTS =
    "hint: check the wiring to the target and that the target is powered.\n"
    "hint: check that -P names the port and the cable in use (default -PC1).\n"
    "hint: a slowly clocked target needs a longer bit delay than -D3: try -D10, then -D50.\n";
inline const std::string LOCKED_HINT =
    "hint: a locked chip is unlocked by a chip erase (-E), which erases the flash, the EEPROM "
    "(unless EESAVE is programmed) and the lock bits, not the fuses.\n";
inline const std::string UNKNOWN_HINT =
    "hint: -T<name> takes the chip for a catalogue device; a section in qovik-devices.ini adds a "
    "part the catalogue lacks.\n";

// Copies a file of the source tree (examples/main.hex, fuse.txt, ...) into `dir`.
void copy_source_file(const ScratchDir &dir, const std::string &source, const std::string &name);
// Bytes of a file in the source tree.
std::string source_text(const std::string &source);

RunResult run_sim(const ScratchDir &dir, const std::vector<std::string> &args);

// What a terminal shows after receiving `bytes`: backspaces move left, a
// carriage return goes to the line's start, characters overwrite, blanks at
// line ends are dropped; lines end with "\n".
std::string terminal_screen(const std::string &bytes);

// The section of one device ("ATmega328P") in the source tree's fuse.txt:
// its description blocks by label ("Low: ", "High:", "Ext: "), each with the
// empty line that ends it; empty when the file has no such section.
std::map<std::string, std::string> fuse_blocks(const std::string &device);

// A bench file that saves the chip's memories to chip_flash.hex and
// chip_eeprom.hex and writes report.txt, plus the given extra lines.
std::string bench_file(const std::string &extra);

// key = value lines of the bench report.
Report read_report(const ScratchDir &dir);

// One run of qovik-sim: its bench file as written, the files beside it (name
// and text) and its arguments; PATH as run_command sets it unless given.
struct SimCase {
  std::string bench;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string path_variable;
};

// What the run left: what the user saw, and the bench report (empty when
// the bench file asks for none).
struct SimRun {
  RunResult result;
  Report report;
};

// Runs the case in `dir`, made empty first.
SimRun run_case(ScratchDir &dir, const SimCase &c);

// One row of a table of runs: its name, the extra lines of its bench file
// (bench_file), the files beside it and its arguments; and what must come
// of it: the exit code, standard error, and keys of the bench report with
// their values.
struct SimRow {
  const char *name;
  std::string bench;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  int code;
  std::string err;
  std::map<std::string, std::string> report;
};

// Runs the row in `dir` and checks its exit code, standard error and report
// keys; the run is returned for the checks of the row's own table.
SimRun expect_row(ScratchDir &dir, const SimRow &row);

// The tx bytes of a bench trace, all writes in a row, as "AA BB CC ...".
std::string traced_tx_bytes(const std::string &trace);

// Where two images first differ, -1 when they are equal.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// A fresh directory per test.
class E2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

  // The example program and its data, as the chip should hold them.
  static std::vector<uint8_t> example_flash() {
    return read_hex_image(source_text("examples/main.hex"), 32768);
  }
  static std::vector<uint8_t> example_eeprom() {
    return read_hex_image(source_text("examples/main.eep"), 1024);
  }
  std::vector<uint8_t> chip_flash(uint32_t size = 32768) const {
    return read_hex_image(dir.read("chip_flash.hex"), size);
  }
  std::vector<uint8_t> chip_eeprom(uint32_t size = 1024) const {
    return read_hex_image(dir.read("chip_eeprom.hex"), size);
  }
  void use_examples() {
    copy_source_file(dir, "examples/main.hex", "main.hex");
    copy_source_file(dir, "examples/main.eep", "main.eep");
  }

  ScratchDir dir{"e2e"};
};
