// ELF files that avr-gcc builds from examples/ load the same flash and EEPROM
// images, with the same extents, as the hex files avr-objcopy makes from
// them by the recipe of examples/build.sh; the fuse and lock bytes are the
// ones avr-objcopy takes out of the same file. The toolchain is the host's,
// under Wine too, and works in the scratch directory by the files' names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/elf_loader.h"
#include "image/hex_loader.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/tool_check.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t FLASH = 0x40000;
constexpr uint32_t EEPROM = 0x1000;

struct Images {
  std::vector<uint8_t> flash = std::vector<uint8_t>(FLASH, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(EEPROM, 0xFF);
  uint32_t flash_extent = 0;
  uint32_t eeprom_extent = 0;
};

int load_hex(const fs::path &file, std::vector<uint8_t> &image, uint32_t *extent) {
  FILE *in = std::fopen(file.string().c_str(), "r");
  if (in == nullptr) return -2;
  const int result = load_hex_file(in, image.data(), static_cast<uint32_t>(image.size()), extent);
  std::fclose(in);
  return result;
}

std::string file_bytes(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ElfInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = tools::avr_toolchain_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_FALSE(scratch.path.empty());
    ASSERT_EQ(tools::build_examples(QOVIK_SOURCE_DIR, dir.string()), 0)
        << file_bytes(dir / "build.log");
  }
  ScratchDir scratch{"elf"};
  fs::path dir{scratch.path};
};

TEST_F(ElfInterop, ExamplesLoadAsTheirHexFiles) {
  struct Case {
    const char *program;
    uint8_t fuse_count;
    bool has_lock;
  };
  const Case cases[] = {{"main", 0, false}, {"far2560", 3, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path base = dir / c.program;
    Images from_hex;
    ASSERT_EQ(load_hex(base.string() + ".hex", from_hex.flash, &from_hex.flash_extent), 0);
    ASSERT_EQ(load_hex(base.string() + ".eep", from_hex.eeprom, &from_hex.eeprom_extent), 0);

    Images from_elf;
    ElfLoad load = {};
    load.flash = ElfImage{from_elf.flash.data(), FLASH, &from_elf.flash_extent, 0};
    load.eeprom = ElfImage{from_elf.eeprom.data(), EEPROM, &from_elf.eeprom_extent, 0};
    FILE *in = std::fopen((base.string() + ".elf").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(elf_magic_at_start(in));
    EXPECT_EQ(load_elf_file(in, load), ELF_LOADED);
    std::fclose(in);

    EXPECT_TRUE(from_elf.flash == from_hex.flash) << "flash images differ";
    EXPECT_TRUE(from_elf.eeprom == from_hex.eeprom) << "EEPROM images differ";
    EXPECT_EQ(from_elf.flash_extent, from_hex.flash_extent);
    EXPECT_EQ(from_elf.eeprom_extent, from_hex.eeprom_extent);
    EXPECT_GT(from_elf.eeprom_extent, 0u);
    EXPECT_EQ(load.flash.dropped + load.eeprom.dropped, 0u);

    // The fuse and lock bytes, as avr-objcopy reads them out of the file.
    ASSERT_EQ(load.fuse_count, c.fuse_count);
    EXPECT_EQ(load.has_lock != 0, c.has_lock);
    if (c.fuse_count == 0) continue;
    const std::string objcopy = tools::find(tools::AVR_OBJCOPY);
    for (const char *section : {".fuse", ".lock"}) {
      const std::string out = std::string(c.program) + section + ".bin";
      std::string command = "'" + objcopy + "' -j ";
      command.append(section).append(" -O binary ").append(c.program).append(".elf ").append(out);
      const RunResult extracted = tools::host_shell(dir.string(), command);
      ASSERT_EQ(extracted.code, 0) << command << "\n" << extracted.out;
      const std::string expected = file_bytes(dir / out);
      const std::string got =
          std::string(section) == ".fuse"
              ? std::string(reinterpret_cast<const char *>(load.fuse), load.fuse_count)
              : std::string(1, static_cast<char>(load.lock));
      EXPECT_EQ(got, expected) << section;
    }
  }
  // The far table lies past the first 64 KiB, as the hex file's extended address says.
  Images far;
  ASSERT_EQ(load_hex(dir / "far2560.hex", far.flash, &far.flash_extent), 0);
  EXPECT_EQ(far.flash_extent, 0x10100u);
}

}  // namespace
