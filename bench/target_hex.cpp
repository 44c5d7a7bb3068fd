// Intel HEX records: ":" count(2) address(4) type(2) data(2*count) checksum(2).
// Types 00 data, 01 end of file, 02 extended segment address, 04 extended
// linear address; 03 and 05 (start addresses) are accepted and ignored.
#include "bench/target_hex.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns Intel HEX text into bytes in a caller's memory image. Both entry points share
// read_records, which takes one line at a time, has decode_record turn its digits into bytes,
// checks length and checksum, then acts on the record type. Data lands at a running base plus the
// record's own offset, so address records must precede the data they move. The first error ends
// the read with a reason and 1, and bytes stored by earlier records stay in memory.
constexpr int HEX_LINE_SIZE = 600;  // 255 data bytes need 521 characters

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the hex pairs after the colon into `bytes`; returns their number or -1.
int decode_record(const char *text, uint8_t *bytes, int capacity) {
  int count = 0;
  for (const char *p = text; *p != '\0' && *p != '\r' && *p != '\n'; p += 2) {
    int high = hex_digit(p[0]);
    // An odd digit count ends here with -1, so the step of two never jumps over the terminator.
    int low = p[1] != '\0' ? hex_digit(p[1]) : -1;
    if (high < 0 || low < 0 || count >= capacity) return -1;
    bytes[count++] = static_cast<uint8_t>(high << 4 | low);
  }
  return count;
}

int fail(char *reason, int reason_size, const char *path, uint32_t line, const char *what) {
  if (line == 0) snprintf(reason, static_cast<size_t>(reason_size), "%s: %s", path, what);
  else snprintf(reason, static_cast<size_t>(reason_size), "%s (line %u): %s", path, line, what);
  return 1;
}

}  // namespace

namespace {

// Reads records until the end record or the end of the file; `need_end`
// makes a missing end record an error.
int read_records(FILE *file, const char *path, uint32_t *line_count, uint8_t *memory, uint32_t size,
                 char *reason, int reason_size, bool need_end) {
  char text[HEX_LINE_SIZE];
  uint8_t bytes[HEX_LINE_SIZE / 2];
  uint32_t base = 0;
  uint32_t line = *line_count;
  int result = 0;
  bool ended = false;
  while (!ended && fgets(text, sizeof text, file) != nullptr) {
    ++line;
    // A last line without a newline is accepted because feof is then set; otherwise the buffer
    // filled up mid-line.
    if (strchr(text, '\n') == nullptr && !feof(file)) {
      result = fail(reason, reason_size, path, line, "line too long");
      break;
    }
    if (text[0] == '\r' || text[0] == '\n' || text[0] == '\0') continue;
    int count = text[0] == ':' ? decode_record(text + 1, bytes, sizeof bytes) : -1;
    // Five bytes are count, two address bytes, type and checksum. ":00000001FF" decodes to 5 with
    // a count byte of 0, so it passes. The -1 for bad text fails the first test, before bytes[0]
    // is read.
    if (count < 5 || count != bytes[0] + 5) {
      result = fail(reason, reason_size, path, line, "malformed record");
      break;
    }
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // The checksum byte is part of the sum, so an intact record wraps to 0: 01 + FF = 100 hex,
    // kept as 00.
    if (sum != 0) {
      result = fail(reason, reason_size, path, line, "checksum error");
      break;
    }
    uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t *data = bytes + 4;
    switch (bytes[3]) {
      case 0x00:
        // Added in 64 bits, since a base of FFFF0000 hex plus an offset could wrap and pass as a
        // small address.
        if (static_cast<uint64_t>(base) + offset + bytes[0] > size) {
          result = fail(reason, reason_size, path, line, "data beyond the memory's size");
          break;
        }
        memcpy(memory + base + offset, data, bytes[0]);
        break;
      case 0x01: ended = true; break;
      case 0x02:
        if (bytes[0] != 2) result = fail(reason, reason_size, path, line, "malformed record");
        // A segment of 1000 hex gives base 10000 hex.
        base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4;
        break;
      case 0x04:
        if (bytes[0] != 2) result = fail(reason, reason_size, path, line, "malformed record");
        base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
        break;
      case 0x03:
      case 0x05: break;
      default: result = fail(reason, reason_size, path, line, "unknown record type"); break;
    }
    // The breaks above leave only the switch; this one leaves the loop.
    if (result != 0) break;
  }
  *line_count = line;
  if (result == 0 && need_end && !ended)
    result = fail(reason, reason_size, path, line, "no end record");
  return result;
}

}  // namespace

int target_hex_load(const char *path, uint8_t *memory, uint32_t size, char *reason,
                    int reason_size) {
  FILE *file = fopen(path, "r");
  if (file == nullptr) return fail(reason, reason_size, path, 0, "cannot be read");
  uint32_t line = 0;
  // A missing end record is accepted here, unlike in target_hex_read.
  int result = read_records(file, path, &line, memory, size, reason, reason_size, false);
  fclose(file);
  return result;
}

int target_hex_read(FILE *file, const char *path, uint32_t *line, uint8_t *memory, uint32_t size,
                    char *reason, int reason_size) {
  return read_records(file, path, line, memory, size, reason, reason_size, true);
}
