// The SPI bridge: buffered byte stream, start-up, drain, and collection of
// deferred answers on every cable.
#pragma once

#include <cstdint>

#include "cli/options.h"

constexpr uint8_t BRIDGE_DRAIN = 0x00;
constexpr uint8_t BRIDGE_CLOSE = 0x02;
constexpr uint8_t BRIDGE_READ = 0x04;
constexpr uint8_t BRIDGE_WAIT = 0x05;
constexpr uint8_t BRIDGE_RESET = 0x06;
constexpr uint8_t BRIDGE_CLOCK = 0x07;
constexpr uint8_t BRIDGE_READ_FLASH = 0x11;
constexpr uint8_t BRIDGE_READ_EEPROM = 0x12;
constexpr uint8_t BRIDGE_LOAD_PAGE = 0x13;
constexpr uint8_t BRIDGE_REVISION = 0x14;
// Block commands exist from this firmware revision on.
constexpr uint16_t BRIDGE_BLOCK_REVISION = 4;

constexpr uint32_t LINK_TX_SIZE = 256;

struct BridgeState {
  uint8_t link_tx_buffer[LINK_TX_SIZE];
  uint32_t link_tx_count;
  uint16_t bridge_revision;
};

extern BridgeState bridge_state;

void link_send(const uint8_t *data, uint32_t len);
int link_recv(uint8_t *buf, uint32_t n);
void link_drain();
void readback_collect(uint8_t *buf, uint32_t n);

// Run by open_link once the COM device is open and set: 0 open, 1 no bridge.
int bridge_start(LinkSettings &settings, const char *device_name);

void reset_bridge_state();
