// The ArduinoISP sketch on an Arduino board: its row of the adapter record
// (adapter.h), over the platform's serial interface. The sketch speaks
// STK500 version 1 (a command, its arguments, 0x20; answers 0x14 ... 0x10):
// whole instructions through its universal command, which answers their
// fourth byte; programming mode on the far side ('P', which pulses RESET
// but never looks at the echo, so the signature tells); flash pages ('d')
// and flash and EEPROM blocks ('t') at word addresses. EEPROM bytes go
// through the universal command and are polled: a page of them costs the
// sketch 45 ms a byte. Its SCK is its own and is left alone.
//
// Lifecycle: open_link runs stk500_start for -PA<n>[:baud], which opens the
// port (the board resets), makes any boot loader leave and syncs with the
// sketch for a bounded time, or stk500_boot_start for -PO<n>[:baud]. close_link runs the row's
// close, which ends programming mode. reset_stk500_link_state puts the record back.
#pragma once

#include <array>
#include <cstdint>

#include "link/adapter.h"
#include "link/link_settings.h"

constexpr uint32_t ARDUINOISP_DEFAULT_BAUD = 19200;
// A board's own boot loader (-POn): optiboot on an Uno; old Nanos' ATmegaBOOT
// runs at 57600.
constexpr uint32_t BOOTLOADER_DEFAULT_BAUD = 115200;

struct Stk500LinkState {
  uint8_t failed;      // an answer did not come or was not the protocol's
  uint8_t pmode;       // the sketch is in programming mode
  uint16_t page_size;  // what 'B' last told the sketch; 0: nothing yet
  uint8_t extended;    // the extended address byte last loaded, 0xFF none
  // SPI bytes given one at a time, gathered into one universal command.
  std::array<uint8_t, 4> spi_bytes;
  uint8_t spi_count;
  uint8_t spi_sent;
  uint8_t spi_answer;
  std::array<uint8_t, 3> signature;  // what a boot loader's 'u' answered
};

extern Stk500LinkState stk500_link_state;
extern const Adapter arduinoisp_adapter;
extern const Adapter optiboot_adapter;
extern const Adapter atmegaboot_adapter;

// Run by open_link once the port is open at its speed: 0 in step with the
// sketch, 1 not (notice set).
int stk500_start(const LinkSettings &settings, LinkMessages &messages);

// The same for -POn[:baud], a board's own boot loader: in step with it
// within the second it waits after the reset, its version and signature
// asked. Its row (the boot loader's, with or without EEPROM pages, as its
// version tells) programs the board's own chip: flash pages and blocks,
// whole pages always; no erase, fuse or lock access.
int stk500_boot_start(const LinkSettings &settings, LinkMessages &messages);

void reset_stk500_link_state();
