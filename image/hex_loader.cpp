#include "image/hex_loader.h"

#include <array>
#include <cstring>

namespace {

// The file is read this many bytes at a time: one fread per block instead of
// a library call per character, which was most of the loader's time.
constexpr size_t HEX_READ_BLOCK = 16384;

// The text of one file as it is read, and the block being cut into lines.
struct HexReader {
  FILE *in;
  size_t next;  // the next unread character of `block`
  size_t end;   // how much of `block` holds text
  char block[HEX_READ_BLOCK];
};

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
  uint32_t stored;
};

constexpr int LINE_GOOD = 0;
constexpr int LINE_BAD = 1;

constexpr uint32_t INTEL_TYPE_DATA = 0x00;
constexpr uint32_t INTEL_TYPE_END = 0x01;
constexpr uint32_t INTEL_TYPE_SEGMENT = 0x02;
constexpr uint32_t INTEL_TYPE_START_SEGMENT = 0x03;
constexpr uint32_t INTEL_TYPE_LINEAR = 0x04;
constexpr uint32_t INTEL_TYPE_START_LINEAR = 0x05;

constexpr uint8_t NOT_A_DIGIT = 0xFF;

// The value of every character that is an accepted hex digit, NOT_A_DIGIT
// for every other: upper case only, as the formats are written.
constexpr std::array<uint8_t, 256> make_digit_values() {
  std::array<uint8_t, 256> values{};
  for (uint8_t &v : values) v = NOT_A_DIGIT;
  for (int c = '0'; c <= '9'; ++c) values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c)
    values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
  return values;
}
constexpr std::array<uint8_t, 256> digit_values = make_digit_values();

uint8_t digit_value(char c) { return digit_values[static_cast<uint8_t>(c)]; }

// Two digits as one byte; false at a bad digit or the end of the text,
// which ends the line, so where the cursor then stands does not matter.
bool take_byte(const char **cursor, uint8_t *value) {
  const uint8_t high = digit_value((*cursor)[0]);
  if (high == NOT_A_DIGIT) return false;
  const uint8_t low = digit_value((*cursor)[1]);
  if (low == NOT_A_DIGIT) return false;
  *cursor += 2;
  *value = static_cast<uint8_t>(high << 4 | low);
  return true;
}

// Reads `count` data bytes and stores those that fall inside the image. An
// address is compared with the length before it moves, so bytes beyond the
// image are dropped and the extent never passes the length.
int take_data_bytes(const char **cursor, uint32_t count, uint64_t address, ImageTarget *target,
                    uint8_t *checksum) {
  const uint64_t start = address;
  int verdict = LINE_GOOD;
  uint8_t sum = *checksum;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t value = 0;
    if (!take_byte(cursor, &value)) {
      verdict = LINE_BAD;
      break;
    }
    sum = static_cast<uint8_t>(sum + value);
    if (address >= target->length) {
      ++target->dropped;
      continue;
    }
    target->image[address] = value;
    ++address;
    ++target->stored;
  }
  *checksum = sum;
  // The address moved only over stored bytes, all of them inside the image.
  if (address != start && address > *target->extent)
    *target->extent = static_cast<uint32_t>(address);
  return verdict;
}

// A 16-bit base from a type 02 or 04 record.
int take_base(const char **cursor, uint32_t count, uint8_t *checksum, uint16_t *base) {
  if (count != 2) return LINE_BAD;
  uint32_t value = take_hex_digits(cursor, 4, checksum);
  if (value == HEX_DIGIT_ERROR || value == 0xFFFF) return LINE_BAD;
  *base = static_cast<uint16_t>(value);
  return LINE_GOOD;
}

int intel_body(const char **cursor, uint32_t count, uint32_t offset, uint32_t type, HexBases *bases,
               ImageTarget *target, uint8_t *checksum) {
  switch (type) {
    case INTEL_TYPE_DATA: {
      // Both bases add, and the sum does not wrap at 64 KiB. It is kept wide
      // so that a record far above the image cannot wrap round into it.
      uint64_t address = static_cast<uint64_t>(offset) +
                         16u * static_cast<uint64_t>(bases->segment) +
                         65536u * static_cast<uint64_t>(bases->linear);
      return take_data_bytes(cursor, count, address, target, checksum);
    }
    case INTEL_TYPE_END:
      // Not the end of reading: later lines still load.
      return count == 0 ? LINE_GOOD : LINE_BAD;
    case INTEL_TYPE_SEGMENT: return take_base(cursor, count, checksum, &bases->segment);
    case INTEL_TYPE_LINEAR: return take_base(cursor, count, checksum, &bases->linear);
    case INTEL_TYPE_START_SEGMENT:
    case INTEL_TYPE_START_LINEAR:
      // A start address means nothing to a programmer: its digits only count
      // towards the checksum, and a bad digit just ends the field.
      if (count != 4) return LINE_BAD;
      take_hex_digits(cursor, 8, checksum);
      return LINE_GOOD;
    default: return LINE_BAD;
  }
}

// cursor stands after the ':'.
int intel_record(const char *cursor, HexBases *bases, ImageTarget *target) {
  uint8_t checksum = 0;
  uint32_t count = take_hex_digits(&cursor, 2, &checksum);
  uint32_t offset = take_hex_digits(&cursor, 4, &checksum);
  uint32_t type = take_hex_digits(&cursor, 2, &checksum);
  if (count == HEX_DIGIT_ERROR || offset == HEX_DIGIT_ERROR || type > INTEL_TYPE_START_LINEAR)
    return LINE_BAD;
  if (intel_body(&cursor, count, offset, type, bases, target, &checksum) != LINE_GOOD)
    return LINE_BAD;
  if (take_hex_digits(&cursor, 2, &checksum) == HEX_DIGIT_ERROR) return LINE_BAD;
  return checksum == 0 ? LINE_GOOD : LINE_BAD;
}

// cursor stands on the character after the 'S'. Only S1, S2 and S3 carry
// data; every other S line (header, count, termination) is passed over.
int s_record(const char *cursor, ImageTarget *target) {
  int address_bytes = 0;
  switch (*cursor) {
    case '1': address_bytes = 2; break;
    case '2': address_bytes = 3; break;
    case '3': address_bytes = 4; break;
    default: return LINE_GOOD;
  }
  ++cursor;
  uint8_t checksum = 0;
  uint32_t count = take_hex_digits(&cursor, 2, &checksum);
  if (count == HEX_DIGIT_ERROR || count < static_cast<uint32_t>(address_bytes) + 1) return LINE_BAD;
  uint32_t address = take_hex_digits(&cursor, 2 * address_bytes, &checksum);
  if (address == HEX_DIGIT_ERROR) return LINE_BAD;
  uint32_t data_count = count - static_cast<uint32_t>(address_bytes) - 1;
  if (take_data_bytes(&cursor, data_count, address, target, &checksum) != LINE_GOOD)
    return LINE_BAD;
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
  return static_cast<int8_t>(line[0]) < 0x20 ? LINE_GOOD : LINE_BAD;
}

}  // namespace

uint32_t take_hex_digits(const char **cursor, int count, uint8_t *checksum) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    char c = **cursor;
    // The end of the text stops here for good: every later read fails too.
    if (c == '\0') return HEX_DIGIT_ERROR;
    ++*cursor;
    uint8_t digit = digit_value(c);
    if (digit == NOT_A_DIGIT) return HEX_DIGIT_ERROR;
    value = value << 4 | static_cast<uint32_t>(digit);
    if (i % 2 == 1) *checksum = static_cast<uint8_t>(*checksum + (value & 0xFF));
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
      int partner = c == '\r' ? int{'\n'} : int{'\r'};
      if (next != partner && next != EOF) ungetc(next, in);
      buffer[n++] = '\n';
      break;
    }
    buffer[n++] = static_cast<char>(c);
  }
  if (size > 0) buffer[n] = '\0';
  return n;
}

namespace {

// false at the end of the file or on a read error (feof/ferror tell which).
bool refill(HexReader *reader) {
  reader->next = 0;
  reader->end = std::fread(reader->block, 1, sizeof reader->block, reader->in);
  return reader->end > 0;
}

// The next line, cut as read_text_line cuts it from the stream: at most
// size - 1 characters, each line end stored as one line feed, the other
// character of a CR LF or LF CR pair taken with it, even across blocks.
int read_block_line(HexReader *reader, char *line, int size) {
  int n = 0;
  while (n < size - 1) {
    if (reader->next == reader->end && !refill(reader)) break;
    const char *from = reader->block + reader->next;
    size_t room = reader->end - reader->next;
    if (room > static_cast<size_t>(size - 1 - n)) room = static_cast<size_t>(size - 1 - n);
    // The line ends at the first CR or LF, whichever comes first.
    const void *lf = std::memchr(from, '\n', room);
    size_t run = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - from) : room;
    const void *cr = std::memchr(from, '\r', run);
    if (cr != nullptr) run = static_cast<size_t>(static_cast<const char *>(cr) - from);
    std::memcpy(line + n, from, run);
    n += static_cast<int>(run);
    reader->next += run;
    if (run == room) continue;
    const char partner = from[run] == '\r' ? '\n' : '\r';
    ++reader->next;
    if ((reader->next < reader->end || refill(reader)) && reader->block[reader->next] == partner) {
      ++reader->next;
    }
    line[n++] = '\n';
    break;
  }
  if (size > 0) line[n] = '\0';
  return n;
}

// A passed-over line with something in it: a file of only such lines is not
// a hex file, one of only empty lines is an empty file.
bool holds_text(const char *line) {
  for (const char *p = line; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return true;
  return false;
}

void count_line(const char *line, HexFileCounts *counts) {
  if (line[0] == ':' || (line[0] == 'S' && line[1] >= '0' && line[1] <= '9')) {
    ++counts->records;
  } else if (holds_text(line)) {
    ++counts->text_lines;
  }
}

}  // namespace

int load_hex_file(FILE *in, uint8_t *image, uint32_t length, uint32_t *extent, uint32_t *dropped) {
  HexFileCounts counts{};
  const int result = load_hex_file_counted(in, image, length, extent, &counts);
  if (dropped != nullptr) *dropped += counts.dropped;
  return result;
}

int load_hex_file_counted(FILE *in, uint8_t *image, uint32_t length, uint32_t *extent,
                          HexFileCounts *counts) {
  ImageTarget target = {image, length, extent, 0, 0};
  HexReader reader;
  reader.in = in;
  reader.next = 0;
  reader.end = 0;
  char line[HEX_LINE_BUFFER_SIZE];
  HexBases bases{};
  int line_number = 0;
  int result = -1;
  while (read_block_line(&reader, line, sizeof line) > 0) {
    ++line_number;
    count_line(line, counts);
    if (parse_line(line, &bases, &target) != LINE_GOOD) {
      result = line_number;
      break;
    }
  }
  if (result < 0 && std::feof(in)) result = 0;
  counts->dropped += target.dropped;
  counts->stored += target.stored;
  return result;
}
