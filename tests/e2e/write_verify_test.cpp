// Writing and verifying through every cable, the verify modes, the
// calibration copy, byte-mode devices and the large-flash address byte.
#include "tests/e2e/e2e_support.h"

namespace {

const char *const kDetected328 = "Detected device is ATmega328P.\n";
const char *const kWriteBoth =
    "Flash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n";

struct CableCase {
  const char *name;
  const char *bench;   // extra bench lines
  const char *option;  // the port option, given in qovik.ini
  const char *notice;  // what opening the link prints
};

const CableCase kCables[] = {
    {"com registers", "cable = com\n", "-PC1", ""},
    {"com serial interface", "cable = com\n", "-PV1", ""},
    {"bridge revision 3", "cable = bridge\ncable_port = COM2\nbridge_revision = 3\n", "-PB2",
     "*** Use SPI bridge R4+ for fast operation ***\n"},
    {"bridge revision 4", "cable = bridge\ncable_port = COM2\nbridge_revision = 4\n", "-PB2", ""},
    {"lpt adapter", "cable = lpt\n", "-PL1", "QOVIK adapter was found.\n"},
    {"stk200", "cable = stk200\n", "-PL1", "STK200 ISP dongle was found.\n"},
    {"xilinx", "cable = xilinx\n", "-PL1", "Xilinx JTAG adapter was found.\n"},
    {"lattice", "cable = lattice\n", "-PL1", "Lattice ISP adapter was found.\n"},
    {"byteblaster", "cable = byteblaster\n", "-PL1", "Altera ByteBlasterMV was found.\n"},
};

TEST_F(E2e, WriteAndVerifyOnEveryCable) {
  for (const CableCase &c : kCables) {
    SCOPED_TRACE(c.name);
    dir.renew();
    use_examples();
    dir.write("qovik-bench.ini", bench_file(c.bench));
    dir.write("qovik.ini", std::string(c.option) + "\n");
    RunResult r = run_sim(dir, {"main.hex", "main.eep"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, std::string(c.notice) + kDetected328 + kWriteBoth);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(first_difference(chip_flash(), example_flash()), -1);
    EXPECT_EQ(first_difference(chip_eeprom(), example_eeprom()), -1);
    EXPECT_EQ(read_report(dir)["erase_count"], "1");
  }
}

TEST_F(E2e, VerifyOnlyAndWriteOnly) {
  use_examples();
  dir.write("qovik-bench.ini", bench_file(""));
  struct Step {
    std::vector<std::string> args;
    int code;
    std::string err;
    const char *erase_count;  // erases in this run
  };
  // clang-format off
  const Step steps[] = {
      // Write only: nothing read back.
      {{"-V-", "main.hex", "main.eep"}, 0,
       "Flash: Erasing...Writing...Passed.\nEEPROM: Writing...Passed.\n", "1"},
      // The bench keeps the chip between runs: now verify only, without erasing.
      {{"-V", "main.hex", "main.eep"}, 0, "Flash: Verifying...Passed.\nEEPROM: Verifying...Passed.\n",
       "0"},
      // -C does nothing when nothing is written.
      {{"-V", "-C", "main.hex"}, 0, "Flash: Verifying...Passed.\n", "0"},
  };
  // clang-format on
  for (const Step &s : steps) {
    RunResult r = run_sim(dir, s.args);
    EXPECT_EQ(r.code, s.code) << s.err;
    EXPECT_EQ(r.err, kDetected328 + s.err);
    EXPECT_EQ(read_report(dir)["erase_count"], s.erase_count) << s.err;
    EXPECT_EQ(first_difference(chip_flash(), example_flash()), -1);
    EXPECT_EQ(first_difference(chip_eeprom(), example_eeprom()), -1);
  }
}

// The calibration bytes go to the top of flash, byte 0 last; the whole
// flash is then verified.
TEST_F(E2e, CalibrationCopy) {
  std::vector<uint8_t> program(300, 0xFF);
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + 1);
  dir.write("prog.hex", make_hex(program));
  struct Case {
    const char *target, *calibration;
    bool copy;
    uint32_t flash_size;
    std::vector<uint8_t> top;  // the last bytes of flash, lowest first
  };
  const Case cases[] = {
      {"mega8", "A0 A1 9E 9F", true, 8192, {0x9F, 0x9E, 0xA1, 0xA0}},
      {"mega8", "A0 A1 9E 9F", false, 8192, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"tiny2313", "5C 61", true, 2048, {0xFF, 0xFF, 0x61, 0x5C}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.copy ? " -C" : ""));
    dir.renew();
    dir.write("prog.hex", make_hex(program));
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target +
                                            "\ncalibration = " + c.calibration + "\n"));
    std::vector<std::string> args = {"prog.hex"};
    if (c.copy) args.insert(args.begin(), "-C");
    RunResult r = run_sim(dir, args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Detected device is AT" + std::string(c.target) +
                         ".\nFlash: Erasing...Writing...Verifying...Passed.\n");
    std::vector<uint8_t> expected(c.flash_size, 0xFF);
    std::copy(program.begin(), program.end(), expected.begin());
    std::copy(c.top.begin(), c.top.end(), expected.end() - 4);
    EXPECT_EQ(first_difference(chip_flash(c.flash_size), expected), -1);
  }
}

// Byte-mode devices write each byte and poll it, or wait where the chip's
// busy answer equals the data.
TEST_F(E2e, ByteModeDevices) {
  std::vector<uint8_t> program = {0x0C, 0x94, 0x7F, 0xFF, 0x80, 0x00, 0x12, 0x34};
  program.resize(40, 0x5A);
  std::vector<uint8_t> data = {0x80, 0x7F, 0xFF, 0x00, 0x11};
  struct Case {
    const char *target;
    const char *bench;
    const char *port;
    int code;
    const char *err;
    bool flash_written;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"90S2313", "", "-PC1", 0,
       "Detected device is AT90S2313.\nFlash: Erasing...Writing...Verifying...Passed.\n"
       "EEPROM: Writing...Verifying...Passed.\n",
       true, data},
      {"90S1200", "", "-PC1", 0,
       "Detected device is AT90S1200.\nFlash: Erasing...Writing...Verifying...Passed.\n"
       "EEPROM: Writing...Verifying...Passed.\n",
       true, data},
      // 00 and FF, equal to the busy answers, get the fixed wait, which must
      // cover the chip's 9 ms.
      {"tiny12", "", "-PC1", 0,
       "Detected device is ATtiny12.\nFlash: Erasing...Writing...Verifying...Passed.\n"
       "EEPROM: Writing...Verifying...Passed.\n",
       true, data},
      // Through the serial driver nothing is polled: every byte gets it.
      {"tiny12", "", "-PV1", 0,
       "Detected device is ATtiny12.\nFlash: Erasing...Writing...Verifying...Passed.\n"
       "EEPROM: Writing...Verifying...Passed.\n",
       true, data},
      // A byte that never takes its value: the write times out there and
      // EEPROM is not touched.
      {"90S2313", "stuck = flash 12\n", "-PC1", 1,
       "Detected device is AT90S2313.\nFlash: Erasing...Writing...Time out at 0012\n", false, data},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.port);
    dir.renew();
    std::vector<uint8_t> image = program;
    image[0x12] = 0x42;
    dir.write("prog.hex", make_hex(image));
    dir.write("data.eep", make_hex(c.data));
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n" + c.bench));
    RunResult r = run_sim(dir, {c.port, "prog.hex", "data.eep"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    std::vector<uint8_t> flash = chip_flash(1024);
    std::vector<uint8_t> eeprom = chip_eeprom(64);
    ASSERT_FALSE(flash.empty());
    ASSERT_FALSE(eeprom.empty());
    if (c.flash_written) {
      std::vector<uint8_t> expected_flash(1024, 0xFF), expected_eeprom(64, 0xFF);
      std::copy(image.begin(), image.end(), expected_flash.begin());
      std::copy(c.data.begin(), c.data.end(), expected_eeprom.begin());
      EXPECT_EQ(first_difference(flash, expected_flash), -1);
      EXPECT_EQ(first_difference(eeprom, expected_eeprom), -1);
    } else {
      EXPECT_EQ(flash[0x11], image[0x11]);
      EXPECT_EQ(flash[0x12], 0xFF);
      EXPECT_EQ(flash[0x13], 0xFF) << "nothing is written after the time-out";
      EXPECT_EQ(eeprom[0], 0xFF);
    }
  }
}

// The 256 KiB devices select the upper flash half with the extended address
// byte: before each page write and before block reads at 0 and 128 KiB.
TEST_F(E2e, ExtendedAddressOnTheLargestFlash) {
  std::vector<uint8_t> image(0x40000, 0xFF);
  const uint32_t marks[] = {0x00000, 0x1FF00, 0x20000, 0x3FF00};
  for (uint32_t at : marks) {
    for (uint32_t i = 0; i < 256; ++i) image[at + i] = static_cast<uint8_t>((at >> 16) + i);
  }
  dir.write("big.hex", make_hex(image));
  struct Case {
    const char *bench;
    std::vector<std::string> wanted;  // byte runs the host sends, in this order
  };
  const Case cases[] = {
      {"cable = bridge\ncable_port = COM2\n",
       {"4D 00 00 00 4C 00 00 00",       // page 0
        "4D 00 00 00 4C FF FF 80 00",    // page 0x1FF00 (a data 0xFF goes doubled)
        "4D 00 01 00 4C 00 00 00",       // page 0x20000
        "4D 00 01 00 4C FF FF 80 00",    // page 0x3FF00
        "4D 00 00 00 FF 11 00 00 80",    // read block at 0
        "FF 11 80 00 80",                // block at 0x100, no address byte
        "4D 00 01 00 FF 11 00 00 80"}},  // block at 0x20000
  };
  for (const Case &c : cases) {
    dir.write("qovik-bench.ini",
              bench_file(std::string("target = mega2560\ntrace = trace.txt\n") + c.bench));
    RunResult r = run_sim(dir, {"-PB2", "big.hex"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "Detected device is ATmega2560.\nFlash: Erasing...Writing...Verifying...Passed.\n");
    EXPECT_EQ(first_difference(chip_flash(0x40000), image), -1);
    std::string sent = traced_tx_bytes(dir.read("trace.txt"));
    size_t at = 0;
    for (const std::string &w : c.wanted) {
      size_t found = sent.find(w, at);
      EXPECT_NE(found, std::string::npos) << w;
      if (found != std::string::npos) at = found;
    }
  }
}

// The x5 members of the pairs answer their own signatures and are written
// and verified as the pair's row says.
TEST_F(E2e, PairMembersByTheirOwnSignatures) {
  struct Case {
    const char *target, *row;
    uint32_t flash_size, eeprom_size;
  };
  const Case cases[] = {
      {"mega325", "mega325/9", 32768, 1024},
      {"mega6450", "mega6450/90", 65536, 2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    dir.renew();
    use_examples();
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n"));
    RunResult r = run_sim(dir, {"main.hex", "main.eep", "-FH11011000"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Detected device is AT" + std::string(c.row) + ".\n" + kWriteBoth +
                         "Fuse High byte was programmed.\n");
    std::vector<uint8_t> flash = example_flash(), eeprom = example_eeprom();
    flash.resize(c.flash_size, 0xFF);
    eeprom.resize(c.eeprom_size, 0xFF);
    EXPECT_EQ(first_difference(chip_flash(c.flash_size), flash), -1);
    EXPECT_EQ(first_difference(chip_eeprom(c.eeprom_size), eeprom), -1);
    EXPECT_EQ(read_report(dir)["fuse_high"], "D8");
  }
}

// One identification per run, whatever is written.
TEST_F(E2e, IdentificationOncePerRun) {
  use_examples();
  dir.write("qovik-bench.ini", bench_file(""));
  RunResult r = run_sim(dir, {"main.hex", "main.eep", "-FL11100010", "-L"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, std::string(kDetected328) + kWriteBoth +
                       "Fuse Low byte was programmed.\nLock bits are programmed.\n");
  std::map<std::string, std::string> report = read_report(dir);
  EXPECT_EQ(report["fuse_low"], "E2");
  EXPECT_EQ(report["lock"], "FC");
}

// EEPROM is not erased: bytes past the file's data keep what the chip held
// and are not held against the write.
TEST_F(E2e, EepromKeepsOtherDataPastTheFile) {
  std::vector<uint8_t> old_data(64, 0x5A);
  std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  dir.write("chip_eeprom.hex", make_hex(old_data));
  dir.write("ten.eep", make_hex(ten));
  dir.write("qovik-bench.ini", bench_file(""));
  RunResult r = run_sim(dir, {"ten.eep"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, std::string(kDetected328) + "EEPROM: Writing...Verifying...Passed.\n");
  std::vector<uint8_t> expected(1024, 0xFF);
  std::copy(old_data.begin(), old_data.end(), expected.begin());
  std::copy(ten.begin(), ten.end(), expected.begin());
  EXPECT_EQ(first_difference(chip_eeprom(), expected), -1);
}

}  // namespace
