/*
 * Holds the catalogue of AVR chips and finds a chip's row by its three signature bytes or by a
 * name the user forces. A search walks the constant table first and then the rows added at run
 * time, and ends on the terminator row instead of a null pointer. Names are matched through a list
 * of spellings built from the row on demand, and the same list feeds the search for the nearest
 * names when a name is unknown. The run-time rows are the one mutable state: add_chip_row fills
 * them, reset_chip_state empties them. Static assertions tie the tables to each other at compile
 * time.
 */
#include "chips/chip_table.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The lock-out bits of the device families, by where they stand: RST_H7 is
// RSTDISBL in bit 7 of the high fuse, DW_ DWEN, XCLK the four CKSEL bits of
// the low fuse (XCLK2 the two of the ATtiny13, 48, 88 and 828, whose value
// 00 is their external clock too); SPIEN is in bit 5 of the high fuse
// unless the name says otherwise.
// clang-format off
constexpr FuseBits NO_BITS = {FUSE_BYTE_NONE, 0x00};
// The second value is a mask within the fuse byte, not a bit number: 0x0F covers bits 0 to 3,
// while 0x20 further down is bit 5 alone.
constexpr FuseBits CKSEL_L4 = {FUSE_BYTE_LOW, 0x0F};
constexpr FuseBits CKSEL_L2 = {FUSE_BYTE_LOW, 0x03};
constexpr FuseBits SPIEN_L5 = {FUSE_BYTE_LOW, 0x20};
constexpr FuseBits SPIEN_H5 = {FUSE_BYTE_HIGH, 0x20};
// The four places are, in order, RSTDISBL, DWEN, the clock selection and SPIEN. The order is
// positional in every set below, so a bit put in the wrong place still compiles and is taken for
// another fuse.
constexpr LockOutBits NO_LOCK_OUT = {NO_BITS, NO_BITS, NO_BITS, NO_BITS};
constexpr LockOutBits SPIEN_ONLY_L5 = {NO_BITS, NO_BITS, NO_BITS, SPIEN_L5};
constexpr LockOutBits XCLK = {NO_BITS, NO_BITS, CKSEL_L4, SPIEN_H5};
// Same clock bits as XCLK, but SPIEN sits in the low fuse: bit 5 of that byte, next to the CKSEL
// bits in 0 to 3.
constexpr LockOutBits XCLK_SPIEN_L5 = {NO_BITS, NO_BITS, CKSEL_L4, SPIEN_L5};
// For a chip whose clock bits are not listed as a lock-out: the third place stays NO_BITS, which
// is all that sets it apart from the next set.
constexpr LockOutBits RST_L4_SPIEN_L5 = {{FUSE_BYTE_LOW, 0x10}, NO_BITS, NO_BITS, SPIEN_L5};
constexpr LockOutBits RST_L4_XCLK_SPIEN_L5 = {{FUSE_BYTE_LOW, 0x10}, NO_BITS, CKSEL_L4, SPIEN_L5};
// Both exceptions at once: a two-bit clock mask and SPIEN in bit 7 of the low fuse (0x80). The
// high fuse holds RSTDISBL in bit 0 and DWEN in bit 3.
constexpr LockOutBits RST_H0_DW_H3_XCLK2_SPIEN_L7 = {{FUSE_BYTE_HIGH, 0x01}, {FUSE_BYTE_HIGH, 0x08}, CKSEL_L2, {FUSE_BYTE_LOW, 0x80}};
constexpr LockOutBits RST_H0_DW_H7_XCLK = {{FUSE_BYTE_HIGH, 0x01}, {FUSE_BYTE_HIGH, 0x80}, CKSEL_L4, SPIEN_H5};
constexpr LockOutBits RST_H4_XCLK_SPIEN_H3 = {{FUSE_BYTE_HIGH, 0x10}, NO_BITS, CKSEL_L4, {FUSE_BYTE_HIGH, 0x08}};
constexpr LockOutBits RST_H7_XCLK = {{FUSE_BYTE_HIGH, 0x80}, NO_BITS, CKSEL_L4, SPIEN_H5};
// RSTDISBL and DWEN stand in bits 7 and 6 here and change places in RST_H6_DW_H7_XCLK, so the two
// sets are easy to confuse and not interchangeable.
constexpr LockOutBits RST_H7_DW_H6_XCLK = {{FUSE_BYTE_HIGH, 0x80}, {FUSE_BYTE_HIGH, 0x40}, CKSEL_L4, SPIEN_H5};
constexpr LockOutBits RST_H7_DW_H6_XCLK2 = {{FUSE_BYTE_HIGH, 0x80}, {FUSE_BYTE_HIGH, 0x40}, CKSEL_L2, SPIEN_H5};
constexpr LockOutBits RST_H6_DW_H7_XCLK = {{FUSE_BYTE_HIGH, 0x40}, {FUSE_BYTE_HIGH, 0x80}, CKSEL_L4, SPIEN_H5};
// The one set with a bit in the extended fuse: RSTDISBL is bit 0 there, and no DWEN bit is listed.
constexpr LockOutBits RST_E0_XCLK = {{FUSE_BYTE_EXT, 0x01}, NO_BITS, CKSEL_L4, SPIEN_H5};
// clang-format on

}  // namespace

// One row per device, then the row a locked or unsynchronised chip reads as
// (signature 00 01 02), then the terminator that an unknown signature reaches.
// A name with a slash is a pair of devices sharing one signature.
// clang-format off
constexpr std::array<ChipSpec, CHIP_ROW_COUNT> chip_table = {{
//   name           id  signature           flash   page eeprom fwait ewait erase poll  lock  class cal low   high  ext   quirk              lock-out
    {"90S1200",     2,  {0x1E, 0x90, 0x01}, 1024,   0,   64,    11,   11,   40,   0xFF, 0xF9, 0,    0,  0x00, 0x00, 0x00, QUIRK_NEVER_POLLED, NO_LOCK_OUT},
    {"90S2313",     3,  {0x1E, 0x91, 0x01}, 2048,   0,   128,   11,   11,   40,   0x7F, 0xF9, 0,    0,  0x00, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"90S4414",     4,  {0x1E, 0x92, 0x01}, 4096,   0,   256,   11,   11,   40,   0x7F, 0xF9, 0,    0,  0x00, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"90S8515",     5,  {0x1E, 0x93, 0x01}, 8192,   0,   512,   11,   11,   40,   0x7F, 0xF9, 0,    0,  0x00, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"90S2333",     6,  {0x1E, 0x91, 0x05}, 2048,   0,   128,   11,   11,   40,   0xFF, 0xF9, 2,    0,  0x1F, 0x00, 0x00, QUIRK_NONE,         SPIEN_ONLY_L5},
    {"90S4433",     7,  {0x1E, 0x92, 0x03}, 4096,   0,   256,   11,   11,   40,   0xFF, 0xF9, 2,    0,  0x1F, 0x00, 0x00, QUIRK_NONE,         SPIEN_ONLY_L5},
    {"90S4434",     8,  {0x1E, 0x92, 0x02}, 4096,   0,   256,   11,   11,   40,   0xFF, 0xF9, 1,    0,  0x01, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"90S8535",     9,  {0x1E, 0x93, 0x03}, 8192,   0,   512,   11,   11,   40,   0xFF, 0xF9, 1,    0,  0x01, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"90S2323",     10, {0x1E, 0x91, 0x02}, 2048,   0,   128,   11,   11,   40,   0xFF, 0xF9, 1,    0,  0x01, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"90S2343",     11, {0x1E, 0x91, 0x03}, 2048,   0,   128,   11,   11,   40,   0xFF, 0xF9, 1,    0,  0x01, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"tiny12",      12, {0x1E, 0x90, 0x05}, 1024,   0,   64,    5,    9,    40,   0xFF, 0xF9, 3,    1,  0xFF, 0x00, 0x00, QUIRK_ERASE_TWICE,  RST_L4_XCLK_SPIEN_L5},
    {"tiny13",      13, {0x1E, 0x90, 0x07}, 1024,   32,  64,    6,    5,    40,   0xFF, 0xFC, 5,    1,  0x7F, 0x1F, 0x00, QUIRK_NONE,         RST_H0_DW_H3_XCLK2_SPIEN_L7},
    {"tiny25",      15, {0x1E, 0x91, 0x08}, 2048,   32,  128,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny45",      16, {0x1E, 0x92, 0x06}, 4096,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny85",      17, {0x1E, 0x93, 0x0B}, 8192,   64,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny24",      18, {0x1E, 0x91, 0x0B}, 2048,   32,  128,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny44",      19, {0x1E, 0x92, 0x07}, 4096,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny84",      20, {0x1E, 0x93, 0x0C}, 8192,   64,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny22",      14, {0x1E, 0x91, 0x06}, 2048,   0,   128,   11,   11,   40,   0xFF, 0xF9, 1,    0,  0x01, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {"tiny26",      21, {0x1E, 0x91, 0x09}, 2048,   32,  128,   6,    10,   40,   0xFF, 0xFC, 5,    4,  0xFF, 0x17, 0x00, QUIRK_NONE,         RST_H4_XCLK_SPIEN_H3},
    {"tiny261",     22, {0x1E, 0x91, 0x0C}, 2048,   32,  128,   6,    10,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny461",     23, {0x1E, 0x92, 0x08}, 4096,   64,  256,   6,    10,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny861",     24, {0x1E, 0x93, 0x0D}, 8192,   64,  512,   6,    10,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny2313",    25, {0x1E, 0x91, 0x0A}, 2048,   32,  128,   6,    5,    40,   0xFF, 0xFC, 6,    2,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H0_DW_H7_XCLK},
    {"tiny15",      26, {0x1E, 0x90, 0x06}, 1024,   0,   64,    6,    11,   40,   0xFF, 0xF9, 3,    1,  0xD3, 0x00, 0x00, QUIRK_NONE,         RST_L4_SPIEN_L5},
    {"mega161",     27, {0x1E, 0x94, 0x01}, 16384,  128, 512,   20,   5,    40,   0xFF, 0xFC, 4,    0,  0x7F, 0x00, 0x00, QUIRK_NONE,         SPIEN_ONLY_L5},
    {"mega162",     28, {0x1E, 0x94, 0x04}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x1E, QUIRK_NONE,         XCLK},
    {"mega8515",    29, {0x1E, 0x93, 0x06}, 8192,   64,  512,   6,    11,   40,   0xFF, 0xFC, 5,    4,  0xFF, 0xDF, 0x00, QUIRK_NONE,         XCLK},
    {"mega8535",    30, {0x1E, 0x93, 0x08}, 8192,   64,  512,   6,    11,   40,   0xFF, 0xFC, 5,    4,  0xFF, 0xDF, 0x00, QUIRK_NONE,         XCLK},
    {"mega163",     31, {0x1E, 0x94, 0x02}, 16384,  128, 512,   18,   5,    40,   0xFF, 0xFC, 5,    1,  0xEF, 0x07, 0x00, QUIRK_NONE,         XCLK_SPIEN_L5},
    {"mega323",     32, {0x1E, 0x95, 0x01}, 32768,  128, 1024,  18,   5,    40,   0xFF, 0xFC, 5,    1,  0xCF, 0xEF, 0x00, QUIRK_NONE,         XCLK},
    {"mega48",      33, {0x1E, 0x92, 0x05}, 4096,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega48P",     34, {0x1E, 0x92, 0x0A}, 4096,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega88",      35, {0x1E, 0x93, 0x0A}, 8192,   64,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega88P",     36, {0x1E, 0x93, 0x0F}, 8192,   64,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega168",     37, {0x1E, 0x94, 0x06}, 16384,  128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega168P",    38, {0x1E, 0x94, 0x0B}, 16384,  128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega328P",    39, {0x1E, 0x95, 0x0F}, 32768,  128, 1024,  6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega8",       40, {0x1E, 0x93, 0x07}, 8192,   64,  512,   6,    11,   40,   0xFF, 0xFC, 5,    4,  0xFF, 0xDF, 0x00, QUIRK_NONE,         RST_H7_XCLK},
    {"mega16",      41, {0x1E, 0x94, 0x03}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 5,    4,  0xFF, 0xDF, 0x00, QUIRK_NONE,         XCLK},
    {"mega32",      42, {0x1E, 0x95, 0x02}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 5,    4,  0xFF, 0xDF, 0x00, QUIRK_NONE,         XCLK},
    {"mega164P",    43, {0x1E, 0x94, 0x0A}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega324P",    44, {0x1E, 0x95, 0x08}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega644P",    45, {0x1E, 0x96, 0x0A}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega644",     46, {0x1E, 0x96, 0x09}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega165",     49, {0x1E, 0x94, 0x07}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0E, QUIRK_NONE,         XCLK},
    {"mega169",     50, {0x1E, 0x94, 0x05}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_E0_XCLK},
    {"mega325/9",   47, {0x1E, 0x95, 0x03}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega3250/90", 48, {0x1E, 0x95, 0x04}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega645/9",   52, {0x1E, 0x96, 0x03}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega6450/90", 53, {0x1E, 0x96, 0x04}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega603",     51, {0x1E, 0x96, 0x01}, 65536,  256, 2048,  60,   11,   40,   0xFF, 0xF9, 2,    0,  0x0B, 0x00, 0x00, QUIRK_NONE,         SPIEN_ONLY_L5},
    {"mega103",     54, {0x1E, 0x97, 0x01}, 131072, 256, 4096,  60,   11,   40,   0xFF, 0xF9, 2,    0,  0x0B, 0x00, 0x00, QUIRK_NONE,         SPIEN_ONLY_L5},
    {"mega64",      55, {0x1E, 0x96, 0x02}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    4,  0xFF, 0xDF, 0x03, QUIRK_NONE,         XCLK},
    {"mega128",     56, {0x1E, 0x97, 0x02}, 131072, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    4,  0xFF, 0xDF, 0x03, QUIRK_NONE,         XCLK},
    {"mega640",     57, {0x1E, 0x96, 0x08}, 65536,  256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega1280",    58, {0x1E, 0x97, 0x03}, 131072, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega1281",    59, {0x1E, 0x97, 0x04}, 131072, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega2560",    60, {0x1E, 0x98, 0x01}, 262144, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega2561",    61, {0x1E, 0x98, 0x02}, 262144, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"90CAN32",     62, {0x1E, 0x95, 0x81}, 32768,  256, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"90CAN64",     63, {0x1E, 0x96, 0x81}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"90CAN128",    64, {0x1E, 0x97, 0x81}, 131072, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"90PWM2/3",    65, {0x1E, 0x93, 0x81}, 8192,   64,  512,   6,    11,   40,   0xFF, 0xFC, 6,    4,  0xFF, 0xDF, 0xF7, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega32U4",    66, {0x1E, 0x95, 0x87}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"mega1284P",   67, {0x1E, 0x97, 0x05}, 131072, 256, 4096,  6,    11,   55,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega16U2",    68, {0x1E, 0x94, 0x89}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_H6_DW_H7_XCLK},
    {"mega328PB",   69, {0x1E, 0x95, 0x16}, 32768,  128, 1024,  6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega328",     70, {0x1E, 0x95, 0x14}, 32768,  128, 1024,  6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"90USB1286",   71, {0x1E, 0x97, 0x82}, 131072, 256, 4096,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"mega8U2",     72, {0x1E, 0x93, 0x89}, 8192,   128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_H6_DW_H7_XCLK},
    {"mega1284",    73, {0x1E, 0x97, 0x06}, 131072, 256, 4096,  6,    11,   55,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega324PA",   74, {0x1E, 0x95, 0x11}, 32768,  128, 1024,  6,    11,   55,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"tiny88",      75, {0x1E, 0x93, 0x11}, 8192,   64,  64,    6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK2},
    {"tiny167",     76, {0x1E, 0x94, 0x87}, 16384,  128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny841",     77, {0x1E, 0x93, 0x15}, 8192,   16,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xDF, 0xDF, 0xFF, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny1634",    78, {0x1E, 0x94, 0x12}, 16384,  32,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xDF, 0xDF, 0x1F, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny4313",    79, {0x1E, 0x92, 0x0D}, 4096,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    2,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H0_DW_H7_XCLK},
    {"90USB646",    80, {0x1E, 0x96, 0x82}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"mega32U2",    81, {0x1E, 0x95, 0x8A}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_H6_DW_H7_XCLK},
    {"90USB162",    82, {0x1E, 0x94, 0x82}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_H6_DW_H7_XCLK},
    {"mega324A",    83, {0x1E, 0x95, 0x15}, 32768,  128, 1024,  6,    11,   55,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega164A",    84, {0x1E, 0x94, 0x0F}, 16384,  128, 512,   6,    11,   55,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         XCLK},
    {"mega324PB",   85, {0x1E, 0x95, 0x17}, 32768,  128, 1024,  6,    11,   55,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"mega168PB",   86, {0x1E, 0x94, 0x15}, 16384,  128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega88PB",    87, {0x1E, 0x93, 0x16}, 8192,   64,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega48PB",    88, {0x1E, 0x92, 0x10}, 4096,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny441",     89, {0x1E, 0x92, 0x15}, 4096,   16,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xDF, 0xDF, 0xFF, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny87",      90, {0x1E, 0x93, 0x87}, 8192,   128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"tiny828",     91, {0x1E, 0x93, 0x14}, 8192,   64,  256,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xF3, 0xDF, 0xF7, QUIRK_NONE,         RST_H7_DW_H6_XCLK2},
    {"tiny48",      92, {0x1E, 0x92, 0x09}, 4096,   64,  64,    6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK2},
    {"mega32M1",    93, {0x1E, 0x95, 0x84}, 32768,  128, 1024,  6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x3F, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"90PWM3B",     94, {0x1E, 0x93, 0x83}, 8192,   64,  512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0xF7, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"90PWM316",    95, {0x1E, 0x94, 0x83}, 16384,  128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0xF7, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"90USB82",     96, {0x1E, 0x93, 0x82}, 8192,   128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_H6_DW_H7_XCLK},
    {"mega16U4",    97, {0x1E, 0x94, 0x88}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         XCLK},
    {"tiny43U",     98, {0x1E, 0x92, 0x0C}, 4096,   64,  64,    6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x01, QUIRK_NONE,         RST_H7_DW_H6_XCLK},
    {"mega169A",    99, {0x1E, 0x94, 0x11}, 16384,  128, 512,   6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_E0_XCLK},
    {"mega329P",    100,{0x1E, 0x95, 0x0B}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega3290P",   101,{0x1E, 0x95, 0x0C}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega649P",    102,{0x1E, 0x96, 0x0B}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega6490P",   103,{0x1E, 0x96, 0x0C}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega165A",    104,{0x1E, 0x94, 0x10}, 16384,  128, 512,   6,    5,    40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x0F, QUIRK_NONE,         RST_E0_XCLK},
    {"mega325P",    105,{0x1E, 0x95, 0x0D}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega3250P",   106,{0x1E, 0x95, 0x0E}, 32768,  128, 1024,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega645P",    107,{0x1E, 0x96, 0x0D}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"mega6450P",   108,{0x1E, 0x96, 0x0E}, 65536,  256, 2048,  6,    11,   40,   0xFF, 0xFC, 6,    1,  0xFF, 0xDF, 0x07, QUIRK_NONE,         RST_E0_XCLK},
    {"Locked",      1,  {0x00, 0x01, 0x02}, 0,      0,   0,     0,    0,    0,    0x00, 0x00, 0,    0,  0x00, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
    {nullptr,       0,  {0x00, 0x00, 0x00}, 0,      0,   0,     0,    0,    0,    0x00, 0x00, 0,    0,  0x00, 0x00, 0x00, QUIRK_NONE,         NO_LOCK_OUT},
}};
// clang-format on

// The Locked row and the terminator close the table: a row added without
// raising CHIP_ROW_COUNT does not compile, and a count raised too far leaves
// an empty row behind the terminator, which this refuses.
static_assert(chip_table[CHIP_ROW_COUNT - 2].id == CHIP_ID_LOCKED &&
                  chip_table[CHIP_ROW_COUNT - 1].id == CHIP_ID_TERMINATOR,
              "CHIP_ROW_COUNT must count the catalogue's rows");

// The fuse layout classes. The fuse bytes exist in the order low, high,
// extended. The old write form serves the low fuse up to class 2 and the
// lock bits up to class 3. A lock write of the classes up to 3 carries LB1
// and LB2 in bits 1 and 2, of the later ones in bits 0 and 1, and the lock
// read answers them in the same places, except on class 1: its one fuse bit
// shares the byte of that read, where LB1 and LB2 stand in bits 7 and 6.
// clang-format off
constexpr std::array<FuseClassRow, FUSE_CLASS_COUNT> fuse_classes = {{
//   low    high   ext    low in lock  low write          lock write         lock read  LB in answer  LB in value
    {false, false, false, false,       FUSE_FORM_OLD,     FUSE_FORM_OLD,     false,     {1, 2},       {1, 2}},  // 0
    {true,  false, false, true,        FUSE_FORM_OLD,     FUSE_FORM_OLD,     true,      {7, 6},       {1, 2}},  // 1
    {true,  false, false, false,       FUSE_FORM_OLD,     FUSE_FORM_OLD,     true,      {1, 2},       {1, 2}},  // 2
    {true,  false, false, false,       FUSE_FORM_REGULAR, FUSE_FORM_OLD,     true,      {1, 2},       {1, 2}},  // 3
    {true,  false, false, false,       FUSE_FORM_REGULAR, FUSE_FORM_REGULAR, true,      {0, 1},       {0, 1}},  // 4
    {true,  true,  false, false,       FUSE_FORM_REGULAR, FUSE_FORM_REGULAR, true,      {0, 1},       {0, 1}},  // 5
    {true,  true,  true,  false,       FUSE_FORM_REGULAR, FUSE_FORM_REGULAR, true,      {0, 1},       {0, 1}},  // 6
}};
// clang-format on

AddedChips added_chips = {};

namespace {

// The rows of a pair carry the signature of the x9 member; the x5 member
// (ATmega325, 3250, 645, 6450) answers one of its own and is the same part
// in every other respect, so its signature finds the same row.
struct PairSignature {
  // The id column of the catalogue row, not its position in the table; the rows are not sorted by
  // id. A slash in a row's name does not by itself require an entry here: 90PWM2/3 has none and is
  // found by its one signature.
  int16_t id;
  uint8_t signature[3];
};

// clang-format off
constexpr std::array<PairSignature, 4> pair_signatures = {{
    {47, {0x1E, 0x95, 0x05}},  // ATmega325, row mega325/9
    {48, {0x1E, 0x95, 0x06}},  // ATmega3250, row mega3250/90
    {52, {0x1E, 0x96, 0x05}},  // ATmega645, row mega645/9
    {53, {0x1E, 0x96, 0x06}},  // ATmega6450, row mega6450/90
}};
// clang-format on

constexpr bool every_row_has_its_fuse_class() {
  // Walks the Locked row and the terminator too, which pass because they carry class 0. Rows added
  // at run time are out of reach of this check, which is why fuse_class_of tests the range again.
  for (const ChipSpec &row : chip_table) {
    if (row.fuse_class < 0 || row.fuse_class >= FUSE_CLASS_COUNT) return false;
  }
  return true;
}
static_assert(every_row_has_its_fuse_class(),
              "every fuse_class of the catalogue needs its row in fuse_classes");

// Parts that share one die and signature with a row's part, under that
// row: their names find the row too.
struct SamePart {
  // Must be spelled exactly as the name in chip_table, since part_names compares it with case. No
  // assertion checks this: a misspelt row name compiles and its part is simply never found.
  const char *row;
  const char *part;
};

// clang-format off
constexpr std::array<SamePart, 10> same_parts = {{
    {"90USB1286", "90USB1287"},
    {"90USB646",  "90USB647"},
    {"tiny1634",  "tiny1634R"},
    {"tiny828",   "tiny828R"},
    {"90PWM3B",   "90PWM2B"},
    {"90PWM316",  "90PWM216"},
    {"mega329P",  "mega329PA"},
    {"mega3290P", "mega3290PA"},
    {"mega325P",  "mega325PA"},
    {"mega3250P", "mega3250PA"},
}};
// clang-format on

// avrdude's part ids: the part's name with its family shortened.
struct FamilyId {
  // Compared with case against the start of the part's name, and replaced by the id. No family
  // here is the beginning of another, so the order of the entries does not matter.
  const char *family;
  const char *id;
};

// clang-format off
constexpr std::array<FamilyId, 6> family_ids = {{
    {"mega", "m"}, {"tiny", "t"}, {"90S", ""}, {"90CAN", "c"}, {"90PWM", "pwm"}, {"90USB", "usb"},
}};
// clang-format on

constexpr int PART_NAME_SIZE = 24;
constexpr int PART_NAMES_MAX = 8;  // two parts of a pair, the same-die part, each in three forms

// Every form of name a row answers to: each part's name as the catalogue
// writes it, exactly, and in any case with its AT and as an avrdude id. A pair's row ("mega325/9")
// stands for two parts, the second one's name ending in the digits after the slash.
struct PartNames {
  // Parallel to any_case: entry i of both arrays describes one name, and just the first count
  // entries are filled. Each text is terminated, cut to 23 characters if it is longer.
  std::array<std::array<char, PART_NAME_SIZE>, PART_NAMES_MAX> text;
  std::array<bool, PART_NAMES_MAX> any_case;  // false: matched exactly, as the row's own name
  int count;
};

// Appends one spelling: the prefix followed by the first length characters of name. The explicit
// length means name need not end where the wanted part ends.
void add_name(PartNames &names, bool any_case, const char *prefix, const char *name,
              size_t length) {
  // A full list ignores further names instead of writing past its arrays. A catalogue row fills at
  // most six places: two parts in three forms each, as no row with a slash is also listed in
  // same_parts.
  if (names.count >= PART_NAMES_MAX) return;
  const auto at = static_cast<size_t>(names.count++);
  names.any_case[at] = any_case;
  std::snprintf(names.text[at].data(), PART_NAME_SIZE, "%s%.*s", prefix, static_cast<int>(length),
                name);
}

// Adds up to three spellings of one part. For "mega328P" they are "mega328P" matched exactly, then
// "ATmega328P" and "m328P" in any case. So "atmega328p" and "M328p" are accepted, but "mega328p"
// is not. A name outside the listed families gets the first two only.
void add_part_forms(PartNames &names, const char *part) {
  const size_t length = std::strlen(part);
  add_name(names, false, "", part, length);
  add_name(names, true, "AT", part, length);
  for (const FamilyId &family : family_ids) {
    const size_t prefix = std::strlen(family.family);
    if (std::strncmp(part, family.family, prefix) != 0) continue;
    // Skips the family and puts the id in its place: "90CAN32" has a prefix of 5, so "32" is left
    // and "c32" is added. For 90S the id is empty and the digits stand alone, "90S2313" giving
    // "2313".
    add_name(names, true, family.id, part + prefix, length - prefix);
    return;
  }
}

// Builds the list afresh on each call and returns it by value, so nothing is cached and added rows
// get the same spellings as catalogue rows. The row must have a name, which rules out the
// terminator. The full slash form is not in the list; callers compare row.name themselves.
PartNames part_names(const ChipSpec &row) {
  PartNames names{};
  const char *slash = std::strchr(row.name, '/');
  if (slash == nullptr) {
    add_part_forms(names, row.name);
  } else {
    // Characters before the slash. "mega325/9" gives first 7 and tail 1, "mega3250/90" gives 8 and
    // 2.
    const auto first = static_cast<size_t>(slash - row.name);
    const size_t tail = std::strlen(slash + 1);
    std::array<char, PART_NAME_SIZE> part{};
    std::snprintf(part.data(), part.size(), "%.*s", static_cast<int>(first), row.name);
    add_part_forms(names, part.data());
    // The tail replaces as many final characters of the first part as it has itself: "mega3250/90"
    // keeps 8 - 2 = 6 characters, "mega32", and becomes "mega3290". The test keeps the unsigned
    // subtraction from wrapping; with a longer tail, part is left alone and its forms are merely
    // added a second time.
    if (tail <= first)
      std::snprintf(part.data(), part.size(), "%.*s%s", static_cast<int>(first - tail), row.name,
                    slash + 1);
    add_part_forms(names, part.data());
  }
  // The comparison is with the whole row name, slash included. The loop does not stop at a hit, so
  // a row may have several entries in same_parts.
  for (const SamePart &same : same_parts)
    if (std::strcmp(same.row, row.name) == 0) add_part_forms(names, same.part);
  return names;
}

bool same_ignoring_case(const char *a, const char *b) {
  // Stops at the end of the shorter string. The casts are needed because tolower is undefined for
  // negative values, which a plain char above 0x7F may be.
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  // True only when both strings ended together; otherwise "m32" would match "m328".
  return *a == *b;
}

// Tells whether a forced name means this row. The row's own name is tried first because a pair's
// slash form, such as "mega325/9", is not among the spellings of part_names. That first comparison
// needs a non-null row.name, so the terminator must not be passed in.
bool name_matches(const ChipSpec &row, const char *forced_name) {
  if (std::strcmp(forced_name, row.name) == 0) return true;
  // The Locked row can be forced by its exact name only. Without this line it would also answer to
  // spellings such as "ATLocked", as if it were a part.
  if (!is_device_row(row)) return false;
  const PartNames names = part_names(row);
  for (size_t i = 0; i < static_cast<size_t>(names.count); ++i) {
    const char *text = names.text[i].data();
    if (names.any_case[i] ? same_ignoring_case(forced_name, text)
                          : std::strcmp(forced_name, text) == 0)
      return true;
  }
  return false;
}

// The array parameters are plain pointers, so the 3 is what fixes the length; both must point to
// at least three bytes.
bool same_signature(const uint8_t a[3], const uint8_t b[3]) { return std::memcmp(a, b, 3) == 0; }

// A non-empty forced name decides alone: the signature is then not read at all, so a forced row
// may disagree with what the chip answered. A null or empty name leaves the decision to the
// signature, where a pair's row accepts either of its two.
bool row_matches(const ChipSpec &row, const uint8_t signature[3], const char *forced_name) {
  if (forced_name != nullptr && forced_name[0] != '\0') return name_matches(row, forced_name);
  const uint8_t *pair = chip_pair_signature(row);
  return same_signature(row.signature, signature) ||
         (pair != nullptr && same_signature(pair, signature));
}

// Letters to insert, drop or change to turn one name into the other, in any case.
size_t name_distance(const char *a, const char *b) {
  // Edit distance computed with two rows of the usual table instead of the whole of it. Just b is
  // limited in length, since its letters index the arrays; a may be as long as it likes.
  const size_t n = std::strlen(b);
  // Entries 0 to n are used, so n may be at most PART_NAME_SIZE - 1. A longer b answers the
  // largest distance and so loses to any real one.
  if (n >= PART_NAME_SIZE) return SIZE_MAX;
  std::array<size_t, PART_NAME_SIZE> previous{}, current{};
  // Row for an empty beginning of a: reaching the first j letters of b takes j insertions. If a is
  // empty, this row is already the answer.
  for (size_t j = 0; j <= n; ++j) previous[j] = j;
  for (size_t i = 1; a[i - 1] != '\0'; ++i) {
    // Turning i letters into an empty string takes i deletions. For "m8" against "m88" the rows
    // run 0 1 2 3, then 1 0 1 2, then 2 1 0 1, and the last entry gives a distance of 1.
    current[0] = i;
    for (size_t j = 1; j <= n; ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // Three ways to get here: keep or change the letter (diagonal), drop one from a (the entry
      // above), or insert one from b (the entry to the left). The cheapest is kept.
      size_t best = previous[j - 1] + (same ? 0 : 1);
      if (previous[j] + 1 < best) best = previous[j] + 1;
      if (current[j - 1] + 1 < best) best = current[j - 1] + 1;
      current[j] = best;
    }
    previous = current;
  }
  return previous[n];
}

// The smallest distance over all spellings of the row, so "m329p" is measured against the short id
// too and not only against the catalogue name. It starts from row.name because a pair's slash form
// is missing from the list. The distance ignores case even for spellings that name_matches
// compares exactly: "mega328p" is refused there but has distance 0 here.
size_t row_distance(const ChipSpec &row, const char *name) {
  const PartNames names = part_names(row);
  size_t best = name_distance(name, row.name);
  for (int i = 0; i < names.count; ++i) {
    const size_t d = name_distance(name, names.text[static_cast<size_t>(i)].data());
    if (d < best) best = d;
  }
  return best;
}

// Scans all rows because the table is not ordered by id: the last device row happens to hold the
// highest, 108, but tiny22 with 14 follows tiny84 with 20.
constexpr int16_t highest_catalogue_id() {
  int16_t highest = 0;
  for (const ChipSpec &row : chip_table)
    if (row.id > highest) highest = row.id;
  return highest;
}
// Makes the narrowing cast in add_chip_row lossless: the last added row gets the highest id plus
// ADDED_CHIP_ROWS.
static_assert(highest_catalogue_id() + ADDED_CHIP_ROWS <= INT16_MAX,
              "the added rows' ids must fit the id column");

}  // namespace

// Never returns null: an unknown chip gives the terminator row, whose name is null, so callers
// must test the id before they use the name. The first match wins and the catalogue goes first, so
// an added row that repeats a catalogue signature is reached only by a name of its own.
const ChipSpec *find_chip(const uint8_t signature[3], const char *forced_name) {
  for (const ChipSpec &row : chip_table) {
    // The terminator ends every search, so an unknown chip is reported, not guessed.
    if (row.id == CHIP_ID_TERMINATOR) break;
    // The loop variable is a reference, so this is the address of the table's row; with a copy it
    // would dangle after the return.
    if (row_matches(row, signature, forced_name)) return &row;
  }
  for (int i = 0; i < added_chips.count; ++i) {
    const ChipSpec &row = added_chips.rows[static_cast<size_t>(i)];
    if (row_matches(row, signature, forced_name)) return &row;
  }
  return &chip_table[CHIP_ROW_COUNT - 1];
}

// Returns 0 when the row was added and 1 when the table is full, the name is null or the name does
// not fit with its terminator. A refusal changes nothing. Neither a repeated name or signature nor
// the fuse class is checked here.
int add_chip_row(const ChipSpec &row) {
  if (added_chips.count >= ADDED_CHIP_ROWS || row.name == nullptr ||
      std::strlen(row.name) >= ADDED_CHIP_NAME_SIZE)
    return 1;
  const auto index = static_cast<size_t>(added_chips.count);
  // The name is copied into storage of its own, so the caller's string need not outlive the call.
  // The length was tested above, so nothing is cut off.
  std::snprintf(added_chips.names[index].data(), ADDED_CHIP_NAME_SIZE, "%s", row.name);
  added_chips.rows[index] = row;
  // These two assignments must follow the copy of the row, which would otherwise put back the
  // caller's name pointer and id.
  added_chips.rows[index].name = added_chips.names[index].data();
  // The caller's id is ignored. With 108 as the highest catalogue id the first added row gets 109,
  // the next 110. A fresh id also keeps a row copied from a pair, such as 47, from picking up that
  // pair's second signature.
  added_chips.rows[index].id = static_cast<int16_t>(highest_catalogue_id() + 1 + added_chips.count);
  ++added_chips.count;
  return 0;
}

// Fills rows with the device rows nearest to name, nearest first, and returns how many were
// written. It keeps the best ones in a sorted list while walking the tables once. The array must
// have room for count pointers; a count of 0 or less writes nothing and returns 0.
int nearest_chip_names(const char *name, const ChipSpec *rows[], int count) {
  int found = 0;
  std::array<size_t, 8> distances{};
  // The distances are held in a fixed array, so no more than eight names are returned whatever the
  // caller asks for.
  if (count > static_cast<int>(distances.size())) count = static_cast<int>(distances.size());
  auto consider = [&](const ChipSpec &row) {
    const size_t d = row_distance(row, name);
    // While there is room the new row starts in a fresh last place; after that it starts at count,
    // one past the end, and must beat the last entry to get in. With distances 1 3 4 in a full
    // list of three, a 2 moves the 3 over the 4 and leaves 1 2 3.
    int at = found < count ? found++ : count;
    // Kept in order of distance; a later row of the same distance goes behind.
    while (at > 0 && distances[static_cast<size_t>(at - 1)] > d) {
      // At count there is no place to move the last entry to, so it is simply overwritten by the
      // next step or by the new row.
      if (at < count) {
        distances[static_cast<size_t>(at)] = distances[static_cast<size_t>(at - 1)];
        rows[at] = rows[at - 1];
      }
      --at;
    }
    // Still at count means the row is no nearer than anything kept in a full list, and it is
    // dropped.
    if (at < count) {
      distances[static_cast<size_t>(at)] = d;
      rows[at] = &row;
    }
  };
  // The two closing rows are left out: Locked is no part to suggest, and the terminator's null
  // name would be read by part_names.
  for (const ChipSpec &row : chip_table)
    if (is_device_row(row)) consider(row);
  // Added rows come last, so on equal distance a catalogue row stays ahead of them.
  for (int i = 0; i < added_chips.count; ++i) consider(added_chips.rows[static_cast<size_t>(i)]);
  return found;
}

bool is_device_row(const ChipSpec &row) {
  return row.id != CHIP_ID_TERMINATOR && row.id != CHIP_ID_LOCKED;
}

// The second signature of a pair's row, or null for a row that has just one. The pointer leads
// into a constant table and stays valid.
const uint8_t *chip_pair_signature(const ChipSpec &row) {
  for (const PairSignature &pair : pair_signatures)
    if (pair.id == row.id) return pair.signature;
  return nullptr;
}

// Tells which of a row's signatures to use for the chip at hand. On row mega325/9, an answer of 1E
// 95 05 gives the pair signature and 1E 95 03 the row's own. An answer that fits neither, possible
// after a forced name, also gives the row's own. The result never points to the caller's array,
// but it may point into row, which must outlive it.
const uint8_t *chip_signature_of(const ChipSpec &row, const uint8_t signature[3]) {
  const uint8_t *pair = chip_pair_signature(row);
  return pair != nullptr && same_signature(pair, signature) ? pair : row.signature;
}

// The range test matters for rows added at run time, whose class no assertion has seen. Out of
// range they get class 0, which lists no fuse bytes and no lock read, instead of an index outside
// the table.
const FuseClassRow &fuse_class_of(const ChipSpec &row) {
  if (row.fuse_class < 0 || row.fuse_class >= FUSE_CLASS_COUNT) return fuse_classes[0];
  return fuse_classes[static_cast<uint8_t>(row.fuse_class)];
}

// Only the count is cleared; the old rows and names stay in place until new ones overwrite them. A
// pointer from find_chip to an added row must therefore not be kept across this call: it would
// later show another chip, and the ids start again from the same number.
void reset_chip_state() { added_chips.count = 0; }
