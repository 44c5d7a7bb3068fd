// The SPI bridge's firmware and the serial line between it and the host.
#pragma once

#include <cstdint>

#include "bench/config.h"

void bridge_setup(const BenchConfig &config);
// The host's side of the line: its speed and whether it uses RTS/CTS.
void bridge_line_settings(uint32_t baud, int rts_cts);
// DTR from the host; a pulse restarts the bridge's firmware.
void bridge_dtr(uint8_t level);
// Moves bytes across the line in virtual time, advancing bench_clock; both
// give up at their time-outs and return the bytes moved.
uint32_t bridge_host_write(const uint8_t *data, uint32_t n, uint32_t timeout_ms);
uint32_t bridge_host_read(uint8_t *data, uint32_t n, uint32_t timeout_ms);

// Back to no bridge at all (tests call it between cases).
void reset_bridge();
// Bytes the firmware has waiting for the host, as far as it has run.
uint32_t bridge_pending_answers();
// How many BRIDGE_CLOSE commands the firmware has carried out.
uint32_t bridge_close_count();
