// The PC of the workbench: 8250-style UARTs at the legacy COM addresses and
// parallel ports at the legacy LPT addresses, for the ports the bench file
// lists. port_read/port_write of platform.h are implemented over this.
#pragma once

#include <array>
#include <cstdint>

#include "bench/config.h"

// Index = COM or LPT number; 0 is unused.
constexpr std::array<uint16_t, 5> COM_ADDRESSES = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<uint16_t, 4> LPT_ADDRESSES = {0, 0x378, 0x278, 0x3BC};
constexpr int UART_COUNT = 4;  // COM1..COM4 have registers; higher numbers only a driver

// UART registers and bits (offsets from the UART's base).
constexpr uint8_t UART_DATA = 0, UART_IER = 1, UART_IIR = 2, UART_LCR = 3, UART_MCR = 4,
                  UART_LSR = 5, UART_MSR = 6, UART_SCRATCH = 7;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr uint8_t LCR_BREAK = 0x40, LCR_DLAB = 0x80;
constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

// Parallel-port registers (offsets from the port's base).
constexpr uint8_t LPT_DATA = 0, LPT_STATUS = 1, LPT_CONTROL = 2;

// One serial port's line state. For COM1..COM4 these are the UART's own
// registers, so the register path and the serial interface see one UART;
// for higher COM numbers only the serial interface reaches them.
struct ComPort {
  uint8_t lcr;
  uint8_t mcr;
  uint8_t ier;
  uint8_t scratch;
  uint8_t divisor_low;
  uint8_t divisor_high;
};

struct LptPort {
  uint8_t data;
  uint8_t control;
};

constexpr int PC_DECODE_SIZE = 0x400;  // the ISA I/O space the legacy ports live in

struct PcState {
  // Address -> device code: 0 nothing, else (device << 3 | register offset),
  // devices 1..4 COM1..COM4, 5..7 LPT1..LPT3.
  uint8_t decode[PC_DECODE_SIZE];
  ComPort com[BENCH_COM_PORTS + 1];
  LptPort lpt[BENCH_LPT_PORTS + 1];
};

extern PcState pc_state;

// Fits the PC with the ports of `config`, all registers at power-up values.
void pc_setup(const BenchConfig &config);
// The modem-status bits (CTS, DSR, RI, DCD as in the UART's MSR) of a COM port.
uint8_t pc_modem_status(uint16_t com);
void reset_pc();
