// The host's side of a qovik-sim run, played into the simulated board: the
// bytes the host wrote, in the bench's trace, go to the adapter as fast as
// the line and CTS allow, and wherever the host read, the replay waits for
// as many answers as the host got from the bench's bridge model, which the
// firmware's must equal. The host is thus as fast as the line and never
// gives up.
#pragma once

#include <cstdint>

struct ReplayResult {
  uint64_t tx_bytes;        // host bytes played
  uint64_t rx_bytes;        // answers expected
  uint64_t mismatches;      // answers that differ from the trace's
  uint64_t first_mismatch;  // index of the first, when there is one
  uint64_t missing;         // answers that never came
  uint64_t trace_us;        // the bench's time from the first write to the last read
  uint64_t board_ns;        // the board's time from the first byte to the last answer
};

// 0, or 1 when the trace cannot be read or the simulated CPU stopped. The
// board must be started, the target set up.
int replay_trace(const char *path, ReplayResult &result);
