// The device file, qovik-devices.ini: parts that the catalogue does not
// ship, one section per part, read by the programmer (which adds them to its
// catalogue) and by the bench (which adds them to its device table). This
// module only reads the file into neutral records; each reader checks them
// against its own table and turns them into its own rows.
//
//   [ATmega64M1]
//   signature = 1E 96 84
//   flash_bytes = 65536
//   ...
//
// The keys are the columns of the parts table the catalogue's rows were
// written from, plus where RSTDISBL, DWEN and the CKSEL bits stand:
// `high 7`, `ext 0`, `low 3-0`, or `none`. Lines are `key = value`; `#` and
// `;` start a comment line; blank lines are skipped.
//
// Lifecycle: none; read_device_file fills the record it is given.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

constexpr int DEVICE_FILE_ROWS = 24;  // parts one file may add
constexpr int DEVICE_NAME_SIZE = 16;  // a name without "AT", with its terminating zero

// The largest memories the programs hold, and the page that the bench's page
// buffer holds.
constexpr uint32_t DEVICE_FILE_FLASH_LIMIT = 0x40000;
constexpr uint32_t DEVICE_FILE_EEPROM_LIMIT = 0x1000;
constexpr uint32_t DEVICE_FILE_PAGE_LIMIT = 256;

// Fuse bits of one byte: byte 0 none, 1 low, 2 high, 3 extended.
struct DeviceFileBits {
  uint8_t byte;
  uint8_t mask;
};

struct DeviceFileRow {
  char name[DEVICE_NAME_SIZE];  // the section's name without its "AT"
  uint32_t line;                // of the section's header
  uint32_t signature_line;
  uint8_t signature[3];
  uint32_t flash_bytes;
  uint32_t flash_page_bytes;
  uint32_t eeprom_bytes;
  uint32_t eeprom_page_bytes;
  uint8_t fuse_bytes;          // 2 or 3: low and high, and extended
  uint8_t mask[3];             // fuse bits that exist, low, high (SPIEN left out), extended
  uint8_t factory[3];          // the factory fuses
  uint8_t lock_bits;           // 2 (LB1, LB2) or 6 (and the boot lock bits)
  uint8_t cal_bytes;           // 0..4
  uint32_t flash_us;           // self-timed writes: a flash page
  uint32_t eeprom_us;          // an EEPROM byte
  uint32_t erase_us;           // a chip erase
  uint32_t fuse_us;            // a fuse or lock byte
  uint8_t readback_flash[2];   // what a location being written reads
  uint8_t readback_eeprom[2];  // ... during the EEPROM's erase and its write
  DeviceFileBits rstdisbl;
  DeviceFileBits dwen;
  DeviceFileBits cksel;
};

struct DeviceFile {
  std::array<DeviceFileRow, DEVICE_FILE_ROWS> rows;
  int count;
};

// Reads the whole file: 0, or 1 after "NAME (LINE) : REASON" on standard
// error, `name` being the file's name as the user knows it. Rows are checked
// for themselves and against each other, not against any table.
int read_device_file(FILE *file, const char *name, DeviceFile &out);

// Prints "NAME (LINE) : REASON" to standard error.
void device_file_error(const char *name, uint32_t line, const char *reason);
