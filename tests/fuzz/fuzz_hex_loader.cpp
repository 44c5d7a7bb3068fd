// The hex loader on any text, read from a memory stream into an image of
// each size the front end uses. Besides the sanitizers' checks, the two
// loads must agree: the lines' verdict does not depend on the image, the
// small image holds what the large one holds below its length and drops
// what lies beyond, and no extent passes its image.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "image/hex_loader.h"
#include "image/memory_images.h"

namespace {

struct HexImages {
  uint8_t flash[FLASH_IMAGE_SIZE];
  uint8_t eeprom[EEPROM_IMAGE_SIZE];
};

HexImages images;

int load(const std::string &text, uint8_t *image, uint32_t length, uint32_t *extent,
         uint32_t *dropped) {
  std::memset(image, 0xFF, length);
  *extent = 0;
  *dropped = 0;
  FILE *in = fuzz::memory_stream(text);
  int result = load_hex_file(in, image, length, extent, dropped);
  std::fclose(in);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  uint32_t flash_end = 0;
  uint32_t eeprom_end = 0;
  uint32_t flash_dropped = 0;
  uint32_t eeprom_dropped = 0;
  int flash_result = load(text, images.flash, FLASH_IMAGE_SIZE, &flash_end, &flash_dropped);
  int eeprom_result = load(text, images.eeprom, EEPROM_IMAGE_SIZE, &eeprom_end, &eeprom_dropped);
  fuzz::require(flash_result >= 0, "a memory stream never fails to read");
  fuzz::require(flash_result == eeprom_result, "the same lines are good whatever the image");
  fuzz::require(flash_end <= FLASH_IMAGE_SIZE && eeprom_end <= EEPROM_IMAGE_SIZE,
                "extent within the image");
  fuzz::require(eeprom_end <= flash_end, "the small image ends no later than the large one");
  fuzz::require(std::memcmp(images.flash, images.eeprom, EEPROM_IMAGE_SIZE) == 0,
                "both images hold the same bytes below 4096");
  // A byte the large image stored above 4096 is one the small image dropped.
  fuzz::require(eeprom_dropped >= flash_dropped,
                "the small image drops at least what the large one drops");
  fuzz::require(flash_end <= EEPROM_IMAGE_SIZE || eeprom_dropped > 0,
                "data past the small image is counted");
  return 0;
}
