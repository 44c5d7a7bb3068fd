/*
 * Turns a memory image into Intel HEX text on disk. The image is walked in 16-byte pieces, and
 * each piece that is not blank becomes one record with its own checksum. Saving goes through a
 * temporary file beside the destination, which takes the final name only after writing and closing
 * have both succeeded.
 */
#include "bench/hex_save.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr uint32_t RECORD_BYTES = 16;
constexpr uint32_t SEGMENT_BYTES = 0x10000;
constexpr int TEMP_PATH_SIZE = 300;

void write_record(FILE *file, uint8_t type, uint16_t address, const uint8_t *data, uint32_t n) {
  uint32_t sum = n + (address >> 8) + (address & 0xFF) + type;
  fprintf(file, ":%02X%04X%02X", static_cast<unsigned>(n), static_cast<unsigned>(address),
          static_cast<unsigned>(type));
  for (uint32_t i = 0; i < n; ++i) {
    fprintf(file, "%02X", static_cast<unsigned>(data[i]));
    sum += data[i];
  }
  // The two's complement makes the record's bytes add up to 0 modulo 256: the end record sums to
  // 1, so it closes with FF.
  fprintf(file, "%02X\n", static_cast<unsigned>(-sum & 0xFF));
}

bool all_erased(const uint8_t *data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (data[i] != 0xFF) return false;
  return true;
}

}  // namespace

void hex_write_records(FILE *file, const uint8_t *data, uint32_t size) {
  uint32_t segment = 0;
  for (uint32_t address = 0; address < size; address += RECORD_BYTES) {
    uint32_t n = size - address < RECORD_BYTES ? size - address : RECORD_BYTES;
    if (all_erased(data + address, n)) continue;
    // A data record holds 16 address bits. For 0x12340 the segment is 1, sent first, and the data
    // record then carries 2340.
    if (address / SEGMENT_BYTES != segment) {
      segment = address / SEGMENT_BYTES;
      const uint8_t upper[2] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)};
      write_record(file, 0x04, 0, upper, 2);
    }
    write_record(file, 0x00, static_cast<uint16_t>(address % SEGMENT_BYTES), data + address, n);
  }
  write_record(file, 0x01, 0, nullptr, 0);
}

int hex_save(const char *path, const uint8_t *data, uint32_t size) {
  char temp[TEMP_PATH_SIZE];
  int length = snprintf(temp, sizeof temp, "%s.tmp", path);
  if (length < 0 || length >= static_cast<int>(sizeof temp)) return 1;
  // Binary: the file is for other programs to parse, the same bytes on every
  // system.
  FILE *file = fopen(temp, "wb");
  if (file == nullptr) return 1;
  hex_write_records(file, data, data != nullptr ? size : 0);
  bool failed = ferror(file) != 0;
  // Closing flushes buffered output, so a full disk may show up only here.
  if (fclose(file) != 0) failed = true;
  // std::filesystem::rename replaces an existing file on every system; the
  // C library's rename does not on Windows.
  std::error_code error;
  if (!failed) std::filesystem::rename(temp, path, error);
  if (failed || error) {
    remove(temp);
    return 1;
  }
  return 0;
}
