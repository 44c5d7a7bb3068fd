// The serial-programming instructions as they reach the link primitives.
#include <gtest/gtest.h>

#include <vector>

#include "chips/chip_table.h"
#include "cli/program_state.h"
#include "isp/isp.h"
#include "isp/target.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "tests/isp/fake_link.h"

namespace {

const ChipSpec *chip(const char *name) {
  const uint8_t none[3] = {0, 0, 0};
  const ChipSpec *row = find_chip(none, name);
  EXPECT_NE(row->id, CHIP_ID_TERMINATOR) << name;
  return row;
}

class Isp : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_program_state();
    fake_link_reset();
    identified_target.chip = chip("mega328P");
  }
  void TearDown() override { reset_program_state(); }
};

// ---- Programming Enable ----------------------------------------------------

TEST_F(Isp, ProgrammingEnableRetries) {
  const std::string attempt = "AC 53 r 00";
  struct Case {
    int echo_at;  // attempt that echoes 0x53; 0 never
    int result, attempts, pulses;
  };
  for (Case c : std::vector<Case>{{1, 0, 1, 0},
                                  {2, 0, 2, 0},
                                  {3, 0, 3, 0},
                                  {5, 0, 5, 2},
                                  {34, 0, 34, 31},
                                  {0, 1, 34, 32}}) {
    fake_link_reset();
    fake_link.answer = [&](int n) {
      return static_cast<uint8_t>(n + 1 == c.echo_at ? 0x53 : 0xFF);
    };
    testing::internal::CaptureStderr();
    int result = enter_isp_mode();
    std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.echo_at);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(count_of(fake_link.trace, attempt), c.attempts);
    EXPECT_EQ(count_of(fake_link.trace, "CLK"), c.pulses);
    EXPECT_EQ(count_of(fake_link.trace, "RESET"), 1);
    EXPECT_EQ(fake_link.trace.rfind("RESET", 0), 0u);
    EXPECT_EQ(err, c.result ? "Device connection failed.\n" : "");
  }
  // The fifth attempt: two plain, two followed by a pulse, then the echo, whose
  // fourth byte is still sent.
  fake_link_reset();
  fake_link.answer = [](int n) { return static_cast<uint8_t>(n == 4 ? 0x53 : 0x00); };
  EXPECT_EQ(enter_isp_mode(), 0);
  EXPECT_EQ(fake_link.trace,
            "RESET W30 AC 53 r 00 AC 53 r 00 AC 53 r 00 CLK AC 53 r 00 CLK AC 53 r 00");
}

// ---- Single reads --------------------------------------------------------

TEST_F(Isp, ReadByteInstructions) {
  struct Case {
    const char *chip;
    MemType type;
    uint32_t address;
    const char *trace;
  };
  const Case cases[] = {
      {"mega328P", MEM_FLASH, 0x1234, "20 09 1A r"},
      {"mega328P", MEM_FLASH, 0x1235, "28 09 1A r"},
      {"mega328P", MEM_EEPROM, 0x3FE, "A0 03 FE r"},
      {"mega328P", MEM_SIGNATURE, 2, "30 00 02 r"},
      {"mega328P", MEM_FLASH_FORCED, 0, ""},
      {"mega328P", static_cast<MemType>(7), 0, ""},
      // The upper flash half is selected when the word address crosses 64 Ki words.
      {"mega2560", MEM_FLASH, 0x20000, "4D 00 01 00 20 00 00 r"},
      {"mega2560", MEM_FLASH, 0x20003, "28 00 01 r"},
      {"mega2560", MEM_FLASH, 0x20001, "4D 00 01 00 28 00 00 r"},
      {"mega2560", MEM_FLASH, 0x00000, "4D 00 00 00 20 00 00 r"},
      {"mega2560", MEM_FLASH, 0x10000, "20 80 00 r"},  // word 0x8000: same half
      {"mega2560", MEM_EEPROM, 0x000, "A0 00 00 r"},   // only flash has halves
      {"mega2560", MEM_SIGNATURE, 0, "30 00 00 r"},
      {"mega128", MEM_FLASH, 0x00000, "20 00 00 r"},
  };
  for (const Case &c : cases) {
    fake_link_reset();
    identified_target.chip = chip(c.chip);
    fake_link.answer = [](int) { return uint8_t{0x5A}; };
    uint8_t value = isp_read_byte(c.type, c.address);
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(fake_link.trace, c.trace);
    EXPECT_EQ(value, std::string(c.trace).empty() ? 0xFF : 0x5A);
  }
}

// ---- Byte writes: fixed wait or polling ----------------------------------

TEST_F(Isp, ByteWriteCompletion) {
  struct Case {
    const char *chip;
    FakeKind kind;
    MemType type;
    uint32_t address;
    uint8_t value;
    const char *trace;  // with the first poll answered by the value written
  };
  const Case cases[] = {
      {"90S2313", FAKE_CABLE, MEM_FLASH, 0x12, 0x55, "40 00 09 55 20 00 09 r"},
      {"90S2313", FAKE_CABLE, MEM_FLASH, 0x13, 0x55, "48 00 09 55 28 00 09 r"},
      {"90S2313", FAKE_CABLE, MEM_FLASH, 0x12, 0x7F, "40 00 09 7F W11"},
      {"90S2313", FAKE_CABLE, MEM_FLASH, 0x12, 0xFF, ""},
      {"90S2313", FAKE_CABLE, MEM_FLASH_FORCED, 0x12, 0xFF, "40 00 09 FF 20 00 09 r"},
      {"90S2313", FAKE_CABLE, MEM_EEPROM, 0x41, 0x80, "C0 00 41 80 W11"},
      {"90S2313", FAKE_CABLE, MEM_EEPROM, 0x41, 0x12, "C0 00 41 12 A0 00 41 r"},
      {"mega328P", FAKE_CABLE, MEM_EEPROM, 0x10, 0x00, "C0 00 10 00 W5"},
      {"mega328P", FAKE_CABLE, MEM_EEPROM, 0x10, 0xFF, "C0 00 10 FF W5"},
      {"mega328P", FAKE_CABLE, MEM_EEPROM, 0x10, 0x12, "C0 00 10 12 A0 00 10 r"},
      {"90S1200", FAKE_CABLE, MEM_FLASH, 0x02, 0x12, "40 00 01 12 W11"},
      {"90S1200", FAKE_CABLE, MEM_EEPROM, 0x02, 0x12, "C0 00 02 12 W11"},
      {"90S2313", FAKE_NEVER_POLLS, MEM_FLASH, 0x02, 0x12, "40 00 01 12 W11"},
      {"tiny12", FAKE_NEVER_POLLS, MEM_EEPROM, 0x02, 0x12, "C0 00 02 12 W9"},
      // Where each read-back is a round trip, an EEPROM write is not polled:
      // the catalogue's time is waited out and the byte read back deferred,
      // for isp_check_writes; a flash byte write and a fixed wait are as
      // elsewhere.
      {"mega328P", FAKE_ROUND_TRIP, MEM_EEPROM, 0x10, 0x12, "C0 00 10 12 W5 A0 00 10 q"},
      {"90S2313", FAKE_ROUND_TRIP, MEM_EEPROM, 0x41, 0x12, "C0 00 41 12 W11 A0 00 41 q"},
      {"90S2313", FAKE_ROUND_TRIP, MEM_EEPROM, 0x41, 0x80, "C0 00 41 80 W11"},
      {"90S2313", FAKE_ROUND_TRIP, MEM_FLASH, 0x12, 0x55, "40 00 09 55 20 00 09 r"},
  };
  for (const Case &c : cases) {
    fake_link_reset(c.kind);
    identified_target.chip = chip(c.chip);
    uint8_t value = c.value;
    fake_link.answer = [value](int) { return value; };
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(isp_write_byte(c.type, c.address, c.value), 0);
    EXPECT_EQ(fake_link.trace, c.trace);
    reset_write_checks();
  }
  fake_link_reset();
  EXPECT_EQ(isp_write_byte(MEM_SIGNATURE, 0, 0x12), 1);
  EXPECT_EQ(fake_link.trace, "");
}

// The deferred read-backs of EEPROM writes on a round-trip line: checked
// together, in one collection, at the caller's call or once 256 wait; the
// first byte that did not read back as written is the one reported.
TEST_F(Isp, RoundTripEepromWritesAreCheckedInBlocks) {
  fake_link_reset(FAKE_ROUND_TRIP);
  identified_target.chip = chip("mega328P");
  // Byte 5 of each write reads back wrong.
  fake_link.answer = [](int n) { return static_cast<uint8_t>(n == 5 ? 0x00 : 0x12); };
  for (uint32_t at = 0; at < 8; ++at) EXPECT_EQ(isp_write_byte(MEM_EEPROM, at, 0x12), 0);
  EXPECT_EQ(count_of(fake_link.trace, "COLLECT"), 0);
  uint32_t failed_at = 0xFFFF;
  EXPECT_EQ(isp_check_writes(&failed_at), 1);
  EXPECT_EQ(failed_at, 5u);
  EXPECT_EQ(count_of(fake_link.trace, "COLLECT8"), 1);
  EXPECT_EQ(isp_check_writes(&failed_at), 0) << "nothing waits any more";

  // A full queue is checked at once, without the caller.
  fake_link_reset(FAKE_ROUND_TRIP);
  fake_link.answer = [](int) { return uint8_t{0x12}; };
  for (uint32_t at = 0; at < 256; ++at) EXPECT_EQ(isp_write_byte(MEM_EEPROM, at, 0x12), 0);
  EXPECT_EQ(count_of(fake_link.trace, "COLLECT256"), 1);
  EXPECT_EQ(isp_check_writes(&failed_at), 0);
}

TEST_F(Isp, PollingGivesUpAfter200ReadBacks) {
  identified_target.chip = chip("90S2313");
  fake_link.answer = [](int) { return uint8_t{0x7F}; };  // busy for ever
  EXPECT_EQ(isp_write_byte(MEM_FLASH, 0x12, 0x34), 1);
  EXPECT_EQ(count_of(fake_link.trace, "20 00 09 r"), 200);

  // On a fast link 200 read-backs pass before ten times the catalogue's
  // wait (11 ms for the AT90S2313 flash, 5 ms for the ATmega328P EEPROM):
  // then that time bounds the polling. From the 200th on, each read-back
  // is followed by a look at the counter, which costs the bench 1 us.
  struct Case {
    const char *chip;
    MemType type;
    int64_t us_per_read;
    int polls;
  };
  for (const Case &c :
       {Case{"90S2313", MEM_FLASH, 550, 200}, Case{"90S2313", MEM_FLASH, 100, 1092},
        Case{"mega328P", MEM_EEPROM, 100, 498}, Case{"mega328P", MEM_EEPROM, 20, 2391}}) {
    SCOPED_TRACE(testing::Message() << c.chip << ", " << c.us_per_read << " us a read");
    fake_link_reset();
    identified_target.chip = chip(c.chip);
    fake_link.us_per_read = c.us_per_read;
    fake_link.answer = [](int) { return uint8_t{0x00}; };
    EXPECT_EQ(isp_write_byte(c.type, 0x12, 0x34), 1);
    EXPECT_EQ(fake_link.reads, c.polls);
  }

  fake_link_reset();
  fake_link.answer = [](int n) { return static_cast<uint8_t>(n < 2 ? 0xFF : 0x34); };
  EXPECT_EQ(isp_write_byte(MEM_EEPROM, 0x12, 0x34), 0);
  EXPECT_EQ(count_of(fake_link.trace, "A0 00 12 r"), 3);
}

// ---- Fuse, lock and calibration bytes ------------------------------------

TEST_F(Isp, FuseAndLockWriteForms) {
  struct Case {
    const char *chip;
    FuseTarget target;
    uint8_t value;
    const char *instruction;
  };
  const Case cases[] = {
      {"90S4434", FUSE_LOW, 0xFF, "AC BF 00 00"},  // class 1: value in byte 2
      {"90S2333", FUSE_LOW, 0xE5, "AC A5 00 00"},  // class 2
      {"tiny12", FUSE_LOW, 0x52, "AC A0 00 52"},   // class 3
      {"mega161", FUSE_LOW, 0x52, "AC A0 00 52"},  // class 4
      {"mega8", FUSE_HIGH, 0xD9, "AC A8 00 D9"},
      {"mega328P", FUSE_EXT, 0xFD, "AC A4 00 FD"},
      {"90S2313", FUSE_LOCK, 0xF9, "AC F9 00 00"},  // class 0
      {"tiny12", FUSE_LOCK, 0x01, "AC E1 00 00"},   // class 3
      {"mega161", FUSE_LOCK, 0xFC, "AC E0 00 FC"},  // class 4
      {"mega328P", FUSE_LOCK, 0xFC, "AC E0 00 FC"},
      {"mega328P", static_cast<FuseTarget>(9), 0x00, ""},
  };
  for (const Case &c : cases) {
    fake_link_reset();
    identified_target.chip = chip(c.chip);
    isp_write_fuse(c.target, c.value);
    std::string expected = std::string(c.instruction) + (c.instruction[0] ? " " : "") + "W20 DRAIN";
    EXPECT_EQ(fake_link.trace, expected) << c.chip;
  }
}

TEST_F(Isp, FuseAndCalibrationReadsByClass) {
  struct Case {
    const char *chip;
    const char *trace;
  };
  const Case cases[] = {
      {"90S2313", ""},
      {"90S4434", "58 00 00 r"},
      {"90S2333", "50 00 00 r"},
      {"mega161", "50 00 00 r"},  // low fuse only, no calibration byte
      {"tiny12", "50 00 00 r 38 00 00 r"},
      {"mega8", "50 00 00 r 58 08 00 r 38 00 00 r 38 00 01 r 38 00 02 r 38 00 03 r"},
      {"mega328P", "50 00 00 r 58 08 00 r 50 08 00 r 38 00 00 r"},
      {"tiny2313", "50 00 00 r 58 08 00 r 50 08 00 r 38 00 00 r 38 00 01 r"},
  };
  FuseCalBytes fuse_cal_bytes{};
  for (const Case &c : cases) {
    fake_link_reset();
    identified_target.chip = chip(c.chip);
    fuse_cal_bytes.fill(0xEE);
    fake_link.answer = [](int n) { return static_cast<uint8_t>(0x10 + n); };
    isp_read_fuse_cal(fuse_cal_bytes);
    EXPECT_EQ(fake_link.trace, c.trace) << c.chip;
  }
  // Answers land by index: fuses at 4..6, calibration from 0.
  EXPECT_EQ(fuse_cal_bytes[FUSE_CAL_LOW], 0x10);
  EXPECT_EQ(fuse_cal_bytes[FUSE_CAL_HIGH], 0x11);
  EXPECT_EQ(fuse_cal_bytes[FUSE_CAL_EXT], 0x12);
  EXPECT_EQ(fuse_cal_bytes[0], 0x13);
  EXPECT_EQ(fuse_cal_bytes[1], 0x14);
  EXPECT_EQ(fuse_cal_bytes[2], 0xEE);

  fake_link_reset();
  identified_target.chip = chip("90S2313");
  isp_read_fuse_cal(fuse_cal_bytes);
  EXPECT_EQ(fuse_cal_bytes[FUSE_CAL_LOW], 0x10) << "class 0 leaves the bytes as they were";
}

// One byte read back after its write, and where each class keeps LB1 and
// LB2 in what it reads and in what it writes.
TEST_F(Isp, FuseReadBackAndLockBitsByClass) {
  struct Case {
    const char *chip;
    FuseTarget target;
    const char *trace;  // empty: the class has no such read
  };
  // clang-format off
  const Case cases[] = {
      {"90S2313", FUSE_LOW, ""},           {"90S2313", FUSE_LOCK, ""},
      {"90S4434", FUSE_LOW, "58 00 00 r"}, {"90S4434", FUSE_LOCK, "58 00 00 r"},
      {"90S4434", FUSE_HIGH, ""},          {"90S2333", FUSE_LOW, "50 00 00 r"},
      {"tiny12", FUSE_LOCK, "58 00 00 r"}, {"mega161", FUSE_HIGH, ""},
      {"mega8", FUSE_HIGH, "58 08 00 r"},  {"mega8", FUSE_EXT, ""},
      {"mega328P", FUSE_EXT, "50 08 00 r"}, {"mega328P", FUSE_LOCK, "58 00 00 r"},
      {"mega328P", static_cast<FuseTarget>(9), ""},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.target));
    fake_link_reset();
    identified_target.chip = chip(c.chip);
    fake_link.answer = [](int) { return uint8_t{0x5A}; };
    uint8_t value = 0;
    EXPECT_EQ(isp_read_fuse(c.target, &value), c.trace[0] != '\0' ? 0 : 1);
    EXPECT_EQ(fake_link.trace, c.trace);
    EXPECT_EQ(value, c.trace[0] != '\0' ? 0x5A : 0x00);
  }
  struct LockCase {
    const char *chip;
    uint8_t answer, answer_bits;  // a lock read and its LB2, LB1
    uint8_t value, value_bits;    // a lock value as written and its LB2, LB1
  };
  const LockCase locks[] = {
      {"90S2313", 0xFF, 0x03, 0xF9, 0x00},  // class 0: written in bits 2:1
      {"90S4434", 0x7F, 0x02, 0xFB, 0x01},  // class 1: read LB1 in bit 7, LB2 in bit 6
      {"90S4434", 0xBF, 0x01, 0xFD, 0x02},
      {"90S2333", 0xFB, 0x01, 0xF9, 0x00},  // classes 2 and 3: bits 2:1 both ways
      {"tiny12", 0xFD, 0x02, 0xFF, 0x03},
      {"mega161", 0xFE, 0x02, 0xFD, 0x01},  // classes 4 to 6: bits 1:0
      {"mega328P", 0xC3, 0x03, 0xFC, 0x00},
  };
  for (const LockCase &c : locks) {
    identified_target.chip = chip(c.chip);
    EXPECT_EQ(isp_lock_bits_read(c.answer), c.answer_bits) << c.chip;
    EXPECT_EQ(isp_lock_bits_written(c.value), c.value_bits) << c.chip;
  }
}

// ---- Chip erase ----------------------------------------------------------

TEST_F(Isp, ChipErase) {
  const std::string enable = "RESET W30 AC 53 r 00";
  fake_link.answer = [](int) { return uint8_t{0x53}; };
  EXPECT_EQ(isp_chip_erase(), 0);
  EXPECT_EQ(fake_link.trace, "AC 80 00 00 W40 DRAIN " + enable);

  fake_link_reset();
  identified_target.chip = chip("tiny12");
  fake_link.answer = [](int) { return uint8_t{0x53}; };
  EXPECT_EQ(isp_chip_erase(), 0);
  EXPECT_EQ(fake_link.trace,
            "AC 80 00 00 W40 " + enable + " 40 00 00 FF W5 AC 80 00 00 W40 DRAIN " + enable);

  fake_link_reset();
  identified_target.chip = chip("mega328P");
  testing::internal::CaptureStderr();
  EXPECT_EQ(isp_chip_erase(), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Device connection failed.\n");

  // An ATtiny12 that is lost after its first erase gets no second one.
  fake_link_reset();
  identified_target.chip = chip("tiny12");
  testing::internal::CaptureStderr();
  EXPECT_EQ(isp_chip_erase(), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Device connection failed.\n");
  EXPECT_EQ(fake_link.trace.find("40 00 00 FF"), std::string::npos);
}

// ---- Block reads ---------------------------------------------------------

TEST_F(Isp, BlockReadsArePipelined) {
  identified_target.chip = chip("mega328P");
  fake_link.answer = [](int n) { return static_cast<uint8_t>(n); };
  uint8_t data[4] = {0, 0, 0, 0};
  isp_read_block(MEM_FLASH, 0x100, 4, data);
  EXPECT_EQ(fake_link.trace, "20 00 80 q 28 00 80 q 20 00 81 q 28 00 81 q COLLECT4");
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[3], 3);

  fake_link_reset();
  uint8_t sig[3];
  isp_read_block(MEM_SIGNATURE, 0, 3, sig);
  EXPECT_EQ(fake_link.trace, "30 00 00 q 30 00 01 q 30 00 02 q COLLECT3");

  fake_link_reset();
  uint8_t untouched[2] = {0x11, 0x22};
  isp_read_block(MEM_FLASH_FORCED, 0, 2, untouched);
  EXPECT_EQ(fake_link.trace, "");
  EXPECT_EQ(untouched[0], 0x11);
}

// Where the programmer reads blocks, flash and EEPROM go to it as blocks,
// with the extended address of a large flash as the block's prefix; the
// signature, and every memory elsewhere, goes as read instructions.
TEST_F(Isp, BlockReadCommands) {
  struct Case {
    const char *chip;
    FakeKind kind;
    MemType type;
    uint32_t address, count;
    const char *start;  // the trace up to the first read
  };
  const Case cases[] = {
      {"mega328P", FAKE_BLOCKS, MEM_FLASH, 0x1F00, 256, "BLOCK(F 1F00+256)"},
      {"mega328P", FAKE_BLOCKS, MEM_EEPROM, 0x100, 256, "BLOCK(E 100+256)"},
      {"mega328P", FAKE_BLOCKS, MEM_EEPROM, 0, 128, "BLOCK(E 0+128)"},
      {"mega328P", FAKE_BLOCKS, MEM_SIGNATURE, 0, 3, "30 00 00 q"},
      {"mega328P", FAKE_ROUND_TRIP, MEM_FLASH, 0x1F00, 256, "20 0F 80 q"},
      {"mega2560", FAKE_BLOCKS, MEM_FLASH, 0x20000, 256, "BLOCK(4D 00 01 00 F 20000+256)"},
      {"mega2560", FAKE_BLOCKS, MEM_FLASH, 0x1FF00, 256, "BLOCK(F 1FF00+256)"},
      {"mega2560", FAKE_CABLE, MEM_FLASH, 0, 256, "4D 00 00 00 20 00 00 q"},
      {"mega2560", FAKE_CABLE, MEM_FLASH, 0x20000, 256, "4D 00 01 00 20 00 00 q"},
      {"mega2560", FAKE_CABLE, MEM_FLASH, 0x20100, 256, "20 00 80 q"},
      {"mega128", FAKE_CABLE, MEM_FLASH, 0, 256, "20 00 00 q"},
  };
  for (const Case &c : cases) {
    fake_link_reset(c.kind);
    identified_target.chip = chip(c.chip);
    fake_link.answer = [](int n) { return static_cast<uint8_t>(n); };
    std::vector<uint8_t> data(c.count);
    isp_read_block(c.type, c.address, c.count, data.data());
    SCOPED_TRACE(c.start);
    EXPECT_EQ(fake_link.trace.rfind(c.start, 0), 0u) << fake_link.trace.substr(0, 80);
    EXPECT_EQ(count_of(fake_link.trace, "4D 00 0"),
              std::string(c.start).find("4D") != std::string::npos ? 1 : 0);
    EXPECT_EQ(count_of(fake_link.trace, "COLLECT") + count_of(fake_link.trace, "BLOCK("), 1);
    EXPECT_EQ(data[c.count - 1], static_cast<uint8_t>(c.count - 1)) << "the answers in order";
  }
}

// A caller that names its next block: where the programmer reads blocks,
// that block goes with this one's read (the programmer sends its request
// ahead); elsewhere it is read when it is asked for.
TEST_F(Isp, BlockReadsNameTheNextBlock) {
  struct Case {
    const char *chip;
    FakeKind kind;
    MemType type;
    uint32_t address, count, next_count;
    const char *trace;
  };
  const Case cases[] = {
      {"mega328P", FAKE_BLOCKS, MEM_FLASH, 0x1E00, 256, 256, "BLOCK(F 1E00+256 next F 1F00+256)"},
      {"mega328P", FAKE_BLOCKS, MEM_EEPROM, 0x000, 128, 64, "BLOCK(E 0+128 next E 80+64)"},
      // The extended address goes with the block that needs it.
      {"mega2560", FAKE_BLOCKS, MEM_FLASH, 0x1FF00, 256, 256,
       "BLOCK(F 1FF00+256 next 4D 00 01 00 F 20000+256)"},
      // A next block larger than any block is not named.
      {"mega328P", FAKE_BLOCKS, MEM_FLASH, 0x1E00, 256, 258, "BLOCK(F 1E00+256)"},
      {"mega328P", FAKE_ROUND_TRIP, MEM_EEPROM, 0x000, 1, 1, "A0 00 00 q COLLECT1"},
      {"mega328P", FAKE_CABLE, MEM_SIGNATURE, 0, 1, 1, "30 00 00 q COLLECT1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    fake_link_reset(c.kind);
    identified_target.chip = chip(c.chip);
    std::vector<uint8_t> data(c.count);
    isp_read_block(c.type, c.address, c.count, data.data(), c.next_count);
    EXPECT_EQ(fake_link.trace, c.trace);
  }
}

// ---- Page writes ---------------------------------------------------------

TEST_F(Isp, PageWrites) {
  std::vector<uint8_t> page(256, 0xFF);
  isp_write_page(0x100, page.data());
  EXPECT_EQ(fake_link.trace, "") << "a blank page costs nothing";

  identified_target.chip = chip("tiny13");  // 32-byte pages
  page[0] = 0x12;
  page[1] = 0x34;
  isp_write_page(0x40, page.data());
  std::string loads = "40 00 20 12 48 00 20 34 40 00 21 FF";
  EXPECT_EQ(fake_link.trace.rfind(loads, 0), 0u);
  EXPECT_EQ(count_of(fake_link.trace, "40 00 2") + count_of(fake_link.trace, "48 00 2"), 32);
  EXPECT_NE(fake_link.trace.find("48 00 2F FF 4C 00 20 00 W6"), std::string::npos);

  // A programmer that loads pages takes the page whole; the page write
  // that commits it is an instruction all the same.
  fake_link_reset(FAKE_BLOCKS);
  identified_target.chip = chip("mega328P");
  isp_write_page(0x100, page.data());
  std::string bytes = "12 34";
  for (int i = 2; i < 128; ++i) bytes += " FF";
  EXPECT_EQ(fake_link.trace, "PAGE(100 " + bytes + ") 4C 00 80 00 W6");

  fake_link_reset(FAKE_BLOCKS);
  identified_target.chip = chip("mega2560");
  isp_write_page(0x3FF00, page.data());
  EXPECT_EQ(fake_link.trace.rfind("PAGE(3FF00 12 34 FF", 0), 0u);
  EXPECT_NE(fake_link.trace.find(") 4D 00 01 00 4C FF 80 00 W6"), std::string::npos);
}

// ---- A programmer that takes instructions whole --------------------------

// Whole instructions, programming mode entered and pages written on the far
// side: the same instructions reach it, as whole ones, and nothing of the
// byte-level retry scheme or the page loads.
TEST_F(Isp, WholeInstructionsAndFarSideSteps) {
  struct Case {
    const char *what;
    int (*run)();
    const char *trace;
  };
  const Case cases[] = {
      {"flash byte read", [] { return static_cast<int>(isp_read_byte(MEM_FLASH, 0x1235)); },
       "I(28 09 1A 00)"},
      {"EEPROM write, polled", [] { return isp_write_byte(MEM_EEPROM, 0x10, 0x12); },
       "I(C0 00 10 12) I(A0 00 10 00)"},
      {"fuse write",
       [] {
         isp_write_fuse(FUSE_HIGH, 0xD9);
         return 0;
       },
       "I(AC A8 00 D9) W20 DRAIN"},
      {"deferred reads from the link's queue",
       [] {
         uint8_t sig[3] = {};
         isp_read_block(MEM_SIGNATURE, 0, 3, sig);
         return static_cast<int>(sig[2]);
       },
       "I(30 00 00 00) I(30 00 01 00) I(30 00 02 00) COLLECT3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake_link_reset(FAKE_WHOLE);
    fake_link.answer = [](int) { return uint8_t{0x12}; };
    c.run();
    EXPECT_EQ(fake_link.trace, c.trace);
  }
  fake_link_reset(FAKE_WHOLE);
  fake_link.answer = [](int n) { return static_cast<uint8_t>(0x10 + n); };
  uint8_t sig[3] = {};
  isp_read_block(MEM_SIGNATURE, 0, 3, sig);
  EXPECT_EQ(sig[0], 0x10);
  EXPECT_EQ(sig[2], 0x12);

  // Programming mode: the far side's answer is the result, with the
  // message of a failed entry.
  for (uint8_t echo : {uint8_t{0x53}, uint8_t{0xFF}}) {
    fake_link_reset(FAKE_WHOLE);
    fake_link.answer = [echo](int) { return echo; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(enter_isp_mode(), echo == 0x53 ? 0 : 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              echo == 0x53 ? "" : "Device connection failed.\n");
    EXPECT_EQ(fake_link.trace, "ENTER");
  }

  fake_link_reset(FAKE_WHOLE);
  identified_target.chip = chip("tiny13");  // 32-byte pages, 6 ms
  std::vector<uint8_t> page(32, 0xFF);
  isp_write_page(0x40, page.data());
  EXPECT_EQ(fake_link.trace, "") << "a blank page costs nothing";
  page[1] = 0x34;
  isp_write_page(0x40, page.data());
  std::string bytes = "FF 34";
  for (int i = 2; i < 32; ++i) bytes += " FF";
  EXPECT_EQ(fake_link.trace, "WRITE(40 W6 " + bytes + ")");
}

}  // namespace
