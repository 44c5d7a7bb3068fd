// Helpers for the target and bridge tests: a bench set up in-process, and an
// SPI master that drives the target's pins directly, written from the data
// sheets' serial programming waveforms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/config.h"
#include "tests/support/hex_text.h"
#include "tests/support/scratch_dir.h"

// The default bench with `target` on it; the clock back at 0.
BenchConfig bench_for(const char *target);
// target_setup on `config`; fails the test on an error.
void setup_chip(const BenchConfig &config);

// A pin-level programmer with its SCK low and high phases.
struct PinHost {
  uint64_t low_ns;
  uint64_t high_ns;
  uint8_t reset;  // RESET as driven: 1 = released
};

PinHost pin_host(uint64_t low_ns = 4000, uint64_t high_ns = 4000);
void wait_ns(uint64_t ns);
void wait_ms(uint64_t ms);
// RESET and SCK low for 10 ms, a positive RESET pulse, 30 ms to settle.
void reset_pulse(PinHost &host);
// One extra SCK pulse.
void clock_pulse(PinHost &host);
// Shifts `out` to the target, most significant bit first; returns the byte
// MISO gave, sampled while SCK is low just before each rising edge.
uint8_t transfer(PinHost &host, uint8_t out);
// Four bytes out, the four answers back.
std::array<uint8_t, 4> instruction(PinHost &host, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
// The fourth answer of a read instruction.
uint8_t read_byte(PinHost &host, uint8_t b0, uint8_t b1, uint8_t b2);
// Reset, then Programming Enable until its echo (two tries, then one extra
// SCK pulse after each failure, up to 34 tries); the try that echoed, or 0.
int enter_programming(PinHost &host);
std::array<uint8_t, 3> read_signature(PinHost &host);
