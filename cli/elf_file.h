// ELF files from the AVR toolchain named among the arguments: read into the
// flash and EEPROM images with the same extents and size checks as hex
// files; fuse and lock bytes are named, with the options that write them.
//
// Lifecycle: part of collect_arguments (cli/options.h), which erases the
// memory images before the first file is loaded; nothing is kept between
// calls but what they load into the images.
#pragma once

#include <cstdio>

// True when the text stream's next byte is the ELF magic's first, which no
// hex file starts with; the byte is left to be read. Only then is the file
// opened a second time, so a hex file given as a pipe is read once.
bool may_be_elf(FILE *text);

// True when `name` opens and starts with the ELF magic (read in binary mode,
// so that no system's text mode changes a byte).
bool is_elf_file(const char *name);

// Loads the file; RC_OK, RC_FILE_ERROR, or RC_FAILED for contents past the
// largest memory, with its message printed. *has_data tells whether it put
// any byte into the flash or EEPROM image.
int load_elf_argument(const char *name, bool *has_data);
