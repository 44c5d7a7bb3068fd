// Edges of programming and read-out on the workbench that a slip in a bound
// or a class test would get wrong: memories filled to the last byte, the
// time-out address in hex, the fuse bytes each device class has, and a
// read-out that reads each flash byte once.
#include "tests/e2e/e2e_support.h"

namespace {

TEST_F(E2e, WritesAtTheEdges) {
  // clang-format off
  const SimRow cases[] = {
      {"EEPROM filled to its last byte", "target = tiny13\n", {{"full.eep", bytes_hex(64, 0x5A)}},
       {"full.eep"}, 0, "Detected device is ATtiny13.\nEEPROM: Writing...Verifying...Passed.\n", {}},
      {"time-out address with hex letters", "stuck = eeprom 3C\n", {{"d.eep", bytes_hex(64, 0x42)}},
       {"d.eep"}, 1, "Detected device is ATmega328P.\nEEPROM: Writing...Time out at 003C\n", {}},
      // A class-1 part has a low fuse byte and nothing else.
      {"low fuse of a class-1 part", "target = 90S4434\n", {}, {"-FL00000000"}, 0,
       "Detected device is AT90S4434.\nFuse Low byte was programmed.\n", {{"fuse_low", "FE"}}},
      {"high fuse of a part without one", "target = mega161\n", {}, {"-FH00000000"}, 0,
       "Detected device is ATmega161.\n", {{"fuse_high", "FF"}}},
  };
  // clang-format on
  for (const SimRow &c : cases) {
    SCOPED_TRACE(c.name);
    expect_row(dir, c);
  }
}

// Programming Enable, the signature twice at identification, the lock bits,
// four bytes per flash byte and the signature after: no block is read twice.
TEST_F(E2e, FlashReadOutReadsEachByteOnce) {
  dir.write("qovik-bench.ini", bench_file(""));
  RunResult r = run_sim(dir, {"-RP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Detected device is ATmega328P.\nReading Flash...Passed.\n");
  std::map<std::string, std::string> report = read_report(dir);
  EXPECT_EQ(report["spi_bytes"], std::to_string(4 + 2 * 3 * 4 + 4 + 32768 * 4 + 3 * 4));
}

}  // namespace
