// Small ELF files made in a test: the header and program headers an AVR
// executable has, and each field a case wants to get wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace elf_fixture {

constexpr uint32_t LOAD = 1;
constexpr uint32_t NOTE = 4;

struct FixtureSegment {
  uint32_t type;
  uint32_t address;  // load address
  std::vector<uint8_t> bytes;
  uint32_t offset = 0;  // 0: where the builder puts the bytes; else this offset, bytes not stored
  uint32_t memory_size = 0;  // 0: the file size
};

// What the header says, where a case changes it.
struct FixtureHeader {
  uint8_t elf_class = 1;
  uint8_t data = 1;
  uint16_t type = 2;
  uint16_t machine = 83;
  uint16_t entry_size = 32;
  int32_t entry_count = -1;  // -1: the number of segments
  uint32_t table_offset = 52;
};

inline void put16(std::vector<uint8_t> &file, size_t at, uint32_t value) {
  file[at] = static_cast<uint8_t>(value);
  file[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void put32(std::vector<uint8_t> &file, size_t at, uint32_t value) {
  put16(file, at, value & 0xFFFF);
  put16(file, at + 2, value >> 16);
}

inline std::vector<uint8_t> make_elf(const std::vector<FixtureSegment> &segments,
                                     const FixtureHeader &header = {}) {
  const size_t table_end = 52 + 32 * segments.size();
  std::vector<uint8_t> file(table_end, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', header.elf_class, header.data, 1};
  std::memcpy(file.data(), ident, sizeof ident);
  put16(file, 16, header.type);
  put16(file, 18, header.machine);
  put32(file, 20, 1);
  put32(file, 28, header.table_offset);
  put16(file, 40, 52);
  put16(file, 42, header.entry_size);
  put16(file, 44,
        static_cast<uint32_t>(header.entry_count < 0 ? static_cast<int32_t>(segments.size())
                                                     : header.entry_count));
  for (size_t i = 0; i < segments.size(); ++i) {
    const FixtureSegment &s = segments[i];
    const size_t entry = 52 + 32 * i;
    const uint32_t offset = s.offset != 0 ? s.offset : static_cast<uint32_t>(file.size());
    if (s.offset == 0) file.insert(file.end(), s.bytes.begin(), s.bytes.end());
    const uint32_t size = static_cast<uint32_t>(s.bytes.size());
    put32(file, entry, s.type);
    put32(file, entry + 4, offset);
    put32(file, entry + 8, s.address);
    put32(file, entry + 12, s.address);
    put32(file, entry + 16, size);
    put32(file, entry + 20, s.memory_size != 0 ? s.memory_size : size);
  }
  return file;
}

}  // namespace elf_fixture
