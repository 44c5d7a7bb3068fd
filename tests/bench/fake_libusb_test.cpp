// The fake libusb as an outside program sees it: avrdude's `-c usbasp`
// (which drives the USBasp through libusb-0.1) writes, verifies and reads
// the bench's chip, which the fake keeps between the runs with `state`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex_text.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_bytes.h"
#include "tests/tool_check.h"

namespace {

// Each test skips unless both the fake library and avrdude are present; otherwise it writes a
// bench file into its scratch directory, runs avrdude there and judges it by exit code, output and
// the files left behind.
class FakeLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (std::string(QOVIK_FAKE_LIBUSB).empty())
      GTEST_SKIP() << "needs libusb's headers (Debian packages libusb-1.0-0-dev and libusb-dev), "
                      "which are not installed";
    avrdude = tools::find(tools::AVRDUDE);
    if (avrdude.empty()) GTEST_SKIP() << tools::missing(tools::AVRDUDE);
  }

  // avrdude -c usbasp with the fake in place of the machine's libusb.
  RunResult avrdude_run(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-c", "usbasp"};
    all.insert(all.end(), args.begin(), args.end());
    // Preloading makes the dynamic linker take libusb's symbols from the fake first. The ASAN
    // option stops a sanitized fake from aborting avrdude because its runtime is not first in the
    // library list.
    return run_with_environment(
        scratch.path, avrdude, all,
        {std::string("LD_PRELOAD=") + QOVIK_FAKE_LIBUSB, "ASAN_OPTIONS=verify_asan_link_order=0"});
  }

  std::string avrdude;
  ScratchDir scratch{"fake-usb"};
};

TEST_F(FakeLibusbTest, AvrdudeWritesVerifiesAndReadsBackTheKeptChip) {
  struct Case {
    const char *target;
    const char *part;
    uint32_t flash_size;
    uint32_t start, size;  // the image written
  };
  // clang-format off
  const Case cases[] = {
      {"mega328P", "m328p", 32768,  0,       32768},
      {"mega2560", "m2560", 262144, 0x1F000, 0x2000},  // across 128 KiB
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    // The erase count of 1 expected below needs a chip that has no chip.state from the case
    // before.
    scratch.renew();
    write_text(scratch.path + "/qovik-bench.ini",
               std::string("cable = usbasp\ntarget = ") + c.target +
                   "\ntarget_clock_hz = 16000000\nstate = chip.state\nreport = report.txt\n");
    // The image spans the whole flash, with 0xFF, the erased value, around the data, so the
    // read-back also catches stray writes. For the mega2560 the data ends at 0x1F000 + 0x2000 =
    // 0x21000, 4 KiB past the 0x20000 boundary.
    std::vector<uint8_t> image(c.flash_size, 0xFF);
    const std::vector<uint8_t> data = congruential_bytes(c.size, c.start);
    std::copy(data.begin(), data.end(), image.begin() + c.start);
    write_text(scratch.path + "/image.hex", make_hex(image));

    // avrdude verifies after each write, so exit code 0 covers the comparison too. It erases the
    // chip by itself before writing flash, which gives the one erase in the report.
    RunResult write = avrdude_run({"-p", c.part, "-U", "flash:w:image.hex:i", "-U",
                                   "lfuse:w:0xE2:m", "-U", "eeprom:w:0x11,0x22,0x33:m"});
    ASSERT_EQ(write.code, 0) << write.out << write.err;
    const std::string report = read_text(scratch.path + "/report.txt");
    EXPECT_NE(report.find("fuse_low = E2\n"), std::string::npos) << report;
    EXPECT_NE(report.find("erase_count = 1\n"), std::string::npos) << report;

    // This is a new process, so the contents it reads can only come from the state file.
    RunResult read = avrdude_run({"-p", c.part, "-U", "flash:r:back.hex:i", "-U",
                                  "eeprom:r:back.eep:i", "-U", "lfuse:r:lfuse.txt:h"});
    ASSERT_EQ(read.code, 0) << read.out << read.err;
    EXPECT_EQ(read_hex_image(read_text(scratch.path + "/back.hex"), c.flash_size), image);
    const std::vector<uint8_t> eeprom = read_hex_image(read_text(scratch.path + "/back.eep"), 4096);
    // Stops the test before begin() + 4 could run past the end.
    ASSERT_GE(eeprom.size(), 4u);
    // The fourth byte was not written and must still read as erased.
    EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 4),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF}));
    EXPECT_EQ(read_text(scratch.path + "/lfuse.txt"), "0xe2\n");
  }
}

TEST_F(FakeLibusbTest, AvrdudeSeesAChipThatDoesNotAnswerAndNoUsbasp) {
  struct Case {
    const char *bench;
    const char *says;
  };
  // clang-format off
  const Case cases[] = {
      {"cable = usbasp\n", "target does not answer"},  // 375 kHz on a 1 MHz chip
      {"cable = usbasp\nusb_devices = Other\n", "cannot find USB device"},
  };
  // clang-format on
  for (const Case &c : cases) {
    scratch.renew();
    write_text(scratch.path + "/qovik-bench.ini", c.bench);
    // With no -U operation avrdude only connects to the chip, which is enough to fail in both
    // cases.
    RunResult run = avrdude_run({"-p", "m328p"});
    EXPECT_NE(run.code, 0) << c.bench;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
