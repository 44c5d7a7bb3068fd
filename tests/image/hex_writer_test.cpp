// Writing an image as Intel HEX: records, checksums, erased rows, segment
// records, and reading the output back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/hex_loader.h"
#include "image/hex_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

// Checks the HEX writer from both ends: exact text for small hand-made inputs, and a round trip
// through the loader for large random ones. Table cases start from an erased image, change a few
// bytes, and compare the whole emitted text, so a missing or extra record fails as surely as a
// wrong digit. Every test writes to a scratch stream, which has to be rewound before its content
// is read back and closed by the code that opened it.
std::string text_of(FILE *f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  for (size_t n = std::fread(buffer, 1, sizeof buffer, f); n > 0;
       n = std::fread(buffer, 1, sizeof buffer, f))
    text.append(buffer, n);
  return text;
}

struct Poke {
  // Used unchecked as an index into the image, so it must be below the size of the case.
  uint32_t address;
  uint8_t value;
};

std::string emit_image(uint32_t size, uint8_t per_record, const std::vector<Poke> &pokes) {
  std::vector<uint8_t> image(size, 0xFF);
  for (const Poke &p : pokes) image[p.address] = p.value;
  FILE *f = scratch_stream();
  emit_hex_image(f, image.data(), size, per_record);
  std::string text = text_of(f);
  std::fclose(f);
  return text;
}

const std::string END = ":00000001FF\n";
const std::string SEGMENT_0000 = ":020000020000FC\n";
// The data is a segment in units of 16 bytes: 0x1000 * 16 = 0x10000, the second 64 KiB. The
// checksum is the negated low byte of the sum: 02 + 02 + 10 = 14, giving EC.
const std::string SEGMENT_1000 = ":020000021000EC\n";
const std::string SEGMENT_2000 = ":020000022000DC\n";
const std::string SEGMENT_3000 = ":020000023000CC\n";

struct ImageCase {
  const char *what;
  uint32_t size;
  uint8_t per_record;
  std::vector<Poke> pokes;
  std::string expected;
};

// The expected texts fix these rules: a row of nothing but 0xFF yields no data record, while an
// image above 64 KiB gets a segment record for each 64 KiB, even an erased one.
const std::vector<ImageCase> &image_cases() {
  // clang-format off
  static const std::vector<ImageCase> cases = {
      {"erased small image", 1024, 32, {}, END},
      {"empty image", 0, 32, {}, END},
      {"erased 256 KiB image", 0x40000, 32, {}, SEGMENT_0000 + SEGMENT_1000 + SEGMENT_2000 + SEGMENT_3000 + END},
      {"one byte prints its whole row", 1024, 32, {{0x45, 0x12}},
       ":20004000FFFFFFFFFF12FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFAD\n" + END},
      {"128 KiB image restarts at address 0 after its second segment record", 0x20000, 32,
       {{0x0, 0xAA}, {0x10000, 0x55}},
       SEGMENT_0000 + ":20000000AAFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF55\n" + SEGMENT_1000 +
           ":2000000055FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFAA\n" + END},
      {"64 KiB image has no segment record", 0x10000, 32, {{0xFFFF, 0x01}},
       ":20FFE000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF011F\n" + END},
      {"short last record", 40, 32, {{0x23, 0x33}}, ":08002000FFFFFF33FFFFFFFFAC\n" + END},
      // 24 does not divide 64 KiB: the record before the boundary is cut there
      // so that the next one follows its segment record at address 0.
      {"records stop at the end of a segment", 0x20000, 24, {{0xFFFF, 0x77}, {0x10000, 0x88}},
       SEGMENT_0000 + ":10FFF000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7799\n" + SEGMENT_1000 +
           ":1800000088FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF77\n" + END},
      {"record length 0 writes byte by byte", 4, 0, {{0, 0x10}, {2, 0x30}}, ":0100000010EF\n:0100020030CD\n" + END},
  };
  // clang-format on
  return cases;
}

TEST(HexWriter, ImageCaseTable) {
  for (const ImageCase &c : image_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(emit_image(c.size, c.per_record, c.pokes), c.expected);
  }
}

struct RecordCase {
  std::vector<uint8_t> data;
  uint16_t address;
  uint8_t type;
  const char *expected;
};

TEST(HexWriter, RecordCaseTable) {
  const RecordCase cases[] = {
      {{0x01, 0x02}, 0x0100, 0x00, ":020100000102FA\n"},
      {{}, 0x0000, 0x01, ":00000001FF\n"},
      {{0x10, 0x00}, 0x0000, 0x02, ":020000021000EC\n"},
      {{0xAB, 0xCD, 0xEF}, 0x0010, 0x00, ":03001000ABCDEF86\n"},
      {{0x00}, 0xFFFF, 0x00, ":01FFFF000001\n"},
  };
  for (const RecordCase &c : cases) {
    FILE *f = scratch_stream();
    // An empty record is passed as a null pointer with length 0, so the writer must not touch the
    // data then.
    emit_hex_record(f, c.data.empty() ? nullptr : c.data.data(), c.address,
                    static_cast<uint8_t>(c.data.size()), c.type);
    EXPECT_EQ(text_of(f), c.expected);
    std::fclose(f);
  }
}

TEST(HexWriter, LongestRecord) {
  std::vector<uint8_t> data(255, 0xFF);
  FILE *f = scratch_stream();
  emit_hex_record(f, data.data(), 0, 255, 0);
  std::string text = text_of(f);
  std::fclose(f);
  // The length and data bytes add up to 256 * 0xFF = 0xFF00, whose low byte is 0, hence the
  // checksum 00.
  EXPECT_EQ(text, ":FF000000" + std::string(510, 'F') + "00\n");
}

// A random image with erased rows among its data reads back as it was.
TEST(HexWriter, OutputReadsBackIntoTheSameImage) {
  // 1000 is no multiple of 32, so its last row has only 8 bytes; the sizes above 0x10000 bring in
  // segment records.
  const uint32_t sizes[] = {4096, 0x10000, 0x20000, 0x40000, 1000};
  // The fixed seed gives the same images on each run.
  std::mt19937 random(4711);
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(random());
    for (uint32_t row = 0; row < size; row += 32) {
      if (random() % 4 == 0)
        std::fill(image.begin() + row, image.begin() + std::min(size, row + 32), 0xFF);
    }
    FILE *f = scratch_stream();
    emit_hex_image(f, image.data(), size, 32);
    std::rewind(f);
    // Erased rows have no record to load, so the buffer must start as 0xFF to match them.
    std::vector<uint8_t> back(size, 0xFF);
    uint32_t extent = 0;
    EXPECT_EQ(load_hex_file(f, back.data(), size, &extent), 0);
    std::fclose(f);
    EXPECT_TRUE(back == image);
    // Rows are written whole, so the extent is the end of the last row with data.
    uint32_t last_row_end = 0;
    for (uint32_t i = 0; i < size; ++i) {
      // For size 1000, a data byte at 995 gives (31 + 1) * 32 = 1024, cut to 1000.
      if (image[i] != 0xFF) last_row_end = std::min(size, (i / 32 + 1) * 32);
    }
    EXPECT_EQ(extent, last_row_end);
  }
}

}  // namespace
