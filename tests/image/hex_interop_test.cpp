// Interoperation with srecord: files that srec_cat writes load into the image
// that srec_cat itself reads from them, and srec_cat reads our output back
// into the image we wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/hex_loader.h"
#include "image/hex_writer.h"
#include "tests/support/scratch_dir.h"
#include "tests/tool_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_binary(const fs::path &path) {
  std::vector<uint8_t> data;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return data;
}

void write_binary(const fs::path &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> random_bytes(std::mt19937 &random, size_t n) {
  std::vector<uint8_t> data(n);
  for (uint8_t &b : data) b = static_cast<uint8_t>(random());
  return data;
}

class SrecCat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tools::find(tools::SREC_CAT).empty()) GTEST_SKIP() << tools::missing(tools::SREC_CAT);
    ASSERT_FALSE(dir_.path.empty());
  }
  fs::path path(const char *name) const { return dir_.file(name); }

  // srec_cat's own reading of a hex file, as a 0xFF-filled image of `size` bytes.
  // Its warnings (no start address record) are not wanted; its exit code is.
  std::vector<uint8_t> srec_cat_image(const fs::path &file, const char *format, uint32_t size) {
    fs::path out = path("reference.bin");
    char command[1024];
    std::snprintf(command, sizeof command,
                  "srec_cat '%s' %s -crop 0 0x%X -fill 0xFF 0 0x%X -o '%s' -binary 2>/dev/null",
                  file.c_str(), format, static_cast<unsigned>(size), static_cast<unsigned>(size),
                  out.c_str());
    EXPECT_EQ(std::system(command), 0) << command;
    return read_binary(out);
  }

  ScratchDir dir_{"interop"};
};

struct Piece {
  uint32_t address;
  uint32_t length;
};

struct WrittenCase {
  const char *what;
  const char *output_options;  // how srec_cat writes the file
  uint32_t capacity;
  std::vector<Piece> pieces;
};

TEST_F(SrecCat, FilesItWritesLoadAsItReadsThem) {
  // clang-format off
  const WrittenCase cases[] = {
      {"Intel HEX, linear addresses", "-intel", 0x40000, {{0x100, 3000}, {0x1FFF0, 200}, {0x3FF00, 256}}},
      {"Intel HEX, segment addresses", "-intel -address-length=3", 0x40000, {{0x0, 70000}, {0x30005, 999}}},
      {"Intel HEX, 255-byte records", "-intel -obs=255", 0x40000, {{0x7, 5000}, {0x2F000, 4096}}},
      {"S19", "-motorola -address-length=2", 0x10000, {{0x0, 1000}, {0xF000, 4096}}},
      {"S28", "-motorola -address-length=3", 0x40000, {{0x10, 2000}, {0x23456, 3000}}},
      {"S37", "-motorola -address-length=4", 0x40000, {{0x3, 100}, {0x3F000, 4096}}},
      {"S28 into the EEPROM image, partly beyond it", "-motorola -address-length=3", 0x1000,
       {{0x0, 512}, {0xF80, 256}, {0x8000, 64}}},
      {"Intel HEX into the EEPROM image, partly beyond it", "-intel", 0x1000, {{0xFF0, 32}, {0x12000, 16}}},
  };
  // clang-format on
  std::mt19937 random(2024);
  for (const WrittenCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string inputs;
    uint32_t end = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      fs::path piece = path(("piece" + std::to_string(i) + ".bin").c_str());
      write_binary(piece, random_bytes(random, c.pieces[i].length));
      inputs +=
          "'" + piece.string() + "' -binary -offset " + std::to_string(c.pieces[i].address) + " ";
      end = std::max(end, std::min(c.capacity, c.pieces[i].address + c.pieces[i].length));
    }
    fs::path file = path("written.hex");
    std::string command = "srec_cat " + inputs + "-o '" + file.string() + "' " + c.output_options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::vector<uint8_t> image(c.capacity, 0xFF);
    uint32_t extent = 0;
    FILE *in = std::fopen(file.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(load_hex_file(in, image.data(), c.capacity, &extent), 0);
    std::fclose(in);
    const char *format = c.output_options[1] == 'i' ? "-intel" : "-motorola";
    EXPECT_TRUE(image == srec_cat_image(file, format, c.capacity)) << "images differ";
    EXPECT_EQ(extent, end);
  }
}

TEST_F(SrecCat, ReadsOurOutputIntoTheSameImage) {
  const uint32_t sizes[] = {0x1000, 0x10000, 0x20000, 0x40000};
  std::mt19937 random(77);
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> image = random_bytes(random, size);
    // Erased stretches, some of whole rows and segments, some not aligned.
    for (int i = 0; i < 20; ++i) {
      uint32_t start = static_cast<uint32_t>(random()) % size;
      uint32_t length = std::min<uint32_t>(size - start, static_cast<uint32_t>(random()) % 8192);
      std::fill(image.begin() + start, image.begin() + start + length, 0xFF);
    }
    if (size > 0x20000) std::fill(image.begin() + 0x10000, image.begin() + 0x20000, 0xFF);
    fs::path file = path("ours.hex");
    FILE *out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    emit_hex_image(out, image.data(), size, 32);
    std::fclose(out);
    EXPECT_TRUE(srec_cat_image(file, "-intel", size) == image) << "srec_cat reads other bytes";
  }
}

}  // namespace
