// Interoperation with srecord: files that srec_cat writes load into the image
// that srec_cat itself reads from them, and srec_cat reads our output back
// into the image we wrote. srec_cat is the host's, under Wine too: it writes
// and reads the files by their names in the scratch directory, which is its
// working directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/hex_loader.h"
#include "image/hex_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/tool_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_binary(const fs::path &path) {
  std::vector<uint8_t> data;
  FILE *f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) return data;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return data;
}

void write_binary(const fs::path &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> random_bytes(std::mt19937 &random, size_t n) {
  std::vector<uint8_t> data(n);
  for (uint8_t &b : data) b = static_cast<uint8_t>(random());
  return data;
}

// A text stream ends its lines as the system's own programs do, and so does
// a read-out redirected to a file: srec_cat reads those line ends too.
#ifdef _WIN32
constexpr const char *SYSTEM_LINE_END = "\r\n";
#else
constexpr const char *SYSTEM_LINE_END = "\n";
#endif

// Our writer's records as a binary stream holds them, each line ending in LF.
std::string records(const std::vector<uint8_t> &image) {
  std::string text;
  FILE *f = scratch_stream();
  if (f == nullptr) return text;
  emit_hex_image(f, image.data(), static_cast<uint32_t>(image.size()), 32);
  std::rewind(f);
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

std::string with_line_ends(const std::string &lines, const std::string &line_end) {
  std::string text;
  for (char c : lines) {
    if (c == '\n') {
      text += line_end;
    } else {
      text += c;
    }
  }
  return text;
}

class SrecCat : public ::testing::Test {
 protected:
  void SetUp() override {
    srec_cat_ = tools::find(tools::SREC_CAT);
    if (srec_cat_.empty()) GTEST_SKIP() << tools::missing(tools::SREC_CAT);
    ASSERT_FALSE(dir_.path.empty());
  }
  fs::path path(const char *name) const { return dir_.file(name); }

  // Runs srec_cat with `arguments` in the scratch directory; what it printed
  // is shown when it fails.
  ::testing::AssertionResult run_srec_cat(const std::string &arguments) {
    const RunResult r = tools::host_shell(dir_.path, "'" + srec_cat_ + "' " + arguments);
    if (r.code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "srec_cat " << arguments << ": code " << r.code << "\n"
                                         << r.out;
  }

  // srec_cat's own reading of the hex file `name`, as a 0xFF-filled image of
  // `size` bytes. Its warnings (no start address record) are shown only when
  // it fails.
  std::vector<uint8_t> srec_cat_image(const char *name, const char *format, uint32_t size) {
    char arguments[512];
    std::snprintf(arguments, sizeof arguments,
                  "'%s' %s -crop 0 0x%X -fill 0xFF 0 0x%X -o reference.bin -binary", name, format,
                  static_cast<unsigned>(size), static_cast<unsigned>(size));
    EXPECT_TRUE(run_srec_cat(arguments));
    return read_binary(path("reference.bin"));
  }

  ScratchDir dir_{"interop"};
  std::string srec_cat_;  // its full path on the host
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
      const std::string piece = "piece" + std::to_string(i) + ".bin";
      write_binary(path(piece.c_str()), random_bytes(random, c.pieces[i].length));
      inputs += piece + " -binary -offset " + std::to_string(c.pieces[i].address) + " ";
      end = std::max(end, std::min(c.capacity, c.pieces[i].address + c.pieces[i].length));
    }
    ASSERT_TRUE(run_srec_cat(inputs + "-o written.hex " + c.output_options));

    // Opened as the program opens a hex file named on its command line.
    std::vector<uint8_t> image(c.capacity, 0xFF);
    uint32_t extent = 0;
    FILE *in = std::fopen(path("written.hex").string().c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(load_hex_file(in, image.data(), c.capacity, &extent), 0);
    std::fclose(in);
    const char *format = c.output_options[1] == 'i' ? "-intel" : "-motorola";
    EXPECT_TRUE(image == srec_cat_image("written.hex", format, c.capacity)) << "images differ";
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
    // A text stream, as the program's read-out redirected to a file.
    FILE *out = std::fopen(path("ours.hex").string().c_str(), "w");
    ASSERT_NE(out, nullptr);
    emit_hex_image(out, image.data(), size, 32);
    std::fclose(out);
    EXPECT_TRUE(dir_.read("ours.hex") == with_line_ends(records(image), SYSTEM_LINE_END))
        << "the file is not our records with the system's line ends";
    EXPECT_TRUE(srec_cat_image("ours.hex", "-intel", size) == image)
        << "srec_cat reads other bytes";
  }
}

}  // namespace
