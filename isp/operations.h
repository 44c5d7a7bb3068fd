// Identification and the operations that do not write memory contents.
#pragma once

#include <array>
#include <cstdint>

extern std::array<uint8_t, 3> signature;

int identify_target();
int run_erase();
int run_clock_test();
int run_read(char target);
