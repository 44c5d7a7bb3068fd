#include "cli/elf_file.h"

#include <cstdio>

#include "cli/options.h"
#include "image/elf_loader.h"
#include "image/memory_images.h"
#include "isp/result_codes.h"

namespace {

constexpr int BITS_SIZE = 9;

void as_bits(uint8_t value, char (&bits)[BITS_SIZE]) {
  for (int i = 0; i < 8; ++i) bits[i] = (value >> (7 - i) & 1) != 0 ? '1' : '0';
  bits[8] = '\0';
}

// The fuse and lock bytes are never written from a file: a wrong clock fuse
// can leave a chip that answers no programmer. Say what would write them.
void name_unwritten(const char *name, const ElfLoad &load) {
  constexpr const char *fuse_options[ELF_FUSE_BYTES] = {"-FL", "-FH", "-FX"};
  char bits[BITS_SIZE];
  if (load.fuse_count != 0) {
    std::fprintf(stderr, "%s : .fuse not written;", name);
    for (int i = 0; i < load.fuse_count && i < ELF_FUSE_BYTES; ++i) {
      as_bits(load.fuse[i], bits);
      std::fprintf(stderr, " %s%s", fuse_options[i], bits);
    }
    std::fputs(" would write it.\n", stderr);
  }
  if (load.has_lock != 0 && load.lock == 0) {
    // -L with 0 means the device's own default lock byte, not 0.
    std::fprintf(stderr, "%s : .lock not written; its value 00000000 cannot be given with -L.\n",
                 name);
  } else if (load.has_lock != 0) {
    as_bits(load.lock, bits);
    std::fprintf(stderr, "%s : .lock not written; -L%s would write it.\n", name, bits);
  }
}

int report_failure(const char *name, int result, const ElfLoad &load) {
  switch (result) {
    case ELF_READ_ERROR: std::fprintf(stderr, "%s : File access failure.\n", name); break;
    case ELF_NOT_AVR: std::fprintf(stderr, "%s : not an AVR ELF executable.\n", name); break;
    case ELF_MALFORMED: std::fprintf(stderr, "%s : ELF format error.\n", name); break;
    case ELF_STRAY_DATA:
      std::fprintf(stderr, "%s : data at 0x%X is in no memory of the chip.\n", name,
                   static_cast<unsigned>(load.stray_address));
      break;
    default: break;
  }
  return RC_FILE_ERROR;
}

}  // namespace

bool may_be_elf(FILE *text) {
  const int first = std::getc(text);
  if (first == EOF) return false;
  std::ungetc(first, text);
  return first == ELF_MAGIC[0];
}

bool is_elf_file(const char *name) {
  FILE *file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  const bool elf = elf_magic_at_start(file);
  std::fclose(file);
  return elf;
}

int load_elf_argument(const char *name, bool *has_data) {
  FILE *file = std::fopen(name, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s : Unable to open.\n", name);
    return RC_FILE_ERROR;
  }
  // The file's own extents tell whether it held data; the images' are
  // raised to them afterwards.
  uint32_t flash_extent = 0, eeprom_extent = 0;
  ElfLoad load = {};
  load.flash = ElfImage{memory_images.flash_image.data(), FLASH_IMAGE_SIZE, &flash_extent, 0};
  load.eeprom = ElfImage{memory_images.eeprom_image.data(), EEPROM_IMAGE_SIZE, &eeprom_extent, 0};
  const int result = load_elf_file(file, load);
  std::fclose(file);
  if (flash_extent > memory_images.flash_extent) memory_images.flash_extent = flash_extent;
  if (eeprom_extent > memory_images.eeprom_extent) memory_images.eeprom_extent = eeprom_extent;
  *has_data = flash_extent != 0 || eeprom_extent != 0;
  if (result != ELF_LOADED) return report_failure(name, result, load);
  // Contents past the largest memory fit no chip: refused now, as for a hex
  // file, before the cable is opened.
  if (load.flash.dropped != 0 || load.eeprom.dropped != 0) {
    return refuse_data_past_image(load.flash.dropped == 0);
  }
  name_unwritten(name, load);
  return RC_OK;
}
