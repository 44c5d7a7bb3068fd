// The catalogue of supported devices and its lookup, and the fuse layout
// classes the devices fall into.
//
// Lifecycle: the tables are constant; the row of the identified target is
// isp/target.h's. The rows a device file adds (below) are the one state.
#pragma once

#include <array>
#include <cstdint>

// What a device does unlike the others, beyond what its other columns say.
enum ChipQuirk : uint8_t {
  QUIRK_NONE = 0,
  // Its byte writes cannot be polled: each one waits the fixed time.
  QUIRK_NEVER_POLLED = 1,
  // A fresh part can read as locked after one erase: a forced byte write and
  // a second erase follow the first.
  QUIRK_ERASE_TWICE = 2,
};

// The fuse byte a bit stands in.
enum FuseByte : uint8_t {
  FUSE_BYTE_NONE = 0,  // the device has no such bit
  FUSE_BYTE_LOW = 1,
  FUSE_BYTE_HIGH = 2,
  FUSE_BYTE_EXT = 3,
};

// Bits of one fuse byte, set in `mask`; {FUSE_BYTE_NONE, 0} where absent.
struct FuseBits {
  FuseByte byte;
  uint8_t mask;
};

// The fuse bits that can end serial programming for good, from the data
// sheets. RSTDISBL turns RESET into an I/O pin and DWEN into the debugWIRE
// line, so the chip can no longer be held in reset. CKSEL holds the
// clock-select bits whose value 0 (all programmed) selects an external
// clock fed to XTAL1; absent where no value of the bits does. SPIEN, where
// a fuse write reaches it, must stay programmed: the fuse masks keep it.
struct LockOutBits {
  FuseBits rstdisbl;
  FuseBits dwen;
  FuseBits cksel;
  FuseBits spien;
};

struct ChipSpec {
  const char *name;  // without the "AT" prefix; null in the terminator row
  int16_t id;        // 0 terminator, 1 Locked, 2 and up devices; the added rows after those
  uint8_t signature[3];
  uint32_t flash_size;   // bytes
  uint16_t page_size;    // bytes; 0 = flash written byte by byte
  uint32_t eeprom_size;  // bytes
  uint16_t flash_wait_ms;
  uint16_t eeprom_wait_ms;
  uint16_t erase_wait_ms;  // after a chip erase: 40, more where the part takes longer
  uint8_t poll_value;      // a byte equal to this is written with the fixed wait
  uint8_t default_lock;
  int8_t fuse_class;  // 0..6, its row in fuse_classes
  int8_t cal_count;   // 0..4
  uint8_t fuse_mask_low;
  uint8_t fuse_mask_high;
  uint8_t fuse_mask_ext;
  ChipQuirk quirk;  // QUIRK_NONE for most devices
  LockOutBits lock_out;
};

constexpr int CHIP_ROW_COUNT = 109;
constexpr int16_t CHIP_ID_TERMINATOR = 0;
constexpr int16_t CHIP_ID_LOCKED = 1;
// Flash above this size needs the Load Extended Address instruction.
constexpr uint32_t EXTENDED_ADDRESS_LIMIT = 0x20000;

extern const std::array<ChipSpec, CHIP_ROW_COUNT> chip_table;

// The two instruction forms of the fuse and lock writes.
enum FuseWriteForm : uint8_t {
  FUSE_FORM_OLD = 0,      // the value in the instruction's second byte
  FUSE_FORM_REGULAR = 1,  // the value in its fourth byte
};

// Where LB1 and LB2 stand in a byte: their bit numbers.
struct LockBitPlaces {
  uint8_t lb1;
  uint8_t lb2;
};

// A fuse layout class: which fuse bytes its devices have and how the
// instruction layer reaches them and the lock bits.
struct FuseClassRow {
  bool has_low;  // the fuse bytes that exist
  bool has_high;
  bool has_ext;
  bool low_in_lock_read;  // the low fuse is read by the read of the fuse and lock bits
  FuseWriteForm low_write;
  FuseWriteForm lock_write;
  bool lock_read;                // the lock bits can be read back
  LockBitPlaces lock_in_answer;  // in the answer of that read
  LockBitPlaces lock_in_value;   // in the value a lock write sends
};

constexpr int FUSE_CLASS_COUNT = 7;

// By the value of the fuse_class column.
extern const std::array<FuseClassRow, FUSE_CLASS_COUNT> fuse_classes;

// The row's fuse class; that of a device without fuse bytes for a value
// outside the table.
const FuseClassRow &fuse_class_of(const ChipSpec &row);

// Rows that the device file adds behind the catalogue's own (see
// cli/device_list.h), with the names they point to. Empty at program start
// and after reset_chip_state.
constexpr int ADDED_CHIP_ROWS = 24;
constexpr int ADDED_CHIP_NAME_SIZE = 16;
struct AddedChips {
  std::array<ChipSpec, ADDED_CHIP_ROWS> rows;
  std::array<std::array<char, ADDED_CHIP_NAME_SIZE>, ADDED_CHIP_ROWS> names;
  int count;
};
extern AddedChips added_chips;

// Adds a row behind the others, its name copied and its id the next free
// one: 0, or 1 when the table is full or the name too long.
int add_chip_row(const ChipSpec &row);

// By forced name when one is given, else by signature (a pair's row also by
// the signature of its other member); never null. The catalogue's rows come
// first, then the added ones. A forced name is a row's name exactly, or,
// in any case, one of its parts' names as the AVR toolchain gives them
// (atmega328p, at90s2313) or as avrdude's part ids do (m328p, 2313).
const ChipSpec *find_chip(const uint8_t signature[3], const char *forced_name);
// Up to `count` device rows whose names come nearest to `name` (fewest
// letters to change, in any case), the nearest first; how many were found.
int nearest_chip_names(const char *name, const ChipSpec *rows[], int count);
// A device's row: neither the Locked row nor the terminator row.
bool is_device_row(const ChipSpec &row);
// The second signature a pair's row is found by; null for other rows.
const uint8_t *chip_pair_signature(const ChipSpec &row);
// The row's signature as the chip answered it: the pair member's own when
// `signature` is that, else the row's.
const uint8_t *chip_signature_of(const ChipSpec &row, const uint8_t signature[3]);

// No row identified and none added, as at program start.
void reset_chip_state();
