// The bench's virtual clock: every simulated action advances it by what it
// would cost on the real hardware.
#pragma once

#include <cstdint>

struct BenchClock {
  uint64_t now_ns;
};

extern BenchClock bench_clock;

constexpr uint64_t PORT_ACCESS_NS = 1000;   // one ISA-speed port read or write
constexpr uint64_t COUNTER_READ_NS = 1000;  // one high-resolution counter read

inline void clock_advance_ns(uint64_t ns) { bench_clock.now_ns += ns; }
inline uint64_t clock_now_us() { return bench_clock.now_ns / 1000; }
