// Identification of the target, chip erase, the SCK test clock and read-out.
#include "isp/operations.h"

#include <cstdio>

#include "chips/chip_table.h"
#include "image/chip_report.h"
#include "image/hex_writer.h"
#include "image/memory_images.h"
#include "isp/isp.h"
#include "isp/progress.h"
#include "isp/result_codes.h"
#include "isp/run_options.h"
#include "isp/target.h"
#include "link/line_driver.h"
#include "link/link_open.h"

namespace {

constexpr uint32_t READ_BLOCK = 256;
constexpr int SIGNATURE_READS = 6;  // at most, at identification
constexpr uint8_t HEX_RECORD_LENGTH = 32;
constexpr int CLOCK_TEST_PULSES = 10000;

// The texts open_link hands back: a recognised cable, a missing port, no
// power; after a failure, the system's reason where the platform knows one.
void print_link_messages(const LinkMessages &messages) {
  if (messages.notice != nullptr) fputs(messages.notice, stderr);
  if (messages.fault != nullptr) fputs(messages.fault, stderr);
  if (messages.reason != nullptr) fprintf(stderr, "%s\n", messages.reason);
}

// Opens the link of the run's settings and prints what it said: 0 open.
int open_run_link() {
  LinkMessages messages{nullptr, nullptr, nullptr};
  const int opened = open_link(link_settings, messages);
  print_link_messages(messages);
  return opened;
}

constexpr int HINTED_NAMES = 3;

// A name forced with -T that matched nothing, and the rows nearest to it.
void print_name_hint() {
  if (run_options.forced_name[0] == '\0') return;
  std::array<const ChipSpec *, HINTED_NAMES> rows{};
  const int found = nearest_chip_names(run_options.forced_name, rows.data(), HINTED_NAMES);
  fprintf(stderr, "hint: -T%s names no device; nearest:", run_options.forced_name);
  for (int i = 0; i < found; ++i)
    fprintf(stderr, "%s %s", i == 0 ? "" : ",", rows[static_cast<size_t>(i)]->name);
  fputc('\n', stderr);
}

// After "Device connection failed." at identification: what to check, in
// the order the causes are most often found.
void hint_connection() {
  fputs("hint: check the wiring to the target and that the target is powered.\n", stderr);
  fputs("hint: check that -P names the port and the cable in use (default -PC1).\n", stderr);
  fputs("hint: a slowly clocked target needs a longer bit delay than -D3: try -D10, then -D50.\n",
        stderr);
}

// After "Locked device or Synchronization failed.": how a locked chip is
// made readable again.
void hint_locked() {
  fputs(
      "hint: a locked chip is unlocked by a chip erase (-E), which erases the flash, the "
      "EEPROM (unless EESAVE is programmed) and the lock bits, not the fuses.\n",
      stderr);
}

void print_identity() {
  switch (identified_target.chip->id) {
    case CHIP_ID_TERMINATOR:
      fprintf(stderr, "Unknown device (%02X-%02X-%02X).\n", identified_target.signature[0],
              identified_target.signature[1], identified_target.signature[2]);
      if (run_options.forced_name[0] != '\0') {
        print_name_hint();
      } else {
        fputs(
            "hint: -T<name> takes the chip for a catalogue device; a section in "
            "qovik-devices.ini adds a part the catalogue lacks.\n",
            stderr);
      }
      break;
    case CHIP_ID_LOCKED:
      fputs("Locked device or Synchronization failed.\n", stderr);
      // An erase is what the run is about to try.
      if (run_options.command != COMMAND_ERASE) hint_locked();
      break;
    default: fprintf(stderr, "Detected device is AT%s.\n", identified_target.chip->name); break;
  }
}

uint32_t eeprom_block_size() {
  return identified_target.chip->eeprom_size < READ_BLOCK ? identified_target.chip->eeprom_size
                                                          : READ_BLOCK;
}

void read_signature(std::array<uint8_t, 3> &bytes) {
  isp_read_block(MEM_SIGNATURE, 0, 3, bytes.data());
}

// One flipped bit can name another device, whose fuse forms and masks would
// then be used: the signature counts only when two reads in a row agree.
int read_agreed_signature() {
  std::array<uint8_t, 3> previous{}, next{};
  read_signature(previous);
  for (int i = 1; i < SIGNATURE_READS; ++i) {
    read_signature(next);
    if (next == previous) {
      identified_target.signature = next;
      return RC_OK;
    }
    previous = next;
  }
  fputs("Device connection failed.\n", stderr);
  return RC_DEVICE_ERROR;
}

bool reads_as_locked(const std::array<uint8_t, 3> &bytes) {
  return find_chip(bytes.data(), "")->id == CHIP_ID_LOCKED;
}

// After the erase and the return to programming mode: a chip that still
// reads as locked, or as another chip, was not erased.
int confirm_erased() {
  std::array<uint8_t, 3> after{};
  read_signature(after);
  if (reads_as_locked(after)) {
    fputs("Locked device or Synchronization failed.\n", stderr);
    return RC_DEVICE_ERROR;
  }
  // A chip that read as locked before, whatever name was forced, is known
  // only now.
  bool same = reads_as_locked(identified_target.signature)
                  ? is_device_row(*find_chip(after.data(), ""))
                  : after == identified_target.signature;
  if (same) return RC_OK;
  fputs("Device connection failed.\n", stderr);
  return RC_DEVICE_ERROR;
}

// An interrupted read stops where it is and prints nothing of the memory.
bool interrupted_read() {
  if (link_interrupted() == 0) return false;
  progress_clear();
  return true;
}

int read_flash() {
  fputs("Reading Flash...", stderr);
  const uint32_t size = identified_target.chip->flash_size;
  for (uint32_t at = 0; at < size; at += READ_BLOCK) {
    if (interrupted_read()) return RC_FAILED;
    progress_show(at, size);
    isp_read_block(MEM_FLASH, at, READ_BLOCK, memory_images.flash_image.data() + at,
                   at + READ_BLOCK < size ? READ_BLOCK : 0);
  }
  progress_clear();
  int code = confirm_target();
  if (code != 0) return code;
  fputs("Passed.\n", stderr);
  emit_hex_image(stdout, memory_images.flash_image.data(), identified_target.chip->flash_size,
                 HEX_RECORD_LENGTH);
  return 0;
}

int read_eeprom() {
  fputs("Reading EEPROM...", stderr);
  uint32_t block = eeprom_block_size();
  const uint32_t size = identified_target.chip->eeprom_size;
  for (uint32_t at = 0; block != 0 && at < size; at += block) {
    if (interrupted_read()) return RC_FAILED;
    progress_show(at, size);
    isp_read_block(MEM_EEPROM, at, block, memory_images.eeprom_image.data() + at,
                   at + block < size ? block : 0);
  }
  progress_clear();
  int code = confirm_target();
  if (code != 0) return code;
  fputs("Passed.\n", stderr);
  emit_hex_image(stdout, memory_images.eeprom_image.data(), identified_target.chip->eeprom_size,
                 HEX_RECORD_LENGTH);
  return 0;
}

}  // namespace

int identify_target() {
  if (identified_target.chip != nullptr) return RC_OK;
  if (open_run_link() != 0) return RC_LINK_ERROR;
  if (enter_isp_mode() != 0 || read_agreed_signature() != 0) {
    hint_connection();
    return RC_DEVICE_ERROR;
  }
  identified_target.chip = find_chip(identified_target.signature.data(), run_options.forced_name);
  print_identity();
  return RC_OK;
}

int confirm_target() {
  std::array<uint8_t, 3> again{};
  read_signature(again);
  if (again == identified_target.signature) return RC_OK;
  fputs("Device connection failed.\n", stderr);
  return RC_DEVICE_ERROR;
}

int confirm_locked_target() {
  std::array<uint8_t, 3> again{};
  read_signature(again);
  if (again == identified_target.signature || reads_as_locked(again)) return RC_OK;
  fputs("Device connection failed.\n", stderr);
  return RC_DEVICE_ERROR;
}

int confirm_readable() {
  uint8_t answer = 0;
  if (isp_read_fuse(FUSE_LOCK, &answer) != 0) return RC_OK;
  if (isp_lock_bits_read(answer) != 0) return RC_OK;
  fputs("Locked device or Synchronization failed.\n", stderr);
  hint_locked();
  return RC_DEVICE_ERROR;
}

// What the programmer cannot reach is refused with one line. Only a board's
// boot loader lacks these, which programs its own chip's flash (and some
// its EEPROM), so the lines speak of one.
int refuse_without(AdapterAbility ability, const char *text) {
  if (link_can(ability) != 0) return RC_OK;
  fputs(text, stderr);
  return RC_LINK_ERROR;
}

int run_erase() {
  int code = identify_target();
  if (code != 0) return code;
  code = refuse_without(ABILITY_CHIP_ERASE, "A boot loader cannot erase the chip (-E).\n");
  if (code != 0) return code;
  if (identified_target.chip->id == CHIP_ID_TERMINATOR) return RC_DEVICE_ERROR;
  code = isp_chip_erase();
  if (code != 0) return code;
  code = confirm_erased();
  if (code != 0) return code;
  fputs("Erased.\n", stderr);
  return RC_OK;
}

int run_clock_test() {
  if (open_run_link() != 0) return RC_LINK_ERROR;
  if (link_can(ABILITY_SCK_PULSE) == 0) {
    fputs("This programmer cannot pulse SCK on its own: there is no clock test (-Z) on it.\n",
          stderr);
    return RC_LINK_ERROR;
  }
  fputs("1000Hz test pulse on SCK. This takes a time...", stderr);
  for (int i = 0; i < CLOCK_TEST_PULSES; ++i) {
    wait_ms(1);
    link_clock_pulse();
  }
  link_flush();
  return RC_OK;
}

int run_read(ReadTarget target) {
  int code = identify_target();
  if (code != 0) return code;
  if (!is_device_row(*identified_target.chip)) return RC_DEVICE_ERROR;
  if (target == READ_FUSES)
    code =
        refuse_without(ABILITY_FUSES, "A boot loader cannot read or write fuses and lock bits.\n");
  if (target == READ_EEPROM)
    code = refuse_without(ABILITY_EEPROM, "This boot loader cannot reach the EEPROM.\n");
  if (code != 0) return code;
  if (target == READ_FLASH || target == READ_EEPROM) {
    code = confirm_readable();
    if (code != 0) return code;
  }
  switch (target) {
    case READ_FLASH: return read_flash();
    case READ_EEPROM: return read_eeprom();
    case READ_FUSES: {
      FuseCalBytes bytes{};
      isp_read_fuse_cal(bytes);
      report_fuses(*identified_target.chip, bytes);
      return RC_OK;
    }
    default: report_chip(*identified_target.chip, identified_target.signature.data()); return RC_OK;
  }
}
