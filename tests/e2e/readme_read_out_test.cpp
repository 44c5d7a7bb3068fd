// The read-out commands the README shows, fed back the way a user would:
// the file a read-out is saved under must go back into the memory it came
// from, so that writing it restores that memory and touches no other.
#include <regex>

#include "tests/e2e/e2e_support.h"

namespace {

// The file name the README's overview saves a read-out of `option` under,
// e.g. "-RE" in "qovik -RE > data.eep"; empty when the README shows none.
std::string readme_readout_name(const std::string &option) {
  const std::string readme = source_text("README.md");
  const std::regex pattern("qovik " + option + " > ([^ \\n]+)");
  std::smatch found;
  if (!std::regex_search(readme, found, pattern)) return "";
  return found[1].str();
}

// A chip holding the example program and data, read out with `option`
// into the README's file name, then a fresh erased chip written from that
// file alone.
struct ReadoutCase {
  const char *option;
  bool restores_flash;  // else the EEPROM
};

class ReadmeRoundTrip : public E2e {};

TEST_F(ReadmeRoundTrip, ReadoutFileGoesBackIntoTheMemoryItCameFrom) {
  const ReadoutCase cases[] = {{"-RP", true}, {"-RE", false}};
  for (const ReadoutCase &c : cases) {
    SCOPED_TRACE(c.option);
    const std::string name = readme_readout_name(c.option);
    ASSERT_FALSE(name.empty()) << "README shows no read-out file for " << c.option;

    dir.write("chip_flash.hex", source_text("examples/main.hex"));
    dir.write("chip_eeprom.hex", source_text("examples/main.eep"));
    dir.write("qovik-bench.ini", bench_file(""));
    RunResult read = run_sim(dir, {c.option});
    ASSERT_EQ(read.code, 0) << read.err;
    dir.write(name, read.out);

    // A fresh chip: erased flash, erased EEPROM.
    dir.write("chip_flash.hex", ":00000001FF\n");
    dir.write("chip_eeprom.hex", ":00000001FF\n");
    RunResult write = run_sim(dir, {name});
    ASSERT_EQ(write.code, 0) << write.err;

    const std::vector<uint8_t> erased_flash(32768, 0xFF), erased_eeprom(1024, 0xFF);
    if (c.restores_flash) {
      EXPECT_EQ(first_difference(chip_flash(), example_flash()), -1);
      EXPECT_EQ(first_difference(chip_eeprom(), erased_eeprom), -1);
    } else {
      EXPECT_EQ(first_difference(chip_eeprom(), example_eeprom()), -1);
      EXPECT_EQ(first_difference(chip_flash(), erased_flash), -1) << write.err;
      EXPECT_EQ(read_report(dir)["erase_count"], "0") << "the EEPROM file erased the flash";
    }
  }
}

}  // namespace
