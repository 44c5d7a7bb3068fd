#include "image/hex_writer.h"

#include <array>

namespace {

constexpr uint8_t RECORD_DATA = 0x00;
constexpr uint8_t RECORD_END = 0x01;
constexpr uint8_t RECORD_SEGMENT = 0x02;
constexpr uint32_t SEGMENT_SPAN = 0x10000;  // what one 16-bit record address reaches
constexpr uint16_t SEGMENT_STEP = 0x1000;   // one span, in the segment record's units of 16 bytes
constexpr uint8_t ERASED = 0xFF;

constexpr std::array<char, 16> HEX_DIGITS = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
// ':' + count, address, type + 255 data bytes + checksum + line feed + terminator.
constexpr int RECORD_TEXT_SIZE = 1 + 8 + 2 * 255 + 2 + 1 + 1;

int put_byte(char *text, int at, uint8_t value) {
  text[at] = HEX_DIGITS[value >> 4];
  text[at + 1] = HEX_DIGITS[value & 0x0F];
  return at + 2;
}

bool all_erased(const uint8_t *data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (data[i] != ERASED) return false;
  }
  return true;
}

}  // namespace

// The line is built in one buffer and written at once: a read-out prints
// thousands of records, and one call per record keeps it quick.
void emit_hex_record(FILE *out, const uint8_t *data, uint16_t address, uint8_t count,
                     uint8_t type) {
  char text[RECORD_TEXT_SIZE];
  uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
  int at = 0;
  text[at++] = ':';
  at = put_byte(text, at, count);
  at = put_byte(text, at, static_cast<uint8_t>(address >> 8));
  at = put_byte(text, at, static_cast<uint8_t>(address & 0xFF));
  at = put_byte(text, at, type);
  for (int i = 0; data != nullptr && i < count; ++i) {
    at = put_byte(text, at, data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  at = put_byte(text, at, static_cast<uint8_t>(0x100 - sum));
  text[at++] = '\n';
  text[at] = '\0';
  std::fputs(text, out);
}

void emit_hex_image(FILE *out, const uint8_t *image, uint32_t size, uint8_t per_record) {
  // A record length of 0 would never get through the image.
  uint32_t record_length = per_record == 0 ? 1 : per_record;
  uint16_t address = 0;
  uint16_t segment = 0;
  uint32_t position = 0;
  while (position < size) {
    if (address == 0 && size > SEGMENT_SPAN) {
      const uint8_t segment_bytes[2] = {static_cast<uint8_t>(segment >> 8),
                                        static_cast<uint8_t>(segment & 0xFF)};
      emit_hex_record(out, segment_bytes, 0, 2, RECORD_SEGMENT);
      segment = static_cast<uint16_t>(segment + SEGMENT_STEP);
    }
    uint32_t take = size - position;
    if (take > record_length) take = record_length;
    // A record never runs over the end of a segment: readers differ on where
    // the bytes past it belong, and the next segment record would be missed.
    if (take > SEGMENT_SPAN - address) take = SEGMENT_SPAN - address;
    if (!all_erased(image + position, take))
      emit_hex_record(out, image + position, address, static_cast<uint8_t>(take), RECORD_DATA);
    position += take;
    address = static_cast<uint16_t>(address + take);
  }
  emit_hex_record(out, nullptr, 0, 0, RECORD_END);
}
