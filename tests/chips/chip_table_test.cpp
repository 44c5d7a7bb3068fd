// The catalogue against a checked-in copy of its rows, and the lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "chips/chip_table.h"

namespace {

struct RowText {
  int row;
  char name[24];
  int id;
  unsigned sig[3];
  unsigned flash, page, eeprom, fwait, ewait;
  unsigned poll, lock;
  int fuse_class, cal;
  unsigned mask_low, mask_high, mask_ext;
};

// Reads the next data line of the fixture; false at its end.
bool read_row(FILE *f, RowText &r) {
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    int n = std::sscanf(line, "%d %23s %d %x %x %x %u %u %u %u %u %x %x %d %d %x %x %x", &r.row, r.name, &r.id,
                        &r.sig[0], &r.sig[1], &r.sig[2], &r.flash, &r.page, &r.eeprom, &r.fwait, &r.ewait, &r.poll,
                        &r.lock, &r.fuse_class, &r.cal, &r.mask_low, &r.mask_high, &r.mask_ext);
    EXPECT_EQ(n, 18) << line;
    return n == 18;
  }
  return false;
}

TEST(ChipTable, EveryRowMatchesTheCatalogueData) {
  FILE *f = std::fopen(QOVIK_SOURCE_DIR "/tests/chips/catalogue_rows.txt", "r");
  ASSERT_NE(f, nullptr);
  RowText r{};
  int seen = 0;
  while (read_row(f, r)) {
    ASSERT_EQ(r.row, seen);
    ASSERT_LT(r.row, CHIP_ROW_COUNT);
    const ChipSpec &c = chip_table[static_cast<size_t>(r.row)];
    SCOPED_TRACE("row " + std::to_string(r.row) + " " + r.name);
    if (std::strcmp(r.name, "null") == 0) {
      EXPECT_EQ(c.name, nullptr);
    } else {
      ASSERT_NE(c.name, nullptr);
      EXPECT_STREQ(c.name, r.name);
    }
    EXPECT_EQ(c.id, r.id);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.signature[i], r.sig[i]) << "signature byte " << i;
    EXPECT_EQ(c.flash_size, r.flash);
    EXPECT_EQ(c.page_size, r.page);
    EXPECT_EQ(c.eeprom_size, r.eeprom);
    EXPECT_EQ(c.flash_wait_ms, r.fwait);
    EXPECT_EQ(c.eeprom_wait_ms, r.ewait);
    EXPECT_EQ(c.poll_value, r.poll);
    EXPECT_EQ(c.default_lock, r.lock);
    EXPECT_EQ(c.fuse_class, r.fuse_class);
    EXPECT_EQ(c.cal_count, r.cal);
    EXPECT_EQ(c.fuse_mask_low, r.mask_low);
    EXPECT_EQ(c.fuse_mask_high, r.mask_high);
    EXPECT_EQ(c.fuse_mask_ext, r.mask_ext);
    ++seen;
  }
  std::fclose(f);
  EXPECT_EQ(seen, CHIP_ROW_COUNT) << "the fixture and the table differ in length";
}

// Names and signatures, a pair's second signature included, are unique, so
// the order of the rows never decides a lookup.
TEST(ChipTable, NamesSignaturesAndIdsAreUnique) {
  std::set<std::string> names;
  std::set<uint32_t> signatures;
  std::set<int> ids;
  for (const ChipSpec &c : chip_table) {
    EXPECT_TRUE(ids.insert(c.id).second) << "id " << int(c.id);
    if (c.name == nullptr) continue;
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    for (const uint8_t *sig : {c.signature, chip_pair_signature(c)}) {
      if (sig == nullptr) continue;
      uint32_t key = uint32_t(sig[0]) << 16 | uint32_t(sig[1]) << 8 | sig[2];
      EXPECT_TRUE(signatures.insert(key).second) << c.name;
    }
  }
  EXPECT_EQ(chip_table[CHIP_ROW_COUNT - 2].id, CHIP_ID_LOCKED);
  EXPECT_EQ(chip_table[CHIP_ROW_COUNT - 1].id, CHIP_ID_TERMINATOR);
}

struct LookupCase {
  const char *what;
  uint8_t signature[3];
  const char *forced_name;
  int expected_row;
};

constexpr int TERMINATOR_ROW = CHIP_ROW_COUNT - 1;
constexpr int LOCKED_ROW = CHIP_ROW_COUNT - 2;

const LookupCase lookup_cases[] = {
    {"first row by signature", {0x1E, 0x90, 0x01}, "", 0},
    {"ATmega328P by signature", {0x1E, 0x95, 0x0F}, "", 37},
    {"last device by signature", {0x1E, 0x93, 0x81}, "", 63},
    {"null forced name is no name", {0x1E, 0x93, 0x07}, nullptr, 38},
    {"locked answer", {0x00, 0x01, 0x02}, "", LOCKED_ROW},
    {"unknown signature", {0xFF, 0xFF, 0xFF}, "", TERMINATOR_ROW},
    {"all zero signature", {0x00, 0x00, 0x00}, "", TERMINATOR_ROW},
    {"bytes of a known chip in the wrong order", {0x1E, 0x0F, 0x95}, "", TERMINATOR_ROW},
    {"forced name ignores the signature", {0x1E, 0x95, 0x0F}, "mega8", 38},
    {"forced name with no signature", {0xFF, 0xFF, 0xFF}, "mega8", 38},
    {"forced pair name", {0, 0, 0}, "mega325/9", 47},
    // Each pair's x5 member answers its own signature and finds the pair's row.
    {"ATmega329", {0x1E, 0x95, 0x03}, "", 47},
    {"ATmega325", {0x1E, 0x95, 0x05}, "", 47},
    {"ATmega3250", {0x1E, 0x95, 0x06}, "", 48},
    {"ATmega645", {0x1E, 0x96, 0x05}, "", 49},
    {"ATmega6450", {0x1E, 0x96, 0x06}, "", 50},
    {"a forced name ignores a pair signature", {0x1E, 0x95, 0x05}, "mega8", 38},
    {"forced Locked", {0x1E, 0x95, 0x0F}, "Locked", LOCKED_ROW},
    {"forced name with the AT prefix", {0x1E, 0x93, 0x07}, "ATmega8", TERMINATOR_ROW},
    {"forced name in another case", {0x1E, 0x93, 0x07}, "Mega8", TERMINATOR_ROW},
    {"forced name with a trailing blank", {0x1E, 0x93, 0x07}, "mega8 ", TERMINATOR_ROW},
    {"forced prefix of a name", {0x1E, 0x93, 0x07}, "mega", TERMINATOR_ROW},
};

TEST(FindChip, LookupTable) {
  for (const LookupCase &c : lookup_cases) {
    const ChipSpec *row = find_chip(c.signature, c.forced_name);
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_EQ(row - chip_table.data(), c.expected_row) << c.what;
  }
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
