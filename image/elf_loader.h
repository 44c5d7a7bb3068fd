// Reads an AVR executable in ELF form, as avr-gcc links it, into the memory
// images: the loadable contents at flash addresses go to the flash image, the
// EEPROM section (at the toolchain's 0x810000) to the EEPROM image. Fuse and
// lock bytes (0x820000, 0x830000) are read but never written to the chip:
// the caller names them. The device signature the toolchain records
// (0x840000) is ignored. Every offset and size in the file is checked
// against the file before it is used.
//
// Lifecycle: none; load_elf_file fills the images its caller hands it in the
// ElfLoad and keeps nothing.
#pragma once

#include <cstdint>
#include <cstdio>

// The first four bytes of every ELF file.
constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};

// The AVR toolchain's address spaces, by load address.
constexpr uint32_t AVR_DATA_SPACE = 0x800000;  // below: flash
constexpr uint32_t AVR_EEPROM_SPACE = 0x810000;
constexpr uint32_t AVR_FUSE_SPACE = 0x820000;
constexpr uint32_t AVR_LOCK_SPACE = 0x830000;
constexpr uint32_t AVR_SIGNATURE_SPACE = 0x840000;
constexpr uint32_t AVR_SPACE_SIZE = 0x10000;

constexpr int ELF_FUSE_BYTES = 3;  // low, high, extended, in the order the toolchain lays them

// One memory image to fill, as the hex loader fills it: bytes past `length`
// are dropped and counted, the extent is only ever raised.
struct ElfImage {
  uint8_t *data;
  uint32_t length;
  uint32_t *extent;
  uint32_t dropped;
};

struct ElfLoad {
  ElfImage flash;
  ElfImage eeprom;
  uint8_t fuse[ELF_FUSE_BYTES];
  uint8_t fuse_count;  // fuse bytes the file holds, 0 when none
  uint8_t lock;
  uint8_t has_lock;
  uint32_t stray_address;  // with ELF_STRAY_DATA: the first address in no memory
};

enum ElfResult : int {
  ELF_READ_ERROR = -1,  // the file could not be read to the sizes it gives
  ELF_LOADED = 0,
  ELF_NOT_AVR = 1,     // an ELF file, but not a 32-bit little-endian AVR executable
  ELF_MALFORMED = 2,   // a header or table that lies outside the file
  ELF_STRAY_DATA = 3,  // loadable contents at an address of no chip memory
};

// True when the stream starts with ELF_MAGIC; it is read from the start.
bool elf_magic_at_start(FILE *in);

// Reads the ELF file open in binary mode into `load`'s images. The images
// hold what was stored up to a failure.
int load_elf_file(FILE *in, ElfLoad &load);
