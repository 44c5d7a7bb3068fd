// The USBasp: its row of the adapter record (adapter.h), over the platform's
// USB transport. The programmer takes whole instructions (its transmit
// request), enters programming mode itself, reads flash and EEPROM in
// blocks, writes a flash page with its block flags (its own firmware polls
// for the page) and EEPROM in blocks (it waits for each byte); the host
// never drives a line.
//
// Lifecycle: open_link runs usbasp_start, which opens the n-th USBasp, sets
// its SCK from the bit delay and connects it; the row's enter_programming
// steps the SCK down when the target does not answer. close_link runs the
// row's close, usbasp_release, which disconnects and closes the device.
// reset_usbasp_link_state puts the record back for the next run.
#pragma once

#include <array>
#include <cstdint>

#include "link/adapter.h"
#include "link/link_settings.h"
#include "platform/platform.h"

constexpr uint16_t USBASP_VENDOR_ID = 0x16C0;
constexpr uint16_t USBASP_PRODUCT_ID = 0x05DC;
constexpr const char *USBASP_PRODUCT = "USBasp";

// SCK speed indexes of the firmware's table: 1 = 500 Hz ... 12 = 1.5 MHz,
// 13 = 3 MHz on firmware that reports it.
constexpr uint8_t USBASP_SCK_8KHZ = 5;
constexpr uint8_t USBASP_SCK_375KHZ = 10;
constexpr uint8_t USBASP_SCK_1500KHZ = 12;
constexpr uint8_t USBASP_SCK_3MHZ = 13;

struct UsbaspLinkState {
  UsbHandle handle;      // INVALID_USB_HANDLE: none open
  uint8_t sck;           // the speed index in use
  uint8_t sck_settable;  // the firmware takes set SCK
  uint8_t long_address;  // ... and the long address, past 64 KiB
  uint8_t cursor_known;  // the firmware's address cursor is `cursor`
  uint32_t cursor;
  uint8_t failed;  // a request failed: the device is gone
  // SPI bytes given one at a time, gathered into one instruction; once a
  // read sent it, the rest of its bytes are its own.
  std::array<uint8_t, 4> spi_bytes;
  uint8_t spi_count;
  uint8_t spi_sent;
  std::array<uint8_t, 4> spi_answer;
};

extern UsbaspLinkState usbasp_link_state;
extern const Adapter usbasp_adapter;

// The speed index for the bit delay of -D: 3 (the default) is the
// firmware's 375 kHz, each step up halves it, down to 500 Hz at 12 and
// above; 1 is 1.5 MHz, 0 is 3 MHz where the firmware has it.
uint8_t usbasp_sck_for_delay(uint16_t delay_loops, uint32_t capabilities);
// The speed index's SCK in Hz.
uint32_t usbasp_sck_hz(uint8_t index);

// Run by open_link for -PU<n>: 0 open, 1 not (notice and reason set).
int usbasp_start(const LinkSettings &settings, LinkMessages &messages);
// The row's close: disconnect, close the device.
void usbasp_release();

void reset_usbasp_link_state();
