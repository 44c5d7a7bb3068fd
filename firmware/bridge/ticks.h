/* Time on the bridge: Timer 1 runs freely at a 64th of the CPU clock; waits
 * and time-outs are measured against it. Timer 2 overflows every 16 ms
 * (32 at 8 MHz) to wake a sleeping CPU, so that quiet is measured while
 * it sleeps. */
#ifndef BRIDGE_TICKS_H
#define BRIDGE_TICKS_H

#include <stdint.h>

/* Timer 1 ticks in a millisecond: 250 at 16 MHz, 125 at 8 MHz. */
enum { TICKS_PER_MS = (uint16_t)(F_CPU / 64000UL) };
_Static_assert(F_CPU / 1024UL / 256UL >= 16,
               "Timer 2 must wake the CPU well within a Timer 1 span");

void ticks_start(void);
uint16_t ticks_now(void);
/* Ticks since `start`; right for spans shorter than 65536 ticks (262 ms at
 * 16 MHz). */
uint16_t ticks_since(uint16_t start);
/* Busy waits `ms` milliseconds, 0..255. */
void wait_ms(uint8_t ms);

#endif
