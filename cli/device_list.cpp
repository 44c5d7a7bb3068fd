#include "cli/device_list.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chips/chip_table.h"
#include "chips/device_file.h"
#include "image/text_file.h"
#include "isp/result_codes.h"

namespace {

constexpr int REASON_SIZE = 96;
constexpr uint16_t LEAST_ERASE_WAIT_MS = 40;
constexpr uint8_t LOCK_BOTH_PROGRAMMED = 0xFC;
constexpr uint8_t SPIEN_IN_HIGH = 0x20;
// The usage text names the first 64 rows of the catalogue, fixed text; the
// rows after them are listed by show_added_parts.
constexpr int USAGE_LISTED_ROWS = 64;

// Whole milliseconds that cover a self-timed write, with one to spare.
uint16_t wait_ms_for(uint32_t us) { return static_cast<uint16_t>((us + 999) / 1000 + 1); }

uint16_t erase_wait_ms_for(uint32_t us) {
  const auto ms = static_cast<uint16_t>((us + 999) / 1000);
  return ms > LEAST_ERASE_WAIT_MS ? ms : LEAST_ERASE_WAIT_MS;
}

// A busy EEPROM location reads as one value or as it and its complement:
// the value never polled for is the one the complement rule covers both with.
uint8_t poll_value_for(const DeviceFileRow &row) {
  const uint8_t last = row.readback_eeprom[1];
  return last != 0x00 ? last : static_cast<uint8_t>(~row.readback_eeprom[0]);
}

FuseBits fuse_bits_of(const DeviceFileBits &bits) {
  return FuseBits{static_cast<FuseByte>(bits.byte), bits.mask};
}

ChipSpec chip_row_of(const DeviceFileRow &row) {
  ChipSpec chip{};
  chip.name = row.name;
  std::memcpy(chip.signature, row.signature, 3);
  chip.flash_size = row.flash_bytes;
  chip.page_size = static_cast<uint16_t>(row.flash_page_bytes);
  chip.eeprom_size = row.eeprom_bytes;
  chip.flash_wait_ms = wait_ms_for(row.flash_us);
  chip.eeprom_wait_ms = wait_ms_for(row.eeprom_us);
  chip.erase_wait_ms = erase_wait_ms_for(row.erase_us);
  chip.poll_value = poll_value_for(row);
  chip.default_lock = LOCK_BOTH_PROGRAMMED;
  // The regular instruction forms of today's parts: low and high fuse, and
  // the extended one where there are three.
  chip.fuse_class = static_cast<int8_t>(row.fuse_bytes == 3 ? 6 : 5);
  chip.cal_count = static_cast<int8_t>(row.cal_bytes);
  chip.fuse_mask_low = row.mask[0];
  chip.fuse_mask_high = row.mask[1];
  chip.fuse_mask_ext = row.fuse_bytes == 3 ? row.mask[2] : 0;
  chip.quirk = QUIRK_NONE;
  // The file's high fuse mask leaves SPIEN out: it is bit 5 of that byte.
  chip.lock_out = LockOutBits{fuse_bits_of(row.rstdisbl), fuse_bits_of(row.dwen),
                              fuse_bits_of(row.cksel), FuseBits{FUSE_BYTE_HIGH, SPIEN_IN_HIGH}};
  return chip;
}

// A part the catalogue has by name or by signature: the line and the reason.
uint32_t known_part(const DeviceFileRow &row, char *reason, size_t size) {
  // By its name as written and, in any case, with its AT, as -T finds rows.
  std::array<char, DEVICE_NAME_SIZE + 2> with_at{};
  std::snprintf(with_at.data(), with_at.size(), "AT%s", row.name);
  const ChipSpec *by_name = find_chip(row.signature, row.name);
  if (by_name->id == CHIP_ID_TERMINATOR) by_name = find_chip(row.signature, with_at.data());
  if (by_name->id != CHIP_ID_TERMINATOR) {
    std::snprintf(reason, size, "AT%s is known as AT%s", row.name, by_name->name);
    return row.line;
  }
  const ChipSpec *by_signature = find_chip(row.signature, "");
  if (by_signature->id != CHIP_ID_TERMINATOR) {
    std::snprintf(reason, size, "signature %02X %02X %02X is known as %s%s", row.signature[0],
                  row.signature[1], row.signature[2], is_device_row(*by_signature) ? "AT" : "",
                  by_signature->name);
    return row.signature_line;
  }
  return 0;
}

// The usage text's families, in its order; the last takes any other name.
struct Family {
  const char *prefix;  // of the name without "AT"
  const char *label;
};

// clang-format off
constexpr std::array<Family, 7> families = {{
    {"90S", "AT90S"}, {"tiny", "ATtiny"}, {"mega", "ATmega"}, {"90CAN", "AT90CAN"},
    {"90PWM", "AT90PWM"}, {"90USB", "AT90USB"}, {"", "AT"},
}};
// clang-format on

size_t family_of(const char *name) {
  for (size_t i = 0; i < families.size(); ++i)
    if (std::strncmp(name, families[i].prefix, std::strlen(families[i].prefix)) == 0) return i;
  return families.size() - 1;
}

// The part's number after its family, "8U2" -> 8, for the list's order.
unsigned long number_of(const char *name) {
  return std::strtoul(name + std::strlen(families[family_of(name)].prefix), nullptr, 10);
}

bool listed_before(const char *a, const char *b) {
  const size_t family_a = family_of(a), family_b = family_of(b);
  if (family_a != family_b) return family_a < family_b;
  const unsigned long number_a = number_of(a), number_b = number_of(b);
  if (number_a != number_b) return number_a < number_b;
  return std::strcmp(a, b) < 0;
}

}  // namespace

void show_added_parts(FILE *out) {
  std::array<const char *, CHIP_ROW_COUNT + ADDED_CHIP_ROWS> names{};
  size_t count = 0;
  for (size_t i = USAGE_LISTED_ROWS; i < chip_table.size(); ++i)
    if (is_device_row(chip_table[i])) names[count++] = chip_table[i].name;
  for (int i = 0; i < added_chips.count; ++i)
    names[count++] = added_chips.rows[static_cast<size_t>(i)].name;
  std::sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count), listed_before);
  std::fputs("Also supported:\n", out);
  for (size_t i = 0; i < count; ++i) {
    const size_t family = family_of(names[i]);
    const bool first = i == 0 || family_of(names[i - 1]) != family;
    const bool last = i + 1 == count || family_of(names[i + 1]) != family;
    if (first) std::fprintf(out, "%s ", families[family].label);
    std::fprintf(out, "%s%s", names[i] + std::strlen(families[family].prefix), last ? "\n" : ",");
  }
}

int add_devices_from(FILE *file, const char *name) {
  DeviceFile device_file{};
  if (read_device_file(file, name, device_file) != 0) return RC_FILE_ERROR;
  std::array<char, REASON_SIZE> reason{};
  for (int i = 0; i < device_file.count; ++i) {
    const DeviceFileRow &row = device_file.rows[static_cast<size_t>(i)];
    const uint32_t line = known_part(row, reason.data(), reason.size());
    if (line != 0) {
      device_file_error(name, line, reason.data());
      return RC_FILE_ERROR;
    }
    if (add_chip_row(chip_row_of(row)) != 0) {
      device_file_error(name, row.line, "more parts than the catalogue may add");
      return RC_FILE_ERROR;
    }
  }
  return RC_OK;
}

int load_device_file() {
  FILE *file = nullptr;
  const TextFileFound found = find_text_file(DEVICE_FILE, &file);
  if (found == TEXT_FILE_MISSING) return RC_OK;
  if (found == TEXT_FILE_UNREADABLE) {
    device_file_error(DEVICE_FILE, 0, "cannot read the file");
    return RC_FILE_ERROR;
  }
  const int code = add_devices_from(file, DEVICE_FILE);
  std::fclose(file);
  return code;
}
