// Identification and the operations that do not write memory contents.
#pragma once

#include <array>
#include <cstdint>

extern std::array<uint8_t, 3> signature;

int identify_target();
int run_erase();
int run_clock_test();
int run_read(char target);

// After a memory has been written or read: 0 when the target still answers
// with the signature read at identification. A pulled cable or a dead target
// reads all 1s (or all 0s), which can make a read-back look right; this tells
// such a run from a good one. Otherwise prints "Device connection failed.\n"
// and returns RC_DEVICE_ERROR.
int confirm_target();

// Clears the signature, for tests that run several sessions in one process.
void reset_identification();
