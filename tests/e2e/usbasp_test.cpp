// The USBasp end to end: qovik-sim -PU on the bench's USBasp, and the real
// qovik -PU through its libusb path with the fake libusb in its place. Both
// write, verify, read out, round-trip a fuse and erase an ATmega328P and an
// ATmega2560 past 64 KiB; avrdude -c usbasp on the same fake reads back what
// qovik wrote and writes what qovik verifies.
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/tool_check.h"

namespace {

// How qovik reaches the USBasp: the bench's own transport, or the machine's
// libusb with the fake preloaded.
struct Runner {
  const char *name;
  bool real;
};

const Runner kRunners[] = {{"qovik-sim", false}, {"qovik", true}};

struct Chip {
  const char *target;
  const char *avrdude_part;
  uint32_t flash, eeprom;
  uint32_t start, size;  // the program's bytes
};

// clang-format off
const Chip kChips[] = {
    {"mega328P", "m328p", 32768,  1024, 0,       3000},
    {"mega2560", "m2560", 262144, 4096, 0x1FE00, 0x800},  // across 128 KiB, the extended address
};
// clang-format on

std::vector<uint8_t> program_image(const Chip &c) {
  std::vector<uint8_t> image(c.flash, 0xFF);
  for (uint32_t i = 0; i < c.size; ++i) image[c.start + i] = static_cast<uint8_t>(i * 13 + 7);
  image[c.flash - 1] = 0x42;  // the last byte, past 64 KiB on the large part
  return image;
}

std::vector<uint8_t> data_image(const Chip &c) {
  std::vector<uint8_t> image(c.eeprom, 0xFF);
  for (uint32_t i = 0; i < 40; ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
  image[c.eeprom - 1] = 0x17;
  return image;
}

std::string fake_library() { return QOVIK_FAKE_LIBUSB; }

class UsbaspE2e : public E2e, public ::testing::WithParamInterface<Runner> {
 protected:
  void SetUp() override {
    E2e::SetUp();
    if (GetParam().real && fake_library().empty())
      GTEST_SKIP() << "needs libusb's headers (Debian packages libusb-1.0-0-dev and libusb-dev), "
                      "which are not installed";
  }

  RunResult run(const std::vector<std::string> &args) {
    if (!GetParam().real) return run_sim(dir, args);
    return run_with_environment(
        dir.path, QOVIK_BIN, args,
        {"LD_PRELOAD=" + fake_library(), "ASAN_OPTIONS=verify_asan_link_order=0"});
  }

  void bench(const std::string &lines) {
    dir.renew();
    dir.write("qovik-bench.ini", bench_file("cable = usbasp\nstate = chip.state\n" + lines));
    copy_source_file(dir, "fuse.txt", "fuse.txt");
  }
};

TEST_P(UsbaspE2e, WritesVerifiesReadsFusesAndErases) {
  for (const Chip &c : kChips) {
    SCOPED_TRACE(c.target);
    bench(std::string("target = ") + c.target + "\ntarget_clock_hz = 16000000\n");
    const std::vector<uint8_t> flash = program_image(c);
    const std::vector<uint8_t> eeprom = data_image(c);
    dir.write("app.hex", make_hex(flash));
    dir.write("app.eep", make_hex(eeprom));
    const std::string detected = "Detected device is AT" + std::string(c.target) + ".\n";

    RunResult r = run({"-PU", "app.hex", "app.eep"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, detected +
                         "Flash: Erasing...Writing...Verifying...Passed.\n"
                         "EEPROM: Writing...Verifying...Passed.\n");
    EXPECT_EQ(first_difference(chip_flash(c.flash), flash), -1);
    EXPECT_EQ(first_difference(chip_eeprom(c.eeprom), eeprom), -1);

    r = run({"-PU1", "-V", "app.hex", "app.eep"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, detected + "Flash: Verifying...Passed.\nEEPROM: Verifying...Passed.\n");

    r = run({"-PU", "-RP"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(first_difference(read_hex_image(r.out, c.flash), flash), -1);
    r = run({"-PU", "-RE"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(first_difference(read_hex_image(r.out, c.eeprom), eeprom), -1);

    r = run({"-PU", "-FH11001001", "-FL11100010"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, detected + "Fuse Low byte was programmed.\nFuse High byte was programmed.\n");
    Report report = read_report(dir);
    EXPECT_EQ(report["fuse_low"], "E2");
    EXPECT_EQ(report["fuse_high"], "C9");
    r = run({"-PU", "-RF"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, 14), "Low: 11100010\n") << r.out;

    r = run({"-PU", "-E"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, detected + "Erased.\n");
    EXPECT_EQ(first_difference(chip_flash(c.flash), std::vector<uint8_t>(c.flash, 0xFF)), -1);
  }
}

// A chip on its factory 1 MHz clock misses 375 kHz: the programmer steps
// the SCK down until it answers; without a chip it gives up at 8 kHz.
TEST_P(UsbaspE2e, AFactoryFreshChipAnswersAtASlowerSck) {
  bench("target = mega328P\ntrace = trace.txt\n");
  RunResult r = run({"-PU", "-R"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Detected device is ATmega328P.\n");
  const std::string trace = dir.read("trace.txt");
  EXPECT_NE(trace.find("usb in 0A 0A 00 00 00"), std::string::npos) << "375 kHz first";
  EXPECT_NE(trace.find("usb in 0A 09 00 00 00"), std::string::npos) << "then 187.5 kHz";
  EXPECT_EQ(trace.find("usb in 0A 08 00 00 00"), std::string::npos) << "no slower than needed";

  bench("target = none\ntrace = trace.txt\n");
  r = run({"-PU", "-R"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Device connection failed.\n" + CONNECTION_HINTS);
  const std::string slow = dir.read("trace.txt");
  EXPECT_NE(slow.find("usb in 0A 05 00 00 00"), std::string::npos) << "down to 8 kHz";
  EXPECT_EQ(slow.find("usb in 0A 04 00 00 00"), std::string::npos) << "and no further";
}

TEST_P(UsbaspE2e, WhatTheUserIsToldWhenItCannotRun) {
  struct Case {
    const char *bench;
    std::vector<std::string> args;
    int code;
    const char *err;       // both runners
    const char *real_err;  // the real qovik's reason line after it, "" none
  };
  // clang-format off
  const Case cases[] = {
      {"", {"-PU2", "-R"}, 3, "USBasp #2 was not found.\n",
       "only 1 USB device 16C0:05DC with the product string \"USBasp\"\n"},
      {"usb_devices = Other\n", {"-PU", "-R"}, 3, "USBasp #1 was not found.\n",
       "no USB device 16C0:05DC has the product string \"USBasp\"\n"},
      {"usb_access = busy\n", {"-PU", "-R"}, 3, "USBasp #1 was not found.\n",
       "USBasp on bus 1 device 2 (/dev/bus/usb/001/002): Resource busy (another program is using "
       "it)\n"},
      {"", {"-PU", "-Z"}, 3,
       "This programmer cannot pulse SCK on its own: there is no clock test (-Z) on it.\n", ""},
  };
  // clang-format on
  for (const Case &c : cases) {
    bench(std::string("target_clock_hz = 16000000\n") + c.bench);
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.bench;
    EXPECT_EQ(r.err, std::string(c.err) + (GetParam().real ? c.real_err : "")) << c.bench;
  }
}

// Below 10 kHz the blocks are a tenth of their size, so that each request
// ends well within its time-out: 1 KiB of EEPROM in 52 reads at 8 kHz
// (13 for each block of 256), 8 at the default.
TEST_P(UsbaspE2e, SlowSckTakesSmallBlocks) {
  struct Case {
    const char *delay;
    size_t reads;
  };
  for (const Case &c : {Case{"-D8", 52}, Case{"-D3", 8}}) {
    bench("target = mega328P\ntarget_clock_hz = 16000000\ntrace = trace.txt\n");
    RunResult r = run({"-PU", c.delay, "-RE"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string trace = dir.read("trace.txt");
    size_t reads = 0;
    for (size_t at = trace.find(" usb in 07 "); at != std::string::npos;
         at = trace.find(" usb in 07 ", at + 1))
      ++reads;
    EXPECT_EQ(reads, c.reads) << c.delay;
  }
}

// Old firmware has no set-SCK request: it keeps its own speed, and a chip
// that runs fast enough for it is programmed all the same.
TEST_P(UsbaspE2e, OldFirmwareKeepsItsOwnSck) {
  bench("target = mega328P\ntarget_clock_hz = 16000000\nusbasp_firmware = old\n");
  dir.write("app.hex", make_hex(program_image(kChips[0])));
  RunResult r = run({"-PU", "-D8", "app.hex"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(chip_flash(), program_image(kChips[0])), -1);
}

// Old firmware has no long address either: it wraps at 64 KiB, so a block
// beyond fails the run instead of reaching the wrong bytes.
TEST_P(UsbaspE2e, OldFirmwareStopsAt64KiB) {
  bench("target = mega2560\ntarget_clock_hz = 16000000\nusbasp_firmware = old\n");
  dir.write("app.hex", make_hex(program_image(kChips[1])));
  RunResult r = run({"-PU", "app.hex"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Detected device is ATmega2560.\nFlash: Erasing...Writing...Time out at 1FE00\n");
  r = run({"-PU", "-RP"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "") << "no read-out with the upper half missing";
}

// -h names the option after the usage text; the usage after an error keeps
// its own list of ports.
TEST_F(E2e, HelpNamesTheUsbaspAndTheUsageOnErrorsStaysAsItIs) {
  RunResult r = run_sim(dir, {"-h"});
  EXPECT_EQ(r.code, 0);
  const size_t usage_end = r.out.find("Altera ByteBlasterMV (LPT)\n");
  ASSERT_NE(usage_end, std::string::npos);
  EXPECT_NE(r.out.find("Control port USBasp     : -PU[<n>]", usage_end), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("SCK of the USBasp [-d3] : -D<n>", usage_end), std::string::npos);
  r = run_sim(dir, {"-PQ1"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err.find("USBasp"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Control port [-pc1]     : -P{C|L|V|B}<n>[:<baud>]\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runners, UsbaspE2e, ::testing::ValuesIn(kRunners),
                         [](const ::testing::TestParamInfo<Runner> &runner) {
                           return std::string(runner.param.real ? "qovik" : "qovik_sim");
                         });

// avrdude through the same fake: an outside host of the same USBasp model.
class UsbaspAvrdude : public E2e {
 protected:
  void SetUp() override {
    E2e::SetUp();
    if (fake_library().empty())
      GTEST_SKIP() << "needs libusb's headers (Debian packages libusb-1.0-0-dev and libusb-dev), "
                      "which are not installed";
    avrdude = tools::find(tools::AVRDUDE);
    if (avrdude.empty()) GTEST_SKIP() << tools::missing(tools::AVRDUDE);
  }

  std::vector<std::string> preload() const {
    return {"LD_PRELOAD=" + fake_library(), "ASAN_OPTIONS=verify_asan_link_order=0"};
  }
  RunResult qovik(const std::vector<std::string> &args) {
    return run_with_environment(dir.path, QOVIK_BIN, args, preload());
  }
  RunResult avrdude_run(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-c", "usbasp"};
    all.insert(all.end(), args.begin(), args.end());
    return run_with_environment(dir.path, avrdude, all, preload());
  }

  std::string avrdude;
};

TEST_F(UsbaspAvrdude, ReadsBackWhatQovikWroteAndWritesWhatQovikVerifies) {
  for (const Chip &c : kChips) {
    SCOPED_TRACE(c.target);
    dir.renew();
    dir.write("qovik-bench.ini", std::string("cable = usbasp\ntarget = ") + c.target +
                                     "\ntarget_clock_hz = 16000000\nstate = chip.state\n");
    const std::vector<uint8_t> flash = program_image(c);
    const std::vector<uint8_t> eeprom = data_image(c);
    dir.write("app.hex", make_hex(flash));
    dir.write("app.eep", make_hex(eeprom));

    RunResult q = qovik({"-PU", "app.hex", "app.eep", "-FL11100010"});
    ASSERT_EQ(q.code, 0) << q.err;
    RunResult a = avrdude_run({"-p", c.avrdude_part, "-U", "flash:r:back.hex:i", "-U",
                               "eeprom:r:back.eep:i", "-U", "lfuse:r:lfuse.txt:h"});
    ASSERT_EQ(a.code, 0) << a.out << a.err;
    EXPECT_EQ(first_difference(read_hex_image(dir.read("back.hex"), c.flash), flash), -1);
    EXPECT_EQ(first_difference(read_hex_image(dir.read("back.eep"), c.eeprom), eeprom), -1);
    EXPECT_EQ(dir.read("lfuse.txt"), "0xe2\n");

    // The other way round: avrdude writes other data, qovik verifies it,
    // and a verify against the old file fails where they differ.
    std::vector<uint8_t> other = flash;
    other[c.start + 5] ^= 0xFF;
    dir.write("other.hex", make_hex(other));
    a = avrdude_run({"-p", c.avrdude_part, "-U", "flash:w:other.hex:i"});
    ASSERT_EQ(a.code, 0) << a.out << a.err;
    q = qovik({"-PU", "-V", "other.hex"});
    EXPECT_EQ(q.code, 0) << q.err;
    q = qovik({"-PU", "-V", "app.hex"});
    EXPECT_EQ(q.code, 1);
    EXPECT_NE(q.err.find("Failed at "), std::string::npos) << q.err;
  }
}

}  // namespace
