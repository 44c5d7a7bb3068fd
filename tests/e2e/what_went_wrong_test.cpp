// Inputs a new user tries, on qovik-sim: what each says, its exit code, and
// that the chip is left as it was wherever nothing may be written.
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/tool_check.h"

namespace {

const std::string DETECTED = "Detected device is ATmega328P.\n";
const std::string FUSE_HINT =
    "hint: a fuse or lock value is binary digits (11100010) or two hex digits (0xE2 or E2h).\n";
const std::string BINARY_HINT =
    "hint: a raw binary becomes a hex file with avr-objcopy -I binary -O ihex blink.bin out.hex\n";
const std::string RSTDISBL =
    "error: -FH programs RSTDISBL: RESET becomes an I/O pin and serial programming ends for "
    "good; --confirm-lock-out writes it.\n";
const std::string DWEN =
    "error: -FH programs DWEN: RESET becomes the debugWIRE line and serial programming ends for "
    "good; --confirm-lock-out writes it.\n";
const std::string EXTERNAL_CLOCK =
    "error: -FL sets CKSEL to 0000, the external clock: the chip then runs only from a clock fed "
    "to XTAL1; --confirm-lock-out writes it.\n";
const std::string SPIEN_HINT =
    "hint: SPIEN stays programmed: serial programming cannot unprogram it.\n";

// The chip as the bench starts it: nothing erased, factory fuses.
const Report UNTOUCHED = {
    {"erase_count", "0"}, {"fuse_low", "62"}, {"fuse_high", "D9"}, {"lock", "FF"}};
// Refused before the cable was opened: not one byte reached the chip.
const Report NOT_REACHED = {{"erase_count", "0"}, {"spi_bytes", "0"}, {"fuse_low", "62"}};

// The usage text on standard error: its first line and its last.
bool is_usage(const std::string &text) {
  return text.rfind("QOVIK - AVR Serial Programming tool R0.43b\n", 0) == 0 &&
         text.find("Altera ByteBlasterMV (LPT)\n") != std::string::npos;
}

TEST_F(E2e, InputsThatCannotWorkAreRefusedWithTheirReason) {
  const std::string hex = source_text("examples/main.hex");
  const std::string end_only = ":00000001FF\n";
  const std::string blink("\x0C\x94\x34\x00\x0C\x94\x3E\x00\n\x11\x24\x1F\xBE\xCF\xEF", 14);
  // clang-format off
  const SimRow rows[] = {
      // Files that give the run nothing to write.
      {"raw binary", "", {{"blink.bin", blink}}, {"blink.bin"}, 2,
       "blink.bin : not a hex or ELF file.\n" + BINARY_HINT, NOT_REACHED},
      {"empty hex file", "", {{"empty.hex", ""}}, {"empty.hex"}, 2, "empty.hex : no data.\n", NOT_REACHED},
      {"end record alone", "", {{"end.hex", end_only}}, {"end.hex"}, 2, "end.hex : no data.\n", NOT_REACHED},
      {"raw binary beside a program", "", {{"main.hex", hex}, {"blink.bin", blink}}, {"main.hex", "blink.bin"}, 2,
       "blink.bin : not a hex or ELF file.\n" + BINARY_HINT, NOT_REACHED},
      // The .eep that avr-objcopy writes for a program without EEPROM data.
      {"end-only EEPROM file beside a program", "", {{"main.hex", hex}, {"main.eep", end_only}},
       {"main.hex", "main.eep"}, 0,
       "hint: main.eep holds no data; nothing is written from it.\n" + DETECTED +
       "Flash: Erasing...Writing...Verifying...Passed.\n", {{"erase_count", "1"}}},
      // Every size is checked before the erase.
      {"EEPROM data larger than the chip's", "", {{"main.hex", hex}, {"big.eep", bytes_hex(1025, 0x11)}},
       {"main.hex", "big.eep"}, 1, DETECTED + "EEPROM: error: data size > memory size.\n", UNTOUCHED},
      // Fuse values: binary, or two hex digits marked as hex.
      {"fuse in hex with 0x", "", {}, {"-FL0xE2"}, 0, DETECTED + "Fuse Low byte was programmed.\n",
       {{"fuse_low", "E2"}}},
      {"fuse in hex with h", "", {}, {"-FLe2h"}, 0, DETECTED + "Fuse Low byte was programmed.\n",
       {{"fuse_low", "E2"}}},
      {"SPIEN asked unprogrammed", "", {}, {"-FH11111001"}, 0,
       DETECTED + "Fuse High byte was programmed.\n" + SPIEN_HINT, {{"fuse_high", "D9"}}},
      // Lock-out fuses: refused before anything is written, unless confirmed.
      {"external clock", "", {}, {"-FL0"}, 5, DETECTED + EXTERNAL_CLOCK, UNTOUCHED},
      {"RSTDISBL", "", {}, {"-FH0x59"}, 5, DETECTED + RSTDISBL, UNTOUCHED},
      {"DWEN", "", {}, {"-FH0x99"}, 5, DETECTED + DWEN, UNTOUCHED},
      {"all three, with a program to write first", "", {{"main.hex", hex}}, {"main.hex", "-FH0", "-FL0"}, 5,
       DETECTED + RSTDISBL + DWEN + EXTERNAL_CLOCK, UNTOUCHED},
      {"the ATtiny13's two CKSEL bits", "target = tiny13\n", {}, {"-FL0x68"}, 5,
       "Detected device is ATtiny13.\nerror: -FL sets CKSEL to 00, the external clock: the chip then runs "
       "only from a clock fed to XTAL1; --confirm-lock-out writes it.\n", {{"fuse_low", "6A"}}},
      {"a crystal setting is a board's, and written", "", {}, {"-FL0xFF"}, 0,
       DETECTED + "Fuse Low byte was programmed.\n", {{"fuse_low", "FF"}}},
      {"RSTDISBL confirmed", "", {}, {"-FH0x59", "--confirm-lock-out"}, 0,
       DETECTED + "Fuse High byte was programmed.\n", {{"fuse_high", "59"}}},
      // The bench keeps the consequence: from the next reset on, no
      // programming mode.
      {"after RSTDISBL", "fuses = 62 59 FF FF\n", {}, {"-R"}, 4, "Device connection failed.\n" + CONNECTION_HINTS,
       {{"fuse_high", "59"}}},
      {"after DWEN", "fuses = 62 99 FF FF\n", {}, {"-R"}, 4, "Device connection failed.\n" + CONNECTION_HINTS, {}},
      {"external clock, none fed", "fuses = 60 D9 FF FF\n", {}, {"-R"}, 4,
       "Device connection failed.\n" + CONNECTION_HINTS, {}},
      {"external clock, fed", "fuses = 60 D9 FF FF\nexternal_clock = yes\n", {}, {"-RF"}, 0, DETECTED + "\n", {}},
      {"ATtiny13 external clock, none fed", "target = tiny13\nfuses = 68 FF FF FF\n", {}, {"-R"}, 4,
       "Device connection failed.\n" + CONNECTION_HINTS, {}},
  };
  // clang-format on
  for (const SimRow &row : rows) {
    SCOPED_TRACE(row.name);
    const SimRun run = expect_row(dir, row);
    if (row.args.size() == 1 && row.args[0] == "-RF") {
      EXPECT_NE(run.result.out, "") << "the fuse display";
    }
  }
}

// Arguments the program does not take: a line naming them, then the usage,
// then a hint where one helps; -h and --version on standard output.
TEST_F(E2e, OptionsNameWhatWasNotUnderstood) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    std::string before_usage, after_usage;
  };
  const Case cases[] = {
      {"unknown letter", {"-X"}, 5, "Unknown option -X.\n", ""},
      {"unknown long option", {"--verbose"}, 5, "Unknown option --verbose.\n", ""},
      {"hex without its mark", {"-FLE2"}, 5, "Bad option -FLE2.\n", FUSE_HINT},
      {"lock value with a stray digit", {"-L0xF"}, 5, "Bad option -L0xF.\n", FUSE_HINT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SimRun run = run_case(dir, {bench_file(""), {}, c.args, ""});
    EXPECT_EQ(run.result.code, c.code);
    EXPECT_EQ(run.result.out, "");
    const std::string &err = run.result.err;
    ASSERT_EQ(err.rfind(c.before_usage, 0), 0u) << err;
    EXPECT_TRUE(is_usage(err.substr(c.before_usage.size()))) << err;
    EXPECT_EQ(err.substr(err.size() - c.after_usage.size()), c.after_usage);
    EXPECT_EQ(run.report.at("spi_bytes"), "0");
  }
  for (const char *help : {"-h", "--help", "-H"}) {
    SCOPED_TRACE(help);
    const SimRun run = run_case(dir, {bench_file(""), {}, {help, "-E"}, ""});
    EXPECT_EQ(run.result.code, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(is_usage(run.result.out)) << run.result.out;
    EXPECT_NE(run.result.out.find("\nShow the version        : --version\n"), std::string::npos);
    EXPECT_EQ(run.report.at("erase_count"), "0") << "-h ends the run before the -E after it";
  }
  // A confirmation kept in the settings file would let every later run lock
  // a chip out: it counts only on the command line.
  const SimRun kept =
      run_case(dir, {bench_file(""), {{"qovik.ini", "--confirm-lock-out\n"}}, {"-FH0x59"}, ""});
  EXPECT_EQ(kept.result.code, 5);
  const std::string refusal =
      "--confirm-lock-out is taken on the command line only, not from qovik.ini.\n";
  ASSERT_EQ(kept.result.err.rfind(refusal, 0), 0u) << kept.result.err;
  EXPECT_TRUE(is_usage(kept.result.err.substr(refusal.size()))) << kept.result.err;
  EXPECT_EQ(kept.report.at("spi_bytes"), "0");
  EXPECT_EQ(kept.report.at("fuse_high"), "D9");
  const SimRun version = run_case(dir, {bench_file(""), {}, {"--version"}, ""});
  EXPECT_EQ(version.result.code, 0);
  EXPECT_EQ(version.result.out, "QOVIK R0.43b\n");
  EXPECT_EQ(version.result.err, "");
}

#ifndef _WIN32
// A read-out, the chip report, the fuse display and the help that cannot
// reach standard output (a full disk here) end with the reason and exit 2.
TEST_F(E2e, AFailedWriteOnStandardOutputIsNoSuccess) {
  dir.write("qovik-bench.ini", bench_file(""));
  struct Case {
    const char *option;
    std::string err;
  };
  const Case cases[] = {
      {"-RP", DETECTED + "Reading Flash...Passed.\n"},
      {"-RE", DETECTED + "Reading EEPROM...Passed.\n"},
      {"-R", DETECTED},
      {"-h", ""},
      {"--version", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    const RunResult r =
        tools::host_shell(dir.path, std::string("'") + QOVIK_SIM + "' " + c.option + " >/dev/full");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, c.err + "error: standard output: No space left on device.\n");
  }
}
#endif

}  // namespace
