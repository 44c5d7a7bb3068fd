// The programming cable: the wires between the PC's port registers (or the
// serial port's modem lines) and the target's RESET, SCK, MOSI and MISO,
// plus the loop-backs and the power sense that let a parallel-port cable be
// recognised.
#pragma once

#include <array>
#include <cstdint>

#include "bench/config.h"

// A wire from a data-register bit to a status pin (data_bit 0: no wire).
struct LoopBack {
  uint8_t data_bit;
  uint8_t status_pin;
  uint8_t inverted;
};

// One parallel-port cable. Status bits are given at the pins, before the
// PC's own inversion of status bit 7 (BUSY).
struct ParallelWiring {
  BenchCable cable;
  uint8_t reset, sck, mosi;  // data-register bits that drive the target's lines
  uint8_t miso_pin;          // status pin that MISO drives
  // The cable's line driver is on while (data & mask) == value and
  // (control & mask) == value; off, its outputs float: RESET is pulled up
  // by the chip, SCK and MOSI stay low, MISO floats high.
  uint8_t enable_data_mask, enable_data_value;
  uint8_t enable_control_mask, enable_control_value;
  std::array<LoopBack, 2> loops;
};

// Status pins that every parallel-port cable wires the same way.
constexpr uint8_t STATUS_BUSY = 0x80;  // read inverted by the PC
constexpr uint8_t STATUS_ACK = 0x40;
constexpr uint8_t STATUS_PE = 0x20;
constexpr uint8_t STATUS_SELECT = 0x10;
constexpr uint8_t STATUS_ERROR = 0x08;  // target power sense
constexpr uint8_t STATUS_PINS = 0xF8;   // the five input pins; bits 2..0 read 0

// The wiring of `cable`, or null for a cable that is not on a parallel port.
const ParallelWiring *parallel_wiring(BenchCable cable);

// Plugs the cable of `config` in and presents its idle lines to the target.
void cable_setup(const BenchConfig &config);
// A register of the cable's port was written: passes the lines on.
void cable_com_changed(uint16_t com);
void cable_lpt_changed(uint8_t lpt);
// The modem-status bits the cable drives on a COM port (MSR layout).
uint8_t cable_com_modem_lines(uint16_t com);
// The status register of a parallel port, as the PC reads it.
uint8_t cable_lpt_status(uint8_t lpt);
// True when the SPI bridge is on this COM port.
bool cable_bridge_on(uint16_t com);
void reset_cable();
