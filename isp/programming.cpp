// Writing and verifying flash and EEPROM from the loaded images, and writing
// the fuse bytes and lock bits.
#include "isp/programming.h"

#include <array>
#include <cstdio>

#include "chips/chip_table.h"
#include "image/memory_images.h"
#include "isp/isp.h"
#include "isp/operations.h"
#include "isp/progress.h"
#include "isp/result_codes.h"
#include "isp/run_options.h"
#include "isp/target.h"
#include "link/line_driver.h"
#include "link/link_open.h"

namespace {

constexpr uint32_t VERIFY_BLOCK = 256;
constexpr uint32_t WRITE_BLOCK = 256;

bool writes() { return run_options.verify_mode != VERIFY_ONLY; }
bool verifies() { return run_options.verify_mode != WRITE_ONLY; }

int identify_for_writing() {
  int code = identify_target();
  if (code != 0) return code;
  return is_device_row(*identified_target.chip) ? RC_OK : RC_DEVICE_ERROR;
}

// Verifying without writing compares what the chip holds, so a chip whose
// lock bits hide its memories is refused, not compared.
int identify_for_step() {
  int code = identify_for_writing();
  if (code != 0 || writes()) return code;
  return confirm_readable();
}

void copy_calibration_bytes() {
  FuseCalBytes bytes{};
  isp_read_fuse_cal(bytes);
  place_calibration_bytes(*identified_target.chip, bytes);
}

// An interrupted run stops the same way, and says so at its end instead.
int time_out_at(uint32_t at) {
  progress_clear();
  if (link_interrupted() == 0) fprintf(stderr, "Time out at %04X\n", at);
  return RC_FAILED;
}

// A programmer whose line failed has not had the write at `at`.
int write_flash_pages() {
  const uint32_t page = identified_target.chip->page_size;
  for (uint32_t at = 0; at < memory_images.flash_extent; at += page) {
    progress_show(at, memory_images.flash_extent);
    isp_write_page(at, memory_images.flash_image.data() + at);
    if (link_failed() != 0) return time_out_at(at);
  }
  progress_clear();
  return RC_OK;
}

// Writes checked in blocks (isp_check_writes) time out at the first byte
// that did not read back.
int write_bytes(MemType type, const uint8_t *image, uint32_t extent) {
  uint32_t failed_at = extent;
  for (uint32_t at = 0; at < extent; ++at) {
    progress_show(at, extent);
    if (isp_write_byte(type, at, image[at]) != 0 || link_failed() != 0) {
      failed_at = at;
      isp_check_writes(&failed_at);
      return time_out_at(failed_at);
    }
  }
  if (isp_check_writes(&failed_at) != 0) return time_out_at(failed_at);
  progress_clear();
  return RC_OK;
}

// Where the programmer writes a memory in blocks and waits for each byte
// itself, the host only hands it the bytes.
int write_blocks(BlockMemory memory, const uint8_t *image, uint32_t extent) {
  for (uint32_t at = 0; at < extent; at += WRITE_BLOCK) {
    progress_show(at, extent);
    const uint32_t n = extent - at < WRITE_BLOCK ? extent - at : WRITE_BLOCK;
    link_adapter().write_block(memory, at, image + at, n);
    if (link_failed() != 0) return time_out_at(at);
  }
  progress_clear();
  return RC_OK;
}

// Where the programmer carries the writes out on its own, they are done
// only once it confirms them all; when it does not, the time-out is at the
// end of the data.
int confirm_writes(uint32_t extent) {
  if (link_flush() != 0) return time_out_at(extent);
  return RC_OK;
}

// Compares blocks read back with the image, up to `compare_end`; bytes at or
// past it are read with their block but not judged.
int verify_blocks(MemType type, const uint8_t *image, uint32_t extent, uint32_t block,
                  uint32_t compare_end) {
  std::array<uint8_t, VERIFY_BLOCK> read_back{};
  for (uint32_t at = 0; at < extent; at += block) {
    progress_show(at, extent);
    if (link_failed() != 0) return time_out_at(at);
    isp_read_block(type, at, block, read_back.data(), at + block < extent ? block : 0);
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

struct FuseStep {
  FuseRequest request;  // its bit in fuse_requests
  FuseTarget target;
  const char *programmed;
  const char *not_programmed;
};

// In the order they are written; the lock bits come last.
// clang-format off
constexpr std::array<FuseStep, 4> fuse_steps = {{
    {REQUEST_FUSE_LOW, FUSE_LOW, "Fuse Low byte was programmed.\n", "Fuse Low byte was not programmed.\n"},
    {REQUEST_FUSE_HIGH, FUSE_HIGH, "Fuse High byte was programmed.\n", "Fuse High byte was not programmed.\n"},
    {REQUEST_FUSE_EXT, FUSE_EXT, "Fuse Extend byte was programmed.\n", "Fuse Extend byte was not programmed.\n"},
    {REQUEST_LOCK, FUSE_LOCK, "Lock bits are programmed.\n", "Lock bits are not programmed.\n"},
}};
// clang-format on

uint8_t fuse_mask(FuseTarget target) {
  switch (target) {
    case FUSE_LOW: return identified_target.chip->fuse_mask_low;
    case FUSE_HIGH: return identified_target.chip->fuse_mask_high;
    case FUSE_EXT: return identified_target.chip->fuse_mask_ext;
    case FUSE_LOCK: return 0xFF;
  }
  return 0xFF;
}

// The byte sent: the fuse bits the device lacks set to 1; the lock bits as
// asked, or the device's default.
uint8_t fuse_byte_to_send(FuseTarget target) {
  switch (target) {
    case FUSE_LOW:
      return with_mask(run_options.fuse_low_value, identified_target.chip->fuse_mask_low);
    case FUSE_HIGH:
      return with_mask(run_options.fuse_high_value, identified_target.chip->fuse_mask_high);
    case FUSE_EXT:
      return with_mask(run_options.fuse_ext_value, identified_target.chip->fuse_mask_ext);
    case FUSE_LOCK:
      return run_options.lock_value != 0 ? run_options.lock_value
                                         : identified_target.chip->default_lock;
  }
  return 0xFF;
}

// Lock mode 3: LB1 and LB2 both programmed.
bool sets_lock_mode_3(uint8_t lock) { return isp_lock_bits_written(lock) == 0; }

// The byte read back, where the class can read it: a fuse byte compared
// under the device's mask; of the lock bits, LB1 and LB2, the two every part
// has, must read programmed where they were asked to be (a write never
// unprograms one).
bool read_back_differs(FuseTarget target, uint8_t sent) {
  uint8_t answer = 0;
  if (isp_read_fuse(target, &answer) != 0) return false;
  if (target == FUSE_LOCK) {
    uint8_t asked = isp_lock_bits_written(sent);
    return (isp_lock_bits_read(answer) & static_cast<uint8_t>(~asked) & 0x03) != 0;
  }
  return ((answer ^ sent) & fuse_mask(target)) != 0;
}

uint8_t requested_value(FuseTarget target) {
  switch (target) {
    case FUSE_LOW: return run_options.fuse_low_value;
    case FUSE_HIGH: return run_options.fuse_high_value;
    case FUSE_EXT: return run_options.fuse_ext_value;
    case FUSE_LOCK: return run_options.lock_value;
  }
  return 0xFF;
}

FuseTarget fuse_target_of(FuseByte byte) {
  switch (byte) {
    case FUSE_BYTE_NONE:
    case FUSE_BYTE_LOW: return FUSE_LOW;
    case FUSE_BYTE_HIGH: return FUSE_HIGH;
    case FUSE_BYTE_EXT: return FUSE_EXT;
  }
  return FUSE_LOW;
}

// A value asking SPIEN unprogrammed, on a part whose mask keeps it: the
// chip is told so, since the read-back shows it programmed still.
void hint_spien_kept(FuseTarget target) {
  const FuseBits spien = identified_target.chip->lock_out.spien;
  if (spien.byte == FUSE_BYTE_NONE || fuse_target_of(spien.byte) != target) return;
  if ((fuse_mask(target) & spien.mask) != 0) return;
  if ((requested_value(target) & spien.mask) == 0) return;
  fputs("hint: SPIEN stays programmed: serial programming cannot unprogram it.\n", stderr);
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
  if (step.target != FUSE_LOCK) hint_spien_kept(step.target);
  return RC_OK;
}

const char *fuse_option(FuseTarget target) {
  switch (target) {
    case FUSE_LOW: return "-FL";
    case FUSE_HIGH: return "-FH";
    case FUSE_EXT: return "-FX";
    case FUSE_LOCK: return "-L";
  }
  return "-F";
}

// The requested fuse byte that holds `bits`, with them all programmed (0).
bool programs(const FuseBits &bits) {
  if (bits.byte == FUSE_BYTE_NONE) return false;
  const FuseTarget target = fuse_target_of(bits.byte);
  const FuseRequest request = target == FUSE_LOW    ? REQUEST_FUSE_LOW
                              : target == FUSE_HIGH ? REQUEST_FUSE_HIGH
                                                    : REQUEST_FUSE_EXT;
  if ((run_options.fuse_requests & request) == 0 || !isp_fuse_exists(target)) return false;
  return (fuse_byte_to_send(target) & bits.mask) == 0;
}

// The bits as a programmed field reads: "0000" for four CKSEL bits.
void print_zeros(uint8_t mask) {
  for (uint8_t bit = 0x80; bit != 0; bit = static_cast<uint8_t>(bit >> 1))
    if ((mask & bit) != 0) fputc('0', stderr);
}

// A fuse write that would end serial programming for good is refused
// unless the run confirms it: each such bit named, with what it does.
int check_lock_out() {
  if (run_options.lock_out_confirmed != 0) return RC_OK;
  const LockOutBits &bits = identified_target.chip->lock_out;
  int code = RC_OK;
  if (programs(bits.rstdisbl)) {
    fprintf(stderr,
            "error: %s programs RSTDISBL: RESET becomes an I/O pin and serial programming ends "
            "for good; %s writes it.\n",
            fuse_option(fuse_target_of(bits.rstdisbl.byte)), LOCK_OUT_OPTION);
    code = RC_SYNTAX_ERROR;
  }
  if (programs(bits.dwen)) {
    fprintf(stderr,
            "error: %s programs DWEN: RESET becomes the debugWIRE line and serial programming "
            "ends for good; %s writes it.\n",
            fuse_option(fuse_target_of(bits.dwen.byte)), LOCK_OUT_OPTION);
    code = RC_SYNTAX_ERROR;
  }
  if (programs(bits.cksel)) {
    fprintf(stderr, "error: %s sets CKSEL to ", fuse_option(fuse_target_of(bits.cksel.byte)));
    print_zeros(bits.cksel.mask);
    fprintf(stderr,
            ", the external clock: the chip then runs only from a clock fed to XTAL1; %s "
            "writes it.\n",
            LOCK_OUT_OPTION);
    code = RC_SYNTAX_ERROR;
  }
  return code;
}

}  // namespace

namespace {

// What the run asks of the programmer that it cannot reach, refused before
// anything is written: only a board's boot loader lacks fuses and lock bits
// or the EEPROM, and only it keeps a section of flash for itself.
int check_programmer_reach() {
  if (run_options.fuse_requests != 0 && link_can(ABILITY_FUSES) == 0) {
    fputs("A boot loader cannot read or write fuses and lock bits.\n", stderr);
    return RC_LINK_ERROR;
  }
  if (memory_images.eeprom_extent != 0 && link_can(ABILITY_EEPROM) == 0) {
    fputs("This boot loader cannot reach the EEPROM.\n", stderr);
    return RC_LINK_ERROR;
  }
  const uint32_t top = identified_target.chip->flash_size - link_reserved_top();
  if (memory_images.flash_extent > top) {
    fprintf(stderr, "Flash: error: data at 0x%X and above is the boot loader's own section.\n",
            static_cast<unsigned>(top));
    return RC_FAILED;
  }
  return RC_OK;
}

}  // namespace

int check_write_sequence() {
  int code = identify_for_writing();
  if (code != 0) return code;
  if (memory_images.flash_extent > identified_target.chip->flash_size) {
    fputs("Flash: error: program size > memory size.\n", stderr);
    return RC_FAILED;
  }
  if (memory_images.eeprom_extent > identified_target.chip->eeprom_size) {
    fputs("EEPROM: error: data size > memory size.\n", stderr);
    return RC_FAILED;
  }
  code = check_programmer_reach();
  if (code != 0) return code;
  return check_lock_out();
}

int program_flash() {
  int code = identify_for_step();
  if (code != 0) return code;
  fputs("Flash: ", stderr);
  if (memory_images.flash_extent > identified_target.chip->flash_size) {
    fputs("error: program size > memory size.\n", stderr);
    return RC_FAILED;
  }
  // Without a chip erase (a boot loader erases each page as it writes it)
  // the flash is written as it is.
  const bool erases = link_can(ABILITY_CHIP_ERASE) != 0;
  if (writes()) {
    if (erases) {
      fputs("Erasing...", stderr);
      code = isp_chip_erase();
      if (code != 0) return code;
    }
    if (run_options.copy_calibration != 0 && identified_target.chip->cal_count > 0)
      copy_calibration_bytes();
    fputs("Writing...", stderr);
    if (identified_target.chip->page_size != 0) {
      code = write_flash_pages();
    } else {
      code = write_bytes(MEM_FLASH, memory_images.flash_image.data(), memory_images.flash_extent);
    }
    if (code != 0) return code;
    code = confirm_writes(memory_images.flash_extent);
    if (code != 0) return code;
  }
  if (verifies()) {
    fputs("Verifying...", stderr);
    // Flash was erased, so the bytes past the image read as the image's 0xFF:
    // whole blocks are judged.
    // Past the image a boot loader's chip keeps what it held.
    code = verify_blocks(MEM_FLASH, memory_images.flash_image.data(), memory_images.flash_extent,
                         VERIFY_BLOCK, erases ? FLASH_IMAGE_SIZE : memory_images.flash_extent);
    if (code != 0) return code;
  }
  return finish_memory();
}

int program_eeprom() {
  int code = identify_for_step();
  if (code != 0) return code;
  fputs("EEPROM: ", stderr);
  if (memory_images.eeprom_extent > identified_target.chip->eeprom_size) {
    fputs("error: data size > memory size.\n", stderr);
    return RC_FAILED;
  }
  if (writes()) {
    fputs("Writing...", stderr);
    const uint8_t *eeprom = memory_images.eeprom_image.data();
    const uint32_t extent = memory_images.eeprom_extent;
    code = link_adapter().write_block != nullptr ? write_blocks(BLOCK_EEPROM, eeprom, extent)
                                                 : write_bytes(MEM_EEPROM, eeprom, extent);
    if (code != 0) return code;
    code = confirm_writes(memory_images.eeprom_extent);
    if (code != 0) return code;
  }
  if (verifies()) {
    fputs("Verifying...", stderr);
    uint32_t block = identified_target.chip->eeprom_size < VERIFY_BLOCK
                         ? identified_target.chip->eeprom_size
                         : VERIFY_BLOCK;
    // EEPROM is not erased: past the image's extent the chip keeps whatever
    // it held, which no file asked for, so only the written bytes are judged.
    code = verify_blocks(MEM_EEPROM, memory_images.eeprom_image.data(), memory_images.eeprom_extent,
                         block, memory_images.eeprom_extent);
    if (code != 0) return code;
  }
  return finish_memory();
}

int program_fuses() {
  int code = identify_for_writing();
  if (code != 0) return code;
  for (const FuseStep &step : fuse_steps) {
    if ((run_options.fuse_requests & step.request) == 0) continue;
    if (!isp_fuse_exists(step.target)) continue;
    code = write_fuse_step(step);
    if (code != 0) return code;
  }
  return RC_OK;
}
