#include "image/hex_loader.h"

namespace {

// Bases set by the address records, kept from line to line within one file.
struct HexBases {
  uint16_t segment;  // type 02, in units of 16 bytes
  uint16_t linear;   // type 04, in units of 64 KiB
};

// Where one file's data bytes go.
struct ImageTarget {
  uint8_t *image;
  uint32_t length;
  uint32_t *extent;
  uint32_t dropped;  // data bytes at or past the length
};

constexpr int LINE_GOOD = 0;
constexpr int LINE_BAD = 1;

constexpr uint32_t INTEL_TYPE_DATA = 0x00;
constexpr uint32_t INTEL_TYPE_END = 0x01;
constexpr uint32_t INTEL_TYPE_SEGMENT = 0x02;
constexpr uint32_t INTEL_TYPE_START_SEGMENT = 0x03;
constexpr uint32_t INTEL_TYPE_LINEAR = 0x04;
constexpr uint32_t INTEL_TYPE_START_LINEAR = 0x05;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` data bytes and stores those that fall inside the image. An
// address is compared with the length before it moves, so bytes beyond the
// image are dropped and the extent never passes the length.
int take_data_bytes(const char **cursor, uint32_t count, uint64_t address, ImageTarget *target, uint8_t *checksum) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = take_hex_digits(cursor, 2, checksum);
    if (value == HEX_DIGIT_ERROR) return LINE_BAD;
    if (address >= target->length) {
      ++target->dropped;
      continue;
    }
    target->image[address] = uint8_t(value);
    ++address;
    if (address > *target->extent) *target->extent = uint32_t(address);
  }
  return LINE_GOOD;
}

// A 16-bit base from a type 02 or 04 record.
int take_base(const char **cursor, uint32_t count, uint8_t *checksum, uint16_t *base) {
  if (count != 2) return LINE_BAD;
  uint32_t value = take_hex_digits(cursor, 4, checksum);
  if (value == HEX_DIGIT_ERROR || value == 0xFFFF) return LINE_BAD;
  *base = uint16_t(value);
  return LINE_GOOD;
}

int intel_body(const char **cursor, uint32_t count, uint32_t offset, uint32_t type, HexBases *bases,
               ImageTarget *target, uint8_t *checksum) {
  switch (type) {
    case INTEL_TYPE_DATA: {
      // Both bases add, and the sum does not wrap at 64 KiB. It is kept wide
      // so that a record far above the image cannot wrap round into it.
      uint64_t address = uint64_t(offset) + 16u * uint64_t(bases->segment) + 65536u * uint64_t(bases->linear);
      return take_data_bytes(cursor, count, address, target, checksum);
    }
    case INTEL_TYPE_END:
      // Not the end of reading: later lines still load.
      return count == 0 ? LINE_GOOD : LINE_BAD;
    case INTEL_TYPE_SEGMENT:
      return take_base(cursor, count, checksum, &bases->segment);
    case INTEL_TYPE_LINEAR:
      return take_base(cursor, count, checksum, &bases->linear);
    case INTEL_TYPE_START_SEGMENT:
    case INTEL_TYPE_START_LINEAR:
      // A start address means nothing to a programmer: its digits only count
      // towards the checksum, and a bad digit just ends the field.
      if (count != 4) return LINE_BAD;
      take_hex_digits(cursor, 8, checksum);
      return LINE_GOOD;
    default:
      return LINE_BAD;
  }
}

// cursor stands after the ':'.
int intel_record(const char *cursor, HexBases *bases, ImageTarget *target) {
  uint8_t checksum = 0;
  uint32_t count = take_hex_digits(&cursor, 2, &checksum);
  uint32_t offset = take_hex_digits(&cursor, 4, &checksum);
  uint32_t type = take_hex_digits(&cursor, 2, &checksum);
  if (count == HEX_DIGIT_ERROR || offset == HEX_DIGIT_ERROR || type > INTEL_TYPE_START_LINEAR) return LINE_BAD;
  if (intel_body(&cursor, count, offset, type, bases, target, &checksum) != LINE_GOOD) return LINE_BAD;
  if (take_hex_digits(&cursor, 2, &checksum) == HEX_DIGIT_ERROR) return LINE_BAD;
  return checksum == 0 ? LINE_GOOD : LINE_BAD;
}

// cursor stands on the character after the 'S'. Only S1, S2 and S3 carry
// data; every other S line (header, count, termination) is passed over.
int s_record(const char *cursor, ImageTarget *target) {
  int address_bytes;
  switch (*cursor) {
    case '1': address_bytes = 2; break;
    case '2': address_bytes = 3; break;
    case '3': address_bytes = 4; break;
    default: return LINE_GOOD;
  }
  ++cursor;
  uint8_t checksum = 0;
  uint32_t count = take_hex_digits(&cursor, 2, &checksum);
  if (count == HEX_DIGIT_ERROR || count < uint32_t(address_bytes) + 1) return LINE_BAD;
  uint32_t address = take_hex_digits(&cursor, 2 * address_bytes, &checksum);
  if (address == HEX_DIGIT_ERROR) return LINE_BAD;
  uint32_t data_count = count - uint32_t(address_bytes) - 1;
  if (take_data_bytes(&cursor, data_count, address, target, &checksum) != LINE_GOOD) return LINE_BAD;
  // A missing or broken checksum is a bad line, even where the bytes before
  // it happen to sum to FF already.
  if (take_hex_digits(&cursor, 2, &checksum) == HEX_DIGIT_ERROR) return LINE_BAD;
  return checksum == 0xFF ? LINE_GOOD : LINE_BAD;
}

int parse_line(const char *line, HexBases *bases, ImageTarget *target) {
  switch (line[0]) {
    case ':': return intel_record(line + 1, bases, target);
    case 'S': return s_record(line + 1, target);
    default: break;
  }
  // Empty lines, control characters and bytes of 0x80 and above are passed
  // over; any other printable start, a blank included, is a bad line.
  return int8_t(line[0]) < 0x20 ? LINE_GOOD : LINE_BAD;
}

}  // namespace

uint32_t take_hex_digits(const char **cursor, int count, uint8_t *checksum) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    char c = **cursor;
    // The end of the text stops here for good: every later read fails too.
    if (c == '\0') return HEX_DIGIT_ERROR;
    ++*cursor;
    int digit = digit_value(c);
    if (digit < 0) return HEX_DIGIT_ERROR;
    value = value << 4 | uint32_t(digit);
    if (i % 2 == 1) *checksum = uint8_t(*checksum + (value & 0xFF));
  }
  return value;
}

int read_text_line(FILE *in, char *buffer, int size) {
  int n = 0;
  while (n < size - 1) {
    int c = getc(in);
    if (c == EOF) break;
    if (c == '\r' || c == '\n') {
      // The other character of a CR LF or LF CR pair belongs to this line
      // end; anything else starts the next line.
      int next = getc(in);
      int partner = c == '\r' ? '\n' : '\r';
      if (next != partner && next != EOF) ungetc(next, in);
      buffer[n++] = '\n';
      break;
    }
    buffer[n++] = char(c);
  }
  if (size > 0) buffer[n] = '\0';
  return n;
}

int load_hex_file(FILE *in, uint8_t *image, uint32_t length, uint32_t *extent, uint32_t *dropped) {
  ImageTarget target = {image, length, extent, 0};
  char line[HEX_LINE_BUFFER_SIZE];
  HexBases bases{};
  int line_number = 0;
  int result = -1;
  while (read_text_line(in, line, sizeof line) > 0) {
    ++line_number;
    if (parse_line(line, &bases, &target) != LINE_GOOD) {
      result = line_number;
      break;
    }
  }
  if (result < 0 && std::feof(in)) result = 0;
  if (dropped != nullptr) *dropped += target.dropped;
  return result;
}
