// The ELF reader on small files made here, one per layout the AVR toolchain
// writes and one per way a file can lie about itself: where each segment's
// bytes land, what is dropped past an image, what is refused and why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "image/elf_loader.h"
#include "tests/image/elf_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using elf_fixture::FixtureHeader;
using elf_fixture::FixtureSegment;
using elf_fixture::LOAD;
using elf_fixture::make_elf;
using elf_fixture::NOTE;

// Outcome of one load. The ElfImage entries inside load point at the buffers and extents set up in
// load_bytes, so the tests read results from the members here, not through those pointers.
struct Loaded {
  int result;
  std::vector<uint8_t> flash, eeprom;
  uint32_t flash_extent, eeprom_extent;
  ElfLoad load;
};

// Writes the bytes to a scratch stream and loads them into erased images of 0x40000 flash and
// 0x1000 EEPROM bytes, so a byte still 0xFF was not written, or was written as 0xFF. The optional
// flash_extent stands for what an earlier file left behind.
Loaded load_bytes(const std::vector<uint8_t> &file, uint32_t flash_extent = 0) {
  Loaded out{};
  out.flash.assign(0x40000, 0xFF);
  out.eeprom.assign(0x1000, 0xFF);
  out.flash_extent = flash_extent;
  // The capacities repeat the sizes assigned above and must change with them, or the loader's
  // bounds no longer match the buffers.
  out.load.flash = ElfImage{out.flash.data(), 0x40000, &out.flash_extent, 0};
  out.load.eeprom = ElfImage{out.eeprom.data(), 0x1000, &out.eeprom_extent, 0};
  FILE *in = scratch_stream();
  if (in == nullptr) return out;
  std::fwrite(file.data(), 1, file.size(), in);
  // A stream that was just written must be repositioned before it is read, and the loader has to
  // meet the ELF header first.
  std::rewind(in);
  out.result = load_elf_file(in, out.load);
  std::fclose(in);
  return out;
}

// Counting bytes, wrapping after 0xFF, so that a shifted or misplaced copy shows: bytes(5, 0xF0)
// gives F0 F1 F2 F3 F4.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

TEST(ElfLoader, WhereEachSegmentGoes) {
  // As avr-gcc links a program: text, initialised data loaded after it,
  // uninitialised data (no bytes in the file), EEPROM, fuses, lock bits,
  // signature, and a note that is no segment to load.
  // clang-format off
  const std::vector<FixtureSegment> program = {
      {LOAD, 0x0000, bytes(0xC4, 0x10)},
      {LOAD, 0x00C4, bytes(6, 0xA0)},
      {LOAD, 0x0100, {}, 0, 0x40},
      {LOAD, 0x810000, bytes(17, 0x30)},
      {LOAD, 0x820000, {0xE2, 0xD9, 0xFD}},
      {LOAD, 0x830000, {0xFC}},
      {LOAD, 0x840000, {0x1E, 0x95, 0x0F}},
      {NOTE, 0x0200, bytes(8, 0x77)},
  };
  // clang-format on
  Loaded got = load_bytes(make_elf(program));
  ASSERT_EQ(got.result, ELF_LOADED);
  // 0xC4 bytes of text plus 6 of data. Counting the uninitialised segment would give 0x140,
  // counting the note 0x208.
  EXPECT_EQ(got.flash_extent, 0xCAu);
  // EEPROM addresses count from 0x810000, so 17 bytes there end at 17 in the image.
  EXPECT_EQ(got.eeprom_extent, 17u);
  EXPECT_TRUE(std::equal(program[0].bytes.begin(), program[0].bytes.end(), got.flash.begin()));
  EXPECT_TRUE(
      std::equal(program[1].bytes.begin(), program[1].bytes.end(), got.flash.begin() + 0xC4));
  EXPECT_EQ(got.flash[0xCA], 0xFF) << "no bytes for uninitialised data, and none from the note";
  EXPECT_EQ(got.flash[0x200], 0xFF);
  EXPECT_TRUE(std::equal(program[3].bytes.begin(), program[3].bytes.end(), got.eeprom.begin()));
  EXPECT_EQ(got.load.fuse_count, 3);
  EXPECT_EQ(got.load.fuse[0], 0xE2);
  EXPECT_EQ(got.load.fuse[2], 0xFD);
  EXPECT_EQ(got.load.has_lock, 1);
  EXPECT_EQ(got.load.lock, 0xFC);
  // The signature bytes go to neither image, yet they do not count as dropped.
  EXPECT_EQ(got.load.flash.dropped + got.load.eeprom.dropped, 0u);
}

TEST(ElfLoader, ImagesAndExtentsAsForHexFiles) {
  struct Case {
    const char *what;
    std::vector<FixtureSegment> segments;
    // Seeds the extent before loading; 0x500 must survive a segment that ends at 1.
    uint32_t flash_extent_before;
    uint32_t flash_extent, eeprom_extent;
    // Bytes past an image are counted, not refused: 16 bytes at EEPROM offset 0xFF8 fill the last
    // 8 places and drop 8.
    uint32_t flash_dropped, eeprom_dropped;
    // In the overlap case address 0x14 would hold 0x44 from the first segment alone; 0x99 shows
    // that the second was written over it. Cases without flash data probe address 0 for 0xFF.
    uint32_t probe;  // a flash address and the byte it must hold
    uint8_t probe_value;
  };
  // clang-format off
  const Case cases[] = {
      {"past 64 KiB", {{LOAD, 0x1FFF0, bytes(0x20, 1)}}, 0, 0x20010, 0, 0, 0, 0x20000, 0x11},
      {"the last flash byte and one past it", {{LOAD, 0x3FFFF, {0x5A, 0x5B}}}, 0, 0x40000, 0, 1, 0, 0x3FFFF, 0x5A},
      {"EEPROM beyond its image", {{LOAD, 0x810FF8, bytes(16, 0)}}, 0, 0, 0x1000, 0, 8, 0, 0xFF},
      {"later segments win where they overlap", {{LOAD, 0x10, bytes(8, 0x40)}, {LOAD, 0x14, {0x99}}}, 0, 0x18, 0, 0,
       0, 0x14, 0x99},
      {"an extent is only raised", {{LOAD, 0x0, {0x01}}}, 0x500, 0x500, 0, 0, 0, 0x0, 0x01},
      {"fuse bytes past the third are not kept", {{LOAD, 0x820000, bytes(5, 0xF0)}}, 0, 0, 0, 0, 0, 0, 0xFF},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded got = load_bytes(make_elf(c.segments), c.flash_extent_before);
    ASSERT_EQ(got.result, ELF_LOADED);
    EXPECT_EQ(got.flash_extent, c.flash_extent);
    EXPECT_EQ(got.eeprom_extent, c.eeprom_extent);
    EXPECT_EQ(got.load.flash.dropped, c.flash_dropped);
    EXPECT_EQ(got.load.eeprom.dropped, c.eeprom_dropped);
    EXPECT_EQ(got.flash[c.probe], c.probe_value);
  }
  // The table has no column for fuses, so the same segment is loaded again: of F0 to F4 the first
  // three are kept, the last of them F2.
  Loaded fuses = load_bytes(make_elf({{LOAD, 0x820000, bytes(5, 0xF0)}}));
  EXPECT_EQ(fuses.load.fuse_count, 3);
  EXPECT_EQ(fuses.load.fuse[2], 0xF2);
}

// Each header below departs from a loadable file in one field, so a refusal can be put down to
// that field.
TEST(ElfLoader, FilesThatAreRefused) {
  const std::vector<FixtureSegment> text = {{LOAD, 0x0, bytes(16, 0)}};
  FixtureHeader wide;
  // ELF class 2 is 64-bit; AVR files are class 1.
  wide.elf_class = 2;
  FixtureHeader big_endian;
  big_endian.data = 2;
  FixtureHeader x86;
  x86.machine = 62;
  FixtureHeader object;
  // Type 1 is a relocatable object, whose addresses are not final until it is linked.
  object.type = 1;
  FixtureHeader small_entries;
  // A 32-bit program header takes 32 bytes, so entries of 16 cannot hold one.
  small_entries.entry_size = 16;
  FixtureHeader table_past_end;
  table_past_end.entry_count = 300;
  FixtureHeader table_far;
  // Adding one 32-byte entry to this offset wraps to 0x10 in 32 bits, which a check on the sum
  // alone would take as inside the file.
  table_far.table_offset = 0xFFFFFFF0;
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    int result;
    // The first address outside any loadable region, not the segment's start: 4 bytes at 0x81FFFE
    // put two in the EEPROM range and reach the fuses at 0x820000.
    uint32_t stray;
  };
  // Kept in a variable because the truncated cases need begin and end iterators of the same
  // vector. Its first 40 bytes fall short of the 52-byte ELF header.
  const std::vector<uint8_t> whole = make_elf(text);
  // clang-format off
  const Case cases[] = {
      {"64-bit", make_elf(text, wide), ELF_NOT_AVR, 0},
      {"big-endian", make_elf(text, big_endian), ELF_NOT_AVR, 0},
      {"another processor's", make_elf(text, x86), ELF_NOT_AVR, 0},
      {"an object file, not linked", make_elf(text, object), ELF_NOT_AVR, 0},
      {"not ELF at all", std::vector<uint8_t>(64, 'x'), ELF_NOT_AVR, 0},
      {"shorter than its header", std::vector<uint8_t>(whole.begin(), whole.begin() + 40), ELF_MALFORMED, 0},
      {"program headers too small", make_elf(text, small_entries), ELF_MALFORMED, 0},
      {"program headers past the end", make_elf(text, table_past_end), ELF_MALFORMED, 0},
      {"program headers at a wrapping offset", make_elf(text, table_far), ELF_MALFORMED, 0},
      {"a segment past the end", make_elf({{LOAD, 0x0, bytes(16, 0), 0x7FFFFFF0}}), ELF_MALFORMED, 0},
      {"a segment wrapping the offsets", make_elf({{LOAD, 0x0, bytes(32, 0), 0xFFFFFFF0}}), ELF_MALFORMED, 0},
      {"a segment cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), ELF_MALFORMED, 0},
      {"data memory", make_elf({{LOAD, 0x800100, bytes(4, 0)}}), ELF_STRAY_DATA, 0x800100},
      {"past the signature", make_elf({{LOAD, 0x850000, bytes(4, 0)}}), ELF_STRAY_DATA, 0x850000},
      {"EEPROM running into the fuses", make_elf({{LOAD, 0x81FFFE, bytes(4, 0)}}), ELF_STRAY_DATA, 0x820000},
      {"flash running into data memory", make_elf({{LOAD, 0x7FFFFE, bytes(4, 0)}}), ELF_STRAY_DATA, 0x800000},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded got = load_bytes(c.file);
    EXPECT_EQ(got.result, c.result);
    // The stray address is checked only for this result; the table's 0 in the other rows is a
    // filler.
    if (c.result == ELF_STRAY_DATA) {
      EXPECT_EQ(got.load.stray_address, c.stray);
    }
  }
  // No program headers at all: nothing to load, no error.
  FixtureHeader none;
  // The count must say 0 as well as the segment list being empty, so that the loader has no entry
  // to read.
  none.entry_count = 0;
  Loaded empty = load_bytes(make_elf({}, none));
  EXPECT_EQ(empty.result, ELF_LOADED);
  EXPECT_EQ(empty.flash_extent, 0u);
}

}  // namespace
