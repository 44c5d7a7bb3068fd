// The chip report and the fuse display, on standard output.
//
// Lifecycle: both print from what they are given and keep nothing. The
// read-out (isp/operations.h) calls them once identification has chosen a
// device row, and for the fuse display once isp_read_fuse_cal has read the
// fuse and calibration bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chips/chip_table.h"
#include "image/memory_images.h"

// The row's signature, as `answered` (the three bytes the chip answered)
// shows which member of a pair it is, and the memory sizes.
void report_chip(const ChipSpec &chip, const uint8_t answered[3]);
// The fuse display of the row's fuse bytes, their texts from "fuse.txt".
void report_fuses(const ChipSpec &chip, const FuseCalBytes &bytes);
// The fuse display, its texts from `descriptions`, an open stream, or none
// when it is null.
void report_fuses_from(const ChipSpec &chip, const FuseCalBytes &bytes, FILE *descriptions);
