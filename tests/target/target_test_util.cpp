/*
 * Puts a bench target in a known state and drives it as a serial programmer would, by setting
 * RESET, SCK and the data line and moving the bench clock between edges. A test builds a config,
 * sets up the chip, then calls enter_programming before any read. Instructions are built from byte
 * transfers, and those from single clock phases timed by the PinHost. The rest writes scratch
 * files and turns bytes into Intel HEX text for them.
 */
#include "tests/target/target_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/clock.h"
#include "bench/target.h"
#include "tests/support/scratch_dir.h"

BenchConfig bench_for(const char *target) {
  BenchConfig config;
  bench_config_defaults(config);
  snprintf(config.target, sizeof config.target, "%s", target);
  // The clock is shared global state, so time left by an earlier test would otherwise carry over.
  bench_clock.now_ns = 0;
  return config;
}

void setup_chip(const BenchConfig &config) {
  char reason[200] = {0};
  ASSERT_EQ(target_setup(config, reason, sizeof reason), 0) << reason;
}

PinHost pin_host(uint64_t low_ns, uint64_t high_ns) { return PinHost{low_ns, high_ns, 1}; }

void wait_ns(uint64_t ns) { clock_advance_ns(ns); }
void wait_ms(uint64_t ms) { clock_advance_ns(ms * 1000000); }

void reset_pulse(PinHost &host) {
  target_lines(0, 0, 0);
  wait_ms(10);
  target_lines(1, 0, 0);
  wait_ns(2 * host.high_ns);
  target_lines(0, 0, 0);
  // Later transfers pass host.reset on each edge, so it must be 0 here or the next one would
  // release RESET.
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
    // MISO is read after the full low phase, before SCK rises.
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
    // Each extra pulse moves the framing by one bit. Try 4 follows one pulse and try 34 follows
    // 31, so every offset within a 32-bit instruction gets a try.
    if (attempt >= 3) clock_pulse(host);
  }
  return 0;
}

std::array<uint8_t, 3> read_signature(PinHost &host) {
  // Braced initializers run left to right, so the three reads reach the target in address order.
  return {read_byte(host, 0x30, 0x00, 0x00), read_byte(host, 0x30, 0x00, 0x01),
          read_byte(host, 0x30, 0x00, 0x02)};
}

TempDir::TempDir() : path(make_scratch_dir("qovik-target")) {}

TempDir::~TempDir() { remove_scratch_dir(path); }

std::string TempDir::file(const char *name, const std::string &text) const {
  std::string full = path + "/" + name;
  FILE *out = fopen(full.c_str(), "wb");
  if (out != nullptr) {
    fputs(text.c_str(), out);
    fclose(out);
  }
  return full;
}

namespace {

std::string record(uint8_t type, uint16_t address, const uint8_t *data, size_t count) {
  char text[16];
  uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + address + type);
  snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(count), address, type);
  std::string line = text;
  for (size_t i = 0; i < count; ++i) {
    snprintf(text, sizeof text, "%02X", data[i]);
    line += text;
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  // The checksum makes all the record's bytes add up to 0 modulo 256: 02 00 00 04 00 01 sums to
  // 07, giving F9.
  snprintf(text, sizeof text, "%02X\n", static_cast<uint8_t>(-sum));
  return line + text;
}

}  // namespace

std::string intel_hex(const std::vector<uint8_t> &data, uint32_t address) {
  std::string text;
  // No 16-bit upper half equals this, so the first data record always gets an address record
  // before it, even at address 0. Empty data yields only the end record.
  uint32_t segment = ~0u;
  for (size_t i = 0; i < data.size(); i += 16) {
    uint32_t at = address + static_cast<uint32_t>(i);
    if (at >> 16 != segment) {
      segment = at >> 16;
      uint8_t upper[2] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)};
      text += record(0x04, 0, upper, 2);
    }
    size_t count = data.size() - i < 16 ? data.size() - i : 16;
    text += record(0x00, static_cast<uint16_t>(at), data.data() + i, count);
  }
  return text + ":00000001FF\n";
}
