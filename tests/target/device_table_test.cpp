// The bench's device table (from the data sheets) against the programmer's
// catalogue, field by field where both describe the same thing. Every
// difference fails, except the known ones listed with their reasons.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "bench/device_table.h"
#include "chips/chip_table.h"

namespace {

enum Field : uint8_t {
  FIELD_SIGNATURE,
  FIELD_FLASH_SIZE,
  FIELD_EEPROM_SIZE,
  FIELD_PAGE_SIZE,
  FIELD_CAL_COUNT,
  FIELD_FUSE_BYTES,
  FIELD_FUSE_FORMS,
  FIELD_FLASH_WAIT,  // the catalogue's fixed wait covers the chip's write time
  FIELD_EEPROM_WAIT,
  FIELD_BUSY_ANSWERS,  // a busy chip never answers what the catalogue polls for
  FIELD_LOCK_OUT,      // RSTDISBL, DWEN, the external clock's CKSEL bits, SPIEN
};

const char *field_name(Field field) {
  switch (field) {
    case FIELD_SIGNATURE: return "signature";
    case FIELD_FLASH_SIZE: return "flash size";
    case FIELD_EEPROM_SIZE: return "EEPROM size";
    case FIELD_PAGE_SIZE: return "page size";
    case FIELD_CAL_COUNT: return "calibration count";
    case FIELD_FUSE_BYTES: return "fuse bytes";
    case FIELD_FUSE_FORMS: return "fuse instruction forms";
    case FIELD_FLASH_WAIT: return "flash wait";
    case FIELD_EEPROM_WAIT: return "EEPROM wait";
    case FIELD_BUSY_ANSWERS: return "busy answers";
    case FIELD_LOCK_OUT: return "lock-out bits";
  }
  return "?";
}

struct KnownDifference {
  const char *name;
  Field field;
  const char *reason;
};

const KnownDifference known_differences[] = {
    {"tiny13", FIELD_CAL_COUNT,
     "the ATtiny13 holds two calibration bytes (9.6 and 4.8 MHz); the catalogue reads the first"},
    {"90PWM2/3", FIELD_CAL_COUNT,
     "the AT90PWM2/3 holds one calibration byte; the catalogue reads four"},
};

// The x5 members of the pairs: bench devices of their own, found in the
// catalogue by their own signatures under the pair's row.
struct PairMember {
  const char *device;
  const char *row;
};

const PairMember pair_members[] = {
    {"mega325", "mega325/9"},
    {"mega3250", "mega3250/90"},
    {"mega645", "mega645/9"},
    {"mega6450", "mega6450/90"},
};

// The catalogue row that a bench device stands under: its own name, or its pair's.
const char *row_name_for(const char *device) {
  for (const PairMember &p : pair_members)
    if (strcmp(p.device, device) == 0) return p.row;
  return device;
}

bool known(const char *name, Field field) {
  for (const KnownDifference &d : known_differences)
    if (d.field == field && strcmp(d.name, name) == 0) return true;
  return false;
}

// What the catalogue's fuse class says about the fuse bytes and their forms.
uint8_t catalogue_fuse_bytes(const ChipSpec &chip) {
  const FuseClassRow &fuse_class = fuse_class_of(chip);
  uint8_t bytes = 0;
  if (fuse_class.has_low) bytes |= 1;
  if (fuse_class.has_high) bytes |= 2;
  if (fuse_class.has_ext) bytes |= 4;
  return bytes;
}

uint8_t bench_fuse_bytes(const DeviceSpec &device) {
  uint8_t bytes = 0;
  for (int i = 0; i < 3; ++i)
    if (device.fuse_bits[i] != 0) bytes = static_cast<uint8_t>(bytes | 1 << i);
  return bytes;
}

TargetFamily family_for_class(const FuseClassRow &fuse_class) {
  if (!fuse_class.has_low) return FAMILY_90S_PLAIN;
  if (fuse_class.low_in_lock_read) return FAMILY_90S_FSTRT;
  if (fuse_class.low_write == FUSE_FORM_OLD) return FAMILY_90S_FUSES;
  if (fuse_class.lock_write == FUSE_FORM_OLD) return FAMILY_TINY_OLD;
  return FAMILY_MEGA;
}

// A byte equal to a busy answer cannot be polled for: the catalogue gives
// such bytes the fixed wait, a flash byte when it equals the poll value, an
// EEPROM byte when it equals the poll value or its complement. Page writes
// and the never-polled AT90S1200 do not poll.
bool busy_answers_waited_for(const ChipSpec &chip, const DeviceSpec &device) {
  if (chip.quirk == QUIRK_NEVER_POLLED) return true;
  uint8_t poll = chip.poll_value, complement = static_cast<uint8_t>(~poll);
  if (chip.page_size == 0 && device.flash_busy != poll) return false;
  for (uint8_t answer : {device.eeprom_p1, device.eeprom_p2})
    if (answer != poll && answer != complement) return false;
  return true;
}

// The catalogue counts its fuse bytes from 1 (0: none), the bench from 0.
bool same_bits(const FuseBits &chip, const FuseBit &device) {
  if (chip.byte == FUSE_BYTE_NONE) return device.byte == FUSE_NONE && device.mask == 0;
  return device.byte == chip.byte - FUSE_BYTE_LOW && device.mask == chip.mask;
}

bool same_lock_out(const ChipSpec &chip, const DeviceSpec &device) {
  return same_bits(chip.lock_out.rstdisbl, device.rstdisbl) &&
         same_bits(chip.lock_out.dwen, device.dwen) &&
         same_bits(chip.lock_out.cksel, device.cksel) &&
         same_bits(chip.lock_out.spien, device.spien);
}

std::set<Field> differences(const ChipSpec &chip, const DeviceSpec &device) {
  std::set<Field> found;
  if (memcmp(chip.signature, device.signature, 3) != 0) found.insert(FIELD_SIGNATURE);
  if (chip.flash_size != device.flash_size) found.insert(FIELD_FLASH_SIZE);
  if (chip.eeprom_size != device.eeprom_size) found.insert(FIELD_EEPROM_SIZE);
  if (chip.page_size != device.page_size) found.insert(FIELD_PAGE_SIZE);
  if (int{chip.cal_count} != device.cal_count) found.insert(FIELD_CAL_COUNT);
  if (catalogue_fuse_bytes(chip) != bench_fuse_bytes(device)) found.insert(FIELD_FUSE_BYTES);
  if (family_for_class(fuse_class_of(chip)) != device.family) found.insert(FIELD_FUSE_FORMS);
  if (chip.flash_wait_ms * 1000u < device.flash_write_us) found.insert(FIELD_FLASH_WAIT);
  if (chip.eeprom_wait_ms * 1000u < device.eeprom_write_us) found.insert(FIELD_EEPROM_WAIT);
  if (!busy_answers_waited_for(chip, device)) found.insert(FIELD_BUSY_ANSWERS);
  if (!same_lock_out(chip, device)) found.insert(FIELD_LOCK_OUT);
  return found;
}

TEST(DeviceTable, AgreesWithTheCatalogueExceptTheKnownDifferences) {
  std::set<std::string> seen_differences;
  auto note = [&](const char *name, Field field) {
    seen_differences.insert(std::string(name) + "/" + field_name(field));
    EXPECT_TRUE(known(name, field)) << name << ": " << field_name(field) << " differs";
  };
  // Every catalogue device has its bench device by name.
  for (const ChipSpec &chip : chip_table) {
    if (chip.id == CHIP_ID_TERMINATOR || chip.id == CHIP_ID_LOCKED) continue;
    const DeviceSpec *device = find_device(chip.name);
    ASSERT_NE(device, nullptr) << "no bench device for the catalogue's " << chip.name;
    for (Field field : differences(chip, *device)) note(chip.name, field);
  }
  // Every bench device's signature finds its row, and the row fits it.
  for (const DeviceSpec &device : device_table) {
    const ChipSpec *chip = find_chip(device.signature, "");
    ASSERT_NE(chip->name, nullptr) << device.name << "'s signature is in no row";
    EXPECT_STREQ(chip->name, row_name_for(device.name));
    for (Field field : differences(*chip, device))
      if (field != FIELD_SIGNATURE) note(device.name, field);
  }
  // A listed difference that no longer exists must leave the list.
  for (const KnownDifference &d : known_differences)
    EXPECT_EQ(seen_differences.count(std::string(d.name) + "/" + field_name(d.field)), 1u)
        << d.name << ": " << field_name(d.field) << " is listed but agrees now";
}

TEST(DeviceTable, RowsAreConsistent) {
  std::set<std::string> names;
  std::set<uint32_t> signatures;
  for (const DeviceSpec &device : device_table) {
    SCOPED_TRACE(device.name);
    EXPECT_TRUE(names.insert(device.name).second);
    uint32_t signature = static_cast<uint32_t>(device.signature[0] << 16 |
                                               device.signature[1] << 8 | device.signature[2]);
    EXPECT_TRUE(signatures.insert(signature).second);
    EXPECT_EQ(find_device(device.name), &device);
    // Addresses wrap at the memory sizes, so they are powers of two.
    EXPECT_EQ(device.flash_size & (device.flash_size - 1), 0u);
    EXPECT_EQ(device.eeprom_size & (device.eeprom_size - 1), 0u);
    if (device.page_size != 0) {
      EXPECT_EQ(device.page_size & (device.page_size - 1), 0u);
      EXPECT_LE(device.page_size, 256u);
    }
    EXPECT_LE(device.flash_size, 262144u);
    EXPECT_LE(device.eeprom_size, 4096u);
    EXPECT_LE(device.cal_count, 4u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(device.factory_fuse[i] | device.fuse_bits[i], 0xFF)
          << "absent bits read 1, fuse " << i;
    }
    // A chip ships with serial programming enabled.
    if (device.spien.byte != FUSE_NONE) {
      EXPECT_NE(device.fuse_bits[device.spien.byte] & device.spien.mask, 0);
      EXPECT_EQ(device.factory_fuse[device.spien.byte] & device.spien.mask, 0);
    }
    if (device.eesave.byte != FUSE_NONE) {
      EXPECT_NE(device.fuse_bits[device.eesave.byte] & device.eesave.mask, 0);
    }
    // A chip ships reachable: RESET is RESET and the clock is its own.
    for (const FuseBit &bit : {device.rstdisbl, device.dwen, device.cksel}) {
      if (bit.byte == FUSE_NONE) continue;
      EXPECT_EQ(device.fuse_bits[bit.byte] & bit.mask, bit.mask);
    }
    for (const FuseBit &bit : {device.rstdisbl, device.dwen}) {
      if (bit.byte == FUSE_NONE) continue;
      EXPECT_EQ(device.factory_fuse[bit.byte] & bit.mask, bit.mask);
    }
    if (device.cksel.byte != FUSE_NONE) {
      EXPECT_NE(device.factory_fuse[device.cksel.byte] & device.cksel.mask, 0);
    }
    EXPECT_GT(device.flash_write_us, 0u);
    EXPECT_GT(device.eeprom_write_us, 0u);
    EXPECT_GT(device.erase_us, 0u);
  }
  for (const char *alias : {"mega329", "mega3290", "mega649", "mega6490", "90PWM3"})
    EXPECT_NE(find_device(alias), nullptr) << alias;
  for (const PairMember &p : pair_members) {
    const DeviceSpec *member = find_device(p.device), *pair = find_device(p.row);
    ASSERT_NE(member, nullptr) << p.device;
    ASSERT_NE(pair, nullptr) << p.row;
    EXPECT_STREQ(member->name, p.device);
    EXPECT_NE(member, pair);
  }
}

}  // namespace
