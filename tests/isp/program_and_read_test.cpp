// Programming and read-out run in this process on the workbench: each case
// gives the chip's state, the images and the options, and is checked against
// what reached the lines (the bytes sent to the SPI bridge, in order), what
// the user saw, and the chip's state afterwards. The run is the program's
// own, run_program between the bench's start and finish, without a
// subprocess.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/config.h"
#include "bench/target.h"
#include "cli/program_state.h"
#include "cli/run_driver.h"
#include "tests/support/hex_text.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every module's state back to the start, as a new process has it.
void reset_state() {
  reset_program_state();
  reset_bench_config();
}

// The chip and the cable before the run.
struct ChipState {
  std::string bench;  // qovik-bench.ini lines: the cable, the target, its fuses and faults
  Bytes flash;        // from address 0; the rest erased
  Bytes eeprom;
};

// What a run left.
struct Outcome {
  int code = -1;
  std::string out, err;
  std::string sent;  // every byte sent on the serial line, "AA BB ..."
  Bytes flash, eeprom;
  TargetReport chip = {};
};

std::string tx_bytes(const std::string &trace) {
  std::string bytes;
  size_t at = 0;
  while ((at = trace.find(" tx ", at)) != std::string::npos) {
    const size_t end = trace.find('\n', at);
    if (!bytes.empty()) bytes += ' ';
    bytes += trace.substr(at + 4, end - at - 4);
    at = end;
  }
  return bytes;
}

// The chip's flash or EEPROM as it is now.
Bytes memory(uint8_t *(*memory_of)(uint32_t *)) {
  uint32_t size = 0;
  const uint8_t *data = memory_of(&size);
  return data != nullptr ? Bytes(data, data + size) : Bytes();
}

void load_memory(uint8_t *data, uint32_t size, const Bytes &content) {
  ASSERT_NE(data, nullptr);
  ASSERT_LE(content.size(), size);
  if (!content.empty()) std::memcpy(data, content.data(), content.size());
}

class ProgramOnBench : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.dir.path.empty()); }
  void TearDown() override {
    bench_reset();
    reset_state();
  }

  // Writes the files, starts the bench with the chip in `chip`, runs the
  // program with `args` and collects what it left.
  Outcome run(const ChipState &chip, const std::vector<std::pair<std::string, Bytes>> &files,
              const std::vector<std::string> &args) {
    Outcome outcome;
    for (const auto &file : files) write_text(file.first, make_hex(file.second));
    reset_state();
    BenchConfig config;
    bench_config_defaults(config);
    const std::string bench_path = scratch.dir.write("chip-bench.ini", chip.bench);
    FILE *bench = std::fopen(bench_path.c_str(), "r");
    EXPECT_NE(bench, nullptr);
    if (bench == nullptr) return outcome;
    EXPECT_EQ(bench_config_read(bench, config), 0) << chip.bench;
    fclose(bench);
    snprintf(config.trace_file, sizeof config.trace_file, "%s", "trace.txt");
    EXPECT_EQ(bench_start(config), 0);
    uint32_t size = 0;
    uint8_t *flash = target_flash(&size);
    load_memory(flash, size, chip.flash);
    uint8_t *eeprom = target_eeprom(&size);
    load_memory(eeprom, size, chip.eeprom);

    std::vector<std::string> words = {"qovik"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.code = run_program(static_cast<int>(words.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();

    outcome.flash = memory(target_flash);
    outcome.eeprom = memory(target_eeprom);
    target_report(outcome.chip);
    bench_finish();
    outcome.sent = tx_bytes(read_text("trace.txt"));
    bench_reset();
    return outcome;
  }

  WorkingScratch scratch{"in-process"};
};

// The pieces must have been sent in this order; `absent` never.
void expect_sent(const std::string &sent, const std::vector<std::string> &pieces,
                 const std::vector<std::string> &absent) {
  size_t at = 0;
  for (const std::string &piece : pieces) {
    const size_t found = sent.find(piece, at);
    EXPECT_NE(found, std::string::npos) << "not sent in order: " << piece;
    if (found != std::string::npos) at = found + piece.size();
  }
  for (const std::string &piece : absent) {
    EXPECT_EQ(sent.find(piece), std::string::npos) << "sent: " << piece;
  }
}

// `image` over erased memory of `size` bytes.
Bytes erased_with(const Bytes &image, size_t size) {
  Bytes memory(size, 0xFF);
  std::copy(image.begin(), image.end(), memory.begin());
  return memory;
}

Bytes counting(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// What follows the locked-device line when the chip is found locked.
const std::string LOCKED_HINT =
    "hint: a locked chip is unlocked by a chip erase (-E), which erases the flash, the EEPROM "
    "(unless EESAVE is programmed) and the lock bits, not the fuses.\n";
const std::string kBridge = "ports = COM1 COM2\ncable = bridge\ncable_port = COM2\n";
// Programming Enable, and the erase with its wait, as the bridge carries them.
const std::string kEnable = "AC 53";
const std::string kErase = "AC 80 00 00";

struct ProgramCase {
  const char *what;
  ChipState chip;
  Bytes program;  // p.hex, given when not empty
  Bytes data;     // d.eep, given when not empty
  std::vector<std::string> options;
  int code;
  std::string err;
  std::vector<std::string> sent;    // in this order
  std::vector<std::string> absent;  // never sent
  Bytes flash, eeprom;              // the chip's memories afterwards, from address 0
  uint32_t erase_count;
};

TEST_F(ProgramOnBench, Programming) {
  const Bytes program = counting(40);  // one page and a quarter of an ATtiny13
  const Bytes data = {0x11, 0x22, 0x33};
  Bytes wrong = program;
  wrong[5] = 0x00;
  const Bytes byte_mode = {0x0C, 0x94, 0x7F, 0xFF, 0x80, 0x00};
  const std::string tiny13 = "Detected device is ATtiny13.\n";
  // clang-format off
  const ProgramCase cases[] = {
      // Erase, two page loads of 16 words each with their page writes, the
      // verification in 256-byte blocks, then EEPROM byte by byte, each
      // polled, and its verification.
      {"flash and EEPROM",
       {kBridge + "target = tiny13\n", {}, {}}, program, data, {"-PB2"}, 0,
       tiny13 + "Flash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n",
       {kEnable, kErase, "FF 13 00 00 10 01 08 0F", "4C 00 00 00", "FF 13 10 00 10", "4C 00 10 00",
        "FF 11 00 00 80", "C0 00 00 11", "A0 00 00", "C0 00 01 22", "C0 00 02 33", "FF 12 00 00 40"},
       {}, program, data, 1},
      {"write only", {kBridge + "target = tiny13\n", {}, {}}, program, data, {"-PB2", "-V-"}, 0,
       tiny13 + "Flash: Erasing...Writing...Passed.\nEEPROM: Writing...Passed.\n",
       {kErase, "4C 00 10 00", "C0 00 02 33"}, {"FF 11", "FF 12"}, program, data, 1},
      // Verification alone neither erases nor writes.
      {"verify only", {kBridge + "target = tiny13\n", program, data}, program, data, {"-PB2", "-V"}, 0,
       tiny13 + "Flash: Verifying...Passed.\nEEPROM: Verifying...Passed.\n",
       {"FF 11 00 00 80", "FF 12 00 00 40"}, {kErase, "FF 13", "4C", "C0"}, program, data, 0},
      {"verify only, one byte differs", {kBridge + "target = tiny13\n", wrong, {}}, program, {},
       {"-PB2", "-V"}, 1, tiny13 + "Flash: Verifying...Failed at 0005:24-00\n", {"FF 11 00 00 80"},
       {kErase}, wrong, {}, 0},
      // EEPROM alone leaves the flash as it was: no erase.
      {"EEPROM only", {kBridge + "target = tiny13\n", program, {}}, {}, data, {"-PB2"}, 0,
       tiny13 + "EEPROM: Writing...Verifying...Passed.\n", {"C0 00 00 11", "FF 12 00 00 40"},
       {kErase, "FF 13"}, program, data, 0},
      // Byte by byte: low and high byte of each word, each polled; a byte
      // equal to the poll value (7F) gets the fixed 11 ms instead, and an
      // erased byte (FF) is not written.
      {"byte mode", {kBridge + "target = 90S2313\n", {}, {}}, byte_mode, {}, {"-PB2", "-V-"}, 0,
       "Detected device is AT90S2313.\nFlash: Erasing...Writing...Passed.\n",
       {kErase, "40 00 00 0C 20 00 00", "48 00 00 94 28 00 00", "40 00 01 7F FF 05 0B",
        "40 00 02 80 20 00 02", "48 00 02 00 28 00 02"},
       {"48 00 01"}, byte_mode, {}, 1},
      // Polled until the limit; nothing is written after it, EEPROM included.
      {"a flash byte that never takes its value", {kBridge + "target = 90S2313\nstuck = flash 4\n", {}, {}},
       byte_mode, data, {"-PB2"}, 1,
       "Detected device is AT90S2313.\nFlash: Erasing...Writing...Time out at 0004\n",
       {"40 00 01 7F", "40 00 02 80 20 00 02"}, {"48 00 02 00", "C0"}, {0x0C, 0x94, 0x7F, 0xFF, 0xFF}, {}, 1},
      // Through the UART registers, bit by bit: nothing on the serial line.
      {"flash and EEPROM through the UART registers", {"cable = com\ntarget = tiny13\n", {}, {}}, program,
       data, {"-PC1", "-D1"}, 0,
       tiny13 + "Flash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n",
       {}, {"FF"}, program, data, 1},
  };
  // clang-format on
  for (const ProgramCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args = c.options;
    if (!c.program.empty()) {
      files.emplace_back("p.hex", c.program);
      args.push_back("p.hex");
    }
    if (!c.data.empty()) {
      files.emplace_back("d.eep", c.data);
      args.push_back("d.eep");
    }
    const Outcome got = run(c.chip, files, args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
    expect_sent(got.sent, c.sent, c.absent);
    EXPECT_EQ(got.flash, erased_with(c.flash, got.flash.size()));
    EXPECT_EQ(got.eeprom, erased_with(c.eeprom, got.eeprom.size()));
    EXPECT_EQ(got.chip.erase_count, c.erase_count);
  }
}

// Fuse and lock writes: each byte with the bits the device lacks set, its
// read-back in the class's form, and the signature after it.
TEST_F(ProgramOnBench, FusesAndLockBits) {
  const std::string signature = "30 00 00 FF 04 30 00 01 FF 04 30 00 02 FF 04";
  const Outcome got =
      run({kBridge + "target = mega8\n", {}, {}}, {}, {"-PB2", "-FL11100100", "-FH11011001", "-L"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.err,
            "Detected device is ATmega8.\nFuse Low byte was programmed.\nFuse High byte was "
            "programmed.\nLock bits are programmed.\n");
  expect_sent(got.sent,
              {"AC A0 00 E4", "50 00 00 FF 04", signature, "AC A8 00 F9", "58 08 00 FF 04",
               signature, "AC E0 00 FC", "58 00 00 FF 04", signature},
              {kErase});
  EXPECT_EQ(got.chip.fuse_low, 0xE4);
  EXPECT_EQ(got.chip.lock, 0xFC);
}

struct ReadCase {
  const char *what;
  ChipState chip;
  std::vector<std::string> args;
  int code;
  std::string err;
  std::vector<std::string> sent;
  std::vector<std::string> absent;
  bool flash;  // the read-out is of the flash, else of the EEPROM
};

// A read-out prints the memory as Intel HEX, which must read back as the
// chip's memory, and leaves the chip as it was.
TEST_F(ProgramOnBench, ReadOut) {
  Bytes flash = counting(1024);
  flash[0x3FF] = 0x5A;
  const Bytes eeprom = counting(64);
  const std::string tiny13 = "Detected device is ATtiny13.\n";
  const std::string locked = "fuses = 6A FF FF FC\n";
  // clang-format off
  const ReadCase cases[] = {
      // Four blocks of 128 words.
      {"flash in blocks", {kBridge + "target = tiny13\n", flash, eeprom}, {"-PB2", "-RP"}, 0,
       tiny13 + "Reading Flash...Passed.\n",
       {"FF 11 00 00 80", "FF 11 80 00 80", "FF 11 00 01 80", "FF 11 80 01 80"}, {"FF 12"}, true},
      {"EEPROM in one block", {kBridge + "target = tiny13\n", flash, eeprom}, {"-PB2", "-RE"}, 0,
       tiny13 + "Reading EEPROM...Passed.\n", {"FF 12 00 00 40"}, {"FF 11"}, false},
      // Firmware without block commands: low and high byte of each word, up
      // to the last word, whose address byte FF goes doubled.
      {"flash byte by byte", {kBridge + "bridge_revision = 3\ntarget = tiny13\n", flash, eeprom},
       {"-PB2", "-RP"}, 0, "*** Use SPI bridge R4+ for fast operation ***\n" + tiny13 + "Reading Flash...Passed.\n",
       {"20 00 00 FF 04 28 00 00 FF 04 20 00 01 FF 04", "20 01 FF FF FF 04 28 01 FF FF FF 04"}, {"FF 11"},
       true},
      {"flash through the UART registers", {"cable = com\ntarget = tiny13\n", flash, eeprom}, {"-PC1", "-D1", "-RP"}, 0,
       tiny13 + "Reading Flash...Passed.\n", {}, {"FF"}, true},
      // LB1 and LB2 programmed: nothing is read.
      {"locked chip", {kBridge + "target = tiny13\n" + locked, flash, eeprom}, {"-PB2", "-RP"}, 4,
       tiny13 + "Locked device or Synchronization failed.\n" + LOCKED_HINT, {}, {"FF 11", "20 00 00"}, true},
  };
  // clang-format on
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = run(c.chip, {}, c.args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.err, c.err);
    expect_sent(got.sent, c.sent, c.absent);
    EXPECT_EQ(got.flash, erased_with(c.chip.flash, got.flash.size()));
    EXPECT_EQ(got.eeprom, erased_with(c.chip.eeprom, got.eeprom.size()));
    EXPECT_EQ(got.chip.erase_count, 0u);
    if (c.code != 0) {
      EXPECT_EQ(got.out, "");
      continue;
    }
    const Bytes &memory = c.flash ? got.flash : got.eeprom;
    EXPECT_EQ(read_hex_image(got.out, static_cast<uint32_t>(memory.size())), memory);
  }
}

}  // namespace
