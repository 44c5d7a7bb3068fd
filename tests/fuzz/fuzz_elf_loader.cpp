// The ELF reader on any bytes, read from a memory stream into images of the
// front end's sizes and into a smaller flash image. Besides the sanitizers'
// checks: the file's verdict does not depend on the images, no extent passes
// its image, the small image holds what the large one holds below its
// length, and what the small image could not hold is counted as dropped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "image/elf_loader.h"
#include "image/memory_images.h"

namespace {

constexpr uint32_t SMALL_FLASH = 0x2000;

struct ElfImages {
  uint8_t flash[FLASH_IMAGE_SIZE];
  uint8_t eeprom[EEPROM_IMAGE_SIZE];
  uint8_t small_flash[SMALL_FLASH];
  uint8_t small_eeprom[EEPROM_IMAGE_SIZE];
};

ElfImages images;

struct Outcome {
  int result;
  uint32_t flash_extent, eeprom_extent;
  ElfLoad load;
};

Outcome load(const uint8_t *data, size_t size, uint8_t *flash, uint32_t flash_length,
             uint8_t *eeprom) {
  Outcome out = {};
  std::memset(flash, 0xFF, flash_length);
  std::memset(eeprom, 0xFF, EEPROM_IMAGE_SIZE);
  out.load.flash = ElfImage{flash, flash_length, &out.flash_extent, 0};
  out.load.eeprom = ElfImage{eeprom, EEPROM_IMAGE_SIZE, &out.eeprom_extent, 0};
  // fmemopen refuses an empty buffer; an empty file is read from a temporary one.
  FILE *in = size == 0 ? tmpfile() : fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (in == nullptr) std::abort();
  out.result = load_elf_file(in, out.load);
  std::fclose(in);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Outcome large = load(data, size, images.flash, FLASH_IMAGE_SIZE, images.eeprom);
  const Outcome small = load(data, size, images.small_flash, SMALL_FLASH, images.small_eeprom);
  fuzz::require(large.result != ELF_READ_ERROR, "a memory stream never fails to read");
  fuzz::require(large.result == small.result, "the same verdict whatever the images");
  fuzz::require(large.flash_extent <= FLASH_IMAGE_SIZE && large.eeprom_extent <= EEPROM_IMAGE_SIZE,
                "extents within the images");
  fuzz::require(small.flash_extent <= SMALL_FLASH, "extent within the small image");
  fuzz::require(small.flash_extent <= large.flash_extent, "the small image ends no later");
  fuzz::require(large.eeprom_extent == small.eeprom_extent, "the EEPROM images are alike");
  fuzz::require(std::memcmp(images.flash, images.small_flash, SMALL_FLASH) == 0,
                "both flash images hold the same bytes below the small one's length");
  fuzz::require(std::memcmp(images.eeprom, images.small_eeprom, EEPROM_IMAGE_SIZE) == 0,
                "same EEPROM bytes");
  fuzz::require(small.load.flash.dropped >= large.load.flash.dropped,
                "the small image drops at least as much");
  fuzz::require(large.flash_extent <= SMALL_FLASH || small.load.flash.dropped > 0,
                "contents past the small image are counted");
  fuzz::require(large.load.fuse_count <= ELF_FUSE_BYTES && large.load.has_lock <= 1,
                "fuse and lock counts");
  return 0;
}
