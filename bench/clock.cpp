#include "bench/clock.h"

// Virtual time starts at 0 with each run (bench_reset puts it back).
BenchClock bench_clock;
