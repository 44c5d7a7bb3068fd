#include "tests/isp/fake_link.h"

#include <cstdio>

#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/link_time.h"

FakeLink fake_link;
LinkState link_state;
BridgeState bridge_state;

namespace {

void token(const std::string &t) {
  if (!fake_link.trace.empty()) fake_link.trace += ' ';
  fake_link.trace += t;
}

std::string hex(uint8_t b) {
  char text[3];
  snprintf(text, sizeof text, "%02X", b);
  return text;
}

uint8_t next_answer() {
  fake_link.now_us += fake_link.us_per_read;
  int n = fake_link.reads++;
  return fake_link.answer ? fake_link.answer(n) : 0xFF;
}

}  // namespace

void fake_link_reset() {
  fake_link.trace.clear();
  fake_link.answer = nullptr;
  fake_link.reads = 0;
  fake_link.deferred.clear();
  fake_link.now_us = 0;
  fake_link.ahead = {};
  fake_link.us_per_read = 1000;
  link_state = LinkState{};
  link_state.active_adapter = ADAPTER_COM_PORTIO;
  bridge_state = BridgeState{};
}

void fake_link_bridge(uint16_t revision) {
  link_state.active_adapter = ADAPTER_BRIDGE;
  bridge_state.bridge_revision = revision;
}

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void link_reset_pulse() {
  token("RESET");
  fake_link.deferred.clear();
}
void link_clock_pulse() { token("CLK"); }
void spi_put(uint8_t value) { token(hex(value)); }
uint8_t spi_get(int deferred) {
  token(deferred ? "q" : "r");
  uint8_t value = next_answer();
  if (deferred) fake_link.deferred += static_cast<char>(value);
  return value;
}
void wait_ms(uint16_t ms) { token("W" + std::to_string(ms)); }
int link_drain() {
  token("DRAIN");
  return 0;
}
int bridge_stalled() { return 0; }
// The counter counts microseconds.
int64_t link_time_after_ms(uint32_t ms) { return fake_link.now_us + 1000 * int64_t{ms}; }
int link_time_passed(int64_t when) { return fake_link.now_us >= when ? 1 : 0; }
void link_send(const uint8_t *data, uint32_t len) {
  std::string block = "[";
  for (uint32_t i = 0; i < len; ++i) block += (i ? " " : "") + hex(data[i]);
  token(block + "]");
}
// Bridge block reads take their answers from the script too.
void readback_collect(uint8_t *buf, uint32_t n) {
  token("COLLECT" + std::to_string(n));
  bool block = fake_link.deferred.empty();
  for (uint32_t i = 0; i < n; ++i) {
    if (block) {
      buf[i] = next_answer();
    } else {
      buf[i] = i < fake_link.deferred.size() ? static_cast<uint8_t>(fake_link.deferred[i]) : 0xFF;
    }
  }
  fake_link.deferred.clear();
}
// One block at most is ahead; any other block asked for drops it. (The
// block headers and bridge_blocks_ready are the link's own, bridge_blocks.cpp.)
void bridge_block_ahead(uint8_t command, uint32_t address, uint32_t count) {
  token("AHEAD");
  fake_link.ahead = {command, address, count};
}
int bridge_block_taken(uint8_t command, uint32_t address, uint32_t count) {
  const bool same = fake_link.ahead == std::array<uint32_t, 3>{command, address, count};
  fake_link.ahead = {};
  return same ? 1 : 0;
}

// The rest of the link's interface that the program above the instruction
// layer calls: no port opens here, and the link's resets, which
// reset_program_state calls, empty the stand-in.
int open_link(LinkSettings &) { return 1; }
void reset_link_state() { fake_link_reset(); }
void reset_line_state() {}
void reset_bridge_state() {}
