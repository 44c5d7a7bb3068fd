// Reproducible byte patterns for images that tests write and read back:
// the same seed gives the same bytes on every run and system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A xorshift sequence, low byte of each step: no short repeats, so a byte
// landing at the wrong address shows.
inline std::vector<uint8_t> xorshift_bytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t &byte : out) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<uint8_t>(seed);
  }
  return out;
}

// A linear congruential sequence, bits 16..23 of each step.
inline std::vector<uint8_t> congruential_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t &byte : out) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}
