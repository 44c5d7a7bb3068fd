// A bad cable must never let a run report a memory as passed that the chip
// does not hold: bit errors on MISO, or the cable pulled part-way through.
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace {

struct Outcome {
  bool flash_passed, eeprom_passed;
};

Outcome passed_steps(const std::string &err) {
  Outcome o{false, false};
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    bool passed = line.size() >= 7 && line.compare(line.size() - 7, 7, "Passed.") == 0;
    if (line.rfind("Flash: ", 0) == 0) o.flash_passed = passed;
    if (line.rfind("EEPROM: ", 0) == 0) o.eeprom_passed = passed;
  }
  return o;
}

class NothingLost : public E2e {
 protected:
  // The chip starts with other data in EEPROM, and the file holds erased
  // bytes too, so a write that did not happen can read back as the file.
  void prepare(const std::string &faults, const std::string &cable) {
    dir.renew();
    copy_source_file(dir, "examples/main.hex", "main.hex");
    eeprom_file.assign(96, 0xFF);
    for (size_t i = 0; i < eeprom_file.size(); i += 2) eeprom_file[i] = static_cast<uint8_t>(i);
    dir.write("data.eep", make_hex(eeprom_file));
    dir.write("chip_eeprom.hex", make_hex(std::vector<uint8_t>(128, 0x5A)));
    dir.write("qovik-bench.ini", bench_file(cable + faults));
  }

  void check(const std::vector<std::string> &args, const std::string &label) {
    RunResult r = run_sim(dir, args);
    Outcome o = passed_steps(r.err);
    std::vector<uint8_t> flash = chip_flash(), eeprom = chip_eeprom();
    ASSERT_FALSE(flash.empty()) << label;
    ASSERT_FALSE(eeprom.empty()) << label;
    if (o.flash_passed) {
      EXPECT_EQ(first_difference(flash, example_flash()), -1) << label << "\n" << r.err;
    }
    if (o.eeprom_passed) {
      std::vector<uint8_t> head(eeprom.begin(), eeprom.begin() + 96);
      EXPECT_EQ(first_difference(head, eeprom_file), -1) << label << "\n" << r.err;
    }
    EXPECT_EQ(r.code == 0, o.flash_passed && o.eeprom_passed) << label << "\n" << r.err;
    ++runs;
    if (r.code == 0) ++passes;
  }

  std::vector<uint8_t> eeprom_file;
  int runs = 0, passes = 0;
};

const char *const kCables[] = {"cable = com\n", "cable = bridge\ncable_port = COM2\n"};
const char *const kPorts[] = {"-PC1", "-PB2"};

TEST_F(NothingLost, MisoNoise) {
  for (int cable = 0; cable < 2; ++cable) {
    for (int seed = 1; seed <= 24; ++seed) {
      const char *const probabilities[] = {"0.0001", "0.0003", "0.001"};
      const char *probability = probabilities[seed % 3];
      prepare("miso_noise = " + std::string(probability) + " " + std::to_string(seed) + "\n",
              kCables[cable]);
      check({kPorts[cable], "main.hex", "data.eep"},
            std::string(kPorts[cable]) + " noise " + probability + " seed " + std::to_string(seed));
    }
  }
  // Some runs must pass and some fail, or this proves little.
  EXPECT_LT(passes, runs);
  EXPECT_GT(passes, 0);
}

TEST_F(NothingLost, CablePulled) {
  for (int cable = 0; cable < 2; ++cable) {
    for (int bytes = 16; bytes < 6100; bytes += 173) {
      for (const std::vector<std::string> &mode :
           {std::vector<std::string>{}, std::vector<std::string>{"-V-"}}) {
        prepare("unplug_after = " + std::to_string(bytes) + "\n", kCables[cable]);
        std::vector<std::string> args = mode;
        args.push_back(kPorts[cable]);
        args.push_back("main.hex");
        args.push_back("data.eep");
        check(args, std::string(kPorts[cable]) + " unplug after " + std::to_string(bytes) +
                        (mode.empty() ? "" : " -V-"));
      }
    }
  }
  EXPECT_LT(passes, runs);
  EXPECT_GT(passes, 0);
}

}  // namespace
