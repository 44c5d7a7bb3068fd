#include "serial.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/atomic.h>

#include "board.h"

/* Double speed: eight samples per bit, the finer divider. */
enum {
  UBRR_VALUE = (uint16_t)((F_CPU + 4UL * BAUD) / (8UL * BAUD) - 1UL),
};
/* The receiver in double speed samples bits 4, 5 and 6 of eight: an 8N1
 * frame from a sender 3.9 % fast or 4.0 % slow is still read right, and
 * that margin is shared by both ends. A USB serial chip is not always exact
 * (a board's own ATmega16U2 makes the same 2.1 % as the bridge at 16 MHz,
 * others land within 1 %), so the bridge takes at most 2.5 % of it. At
 * 8 MHz 115200 baud is 3.55 % off: such boards use 500000, which 8 and
 * 16 MHz make exactly (the build chooses it, firmware/bridge/CMakeLists.txt).
 * Compared in thousandths, in integers, as the build computes it. */
#define ACTUAL_BAUD (F_CPU / (8UL * (UBRR_VALUE + 1UL)))
_Static_assert(ACTUAL_BAUD * 1000UL <= BAUD * 1025UL && ACTUAL_BAUD * 1000UL >= BAUD * 975UL,
               "BAUD cannot be made within 2.5 % at this F_CPU (an 8 MHz board: use 500000)");
#undef ACTUAL_BAUD
/* At ten CPU clocks a bit the receive interrupt cannot keep up (an 8 MHz
 * board at 1 Mbaud loses bytes); sixteen leave it time. */
_Static_assert(F_CPU / BAUD >= 16, "BAUD too fast for this F_CPU: at most F_CPU / 16");

enum {
  RX_STOP_LEVEL = RX_SIZE - RX_HEADROOM,
  RX_RESUME_LEVEL = RX_STOP_LEVEL - RX_RESUME_GAP,
};

static volatile uint8_t rx_ring[RX_SIZE];
static uint16_t rx_head; /* the interrupt's */
static uint16_t rx_tail; /* the main loop's */
static volatile uint16_t rx_count;

volatile uint32_t serial_ring_dropped;
static volatile uint8_t lost; /* sticky: the stream has a hole */

static volatile uint8_t tx_ring[TX_SIZE];
static uint8_t tx_head; /* the main loop's */
static uint8_t tx_tail; /* the interrupt's */
static volatile uint8_t tx_count;

static inline void cts_stop(void) { PORTD |= bit_of(PIN_CTS); }
static inline void cts_go(void) { PORTD &= (uint8_t)~bit_of(PIN_CTS); }

void serial_start(void) {
  UBRR0 = UBRR_VALUE;
  UCSR0A = (uint8_t)(1u << U2X0);
  UCSR0C = (uint8_t)(1u << UCSZ01 | 1u << UCSZ00); /* 8 data bits, no parity, 1 stop bit */
  UCSR0B = (uint8_t)(1u << RXCIE0 | 1u << RXEN0 | 1u << TXEN0);
  cts_go();
  DDRD |= bit_of(PIN_CTS);
}

/* A byte that finds the ring full is lost: only an adapter that ignores CTS
 * and a host that does not wait for its drain answers get that far. The
 * loss is never silent: the main loop sees the flag and stops following
 * the stream. UDR0 is read in any case, so the UART keeps receiving. */
ISR(USART_RX_vect) {
  const uint8_t value = UDR0;
  uint16_t count = rx_count;
  if (count < RX_SIZE) {
    rx_ring[rx_head] = value;
    rx_head = rx_head + 1u == RX_SIZE ? 0 : rx_head + 1u;
    rx_count = ++count;
  } else {
    ++serial_ring_dropped;
    lost = 1;
  }
  if (count >= RX_STOP_LEVEL) cts_stop();
}

uint8_t serial_lost(void) { return lost; }

void serial_clear_lost(void) { lost = 0; }

uint8_t serial_ready(void) {
  uint16_t count;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { count = rx_count; }
  return count != 0;
}

/* Interrupts stay off from the test to the sleep instruction, so a byte
 * that arrives in between wakes the CPU instead of waiting for the next. */
void serial_idle(void) {
  set_sleep_mode(SLEEP_MODE_IDLE);
  cli();
  if (rx_count == 0) {
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
  sei();
}

uint8_t serial_take(void) {
  const uint8_t value = rx_ring[rx_tail];
  rx_tail = rx_tail + 1u == RX_SIZE ? 0 : rx_tail + 1u;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    if (--rx_count <= RX_RESUME_LEVEL) cts_go();
  }
  return value;
}

void serial_put(uint8_t value) {
  for (;;) {
    cli();
    if (tx_count < TX_SIZE) break;
    /* Full: the send interrupt will make room. */
    set_sleep_mode(SLEEP_MODE_IDLE);
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
  tx_ring[tx_head] = value;
  tx_head = tx_head + 1u == TX_SIZE ? 0 : tx_head + 1u;
  ++tx_count;
  UCSR0B |= (uint8_t)(1u << UDRIE0);
  sei();
}

ISR(USART_UDRE_vect) {
  if (tx_count == 0) {
    UCSR0B &= (uint8_t) ~(1u << UDRIE0);
    return;
  }
  UDR0 = tx_ring[tx_tail];
  tx_tail = tx_tail + 1u == TX_SIZE ? 0 : tx_tail + 1u;
  if (--tx_count == 0) UCSR0B &= (uint8_t) ~(1u << UDRIE0);
}
