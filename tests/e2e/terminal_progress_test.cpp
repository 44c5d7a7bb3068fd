// Progress inside the long steps, for a user at a terminal: drawn after the
// step's text and erased again, so the screen ends up holding exactly what a
// script reading standard error through a pipe gets, byte for byte.
#include "tests/e2e/e2e_support.h"

namespace {

const char *const kDetected328 = "Detected device is ATmega328P.\n";

struct ProgressCase {
  const char *what;
  std::string bench;  // extra bench lines
  std::vector<std::string> args;
  int code;
  std::string err;                 // standard error through a pipe
  std::vector<std::string> draws;  // texts the terminal must have been sent
};

std::vector<ProgressCase> progress_cases() {
  // clang-format off
  return {
      {"32 KiB of flash and 1 KiB of EEPROM written and verified", "",
       {"big.hex", "big.eep"}, 0,
       std::string(kDetected328) +
           "Flash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n",
       {"Writing...   0% 0/32768 bytes", " 50% 16384/32768 bytes", " 99% 32512/32768 bytes",
        "EEPROM: Writing...   0% 0/1024 bytes", " 99% 1014/1024 bytes"}},
      {"flash read out", "", {"-RP"}, 0, std::string(kDetected328) + "Reading Flash...Passed.\n",
       {"Reading Flash...   0% 0/32768 bytes", " 99% 32512/32768 bytes"}},
      {"EEPROM read out", "", {"-RE"}, 0, std::string(kDetected328) + "Reading EEPROM...Passed.\n",
       {" 75% 768/1024 bytes"}},
      {"a byte-mode device", "target = 90S2313\n", {"-V-", "small.hex"}, 0,
       "Detected device is AT90S2313.\nFlash: Erasing...Writing...Passed.\n", {" 50% 256/512 bytes"}},
      {"a verification that fails half way", "stuck = flash 4000\n", {"big.hex"}, 1,
       std::string(kDetected328) + "Flash: Erasing...Writing...Verifying...Failed at 4000:55-FF\n",
       {" 49% 16128/32768 bytes"}},
      {"on the SPI bridge", "cable = bridge\ncable_port = COM2\n", {"-PB2", "big.hex"}, 0,
       std::string(kDetected328) + "Flash: Erasing...Writing...Verifying...Passed.\n",
       {" 50% 16384/32768 bytes"}},
  };
  // clang-format on
}

TEST_F(E2e, ProgressOnATerminalOnly) {
  for (const ProgressCase &c : progress_cases()) {
    SCOPED_TRACE(c.what);
    dir.renew();
    dir.write("qovik-bench.ini", bench_file(c.bench));
    dir.write("big.hex", bytes_hex(32768, 0x55));
    dir.write("big.eep", bytes_hex(1024, 0x3C));
    dir.write("small.hex", bytes_hex(512, 0x0F));
    dir.write("chip_flash.hex", source_text("examples/main.hex"));

    RunResult piped = run_with_stderr(dir.path, QOVIK_SIM, c.args, STDERR_PIPE);
    EXPECT_EQ(piped.code, c.code);
    EXPECT_EQ(piped.err, c.err) << "a pipe gets the messages and nothing else";

    dir.write("chip_flash.hex", source_text("examples/main.hex"));
    RunResult shown = run_with_stderr(dir.path, QOVIK_SIM, c.args, STDERR_TERMINAL);
    EXPECT_EQ(shown.code, c.code);
    EXPECT_EQ(shown.out, piped.out) << "standard output is not touched";
    // The terminal turns each line end into a carriage return and line feed.
    EXPECT_EQ(terminal_screen(shown.err), c.err);
    for (const std::string &draw : c.draws) {
      EXPECT_NE(shown.err.find(draw), std::string::npos) << draw << " not drawn in\n"
                                                         << shown.err.substr(0, 400);
    }
  }
}

}  // namespace
