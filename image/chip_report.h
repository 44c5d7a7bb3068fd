// The chip report and the fuse display, on standard output.
#pragma once

#include <cstdint>
#include <cstdio>

void report_chip();
// The fuse display, its texts from "fuse.txt".
void report_fuses();
// The fuse display, its texts from `descriptions`, an open stream, or none
// when it is null.
void report_fuses_from(FILE *descriptions);
void show_fuse_byte(uint8_t value, uint8_t mask, const char *label, FILE *descriptions);
