// Writes a chip memory back to disk as Intel HEX, for `save = yes`.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes `data` (`size` bytes from address 0) to `path`: 16-byte data
// records, all-0xFF records left out (the loader starts from erased memory),
// extended linear address records above 64 KiB, the end record. Written to
// a temporary file first and renamed, so a failed save never leaves half a
// file. 0 on success, 1 when the file cannot be written.
int hex_save(const char *path, const uint8_t *data, uint32_t size);

// The same records, end record included, written to an open file.
void hex_write_records(FILE *file, const uint8_t *data, uint32_t size);
