// The trace file: one line per port access or serial event, stamped with the
// virtual time, so that two runs can be compared byte for byte.
#include "bench/trace.h"

#include <cstdarg>
#include <cstdio>

#include "bench/clock.h"

// Writes time-stamped event lines to one optional file and holds the bench's counters. A null file
// pointer means tracing is off: trace_open sets it, trace_close clears it, and the writers return
// at once without it.
BenchCounters bench_counters;

namespace {

constexpr size_t TRACE_BUFFER_SIZE = 1 << 16;

struct TraceState {
  FILE *file;
  // The stream uses this buffer until fclose, so it has to outlive every write.
  char buffer[TRACE_BUFFER_SIZE];
};

TraceState trace_state;

void stamp() {
  fprintf(trace_state.file, "%llu ", static_cast<unsigned long long>(clock_now_us()));
}

}  // namespace

int trace_open(const char *path) {
  // Closing first means that an empty path also ends a trace already running.
  trace_close();
  if (path == nullptr || path[0] == 0) return 0;
  // Binary mode keeps line ends the same on every platform.
  trace_state.file = fopen(path, "wb");
  if (trace_state.file == nullptr) return 1;
  // Must come before the first write to the stream.
  setvbuf(trace_state.file, trace_state.buffer, _IOFBF, sizeof trace_state.buffer);
  return 0;
}

void trace_close() {
  if (trace_state.file == nullptr) return;
  fclose(trace_state.file);
  // Makes a second close harmless.
  trace_state.file = nullptr;
}

bool trace_enabled() { return trace_state.file != nullptr; }

void trace_event(const char *format, ...) {
  if (trace_state.file == nullptr) return;
  stamp();
  va_list args;
  va_start(args, format);
  vfprintf(trace_state.file, format, args);
  va_end(args);
  fputc('\n', trace_state.file);
}

void trace_bytes(const char *tag, const uint8_t *data, uint32_t n) {
  if (trace_state.file == nullptr) return;
  stamp();
  fputs(tag, trace_state.file);
  if (n == 0) fputs(" -", trace_state.file);
  for (uint32_t i = 0; i < n; ++i) fprintf(trace_state.file, " %02X", data[i]);
  fputc('\n', trace_state.file);
}

void reset_trace() {
  trace_close();
  bench_counters = BenchCounters{};
}
