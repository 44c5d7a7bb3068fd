// The device file's reader: the fields of a part as it reads them, and the
// line and reason of what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chips/device_file.h"

namespace {

// Runs the device file's reader on whole texts and compares the rows, the return code and the
// error output it gives. Many of the texts come from kPart, one complete valid part of 24 lines,
// with a single line changed so that a refusal has one cause. with() makes such a text,
// at_line_of() works out the line number its message must carry, and read_text() runs the reader.
// Several expectations hold fixed line numbers, so a line added to kPart or moved in it shifts
// them.
const char *const kPart =
    "[ATmega32M1]\n"
    "signature = 1E 95 84\n"
    "flash_bytes = 32768\n"
    "flash_page_bytes = 128\n"
    "eeprom_bytes = 1024\n"
    "eeprom_page_bytes = 4\n"
    "fuse_bytes = 3\n"
    "mask_low = 0xff\n"
    "mask_high_without_spien = 0xDF\n"
    "mask_ext = 0x3f\n"
    "factory_low = 0x62\n"
    "factory_high = 0xd9\n"
    "factory_ext = 0xff\n"
    "lock_bits = 6\n"
    "cal_bytes = 1\n"
    "wd_flash_ms = 4.5\n"
    "wd_eeprom_ms = 3.6\n"
    "wd_erase_ms = 9\n"
    "wd_fuse_ms = 0.001\n"
    "readback_flash = 0xff 0xff\n"
    "readback_eeprom = 0x00 0xff\n"
    "rstdisbl = high 7\n"
    "dwen = high 6\n"
    "cksel = low 3-0\n";

// One run of the reader: code is 0 for an accepted text and 1 for a refused one, and err holds all
// that went to stderr meanwhile.
struct Read {
  int code;
  std::string err;
  DeviceFile file;
};

// The reader takes an open FILE, so the text goes through a temporary file, rewound so that
// reading starts at its first byte. gtest allows one stderr capture at a time, so the capture ends
// here, before another call can start one. The name passed in is what messages begin with.
Read read_text(const std::string &text) {
  Read read{};
  FILE *in = tmpfile();
  fputs(text.c_str(), in);
  rewind(in);
  testing::internal::CaptureStderr();
  read.code = read_device_file(in, "devices.ini", read.file);
  read.err = testing::internal::GetCapturedStderr();
  fclose(in);
  return read;
}

// kPart with the line that sets `key` replaced by `line`.
std::string with(const std::string &key, const std::string &line) {
  std::string text = kPart;
  // The newline before the key ties the match to the start of a line. The key must be one that
  // kPart sets: for an unknown key npos + 1 wraps to 0, and the section line would be replaced
  // instead.
  const size_t at = text.find("\n" + key + " = ");
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + line + text.substr(end);
}

// "devices.ini (N) : " for the line of kPart that sets `key`, or the line
// after kPart for "".
std::string at_line_of(const std::string &key) {
  const std::string text = kPart;
  const size_t at = key.empty() ? text.size() - 1 : text.find("\n" + key + " = ");
  int line = 1;
  for (size_t i = 0; i <= at; ++i) line += text[i] == '\n';
  return "devices.ini (" + std::to_string(line) + ") : ";
}

TEST(DeviceFile, ReadsEveryField) {
  // Comments, blank lines, blanks around the equals sign and CR LF line ends.
  Read r = read_text("# parts\r\n\r\n; more\n" + std::string(kPart) +
                     "tier = D\nusage = CAN/LIN motor control\n");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.file.count, 1);
  const DeviceFileRow &row = r.file.rows[0];
  EXPECT_STREQ(row.name, "mega32M1");
  EXPECT_EQ(row.line, 4u);
  EXPECT_EQ(row.signature_line, 5u);
  EXPECT_EQ(row.signature[2], 0x84);
  EXPECT_EQ(row.flash_bytes, 32768u);
  EXPECT_EQ(row.flash_page_bytes, 128u);
  EXPECT_EQ(row.fuse_bytes, 3);
  // Masks and factory values are indexed from 0 in the order low, high, extended, so mask[1] comes
  // from mask_high_without_spien.
  EXPECT_EQ(row.mask[1], 0xDF);
  EXPECT_EQ(row.mask[2], 0x3F);
  EXPECT_EQ(row.factory[0], 0x62);
  EXPECT_EQ(row.lock_bits, 6);
  // Waits are given in milliseconds and kept in whole microseconds: 4.5 becomes 4500, and 0.001
  // becomes 1.
  EXPECT_EQ(row.flash_us, 4500u);
  EXPECT_EQ(row.eeprom_us, 3600u);
  EXPECT_EQ(row.erase_us, 9000u);
  EXPECT_EQ(row.fuse_us, 1u);
  EXPECT_EQ(row.readback_eeprom[0], 0x00);
  EXPECT_EQ(row.readback_eeprom[1], 0xFF);
  // Here the fuse bytes count from 1, as 0 stands for none: high is 2, and bit 7 gives the mask
  // 0x80. The range 3-0 of cksel gives 0x0F.
  EXPECT_EQ(row.rstdisbl.byte, 2);
  EXPECT_EQ(row.rstdisbl.mask, 0x80);
  EXPECT_EQ(row.cksel.byte, 1);
  EXPECT_EQ(row.cksel.mask, 0x0F);
}

// With two fuse bytes the extended mask must be zero, since the masks have to agree with
// fuse_bytes. The name and signature change too, because the reader refuses either one given
// twice.
TEST(DeviceFile, TwoPartsAndAPartWithTwoFuseBytes) {
  std::string tiny = kPart;
  tiny.replace(0, tiny.find('\n'), "[ATtiny88]");
  tiny.replace(tiny.find("1E 95 84"), 8, "1E 93 11");
  tiny.replace(tiny.find("fuse_bytes = 3"), 14, "fuse_bytes = 2");
  tiny.replace(tiny.find("mask_ext = 0x3f"), 15, "mask_ext = 0x00");
  tiny.replace(tiny.find("dwen = high 6"), 13, "dwen = none");
  Read r = read_text(std::string(kPart) + "\n" + tiny);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.file.count, 2);
  EXPECT_STREQ(r.file.rows[1].name, "tiny88");
  // 24 lines of the first part and one blank line come before the second section.
  EXPECT_EQ(r.file.rows[1].line, 26u);
  EXPECT_EQ(r.file.rows[1].fuse_bytes, 2);
  EXPECT_EQ(r.file.rows[1].dwen.byte, 0);
}

TEST(DeviceFile, RefusalsNameTheirLine) {
  struct Case {
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {"signature = 1E 95 84\n", "devices.ini (1) : key 'signature' before the first [part]\n"},
      {"[mega8]\n", "devices.ini (1) : part 'mega8' is no AT name of letters and digits\n"},
      {"[AT-mega8]\n", "devices.ini (1) : part 'AT-mega8' is no AT name of letters and digits\n"},
      {"[ATmega1234567890123]\n",
       "devices.ini (1) : part name 'ATmega1234567890123' is too long\n"},
      {"[ATmega32M1\n", "devices.ini (1) : '[ATmega32M1' is no [part] line\n"},
      {std::string(kPart) + "colour blue\n",
       at_line_of("") + "'colour blue' is no key = value line\n"},
      {with("wd_fuse_ms", "wd_fuse_ms = 0"), at_line_of("wd_fuse_ms") + "bad value '0'\n"},
      {with("wd_fuse_ms", "wd_fuse_ms = 1000.001"),
       at_line_of("wd_fuse_ms") + "bad value '1000.001'\n"},
      {with("wd_fuse_ms", "wd_fuse_ms = 4.5555"),
       at_line_of("wd_fuse_ms") + "bad value '4.5555'\n"},
      {with("wd_fuse_ms", "wd_fuse_ms = .5"), at_line_of("wd_fuse_ms") + "bad value '.5'\n"},
      {with("mask_low", "mask_low = ff"), at_line_of("mask_low") + "bad value 'ff'\n"},
      {with("signature", "signature = 1E 95 84 00"), "devices.ini (2) : bad value '1E 95 84 00'\n"},
      {with("signature", "signature = FF FF FF"),
       "devices.ini (2) : signature FF FF FF is what a chip that does not answer reads\n"},
      {with("cksel", "cksel = low 0-3"), at_line_of("cksel") + "bad value 'low 0-3'\n"},
      {with("cksel", "cksel = fuse 3-0"), at_line_of("cksel") + "bad value 'fuse 3-0'\n"},
      {with("fuse_bytes", "fuse_bytes = 1"), at_line_of("fuse_bytes") + "bad value '1'\n"},
      {with("lock_bits", "lock_bits = 4"), at_line_of("lock_bits") + "bad value '4'\n"},
      {with("cal_bytes", "cal_bytes = 5"), at_line_of("cal_bytes") + "bad value '5'\n"},
      {with("flash_bytes", "flash_bytes = 524288"), "devices.ini (3) : bad value '524288'\n"},
      {with("flash_bytes", "flash_bytes = 48000"),
       "devices.ini (3) : flash_bytes is no power of two from 1024 (up to 262144)\n"},
      {with("flash_page_bytes", "flash_page_bytes = 512"), "devices.ini (4) : bad value '512'\n"},
      {with("eeprom_page_bytes", "eeprom_page_bytes = 2048"),
       at_line_of("eeprom_page_bytes") +
           "eeprom_page_bytes is no power of two up to the EEPROM size\n"},
      {with("mask_high_without_spien", "mask_high_without_spien = 0xff"),
       at_line_of("mask_high_without_spien") + "mask_high_without_spien holds SPIEN (bit 5)\n"},
      {with("mask_ext", "mask_ext = 0x00"),
       at_line_of("fuse_bytes") + "the masks do not give the three fuse bytes\n"},
      {with("readback_eeprom", "readback_eeprom = 0x12 0x34"),
       at_line_of("readback_eeprom") +
           "readback_eeprom needs one value or a value and its complement\n"},
      {with("rstdisbl", "rstdisbl = ext 7"),
       at_line_of("rstdisbl") + "rstdisbl names bits the fuse masks leave out\n"},
      {std::string(kPart) + "part = ATmega64M1\n",
       at_line_of("") + "part 'ATmega64M1' is not the section's part\n"},
      {with("dwen", "# no dwen"), "devices.ini (1) : no dwen\n"},
      {std::string(kPart) + "[ATmega32M2]\n" + std::string(kPart).substr(13),
       "devices.ini (26) : the signature of ATmega32M1 again\n"},
      {std::string(kPart) + kPart, at_line_of("") + "part ATmega32M1 is given twice\n"},
      {"[ATx]\nsignature = " + std::string(300, '1') + "\n", "devices.ini (2) : line too long\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Read r = read_text(c.text);
    EXPECT_EQ(r.code, 1);
    // The whole output is compared, so a second message after the first would fail the case.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(DeviceFile, AtMostAsManyPartsAsTheTablesHold) {
  std::string text;
  // The loop runs once more than the table has rows. Each part gets its own name and signature, so
  // that the refusal is for the count and not for a duplicate.
  for (int i = 0; i <= DEVICE_FILE_ROWS; ++i) {
    std::string part = kPart;
    char name[16], signature[16];
    std::snprintf(name, sizeof name, "[ATpart%d]", i);
    std::snprintf(signature, sizeof signature, "1E 95 %02X", i);
    part.replace(0, part.find('\n'), name);
    part.replace(part.find("1E 95 84"), 8, signature);
    text += part;
  }
  Read r = read_text(text);
  EXPECT_EQ(r.code, 1);
  // The 24 that is multiplied is the number of lines in kPart; the 24 in the message is the number
  // of rows. The line is that of the first section too many, 24 * 24 + 1 = 577.
  EXPECT_EQ(r.err, "devices.ini (" + std::to_string(24 * DEVICE_FILE_ROWS + 1) +
                       ") : more parts than the file may add (24)\n");
}

}  // namespace
