// A stand-in for the link layer under the instruction layer: it records each
// primitive as a token and answers reads from a script. It takes the place of
// the whole link library, its resets included, except the bridge's block
// headers: link/bridge_blocks.cpp queues them through the recording
// link_send, as on the real link.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct FakeLink {
  std::string trace;  // tokens separated by blanks
  // Answer to the n-th read (immediate or deferred), counting from 0.
  std::function<uint8_t(int)> answer;
  int reads;
  std::string deferred;  // answers waiting for readback_collect
  // The host's time in microseconds, and what one read costs of it.
  int64_t now_us;
  int64_t us_per_read;
  std::array<uint32_t, 3> ahead;  // the block read requested ahead: command, address, count
};

extern FakeLink fake_link;

// Back to an empty trace, reads answered 0xFF and taking 1 ms each, a
// bit-banged COM cable.
void fake_link_reset();
// Selects the SPI bridge with the given firmware revision.
void fake_link_bridge(uint16_t revision);
int count_of(const std::string &text, const std::string &part);
