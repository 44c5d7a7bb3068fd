// A probe in place of the chip and the bridge: it records the lines each
// cable presents and answers MISO and the bridge's bytes as a test says.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bench/target.h"

struct ProbeLines {
  uint64_t us;
  uint8_t reset, sck, mosi;
  bool operator==(const ProbeLines &o) const {
    return reset == o.reset && sck == o.sck && mosi == o.mosi;
  }
};

struct BridgeWrite {
  std::vector<uint8_t> bytes;
  uint32_t timeout_ms;
};

struct ProbeTarget {
  std::vector<ProbeLines> lines;  // every target_lines call
  uint8_t miso = 1;               // what target_miso answers
  int setup_result = 0;
  std::string setup_reason;
  std::string setup_flash_file;  // what target_setup was given
  std::string setup_eeprom_file;
  TargetReport report = {};
  std::vector<uint8_t> flash, eeprom;

  int bridge_setups = 0;
  std::vector<uint8_t> bridge_dtr;  // every bridge_dtr level
  uint32_t bridge_baud = 0;
  int bridge_rts_cts = -1;
  std::vector<BridgeWrite> bridge_writes;
  uint32_t bridge_write_limit = UINT32_MAX;  // bytes one write moves at most
  std::deque<uint8_t> bridge_answers;        // what bridge_host_read hands out
  std::vector<uint32_t> bridge_read_timeouts;
};

extern ProbeTarget probe;

void probe_reset();
// The last lines the cable presented.
ProbeLines probe_last_lines();
