// Identification of the target, chip erase, the SCK test clock and read-out.
#include "isp/operations.h"

#include <cstdio>

#include "chips/chip_table.h"
#include "cli/options.h"
#include "image/chip_report.h"
#include "image/hex_writer.h"
#include "isp/isp.h"
#include "isp/progress.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "platform/platform.h"

std::array<uint8_t, 3> signature{};

void reset_identification() { signature.fill(0); }

namespace {

constexpr uint32_t READ_BLOCK = 256;
constexpr uint8_t HEX_RECORD_LENGTH = 32;
constexpr int CLOCK_TEST_PULSES = 10000;

// The texts open_link leaves: a recognised cable, a missing port, no power;
// after a failure, the system's reason where the platform knows one.
void print_link_messages(int opened) {
  if (link_settings.notice != nullptr) fputs(link_settings.notice, stderr);
  if (link_settings.fault != nullptr) fputs(link_settings.fault, stderr);
  char reason[PORT_REASON_SIZE];
  if (opened != 0 && port_failure_reason(reason, sizeof reason) > 0) fprintf(stderr, "%s\n", reason);
}

void print_identity() {
  switch (current_chip->id) {
    case CHIP_ID_TERMINATOR:
      fprintf(stderr, "Unknown device (%02X-%02X-%02X).\n", signature[0], signature[1],
              signature[2]);
      break;
    case CHIP_ID_LOCKED:
      fputs("Locked device or Synchronization failed.\n", stderr);
      break;
    default:
      fprintf(stderr, "Detected device is AT%s.\n", current_chip->name);
      break;
  }
}

bool refused_row() {
  return current_chip->id == CHIP_ID_TERMINATOR || current_chip->id == CHIP_ID_LOCKED;
}

uint32_t eeprom_block_size() {
  return current_chip->eeprom_size < READ_BLOCK ? current_chip->eeprom_size : READ_BLOCK;
}

int read_flash() {
  fputs("Reading Flash...", stderr);
  for (uint32_t at = 0; at < current_chip->flash_size; at += READ_BLOCK) {
    progress_show(at, current_chip->flash_size);
    isp_read_block(MEM_FLASH, at, READ_BLOCK, flash_image.data() + at);
  }
  progress_clear();
  int code = confirm_target();
  if (code != 0) return code;
  fputs("Passed.\n", stderr);
  emit_hex_image(stdout, flash_image.data(), current_chip->flash_size, HEX_RECORD_LENGTH);
  return 0;
}

int read_eeprom() {
  fputs("Reading EEPROM...", stderr);
  uint32_t block = eeprom_block_size();
  for (uint32_t at = 0; block != 0 && at < current_chip->eeprom_size; at += block) {
    progress_show(at, current_chip->eeprom_size);
    isp_read_block(MEM_EEPROM, at, block, eeprom_image.data() + at);
  }
  progress_clear();
  int code = confirm_target();
  if (code != 0) return code;
  fputs("Passed.\n", stderr);
  emit_hex_image(stdout, eeprom_image.data(), current_chip->eeprom_size, HEX_RECORD_LENGTH);
  return 0;
}

}  // namespace

int identify_target() {
  if (current_chip != nullptr) return RC_OK;
  int opened = open_link(link_settings);
  print_link_messages(opened);
  if (opened != 0) return RC_LINK_ERROR;
  if (enter_isp_mode() != 0) return RC_DEVICE_ERROR;
  isp_read_block(MEM_SIGNATURE, 0, 3, signature.data());
  current_chip = find_chip(signature.data(), run_options.forced_name);
  print_identity();
  return RC_OK;
}

int confirm_target() {
  std::array<uint8_t, 3> again{};
  isp_read_block(MEM_SIGNATURE, 0, 3, again.data());
  if (again == signature) return RC_OK;
  fputs("Device connection failed.\n", stderr);
  return RC_DEVICE_ERROR;
}

int run_erase() {
  int code = identify_target();
  if (code != 0) return code;
  if (current_chip->id == CHIP_ID_TERMINATOR) return RC_DEVICE_ERROR;
  code = isp_chip_erase();
  if (code != 0) return code;
  fputs("Erased.\n", stderr);
  return RC_OK;
}

int run_clock_test() {
  int opened = open_link(link_settings);
  print_link_messages(opened);
  if (opened != 0) return RC_LINK_ERROR;
  fputs("1000Hz test pulse on SCK. This takes a time...", stderr);
  for (int i = 0; i < CLOCK_TEST_PULSES; ++i) {
    wait_ms(1);
    link_clock_pulse();
  }
  link_drain();
  return RC_OK;
}

int run_read(char target) {
  int code = identify_target();
  if (code != 0) return code;
  if (refused_row()) return RC_DEVICE_ERROR;
  switch (target) {
    case 'p':
      return read_flash();
    case 'e':
      return read_eeprom();
    case 'f':
      isp_read_fuse_cal();
      report_fuses();
      return RC_OK;
    default:
      report_chip();
      return RC_OK;
  }
}
