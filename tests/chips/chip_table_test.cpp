// What must hold of every row of the catalogue, and the lookup.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chips/chip_table.h"

namespace {

constexpr int TERMINATOR_ROW = CHIP_ROW_COUNT - 1;
constexpr int LOCKED_ROW = CHIP_ROW_COUNT - 2;

bool power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Every device row, without the Locked row and the terminator.
std::vector<const ChipSpec *> device_rows() {
  std::vector<const ChipSpec *> rows;
  for (size_t i = 0; i < static_cast<size_t>(LOCKED_ROW); ++i) rows.push_back(&chip_table[i]);
  return rows;
}

// The catalogue's data is checked against the data sheets by the bench's own
// device table (tests/target/device_table_test.cpp): sizes, pages, fuse
// bytes and forms, calibration bytes, the waits against the write times. The
// tests here check what must hold of any row, whatever the device.

// Atmel's signatures start with its manufacturer code 1E; the second byte
// gives the flash size, 1 KiB << (byte - 0x90).
TEST(ChipTable, SignaturesCarryTheManufacturerAndTheFlashSize) {
  for (const ChipSpec *c : device_rows()) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->signature[0], 0x1E);
    ASSERT_GE(c->signature[1], 0x90);
    ASSERT_LE(c->signature[1], 0x98);
    EXPECT_EQ(c->flash_size, 1024u << (c->signature[1] - 0x90));
    const uint8_t *pair = chip_pair_signature(*c);
    if (pair != nullptr) {
      EXPECT_EQ(pair[0], c->signature[0]);
      EXPECT_EQ(pair[1], c->signature[1]) << "the pair's members have one flash size";
    }
  }
}

// Memories and pages come in powers of two; a page divides the flash; a
// page of 0 means the flash is written byte by byte.
TEST(ChipTable, SizesArePowersOfTwoAndPagesDivideTheFlash) {
  for (const ChipSpec *c : device_rows()) {
    SCOPED_TRACE(c->name);
    EXPECT_TRUE(power_of_two(c->flash_size)) << c->flash_size;
    EXPECT_TRUE(power_of_two(c->eeprom_size)) << c->eeprom_size;
    if (c->page_size == 0) continue;
    EXPECT_TRUE(power_of_two(c->page_size)) << c->page_size;
    EXPECT_GE(c->page_size, 2u) << "a page holds whole words";
    EXPECT_EQ(c->flash_size % c->page_size, 0u);
    EXPECT_LT(c->page_size, c->flash_size);
  }
}

// A device's fuse masks and default lock byte agree with its fuse class's
// row: a mask is not zero exactly where the class has that fuse byte (a
// class whose low fuse is read with the lock bits has one fuse bit only),
// and the default lock byte programs LB1 and LB2 where the class's lock
// write puts them, every other bit left 1.
TEST(ChipTable, FuseMasksAndLockByteMatchTheFuseClass) {
  for (const ChipSpec *c : device_rows()) {
    SCOPED_TRACE(c->name);
    ASSERT_GE(c->fuse_class, 0);
    ASSERT_LT(c->fuse_class, FUSE_CLASS_COUNT);
    const FuseClassRow &row = fuse_classes[static_cast<uint8_t>(c->fuse_class)];
    EXPECT_EQ(c->fuse_mask_low != 0, row.has_low);
    EXPECT_EQ(c->fuse_mask_high != 0, row.has_high);
    EXPECT_EQ(c->fuse_mask_ext != 0, row.has_ext);
    if (row.low_in_lock_read) {
      EXPECT_EQ(c->fuse_mask_low, 0x01);
    }
    const auto both_programmed = static_cast<uint8_t>(0xFF & ~(1u << row.lock_in_value.lb1) &
                                                      ~(1u << row.lock_in_value.lb2));
    EXPECT_EQ(c->default_lock, both_programmed);
  }
}

// Each lock-out bit stands in a fuse byte the device has, among the bits its
// mask says exist (a bit that cannot be written cannot lock the chip out);
// SPIEN in a byte the device has.
TEST(ChipTable, LockOutBitsExistInTheFuseMasks) {
  for (const ChipSpec *c : device_rows()) {
    SCOPED_TRACE(c->name);
    const LockOutBits &lock_out = c->lock_out;
    const uint8_t masks[] = {c->fuse_mask_low, c->fuse_mask_high, c->fuse_mask_ext};
    for (const FuseBits *bits :
         {&lock_out.rstdisbl, &lock_out.dwen, &lock_out.cksel, &lock_out.spien}) {
      if (bits->byte == FUSE_BYTE_NONE) {
        EXPECT_EQ(bits->mask, 0);
        continue;
      }
      ASSERT_NE(bits->mask, 0);
      ASSERT_LE(bits->byte, FUSE_BYTE_EXT);
      const uint8_t mask = masks[bits->byte - FUSE_BYTE_LOW];
      // Most masks keep SPIEN out, so that no write unprograms it; its byte
      // is one the device has all the same.
      if (bits == &lock_out.spien) {
        EXPECT_NE(mask, 0);
      } else {
        EXPECT_EQ(bits->mask & mask, bits->mask);
      }
    }
    EXPECT_TRUE(power_of_two(lock_out.rstdisbl.mask) || lock_out.rstdisbl.mask == 0);
    EXPECT_TRUE(power_of_two(lock_out.dwen.mask) || lock_out.dwen.mask == 0);
    EXPECT_TRUE(power_of_two(lock_out.spien.mask) || lock_out.spien.mask == 0);
    if (lock_out.rstdisbl.byte == lock_out.dwen.byte && lock_out.dwen.byte != FUSE_BYTE_NONE) {
      EXPECT_NE(lock_out.rstdisbl.mask, lock_out.dwen.mask);
    }
  }
}

// Every device waits after a write and has at most four calibration bytes.
TEST(ChipTable, WaitsAndCalibrationBytes) {
  for (const ChipSpec *c : device_rows()) {
    SCOPED_TRACE(c->name);
    EXPECT_GT(c->flash_wait_ms, 0);
    EXPECT_GT(c->eeprom_wait_ms, 0);
    EXPECT_GE(c->cal_count, 0);
    EXPECT_LE(c->cal_count, 4);
  }
}

// Names and signatures, a pair's second signature included, are unique, so
// the order of the rows never decides a lookup.
TEST(ChipTable, NamesSignaturesAndIdsAreUnique) {
  std::set<std::string> names;
  std::set<uint32_t> signatures;
  std::set<int> ids;
  for (const ChipSpec &c : chip_table) {
    EXPECT_TRUE(ids.insert(c.id).second) << "id " << static_cast<int>(c.id);
    if (c.name == nullptr) continue;
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    for (const uint8_t *sig : {c.signature, chip_pair_signature(c)}) {
      if (sig == nullptr) continue;
      uint32_t key = uint32_t{sig[0]} << 16 | uint32_t{sig[1]} << 8 | sig[2];
      EXPECT_TRUE(signatures.insert(key).second) << c.name;
    }
  }
  for (const ChipSpec *c : device_rows()) {
    EXPECT_GE(c->id, 2) << c->name;
    EXPECT_LT(c->id, CHIP_ROW_COUNT) << c->name;
  }
  EXPECT_EQ(chip_table[LOCKED_ROW].id, CHIP_ID_LOCKED);
  EXPECT_EQ(chip_table[TERMINATOR_ROW].id, CHIP_ID_TERMINATOR);
  EXPECT_EQ(chip_table[TERMINATOR_ROW].name, nullptr);
}

struct LookupCase {
  const char *what;
  uint8_t signature[3];
  const char *forced_name;
  const char *expected;  // the row's name; null: the terminator, no row
};

const LookupCase lookup_cases[] = {
    {"AT90S1200 by signature", {0x1E, 0x90, 0x01}, "", "90S1200"},
    {"ATmega328P by signature", {0x1E, 0x95, 0x0F}, "", "mega328P"},
    {"AT90PWM2/3 by signature", {0x1E, 0x93, 0x81}, "", "90PWM2/3"},
    {"null forced name is no name", {0x1E, 0x93, 0x07}, nullptr, "mega8"},
    {"locked answer", {0x00, 0x01, 0x02}, "", "Locked"},
    {"unknown signature", {0xFF, 0xFF, 0xFF}, "", nullptr},
    {"all zero signature", {0x00, 0x00, 0x00}, "", nullptr},
    {"bytes of a known chip in the wrong order", {0x1E, 0x0F, 0x95}, "", nullptr},
    {"forced name ignores the signature", {0x1E, 0x95, 0x0F}, "mega8", "mega8"},
    {"forced name with no signature", {0xFF, 0xFF, 0xFF}, "mega8", "mega8"},
    {"forced pair name", {0, 0, 0}, "mega325/9", "mega325/9"},
    // Each pair's x5 member answers its own signature and finds the pair's row.
    {"ATmega329", {0x1E, 0x95, 0x03}, "", "mega325/9"},
    {"ATmega325", {0x1E, 0x95, 0x05}, "", "mega325/9"},
    {"ATmega3250", {0x1E, 0x95, 0x06}, "", "mega3250/90"},
    {"ATmega645", {0x1E, 0x96, 0x05}, "", "mega645/9"},
    {"ATmega6450", {0x1E, 0x96, 0x06}, "", "mega6450/90"},
    {"a forced name ignores a pair signature", {0x1E, 0x95, 0x05}, "mega8", "mega8"},
    {"forced Locked", {0x1E, 0x95, 0x0F}, "Locked", "Locked"},
    // Beyond the exact name: the toolchain's names and avrdude's part ids,
    // in any case; a pair's row by either part, a row by its same-die part.
    {"the toolchain's name", {0xFF, 0xFF, 0xFF}, "atmega328p", "mega328P"},
    {"the toolchain's name in capitals", {0xFF, 0xFF, 0xFF}, "ATMEGA8", "mega8"},
    {"forced name with the AT prefix", {0x1E, 0x93, 0x07}, "ATmega8", "mega8"},
    {"avrdude's id", {0xFF, 0xFF, 0xFF}, "m328p", "mega328P"},
    {"avrdude's id of a tiny", {0xFF, 0xFF, 0xFF}, "T85", "tiny85"},
    {"avrdude's id of an AT90S", {0xFF, 0xFF, 0xFF}, "2313", "90S2313"},
    {"avrdude's id of an AT90CAN", {0xFF, 0xFF, 0xFF}, "c128", "90CAN128"},
    {"the second part of a pair", {0xFF, 0xFF, 0xFF}, "at90pwm3", "90PWM2/3"},
    {"the second part of a pair by its id", {0xFF, 0xFF, 0xFF}, "m3290", "mega3250/90"},
    {"the first part of a pair by its id", {0xFF, 0xFF, 0xFF}, "m645", "mega645/9"},
    {"a same-die part", {0xFF, 0xFF, 0xFF}, "usb1287", "90USB1286"},
    {"a same-die part by its toolchain name", {0xFF, 0xFF, 0xFF}, "ATtiny1634R", "tiny1634"},
    {"a pair's second part by its own name", {0xFF, 0xFF, 0xFF}, "mega329", "mega325/9"},
    {"a pair's part's own name in another case", {0xFF, 0xFF, 0xFF}, "Mega329", nullptr},
    {"forced name in another case", {0x1E, 0x93, 0x07}, "Mega8", nullptr},
    {"forced name with a trailing blank", {0x1E, 0x93, 0x07}, "mega8 ", nullptr},
    {"forced prefix of a name", {0x1E, 0x93, 0x07}, "mega", nullptr},
    {"a family id alone", {0x1E, 0x93, 0x07}, "m", nullptr},
    {"the toolchain's prefix alone", {0x1E, 0x93, 0x07}, "atmega", nullptr},
    {"Locked in another case", {0x1E, 0x93, 0x07}, "locked", nullptr},
};

TEST(FindChip, LookupTable) {
  for (const LookupCase &c : lookup_cases) {
    const ChipSpec *row = find_chip(c.signature, c.forced_name);
    ASSERT_NE(row, nullptr) << c.what;
    if (c.expected == nullptr) {
      EXPECT_EQ(row->id, CHIP_ID_TERMINATOR) << c.what;
    } else {
      EXPECT_STREQ(row->name, c.expected) << c.what;
    }
  }
}

// A name that finds nothing comes with the rows nearest to it: one letter
// off before two, in any case.
TEST(FindChip, NearestNames) {
  const ChipSpec *rows[3] = {};
  ASSERT_EQ(nearest_chip_names("TINY2314", rows, 3), 3);
  EXPECT_STREQ(rows[0]->name, "tiny2313");
  const ChipSpec *near999[3] = {};
  ASSERT_EQ(nearest_chip_names("mega999", near999, 3), 3);
  std::set<std::string> names;
  for (const ChipSpec *row : near999) names.insert(row->name);
  EXPECT_EQ(names.count("mega325/9"), 1u) << "mega329 is two letters off";
  EXPECT_EQ(names.count("mega169"), 1u);
  const ChipSpec *one[1] = {};
  EXPECT_EQ(nearest_chip_names("tiny85", one, 1), 1);
  EXPECT_STREQ(one[0]->name, "tiny85");
}

// Rows added behind the catalogue are found by signature and name, after
// every catalogue row, and are gone after the reset.
TEST(FindChip, AddedRows) {
  reset_chip_state();
  const uint8_t none[3] = {0xFF, 0xFF, 0xFF};
  const ChipSpec &mega328p = *find_chip(none, "mega328P");
  ChipSpec row = mega328p;
  const char name[] = "mega64M1";
  row.name = name;
  row.signature[1] = 0x96;
  row.signature[2] = 0x84;
  ASSERT_EQ(add_chip_row(row), 0);
  const uint8_t signature[3] = {0x1E, 0x96, 0x84};
  const ChipSpec *found = find_chip(signature, "");
  ASSERT_TRUE(is_device_row(*found));
  EXPECT_STREQ(found->name, "mega64M1");
  EXPECT_NE(found->name, name) << "the name is the table's own copy";
  EXPECT_GT(found->id, chip_table[LOCKED_ROW - 1].id);
  EXPECT_EQ(find_chip(chip_table[0].signature, "atmega64m1"), found);
  EXPECT_EQ(find_chip(chip_table[0].signature, "m64m1"), found);
  EXPECT_EQ(find_chip(mega328p.signature, ""), &mega328p);
  for (int i = 1; i < ADDED_CHIP_ROWS; ++i) EXPECT_EQ(add_chip_row(row), 0);
  EXPECT_EQ(add_chip_row(row), 1) << "the table is full";
  reset_chip_state();
  EXPECT_EQ(find_chip(signature, ""), &chip_table[TERMINATOR_ROW]);
}

// Every device row is found by its own signature and by its own name.
TEST(FindChip, EveryDeviceIsFoundBySignatureAndName) {
  for (size_t i = 0; i < LOCKED_ROW; ++i) {
    const ChipSpec &c = chip_table[i];
    EXPECT_EQ(find_chip(c.signature, ""), &c) << c.name;
    const uint8_t none[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(find_chip(none, c.name), &c) << c.name;
  }
}

}  // namespace
