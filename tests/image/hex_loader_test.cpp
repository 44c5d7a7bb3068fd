// Loading Intel HEX and S-record text into an image: record types, checksums,
// address bases, the image's capacity, line pieces and error line numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/hex_loader.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint32_t FLASH = 0x40000;
constexpr uint32_t EEPROM = 0x1000;

struct Span {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

struct Loaded {
  int result;
  uint32_t extent;
  std::vector<uint8_t> image;
};

FILE *file_with(const std::string &text) {
  FILE *f = scratch_stream();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

Loaded load_text(const std::string &text, uint32_t capacity, uint32_t extent = 0) {
  Loaded out{0, extent, std::vector<uint8_t>(capacity, 0xFF)};
  FILE *f = file_with(text);
  out.result = load_hex_file(f, out.image.data(), capacity, &out.extent);
  std::fclose(f);
  return out;
}

std::vector<uint8_t> erased_with(uint32_t capacity, const std::vector<Span> &spans) {
  std::vector<uint8_t> image(capacity, 0xFF);
  for (const Span &s : spans) {
    for (size_t i = 0; i < s.bytes.size(); ++i) image[s.address + i] = s.bytes[i];
  }
  return image;
}

std::vector<uint8_t> counting(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Records used by several cases.
const std::string DATA_100 = ":020100000102FA\n";   // 01 02 at 0x0100
const std::string DATA_10 = ":03001000ABCDEF86\n";  // AB CD EF at 0x0010
const std::string DATA_FFF0 =                       // 00..1F at 0xFFF0
    ":20FFF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F01\n";
const std::string END = ":00000001FF\n";

struct LoadCase {
  const char *what;
  std::string text;
  uint32_t capacity;
  int result;
  uint32_t extent;
  std::vector<Span> spans;
};

const std::vector<LoadCase> &load_cases() {
  // clang-format off
  static const std::vector<LoadCase> cases = {
      // Intel HEX records and checksums.
      {"data record", DATA_100, FLASH, 0, 0x102, {{0x100, {1, 2}}}},
      {"two records and the end", DATA_10 + DATA_100 + END, FLASH, 0, 0x102, {{0x10, {0xAB, 0xCD, 0xEF}}, {0x100, {1, 2}}}},
      {"lower-case digits", ":03001000abcdef86\n", FLASH, 1, 0, {}},
      {"lower-case checksum only", ":020100000102fa\n", FLASH, 1, 0x102, {{0x100, {1, 2}}}},
      {"wrong checksum", ":020100000102FB\n", FLASH, 1, 0x102, {{0x100, {1, 2}}}},
      {"missing checksum", ":0201000001020\n", FLASH, 1, 0x102, {{0x100, {1, 2}}}},
      // The checksum digits are taken as the last data byte; then the checksum is missing.
      {"fewer data bytes than the count", ":03001000ABCD86\n", FLASH, 1, 0x13, {{0x10, {0xAB, 0xCD, 0x86}}}},
      {"end record does not end the reading", END + DATA_100, FLASH, 0, 0x102, {{0x100, {1, 2}}}},
      {"end record with a wrong checksum", ":00000001FE\n", FLASH, 1, 0, {}},
      {"end record with a count", ":0100000100FE\n", FLASH, 1, 0, {}},
      // The count alone makes these bad: their checksums would fit a record
      // read without the data the count announces.
      {"end record with a count and no data", ":01000001FE\n", FLASH, 1, 0, {}},
      {"segment base with count 1", ":010000021000ED\n" + DATA_10, FLASH, 1, 0, {}},
      {"start address with count 2 and no digits", ":02000003FB\n", FLASH, 1, 0, {}},
      {"record type 06", ":00000006FA\n", FLASH, 1, 0, {}},
      {"bad digit in the type", ":000000G1FF\n", FLASH, 1, 0, {}},
      {"start segment address", ":0400000312345678E5\n" + DATA_100, FLASH, 0, 0x102, {{0x100, {1, 2}}}},
      {"start linear address", ":0400000500000100F6\n", FLASH, 0, 0, {}},
      {"start address with a short count", ":020000031234B5\n", FLASH, 1, 0, {}},
      // A non-digit ends the start address early; the checksum follows it.
      {"start address cut short by a non-digit", ":04000005000GF7\n", FLASH, 0, 0, {}},
      {"data at the very end of 64 KiB does not wrap", DATA_FFF0, FLASH, 0, 0x10010, {{0xFFF0, counting(0, 32)}}},
      // Address bases.
      {"linear base 0001", ":020000040001F9\n" + DATA_10, FLASH, 0, 0x10013, {{0x10010, {0xAB, 0xCD, 0xEF}}}},
      {"segment base 1000", ":020000021000EC\n" + DATA_10, FLASH, 0, 0x10013, {{0x10010, {0xAB, 0xCD, 0xEF}}}},
      {"segment and linear bases add", ":020000021000EC\n:020000040001F9\n" + DATA_10, FLASH, 0, 0x20013,
       {{0x20010, {0xAB, 0xCD, 0xEF}}}},
      {"bases stay for later records", ":020000040001F9\n" + DATA_10 + DATA_100, FLASH, 0, 0x10102,
       {{0x10010, {0xAB, 0xCD, 0xEF}}, {0x10100, {1, 2}}}},
      {"segment base with count 4", ":0400000210000000EA\n", FLASH, 1, 0, {}},
      {"segment base FFFF", ":02000002FFFFFE\n", FLASH, 1, 0, {}},
      {"linear base FFFF", ":02000004FFFFFC\n", FLASH, 1, 0, {}},
      // Linear FFFE plus segment 2000 is exactly 4 GiB: far above the image,
      // never wrapped round to address 0.
      {"bases far above the image", ":02000004FFFEFD\n:020000022000DC\n" + DATA_10, FLASH, 0, 0, {}},
      // The image's capacity.
      {"EEPROM record across the end", ":100FF800404142434445464748494A4B4C4D4E4F71\n", EEPROM, 0, 0x1000,
       {{0xFF8, counting(0x40, 8)}}},
      {"record beyond the EEPROM", DATA_FFF0, EEPROM, 0, 0, {}},
      {"flash record across the end", ":020000040003F7\n:10FFF000606162636465666768696A6B6C6D6E6F89\n", FLASH, 0,
       0x40000, {{0x3FFF0, counting(0x60, 16)}}},
      {"record beyond the flash", ":020000040005F5\n" + DATA_10, FLASH, 0, 0, {}},
      // S-records.
      {"S1 record", "S1061234010203AD\n", FLASH, 0, 0x1237, {{0x1234, {1, 2, 3}}}},
      {"S2 record", "S206012345040587\n", FLASH, 0, 0x12347, {{0x12345, {4, 5}}}},
      {"S3 record across the end of flash", "S3090003FFFE06070809D8\n", FLASH, 0, 0x40000, {{0x3FFFE, {6, 7}}}},
      {"S2 record without data", "S204000100FA\n", FLASH, 0, 0, {}},
      {"S3 record far above the image", "S306FFFFFFF0010B\n", FLASH, 0, 0, {}},
      {"S3 address FFFFFFFF", "S306FFFFFFFF01FC\n", FLASH, 1, 0, {}},
      {"S1 wrong checksum", "S1061234010203AE\n", FLASH, 1, 0x1237, {{0x1234, {1, 2, 3}}}},
      {"S1 missing checksum", "S1061234010203\n", FLASH, 1, 0x1237, {{0x1234, {1, 2, 3}}}},
      {"S1 count below address and checksum", "S1021234B7\n", FLASH, 1, 0, {}},
      {"S3 count below address and checksum", "S30400000000FB\n", FLASH, 1, 0, {}},
      {"S1 lower-case digits", "S1061234010203ad\n", FLASH, 1, 0x1237, {{0x1234, {1, 2, 3}}}},
      {"S0, S5, S7, S8, S9 and S lines are skipped unchecked", "S0hello world\nS5zz\nS7\nS8 x\nS9030000FC\nS\nS4\n",
       FLASH, 0, 0, {}},
      {"Intel and S-records mixed", "S1061234010203AD\n" + DATA_100 + "S9030000FC\n", FLASH, 0, 0x1237,
       {{0x100, {1, 2}}, {0x1234, {1, 2, 3}}}},
      // Lines that are skipped, and lines that are bad.
      {"empty, tab, control and high-byte lines", "\n\tnote\n\x01x\n\x80\xff\n" + DATA_100, FLASH, 0, 0x102,
       {{0x100, {1, 2}}}},
      {"line starting with a blank", " " + DATA_100, FLASH, 1, 0, {}},
      {"line starting with a lower-case s", "s1061234010203AD\n", FLASH, 1, 0, {}},
      {"line starting with a letter", "hello\n", FLASH, 1, 0, {}},
      {"skipped lines count towards the line number", "\n\tnote\nS0\n" + DATA_100 + "x\n", FLASH, 5, 0x102,
       {{0x100, {1, 2}}}},
      {"nothing after the bad line is read", DATA_10 + "?\n" + DATA_100, FLASH, 2, 0x13, {{0x10, {0xAB, 0xCD, 0xEF}}}},
      // Every line end of the systems hex files come from: CR LF, CR, LF CR.
      {"carriage return and line feed", ":03001000ABCDEF86\r\n\r\nS1061234010203AD\r\n", FLASH, 0, 0x1237,
       {{0x10, {0xAB, 0xCD, 0xEF}}, {0x1234, {1, 2, 3}}}},
      {"carriage returns alone", ":03001000ABCDEF86\r\rS1061234010203AD\r" + END, FLASH, 0, 0x1237,
       {{0x10, {0xAB, 0xCD, 0xEF}}, {0x1234, {1, 2, 3}}}},
      {"line feed and carriage return", ":03001000ABCDEF86\n\r\n\rS1061234010203AD\n\r", FLASH, 0, 0x1237,
       {{0x10, {0xAB, 0xCD, 0xEF}}, {0x1234, {1, 2, 3}}}},
      {"line numbers count lines ended by CR", ":03001000ABCDEF86\r\rx\r", FLASH, 3, 0x13,
       {{0x10, {0xAB, 0xCD, 0xEF}}}},
      {"line numbers count lines ended by LF CR", ":03001000ABCDEF86\n\r\n\rx\n\r", FLASH, 3, 0x13,
       {{0x10, {0xAB, 0xCD, 0xEF}}}},
      {"last line without a line end", ":020100000102FA", FLASH, 0, 0x102, {{0x100, {1, 2}}}},
      {"text after the checksum is ignored", ":020100000102FA trailing text\n", FLASH, 0, 0x102, {{0x100, {1, 2}}}},
      {"empty file", "", FLASH, 0, 0, {}},
      // Pieces of 599 characters: the rest of a longer line is a line of its own.
      {"line of 599 characters and its line end", ":020100000102FA" + std::string(584, 'Z') + "\nx\n", FLASH, 3, 0x102,
       {{0x100, {1, 2}}}},
      {"line of 598 characters and its line end", ":020100000102FA" + std::string(583, 'Z') + "\nx\n", FLASH, 2, 0x102,
       {{0x100, {1, 2}}}},
      {"line of 600 characters", ":020100000102FA" + std::string(585, 'Z') + "\n", FLASH, 2, 0x102, {{0x100, {1, 2}}}},
      {"rest of a long line that is blank", ":020100000102FA" + std::string(700, ' ') + "\n", FLASH, 2, 0x102,
       {{0x100, {1, 2}}}},
  };
  // clang-format on
  return cases;
}

TEST(HexLoader, CaseTable) {
  for (const LoadCase &c : load_cases()) {
    SCOPED_TRACE(c.what);
    Loaded got = load_text(c.text, c.capacity);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.extent, c.extent);
    EXPECT_TRUE(got.image == erased_with(c.capacity, c.spans)) << "image differs";
  }
}

// The longest valid record, 255 data bytes, fits one piece.
TEST(HexLoader, LongestRecordFitsOnePiece) {
  std::string line = ":FF000000";
  uint8_t sum = 0xFF;
  char hex[3];
  for (int i = 0; i < 255; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", i);
    line += hex;
    sum = static_cast<uint8_t>(sum + i);
  }
  std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(0x100 - sum));
  line += hex;
  ASSERT_EQ(line.size(), 521u);
  Loaded got = load_text(line + "\n" + "x\n", FLASH);
  EXPECT_EQ(got.result, 2);
  EXPECT_EQ(got.extent, 255u);
  EXPECT_TRUE(got.image == erased_with(FLASH, {{0, counting(0, 255)}}));
}

// Data bytes past the image are counted as they are dropped, up to a bad
// line, and added to what earlier files dropped.
TEST(HexLoader, DroppedBytesAreCounted) {
  struct DropCase {
    const char *what;
    std::string text;
    uint32_t capacity;
    int result;
    uint32_t dropped;
  };
  // clang-format off
  const DropCase cases[] = {
      {"all inside", DATA_10 + DATA_100, EEPROM, 0, 0},
      {"a record that ends with the image", ":020000040003F7\n:10FFF000606162636465666768696A6B6C6D6E6F89\n", FLASH,
       0, 0},
      {"EEPROM record across the end", ":100FF800404142434445464748494A4B4C4D4E4F71\n", EEPROM, 0, 8},
      {"record wholly beyond the EEPROM", DATA_FFF0, EEPROM, 0, 32},
      {"linear base FFFE", ":02000004FFFEFD\n" + DATA_10, FLASH, 0, 3},
      {"S3 record across the end of flash", "S3090003FFFE06070809D8\n", FLASH, 0, 2},
      {"S3 record far above the image", "S306FFFFFFF0010B\n", FLASH, 0, 1},
      {"up to the bad line", DATA_FFF0 + "x\n" + DATA_FFF0, EEPROM, 2, 32},
  };
  // clang-format on
  for (const DropCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image(c.capacity, 0xFF);
    uint32_t extent = 0;
    uint32_t dropped = 5;
    FILE *f = file_with(c.text);
    EXPECT_EQ(load_hex_file(f, image.data(), c.capacity, &extent, &dropped), c.result);
    std::fclose(f);
    EXPECT_EQ(dropped, 5 + c.dropped);
  }
}

TEST(HexLoader, ExtentIsOnlyRaised) {
  Loaded got = load_text(DATA_100, FLASH, 0x500);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.extent, 0x500u);
}

TEST(HexLoader, LaterFileWinsAndExtentKeepsTheHighestEnd) {
  std::vector<uint8_t> image(FLASH, 0xFF);
  uint32_t extent = 0;
  FILE *first = file_with(":040010001122334442\n:020100000102FA\n");
  FILE *second = file_with(":03001200AABBCCBA\n");
  EXPECT_EQ(load_hex_file(first, image.data(), FLASH, &extent), 0);
  EXPECT_EQ(load_hex_file(second, image.data(), FLASH, &extent), 0);
  std::fclose(first);
  std::fclose(second);
  EXPECT_EQ(extent, 0x102u);
  EXPECT_TRUE(image ==
              erased_with(FLASH, {{0x10, {0x11, 0x22, 0xAA, 0xBB, 0xCC}}, {0x100, {1, 2}}}));
}

// Bases belong to one file: a second file starts again at 0.
TEST(HexLoader, BasesStartAtZeroForEachFile) {
  std::vector<uint8_t> image(FLASH, 0xFF);
  uint32_t extent = 0;
  FILE *first = file_with(":020000040001F9\n");
  FILE *second = file_with(DATA_10);
  EXPECT_EQ(load_hex_file(first, image.data(), FLASH, &extent), 0);
  EXPECT_EQ(load_hex_file(second, image.data(), FLASH, &extent), 0);
  std::fclose(first);
  std::fclose(second);
  EXPECT_EQ(extent, 0x13u);
  EXPECT_TRUE(image == erased_with(FLASH, {{0x10, {0xAB, 0xCD, 0xEF}}}));
}

// Whether the C library opens a directory as a stream: POSIX systems do (and
// its first read fails), Windows refuses the open itself.
#ifdef _WIN32
constexpr bool kDirectoriesOpenAsStreams = false;
#else
constexpr bool kDirectoriesOpenAsStreams = true;
#endif

TEST(HexLoader, ReadErrorIsMinusOne) {
  std::vector<uint8_t> image(EEPROM, 0xFF);
  uint32_t extent = 0;
  // A stream open for writing only fails at the first read.
  ScratchDir scratch("hex-loader");
  const std::string written = scratch.write("only-written.hex", "");
  FILE *write_only = std::fopen(written.c_str(), "w");
  ASSERT_NE(write_only, nullptr);
  EXPECT_EQ(load_hex_file(write_only, image.data(), EEPROM, &extent), -1);
  std::fclose(write_only);

  // Reading a directory fails at the first read, where it opens at all.
  FILE *dir = std::fopen("/", "r");
  if (!kDirectoriesOpenAsStreams) {
    EXPECT_EQ(dir, nullptr);
    if (dir != nullptr) std::fclose(dir);
    return;
  }
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(load_hex_file(dir, image.data(), EEPROM, &extent), -1);
  std::fclose(dir);
}

struct DigitCase {
  const char *text;
  int count;
  uint32_t value;
  int advance;
  uint8_t checksum;
};

const DigitCase digit_cases[] = {
    {"1A2B", 4, 0x1A2B, 4, 0x45},
    {"0102030405", 8, 0x01020304, 8, 0x0A},
    {"FFFFFFFF", 8, 0xFFFFFFFF, 8, 0xFC},  // indistinguishable from the error value
    {"7F", 2, 0x7F, 2, 0x7F},
    {"1a", 2, HEX_DIGIT_ERROR, 2, 0},       // past the offending character
    {"12G4", 4, HEX_DIGIT_ERROR, 3, 0x12},  // the first byte was already counted
    {" 1", 2, HEX_DIGIT_ERROR, 1, 0},
    {"12\n", 4, HEX_DIGIT_ERROR, 3, 0x12},
    {"1", 2, HEX_DIGIT_ERROR, 1, 0},  // the end of the text: the cursor stays on it
    {"", 2, HEX_DIGIT_ERROR, 0, 0},
};

TEST(TakeHexDigits, CaseTable) {
  for (const DigitCase &c : digit_cases) {
    SCOPED_TRACE(c.text);
    const char *cursor = c.text;
    uint8_t checksum = 0;
    EXPECT_EQ(take_hex_digits(&cursor, c.count, &checksum), c.value);
    EXPECT_EQ(cursor - c.text, c.advance);
    EXPECT_EQ(checksum, c.checksum);
  }
}

TEST(TakeHexDigits, EndOfTextFailsEveryLaterRead) {
  const char *text = "AB";
  const char *cursor = text;
  uint8_t checksum = 0;
  EXPECT_EQ(take_hex_digits(&cursor, 4, &checksum), HEX_DIGIT_ERROR);
  EXPECT_EQ(take_hex_digits(&cursor, 2, &checksum), HEX_DIGIT_ERROR);
  EXPECT_EQ(cursor, text + 2);
  EXPECT_EQ(checksum, 0xAB);
}

TEST(ReadTextLine, LineEndsAndPieces) {
  // CR LF, CR, LF CR and LF each end one line; two of a kind are two.
  FILE *f = file_with("ab\r\ncd\re\n\rf\n\ng\r\r0123456789\r\n");
  char buffer[6];
  const char *expected[] = {"ab\n", "cd\n", "e\n",   "f\n",   "\n",
                            "g\n",  "\n",   "01234", "56789", "\n"};
  for (const char *line : expected) {
    EXPECT_EQ(read_text_line(f, buffer, sizeof buffer), int(std::string(line).size()));
    EXPECT_STREQ(buffer, line);
  }
  EXPECT_EQ(read_text_line(f, buffer, sizeof buffer), 0);
  EXPECT_TRUE(std::feof(f));
  std::fclose(f);
}

}  // namespace

namespace {

// Random lines built from the characters records are made of: whatever the
// loader makes of them, it stays inside the image and reports a sane result.
TEST(HexLoader, RandomTextStaysInsideTheImage) {
  const char alphabet[] = ":S0123456789ABCDEF\n\n\n\r \tFFFF0000";
  std::mt19937 random(99);
  for (int file = 0; file < 300; ++file) {
    std::string text;
    int length = static_cast<int>(random() % 2000);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    uint32_t capacity = (file % 2 == 0) ? 16 : 300;
    Loaded got = load_text(text, capacity);
    EXPECT_GE(got.result, 0);
    EXPECT_LE(got.extent, capacity);
  }
}

}  // namespace
