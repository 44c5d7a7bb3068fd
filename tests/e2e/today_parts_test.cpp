// The parts on today's boards, each on the tool's COM adapter, the SPI
// bridge and the LPT adapter: found by its own signature, its sizes in the
// chip report, a write, verify and read-out of both memories at their ends,
// and a fuse round trip shown with its fuse.txt section.
#include <cstdio>
#include <ostream>

#include "tests/e2e/e2e_support.h"

namespace {

// From the parts' data sheets: the name as the catalogue gives it, the
// signature, the sizes, the fuse bits that exist (SPIEN shown as '-') and
// the factory high fuse.
struct TodayPart {
  const char *name;
  const char *signature;
  uint32_t flash, page, eeprom;
  uint8_t mask_low, mask_high, mask_ext;
  uint8_t factory_high;
};

// clang-format off
const TodayPart kParts[] = {
    {"mega32U4",  "1E-95-87",  32768, 128, 1024, 0xFF, 0xDF, 0x0F, 0x99},
    {"mega1284P", "1E-97-05", 131072, 256, 4096, 0xFF, 0xDF, 0x07, 0x99},
    {"mega16U2",  "1E-94-89",  16384, 128,  512, 0xFF, 0xDF, 0x0F, 0xD9},
    {"mega328PB", "1E-95-16",  32768, 128, 1024, 0xFF, 0xDF, 0x0F, 0xD9},
    {"mega328",   "1E-95-14",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0xD9},
    {"90USB1286", "1E-97-82", 131072, 256, 4096, 0xFF, 0xDF, 0x0F, 0x99},
    {"mega8U2",   "1E-93-89",   8192, 128,  512, 0xFF, 0xDF, 0x0F, 0xD9},
    {"mega1284",  "1E-97-06", 131072, 256, 4096, 0xFF, 0xDF, 0x07, 0x99},
    {"mega324PA", "1E-95-11",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0x99},
    {"tiny88",    "1E-93-11",   8192,  64,   64, 0xFF, 0xDF, 0x01, 0xDF},
    {"tiny167",   "1E-94-87",  16384, 128,  512, 0xFF, 0xDF, 0x01, 0xDF},
    {"tiny841",   "1E-93-15",   8192,  16,  512, 0xDF, 0xDF, 0xFF, 0xDF},
    {"tiny1634",  "1E-94-12",  16384,  32,  256, 0xDF, 0xDF, 0x1F, 0xDF},
    {"tiny4313",  "1E-92-0D",   4096,  64,  256, 0xFF, 0xDF, 0x01, 0xDF},
    {"90USB646",  "1E-96-82",  65536, 256, 2048, 0xFF, 0xDF, 0x0F, 0x9B},
    {"mega32U2",  "1E-95-8A",  32768, 128, 1024, 0xFF, 0xDF, 0x0F, 0xD9},
    {"90USB162",  "1E-94-82",  16384, 128,  512, 0xFF, 0xDF, 0x0F, 0xD9},
    {"mega324A",  "1E-95-15",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0x99},
    {"mega164A",  "1E-94-0F",  16384, 128,  512, 0xFF, 0xDF, 0x07, 0x99},
    {"mega324PB", "1E-95-17",  32768, 128, 1024, 0xFF, 0xDF, 0x0F, 0x99},
    {"mega168PB", "1E-94-15",  16384, 128,  512, 0xFF, 0xDF, 0x07, 0xDF},
    {"mega88PB",  "1E-93-16",   8192,  64,  512, 0xFF, 0xDF, 0x07, 0xDF},
    {"mega48PB",  "1E-92-10",   4096,  64,  256, 0xFF, 0xDF, 0x01, 0xDF},
    {"tiny441",   "1E-92-15",   4096,  16,  256, 0xDF, 0xDF, 0xFF, 0xDF},
    {"tiny87",    "1E-93-87",   8192, 128,  512, 0xFF, 0xDF, 0x01, 0xDF},
    {"tiny828",   "1E-93-14",   8192,  64,  256, 0xF3, 0xDF, 0xF7, 0xDF},
    {"tiny48",    "1E-92-09",   4096,  64,   64, 0xFF, 0xDF, 0x01, 0xDF},
    // Rarer parts.
    {"mega32M1",  "1E-95-84",  32768, 128, 1024, 0xFF, 0xDF, 0x3F, 0xD9},
    {"90PWM3B",   "1E-93-83",   8192,  64,  512, 0xFF, 0xDF, 0xF7, 0xDF},
    {"90PWM316",  "1E-94-83",  16384, 128,  512, 0xFF, 0xDF, 0xF7, 0xDF},
    {"90USB82",   "1E-93-82",   8192, 128,  512, 0xFF, 0xDF, 0x0F, 0xD9},
    {"mega16U4",  "1E-94-88",  16384, 128,  512, 0xFF, 0xDF, 0x0F, 0x99},
    {"tiny43U",   "1E-92-0C",   4096,  64,   64, 0xFF, 0xDF, 0x01, 0xDF},
    {"mega169A",  "1E-94-11",  16384, 128,  512, 0xFF, 0xDF, 0x0F, 0x99},
    {"mega329P",  "1E-95-0B",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0x99},
    {"mega3290P", "1E-95-0C",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0x99},
    {"mega649P",  "1E-96-0B",  65536, 256, 2048, 0xFF, 0xDF, 0x07, 0x99},
    {"mega6490P", "1E-96-0C",  65536, 256, 2048, 0xFF, 0xDF, 0x07, 0x99},
    {"mega165A",  "1E-94-10",  16384, 128,  512, 0xFF, 0xDF, 0x0F, 0x99},
    {"mega325P",  "1E-95-0D",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0x99},
    {"mega3250P", "1E-95-0E",  32768, 128, 1024, 0xFF, 0xDF, 0x07, 0x99},
    {"mega645P",  "1E-96-0D",  65536, 256, 2048, 0xFF, 0xDF, 0x07, 0x99},
    {"mega6450P", "1E-96-0E",  65536, 256, 2048, 0xFF, 0xDF, 0x07, 0x99},
};
// clang-format on

// The round trip programs WDTON, bit 4 of every one's high fuse: harmless
// on a chip that is being programmed.
constexpr uint8_t WDTON = 0x10;

struct Cable {
  const char *name;
  const char *bench;
  const char *option;
  const char *notice;
};

const Cable kTodayCables[] = {
    {"com", "cable = com\n", "-PC1", ""},
    {"bridge", "cable = bridge\ncable_port = COM2\n", "-PB2", ""},
    {"lpt", "cable = lpt\n", "-PL1", "QOVIK adapter was found.\n"},
};

std::string hex2(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string bits_of(uint8_t value, uint8_t mask) {
  std::string bits;
  for (int b = 7; b >= 0; --b) bits += (mask >> b & 1) == 0 ? '-' : (value >> b & 1) ? '1' : '0';
  return bits;
}

// Hex bytes separated by blanks as " %d" each, as the Cal: line shows them.
std::string in_decimal(const std::string &hex_bytes) {
  std::string text;
  for (size_t at = 0; at + 2 <= hex_bytes.size(); at += 3)
    text += " " + std::to_string(std::stoul(hex_bytes.substr(at, 2), nullptr, 16));
  return text;
}

// Bytes at both ends of a memory, the first run longer than a small page so
// that it crosses page boundaries; the rest erased.
std::vector<uint8_t> ends_image(uint32_t size, uint32_t head, uint32_t tail, uint8_t seed) {
  std::vector<uint8_t> image(size, 0xFF);
  for (uint32_t i = 0; i < head; ++i) image[i] = static_cast<uint8_t>(seed + i * 7);
  for (uint32_t i = size - tail; i < size; ++i) image[i] = static_cast<uint8_t>(seed ^ i);
  return image;
}

class TodayParts : public E2e, public ::testing::WithParamInterface<TodayPart> {};

TEST_P(TodayParts, IdentifiedWrittenReadAndFusedOnEveryCable) {
  const TodayPart &p = GetParam();
  const std::string detected = "Detected device is AT" + std::string(p.name) + ".\n";
  const std::vector<uint8_t> flash = ends_image(p.flash, 40, 8, 0x21);
  const std::vector<uint8_t> eeprom = ends_image(p.eeprom, 6, 2, 0x5A);
  const std::string report = "Device Signature  = " + std::string(p.signature) +
                             "\nFlash Memory Size = " + std::to_string(p.flash) +
                             " bytes\nFlash Memory Page = " + std::to_string(p.page) + " bytes x " +
                             std::to_string(p.flash / p.page) +
                             " pages\nEEPROM Size       = " + std::to_string(p.eeprom) + " bytes\n";
  std::map<std::string, std::string> blocks = fuse_blocks("AT" + std::string(p.name));
  ASSERT_EQ(blocks.size(), 3u) << "fuse.txt needs the part's Low, High and Ext blocks";
  const auto high = static_cast<uint8_t>(p.factory_high & ~WDTON);

  for (const Cable &cable : kTodayCables) {
    SCOPED_TRACE(cable.name);
    dir.renew();
    // Each step's chip is the one the step before left.
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + p.name + "\n" + cable.bench +
                                            "state = chip.state\n"));
    dir.write("qovik.ini", std::string(cable.option) + "\n");
    dir.write("app.hex", make_hex(flash));
    dir.write("app.eep", make_hex(eeprom));
    copy_source_file(dir, "fuse.txt", "fuse.txt");
    const std::string seen = cable.notice + detected;

    RunResult r = run_sim(dir, {"-R"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.err, seen);

    r = run_sim(dir, {"app.hex", "app.eep"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, seen +
                         "Flash: Erasing...Writing...Verifying...Passed.\n"
                         "EEPROM: Writing...Verifying...Passed.\n");
    EXPECT_EQ(first_difference(chip_flash(p.flash), flash), -1);
    EXPECT_EQ(first_difference(chip_eeprom(p.eeprom), eeprom), -1);

    r = run_sim(dir, {"-RP"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(first_difference(read_hex_image(r.out, p.flash), flash), -1);
    r = run_sim(dir, {"-RE"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(first_difference(read_hex_image(r.out, p.eeprom), eeprom), -1);

    r = run_sim(dir, {"-FH" + bits_of(high, 0xFF)});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, seen + "Fuse High byte was programmed.\n");
    EXPECT_EQ(read_report(dir)["fuse_high"], hex2(high));
    r = run_sim(dir, {"-RF"});
    EXPECT_EQ(r.code, 0);
    const Report fuses = read_report(dir);
    const auto low = static_cast<uint8_t>(std::stoul(fuses.at("fuse_low"), nullptr, 16));
    const auto ext = static_cast<uint8_t>(std::stoul(fuses.at("fuse_ext"), nullptr, 16));
    EXPECT_EQ(r.out, "Low: " + bits_of(low, p.mask_low) + "\n" + blocks["Low: "] +
                         "High:" + bits_of(high, p.mask_high) + "\n" + blocks["High:"] +
                         "Ext: " + bits_of(ext, p.mask_ext) + "\n" + blocks["Ext: "] +
                         "Cal:" + in_decimal(fuses.at("calibration")) + "\n");
  }
}

// A chip erase waits 40 ms, or longer where the part's erase takes longer:
// on the bridge the wait is a command of its own after the instruction.
TEST_F(E2e, ChipEraseWaitsAsLongAsThePartTakes) {
  struct Case {
    const char *target;
    const char *wait;  // the bridge's wait command, in ms
  };
  const Case cases[] = {
      {"mega1284P", "FF 05 37"}, {"mega324PB", "FF 05 37"}, {"mega164A", "FF 05 37"},
      {"mega328PB", "FF 05 28"}, {"tiny167", "FF 05 28"},   {"mega328P", "FF 05 28"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    dir.renew();
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target +
                                            "\ncable = bridge\ncable_port = COM2\n"
                                            "trace = trace.txt\n"));
    RunResult r = run_sim(dir, {"-PB2", "-E"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string sent = traced_tx_bytes(dir.read("trace.txt"));
    EXPECT_NE(sent.find(std::string("AC 80 00 00 ") + c.wait), std::string::npos) << sent;
  }
}

// -T takes the toolchain's names and avrdude's part ids as well, in any
// case; a name that matches nothing keeps its line and code, and a hint
// names the value and the nearest rows.
TEST_F(E2e, ForcedNamesInEveryForm) {
  struct Case {
    const char *name;
    int code;
    const char *err;
  };
  const char *detected = "Detected device is ATmega328P.\n";
  const Case cases[] = {
      {"mega328P", 0, detected},
      {"atmega328p", 0, detected},
      {"ATMEGA328P", 0, detected},
      {"m328p", 0, detected},
      {"M328P", 0, detected},
      {"mega999", 4,
       "Unknown device (1E-95-0F).\n"
       "hint: -Tmega999 names no device; nearest: mega169, mega325/9, mega645/9\n"},
      // The catalogue's own names stay exact.
      {"Mega328P", 4,
       "Unknown device (1E-95-0F).\n"
       "hint: -TMega328P names no device; nearest: mega328P, mega324P, mega328PB\n"},
  };
  dir.write("qovik-bench.ini", bench_file("target = mega328P\n"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_sim(dir, {std::string("-T") + c.name, "-R"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

void PrintTo(const TodayPart &part, std::ostream *os) { *os << part.name; }

std::string part_name(const ::testing::TestParamInfo<TodayPart> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Parts, TodayParts, ::testing::ValuesIn(kParts), part_name);

}  // namespace
