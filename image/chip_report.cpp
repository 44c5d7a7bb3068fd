// The chip report and the fuse display. The display reads its texts from the
// fuse description file: a section per device, opened by a line starting with
// 'D' that ends with the device name, holding for each fuse byte a label line
// ("Low: ", "High:", "Ext: "), description lines and an empty line.
#include "image/chip_report.h"

#include <cstring>

#include "image/hex_loader.h"
#include "image/text_file.h"

namespace {

// Lines are read in pieces of at most 99 characters, each piece counting as
// a line of its own.
constexpr int PIECE_SIZE = 100;
constexpr int LABEL_LENGTH = 5;
constexpr const char *DESCRIPTION_FILE = "fuse.txt";

// The first occurrence of the name must be followed by the line's newline
// alone, so mega88 or mega8515 do not open the section of mega8.
bool is_section_header(const char *piece, const char *name) {
  if (piece[0] != 'D' || name == nullptr || name[0] == '\0') return false;
  const char *found = strstr(piece, name);
  if (found == nullptr) return false;
  const char *after = found + strlen(name);
  return after[0] == '\n' && after[1] == '\0';
}

void seek_section(FILE *in, const char *name) {
  char piece[PIECE_SIZE];
  while (read_text_line(in, piece, PIECE_SIZE) > 0) {
    if (is_section_header(piece, name)) return;
  }
}

void show_description(FILE *in, const char *label) {
  char piece[PIECE_SIZE];
  bool found = false;
  while (!found && read_text_line(in, piece, PIECE_SIZE) > 0) {
    found = strncmp(piece, label, LABEL_LENGTH) == 0;
  }
  if (!found) return;
  while (read_text_line(in, piece, PIECE_SIZE) > 0) {
    fputs(piece, stdout);
    if (piece[0] == '\n') return;
  }
}

void show_fuse_byte(uint8_t value, uint8_t mask, const char *label, FILE *descriptions) {
  fputs(label, stdout);
  char bits[9];
  for (int bit = 7; bit >= 0; --bit) {
    uint8_t m = static_cast<uint8_t>(1u << bit);
    bits[7 - bit] = (mask & m) == 0 ? '-' : ((value & m) != 0 ? '1' : '0');
  }
  bits[8] = '\0';
  printf("%s\n", bits);
  if (descriptions != nullptr) show_description(descriptions, label);
}

}  // namespace

void report_chip(const ChipSpec &chip, const uint8_t answered[3]) {
  // A pair's row shows the signature of the member that answered.
  const uint8_t *shown = chip_signature_of(chip, answered);
  // The middle byte, the flash size code, is shown in lower-case digits.
  printf("Device Signature  = %02X-%02x-%02X\n", shown[0], shown[1], shown[2]);
  printf("Flash Memory Size = %d bytes\n", static_cast<int>(chip.flash_size));
  if (chip.page_size != 0) {
    printf("Flash Memory Page = %d bytes x %d pages\n", static_cast<int>(chip.page_size),
           static_cast<int>(chip.flash_size / chip.page_size));
  }
  printf("EEPROM Size       = %d bytes\n", static_cast<int>(chip.eeprom_size));
}

void report_fuses(const ChipSpec &chip, const FuseCalBytes &bytes) {
  // A device without fuse bits needs no descriptions.
  FILE *descriptions = fuse_class_of(chip).has_low ? open_text_file(DESCRIPTION_FILE) : nullptr;
  report_fuses_from(chip, bytes, descriptions);
  if (descriptions != nullptr) fclose(descriptions);
}

void report_fuses_from(const ChipSpec &chip, const FuseCalBytes &bytes, FILE *descriptions) {
  const FuseClassRow &fuse_class = fuse_class_of(chip);
  if (!fuse_class.has_low) {
    fputs("Fuse bits are not accessible.\n", stderr);
    return;
  }
  if (descriptions == nullptr) {
    fputs("WARNING: Missing fuse description file.\n", stderr);
  } else {
    seek_section(descriptions, chip.name);
  }
  fputs("\n", stderr);
  // Both streams may go to one console; keep the blank line before the display.
  fflush(stderr);
  show_fuse_byte(bytes[FUSE_CAL_LOW], chip.fuse_mask_low, "Low: ", descriptions);
  if (fuse_class.has_high) {
    show_fuse_byte(bytes[FUSE_CAL_HIGH], chip.fuse_mask_high, "High:", descriptions);
  }
  if (fuse_class.has_ext) {
    show_fuse_byte(bytes[FUSE_CAL_EXT], chip.fuse_mask_ext, "Ext: ", descriptions);
  }
  if (chip.cal_count > 0) {
    fputs("Cal:", stdout);
    for (int i = 0; i < chip.cal_count && i < CAL_BYTES_MAX; ++i) {
      printf(" %d", static_cast<int>(bytes[static_cast<uint32_t>(i)]));
    }
    fputs("\n", stdout);
  }
}
