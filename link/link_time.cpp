/*
 * Turns milliseconds and microseconds into counter ticks, then either spins to that tick or
 * returns it as a deadline to poll.
 */
#include "link/link_time.h"

#include "platform/platform.h"

namespace {

constexpr int64_t TICKS_PER_US_DIVISOR = 1000000;
constexpr int64_t TICKS_PER_MS_DIVISOR = 1000;

// Busy wait until the counter reaches `target`; `now` is the counter already read.
void wait_counter(int64_t now, int64_t target) {
  while (now < target) now = counter_read();
}

}  // namespace

void host_wait_ms(uint32_t ms) {
  // Read before the frequency, so the time that query takes counts towards the wait.
  const int64_t start = counter_read();
  const int64_t ticks_per_ms = counter_frequency() / TICKS_PER_MS_DIVISOR;
  wait_counter(start, start + ticks_per_ms * ms);
}

void host_wait_us(uint32_t us) {
  const int64_t start = counter_read();
  const int64_t ticks_per_us = counter_frequency() / TICKS_PER_US_DIVISOR;
  wait_counter(start, start + ticks_per_us * us);
}

int64_t link_time_after_ms(uint32_t ms) {
  // The product is 64-bit; at 1 GHz, 20 ms adds 20,000,000 ticks.
  return counter_read() + counter_frequency() / TICKS_PER_MS_DIVISOR * ms;
}

int link_time_passed(int64_t when) { return counter_read() >= when ? 1 : 0; }
