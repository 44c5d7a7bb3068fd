// An Arduino board on a COM port (`cable = arduinoisp` and `cable =
// bootloader`): its USB serial line, its auto-reset when the host opens the
// port or raises DTR, and the programs that run on its ATmega328P after a
// reset: the boot loader first, when it has one, then the application (the
// ArduinoISP sketch, or for `bootloader` whatever the flash holds, which the
// bench keeps silent).
//
// Time is virtual and the model runs lazily, as the SPI bridge's does: the
// program on the board has its own time cursor and takes whole requests from
// its receive queue when the host writes or reads, up to the time the host's
// call needs. Each byte costs ten bit times at the sender's speed; a byte
// sent at one speed is received at the program's own as the line makes it.
#pragma once

#include <cstdint>

#include "bench/config.h"

// ---- The PC's side ------------------------------------------------------------------

void arduino_setup(const BenchConfig &config);
// True when the board is plugged into this COM port.
bool arduino_on(uint16_t com);
// The host opened the port: DTR goes on, the board resets.
void arduino_port_opened();
// DTR from the host; switching it on again resets the board.
void arduino_dtr(uint8_t level);
void arduino_line_settings(uint32_t baud);
// Moves bytes across the line in virtual time, advancing bench_clock; both
// give up at their time-outs and return the bytes moved.
uint32_t arduino_host_write(const uint8_t *data, uint32_t n, uint32_t timeout_ms);
uint32_t arduino_host_read(uint8_t *data, uint32_t n, uint32_t timeout_ms);
void reset_arduino();

// ---- The programs' side -------------------------------------------------------------

// What runs on the board now.
enum BoardProgram : uint8_t {
  PROGRAM_RESET,        // held in reset or starting up
  PROGRAM_BOOTLOADER,   // bench/bootloader.h
  PROGRAM_SKETCH,       // bench/arduinoisp.h
  PROGRAM_APPLICATION,  // what the flash holds: it never answers
  PROGRAM_CRASHED,      // a program that overran its memory: nothing until a reset
};

// The program's time cursor.
uint64_t arduino_now_ns();
void arduino_spend_ns(uint64_t ns);
// A byte for the host, written to the UART now; the program waits while its
// transmit buffer of `buffer` bytes is full.
void arduino_answer(uint8_t value, uint32_t buffer);
// The boot loader starts the application after `after_ns` (a watchdog reset
// or a jump); bytes not yet taken are lost.
void arduino_start_application(uint64_t after_ns);
// The program stops for good (its buffer overran).
void arduino_crash();
// What the boot loader's watchdog counts from: the arrival of the last
// byte it took.
uint64_t arduino_last_taken_ns();
