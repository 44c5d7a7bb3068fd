/*
 * Has the caller's run function write and verify both memories in one run, then read each back in
 * a run of its own, and compares the decoded HEX with the expected image.
 */
#include "tests/support/bridge_programming.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/hex_text.h"

void expect_examples_through_bridge(const std::string &port, const ProgrammerRun &run,
                                    const std::vector<uint8_t> &flash,
                                    const std::vector<uint8_t> &eeprom) {
  RunResult r = run({port, "main.hex", "main.eep"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Detected device is ATmega328P.\nFlash: Erasing...Writing...Verifying...Passed.\n"
            "EEPROM: Writing...Verifying...Passed.\n");

  struct Case {
    const char *option;
    const std::vector<uint8_t> &expected;
    const char *progress;
  };
  const Case cases[] = {
      {"-RP", flash, "Detected device is ATmega328P.\nReading Flash...Passed.\n"},
      {"-RE", eeprom, "Detected device is ATmega328P.\nReading EEPROM...Passed.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    r = run({port, c.option});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.progress);
    const std::vector<uint8_t> got =
        read_hex_image(r.out, static_cast<uint32_t>(c.expected.size()));
    // Bounded at both ends, since malformed output decodes to an empty image; the reported
    // position is then 0. The position means something only when the comparison fails.
    const auto first = std::mismatch(got.begin(), got.end(), c.expected.begin(), c.expected.end());
    EXPECT_TRUE(got == c.expected) << "read back differs from byte " << (first.first - got.begin());
  }
}
