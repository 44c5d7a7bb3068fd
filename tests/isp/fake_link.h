// A programmer of its own under the instruction layer: a row of the adapter
// record (link/adapter.h) that records each operation as a token and
// answers reads from a script. The link's primitives are the link's own;
// only the programmer under them is the fake, and the host's counter is the
// bench's, in microseconds, moved on by each read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct FakeLink {
  std::string trace;  // tokens separated by blanks
  // Answer to the n-th read (immediate, deferred or of a block), counting from 0.
  std::function<uint8_t(int)> answer;
  int reads;
  std::string deferred;  // answers waiting for their collection
  // What one read costs of the host's time, in microseconds.
  int64_t us_per_read;
};

extern FakeLink fake_link;

// What the fake programmer can do, as a programmer of today could.
enum FakeKind : uint8_t {
  FAKE_CABLE,        // SPI bytes driven by the host, writes polled
  FAKE_NEVER_POLLS,  // the same without polling
  FAKE_ROUND_TRIP,   // each answer a round trip on a line, no block reads
  FAKE_BLOCKS,       // the same with block reads and page loads
  // Whole instructions, programming mode and page writes on the far side,
  // as a programmer on USB does them.
  FAKE_WHOLE,
};

// Back to an empty trace, reads answered 0xFF and taking 1 ms each, the
// fake open as `kind` (a host-driven cable unless said otherwise).
void fake_link_reset(FakeKind kind = FAKE_CABLE);
// The fake open as `kind`, the trace kept.
void fake_link_use(FakeKind kind);
int count_of(const std::string &text, const std::string &part);
