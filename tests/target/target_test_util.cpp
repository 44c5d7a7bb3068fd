/*
 * Bit-bangs SPI against the simulated target: code sets the pin levels, advances the bench clock
 * by a phase, and samples MISO. Instructions and reads are built from single-byte transfers, and
 * PinHost carries the phase lengths and RESET level between calls. Enter programming before
 * reading the signature.
 */
#include "tests/target/target_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/clock.h"
#include "bench/target.h"
#include "tests/support/bench_config.h"

BenchConfig bench_for(const char *target) {
  bench_clock.now_ns = 0;
  return bench_config_for(CABLE_COM, "COM1", target);
}

void setup_chip(const BenchConfig &config) {
  char reason[200] = {0};
  // A failed assertion returns only from this helper, so the calling test continues.
  ASSERT_EQ(target_setup(config, reason, sizeof reason), 0) << reason;
}

PinHost pin_host(uint64_t low_ns, uint64_t high_ns) { return PinHost{low_ns, high_ns, 1}; }

void wait_ns(uint64_t ns) { clock_advance_ns(ns); }
void wait_ms(uint64_t ms) { clock_advance_ns(ms * 1000000); }

void reset_pulse(PinHost &host) {
  target_lines(0, 0, 0);
  wait_ms(10);
  target_lines(1, 0, 0);
  // The pulse scales with SCK: 8000 ns for a 4000 ns high phase.
  wait_ns(2 * host.high_ns);
  target_lines(0, 0, 0);
  // Later transfers drive this stored level, keeping RESET low throughout programming.
  host.reset = 0;
  wait_ms(30);
}

void clock_pulse(PinHost &host) {
  wait_ns(host.low_ns);
  target_lines(host.reset, 1, 0);
  wait_ns(host.high_ns);
  target_lines(host.reset, 0, 0);
}

uint8_t transfer(PinHost &host, uint8_t out) {
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    uint8_t level = out >> bit & 1;
    target_lines(host.reset, 0, level);
    wait_ns(host.low_ns);
    in = static_cast<uint8_t>(in << 1 | target_miso());
    target_lines(host.reset, 1, level);
    wait_ns(host.high_ns);
    target_lines(host.reset, 0, level);
  }
  return in;
}

std::array<uint8_t, 4> instruction(PinHost &host, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  std::array<uint8_t, 4> in;
  in[0] = transfer(host, b0);
  in[1] = transfer(host, b1);
  in[2] = transfer(host, b2);
  in[3] = transfer(host, b3);
  return in;
}

uint8_t read_byte(PinHost &host, uint8_t b0, uint8_t b1, uint8_t b2) {
  return instruction(host, b0, b1, b2, 0x00)[3];
}

int enter_programming(PinHost &host) {
  reset_pulse(host);
  for (int attempt = 1; attempt <= 34; ++attempt) {
    if (instruction(host, 0xAC, 0x53, 0x00, 0x00)[2] == 0x53) return attempt;
    // Each extra pulse shifts the bit alignment by one; attempts 3 to 34 thus try offsets 0 to 31,
    // covering a 32-bit instruction.
    if (attempt >= 3) clock_pulse(host);
  }
  return 0;
}

std::array<uint8_t, 3> read_signature(PinHost &host) {
  return {read_byte(host, 0x30, 0x00, 0x00), read_byte(host, 0x30, 0x00, 0x01),
          read_byte(host, 0x30, 0x00, 0x02)};
}
