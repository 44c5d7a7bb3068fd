// The bench's trace of port accesses and serial traffic, and its counters.
#pragma once

#include <cstdint>

struct BenchCounters {
  uint64_t port_reads;
  uint64_t port_writes;
  uint64_t serial_tx_bytes;
  uint64_t serial_rx_bytes;
};

extern BenchCounters bench_counters;

// Opens the trace file named by the bench file (none: tracing off).
int trace_open(const char *path);
void trace_close();
// One event line, prefixed with the virtual time in microseconds.
void trace_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool trace_enabled();
// One event of bytes: "TAG B1 B2 ..." in upper-case hex, "TAG -" for none.
void trace_bytes(const char *tag, const uint8_t *data, uint32_t n);
// Closes the trace and zeroes the counters, for tests.
void reset_trace();
