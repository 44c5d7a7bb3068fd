// The memory images: the host's copy of the chip's flash and EEPROM, as the
// hex files filled them or a read-out reads them, how far the files reach,
// and the layout of the fuse and calibration bytes read from a chip.
//
// Lifecycle: reset_memory_images gives erased images (0xFF) and extents of 0,
// the state at program start. collect_arguments (cli/options.h) erases both
// images again and loads the hex files into them, which only raises the
// extents. The write operations (isp/programming.h) then read them; the
// calibration copy writes into the flash image, and a read-out
// (isp/operations.h) uses the images as its buffers. They live for the run.
#pragma once

#include <array>
#include <cstdint>

#include "chips/chip_table.h"

constexpr uint32_t FLASH_IMAGE_SIZE = 0x40000;  // the largest flash in the catalogue
constexpr uint32_t EEPROM_IMAGE_SIZE = 0x1000;  // the largest EEPROM in the catalogue

struct MemoryImages {
  std::array<uint8_t, FLASH_IMAGE_SIZE> flash_image;
  std::array<uint8_t, EEPROM_IMAGE_SIZE> eeprom_image;
  uint32_t flash_extent;  // one past the highest loaded byte, 0 = nothing to write
  uint32_t eeprom_extent;
};

extern MemoryImages memory_images;

// The fuse and calibration bytes of a chip, as isp_read_fuse_cal (isp/isp.h)
// reads them and the fuse display shows them: calibration bytes 0..3, then
// the fuse low, high and extended bytes.
using FuseCalBytes = std::array<uint8_t, 7>;
constexpr int FUSE_CAL_LOW = 4;
constexpr int FUSE_CAL_HIGH = 5;
constexpr int FUSE_CAL_EXT = 6;
// No device has more calibration bytes than the four entries in front of the fuses.
constexpr int CAL_BYTES_MAX = FUSE_CAL_LOW;

// Both images as erased memory reads, 0xFF; the extents stay as they are.
void erase_memory_images();

// The chip's calibration bytes at the top of the flash image, byte 0 in its
// very last byte and the others below it, and the flash extent raised to the
// whole flash, so that all of it is written and verified.
void place_calibration_bytes(const ChipSpec &chip, const FuseCalBytes &bytes);

// Erased images and extents of 0, as at program start.
void reset_memory_images();
