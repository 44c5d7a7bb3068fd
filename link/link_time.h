// The host's own time on the performance counter: busy waits, and bounds
// kept in time rather than in tries. On the bridge too this is the host's
// time, which its round trips take.
//
// Nothing to open first: the counter runs for the whole process.
#pragma once

#include <cstdint>

// Busy waits until `ms` milliseconds or `us` microseconds have passed.
void host_wait_ms(uint32_t ms);
void host_wait_us(uint32_t us);
// The counter's reading `ms` milliseconds from now, and whether the counter
// has reached it.
int64_t link_time_after_ms(uint32_t ms);
int link_time_passed(int64_t when);
