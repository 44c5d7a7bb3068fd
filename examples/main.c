/* Blinks an LED on PB5 (pin 13 of an Arduino Uno board) on an ATmega328P at
 * its factory clock of 1 MHz. The blink period and a greeting are kept in
 * EEPROM, so the EEPROM image main.eep carries a few bytes of data. */
#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/delay.h>

uint8_t EEMEM half_period_10ms = 25; /* 250 ms on, 250 ms off */
char EEMEM greeting[] = "QOVIK example";
uint16_t EEMEM blink_count = 0;

static void pause_10ms(uint8_t n) {
  while (n--) _delay_ms(10);
}

int main(void) {
  uint8_t half = eeprom_read_byte(&half_period_10ms);
  if (half == 0xFF || half == 0) half = 25; /* erased EEPROM: keep a sane rate */
  DDRB |= _BV(DDB5);
  for (;;) {
    PORTB ^= _BV(PORTB5);
    pause_10ms(half);
  }
}
