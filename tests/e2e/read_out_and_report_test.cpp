// Read-outs, the chip report, the fuse display, erase and the test clock.
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/tool_check.h"

namespace {

std::string bits_of(const std::string &hex, uint8_t mask) {
  unsigned value = static_cast<unsigned>(strtoul(hex.c_str(), nullptr, 16));
  std::string bits;
  for (int b = 7; b >= 0; --b) bits += (mask >> b & 1) == 0 ? '-' : (value >> b & 1) ? '1' : '0';
  return bits;
}

// Read-outs of every size and address width, on the cables that read them
// differently: the chip's memory, its size, and the text printed for it.
struct ReadOutCase {
  const char *target, *option, *bench;
  std::string chip_file;
  uint32_t size;
  const char *progress;
};

std::vector<ReadOutCase> read_out_cases() {
  std::vector<uint8_t> big(0x40000, 0xFF);
  for (uint32_t at : {0x00000u, 0x0FFE0u, 0x10000u, 0x2A5A0u, 0x3FFF0u}) {
    for (uint32_t i = 0; i < 16; ++i) big[at + i] = static_cast<uint8_t>(at >> 12 ^ i);
  }
  std::vector<uint8_t> small_eeprom(64, 0xFF);
  for (size_t i = 0; i < 64; i += 3) small_eeprom[i] = static_cast<uint8_t>(i);
  return {
      {"mega328P", "-RP", "", source_text("examples/main.hex"), 32768, "Reading Flash...Passed.\n"},
      {"mega328P", "-RE", "", source_text("examples/main.eep"), 1024, "Reading EEPROM...Passed.\n"},
      {"mega2560", "-RP", "cable = bridge\ncable_port = COM2\n", make_hex(big), 0x40000,
       "Reading Flash...Passed.\n"},
      {"mega2560", "-RP", "cable = stk200\n", make_hex(big), 0x40000, "Reading Flash...Passed.\n"},
      {"tiny13", "-RE", "cable = bridge\ncable_port = COM2\n", make_hex(small_eeprom), 64,
       "Reading EEPROM...Passed.\n"},
  };
}

// Runs the read-out of `c` in a fresh `dir`; its output, and the chip's memory.
RunResult read_out(ScratchDir &dir, const ReadOutCase &c) {
  dir.renew();
  bool flash = std::string(c.option) == "-RP";
  dir.write(flash ? "chip_flash.hex" : "chip_eeprom.hex", c.chip_file);
  dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n" + c.bench));
  std::string port = std::string(c.bench).find("bridge") != std::string::npos   ? "-PB2"
                     : std::string(c.bench).find("stk200") != std::string::npos ? "-PL1"
                                                                                : "-PC1";
  return run_sim(dir, {port, c.option});
}

TEST_F(E2e, ReadOutsMatchTheChip) {
  for (const ReadOutCase &c : read_out_cases()) {
    SCOPED_TRACE(std::string(c.target) + " " + c.option + " " + c.bench);
    RunResult r = read_out(dir, c);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find(c.progress), std::string::npos) << r.err;
    std::vector<uint8_t> printed = read_hex_image(r.out, c.size);
    ASSERT_EQ(printed.size(), c.size) << "the read-out is no Intel HEX of the memory's size";
    bool flash = std::string(c.option) == "-RP";
    std::vector<uint8_t> chip = flash ? chip_flash(c.size) : chip_eeprom(c.size);
    ASSERT_EQ(chip.size(), c.size);
    EXPECT_EQ(first_difference(printed, chip), -1);
    EXPECT_EQ(first_difference(printed, read_hex_image(c.chip_file, c.size)), -1);
  }
}

// The same read-outs read back by srecord's srec_cat, another program's
// reading of the Intel HEX they are printed in.
TEST_F(E2e, ReadOutsReadBackBySrecCat) {
  const std::string srec_cat = tools::find(tools::SREC_CAT);
  if (srec_cat.empty()) GTEST_SKIP() << tools::missing(tools::SREC_CAT);
  for (const ReadOutCase &c : read_out_cases()) {
    SCOPED_TRACE(std::string(c.target) + " " + c.option + " " + c.bench);
    RunResult r = read_out(dir, c);
    ASSERT_EQ(r.code, 0);
    dir.write("out.hex", r.out);
    char range[64];
    snprintf(range, sizeof range, "0x%X", c.size);
    RunResult conv =
        run_command(dir.path, srec_cat,
                    {"out.hex", "-Intel", "-fill", "0xFF", "0", range, "-o", "out.bin", "-Binary"});
    ASSERT_EQ(conv.code, 0) << conv.err;
    std::string bin = dir.read("out.bin");
    std::vector<uint8_t> converted(bin.begin(), bin.end());
    EXPECT_EQ(first_difference(converted, read_hex_image(c.chip_file, c.size)), -1);
  }
}

// A chip whose lock bits hide its memories (LB1 and LB2 programmed; `fuses`
// ends with the lock bits, LB1 in bit 0) answers an address pattern: it is
// refused before anything is read or compared. With LB1 alone it reads.
TEST_F(E2e, ReadProtectedChipsAreRefused) {
  struct Case {
    const char *name, *target;
    std::string bench;
    std::vector<std::string> args;
    int code;
    std::string err;  // after the identification line
  };
  const std::string locked = "Locked device or Synchronization failed.\n" + LOCKED_HINT;
  const std::string bridge = "cable = bridge\ncable_port = COM2\n";
  // clang-format off
  const Case cases[] = {
      {"flash read-out", "mega328P", "fuses = 62 D9 FF FC\n", {"-RP"}, 4, locked},
      {"EEPROM read-out", "mega328P", "fuses = 62 D9 FF FC\n", {"-RE"}, 4, locked},
      {"flash verify-only", "mega328P", "fuses = 62 D9 FF FC\n", {"-V", "main.hex", "main.eep"}, 4,
       locked},
      {"EEPROM verify-only", "mega328P", "fuses = 62 D9 FF FC\n", {"-V", "main.eep"}, 4, locked},
      {"through the bridge", "mega328P", "fuses = 62 D9 FF FC\n" + bridge, {"-PB2", "-RP"}, 4, locked},
      // Each fuse class reads the lock bits in its own form.
      {"class 4", "mega161", "fuses = DA FF FF FC\n", {"-RE"}, 4, locked},
      {"class 2, old layout", "mega103", "fuses = DE FF FF FC\n", {"-RP"}, 4, locked},
      // An old part in lock mode 3 answers the low address byte to every read,
      // 00 to the lock read; by a forced name it gets this far.
      {"class 3 by its forced name", "tiny12", "fuses = 52 FF FF FC\n", {"-Ttiny12", "-RE"}, 4,
       locked},
      // LB1 alone stops programming, not reading.
      {"lock mode 2", "mega328P", "fuses = 62 D9 FF FE\n", {"-RE"}, 0, "Reading EEPROM...Passed.\n"},
      // The fuses stay readable.
      {"fuse display", "mega328P", "fuses = 62 D9 FF FC\n", {"-RF"}, 0, "\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.renew();
    use_examples();
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n" + c.bench));
    RunResult r = run_sim(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, "Detected device is AT" + std::string(c.target) + ".\n" + c.err);
    if (c.code != 0) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_report(dir)["erase_count"], "0");
  }
}

TEST_F(E2e, ChipReport) {
  const char *report328 =
      "Device Signature  = 1E-95-0F\nFlash Memory Size = 32768 bytes\n"
      "Flash Memory Page = 128 bytes x 256 pages\nEEPROM Size       = 1024 bytes\n";
  const char *sizes64k =
      "Flash Memory Size = 65536 bytes\nFlash Memory Page = 256 bytes x 256 pages\n"
      "EEPROM Size       = 2048 bytes\n";
  struct Case {
    const char *target, *row, *option;
    std::string out;
  };
  // clang-format off
  const Case cases[] = {
      {"mega328P", "mega328P", "-R", report328},
      {"mega328P", "mega328P", "-RX", report328},
      {"90S2313", "90S2313", "-R",
       "Device Signature  = 1E-91-01\nFlash Memory Size = 2048 bytes\nEEPROM Size       = 128 bytes\n"},
      // The x5 member of a pair answers its own signature and is found under
      // the pair's row.
      {"mega325", "mega325/9", "-R",
       "Device Signature  = 1E-95-05\nFlash Memory Size = 32768 bytes\n"
       "Flash Memory Page = 128 bytes x 256 pages\nEEPROM Size       = 1024 bytes\n"},
      {"mega3250", "mega3250/90", "-R",
       "Device Signature  = 1E-95-06\nFlash Memory Size = 32768 bytes\n"
       "Flash Memory Page = 128 bytes x 256 pages\nEEPROM Size       = 1024 bytes\n"},
      {"mega645", "mega645/9", "-R", "Device Signature  = 1E-96-05\n" + std::string(sizes64k)},
      {"mega6450", "mega6450/90", "-R", "Device Signature  = 1E-96-06\n" + std::string(sizes64k)},
      {"mega6490", "mega6450/90", "-R", "Device Signature  = 1E-96-04\n" + std::string(sizes64k)},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n"));
    RunResult r = run_sim(dir, {c.option});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "Detected device is AT" + std::string(c.row) + ".\n");
  }
}

TEST_F(E2e, FuseDisplay) {
  dir.write("qovik-bench.ini", bench_file("fuses = 62 D9 FF FF\ncalibration = 9A\n"));
  std::map<std::string, std::string> blocks = fuse_blocks("ATmega328P");
  ASSERT_EQ(blocks.size(), 3u);

  // With the descriptions in the working directory.
  copy_source_file(dir, "fuse.txt", "fuse.txt");
  RunResult r = run_sim(dir, {"-RF"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Detected device is ATmega328P.\n\n");
  EXPECT_EQ(r.out, "Low: 01100010\n" + blocks["Low: "] + "High:11-11001\n" + blocks["High:"] +
                       "Ext: -----111\n" + blocks["Ext: "] + "Cal: 154\n");

  // Without: the program is run from a directory of its own, so that the
  // copy next to the built programs is not found either.
  dir.renew();
  dir.write("qovik-bench.ini", bench_file("fuses = 62 D9 FF FF\ncalibration = 9A\n"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("bin")));
  ASSERT_TRUE(std::filesystem::copy_file(QOVIK_SIM, dir.file("bin/qovik-sim")));
  r = run_command(dir.path, dir.path + "/bin/qovik-sim", {"-RF"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Detected device is ATmega328P.\nWARNING: Missing fuse description file.\n\n");
  EXPECT_EQ(r.out, "Low: 01100010\nHigh:11-11001\nExt: -----111\nCal: 154\n");
}

// The fuse bytes as each class of device shows them, from the bench's own
// factory values.
TEST_F(E2e, FuseDisplayByClass) {
  struct Case {
    const char *target;
    uint8_t masks[3];
    int fuse_bytes;
    size_t cal_count;  // the catalogue's; the bench may know more bytes
    const char *err_tail;
  };
  const Case cases[] = {
      {"mega8", {0xFF, 0xDF, 0}, 2, 4, "\n"},
      {"tiny13", {0x7F, 0x1F, 0}, 2, 1, "\n"},
      {"90S4434", {0x01, 0, 0}, 1, 0, "\n"},
      {"90S2313", {0, 0, 0}, 0, 0, "Fuse bits are not accessible.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    dir.renew();
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n"));
    dir.write("fuse.txt", "# no sections\n");
    RunResult r = run_sim(dir, {"-RF"});
    std::map<std::string, std::string> report = read_report(dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Detected device is AT" + std::string(c.target) + ".\n" + c.err_tail);
    std::string expected;
    const char *labels[] = {"Low: ", "High:"};
    const char *keys[] = {"fuse_low", "fuse_high"};
    for (int i = 0; i < c.fuse_bytes; ++i)
      expected += labels[i] + bits_of(report[keys[i]], c.masks[i]) + "\n";
    if (c.cal_count > 0) {
      expected += "Cal:";
      std::string cal = report["calibration"];
      for (size_t at = 0; at < cal.size() && at < 3 * c.cal_count; at += 3) {
        expected += " " + std::to_string(strtoul(cal.substr(at, 2).c_str(), nullptr, 16));
      }
      expected += "\n";
    }
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(E2e, EraseAndClockTest) {
  struct Case {
    const char *bench;
    std::vector<std::string> args;
    int code;
    std::string err;
    const char *erase_count;
  };
  // clang-format off
  const Case cases[] = {
      {"", {"-E"}, 0, "Detected device is ATmega328P.\nErased.\n", "1"},
      // An old part in lock mode 3 reads 00 01 02 until the erase, its own
      // signature after it.
      {"target = 90S2313\nfuses = FF FF FF FC\n", {"-E"}, 0,
       "Locked device or Synchronization failed.\nErased.\n", "1"},
      // The same by a forced name, which also brings the ATtiny12's second
      // erase, which a fresh one needs.
      {"target = tiny12\nfuses = 52 FF FF FC\n", {"-Ttiny12", "-E"}, 0, "Detected device is ATtiny12.\nErased.\n",
       "2"},
      // Erased is said only when the chip answers after the erase as it should:
      // a fresh ATtiny12 found as locked gets one erase and still reads locked.
      {"target = tiny12\nfuses = 52 FF FF FC\n", {"-E"}, 4,
       "Locked device or Synchronization failed.\nLocked device or Synchronization failed.\n", "1"},
      {"signature = 00 01 02\n", {"-E"}, 4,
       "Locked device or Synchronization failed.\nLocked device or Synchronization failed.\n", "1"},
      // Programming Enable (4 bytes), two signature reads (24), the erase (4),
      // Programming Enable again (4), then the cable is pulled.
      {"unplug_after = 36\n", {"-E"}, 4, "Detected device is ATmega328P.\nDevice connection failed.\n",
       "1"},
      {"unplug_after = 32\n", {"-E"}, 4, "Detected device is ATmega328P.\nDevice connection failed.\n",
       "1"},
      {"signature = 12 34 56\n", {"-E"}, 4, "Unknown device (12-34-56).\n" + UNKNOWN_HINT, "0"},
      // Only the erase runs, whatever else was asked.
      {"", {"-E", "main.hex", "-FL00000000"}, 0, "Detected device is ATmega328P.\nErased.\n", "1"},
      {"", {"-Z"}, 0, "1000Hz test pulse on SCK. This takes a time...", "0"},
      {"cable = bridge\ncable_port = COM2\n", {"-PB2", "-Z"}, 0,
       "1000Hz test pulse on SCK. This takes a time...", "0"},
      {"ports = COM1 LPT1\n", {"-PC2", "-Z"}, 3, "No COM2(0x2F8) port.\n", "0"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    dir.renew();
    use_examples();
    dir.write("qovik-bench.ini", bench_file(c.bench));
    RunResult r = run_sim(dir, c.args);
    std::map<std::string, std::string> report = read_report(dir);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report["erase_count"], c.erase_count);
    if (c.args.back() == "-Z" && c.code == 0) {
      // Ten thousand pulses a millisecond apart; the chip is left alone.
      long us = strtol(report["virtual_us"].c_str(), nullptr, 10);
      EXPECT_GE(us, 10000000);
      EXPECT_LT(us, 12000000);
      EXPECT_EQ(report["fuse_low"], "62");
    }
  }
}

}  // namespace
