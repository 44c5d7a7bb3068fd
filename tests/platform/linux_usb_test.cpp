// The Linux USB transport over libusb-1.0, run as a program of its own with
// the fake libusb preloaded: it finds the USBasp of the bench file among
// devices that share its ids, drives it, and says why an open failed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"

namespace {

// The probe with the fake libusb in place of the machine's, in `dir`.
RunResult probe(const std::string &dir, const std::vector<std::string> &args) {
  // AddressSanitizer normally stops a program when another library is loaded ahead of its runtime,
  // as a preloaded one is; the option turns that check off.
  return run_with_environment(
      dir, QOVIK_USB_PROBE, args,
      {std::string("LD_PRELOAD=") + QOVIK_FAKE_LIBUSB, "ASAN_OPTIONS=verify_asan_link_order=0"});
}

class LinuxUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test bodies from running, so no probe is started without a fake
    // library to preload.
    if (std::string(QOVIK_FAKE_LIBUSB).empty())
      GTEST_SKIP() << "needs libusb's headers (Debian packages libusb-1.0-0-dev and libusb-dev), "
                      "which are not installed";
  }
  ScratchDir scratch{"usb"};
};

// The number counts from 1 and only devices whose product string matches: with "Other USBasp" on
// the bus, number 1 is the second device. Code 0 means the chip answered, 1 that the device opened
// but no chip replied, as for the second of two USBasps, and 3 that the open failed.
TEST_F(LinuxUsbTest, OpensTheNthUsbaspOrSaysWhyNot) {
  struct Case {
    const char *bench;  // null: no bench file, an empty bus
    const char *product;
    const char *number;
    int code;
    const char *out;
  };
  // clang-format off
  const Case cases[] = {
      {"cable = usbasp\n", "USBasp", "1", 0, "signature 1E 95 0F\n"},
      {"cable = usbasp\nusb_devices = Other USBasp\n", "USBasp", "1", 0, "signature 1E 95 0F\n"},
      {"cable = usbasp\nusb_devices = USBasp USBasp\n", "USBasp", "2", 1, "no answer\n"},
      {"cable = usbasp\n", "USBasp", "2", 3,
       "only 1 USB device 16C0:05DC with the product string \"USBasp\"\n"},
      {"cable = usbasp\nusb_devices = USBasp USBasp\n", "USBasp", "3", 3,
       "only 2 USB devices 16C0:05DC with the product string \"USBasp\"\n"},
      {"cable = usbasp\nusb_devices = Other\n", "USBasp", "1", 3,
       "no USB device 16C0:05DC has the product string \"USBasp\"\n"},
      {"cable = com\n", "USBasp", "1", 3, "no USB device 16C0:05DC is plugged in\n"},
      {nullptr, "USBasp", "1", 3, "no USB device 16C0:05DC is plugged in\n"},
      {"cable = usbasp\nusb_access = denied\n", "USBasp", "1", 3,
       "USB device 16C0:05DC on bus 1 device 2 (/dev/bus/usb/001/002): Access denied "
       "(insufficient permissions) (install the udev rule for 16c0:05dc that gives your user "
       "access)\n"},
      {"cable = usbasp\nusb_access = busy\n", "USBasp", "1", 3,
       "USBasp on bus 1 device 2 (/dev/bus/usb/001/002): Resource busy (another program is "
       "using it)\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    // Each row needs an empty directory, or the row without a bench file would find the one
    // written before it.
    scratch.renew();
    if (c.bench != nullptr) write_text(scratch.path + "/qovik-bench.ini", c.bench);
    RunResult run = probe(scratch.path, {c.product, c.number});
    EXPECT_EQ(run.code, c.code) << (c.bench ? c.bench : "no bench file") << run.err;
    EXPECT_EQ(run.out, c.out) << (c.bench ? c.bench : "no bench file");
  }
}

TEST_F(LinuxUsbTest, TheChipIsKeptBetweenProcessesAndTheReportWrittenAtExit) {
  write_text(scratch.path + "/qovik-bench.ini",
             "cable = usbasp\nstate = chip.state\nreport = report.txt\n");
  // The value has to survive the end of this process: the second probe is a new one and can learn
  // 5A only through the state file in the shared directory.
  RunResult write = probe(scratch.path, {"USBasp", "1", "write-eeprom", "5A"});
  ASSERT_EQ(write.code, 0) << write.out << write.err;
  // Read before the second probe runs, so the text is what the writing process left at its exit.
  const std::string report = read_text(scratch.path + "/report.txt");
  EXPECT_NE(report.find("target = mega328P\n"), std::string::npos) << report;
  EXPECT_NE(report.find("virtual_us = "), std::string::npos) << report;
  // Together with the line above this asks for a time other than zero; a value such as 120 does
  // not match, because the 0 must directly follow the equals sign and its space.
  EXPECT_EQ(report.find("virtual_us = 0\n"), std::string::npos) << report;
  RunResult read = probe(scratch.path, {"USBasp", "1", "read-eeprom"});
  EXPECT_EQ(read.code, 0);
  EXPECT_EQ(read.out, "signature 1E 95 0F\neeprom 5A\n");
}

}  // namespace
