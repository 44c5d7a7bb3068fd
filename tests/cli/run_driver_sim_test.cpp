// The run driver on the simulated workbench (an ATmega328P on the tool's own
// adapter on COM1): which operation a command line runs, what the hex files
// and fuse options do beside -R, -E and -Z, when the exit prompt shows, and
// that a failed flash step stops the run. The chip's memories and fuses are
// read back from what the bench saved at the end of each run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "front_fixture.h"
#include "image/hex_loader.h"

namespace {

using front_test::FrontDir;
using front_test::PROMPT;
using front_test::USAGE;
namespace fs = std::filesystem;

constexpr uint32_t CHIP_FLASH_SIZE = 32768;
constexpr uint32_t CHIP_EEPROM_SIZE = 1024;

// The chip before each run: 00..0F at the start of flash, 55 AA at the start
// of EEPROM, factory fuses. The bench saves its memories back to these files.
const std::string BENCH =
    "flash = chip_flash.hex\n"
    "eeprom = chip_eeprom.hex\n"
    "save = yes\n"
    "report = report.txt\n";
const std::string CHIP_FLASH_HEX = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
const std::string CHIP_EEPROM_HEX = ":0200000055AAFF\n:00000001FF\n";

// Files for the program: 01 02 at flash 0x0100, 42 at EEPROM 0x0010.
const std::string MAIN_HEX = front_test::MAIN_HEX;
const std::string DATA_EEP = front_test::BYTE_AT_10_HEX;
// One byte, 77, at EEPROM 0x0000: the smallest EEPROM write there is.
const std::string FIRST_EEP = ":010000007788\n";

// The bench holds its byte at 0x0100: writing 01 there leaves FF.
const std::string STUCK_AT_100 = "stuck = flash 100\n";

const std::string DETECTED = "Detected device is ATmega328P.\n";
const std::string UNABLE = "missing.hex : Unable to open.\n";
const std::string FLASH_PASSED = "Flash: Erasing...Writing...Verifying...Passed.\n";
const std::string FLASH_FAILED = "Flash: Erasing...Writing...Verifying...Failed at 0100:01-FF\n";
const std::string CLOCK_TEST = "1000Hz test pulse on SCK. This takes a time...";
// The chip's flash as a read-out prints it: one 32-byte row, then the end.
const std::string CHIP_FLASH_READ_OUT =
    ":20000000000102030405060708090A0B0C0D0E0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF78\n:00000001FF\n";

struct Span {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

const std::vector<Span> ERASED = {};
const std::vector<Span> CHIP_FLASH = {{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
const std::vector<Span> CHIP_EEPROM = {{0, {0x55, 0xAA}}};
const std::vector<Span> MAIN_IN_FLASH = {{0x100, {0x01, 0x02}}};
const std::vector<Span> MAIN_STUCK = {{0x100, {0xFF, 0x02}}};

// Report lines of a chip that nothing reached: no erase, factory fuses, and
// not one access to a port.
const std::map<std::string, std::string> UNTOUCHED = {
    {"erase_count", "0"}, {"fuse_low", "62"},   {"fuse_high", "D9"}, {"lock", "FF"},
    {"port_reads", "0"},  {"port_writes", "0"}, {"spi_bytes", "0"}};
const std::map<std::string, std::string> FACTORY_FUSES = {
    {"fuse_low", "62"}, {"fuse_high", "D9"}, {"fuse_ext", "FF"}, {"lock", "FF"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string> &more) {
  for (const auto &kv : more) base[kv.first] = kv.second;
  return base;
}

struct DriverCase {
  const char *what;
  std::string bench_extra;
  std::vector<std::string> args;
  int code;
  std::string err;
  std::string out;
  std::vector<Span> flash;                    // the chip's flash afterwards, over erased memory
  std::vector<Span> eeprom;                   // the chip's EEPROM afterwards
  std::map<std::string, std::string> report;  // bench report lines that must hold
};

const std::vector<DriverCase> &driver_cases() {
  // clang-format off
  static const std::vector<DriverCase> cases = {
      // -R, -E and -Z run alone: the files are loaded but not written, the
      // fuse and lock requests are not carried out.
      {"erase with hex files and fuse options", "", {"main.hex", "data.eep", "-E", "-FL0", "-L"}, 0,
       DETECTED + "Erased.\n", "", ERASED, ERASED, with(FACTORY_FUSES, {{"erase_count", "1"}})},
      {"flash read-out with hex files and fuse options", "", {"-RP", "main.hex", "data.eep", "-FH0", "-L1"}, 0,
       DETECTED + "Reading Flash...Passed.\n", CHIP_FLASH_READ_OUT, CHIP_FLASH, CHIP_EEPROM,
       with(FACTORY_FUSES, {{"erase_count", "0"}})},
      {"chip report with a hex file", "", {"main.hex", "-R"}, 0, DETECTED, "*", CHIP_FLASH, CHIP_EEPROM,
       with(FACTORY_FUSES, {{"erase_count", "0"}})},
      // The clock test never identifies the chip; the driver must not take
      // that for a run with nothing to do.
      {"clock test with hex files, fuse options and -W1", "", {"-W1", "main.hex", "data.eep", "-Z", "-FL0", "-L"}, 0,
       CLOCK_TEST, "", CHIP_FLASH, CHIP_EEPROM, with(FACTORY_FUSES, {{"erase_count", "0"}})},
      // A file that does not open ends the run before any operation.
      {"erase with a missing file", "", {"-E", "main.hex", "missing.hex"}, 2, UNABLE, "", CHIP_FLASH, CHIP_EEPROM,
       UNTOUCHED},
      {"missing file before the erase option", "", {"missing.hex", "-E"}, 2, UNABLE, "", CHIP_FLASH, CHIP_EEPROM,
       UNTOUCHED},
      {"read-out with a missing file", "", {"-RP", "missing.hex"}, 2, UNABLE, "", CHIP_FLASH, CHIP_EEPROM, UNTOUCHED},
      {"clock test with fuse options and a missing file", "", {"-Z", "-FL0", "missing.hex"}, 2, UNABLE, "", CHIP_FLASH,
       CHIP_EEPROM, UNTOUCHED},
      // The exit prompt with -W1: only after a failure, or when nothing was asked.
      {"-W1 after a failed verification", STUCK_AT_100, {"-W1", "main.hex"}, 1, DETECTED + FLASH_FAILED + PROMPT, "",
       MAIN_STUCK, ERASED, with(FACTORY_FUSES, {{"erase_count", "1"}})},
      {"-W1 after a successful write", "", {"-W1", "main.hex"}, 0, DETECTED + FLASH_PASSED, "", MAIN_IN_FLASH, ERASED,
       with(FACTORY_FUSES, {{"erase_count", "1"}})},
      {"-W1 with nothing to do", "", {"-W1"}, 0, USAGE + PROMPT, "", CHIP_FLASH, CHIP_EEPROM, UNTOUCHED},
      {"-W1 after a missing file", "", {"-W1", "-E", "missing.hex"}, 2, UNABLE + PROMPT, "", CHIP_FLASH, CHIP_EEPROM,
       UNTOUCHED},
      // A bare -W waits after every run; -W10 never does.
      {"bare -W after a successful write", "", {"-W", "main.hex"}, 0, DETECTED + FLASH_PASSED + PROMPT, "",
       MAIN_IN_FLASH, ERASED, with(FACTORY_FUSES, {{"erase_count", "1"}})},
      {"-W10 after a failed verification", STUCK_AT_100, {"-W10", "main.hex"}, 1, DETECTED + FLASH_FAILED, "",
       MAIN_STUCK, ERASED, with(FACTORY_FUSES, {{"erase_count", "1"}})},
      // A failed flash step ends the write sequence: no EEPROM, no fuses.
      {"failed flash verification skips EEPROM and fuses", STUCK_AT_100,
       {"main.hex", "data.eep", "-FL0", "-FH0", "-L", "--confirm-lock-out"}, 1, DETECTED + FLASH_FAILED, "", MAIN_STUCK, ERASED,
       with(FACTORY_FUSES, {{"erase_count", "1"}})},
      {"the whole sequence when the flash passes", "", {"main.hex", "data.eep", "-L"}, 0,
       DETECTED + FLASH_PASSED + "EEPROM: Writing...Verifying...Passed.\nLock bits are programmed.\n", "",
       MAIN_IN_FLASH, {{0x10, {0x42}}}, {{"erase_count", "1"}, {"fuse_low", "62"}, {"lock", "FC"}}},
      {"an EEPROM file with one byte at address 0", "", {"first.eep"}, 0,
       DETECTED + "EEPROM: Writing...Verifying...Passed.\n", "", CHIP_FLASH, {{0, {0x77, 0xAA}}},
       with(FACTORY_FUSES, {{"erase_count", "0"}})},
      // -C alone asks for nothing: the usage text, and the chip is not reached.
      {"only -C", "", {"-C"}, 0, USAGE, "", CHIP_FLASH, CHIP_EEPROM, UNTOUCHED},
  };
  // clang-format on
  return cases;
}

std::vector<uint8_t> erased_with(uint32_t size, const std::vector<Span> &spans) {
  std::vector<uint8_t> image(size, 0xFF);
  for (const Span &s : spans) {
    for (size_t i = 0; i < s.bytes.size(); ++i) image[s.address + i] = s.bytes[i];
  }
  return image;
}

// A memory the bench saved, over an erased image; empty when it does not load.
std::vector<uint8_t> saved_memory(const fs::path &file, uint32_t size) {
  std::vector<uint8_t> image(size, 0xFF);
  FILE *f = std::fopen(file.string().c_str(), "r");
  if (f == nullptr) return {};
  uint32_t extent = 0;
  int result = load_hex_file(f, image.data(), size, &extent);
  std::fclose(f);
  if (result != 0) return {};
  return image;
}

std::map<std::string, std::string> read_report(const fs::path &file) {
  std::map<std::string, std::string> report;
  std::string text = read_text(file.string());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = line.find(" = ");
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 3);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return report;
}

TEST(RunDriverOnTheBench, CaseTable) {
  for (const DriverCase &c : driver_cases()) {
    SCOPED_TRACE(c.what);
    FrontDir dir;
    dir.write("qovik-bench.ini", BENCH + c.bench_extra);
    dir.write("chip_flash.hex", CHIP_FLASH_HEX);
    dir.write("chip_eeprom.hex", CHIP_EEPROM_HEX);
    dir.write("main.hex", MAIN_HEX);
    dir.write("data.eep", DATA_EEP);
    dir.write("first.eep", FIRST_EEP);
    RunResult got = run_command(dir.path().string(), QOVIK_SIM, c.args, dir.empty().string());
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.err, c.err);
    // "*": something is printed, its form belongs to the chip report.
    if (c.out == "*") {
      EXPECT_NE(got.out, "");
    } else {
      EXPECT_EQ(got.out, c.out);
    }
    EXPECT_TRUE(saved_memory(dir.path() / "chip_flash.hex", CHIP_FLASH_SIZE) ==
                erased_with(CHIP_FLASH_SIZE, c.flash))
        << "flash differs";
    EXPECT_TRUE(saved_memory(dir.path() / "chip_eeprom.hex", CHIP_EEPROM_SIZE) ==
                erased_with(CHIP_EEPROM_SIZE, c.eeprom))
        << "EEPROM differs";
    std::map<std::string, std::string> report = read_report(dir.path() / "report.txt");
    for (const auto &kv : c.report) EXPECT_EQ(report[kv.first], kv.second) << kv.first;
  }
}

// With both outputs in one file, a read-out is all there before the exit
// prompt: a user sees the data, then is asked to close the window.
TEST(RunDriverOnTheBench, ReadOutComesBeforeThePrompt) {
  FrontDir dir;
  dir.write("qovik-bench.ini", BENCH);
  dir.write("chip_flash.hex", CHIP_FLASH_HEX);
  dir.write("chip_eeprom.hex", CHIP_EEPROM_HEX);
  RunResult got =
      run_command(dir.path().string(), QOVIK_SIM, {"-W", "-RP"}, dir.empty().string(), true);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.err, "");
  size_t data = got.out.find(CHIP_FLASH_READ_OUT);
  ASSERT_NE(data, std::string::npos) << got.out;
  ASSERT_GE(got.out.size(), PROMPT.size());
  EXPECT_EQ(got.out.substr(got.out.size() - PROMPT.size()), PROMPT) << got.out;
  EXPECT_LT(data, got.out.size() - PROMPT.size());
}

}  // namespace
