// The chip report and the fuse display, with and without description files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "image/chip_report.h"
#include "image/memory_images.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

// The tests run in an empty working directory, and the system's file search
// finds the description file only where the test put it.
static std::string description_path;
uint32_t search_text_file(const char *name, char *result, uint32_t size) {
  if (std::string(name) != "fuse.txt" || description_path.empty()) return 0;
  if (description_path.size() < size)
    std::memcpy(result, description_path.c_str(), description_path.size() + 1);
  return static_cast<uint32_t>(description_path.size());
}

namespace {

const ChipSpec *chip(const char *name) {
  const uint8_t none[3] = {0, 0, 0};
  return find_chip(none, name);
}

struct Output {
  std::string out, err;
};

// The description files of this test program, apart from those of any other
// test running at the same time.
ScratchDir description_files{"report"};

template <typename F>
Output capture(F f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Output o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

void use_descriptions(const std::string &text) {
  description_path = description_files.file("fuse_test.txt");
  std::ofstream(description_path, std::ios::binary) << text;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    description_path.clear();
    old_cwd_ = std::filesystem::current_path();
    empty_dir_ = std::filesystem::path(testing::TempDir()) /
                 ("qovik_report_cwd_" + std::to_string(getpid()));
    std::filesystem::create_directories(empty_dir_);
    std::filesystem::current_path(empty_dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(empty_dir_);
  }
  std::filesystem::path old_cwd_, empty_dir_;
};

TEST_F(Report, ChipReport) {
  struct Case {
    const char *chip;
    std::array<uint8_t, 3> read;  // the signature the chip answered
    std::string text;
  };
  const std::string sizes325 =
      "Flash Memory Size = 32768 bytes\nFlash Memory Page = 128 bytes x 256 pages\n"
      "EEPROM Size       = 1024 bytes\n";
  // clang-format off
  const Case cases[] = {
      {"mega8", {0x1E, 0x93, 0x07},
       "Device Signature  = 1E-93-07\nFlash Memory Size = 8192 bytes\n"
       "Flash Memory Page = 64 bytes x 128 pages\nEEPROM Size       = 512 bytes\n"},
      {"90S2313", {0x1E, 0x91, 0x01},
       "Device Signature  = 1E-91-01\nFlash Memory Size = 2048 bytes\n"
       "EEPROM Size       = 128 bytes\n"},
      {"mega2560", {0x1E, 0x98, 0x01},
       "Device Signature  = 1E-98-01\nFlash Memory Size = 262144 bytes\n"
       "Flash Memory Page = 256 bytes x 1024 pages\nEEPROM Size       = 4096 bytes\n"},
      // A forced name shows the row's signature, whatever was read.
      {"mega8", {0xFF, 0xFF, 0xFF},
       "Device Signature  = 1E-93-07\nFlash Memory Size = 8192 bytes\n"
       "Flash Memory Page = 64 bytes x 128 pages\nEEPROM Size       = 512 bytes\n"},
      // A pair's row: the signature of the member that answered.
      {"mega325/9", {0x1E, 0x95, 0x03}, "Device Signature  = 1E-95-03\n" + sizes325},
      {"mega325/9", {0x1E, 0x95, 0x05}, "Device Signature  = 1E-95-05\n" + sizes325},
      {"mega325/9", {0xFF, 0xFF, 0xFF}, "Device Signature  = 1E-95-03\n" + sizes325},
  };
  // clang-format on
  for (const Case &c : cases) {
    Output o = capture([&] { report_chip(*chip(c.chip), c.read.data()); });
    EXPECT_EQ(o.out, c.text) << c.chip;
    EXPECT_EQ(o.err, "");
  }
}

// Signature bytes with letter digits: the first and last in upper case, the
// middle one in lower case.
TEST_F(Report, ChipReportSignatureDigits) {
  ChipSpec row = *chip("mega8");
  row.signature[0] = 0xAB;
  row.signature[1] = 0xCD;
  row.signature[2] = 0x0E;
  Output o = capture([&] { report_chip(row, row.signature); });
  EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1), "Device Signature  = AB-cd-0E\n");
}

TEST_F(Report, FuseLinesWithoutDescriptions) {
  struct Case {
    const char *chip;
    FuseCalBytes bytes;
    const char *out, *err;
  };
  const char *warning = "WARNING: Missing fuse description file.\n\n";
  // clang-format off
  const Case cases[] = {
      {"mega8", {0xA0, 0xA1, 0x9E, 0x9F, 0xE1, 0xD9, 0x00},
       "Low: 11100001\nHigh:11-11001\nCal: 160 161 158 159\n", warning},
      {"tiny13", {0x55, 0, 0, 0, 0x6A, 0xFF, 0}, "Low: -1101010\nHigh:---11111\nCal: 85\n", warning},
      {"90S4434", {0, 0, 0, 0, 0xFE, 0, 0}, "Low: -------0\n", warning},
      {"mega161", {0, 0, 0, 0, 0xDA, 0xFF, 0xFF}, "Low: -1011010\n", warning},
      {"mega328P", {0x9A, 0, 0, 0, 0x62, 0xD9, 0xFF}, "Low: 01100010\nHigh:11-11001\nExt: -----111\nCal: 154\n",
       warning},
      {"90S2313", {0, 0, 0, 0, 0, 0, 0}, "", "Fuse bits are not accessible.\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    Output o = capture([&] { report_fuses(*chip(c.chip), c.bytes); });
    EXPECT_EQ(o.out, c.out) << c.chip;
    EXPECT_EQ(o.err, c.err) << c.chip;
  }
}

TEST_F(Report, SectionsAndBlocks) {
  const std::string long_line(99, 'x');
  struct Case {
    const char *chip;
    std::string file, out;
  };
  // clang-format off
  const Case cases[] = {
      // mega88's header comes first but is not mega8's; ATmega8515 neither.
      {"mega8",
       "Device ATmega88\nLow:  \n wrong low\n\nHigh:\n wrong high\n\n"
       "Device ATmega8515\nLow: \n wrong\n\n"
       "Device ATmega8\nLow: the label line is not shown\n right low\n two\n\nHigh:\n right high\n\n",
       "Low: 11111111\n right low\n two\n\nHigh:11-11111\n right high\n\nCal: 0 0 0 0\n"},
      // A header must start with 'D'.
      {"mega8", "Section mega8\nLow: \n early\n\nD mega8\nLow: \n late\n\n",
       "Low: 11111111\n late\n\nHigh:11-11111\nCal: 0 0 0 0\n"},
      // Carriage returns before line feeds read as plain line ends.
      {"tiny13", "Device: ATtiny13\r\nLow: \r\n bits\r\n\r\nHigh:\r\n more\r\n\r\n",
       "Low: -1111111\n bits\n\nHigh:---11111\n more\n\nCal: 0\n"},
      // A line of 99 characters is a piece of its own: its line feed reads as
      // the empty line that ends the block.
      {"90S4434", "Device: AT90S4434\nLow: \n" + long_line + "\nnot shown\n\n",
       "Low: -------1\n" + long_line + "\n"},
      // A label missing from the section is taken from a later section.
      {"mega8", "Device: ATmega8\nLow: \n low\n\nDevice: ATmega16\nLow: \n x\n\nHigh:\n from mega16\n\n",
       "Low: 11111111\n low\n\nHigh:11-11111\n from mega16\n\nCal: 0 0 0 0\n"},
      // No section: fuse lines only. A block at the end of the file without
      // its empty line is shown up to the end.
      {"mega8", "Device: ATmega16\nLow: \n x\n\n", "Low: 11111111\nHigh:11-11111\nCal: 0 0 0 0\n"},
      {"90S4434", "Device: AT90S4434\nLow: \n last line", "Low: -------1\n last line"},
  };
  // clang-format on
  for (const Case &c : cases) {
    FuseCalBytes fuse_cal_bytes{};
    fuse_cal_bytes[FUSE_CAL_LOW] = 0xFF;
    fuse_cal_bytes[FUSE_CAL_HIGH] = 0xFF;
    use_descriptions(c.file);
    Output o = capture([&] { report_fuses(*chip(c.chip), fuse_cal_bytes); });
    EXPECT_EQ(o.out, c.out) << c.file;
    EXPECT_EQ(o.err, "\n");
  }
}

// Bits named "bit N" or "bit N-M" in one description block.
uint8_t described_bits(const std::string &block, uint8_t *spien) {
  uint8_t bits = 0;
  size_t at = 0;
  while ((at = block.find("  bit ", at)) != std::string::npos) {
    int high = block[at + 6] - '0', low = high;
    if (block[at + 7] == '-') low = block[at + 8] - '0';
    uint8_t these = 0;
    for (int b = low; b <= high; ++b) these |= static_cast<uint8_t>(1u << b);
    size_t line_end = block.find('\n', at);
    if (block.substr(at, line_end - at).find("SPIEN") != std::string::npos) *spien |= these;
    bits |= these;
    at = line_end;
  }
  return bits;
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a device's section, from the line after its header (a line
// starting with 'D' whose first occurrence of the name ends it) up to the next
// line starting with 'D'; empty when there is no header.
std::string own_section(const std::string &text, const std::string &name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return "";
    std::string line = text.substr(at, end - at);
    size_t found = line.find(name);
    at = end + 1;
    if (line[0] != 'D' || found == std::string::npos || found + name.size() != line.size())
      continue;
    size_t next = at;
    while (next < text.size() && text[next] != 'D') next = text.find('\n', next) + 1;
    return text.substr(at, next - at);
  }
  return "";
}

// Every line of the shipped file fits one 99-character piece with its line
// feed, and every line that could be read as a header names a catalogue device.
// The description file in the working directory comes before the one the
// system's search finds; a found path too long for its room is not opened.
TEST_F(Report, WorkingDirectoryBeforeTheSearch) {
  struct Case {
    const char *what;
    const char *here;      // fuse.txt in the working directory, null: none
    std::string found_at;  // what the search reports, empty: nothing
    const char *out, *err;
  };
  const std::string searched = description_files.file("fuse_searched.txt");
  std::ofstream(searched, std::ios::binary) << "D 90S4434\nLow: \n searched\n\n";
  const std::string too_long = "/" + std::string(SEARCH_RESULT_SIZE, 'x');
  // clang-format off
  const Case cases[] = {
      {"both", "D 90S4434\nLow: \n here\n\n", searched, "Low: -------1\n here\n\n", "\n"},
      {"found only", nullptr, searched, "Low: -------1\n searched\n\n", "\n"},
      {"path too long", nullptr, too_long, "Low: -------1\n", "WARNING: Missing fuse description file.\n\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("fuse.txt");
    if (c.here != nullptr) std::ofstream("fuse.txt", std::ios::binary) << c.here;
    description_path = c.found_at;
    FuseCalBytes fuse_cal_bytes{};
    fuse_cal_bytes[FUSE_CAL_LOW] = 0xFF;
    Output o = capture([&] { report_fuses(*chip("90S4434"), fuse_cal_bytes); });
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
  std::filesystem::remove(searched);
}

TEST_F(Report, ShippedDescriptionLines) {
  std::string text = file_text(std::string(QOVIK_SOURCE_DIR) + "/fuse.txt");
  ASSERT_FALSE(text.empty());
  size_t at = 0;
  int line_number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "last line without a line feed";
    std::string line = text.substr(at, end - at);
    ++line_number;
    EXPECT_LE(line.size(), 98u) << "line " << line_number;
    EXPECT_EQ(line.find('\r'), std::string::npos) << "line " << line_number;
    if (!line.empty() && line[0] == 'D') {
      bool names_a_device = false;
      for (const ChipSpec &row : chip_table) {
        if (row.id < 2) continue;
        std::string name = row.name;
        size_t found = line.find(name);
        names_a_device |= found != std::string::npos && found + name.size() == line.size();
      }
      EXPECT_TRUE(names_a_device) << "line " << line_number << ": " << line;
    }
    at = end + 1;
  }
}

// The shipped descriptions: every device with fuse bits has its section, a
// block for each fuse byte it has, taken from its own section, and the blocks
// describe exactly the bits that the catalogue says exist (SPIEN, shown for
// information, aside).
TEST_F(Report, ShippedDescriptionsCoverTheCatalogue) {
  description_path = std::string(QOVIK_SOURCE_DIR) + "/fuse.txt";
  const std::string text = file_text(description_path);
  int described = 0;
  for (const ChipSpec &row : chip_table) {
    const FuseClassRow &fuse_class = fuse_class_of(row);
    if (row.id < 2 || !fuse_class.has_low) continue;
    FuseCalBytes fuse_cal_bytes;
    fuse_cal_bytes.fill(0xFF);
    Output o = capture([&] { report_fuses(row, fuse_cal_bytes); });
    SCOPED_TRACE(row.name);
    const char *labels[] = {"Low: ", "High:", "Ext: "};
    const uint8_t masks[] = {row.fuse_mask_low, row.fuse_mask_high, row.fuse_mask_ext};
    int bytes = fuse_class.has_ext ? 3 : fuse_class.has_high ? 2 : 1;
    size_t at = 0;
    for (int i = 0; i < bytes; ++i) {
      at = o.out.find(labels[i], at);
      ASSERT_NE(at, std::string::npos) << labels[i];
      size_t start = o.out.find('\n', at) + 1;
      size_t end = o.out.find("\n\n", start);
      ASSERT_NE(end, std::string::npos);
      std::string block = o.out.substr(start, end + 1 - start);
      ASSERT_EQ(block.compare(0, 6, "  bit "), 0) << "no description for " << labels[i];
      EXPECT_NE(own_section(text, row.name).find(block), std::string::npos)
          << labels[i] << " block is not from the device's own section";
      uint8_t spien = 0;
      uint8_t bits = described_bits(block, &spien);
      EXPECT_EQ(bits | spien, masks[i] | spien) << labels[i] << "\n" << block;
      at = end;
    }
    ++described;
  }
  EXPECT_GT(described, 0);
}

}  // namespace
