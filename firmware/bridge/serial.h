/* The serial side: the UART at BAUD, a receive ring filled by interrupt with
 * CTS flow control, and a send ring emptied by interrupt. */
#ifndef BRIDGE_SERIAL_H
#define BRIDGE_SERIAL_H

#include <stdint.h>

#ifndef BAUD
#define BAUD 115200UL
#endif

/* The receive ring takes what the RAM leaves: of its 2048 bytes, 128 for
 * the send ring, 64 for the other variables and 256 for the stack. */
enum {
  RX_SIZE = 2048 - 128 - 64 - 256,
  TX_SIZE = 128,
  /* CTS goes inactive when fewer than this many bytes are free: an adapter
   * may finish the byte it has begun and send a few more after CTS drops. */
  RX_HEADROOM = 64,
  /* and active again once the ring has drained this far below the stop mark. */
  RX_RESUME_GAP = 64,
};

/* Bytes that found the receive ring full, since power-up. The simulated
 * board reads it by name for its figures. */
extern volatile uint32_t serial_ring_dropped;

/* 1 once a byte has found the receive ring full, until serial_clear_lost(). */
uint8_t serial_lost(void);
void serial_clear_lost(void);

void serial_start(void);
/* 1 when a received byte is waiting. */
uint8_t serial_ready(void);
/* Sleeps until a byte has been received or an interrupt has come. */
void serial_idle(void);
/* The oldest received byte; only after serial_ready() said 1. */
uint8_t serial_take(void);
/* Queues one byte for the host, waiting while the send ring is full. */
void serial_put(uint8_t value);

#endif
