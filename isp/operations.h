// Identification and the operations that do not write memory contents.
#pragma once

#include <array>
#include <cstdint>

#include "isp/run_options.h"

extern std::array<uint8_t, 3> signature;

int identify_target();
int run_erase();
int run_clock_test();
int run_read(ReadTarget target);

// After a memory has been written or read: 0 when the target still answers
// with the signature read at identification. A pulled cable or a dead target
// reads all 1s (or all 0s), which can make a read-back look right; this tells
// such a run from a good one. Otherwise prints "Device connection failed.\n"
// and returns RC_DEVICE_ERROR.
int confirm_target();
// After a lock write that sets lock mode 3: as confirm_target, but the
// 00 01 02 that the old parts answer in that mode confirms it too.
int confirm_locked_target();

// Before a read-out or a verification: 0 when the chip's memories can be
// read. Where the fuse class reads the lock bits, LB1 and LB2 both
// programmed mean the memories answer an address pattern instead: prints
// "Locked device or Synchronization failed.\n" and returns RC_DEVICE_ERROR.
// (The parts without a lock read answer 00 01 02 when locked and are refused
// at identification.)
int confirm_readable();

// Clears the signature, for tests that run several sessions in one process.
void reset_identification();
