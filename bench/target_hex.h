// The bench's own small Intel HEX reader for the chip's memories at the
// start of a run.
#pragma once

#include <cstdint>
#include <cstdio>

// Loads `path` into `memory` (`size` bytes, left as it is where the file has
// no data). Returns 0, or 1 with a reason in `reason`: the file cannot be
// read, a record is malformed or fails its checksum, or data lies beyond
// `size`.
int target_hex_load(const char *path, uint8_t *memory, uint32_t size, char *reason,
                    int reason_size);

// The same from an open file, up to and including its end record, which must
// come. `*line` counts the lines read, for the reasons (which name `path`),
// and is left at the end record's line.
int target_hex_read(FILE *file, const char *path, uint32_t *line, uint8_t *memory, uint32_t size,
                    char *reason, int reason_size);
