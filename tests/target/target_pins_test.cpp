// The bench's AVR target driven at its pins, checked against the data
// sheets' serial programming chapters: the echo, synchronisation, timing,
// busy answers, page buffer, erase, fuse and lock forms, and the faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/clock.h"
#include "bench/target.h"
#include "tests/target/target_test_util.h"

namespace {

using Bytes = std::array<uint8_t, 4>;

// Programming mode on `target` with the default bench and host.
PinHost programming(const char *target, BenchConfig *out = nullptr) {
  BenchConfig config = bench_for(target);
  if (out != nullptr) config = *out;
  setup_chip(config);
  PinHost host = pin_host();
  EXPECT_EQ(enter_programming(host), 1) << target;
  return host;
}

uint8_t read_flash(PinHost &host, uint32_t address) {
  uint32_t word = address >> 1;
  return read_byte(host, (address & 1) != 0 ? 0x28 : 0x20, static_cast<uint8_t>(word >> 8),
                   static_cast<uint8_t>(word));
}

uint8_t read_eeprom(PinHost &host, uint32_t address) {
  return read_byte(host, 0xA0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address));
}

void load_word(PinHost &host, uint32_t word, uint8_t low, uint8_t high) {
  instruction(host, 0x40, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), low);
  instruction(host, 0x48, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), high);
}

void write_page(PinHost &host, uint32_t word) {
  instruction(host, 0x4C, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0x00);
}

// ---- Programming Enable and the signature ------------------------------------------

struct SignatureCase {
  const char *target;
  uint8_t signature[3];
};

TEST(TargetPins, ProgrammingEnableEchoesAndTheSignatureReads) {
  // clang-format off
  const SignatureCase cases[] = {
      {"mega328P", {0x1E, 0x95, 0x0F}}, {"90S1200", {0x1E, 0x90, 0x01}},
      {"90S2313", {0x1E, 0x91, 0x01}},  {"tiny85", {0x1E, 0x93, 0x0B}},
      {"tiny12", {0x1E, 0x90, 0x05}},   {"mega2560", {0x1E, 0x98, 0x01}},
      {"mega329", {0x1E, 0x95, 0x03}},  {"90PWM3", {0x1E, 0x93, 0x81}},
      // The x5 members of the pairs answer their own signatures.
      {"mega325", {0x1E, 0x95, 0x05}},  {"mega3250", {0x1E, 0x95, 0x06}},
      {"mega645", {0x1E, 0x96, 0x05}},  {"mega6450", {0x1E, 0x96, 0x06}},
      {"mega6450/90", {0x1E, 0x96, 0x04}},
  };
  // clang-format on
  for (const SignatureCase &c : cases) {
    setup_chip(bench_for(c.target));
    PinHost host = pin_host();
    reset_pulse(host);
    // MISO is not driven until Programming Enable is in: the pull-up reads 1.
    EXPECT_EQ(instruction(host, 0xAC, 0x53, 0x00, 0x00), (Bytes{0xFF, 0xFF, 0x53, 0x00}))
        << c.target;
    // From then on every byte echoes the one before, across instructions.
    EXPECT_EQ(instruction(host, 0xAC, 0x53, 0x12, 0x34), (Bytes{0x00, 0xAC, 0x53, 0x12}))
        << c.target;
    std::array<uint8_t, 3> want = {c.signature[0], c.signature[1], c.signature[2]};
    EXPECT_EQ(read_signature(host), want) << c.target;
  }
}

TEST(TargetPins, ProgrammingEnableWaitsTwentyMillisecondsAfterReset) {
  setup_chip(bench_for("mega328P"));
  PinHost host = pin_host();
  target_lines(0, 0, 0);
  wait_ms(10);
  target_lines(1, 0, 0);
  wait_ns(8000);
  target_lines(0, 0, 0);
  host.reset = 0;
  wait_ms(5);
  EXPECT_NE(instruction(host, 0xAC, 0x53, 0x00, 0x00)[2], 0x53);
  EXPECT_EQ(enter_programming(host), 1);
}

TEST(TargetPins, NoEchoWhileRESETIsReleasedOrWithoutAChip) {
  setup_chip(bench_for("mega328P"));
  PinHost host = pin_host();
  EXPECT_EQ(enter_programming(host), 1);
  target_lines(1, 0, 0);
  host.reset = 1;
  EXPECT_EQ(instruction(host, 0x30, 0x00, 0x00, 0x00), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  setup_chip(bench_for("none"));
  EXPECT_EQ(enter_programming(host), 0);
  EXPECT_EQ(target_miso(), 1);

  BenchConfig unpowered = bench_for("mega328P");
  unpowered.power_on = 0;
  setup_chip(unpowered);
  EXPECT_EQ(enter_programming(host), 0);
}

TEST(TargetPins, LateSynchronisationNeedsTheExtraSckPulses) {
  // N: the attempt of a programmer that tries twice, then pulses SCK once
  // after each failure, at which the echo first comes.
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 17u, 34u}) {
    BenchConfig config = bench_for("mega328P");
    config.sync_after = n;
    setup_chip(config);
    PinHost host = pin_host();
    EXPECT_EQ(enter_programming(host), static_cast<int>(n)) << n;
  }
  for (uint32_t n : {35u, 134217729u, UINT32_MAX}) {  // the largest never wrap round
    BenchConfig config = bench_for("mega328P");
    config.sync_after = n;
    setup_chip(config);
    PinHost host = pin_host();
    EXPECT_EQ(enter_programming(host), 0) << n;
  }
}

TEST(TargetPins, WithoutTheExtraPulsesALateChipNeverSynchronises) {
  BenchConfig config = bench_for("90S8515");
  config.sync_after = 5;
  setup_chip(config);
  PinHost host = pin_host();
  reset_pulse(host);
  for (int attempt = 0; attempt < 40; ++attempt)
    ASSERT_NE(instruction(host, 0xAC, 0x53, 0x00, 0x00)[2], 0x53) << attempt;
  // A new reset, and the programmer that adds its pulses, gets there.
  EXPECT_EQ(enter_programming(host), 5);
}

TEST(TargetPins, SpienUnprogrammedShutsTheSerialInterface) {
  BenchConfig config = bench_for("mega328P");
  config.has_fuses = 1;
  const uint8_t fuses[4] = {0x62, 0xF9, 0xFF, 0xFF};  // high fuse with SPIEN = 1
  memcpy(config.fuses, fuses, 4);
  setup_chip(config);
  PinHost host = pin_host();
  EXPECT_EQ(enter_programming(host), 0);
}

// ---- SCK timing ---------------------------------------------------------------

struct PhaseCase {
  const char *target;
  uint32_t clock_hz;
  uint64_t low_ns, high_ns;
  bool works;
};

TEST(TargetPins, SckPhasesShorterThanTheChipSamplesLoseBits) {
  // clang-format off
  const PhaseCase cases[] = {
      {"mega328P", 1000000, 2000, 2000, true},  // two clocks each
      {"mega328P", 1000000, 1900, 2000, false},
      {"mega328P", 1000000, 2000, 1900, false},
      {"mega328P", 8000000, 250, 250, true},
      {"mega328P", 8000000, 240, 250, false},
      {"mega328P", 16000000, 190, 190, true},    // three clocks from 12 MHz up
      {"mega328P", 16000000, 130, 130, false},   // two clocks are not enough there
      {"90S1200", 1000000, 1000, 4000, true},    // low more than 1, high more than 4 clocks
      {"90S1200", 1000000, 1000, 3900, false},
      {"90S1200", 1000000, 900, 4000, false},
      {"90S2313", 1000000, 2000, 2000, true},
  };
  // clang-format on
  for (const PhaseCase &c : cases) {
    BenchConfig config = bench_for(c.target);
    config.target_clock_hz = c.clock_hz;
    setup_chip(config);
    PinHost host = pin_host(c.low_ns, c.high_ns);
    reset_pulse(host);
    bool echoed = instruction(host, 0xAC, 0x53, 0x00, 0x00)[2] == 0x53;
    EXPECT_EQ(echoed, c.works) << c.target << " " << c.clock_hz << " " << c.low_ns << "/"
                               << c.high_ns;
  }
}

// ---- Flash pages and busy times ---------------------------------------------------

TEST(TargetPins, PageReadsBackOnlyAfterItsWriteTimeAndWritesDuringBusyAreLost) {
  PinHost host = programming("mega328P");
  load_word(host, 0x40, 0x12, 0x34);        // page 1 of 64-word pages
  EXPECT_EQ(read_flash(host, 0x80), 0xFF);  // the buffer is not the flash
  write_page(host, 0x40);
  EXPECT_EQ(read_flash(host, 0x80), 0xFF);              // busy: the page reads 0xFF
  EXPECT_EQ(read_byte(host, 0xF0, 0x00, 0x00) & 1, 1);  // and the poll says busy
  load_word(host, 0x80, 0x56, 0x78);                    // lost: the chip is busy
  write_page(host, 0x80);
  wait_ns(4500000);
  EXPECT_EQ(read_byte(host, 0xF0, 0x00, 0x00) & 1, 0);
  EXPECT_EQ(read_flash(host, 0x80), 0x12);
  EXPECT_EQ(read_flash(host, 0x81), 0x34);
  EXPECT_EQ(read_flash(host, 0x82), 0xFF);  // never loaded
  EXPECT_EQ(read_flash(host, 0x100), 0xFF);
  uint32_t size = 0;
  const uint8_t *flash = target_flash(&size);
  EXPECT_EQ(size, 32768u);
  EXPECT_EQ(flash[0x80], 0x12);
  EXPECT_EQ(flash[0x100], 0xFF);
}

TEST(TargetPins, PageBufferUsesOffsetBitsOnLoadAndPageBitsOnWrite) {
  PinHost host = programming("mega328P");
  load_word(host, 0x3 * 0x40 + 5, 0xA5, 0x5A);  // page bits of page 3 are ignored
  write_page(host, 0x40 + 7);                   // offset bits are ignored
  wait_ms(5);
  EXPECT_EQ(read_flash(host, 0x80 + 10), 0xA5);
  EXPECT_EQ(read_flash(host, 0x80 + 11), 0x5A);
  EXPECT_EQ(read_flash(host, 0x180 + 10), 0xFF);

  // The buffer is empty after a write: writing again programs nothing.
  write_page(host, 0x80);
  wait_ms(5);
  EXPECT_EQ(read_flash(host, 0x100 + 10), 0xFF);

  // Flash bits only go from 1 to 0: a second write ANDs.
  load_word(host, 0x40 + 5, 0x0F, 0xFF);
  write_page(host, 0x40);
  wait_ms(5);
  EXPECT_EQ(read_flash(host, 0x80 + 10), 0x05);
  EXPECT_EQ(read_flash(host, 0x80 + 11), 0x5A);

  // Reset empties the buffer.
  load_word(host, 0xC0, 0x00, 0x00);
  ASSERT_EQ(enter_programming(host), 1);
  write_page(host, 0xC0);
  wait_ms(5);
  EXPECT_EQ(read_flash(host, 0x180), 0xFF);
}

struct BusyCase {
  const char *target;
  uint8_t flash_busy;  // what the byte being written reads
  uint8_t eeprom_p1, eeprom_p2;
  uint32_t flash_us, eeprom_us;
};

TEST(TargetPins, BusyAnswersWhileAByteIsWritten) {
  const BusyCase cases[] = {
      {"90S2313", 0x7F, 0x80, 0x7F, 4000, 4000},
      {"90S8515", 0x7F, 0x80, 0x7F, 4000, 4000},
      {"90S1200", 0xFF, 0x00, 0xFF, 4000, 4000},
      {"90S4434", 0xFF, 0x00, 0xFF, 9000, 9000},
      {"90S2323", 0xFF, 0x00, 0xFF, 9000, 9000},
      {"90S2343", 0xFF, 0x00, 0xFF, 9000, 9000},  // one data sheet with the AT90S2323
      {"tiny12", 0xFF, 0xFF, 0xFF, 4500, 9000},
      {"mega328P", 0xFF, 0xFF, 0xFF, 0, 3600},
  };
  for (const BusyCase &c : cases) {
    PinHost host = programming(c.target);
    if (c.flash_us != 0) {
      instruction(host, 0x48, 0x00, 0x03, 0x3C);  // high byte of word 3
      EXPECT_EQ(read_flash(host, 7), c.flash_busy) << c.target;
      EXPECT_EQ(read_flash(host, 6), 0xFF) << c.target;  // other bytes read as they are
      wait_ns(uint64_t{c.flash_us} * 1000);
      EXPECT_EQ(read_flash(host, 7), 0x3C) << c.target;
    }
    instruction(host, 0xC0, 0x00, 0x09, 0x42);
    uint64_t start = bench_clock.now_ns;
    EXPECT_EQ(read_eeprom(host, 9), c.eeprom_p1) << c.target;
    instruction(host, 0xC0, 0x00, 0x0A, 0x43);  // lost: still busy
    bench_clock.now_ns = start + uint64_t{c.eeprom_us} * 1000 * 3 / 4;
    EXPECT_EQ(read_eeprom(host, 9), c.eeprom_p2) << c.target;
    bench_clock.now_ns = start + uint64_t{c.eeprom_us} * 1000;
    EXPECT_EQ(read_eeprom(host, 9), 0x42) << c.target;
    EXPECT_EQ(read_eeprom(host, 10), 0xFF) << c.target;
  }
}

TEST(TargetPins, ExtendedAddressReachesTheUpperHalfOf256KiB) {
  ScratchDir dir{"target"};
  BenchConfig config = bench_for("mega2560");
  std::string low = make_hex({0x11, 0x22}, 0);
  low.erase(low.find(":00000001FF"));  // one file: the low part without its end record
  std::string path = dir.write("flash.hex", low + make_hex({0x33, 0x44}, 0x20000));
  snprintf(config.flash_file, sizeof config.flash_file, "%s", path.c_str());
  PinHost host = programming("mega2560", &config);
  EXPECT_EQ(read_flash(host, 0), 0x11);
  instruction(host, 0x4D, 0x00, 0x01, 0x00);
  EXPECT_EQ(read_flash(host, 0), 0x33);
  EXPECT_EQ(read_flash(host, 1), 0x44);
  load_word(host, 0x80, 0x55, 0x66);
  write_page(host, 0x80);  // page 1 of the upper 128 KiB
  wait_ms(5);
  instruction(host, 0x4D, 0x00, 0x00, 0x00);
  EXPECT_EQ(read_flash(host, 0x100), 0xFF);
  uint32_t size = 0;
  const uint8_t *flash = target_flash(&size);
  EXPECT_EQ(flash[0x20100], 0x55);
  EXPECT_EQ(flash[0x20101], 0x66);
}

// ---- Chip erase -------------------------------------------------------------------

TEST(TargetPins, ChipEraseClearsFlashLocksAndEepromUnlessEesave) {
  struct EraseCase {
    uint8_t fuse_high;
    uint8_t eeprom_after;
  };
  const EraseCase cases[] = {{0xD9, 0xFF}, {0xD1, 0x5A}};  // EESAVE is high fuse bit 3
  ScratchDir dir{"target"};
  for (const EraseCase &c : cases) {
    BenchConfig config = bench_for("mega328P");
    std::string flash = dir.write("f.hex", make_hex({0x01, 0x02}));
    std::string eeprom = dir.write("e.hex", make_hex({0x5A}));
    snprintf(config.flash_file, sizeof config.flash_file, "%s", flash.c_str());
    snprintf(config.eeprom_file, sizeof config.eeprom_file, "%s", eeprom.c_str());
    config.has_fuses = 1;
    const uint8_t fuses[4] = {0x62, c.fuse_high, 0xFF, 0xFC};
    memcpy(config.fuses, fuses, 4);
    PinHost host = programming("mega328P", &config);
    EXPECT_EQ(read_flash(host, 0), 0x00);  // locked: the echo of the address byte
    instruction(host, 0xAC, 0x80, 0x00, 0x00);
    wait_ms(9);
    EXPECT_EQ(read_flash(host, 0), 0xFF);
    EXPECT_EQ(read_flash(host, 1), 0xFF);
    EXPECT_EQ(read_eeprom(host, 0), c.eeprom_after);
    EXPECT_EQ(read_byte(host, 0x58, 0x00, 0x00), 0xFF);
    TargetReport report;
    target_report(report);
    EXPECT_EQ(report.erase_count, 1u);
    EXPECT_EQ(report.lock, 0xFF);
  }
}

TEST(TargetPins, OldPartsFinishTheEraseWhenResetIsReleased) {
  ScratchDir dir{"target"};
  BenchConfig config = bench_for("90S2313");
  std::string flash = dir.write("f.hex", make_hex({0x01, 0x02}));
  snprintf(config.flash_file, sizeof config.flash_file, "%s", flash.c_str());
  PinHost host = programming("90S2313", &config);
  instruction(host, 0xAC, 0x80, 0x00, 0x00);
  wait_ms(40);
  // Still erasing: the chip does not answer reads, nor take writes.
  EXPECT_EQ(read_flash(host, 1), 0x00);
  ASSERT_EQ(enter_programming(host), 1);  // RESET released: the erase ends
  EXPECT_EQ(read_flash(host, 0), 0xFF);
  EXPECT_EQ(read_flash(host, 1), 0xFF);

  // Released before the erase had its time: nothing erased.
  setup_chip(config);
  ASSERT_EQ(enter_programming(host), 1);
  instruction(host, 0xAC, 0x80, 0x00, 0x00);
  wait_ms(5);
  ASSERT_EQ(enter_programming(host), 1);
  EXPECT_EQ(read_flash(host, 1), 0x02);
}

TEST(TargetPins, FreshTiny12ReadsLockedUntilAByteWriteAndASecondErase) {
  PinHost host = programming("tiny12");
  instruction(host, 0xAC, 0x80, 0x00, 0x00);
  wait_ms(40);
  ASSERT_EQ(enter_programming(host), 1);
  std::array<uint8_t, 3> locked = {0x00, 0x01, 0x02};
  EXPECT_EQ(read_signature(host), locked);
  EXPECT_EQ(read_flash(host, 0x21), 0x10);  // the low address byte (word 0x10)
  // A second erase alone does not help.
  instruction(host, 0xAC, 0x80, 0x00, 0x00);
  wait_ms(40);
  ASSERT_EQ(enter_programming(host), 1);
  EXPECT_EQ(read_signature(host), locked);
  // A forced byte write, then an erase.
  instruction(host, 0x40, 0x00, 0x00, 0xFF);
  wait_ms(5);
  instruction(host, 0xAC, 0x80, 0x00, 0x00);
  wait_ms(40);
  ASSERT_EQ(enter_programming(host), 1);
  std::array<uint8_t, 3> signature = {0x1E, 0x90, 0x05};
  EXPECT_EQ(read_signature(host), signature);
  EXPECT_EQ(read_flash(host, 0x21), 0xFF);
}

// ---- Fuses and lock bits by family ------------------------------------------------

struct FuseCase {
  const char *target;
  Bytes write;
  uint8_t read_op, read_b1;
  uint8_t read_value;
};

TEST(TargetPins, FuseAndLockWritesObeyTheFamilysForms) {
  const FuseCase cases[] = {
      // Regular forms; SPIEN stays programmed, absent bits read 1.
      {"mega328P", {0xAC, 0xA0, 0x00, 0xE2}, 0x50, 0x00, 0xE2},
      {"mega328P", {0xAC, 0xA8, 0x00, 0xFF}, 0x58, 0x08, 0xDF},
      {"mega328P", {0xAC, 0xA4, 0x00, 0x00}, 0x50, 0x08, 0xF8},
      {"mega328P", {0xAC, 0xE0, 0x00, 0xC3}, 0x58, 0x00, 0xC3},
      {"tiny13", {0xAC, 0xA8, 0x00, 0x00}, 0x58, 0x08, 0xE0},
      {"tiny13", {0xAC, 0xA0, 0x00, 0xFF}, 0x50, 0x00, 0x7F},  // SPIEN is low bit 7
      {"mega8", {0xAC, 0xA4, 0x00, 0x00}, 0x50, 0x08, 0xFF},   // no extended byte
      // ATtiny12/15: value in the fourth byte; lock bits in byte 2 (bits 2:1).
      {"tiny12", {0xAC, 0xA0, 0x00, 0xFF}, 0x50, 0x00, 0xDF},
      {"tiny15", {0xAC, 0xA0, 0x00, 0x00}, 0x50, 0x00, 0x0C},
      {"tiny12", {0xAC, 0xFB, 0x00, 0x00}, 0x58, 0x00, 0xFB},  // LB2 only
      // AT90S2333/4433: five fuse bits in byte 2; SPIEN (bit 5) read-only.
      {"90S2333", {0xAC, 0xA5, 0x00, 0x00}, 0x50, 0x00, 0xC5},
      {"90S4433", {0xAC, 0xFD, 0x00, 0x00}, 0x58, 0x00, 0xFD},  // LB1 only
      // AT90S4434 family: FSTRT in byte 2 bit 0; one combined read.
      {"90S4434", {0xAC, 0xBE, 0x00, 0x00}, 0x58, 0x00, 0xDE},
      {"90S2323", {0xAC, 0xFD, 0x00, 0x00}, 0x58, 0x00, 0x5F},  // LB1 only: bit 7
      // ATmega103: the AT90S2333 form, EESAVE in bit 3.
      {"mega103", {0xAC, 0xB6, 0x00, 0x00}, 0x50, 0x00, 0xD6},
  };
  for (const FuseCase &c : cases) {
    PinHost host = programming(c.target);
    instruction(host, c.write[0], c.write[1], c.write[2], c.write[3]);
    wait_ms(10);
    EXPECT_EQ(read_byte(host, c.read_op, c.read_b1, 0x00), c.read_value)
        << c.target << " " << std::hex << static_cast<int>(c.write[1]) << " "
        << static_cast<int>(c.write[3]);
  }
}

// A fuse or lock byte being written still reads as it was; the new value
// reads back only once the write time has passed, and nothing else is
// taken meanwhile.
TEST(TargetPins, FuseAndLockBytesReadTheOldValueWhileWritten) {
  struct Case {
    const char *target;
    Bytes write;
    uint8_t read_op, read_b1;
    uint8_t before, after;
    uint32_t write_us;
  };
  const Case cases[] = {
      {"mega328P", {0xAC, 0xA0, 0x00, 0xE2}, 0x50, 0x00, 0x62, 0xE2, 4500},
      {"mega328P", {0xAC, 0xA8, 0x00, 0xD8}, 0x58, 0x08, 0xD9, 0xD8, 4500},
      {"mega328P", {0xAC, 0xA4, 0x00, 0xFD}, 0x50, 0x08, 0xFF, 0xFD, 4500},
      {"mega328P", {0xAC, 0xE0, 0x00, 0xFC}, 0x58, 0x00, 0xFF, 0xFC, 4500},
      {"tiny12", {0xAC, 0xA0, 0x00, 0x50}, 0x50, 0x00, 0xD2, 0x50, 4500},
      {"90S4434", {0xAC, 0xBE, 0x00, 0x00}, 0x58, 0x00, 0xDF, 0xDE, 9000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.write[1]));
    PinHost host = programming(c.target);
    instruction(host, c.write[0], c.write[1], c.write[2], c.write[3]);
    uint64_t start = bench_clock.now_ns;
    EXPECT_EQ(read_byte(host, c.read_op, c.read_b1, 0x00), c.before);
    instruction(host, 0xAC, 0xA0, 0x00, 0x00);  // lost: still busy
    instruction(host, 0xAC, 0xE0, 0x00, 0x00);
    bench_clock.now_ns = start + uint64_t{c.write_us} * 1000 - 500000;
    EXPECT_EQ(read_byte(host, c.read_op, c.read_b1, 0x00), c.before);
    bench_clock.now_ns = start + uint64_t{c.write_us} * 1000;
    EXPECT_EQ(read_byte(host, c.read_op, c.read_b1, 0x00), c.after);
  }
  // A run that ends during the write leaves the new value: the chip finishes it.
  PinHost host = programming("mega328P");
  instruction(host, 0xAC, 0xA0, 0x00, 0xE2);
  TargetReport report;
  target_report(report);
  EXPECT_EQ(report.fuse_low, 0xE2);
}

// In lock mode 3 an old part shows nothing: every read answers the low byte
// of the address it was given, the signature 00 01 02, the fuse and lock
// reads 00. The newer parts keep the signature, fuses and lock bits readable.
TEST(TargetPins, LockMode3OnTheOldPartsAnswersTheAddress) {
  struct Case {
    const char *target;
    uint8_t fuses[4];  // SPIEN programmed; both lock bits programmed
    bool old_part;
  };
  const Case cases[] = {
      {"90S2313", {0xFF, 0xFF, 0xFF, 0xFC}, true}, {"90S4434", {0xFF, 0xFF, 0xFF, 0xFC}, true},
      {"90S2333", {0xDA, 0xFF, 0xFF, 0xFC}, true}, {"tiny12", {0xD2, 0xFF, 0xFF, 0xFC}, true},
      {"tiny15", {0xDC, 0xFF, 0xFF, 0xFC}, true},  {"mega328P", {0x62, 0xD9, 0xFF, 0xFC}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    BenchConfig config = bench_for(c.target);
    config.has_fuses = 1;
    memcpy(config.fuses, c.fuses, 4);
    config.calibration_count = 1;
    config.calibration[0] = 0x81;
    PinHost host = programming(c.target, &config);
    EXPECT_EQ(read_flash(host, 0x2A), 0x15);  // word address 15
    EXPECT_EQ(read_eeprom(host, 0x37), 0x37);
    std::array<uint8_t, 3> hidden = {0x00, 0x01, 0x02};
    EXPECT_EQ(read_signature(host) == hidden, c.old_part);
    if (c.old_part) {
      EXPECT_EQ(read_byte(host, 0x58, 0x00, 0x00), 0x00);
      EXPECT_EQ(read_byte(host, 0x50, 0x00, 0x00), 0x00);
      EXPECT_EQ(read_byte(host, 0x38, 0x00, 0x00), 0x00);
    } else {
      EXPECT_EQ(read_byte(host, 0x58, 0x00, 0x00), 0xFC);
      EXPECT_EQ(read_byte(host, 0x38, 0x00, 0x00), 0x81);
    }
  }
}

TEST(TargetPins, PartsWithoutFuseAccessIgnoreTheFuseInstructions) {
  PinHost host = programming("90S2313");
  // No fuse read: the fourth byte is the echo of the third.
  EXPECT_EQ(read_byte(host, 0x50, 0x00, 0x07), 0x07);
  EXPECT_EQ(read_byte(host, 0x58, 0x00, 0x09), 0x09);
  EXPECT_EQ(read_byte(host, 0x38, 0x00, 0x00), 0x00);  // and no calibration byte
}

struct LockCase {
  const char *target;
  Bytes lock_write;
  bool programming_stops;
  bool memory_hidden;
  bool signature_hidden;  // reads 00 01 02
};

TEST(TargetPins, LockBitsStopProgrammingThenReading) {
  const LockCase cases[] = {
      {"mega328P", {0xAC, 0xE0, 0x00, 0xFE}, true, false, false},   // LB1
      {"mega328P", {0xAC, 0xE0, 0x00, 0xFC}, true, true, false},    // LB1 + LB2
      {"mega328P", {0xAC, 0xE0, 0x00, 0xCF}, false, false, false},  // boot lock bits only
      {"90S2313", {0xAC, 0xFD, 0x00, 0x00}, true, false, false},    // mode 2: LB1
      {"90S2313", {0xAC, 0xF9, 0x00, 0x00}, true, true, true},      // mode 3
      {"tiny22", {0xAC, 0xF9, 0x00, 0x00}, true, true, true},
  };
  for (const LockCase &c : cases) {
    ScratchDir dir{"target"};
    BenchConfig config = bench_for(c.target);
    std::string flash = dir.write("f.hex", make_hex({0xAA, 0xBB, 0xCC, 0xDD}));
    snprintf(config.flash_file, sizeof config.flash_file, "%s", flash.c_str());
    PinHost host = programming(c.target, &config);
    instruction(host, c.lock_write[0], c.lock_write[1], c.lock_write[2], c.lock_write[3]);
    wait_ms(10);
    // Programming: an EEPROM byte.
    instruction(host, 0xC0, 0x00, 0x05, 0x33);
    wait_ms(10);
    uint32_t size = 0;
    EXPECT_EQ(target_eeprom(&size)[5], c.programming_stops ? 0xFF : 0x33) << c.target;
    EXPECT_EQ(read_flash(host, 3), c.memory_hidden ? 0x01 : 0xDD) << c.target;
    std::array<uint8_t, 3> signature = read_signature(host);
    EXPECT_EQ(signature[0] == 0x00 && signature[1] == 0x01 && signature[2] == 0x02,
              c.signature_hidden)
        << c.target;
    // Only an erase clears them; a lock write cannot undo a programmed bit.
    instruction(host, 0xAC, 0xFF, 0x00, 0xFF);
    instruction(host, 0xAC, 0xE0, 0x00, 0xFF);
    wait_ms(10);
    TargetReport report;
    target_report(report);
    EXPECT_NE(report.lock, 0xFF) << c.target;
  }
}

// ---- Calibration bytes ------------------------------------------------------------

TEST(TargetPins, CalibrationBytesReadByIndex) {
  struct CalCase {
    const char *target;
    uint8_t count;
  };
  const CalCase cases[] = {{"mega8", 4}, {"tiny2313", 2}, {"mega328P", 1}, {"tiny12", 1}};
  for (const CalCase &c : cases) {
    BenchConfig config = bench_for(c.target);
    config.calibration_count = 4;
    const uint8_t values[4] = {0x81, 0x82, 0x83, 0x84};
    memcpy(config.calibration, values, 4);
    PinHost host = programming(c.target, &config);
    for (uint8_t i = 0; i < c.count; ++i)
      EXPECT_EQ(read_byte(host, 0x38, 0x00, i), values[i])
          << c.target << " " << static_cast<int>(i);
    TargetReport report;
    target_report(report);
    EXPECT_EQ(report.calibration_count, c.count) << c.target;
  }
  setup_chip(bench_for("mega328P"));
  TargetReport report;
  target_report(report);
  EXPECT_EQ(report.calibration[0], 0x9A);  // the factory value
  EXPECT_EQ(report.fuse_low, 0x62);
  EXPECT_EQ(report.fuse_high, 0xD9);
  EXPECT_EQ(report.fuse_ext, 0xFF);
}

// ---- Faults -------------------------------------------------------------------------

TEST(TargetPins, SignatureOverride) {
  BenchConfig config = bench_for("mega328P");
  config.has_signature = 1;
  const uint8_t signature[3] = {0x00, 0x01, 0x02};
  memcpy(config.signature, signature, 3);
  PinHost host = programming("mega328P", &config);
  std::array<uint8_t, 3> want = {0x00, 0x01, 0x02};
  EXPECT_EQ(read_signature(host), want);
}

TEST(TargetPins, AStuckByteKeepsItsOldValueThroughWritesAndErase) {
  struct StuckCase {
    const char *target;
    BenchStuck memory;
    uint32_t address;
  };
  const StuckCase cases[] = {{"mega328P", STUCK_FLASH, 0x81},
                             {"mega328P", STUCK_EEPROM, 0x05},
                             {"90S2313", STUCK_FLASH, 0x12}};
  ScratchDir dir{"target"};
  for (const StuckCase &c : cases) {
    BenchConfig config = bench_for(c.target);
    std::string flash = dir.write("f.hex", make_hex(std::vector<uint8_t>(0x100, 0x5A)));
    snprintf(config.flash_file, sizeof config.flash_file, "%s", flash.c_str());
    config.stuck = c.memory;
    config.stuck_address = c.address;
    PinHost host = programming(c.target, &config);
    instruction(host, 0xAC, 0x80, 0x00, 0x00);
    wait_ms(40);
    ASSERT_EQ(enter_programming(host), 1);
    uint32_t word = c.address >> 1;
    uint8_t opcode = (c.address & 1) != 0 ? 0x48 : 0x40;
    if (c.memory == STUCK_EEPROM) {
      instruction(host, 0xC0, 0x00, static_cast<uint8_t>(c.address), 0x11);
      wait_ms(10);
      EXPECT_EQ(read_eeprom(host, c.address), 0xFF) << c.target;
      continue;
    }
    instruction(host, opcode, 0x00, static_cast<uint8_t>(word), 0x11);
    wait_ms(10);
    instruction(host, opcode, 0x00, static_cast<uint8_t>(word + 1), 0x22);
    wait_ms(10);
    write_page(host, word);  // byte-mode parts ignore it
    wait_ms(10);
    EXPECT_EQ(read_flash(host, c.address), 0x5A) << c.target;  // not erased, not written
    EXPECT_EQ(read_flash(host, c.address + 2), 0x22) << c.target;
  }
}

TEST(TargetPins, UnpluggedAfterNBytesMisoFloats) {
  BenchConfig config = bench_for("mega328P");
  config.unplug_after = 7;  // Programming Enable, then three bytes of a read
  PinHost host = programming("mega328P", &config);
  EXPECT_EQ(instruction(host, 0x30, 0x00, 0x00, 0x00), (Bytes{0x00, 0x30, 0x00, 0xFF}));
  EXPECT_EQ(read_byte(host, 0x30, 0x00, 0x01), 0xFF);
  TargetReport report;
  target_report(report);
  EXPECT_EQ(report.spi_bytes, 7u);
  // Pulled after no byte at all: the chip never hears a bit.
  config.unplug_after = 0;
  setup_chip(config);
  PinHost pulled = pin_host();
  EXPECT_EQ(enter_programming(pulled), 0);
  target_report(report);
  EXPECT_EQ(report.spi_bytes, 0u);
}

std::vector<uint8_t> noisy_reads(double p, uint64_t seed) {
  BenchConfig config = bench_for("mega328P");
  config.miso_noise = p;
  config.miso_noise_seed = seed;
  setup_chip(config);
  PinHost host = pin_host();
  reset_pulse(host);
  std::vector<uint8_t> reads(40);
  for (uint8_t &value : reads) value = read_byte(host, 0x30, 0x00, 0x00);
  return reads;
}

TEST(TargetPins, MisoNoiseIsReproducibleForItsSeed) {
  std::vector<uint8_t> clean(40, 0xFF);  // never in programming mode: floats, no noise
  EXPECT_EQ(noisy_reads(0.5, 1), clean);

  auto programmed_reads = [](double p, uint64_t seed) {
    BenchConfig config = bench_for("mega328P");
    config.miso_noise = p;
    config.miso_noise_seed = seed;
    setup_chip(config);
    PinHost host = pin_host();
    reset_pulse(host);
    // Enter without looking at the echo (it may be noisy itself).
    instruction(host, 0xAC, 0x53, 0x00, 0x00);
    std::vector<uint8_t> reads(200);
    for (uint8_t &value : reads) value = read_byte(host, 0x30, 0x00, 0x00);
    return reads;
  };
  std::vector<uint8_t> a = programmed_reads(0.02, 7);
  EXPECT_EQ(a, programmed_reads(0.02, 7));
  EXPECT_NE(a, programmed_reads(0.02, 8));
  int wrong = 0;
  for (uint8_t value : a) wrong += value != 0x1E;
  EXPECT_GT(wrong, 5);  // 200 bytes of 8 bits at 2 %: about 30 bad bytes
  EXPECT_LT(wrong, 100);
  for (uint8_t value : programmed_reads(0.0, 7)) ASSERT_EQ(value, 0x1E);
}

// ---- Setting up from the bench file ------------------------------------------------

TEST(TargetSetup, LoadsMemoriesFromIntelHex) {
  ScratchDir dir{"target"};
  BenchConfig config = bench_for("mega328P");
  std::string flash = dir.write("f.hex", make_hex({0xDE, 0xAD}, 0x7FFE));
  std::string eeprom = dir.write("e.hex", ":020000020010EC\n:010000007788\n:00000001FF\n");
  snprintf(config.flash_file, sizeof config.flash_file, "%s", flash.c_str());
  snprintf(config.eeprom_file, sizeof config.eeprom_file, "%s", eeprom.c_str());
  setup_chip(config);
  uint32_t size = 0;
  const uint8_t *memory = target_flash(&size);
  EXPECT_EQ(memory[0x7FFE], 0xDE);
  EXPECT_EQ(memory[0x7FFF], 0xAD);
  EXPECT_EQ(memory[0], 0xFF);
  memory = target_eeprom(&size);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(memory[0x100], 0x77);  // segment 0x0010 = address 0x100
}

TEST(TargetSetup, ReportsWhyAFileIsBad) {
  struct BadCase {
    const char *text;  // null: no such file
    const char *reason;
  };
  const BadCase cases[] = {
      {nullptr, "cannot be read"},
      {":0100000011EF\n", "checksum"},
      {":01000000\n", "malformed"},
      {"0100000011EE\n", "malformed"},
      {":0100000611E8\n", "unknown record type"},
      {":0280000011125B\n:00000001FF\n", "beyond"},  // 0x8000 on a 32 KiB chip
      {":10000000000102030405060708090A0B0C0D0E0F78\n:0100000011EE\n:01000000\n", "(line 3)"},
  };
  ScratchDir dir{"target"};
  for (const BadCase &c : cases) {
    BenchConfig config = bench_for("mega328P");
    std::string path = c.text != nullptr ? dir.write("bad.hex", c.text) : dir.path + "/missing.hex";
    snprintf(config.flash_file, sizeof config.flash_file, "%s", path.c_str());
    char reason[200] = {0};
    EXPECT_EQ(target_setup(config, reason, sizeof reason), 1) << (c.text ? c.text : "missing");
    EXPECT_NE(strstr(reason, c.reason), nullptr) << reason;
    EXPECT_NE(strstr(reason, path.c_str()), nullptr) << reason;
  }
}

TEST(TargetSetup, KnowsTheCatalogueNamesAndThePairsOwnNames) {
  for (const char *name : {"mega328P", "90S2313", "mega325/9", "mega325", "mega329", "mega6490",
                           "90PWM2/3", "90PWM2", "none"})
    EXPECT_TRUE(target_known(name)) << name;
  for (const char *name : {"ATmega328P", "mega328p", "mega", "", "mega325/"})
    EXPECT_FALSE(target_known(name)) << name;
}

}  // namespace
