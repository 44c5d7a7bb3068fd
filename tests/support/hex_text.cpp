/*
 * Turns byte images into Intel HEX text and back. make_hex cuts the image into rows and has
 * record() format each one it keeps; read_hex_image checks a line's checksum before storing its
 * bytes in an image that begins as 0xFF. Rows left out as erased therefore read back unchanged
 * when the reader is given the image's size.
 */
#include "tests/support/hex_text.h"

#include <cstdio>
#include <sstream>

namespace {

constexpr uint32_t RECORD_BYTES = 16;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `digits` hex digits at `at`, -1 when there are none such.
int hex_value(const std::string &text, size_t at, size_t digits) {
  int value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (at + i >= text.size()) return -1;
    const int digit = hex_digit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::string record(uint8_t type, uint16_t address, const uint8_t *data, size_t count) {
  char text[16];
  // Only the low eight bits matter, so the address is added as its high byte plus the whole value,
  // whose upper part the cast drops.
  auto sum = static_cast<uint8_t>(count + (address >> 8) + address + type);
  snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(count),
           static_cast<unsigned>(address), static_cast<unsigned>(type));
  std::string line = text;
  for (size_t i = 0; i < count; ++i) {
    snprintf(text, sizeof text, "%02X", static_cast<unsigned>(data[i]));
    line += text;
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  // The negated sum makes all bytes of the record add up to 0 modulo 256: an end record sums to
  // 01, so its checksum is FF.
  snprintf(text, sizeof text, "%02X\n", static_cast<unsigned>(static_cast<uint8_t>(-sum)));
  return line + text;
}

bool all_erased(const uint8_t *data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (data[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace

std::string make_hex(const std::vector<uint8_t> &image, uint32_t start) {
  std::string text;
  uint32_t upper = 0;
  for (size_t row = 0; row < image.size(); row += RECORD_BYTES) {
    // The last row may be short: 20 bytes give rows of 16 and 4.
    const size_t count = image.size() - row < RECORD_BYTES ? image.size() - row : RECORD_BYTES;
    if (all_erased(image.data() + row, count)) continue;
    const uint32_t at = start + static_cast<uint32_t>(row);
    // Starts from 0, so addresses below 0x10000 need no base record. A row at 0x10000 makes upper
    // 1 and puts the bytes 00 01 before its data.
    if ((at >> 16) != upper) {
      upper = at >> 16;
      const uint8_t base[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      text += record(0x04, 0, base, 2);
    }
    text += record(0x00, static_cast<uint16_t>(at), image.data() + row, count);
  }
  return text + ":00000001FF\n";
}

std::string bytes_hex(size_t n, uint8_t value) { return make_hex(std::vector<uint8_t>(n, value)); }

std::vector<uint8_t> read_hex_image(const std::string &text, uint32_t size) {
  std::vector<uint8_t> image(size, 0xFF);
  std::istringstream in(text);
  std::string line;
  uint32_t base = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ':') return {};
    const int count = hex_value(line, 1, 2);
    const int address = hex_value(line, 3, 4);
    const int type = hex_value(line, 7, 2);
    if (count < 0 || address < 0 || type < 0) return {};
    const auto bytes = static_cast<size_t>(count);
    // The 11 characters are the colon, count, address, type and checksum; 16 data bytes need 43 in
    // all. The reads below rely on this length.
    if (line.size() < 11 + 2 * bytes) return {};
    uint8_t sum = 0;
    // The five extra bytes are the count, two for the address, the type and the checksum.
    for (size_t i = 0; i < bytes + 5; ++i) {
      sum = static_cast<uint8_t>(sum + hex_value(line, 1 + 2 * i, 2));
    }
    if (sum != 0) return {};
    auto byte = [&](size_t i) { return static_cast<uint8_t>(hex_value(line, 9 + 2 * i, 2)); };
    if (type == 0) {
      for (size_t i = 0; i < bytes; ++i) {
        const uint32_t at = base + static_cast<uint32_t>(address) + static_cast<uint32_t>(i);
        if (at >= size) return {};
        image[at] = byte(i);
      }
    } else if (type == 1) {
      return image;
    } else if (type == 2 && bytes == 2) {
      // A segment counts in units of 16 bytes: 0x1000 gives base 0x10000.
      base = ((uint32_t{byte(0)} << 8) | byte(1)) << 4;
    } else if (type == 4 && bytes == 2) {
      base = ((uint32_t{byte(0)} << 8) | byte(1)) << 16;
    }
  }
  return {};
}
