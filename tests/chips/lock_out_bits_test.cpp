// The catalogue's lock-out bits against the AVR C library's io headers,
// which name the fuse bits of each part (FUSE_RSTDISBL, FUSE_DWEN,
// FUSE_CKSEL0..3, FUSE_SPIEN) byte by byte. The headers are a second reading of the data
// sheets, not the source of the column: where a header and the data sheet
// part ways the difference is listed with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "chips/chip_table.h"
#include "tests/tool_check.h"

namespace {

// The compiler's name of the part a row stands for; the pairs by their x9
// member (the x5 member has the same fuses). Null where the compiler has no
// such part.
struct RowPart {
  // Must be spelled exactly as in the catalogue: it is the forced name for find_chip, and the last
  // loop of the test compares it with strcmp.
  const char *row;
  // Goes to avr-gcc as -mmcu. A row with null here is still looked up and still counts as covered,
  // but its bits are compared with nothing.
  const char *mcu;
};

// clang-format off
const RowPart row_parts[] = {
    {"90S1200", "at90s1200"},   {"90S2313", "at90s2313"},     {"90S4414", "at90s4414"},
    {"90S8515", "at90s8515"},   {"90S2333", "at90s2333"},     {"90S4433", "at90s4433"},
    {"90S4434", "at90s4434"},   {"90S8535", "at90s8535"},     {"90S2323", "at90s2323"},
    {"90S2343", "at90s2343"},   {"tiny12", "attiny12"},       {"tiny13", "attiny13"},
    {"tiny25", "attiny25"},     {"tiny45", "attiny45"},       {"tiny85", "attiny85"},
    {"tiny24", "attiny24"},     {"tiny44", "attiny44"},       {"tiny84", "attiny84"},
    {"tiny22", "attiny22"},     {"tiny26", "attiny26"},       {"tiny261", "attiny261"},
    {"tiny461", "attiny461"},   {"tiny861", "attiny861"},     {"tiny2313", "attiny2313"},
    {"tiny15", "attiny15"},     {"mega161", "atmega161"},     {"mega162", "atmega162"},
    {"mega8515", "atmega8515"}, {"mega8535", "atmega8535"},   {"mega163", "atmega163"},
    {"mega323", "atmega323"},   {"mega48", "atmega48"},       {"mega48P", "atmega48p"},
    {"mega88", "atmega88"},     {"mega88P", "atmega88p"},     {"mega168", "atmega168"},
    {"mega168P", "atmega168p"}, {"mega328P", "atmega328p"},   {"mega8", "atmega8"},
    {"mega16", "atmega16"},     {"mega32", "atmega32"},       {"mega164P", "atmega164p"},
    {"mega324P", "atmega324p"}, {"mega644P", "atmega644p"},   {"mega644", "atmega644"},
    {"mega165", "atmega165"},   {"mega169", "atmega169"},     {"mega325/9", "atmega329"},
    {"mega3250/90", "atmega3290"}, {"mega645/9", "atmega649"}, {"mega6450/90", "atmega6490"},
    {"mega603", nullptr},       {"mega103", "atmega103"},     {"mega64", "atmega64"},
    {"mega128", "atmega128"},   {"mega640", "atmega640"},     {"mega1280", "atmega1280"},
    {"mega1281", "atmega1281"}, {"mega2560", "atmega2560"},   {"mega2561", "atmega2561"},
    {"90CAN32", "at90can32"},   {"90CAN64", "at90can64"},     {"90CAN128", "at90can128"},
    {"90PWM2/3", "at90pwm3"},
    {"mega32U4", "atmega32u4"},   {"mega1284P", "atmega1284p"}, {"mega16U2", "atmega16u2"},
    {"mega328PB", nullptr},       {"mega328", "atmega328"},     {"90USB1286", "at90usb1286"},
    {"mega8U2", "atmega8u2"},     {"mega1284", "atmega1284"},   {"mega324PA", "atmega324pa"},
    {"tiny88", "attiny88"},       {"tiny167", "attiny167"},     {"tiny841", "attiny841"},
    {"tiny1634", "attiny1634"},   {"tiny4313", "attiny4313"},   {"90USB646", "at90usb646"},
    {"mega32U2", "atmega32u2"},   {"90USB162", "at90usb162"},   {"mega324A", "atmega324a"},
    {"mega164A", "atmega164a"},   {"mega324PB", nullptr},       {"mega168PB", "atmega168pb"},
    {"mega88PB", "atmega88pb"},   {"mega48PB", "atmega48pb"},   {"tiny441", "attiny441"},
    {"tiny87", "attiny87"},       {"tiny828", "attiny828"},     {"tiny48", "attiny48"},
    {"mega32M1", "atmega32m1"},   {"90PWM3B", "at90pwm3b"},     {"90PWM316", "at90pwm316"},
    {"90USB82", "at90usb82"},     {"mega16U4", "atmega16u4"},   {"tiny43U", "attiny43u"},
    {"mega169A", "atmega169a"},   {"mega329P", "atmega329p"},   {"mega3290P", "atmega3290pa"},
    {"mega649P", "atmega649p"},   {"mega6490P", "atmega6490p"}, {"mega165A", "atmega165a"},
    {"mega325P", "atmega325p"},   {"mega3250P", "atmega3250p"}, {"mega645P", "atmega645p"},
    {"mega6450P", "atmega6450p"},
};
// clang-format on

enum LockOutField : uint8_t { FIELD_RSTDISBL, FIELD_DWEN, FIELD_CKSEL, FIELD_SPIEN };

// Excuses one field of one row. The test holds the list to both sides: a difference must be
// listed, and a listed one must still occur.
struct HeaderDifference {
  const char *row;
  LockOutField field;
  // For the reader of the list; no check looks at it.
  const char *reason;
};

// A row needs one entry for each field that differs, as mega103 has for CKSEL and SPIEN. An entry
// for one field leaves the row's other fields under the check.
const HeaderDifference header_differences[] = {
    {"90S4433", FIELD_CKSEL,
     "its CKSEL bits choose only the start-up delay; the oscillator drives a crystal at any value"},
    {"mega161", FIELD_CKSEL,
     "its CKSEL bits choose only the start-up delay; the oscillator drives a crystal at any value"},
    {"tiny15", FIELD_CKSEL,
     "its CKSEL bits choose only the start-up delay; the clock is always the internal RC"},
    {"mega103", FIELD_CKSEL,
     "the part has no CKSEL bits: its fuse byte holds SUT0..1, EESAVE and SPIEN"},
    {"mega169", FIELD_RSTDISBL,
     "the header leaves out RSTDISBL, bit 0 of the extended fuse byte in the data sheet"},
    {"90S2333", FIELD_SPIEN, "the header names no fuse bits; SPIEN is bit 5 of its fuse byte"},
    {"mega103", FIELD_SPIEN, "the header leaves out SPIEN, bit 5 of its fuse byte"},
    {"90USB162", FIELD_RSTDISBL, "the header spells the bit FUSE_RSTDSBL"},
    {"90USB82", FIELD_RSTDISBL, "the header spells the bit FUSE_RSTDSBL"},
    {"mega169A", FIELD_RSTDISBL,
     "the header leaves out RSTDISBL, bit 0 of the extended fuse byte in the data sheet"},
    {"mega649P", FIELD_RSTDISBL,
     "the header calls bit 0 of the extended fuse byte RESERVED; the data sheet's RSTDISBL"},
    {"mega165A", FIELD_RSTDISBL,
     "the header defines no *FUSE_DEFAULT, so its bytes cannot be told apart; RSTDISBL is bit 0 "
     "of the extended fuse byte"},
    {"mega165A", FIELD_SPIEN,
     "the header defines no *FUSE_DEFAULT, so its bytes cannot be told apart; SPIEN is bit 5 "
     "of the high fuse byte"},
    {"tiny88", FIELD_CKSEL,
     "the header names CKSEL3..0; the clock table reads bits 1..0 alone, 00 the external clock"},
    {"tiny48", FIELD_CKSEL,
     "the header names CKSEL3..0; the clock table reads bits 1..0 alone, 00 the external clock"},
    {"tiny828", FIELD_CKSEL,
     "the header names SUT1..0 (bits 5..4) SUT_CKSEL2..3; CKSEL1..0 are bits 1..0, 00 the "
     "external clock"},
};

// Both the field and the row have to match, so an excuse never spreads to another fuse bit.
bool listed(const char *row, LockOutField field) {
  for (const HeaderDifference &d : header_differences)
    if (d.field == field && std::strcmp(d.row, row) == 0) return true;
  return false;
}

// The header's bits, read from the preprocessor's list of definitions:
// the fuse bits of a byte come before that byte's *FUSE_DEFAULT, in the
// order low, high, extended.
LockOutBits header_bits(const std::string &definitions) {
  // A bit the header does not name stays at no byte and mask 0, which equals a catalogue row
  // without that bit.
  LockOutBits bits = {
      {FUSE_BYTE_NONE, 0}, {FUSE_BYTE_NONE, 0}, {FUSE_BYTE_NONE, 0}, {FUSE_BYTE_NONE, 0}};
  // The byte that the next fuse definitions belong to. A header with no default lines leaves it at
  // low throughout, which is why mega165A's SPIEN, a bit of the high byte, has to be listed.
  int byte = FUSE_BYTE_LOW;
  std::istringstream lines(definitions);
  std::string line;
  // Takes the bit number from the digit after "_BV(" and adds it to the mask. _BV(7) gives 0x80;
  // CKSEL0..3 on bits 0 to 3 come in one call each and add up to 0x0F. A definition without _BV(
  // changes nothing.
  auto place = [&](FuseBits &into, const std::string &after) {
    const size_t bv = after.find("_BV(");
    if (bv == std::string::npos) return;
    into.byte = static_cast<FuseByte>(byte);
    into.mask = static_cast<uint8_t>(into.mask | 1u << (after[bv + 4] - '0'));
  };
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string define, name;
    words >> define >> name;
    // The preprocessor's output also holds line markers, declarations and blank lines, which are
    // passed over here.
    if (define != "#define") continue;
    const std::string rest = line.substr(line.find(name) + name.size());
    if (name == "FUSE_DEFAULT" || name == "LFUSE_DEFAULT" || name == "HFUSE_DEFAULT" ||
        name == "EFUSE_DEFAULT") {
      // A default line closes its byte, so this must come after that byte's bits have been placed.
      // A part with a single fuse byte has the plain FUSE_DEFAULT, which counts as low.
      ++byte;
    } else if (name == "FUSE_RSTDISBL") {
      place(bits.rstdisbl, rest);
    } else if (name == "FUSE_DWEN") {
      place(bits.dwen, rest);
    } else if (name == "FUSE_SPIEN") {
      place(bits.spien, rest);
    } else {
      // Most headers say FUSE_CKSEL0..3; some join them to the start-up
      // bits as FUSE_SUT_CKSEL0..5, of which 0..3 are CKSEL.
      for (const char *prefix : {"FUSE_CKSEL", "FUSE_SUT_CKSEL"}) {
        // The name must be the prefix and exactly one digit from 0 to 3. FUSE_SUT_CKSEL4 fails on
        // the digit, and FUSE_SUT_CKSEL0 does not match the shorter prefix, as the comparison
        // starts at the name's first character.
        const std::string p = prefix;
        if (name.size() == p.size() + 1 && name.compare(0, p.size(), p) == 0 &&
            name.back() >= '0' && name.back() <= '3')
          place(bits.cksel, rest);
      }
    }
  }
  return bits;
}

// The same mask in another fuse byte is a difference.
bool same(const FuseBits &a, const FuseBits &b) { return a.byte == b.byte && a.mask == b.mask; }

// Works in three passes: each part's catalogue bits against its header, then the list of
// differences against those met, then the catalogue against row_parts. The second pass needs the
// first to have gone through all the parts.
TEST(LockOutBits, AgreeWithTheToolchainsIoHeaders) {
  const std::string missing = tools::avr_toolchain_missing();
  // The skip leaves the test at once, so without the toolchain the two later passes do not run
  // either.
  if (!missing.empty()) GTEST_SKIP() << missing;
  const ScratchDir scratch("lock-out");
  // Differences met, as row/field number: CKSEL of mega161 is "mega161/2". The second pass builds
  // its keys the same way.
  std::set<std::string> seen;
  for (const RowPart &part : row_parts) {
    SCOPED_TRACE(part.row);
    // A forced name makes find_chip ignore the signature, so any signature will do. An unknown
    // name gives the terminator row, whose name is null.
    const ChipSpec *row = find_chip(chip_table[0].signature, part.row);
    ASSERT_NE(row->name, nullptr) << "no catalogue row " << part.row;
    if (part.mcu == nullptr) continue;
    // -dD leaves the definitions in the output in their order in the header, which header_bits
    // needs to tell the bytes apart. -x c is needed because standard input has no file ending to
    // show the language.
    const RunResult defined =
        tools::host_shell(scratch.path, std::string("echo '#include <avr/io.h>' | avr-gcc -mmcu=") +
                                            part.mcu + " -E -dD -x c -");
    ASSERT_EQ(defined.code, 0) << defined.out;
    const LockOutBits header = header_bits(defined.out);
    // Both arrays are indexed by LockOutField, so their order must be that of the enum.
    const FuseBits *ours[] = {&row->lock_out.rstdisbl, &row->lock_out.dwen, &row->lock_out.cksel,
                              &row->lock_out.spien};
    const FuseBits *theirs[] = {&header.rstdisbl, &header.dwen, &header.cksel, &header.spien};
    // The parts whose one fuse bit shares the lock read, and those without
    // fuse access, have a SPIEN that no serial write reaches, where the
    // header still places it.
    const FuseClassRow &fuse_class = fuse_class_of(*row);
    // Reached means that the fuse class has a low fuse byte of its own, not one read together with
    // the lock bits.
    const bool spien_reached = fuse_class.has_low && !fuse_class.low_in_lock_read;
    for (uint8_t f = FIELD_RSTDISBL; f <= FIELD_SPIEN; ++f) {
      if (f == FIELD_SPIEN && !spien_reached) continue;
      if (same(*ours[f], *theirs[f])) continue;
      // Recorded whether listed or not, and before the check, so that the second pass sees every
      // difference.
      seen.insert(std::string(part.row) + "/" + std::to_string(f));
      // An EXPECT, so one run reports all the fields and parts that differ.
      EXPECT_TRUE(listed(part.row, static_cast<LockOutField>(f)))
          << "field " << int{f} << ": catalogue byte " << int{ours[f]->byte} << " mask "
          << int{ours[f]->mask} << ", header byte " << int{theirs[f]->byte} << " mask "
          << int{theirs[f]->mask};
    }
  }
  // Fails for an entry whose header or catalogue row has since changed to agree, and also for one
  // whose row is not in row_parts or whose SPIEN the loop above passes over.
  for (const HeaderDifference &d : header_differences)
    EXPECT_EQ(seen.count(std::string(d.row) + "/" + std::to_string(d.field)), 1u)
        << d.row << " is listed but agrees now";
  // Every device row has its part here, so a new row is compared too.
  for (const ChipSpec &c : chip_table) {
    // The Locked row and the terminator stand for no part, and the terminator's null name must not
    // get to strcmp.
    if (!is_device_row(c)) continue;
    bool found = false;
    for (const RowPart &part : row_parts) found = found || std::strcmp(part.row, c.name) == 0;
    EXPECT_TRUE(found) << c.name << " has no compiler part name in row_parts";
  }
}

}  // namespace
