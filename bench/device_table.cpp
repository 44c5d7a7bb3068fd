// The bench's device table, from the AVR data sheets' serial programming
// chapters and electrical characteristics.
//
// Write times are the data sheets' typical self-timed times at 5 V (tWD_FLASH,
// tWD_EEPROM, tWD_ERASE, tWD_FUSE). Where a data sheet line could not be
// found the value is the one of the device's nearest sibling; such rows are
// marked "sibling" below. Factory calibration values differ per chip; the
// ones here are typical samples.
#include "bench/device_table.h"

#include <cstdio>
#include <cstring>

namespace {

// Where SPIEN and EESAVE sit.
constexpr FuseBit SPIEN_L5 = {0, 0x20};
// Each constant pairs a fuse byte, numbered low, high, extended from 0 as in the table's fuse
// columns, with the mask of the fuse in that byte. The suffix says the same: L7 is bit 7 of the
// low byte, so {0, 0x80}. An AVR fuse is programmed when its bit reads 0. The ATtiny13 is the row
// that uses this one: its factory low fuse 0x6A is 0110 1010, bit 7 is 0, and so SPIEN is
// programmed.
constexpr FuseBit SPIEN_L7 = {0, 0x80};
// Used by the ATtiny26, whose factory high fuse 0xF7 has just bit 3 clear. The same position is
// EESAVE on many megas and DWEN on the ATtiny13, so a mask means nothing without the row that
// names it.
constexpr FuseBit SPIEN_H3 = {1, 0x08};
// The usual place on the newer parts. The factory high fuses 0xDF, 0xD9 and 0x99 all have bit 5
// clear, so those chips start with SPIEN programmed.
constexpr FuseBit SPIEN_H5 = {1, 0x20};
// For the ATmega603 and ATmega103, which have a low fuse byte only. Its existing bits are 0x2B,
// that is bits 5, 3, 1 and 0, which takes in both this bit and SPIEN_L5. The factory value 0xDE
// leaves bit 3 at 1, so EESAVE starts unprogrammed.
constexpr FuseBit EESAVE_L3 = {0, 0x08};
// The ATtiny13 keeps SPIEN and EESAVE side by side in its low byte. In the factory value 0x6A bit
// 7 is 0 and bit 6 is 1, so the first is programmed and the second is not.
constexpr FuseBit EESAVE_L6 = {0, 0x40};
constexpr FuseBit EESAVE_H2 = {1, 0x04};
// The same byte and mask as SPIEN_H3 and DWEN_H3, under a name of its own so that a row shows
// which fuse it means. No row may use two names that stand for one position.
constexpr FuseBit EESAVE_H3 = {1, 0x08};
// For the ATtiny2313 and ATtiny4313. Their bit 3 of the high byte is not EESAVE, so copying the
// EESAVE column from a neighbouring tiny row would point at the wrong fuse.
constexpr FuseBit EESAVE_H6 = {1, 0x40};

// Where RSTDISBL and DWEN sit, and the CKSEL bits whose value 0 is the
// external clock (two on the ATtiny13: CKSEL1..0 = 00).
constexpr FuseBit RSTDISBL_L4 = {0, 0x10};
// For the ATtiny13, ATtiny2313 and ATtiny4313. The bit must also be set in the row's mask of
// existing high fuse bits; the ATtiny13's mask 0x1F covers bits 4 to 0, which includes it.
constexpr FuseBit RSTDISBL_H0 = {1, 0x01};
constexpr FuseBit RSTDISBL_H4 = {1, 0x10};
// For the ATmega8U2, 16U2 and 32U2 and the AT90USB162. These have RSTDISBL at bit 6 and DWEN at
// bit 7, the reverse of the ATmega48 and its relatives, so the two columns of such a row have to
// be chosen together.
constexpr FuseBit RSTDISBL_H6 = {1, 0x40};
// The common place, paired with DWEN_H6 where the part has a DWEN fuse. The ATmega8 uses it with
// NO_BIT for DWEN, although bit 6 of its high byte exists and holds something else.
constexpr FuseBit RSTDISBL_H7 = {1, 0x80};
// In the extended byte, for the ATmega169 and the ATmega325 to ATmega6490 rows. The ATmega165 has
// NO_BIT here instead, and its existing extended bits 0x0E leave out bit 0 to match.
constexpr FuseBit RSTDISBL_E0 = {2, 0x01};
constexpr FuseBit DWEN_H3 = {1, 0x08};
constexpr FuseBit DWEN_H6 = {1, 0x40};
constexpr FuseBit DWEN_H7 = {1, 0x80};
// Two bits, used by the ATtiny13, 48, 88 and 828. Both must be 0 for the external clock. The
// factory low fuse 0x6E ends in binary 10, so such a chip does not start on the external clock.
// The ATtiny828 shows why the narrow mask is needed: its existing low bits 0xF3 lack bits 2 and 3,
// and with missing bits reading 1 a four-bit test could not come out as 0.
constexpr FuseBit CKSEL_L2 = {0, 0x03};
// Four bits, all of which must be 0. The factory low fuses 0x62 and 0xE1 leave 2 and 1 under this
// mask, so neither selects the external clock, while a low fuse of 0x60 would.
constexpr FuseBit CKSEL_L4 = {0, 0x0F};

// These three are short names for the quirks column and keep the rows narrow. This one is a quirk
// flag, not the byte value 0xF0, and it stands only in FAMILY_MEGA rows. Not every such row has
// it: the ATmega8, 16, 32, 64 and 128 have 0 there.
constexpr uint8_t F0 = QUIRK_POLL_F0;
// Two flags in one, for the AT90S rows from the 90S1200 to the 90S2343 and for the ATtiny12.
// Quirks combine with a bitwise or, so a row can add its own: the 90S1200 adds QUIRK_SLOW_SCK_HIGH
// and the ATtiny12 adds QUIRK_FRESH_LOCKED.
constexpr uint8_t OLD = QUIRK_ERASE_AT_RESET | QUIRK_LOCK_HIDES_ALL;
// The lock half of OLD without the erase at reset, for the ATtiny22 and ATtiny15. Giving those
// rows OLD would add QUIRK_ERASE_AT_RESET to them as well.
constexpr uint8_t HIDES = QUIRK_LOCK_HIDES_ALL;

}  // namespace

// Columns: name, other names, signature, flash, page, EEPROM, write times in us
// (flash, EEPROM, erase, fuse), busy answers (flash, EEPROM P1, P2), family,
// existing fuse bits (low, high, ext), factory fuses, existing lock bits,
// SPIEN, EESAVE, calibration count and factory values, quirks, RSTDISBL,
// DWEN, the external clock's CKSEL bits.
// clang-format off
const std::array<DeviceSpec, DEVICE_COUNT> device_table = {{
    {"90S1200",     "", {0x1E, 0x90, 0x01},   1024,   0,  64,  4000, 4000, 20000, 4000, 0xFF, 0x00, 0xFF, FAMILY_90S_PLAIN, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD | QUIRK_SLOW_SCK_HIGH, NO_BIT, NO_BIT, NO_BIT},
    {"90S2313",     "", {0x1E, 0x91, 0x01},   2048,   0, 128,  4000, 4000, 20000, 4000, 0x7F, 0x80, 0x7F, FAMILY_90S_PLAIN, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S4414",     "", {0x1E, 0x92, 0x01},   4096,   0, 256,  4000, 4000, 20000, 4000, 0x7F, 0x80, 0x7F, FAMILY_90S_PLAIN, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S8515",     "", {0x1E, 0x93, 0x01},   8192,   0, 512,  4000, 4000, 20000, 4000, 0x7F, 0x80, 0x7F, FAMILY_90S_PLAIN, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S2333",     "", {0x1E, 0x91, 0x05},   2048,   0, 128,  9000, 9000, 20000, 9000, 0xFF, 0x00, 0xFF, FAMILY_90S_FUSES, {0x3F, 0x00, 0x00}, {0xDA, 0xFF, 0xFF}, 0x03, SPIEN_L5, NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S4433",     "", {0x1E, 0x92, 0x03},   4096,   0, 256,  9000, 9000, 20000, 9000, 0xFF, 0x00, 0xFF, FAMILY_90S_FUSES, {0x3F, 0x00, 0x00}, {0xDA, 0xFF, 0xFF}, 0x03, SPIEN_L5, NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S4434",     "", {0x1E, 0x92, 0x02},   4096,   0, 256,  9000, 9000, 20000, 9000, 0xFF, 0x00, 0xFF, FAMILY_90S_FSTRT, {0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S8535",     "", {0x1E, 0x93, 0x03},   8192,   0, 512,  9000, 9000, 20000, 9000, 0xFF, 0x00, 0xFF, FAMILY_90S_FSTRT, {0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S2323",     "", {0x1E, 0x91, 0x02},   2048,   0, 128,  9000, 9000, 20000, 9000, 0xFF, 0x00, 0xFF, FAMILY_90S_FSTRT, {0x01, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"90S2343",     "", {0x1E, 0x91, 0x03},   2048,   0, 128,  9000, 9000, 20000, 9000, 0xFF, 0x00, 0xFF, FAMILY_90S_FSTRT, {0x01, 0x00, 0x00}, {0xFE, 0xFF, 0xFF}, 0x03, NO_BIT,   NO_BIT,    0, {}, OLD, NO_BIT, NO_BIT, NO_BIT},
    {"tiny12",      "", {0x1E, 0x90, 0x05},   1024,   0,  64,  4500, 9000, 20000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_TINY_OLD,  {0xFF, 0x00, 0x00}, {0xD2, 0xFF, 0xFF}, 0x03, SPIEN_L5, NO_BIT,    1, {0x4C}, OLD | QUIRK_FRESH_LOCKED, RSTDISBL_L4, NO_BIT, CKSEL_L4},
    {"tiny13",      "", {0x1E, 0x90, 0x07},   1024,  32,  64,  4500, 4000,  4000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0x1F, 0x00}, {0x6A, 0xFF, 0xFF}, 0x03, SPIEN_L7, EESAVE_L6, 2, {0x52, 0x4B}, F0, RSTDISBL_H0, DWEN_H3, CKSEL_L2},
    {"tiny25",      "", {0x1E, 0x91, 0x08},   2048,  32, 128,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x8E}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny45",      "", {0x1E, 0x92, 0x06},   4096,  64, 256,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x91}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny85",      "", {0x1E, 0x93, 0x0B},   8192,  64, 512,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x8B}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny24",      "", {0x1E, 0x91, 0x0B},   2048,  32, 128,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x9C}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny44",      "", {0x1E, 0x92, 0x07},   4096,  64, 256,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x97}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny84",      "", {0x1E, 0x93, 0x0C},   8192,  64, 512,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x99}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny22",      "", {0x1E, 0x91, 0x06},   2048,   0, 128,  9000, 9000, 20000, 9000, 0xFF, 0xFF, 0xFF, FAMILY_90S_FSTRT, {0x01, 0x00, 0x00}, {0xFE, 0xFF, 0xFF}, 0x03, NO_BIT, NO_BIT, 0, {}, HIDES, NO_BIT, NO_BIT, NO_BIT},
    {"tiny26",      "", {0x1E, 0x91, 0x09},   2048,  32, 128,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0x1F, 0x00}, {0xE1, 0xF7, 0xFF}, 0x03, SPIEN_H3, EESAVE_H2, 4, {0xA2, 0xA7, 0xAC, 0xB1}, 0, RSTDISBL_H4, NO_BIT, CKSEL_L4},
    {"tiny261",     "", {0x1E, 0x91, 0x0C},   2048,  32, 128,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x8F}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny461",     "", {0x1E, 0x92, 0x08},   4096,  64, 256,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x93}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny861",     "", {0x1E, 0x93, 0x0D},   8192,  64, 512,  4500, 4000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x95}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny2313",    "", {0x1E, 0x91, 0x0A},   2048,  32, 128,  4500, 4000,  4000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x64, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H6, 2, {0x5C, 0x60}, F0, RSTDISBL_H0, DWEN_H7, CKSEL_L4},
    {"tiny15",      "", {0x1E, 0x90, 0x06},   1024,   0,  64,  4100, 8200,  8200, 4100, 0xFF, 0xFF, 0xFF, FAMILY_TINY_OLD,  {0xF3, 0x00, 0x00}, {0xDC, 0xFF, 0xFF}, 0x03, SPIEN_L5, NO_BIT, 1, {0x86}, HIDES, RSTDISBL_L4, NO_BIT, NO_BIT},
    // ATmega161: EEPROM time from its sibling ATmega163 (sibling).
    {"mega161",     "", {0x1E, 0x94, 0x01},  16384, 128, 512, 14000, 4000, 28000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0x7F, 0x00, 0x00}, {0xDA, 0xFF, 0xFF}, 0x3F, SPIEN_L5, NO_BIT, 0, {}, 0, NO_BIT, NO_BIT, NO_BIT},
    {"mega162",     "", {0x1E, 0x94, 0x04},  16384, 128, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x1E}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9E}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega8515",    "", {0x1E, 0x93, 0x06},   8192,  64, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x00}, {0xE1, 0xD9, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA8, 0xAB, 0xAF, 0xB3}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    // ATmega8535: times of the ATmega8515 (sibling).
    {"mega8535",    "", {0x1E, 0x93, 0x08},   8192,  64, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x00}, {0xE1, 0xD9, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA5, 0xA9, 0xAE, 0xB2}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega163",     "", {0x1E, 0x94, 0x02},  16384, 128, 512, 16000, 4000, 32000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xEF, 0x07, 0x00}, {0xD2, 0xFF, 0xFF}, 0x3F, SPIEN_L5, NO_BIT, 1, {0xA0}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    // ATmega323: times of the ATmega163 (sibling).
    {"mega323",     "", {0x1E, 0x95, 0x01},  32768, 128, 1024, 16000, 4000, 32000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xCF, 0xEF, 0x00}, {0xF1, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0xA3}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega48",      "", {0x1E, 0x92, 0x05},   4096,  64, 256,  4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x98}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega48P",     "", {0x1E, 0x92, 0x0A},   4096,  64, 256,  4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9B}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega88",      "", {0x1E, 0x93, 0x0A},   8192,  64, 512,  4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x96}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega88P",     "", {0x1E, 0x93, 0x0F},   8192,  64, 512,  4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9D}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega168",     "", {0x1E, 0x94, 0x06},  16384, 128, 512,  4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x94}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega168P",    "", {0x1E, 0x94, 0x0B},  16384, 128, 512,  4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x97}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega328P",    "", {0x1E, 0x95, 0x0F},  32768, 128, 1024, 4500, 3600,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xD9, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9A}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega8",       "", {0x1E, 0x93, 0x07},   8192,  64, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x00}, {0xE1, 0xD9, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA6, 0xA9, 0xAB, 0xB0}, 0, RSTDISBL_H7, NO_BIT, CKSEL_L4},
    {"mega16",      "", {0x1E, 0x94, 0x03},  16384, 128, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x00}, {0xE1, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA4, 0xA8, 0xAD, 0xB1}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    // ATmega32: times of the ATmega16 (sibling).
    {"mega32",      "", {0x1E, 0x95, 0x02},  32768, 128, 1024, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x00}, {0xE1, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA7, 0xAA, 0xAE, 0xB4}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega164P",    "", {0x1E, 0x94, 0x0A},  16384, 128, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9F}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega324P",    "", {0x1E, 0x95, 0x08},  32768, 128, 1024, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0xA1}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega644P",    "", {0x1E, 0x96, 0x0A},  65536, 256, 2048, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9C}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega644",     "", {0x1E, 0x96, 0x09},  65536, 256, 2048, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9D}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega165",     "", {0x1E, 0x94, 0x07},  16384, 128, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0E}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x99}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega169",     "", {0x1E, 0x94, 0x05},  16384, 128, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9B}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    // The pairs: the row of the x9 member as the catalogue names it, then the
    // x5 member, the same part with a signature of its own.
    {"mega325/9",   "mega329", {0x1E, 0x95, 0x03},  32768, 128, 1024, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x98}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega325",     "", {0x1E, 0x95, 0x05},  32768, 128, 1024, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x98}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega3250/90", "mega3290", {0x1E, 0x95, 0x04},  32768, 128, 1024, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x97}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega3250",    "", {0x1E, 0x95, 0x06},  32768, 128, 1024, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x97}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega645/9",   "mega649", {0x1E, 0x96, 0x03},  65536, 256, 2048, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x96}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega645",     "", {0x1E, 0x96, 0x05},  65536, 256, 2048, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x96}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega6450/90", "mega6490", {0x1E, 0x96, 0x04},  65536, 256, 2048, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x95}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    {"mega6450",    "", {0x1E, 0x96, 0x06},  65536, 256, 2048, 4500, 9000, 9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x95}, F0, RSTDISBL_E0, NO_BIT, CKSEL_L4},
    // ATmega603: times of the ATmega103 (sibling); erase time unconfirmed.
    {"mega603",     "", {0x1E, 0x96, 0x01},  65536, 256, 2048, 56000, 4000, 30000, 4000, 0xFF, 0xFF, 0xFF, FAMILY_90S_FUSES, {0x2B, 0x00, 0x00}, {0xDE, 0xFF, 0xFF}, 0x03, SPIEN_L5, EESAVE_L3, 0, {}, 0, NO_BIT, NO_BIT, NO_BIT},
    {"mega103",     "", {0x1E, 0x97, 0x01}, 131072, 256, 4096, 56000, 4000, 30000, 4000, 0xFF, 0xFF, 0xFF, FAMILY_90S_FUSES, {0x2B, 0x00, 0x00}, {0xDE, 0xFF, 0xFF}, 0x03, SPIEN_L5, EESAVE_L3, 0, {}, 0, NO_BIT, NO_BIT, NO_BIT},
    {"mega64",      "", {0x1E, 0x96, 0x02},  65536, 256, 2048, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x03}, {0xE1, 0x99, 0xFD}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA5, 0xA8, 0xAC, 0xAF}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega128",     "", {0x1E, 0x97, 0x02}, 131072, 256, 4096, 5000, 10000, 10000, 5000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x03}, {0xE1, 0x99, 0xFD}, 0x3F, SPIEN_H5, EESAVE_H3, 4, {0xA3, 0xA7, 0xAA, 0xAE}, 0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega640",     "", {0x1E, 0x96, 0x08},  65536, 256, 4096, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9A}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega1280",    "", {0x1E, 0x97, 0x03}, 131072, 256, 4096, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9B}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega1281",    "", {0x1E, 0x97, 0x04}, 131072, 256, 4096, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9C}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega2560",    "", {0x1E, 0x98, 0x01}, 262144, 256, 4096, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9D}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega2561",    "", {0x1E, 0x98, 0x02}, 262144, 256, 4096, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9E}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"90CAN32",     "", {0x1E, 0x95, 0x81},  32768, 256, 1024, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x99}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"90CAN64",     "", {0x1E, 0x96, 0x81},  65536, 256, 2048, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9A}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"90CAN128",    "", {0x1E, 0x97, 0x81}, 131072, 256, 4096, 4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9B}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"90PWM2/3",    "90PWM2 90PWM3", {0x1E, 0x93, 0x81}, 8192,  64, 512,  4500, 9000,  9000, 4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0xF7}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x8D}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    // The parts on today's boards. A part that shares its signature and
    // everything else with another one is listed under that one's other
    // names. A factory fuse bit that a part lacks reads 1, as on every chip
    // (the ATmega324PB's extended fuse ships as F7).
    {"mega32U4",    "",            {0x1E, 0x95, 0x87},  32768, 128, 1024,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x52, 0x99, 0xFB}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9A}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega1284P",   "",            {0x1E, 0x97, 0x05}, 131072, 256, 4096,  4500,  9000, 55000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x97}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega16U2",    "",            {0x1E, 0x94, 0x89},  16384, 128,  512,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x5E, 0xD9, 0xF4}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0xA0}, F0, RSTDISBL_H6, DWEN_H7, CKSEL_L4},
    {"mega328PB",   "",            {0x1E, 0x95, 0x16},  32768, 128, 1024,  4500,  3600, 10500,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x62, 0xD9, 0xF7}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x93}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega328",     "",            {0x1E, 0x95, 0x14},  32768, 128, 1024,  4500,  3600,  9000,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xD9, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9D}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"90USB1286",   "90USB1287",   {0x1E, 0x97, 0x82}, 131072, 256, 4096,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x5E, 0x99, 0xF3}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x8F}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega8U2",     "",            {0x1E, 0x93, 0x89},   8192, 128,  512,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x5E, 0xD9, 0xF4}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x98}, F0, RSTDISBL_H6, DWEN_H7, CKSEL_L4},
    {"mega1284",    "",            {0x1E, 0x97, 0x06}, 131072, 256, 4096,  4500,  9000, 55000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9C}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega324PA",   "",            {0x1E, 0x95, 0x11},  32768, 128, 1024,  4500,  9000, 55000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x96}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"tiny88",      "",            {0x1E, 0x93, 0x11},   8192,  64,   64,  4500,  3600,  9000,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x6E, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0xA1}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L2},
    {"tiny167",     "",            {0x1E, 0x94, 0x87},  16384, 128,  512,  4500,  4000, 15000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x94}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny841",     "",            {0x1E, 0x93, 0x15},   8192,  16,  512,  4500,  4000,  4500,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xDF, 0xFF, 0xFF}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x99}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny1634",    "tiny1634R",   {0x1E, 0x94, 0x12},  16384,  32,  256,  4500,  3600,  9000,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xDF, 0xFF, 0x1F}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x9E}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny4313",    "",            {0x1E, 0x92, 0x0D},   4096,  64,  256,  4500,  4000,  9000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H6, 2, {0x92, 0x9B}, F0, RSTDISBL_H0, DWEN_H7, CKSEL_L4},
    {"90USB646",    "90USB647",    {0x1E, 0x96, 0x82},  65536, 256, 2048,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x5E, 0x9B, 0xF3}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9B}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega32U2",    "",            {0x1E, 0x95, 0x8A},  32768, 128, 1024,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x5E, 0xD9, 0xF4}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x95}, F0, RSTDISBL_H6, DWEN_H7, CKSEL_L4},
    {"90USB162",    "",            {0x1E, 0x94, 0x82},  16384, 128,  512,  4500,  9000,  9000,  9000, 0x00, 0x00, 0x00, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x5E, 0xD9, 0xF4}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9A}, F0, RSTDISBL_H6, DWEN_H7, CKSEL_L4},
    {"mega324A",    "",            {0x1E, 0x95, 0x15},  32768, 128, 1024,  4500,  9000, 55000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x97}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega164A",    "",            {0x1E, 0x94, 0x0F},  16384, 128,  512,  4500,  9000, 55000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0x99, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0xA0}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega324PB",   "",            {0x1E, 0x95, 0x17},  32768, 128, 1024,  4500,  9000, 55000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x0F}, {0x62, 0x99, 0xF7}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x93}, F0, NO_BIT, NO_BIT, CKSEL_L4},
    {"mega168PB",   "",            {0x1E, 0x94, 0x15},  16384, 128,  512,  4500,  3600, 10500,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x9D}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega88PB",    "",            {0x1E, 0x93, 0x16},   8192,  64,  512,  4500,  3600, 10500,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x07}, {0x62, 0xDF, 0xF9}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0x8F}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"mega48PB",    "",            {0x1E, 0x92, 0x10},   4096,  64,  256,  4500,  3600, 10500,  4500, 0x00, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x98}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny441",     "",            {0x1E, 0x92, 0x15},   4096,  16,  256,  4500,  4000,  4500,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xDF, 0xFF, 0xFF}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x9C}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny87",      "",            {0x1E, 0x93, 0x87},   8192, 128,  512,  4500,  4000, 15000,  9000, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x62, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x96}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L4},
    {"tiny828",     "tiny828R",    {0x1E, 0x93, 0x14},   8192,  64,  256,  4500,  3600, 15000,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xF3, 0xFF, 0xF7}, {0x6E, 0xDF, 0xFF}, 0x3F, SPIEN_H5, EESAVE_H3, 1, {0xA1}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L2},
    {"tiny48",      "",            {0x1E, 0x92, 0x09},   4096,  64,   64,  4500,  3600, 15000,  4500, 0xFF, 0xFF, 0xFF, FAMILY_MEGA, {0xFF, 0xFF, 0x01}, {0x6E, 0xDF, 0xFF}, 0x03, SPIEN_H5, EESAVE_H3, 1, {0x94}, F0, RSTDISBL_H7, DWEN_H6, CKSEL_L2},
}};
// clang-format on

namespace {

// True when `name` is one of the blank-separated words of `list`.
bool in_word_list(const char *list, const char *name) {
  // Measured once, because each word of the list is compared by length before its characters are
  // looked at.
  size_t length = strlen(name);
  // An empty name is never a word. Without this line a list with a leading or doubled blank would
  // contain a word of length 0, and the empty name would match it.
  if (length == 0) return false;
  // The loop has no step of its own; p moves at the bottom of the body. An empty list, which most
  // rows have, ends it at once. For "90PWM3" in "90PWM2 90PWM3" the first pass sees a word of 6
  // characters that differs in the last one, p moves to offset 7, and the second pass matches.
  for (const char *p = list; *p != '\0';) {
    const char *end = strchr(p, ' ');
    // The last word, or the only one, has no blank after it, so it runs to the terminator and
    // strlen gives its length.
    size_t word = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    // Both tests are needed. strncmp alone would accept a name that is just the start of a word:
    // "mega64" would match the alias "mega649", and since the mega645/9 row stands before the
    // mega64 row, find_device would return the wrong chip. With the lengths 6 and 7 compared
    // first, the word is passed over.
    if (word == length && strncmp(p, name, length) == 0) return true;
    // That was the last word. The step below would otherwise compute an address from a null
    // pointer.
    if (end == nullptr) break;
    // Skips the one blank. After a trailing blank p lands on the terminator, and the loop
    // condition ends the search.
    p = end + 1;
  }
  return false;
}

}  // namespace

// The parts added at run time, searched after the built-in table by both find functions. Only the
// first `count` slots are valid. The name in a filled slot points into the `names` array of this
// same object, so a copy of the whole struct would still refer to the text held here.
AddedDevices added_devices = {};

// Finds a part by its exact name, upper and lower case included and without the "AT" prefix: first
// the built-in rows, by name or alias, then the added parts. "mega329" finds the row named
// "mega325/9" through its alias, while "mega325" matches neither the name nor the alias there and
// goes on to its own row. The result points into the table or into added_devices, so the caller
// must not free it.
const DeviceSpec *find_device(const char *name) {
  // Null counts as not found; strcmp and strlen must not be given a null pointer.
  if (name == nullptr) return nullptr;
  // The built-in rows come first, so an added part with the name or alias of a built-in one cannot
  // be reached by that name. The loop variable is a reference because its address is returned; a
  // copy would be gone after the return.
  for (const DeviceSpec &device : device_table)
    if (strcmp(device.name, name) == 0 || in_word_list(device.aliases, name)) return &device;
  // Bounded by `count` and not by the capacity, since the slots past it may still hold parts from
  // before a reset. Among added parts with equal names the one added first wins.
  for (int i = 0; i < added_devices.count; ++i) {
    const DeviceSpec &device = added_devices.devices[static_cast<size_t>(i)];
    // Aliases are not searched here, because add_device stores an empty list for every added part.
    if (strcmp(device.name, name) == 0) return &device;
  }
  // The name is unknown to both stores, so callers have to test the result before using it.
  return nullptr;
}

// Finds a part by its three signature bytes, in the same order of stores as find_device. The array
// parameter is really a pointer, so the 3 is not enforced: the caller must pass at least three
// readable bytes. No two built-in rows share a signature, so the row order does not matter: 1E 95
// 0F gives the mega328P and 1E 95 14 the mega328. For 1E 93 81 the result is the joint row
// "90PWM2/3", as the signature does not tell its two parts apart.
const DeviceSpec *find_device_by_signature(const uint8_t signature[3]) {
  for (const DeviceSpec &device : device_table)
    if (memcmp(device.signature, signature, 3) == 0) return &device;
  // Reached only when no built-in row matched. An added part that repeats a built-in signature is
  // therefore found by name but not by signature.
  for (int i = 0; i < added_devices.count; ++i) {
    const DeviceSpec &device = added_devices.devices[static_cast<size_t>(i)];
    if (memcmp(device.signature, signature, 3) == 0) return &device;
  }
  // No part has this signature. Unlike a name, it is compared as a whole, so a match in the first
  // two bytes alone does not count.
  return nullptr;
}

// Copies a part into the next free slot and returns 0, or returns 1 and changes nothing when the
// slots are used up or the name is too long. The name must not be null, as strlen reads it. A name
// or signature that is already present is accepted, and the lookup order then decides which part
// is found.
int add_device(const DeviceSpec &device) {
  // strlen leaves out the terminator, so the longest name that fits has ADDED_DEVICE_NAME_SIZE - 1
  // characters and >= turns away the next length. A name that is too long is refused and not cut,
  // because find_device compares whole names and would not find a shortened one. Both tests come
  // before the count changes.
  if (added_devices.count >= ADDED_DEVICES || strlen(device.name) >= ADDED_DEVICE_NAME_SIZE)
    return 1;
  // Takes the old count as the slot and raises the count in one step: the first part gets slot 0
  // and leaves the count at 1.
  const auto index = static_cast<size_t>(added_devices.count++);
  // The text is copied into storage that lasts as long as the slot. The check above makes sure
  // that snprintf does not cut it, and the "%s" keeps a percent sign in a name from being read as
  // a format.
  snprintf(added_devices.names[index].data(), ADDED_DEVICE_NAME_SIZE, "%s", device.name);
  // Copies the whole record, including the caller's own name and alias pointers. The two
  // assignments below must come after it, or it would overwrite them.
  added_devices.devices[index] = device;
  // Points the record at the copied text, so the caller may reuse or release its name buffer once
  // this function returns.
  added_devices.devices[index].name = added_devices.names[index].data();
  // Drops the caller's alias pointer, whose text may not outlive the call. The literal lives for
  // the whole program, so the field can still be read as an empty list.
  added_devices.devices[index].aliases = "";
  return 0;
}

// Only the count goes back to 0; the slots keep their contents. A pointer obtained earlier from a
// find function still refers to its slot, but the next add_device starts again at slot 0 and
// overwrites it, so such pointers should not be kept across a reset. The built-in table is not
// affected.
void reset_added_devices() { added_devices.count = 0; }
