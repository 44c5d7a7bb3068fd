// The device file's reader on any text: it accepts a file or refuses it
// with its message, and what it accepts holds what the catalogue and the
// bench rely on.
#include <cstring>
#include <string>

#include "chips/device_file.h"
#include "fuzz_support.h"

namespace {

// Clearing the lowest set bit leaves zero only for a single-bit number: 0x40 & 0x3F is 0, but 0x60
// & 0x5F is 0x40. Zero would pass that test too, so it is excluded first.
bool power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

void check_row(const DeviceFileRow &row) {
  fuzz::require(std::strlen(row.name) > 0 && std::strlen(row.name) < DEVICE_NAME_SIZE,
                "a name of 1 to 15 characters");
  fuzz::require(power_of_two(row.flash_bytes) && row.flash_bytes <= DEVICE_FILE_FLASH_LIMIT,
                "a flash the image holds");
  // Two powers of two always divide evenly, smaller into larger, so the size comparison is enough;
  // being strict, it also demands at least two pages.
  fuzz::require(power_of_two(row.flash_page_bytes) && row.flash_page_bytes < row.flash_bytes &&
                    row.flash_page_bytes <= DEVICE_FILE_PAGE_LIMIT,
                "a page that divides the flash");
  fuzz::require(power_of_two(row.eeprom_bytes) && row.eeprom_bytes <= DEVICE_FILE_EEPROM_LIMIT,
                "an EEPROM the image holds");
  fuzz::require(row.fuse_bytes == 2 || row.fuse_bytes == 3, "two or three fuse bytes");
  fuzz::require((row.mask[1] & 0x20) == 0, "SPIEN left out of the high mask");
  // The byte number counts from 1, and 0 skips the mask test, which would otherwise index
  // mask[-1]. With byte 2 and bits 0x80, mask[1] must contain 0x80.
  for (const DeviceFileBits *bits : {&row.rstdisbl, &row.dwen, &row.cksel})
    fuzz::require(bits->byte <= 3 &&
                      (bits->byte == 0 || (row.mask[bits->byte - 1] & bits->mask) == bits->mask),
                  "lock-out bits within the masks");
  fuzz::require(row.flash_us > 0 && row.eeprom_us > 0 && row.erase_us > 0 && row.fuse_us > 0,
                "every write takes time");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  return fuzz::enter_scratch_dir(argc, argv) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  FILE *file = fuzz::memory_stream(text);
  // Zeroed for every input, so no row of an earlier run can satisfy the checks.
  DeviceFile devices{};
  fuzz::quiet_begin();
  const int code = read_device_file(file, "qovik-devices.ini", devices);
  fuzz::quiet_end();
  std::fclose(file);
  fuzz::require(code == 0 || code == 1, "read or refused");
  if (code != 0) return 0;
  // Checked before the loop, which uses the count to index the rows.
  fuzz::require(devices.count >= 0 && devices.count <= DEVICE_FILE_ROWS,
                "at most the rows it holds");
  for (int i = 0; i < devices.count; ++i) {
    const DeviceFileRow &row = devices.rows[static_cast<size_t>(i)];
    check_row(row);
    // Comparing with earlier rows only meets each pair once: row 2 against 0 and 1.
    for (int j = 0; j < i; ++j) {
      const DeviceFileRow &before = devices.rows[static_cast<size_t>(j)];
      fuzz::require(std::strcmp(before.name, row.name) != 0, "names once");
      fuzz::require(std::memcmp(before.signature, row.signature, 3) != 0, "signatures once");
    }
  }
  return 0;
}
