// Reads Intel HEX and Motorola S1/S2/S3 records into a memory image.
//
// Lifecycle: none; every call works on the stream and the image it is given
// and keeps nothing.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint32_t HEX_DIGIT_ERROR = 0xFFFFFFFF;
// Lines are read in pieces that fit this buffer; each piece counts as a line.
constexpr int HEX_LINE_BUFFER_SIZE = 600;

// Reads `count` upper-case hex digits at *cursor, adding each completed byte
// to *checksum. HEX_DIGIT_ERROR on a bad digit or the end of the text.
uint32_t take_hex_digits(const char **cursor, int count, uint8_t *checksum);

// 0 loaded, -1 read error, N > 0 the line number of the first bad line.
// The file is read in blocks and cut into lines as read_text_line cuts a
// stream, in pieces of at most HEX_LINE_BUFFER_SIZE - 1 characters.
// Data bytes at or past the image's length are dropped; when `dropped` is
// given, their number is added to it. They are no format error, but no chip
// can hold them either.
int load_hex_file(FILE *in, uint8_t *image, uint32_t length, uint32_t *extent,
                  uint32_t *dropped = nullptr);

// What a file held beyond its data, for telling a file with nothing to
// write from one with data, and a hex file from one of another kind.
struct HexFileCounts {
  uint32_t records;     // Intel and S-record (S0..S9) lines, of every type
  uint32_t stored;      // data bytes stored in the image
  uint32_t dropped;     // data bytes at or past the image's length
  uint32_t text_lines;  // other lines passed over that hold more than blanks
};

// load_hex_file, counting into `counts`, which starts at zero.
int load_hex_file_counted(FILE *in, uint8_t *image, uint32_t length, uint32_t *extent,
                          HexFileCounts *counts);

// Reads one line, its line end included, into buffer (at most size - 1
// characters, then a terminator). A carriage return, a line feed, and the
// pairs CR LF and LF CR each end one line and are stored as one line feed:
// files come from systems that write any of these. Returns the number of
// characters stored; 0 at the end of the file or on a read error
// (feof/ferror tell which).
int read_text_line(FILE *in, char *buffer, int size);
