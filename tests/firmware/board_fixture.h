// Runs host byte streams through the bridge firmware on the simulated board
// and through the bench's bridge model, each against a freshly set up bench
// target, and keeps what came back and what the chip holds afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/sim/board.h"

using Bytes = std::vector<uint8_t>;

// Stream pieces as the host sends them.
Bytes operator+(Bytes a, const Bytes &b);
// Data bytes, 0xFF doubled.
Bytes data(const Bytes &bytes);
Bytes hello(uint8_t delay);
Bytes enter_programming();  // reset pulse, waits, Programming Enable with its echo read
Bytes read_instruction(uint8_t b0, uint8_t b1, uint8_t b2);  // three data bytes and a read
Bytes wait_ms(uint8_t ms);
Bytes block(uint8_t command, uint16_t address, uint8_t count);
extern const Bytes READ, DRAIN, CLOSE, CLOCK, REVISION;

struct ChipSetup {
  const char *target;  // bench device name
  uint32_t target_hz;
  uint32_t sync_after;  // the bench's Programming Enable fault, 1: none
};

struct ChipAfter {
  Bytes flash, eeprom;
  uint8_t fuses[4];
};

// The firmware build of the given folder (16MHz, 8MHz, 16MHz-r3).
std::string firmware_elf(const std::string &folder);

// Fills flash and EEPROM with address + 1 before the stream runs.
Bytes run_model(const ChipSetup &chip, int16_t revision, const Bytes &stream, ChipAfter &after);
// The host keeps the adapter's buffer full; `pause_after` bytes in, it
// stops for `pause_ms` before the rest. `cts_lag`, `no_cts`,
// `usb_latency_ms`: see BoardConfig.
struct FirmwareRun {
  const char *folder;  // build folder
  uint32_t board_hz;
  uint32_t cts_lag;
  size_t pause_after;
  uint32_t pause_ms;
  uint8_t no_cts;
  uint32_t usb_latency_ms;
};
constexpr FirmwareRun BOARD_16MHZ = {"16MHz", 16000000, 0, 0, 0, 0, 0};

// `arrivals`, when given, gets each answer's time of arrival at the host
// in board time, to the fixture's step of 100 us.
Bytes run_firmware(const ChipSetup &chip, const FirmwareRun &run, const Bytes &stream,
                   ChipAfter &after, BoardStats *stats = nullptr,
                   std::vector<uint64_t> *arrivals = nullptr);
