// Intel HEX text for the tests' files, and images read back from it, written
// here independently of the program's own loader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Records for the bytes of `image` from address `start`, 16 to a record, with
// extended linear address records where the upper half of the address
// changes; a row of 16 bytes that are all 0xFF (erased) is left out. Ends
// with the end record.
std::string make_hex(const std::vector<uint8_t> &image, uint32_t start = 0);
// `n` bytes of `value` from address 0.
std::string bytes_hex(size_t n, uint8_t value);
// The text read into an image of `size` bytes that starts erased (0xFF):
// data, end, extended segment and extended linear address records. Empty when
// a record is malformed, its checksum is wrong, a byte lies past `size` or
// the end record is missing.
std::vector<uint8_t> read_hex_image(const std::string &text, uint32_t size);
