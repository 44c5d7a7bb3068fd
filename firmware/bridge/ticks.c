#include "ticks.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

/* It only wakes the CPU. */
EMPTY_INTERRUPT(TIMER2_OVF_vect);

void ticks_start(void) {
  TCCR1A = 0;
  TCCR1B = (uint8_t)(1u << CS11 | 1u << CS10); /* clk / 64, normal mode */
  TCCR2A = 0;
  TCCR2B = (uint8_t)(1u << CS22 | 1u << CS21 | 1u << CS20); /* clk / 1024 */
  TIMSK2 = (uint8_t)(1u << TOIE2);
}

/* A 16-bit timer read goes through a shared temporary register; no
 * interrupt may read another 16-bit register in between. */
uint16_t ticks_now(void) {
  uint16_t now;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { now = TCNT1; }
  return now;
}

uint16_t ticks_since(uint16_t start) { return (uint16_t)(ticks_now() - start); }

void wait_ms(uint8_t ms) {
  const uint16_t start = ticks_now();
  const uint16_t span = (uint16_t)((uint16_t)ms * TICKS_PER_MS);
  while (ticks_since(start) < span) {
  }
}
