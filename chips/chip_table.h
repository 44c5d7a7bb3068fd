// The catalogue of supported devices and its lookup.
#pragma once

#include <array>
#include <cstdint>

struct ChipSpec {
  const char *name;        // without the "AT" prefix; null in the terminator row
  int8_t id;               // 0 terminator, 1 Locked, 2..65 devices
  uint8_t signature[3];
  uint32_t flash_size;     // bytes
  uint16_t page_size;      // bytes; 0 = flash written byte by byte
  uint32_t eeprom_size;    // bytes
  uint16_t flash_wait_ms;
  uint16_t eeprom_wait_ms;
  uint8_t poll_value;      // a byte equal to this is written with the fixed wait
  uint8_t default_lock;
  int8_t fuse_class;       // 0..6
  int8_t cal_count;        // 0..4
  uint8_t fuse_mask_low;
  uint8_t fuse_mask_high;
  uint8_t fuse_mask_ext;
};

constexpr int CHIP_ROW_COUNT = 66;
constexpr int8_t CHIP_ID_TERMINATOR = 0;
constexpr int8_t CHIP_ID_LOCKED = 1;
constexpr int8_t CHIP_ID_90S1200 = 2;
constexpr int8_t CHIP_ID_TINY12 = 12;
// Flash above this size needs the Load Extended Address instruction.
constexpr uint32_t EXTENDED_ADDRESS_LIMIT = 0x20000;

extern const std::array<ChipSpec, CHIP_ROW_COUNT> chip_table;

// The identified target's row; null until identification in this run.
extern const ChipSpec *current_chip;

// By forced name when one is given, else by signature (a pair's row also by
// the signature of its other member); never null.
const ChipSpec *find_chip(const uint8_t signature[3], const char *forced_name);
// The second signature a pair's row is found by; null for other rows.
const uint8_t *chip_pair_signature(const ChipSpec &row);
// The row's signature as the chip answered it: the pair member's own when
// `signature` is that, else the row's.
const uint8_t *chip_signature_of(const ChipSpec &row, const uint8_t signature[3]);
