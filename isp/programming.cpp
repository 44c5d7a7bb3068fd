// Writing and verifying flash and EEPROM from the loaded images, and writing
// the fuse bytes and lock bits.
#include "isp/programming.h"

#include <array>
#include <cstdio>

#include "chips/chip_table.h"
#include "cli/options.h"
#include "isp/isp.h"
#include "isp/operations.h"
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

// Verifying without writing compares what the chip holds, so a chip whose
// lock bits hide its memories is refused, not compared.
int identify_for_step() {
  int code = identify_for_writing();
  if (code != 0 || writes()) return code;
  return confirm_readable();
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
  for (uint32_t at = 0; at < flash_extent; at += page) isp_write_page(at, flash_image.data() + at);
}

int write_bytes(uint8_t type, const uint8_t *image, uint32_t extent) {
  for (uint32_t at = 0; at < extent; ++at) {
    if (isp_write_byte(type, at, image[at]) != 0) {
      fprintf(stderr, "Time out at %04X\n", at);
      return RC_FAILED;
    }
  }
  return RC_OK;
}

// Compares blocks read back with the image, up to `compare_end`; bytes at or
// past it are read with their block but not judged.
int verify_blocks(uint8_t type, const uint8_t *image, uint32_t extent, uint32_t block,
                  uint32_t compare_end) {
  std::array<uint8_t, VERIFY_BLOCK> read_back{};
  for (uint32_t at = 0; at < extent; at += block) {
    isp_read_block(type, at, block, read_back.data(), at + block < extent ? block : 0);
    for (uint32_t i = 0; i < block && at + i < compare_end; ++i) {
      if (read_back[i] != image[at + i]) {
        fprintf(stderr, "Failed at %04X:%02X-%02X\n", at + i, image[at + i], read_back[i]);
        return RC_FAILED;
      }
    }
  }
  return RC_OK;
}

int finish_memory() {
  int code = confirm_target();
  if (code != 0) return code;
  fputs("Passed.\n", stderr);
  return RC_OK;
}

uint8_t with_mask(uint8_t value, uint8_t mask) { return value | static_cast<uint8_t>(~mask); }

struct FuseStep {
  uint8_t request;      // its bit in fuse_requests
  int8_t lowest_class;  // the fuse class from which the device has the byte
  uint8_t target;
  const char *programmed;
  const char *not_programmed;
};

// In the order they are written; the lock bits come last.
constexpr std::array<FuseStep, 4> fuse_steps = {{
    {0x01, 1, FUSE_LOW, "Fuse Low byte was programmed.\n", "Fuse Low byte was not programmed.\n"},
    {0x02, 5, FUSE_HIGH, "Fuse High byte was programmed.\n", "Fuse High byte was not programmed.\n"},
    {0x04, 6, FUSE_EXT, "Fuse Extend byte was programmed.\n", "Fuse Extend byte was not programmed.\n"},
    {0x08, 0, FUSE_LOCK, "Lock bits are programmed.\n", "Lock bits are not programmed.\n"},
}};

uint8_t fuse_mask(uint8_t target) {
  switch (static_cast<FuseTarget>(target)) {
    case FUSE_LOW: return current_chip->fuse_mask_low;
    case FUSE_HIGH: return current_chip->fuse_mask_high;
    case FUSE_EXT: return current_chip->fuse_mask_ext;
    case FUSE_LOCK: return 0xFF;
  }
  return 0xFF;
}

// The byte sent: the fuse bits the device lacks set to 1; the lock bits as
// asked, or the device's default.
uint8_t fuse_byte_to_send(uint8_t target) {
  switch (static_cast<FuseTarget>(target)) {
    case FUSE_LOW: return with_mask(run_options.fuse_low_value, current_chip->fuse_mask_low);
    case FUSE_HIGH: return with_mask(run_options.fuse_high_value, current_chip->fuse_mask_high);
    case FUSE_EXT: return with_mask(run_options.fuse_ext_value, current_chip->fuse_mask_ext);
    case FUSE_LOCK:
      return run_options.lock_value != 0 ? run_options.lock_value : current_chip->default_lock;
  }
  return 0xFF;
}

// Lock mode 3: LB1 and LB2 both programmed.
bool sets_lock_mode_3(uint8_t lock) { return isp_lock_bits_written(lock) == 0; }

// The byte read back, where the class can read it: a fuse byte compared
// under the device's mask; of the lock bits, LB1 and LB2, the two every part
// has, must read programmed where they were asked to be (a write never
// unprograms one).
bool read_back_differs(uint8_t target, uint8_t sent) {
  uint8_t answer = 0;
  if (isp_read_fuse(target, &answer) != 0) return false;
  if (target == FUSE_LOCK) {
    uint8_t asked = isp_lock_bits_written(sent);
    return (isp_lock_bits_read(answer) & static_cast<uint8_t>(~asked) & 0x03) != 0;
  }
  return ((answer ^ sent) & fuse_mask(target)) != 0;
}

// Written, read back and the chip still there. A pulled cable reads all 1s,
// which a read-back of an all-1s byte cannot tell from the byte, so the
// signature is read too.
int write_fuse_step(const FuseStep &step) {
  uint8_t sent = fuse_byte_to_send(step.target);
  isp_write_fuse(step.target, sent);
  if (read_back_differs(step.target, sent)) {
    fputs(step.not_programmed, stderr);
    return RC_FAILED;
  }
  bool hides = step.target == FUSE_LOCK && sets_lock_mode_3(sent);
  int code = hides ? confirm_locked_target() : confirm_target();
  if (code != 0) return code;
  fputs(step.programmed, stderr);
  return RC_OK;
}

}  // namespace

int program_flash() {
  int code = identify_for_step();
  if (code != 0) return code;
  fputs("Flash: ", stderr);
  if (flash_extent > current_chip->flash_size) {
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
  int code = identify_for_step();
  if (code != 0) return code;
  fputs("EEPROM: ", stderr);
  if (eeprom_extent > current_chip->eeprom_size) {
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
  for (const FuseStep &step : fuse_steps) {
    if ((run_options.fuse_requests & step.request) == 0) continue;
    if (current_chip->fuse_class < step.lowest_class) continue;
    code = write_fuse_step(step);
    if (code != 0) return code;
  }
  return RC_OK;
}
