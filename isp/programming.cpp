// Writing and verifying flash and EEPROM from the loaded images, and writing
// the fuse bytes and lock bits.
#include "isp/programming.h"

#include <array>
#include <cstdio>

#include "chips/chip_table.h"
#include "cli/options.h"
#include "isp/isp.h"
#include "isp/operations.h"
#include "isp/progress.h"
#include "link/bridge.h"

namespace {

constexpr uint32_t VERIFY_BLOCK = 256;

enum VerifyMode : uint8_t {
  VERIFY_AFTER_WRITE = 0,
  VERIFY_ONLY = 1,
  WRITE_ONLY = 2,
};

bool writes() { return run_options.verify_mode != VERIFY_ONLY; }
bool verifies() { return run_options.verify_mode != WRITE_ONLY; }

int identify_for_writing() {
  int code = identify_target();
  if (code != 0) return code;
  if (current_chip->id == CHIP_ID_TERMINATOR || current_chip->id == CHIP_ID_LOCKED) {
    return RC_DEVICE_ERROR;
  }
  return RC_OK;
}

// Calibration byte 0 goes to the very last flash byte, the others below it.
void copy_calibration_bytes() {
  isp_read_fuse_cal();
  uint32_t top = current_chip->flash_size;
  for (int i = 0; i < current_chip->cal_count && i < FUSE_CAL_LOW; ++i) {
    flash_image[top - 1 - static_cast<uint32_t>(i)] = fuse_cal_bytes[i];
  }
  flash_extent = top;
}

void write_flash_pages() {
  uint32_t page = current_chip->page_size;
  for (uint32_t at = 0; at < flash_extent; at += page) {
    progress_show(at, flash_extent);
    isp_write_page(at, flash_image.data() + at);
  }
  progress_clear();
}

int write_bytes(uint8_t type, const uint8_t *image, uint32_t extent) {
  for (uint32_t at = 0; at < extent; ++at) {
    progress_show(at, extent);
    if (isp_write_byte(type, at, image[at]) != 0) {
      progress_clear();
      fprintf(stderr, "Time out at %04X\n", at);
      return RC_FAILED;
    }
  }
  progress_clear();
  return RC_OK;
}

// Compares blocks read back with the image, up to `compare_end`; bytes at or
// past it are read with their block but not judged.
int verify_blocks(uint8_t type, const uint8_t *image, uint32_t extent, uint32_t block,
                  uint32_t compare_end) {
  std::array<uint8_t, VERIFY_BLOCK> read_back{};
  for (uint32_t at = 0; at < extent; at += block) {
    progress_show(at, extent);
    isp_read_block(type, at, block, read_back.data());
    for (uint32_t i = 0; i < block && at + i < compare_end; ++i) {
      if (read_back[i] != image[at + i]) {
        progress_clear();
        fprintf(stderr, "Failed at %04X:%02X-%02X\n", at + i, image[at + i], read_back[i]);
        return RC_FAILED;
      }
    }
  }
  progress_clear();
  return RC_OK;
}

int finish_memory() {
  int code = confirm_target();
  if (code != 0) return code;
  fputs("Passed.\n", stderr);
  return RC_OK;
}

uint8_t with_mask(uint8_t value, uint8_t mask) { return value | static_cast<uint8_t>(~mask); }

}  // namespace

int program_flash() {
  int code = identify_for_writing();
  if (code != 0) return code;
  fputs("Flash: ", stderr);
  if (flash_extent > current_chip->flash_size || flash_overflow != 0) {
    fputs("error: program size > memory size.\n", stderr);
    return RC_FAILED;
  }
  if (writes()) {
    fputs("Erasing...", stderr);
    code = isp_chip_erase();
    if (code != 0) return code;
    if (run_options.copy_calibration != 0 && current_chip->cal_count > 0) copy_calibration_bytes();
    fputs("Writing...", stderr);
    if (current_chip->page_size != 0) {
      write_flash_pages();
    } else {
      code = write_bytes(MEM_FLASH, flash_image.data(), flash_extent);
      if (code != 0) return code;
    }
    link_drain();
  }
  if (verifies()) {
    fputs("Verifying...", stderr);
    // Flash was erased, so the bytes past the image read as the image's 0xFF:
    // whole blocks are judged.
    code = verify_blocks(MEM_FLASH, flash_image.data(), flash_extent, VERIFY_BLOCK,
                         FLASH_IMAGE_SIZE);
    if (code != 0) return code;
  }
  return finish_memory();
}

int program_eeprom() {
  int code = identify_for_writing();
  if (code != 0) return code;
  fputs("EEPROM: ", stderr);
  if (eeprom_extent > current_chip->eeprom_size || eeprom_overflow != 0) {
    fputs("error: data size > memory size.\n", stderr);
    return RC_FAILED;
  }
  if (writes()) {
    fputs("Writing...", stderr);
    code = write_bytes(MEM_EEPROM, eeprom_image.data(), eeprom_extent);
    if (code != 0) return code;
    link_drain();
  }
  if (verifies()) {
    fputs("Verifying...", stderr);
    uint32_t block = current_chip->eeprom_size < VERIFY_BLOCK ? current_chip->eeprom_size
                                                               : VERIFY_BLOCK;
    // EEPROM is not erased: past the image's extent the chip keeps whatever
    // it held, which no file asked for, so only the written bytes are judged.
    code = verify_blocks(MEM_EEPROM, eeprom_image.data(), eeprom_extent, block, eeprom_extent);
    if (code != 0) return code;
  }
  return finish_memory();
}

int program_fuses() {
  int code = identify_for_writing();
  if (code != 0) return code;
  uint8_t requests = run_options.fuse_requests;
  int fuse_class = current_chip->fuse_class;
  if ((requests & 0x01) != 0 && fuse_class >= 1) {
    isp_write_fuse(FUSE_LOW, with_mask(run_options.fuse_low_value, current_chip->fuse_mask_low));
    fputs("Fuse Low byte was programmed.\n", stderr);
  }
  if ((requests & 0x02) != 0 && fuse_class >= 5) {
    isp_write_fuse(FUSE_HIGH,
                   with_mask(run_options.fuse_high_value, current_chip->fuse_mask_high));
    fputs("Fuse High byte was programmed.\n", stderr);
  }
  if ((requests & 0x04) != 0 && fuse_class >= 6) {
    isp_write_fuse(FUSE_EXT, with_mask(run_options.fuse_ext_value, current_chip->fuse_mask_ext));
    fputs("Fuse Extend byte was programmed.\n", stderr);
  }
  if ((requests & 0x08) != 0) {
    uint8_t lock = run_options.lock_value != 0 ? run_options.lock_value : current_chip->default_lock;
    isp_write_fuse(FUSE_LOCK, lock);
    fputs("Lock bits are programmed.\n", stderr);
  }
  return RC_OK;
}
