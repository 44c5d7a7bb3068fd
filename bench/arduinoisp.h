// The ArduinoISP sketch on the board of bench/arduino_board.h: an STK500
// version 1 programmer at 19200 baud that drives the target's RESET (D10)
// and SPI lines (D11..D13) through the ATmega328P's SPI unit at a fixed
// SCK of 16 MHz / 128. Its requests, its answers and its delays are the
// sketch's own, faults included: no check of the Programming Enable echo,
// 30 ms after each page commit, 45 ms after each EEPROM byte of a page,
// 256 bytes of page buffer.
#pragma once

#include <cstdint>

#include "bench/config.h"

constexpr uint32_t SKETCH_BAUD = 19200;
// The sketch's serial receive ring holds 63 bytes while it is busy.
constexpr uint32_t SKETCH_RECEIVE_BUFFER = 63;

// The sketch's variables at its start.
void sketch_start(const BenchConfig &config);
// The length of the request that starts `bytes` (`available` of them are
// in), or a number larger than `available` while more are needed.
uint32_t sketch_request_length(const uint8_t *bytes, uint32_t available);
// Carries out one whole request, in the board's time.
void sketch_take(const uint8_t *request, uint32_t n);
void reset_sketch();
