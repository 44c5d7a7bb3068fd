// The chip report and the fuse display, on standard output.
#pragma once

#include <cstdint>
#include <cstdio>

void report_chip();
void report_fuses();
void show_fuse_byte(uint8_t value, uint8_t mask, const char *label, FILE *descriptions);
