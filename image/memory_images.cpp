/*
 * All three functions change the one shared instance in place, and only the full reset clears the
 * extents.
 */
#include "image/memory_images.h"

MemoryImages memory_images;

void erase_memory_images() {
  memory_images.flash_image.fill(0xFF);
  memory_images.eeprom_image.fill(0xFF);
}

void place_calibration_bytes(const ChipSpec &chip, const FuseCalBytes &bytes) {
  const uint32_t top = chip.flash_size;
  for (int i = 0; i < chip.cal_count && i < CAL_BYTES_MAX; ++i) {
    // With a flash_size of 0x2000, byte 0 lands at 0x1FFF and byte 1 at 0x1FFE.
    const uint32_t at = top - 1 - static_cast<uint32_t>(i);
    memory_images.flash_image[at] = bytes[static_cast<uint32_t>(i)];
  }
  memory_images.flash_extent = top;
}

void reset_memory_images() {
  erase_memory_images();
  memory_images.flash_extent = 0;
  memory_images.eeprom_extent = 0;
}
