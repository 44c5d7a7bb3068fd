/*
 * Stands in for the chip, the bridge and the other devices the bench calls, by defining the same
 * functions over one shared object, probe. Calls from the bench append to its records, and the
 * answers come from fields a test has filled in. A test calls probe_reset first, then sets
 * answers, then starts the bench, because setup already reads them.
 */
#include "probe_target.h"

#include <cstdio>
#include <cstring>

#include "bench/arduino_board.h"
#include "bench/bridge.h"
#include "bench/clock.h"

ProbeTarget probe;

void probe_reset() { probe = ProbeTarget{}; }

ProbeLines probe_last_lines() {
  // With nothing recorded the levels are 0xFF, which equal neither 0 nor 1, so a comparison with
  // real levels fails.
  if (probe.lines.empty()) return ProbeLines{0, 0xFF, 0xFF, 0xFF};
  return probe.lines.back();
}

bool target_known(const char *name) {
  return strcmp(name, "mega328P") == 0 || strcmp(name, "90S2313") == 0 ||
         strcmp(name, "tiny85") == 0;
}

int target_setup(const BenchConfig &config, char *reason, int reason_size) {
  // The file names are recorded before the result is looked at, so a refused setup shows them too.
  // The reason is written only on failure, cut to fit reason_size.
  probe.setup_flash_file = config.flash_file;
  probe.setup_eeprom_file = config.eeprom_file;
  if (probe.setup_result != 0)
    snprintf(reason, static_cast<size_t>(reason_size), "%s", probe.setup_reason.c_str());
  return probe.setup_result;
}

// The probe's answers are set by the test before the bench starts, so the
// bench's own reset leaves them alone.
void reset_target() {}

void target_lines(uint8_t reset, uint8_t sck, uint8_t mosi) {
  // Every call adds an entry, even when no level changed, so tests can count calls by the size.
  probe.lines.push_back(ProbeLines{clock_now_us(), reset, sck, mosi});
}

uint8_t target_miso() { return probe.miso; }

void target_report(TargetReport &report) { report = probe.report; }

uint8_t *target_flash(uint32_t *size) {
  *size = static_cast<uint32_t>(probe.flash.size());
  // The pointer is into the probe's own vector; resizing that vector while the bench holds it
  // would leave it dangling.
  return probe.flash.empty() ? nullptr : probe.flash.data();
}

uint8_t *target_eeprom(uint32_t *size) {
  *size = static_cast<uint32_t>(probe.eeprom.size());
  return probe.eeprom.empty() ? nullptr : probe.eeprom.data();
}

void bridge_setup(const BenchConfig &) { ++probe.bridge_setups; }

void bridge_line_settings(uint32_t baud, int rts_cts) {
  probe.bridge_baud = baud;
  probe.bridge_rts_cts = rts_cts;
}

void bridge_dtr(uint8_t level) { probe.bridge_dtr.push_back(level); }

uint32_t bridge_host_write(const uint8_t *data, uint32_t n, uint32_t timeout_ms) {
  // All n bytes are recorded, even those over the limit: with a limit of 3, a write of 5 records 5
  // and returns 3.
  probe.bridge_writes.push_back(BridgeWrite{std::vector<uint8_t>(data, data + n), timeout_ms});
  uint32_t moved = n < probe.bridge_write_limit ? n : probe.bridge_write_limit;
  // Ten bits per byte at 115200 baud, whatever bridge_baud says: one byte takes 86805 ns. The ULL
  // factor keeps the product in 64 bits.
  clock_advance_ns(moved * 10ULL * 1000000000ULL / 115200);
  return moved;
}

uint32_t bridge_host_read(uint8_t *data, uint32_t n, uint32_t timeout_ms) {
  probe.bridge_read_timeouts.push_back(timeout_ms);
  uint32_t moved = 0;
  // Hands out what is queued and returns at once, possibly with 0; the timeout is recorded but no
  // bench time passes.
  while (moved < n && !probe.bridge_answers.empty()) {
    data[moved++] = probe.bridge_answers.front();
    probe.bridge_answers.pop_front();
  }
  return moved;
}

// No USB devices behind the probe.
void usbasp_setup(const BenchConfig &) {}
void reset_usbasp() {}
void reset_bench_usb() {}
// No Arduino board on the probe's bench: its serial ports carry nothing.
void arduino_setup(const BenchConfig &) {}
bool arduino_on(uint16_t) { return false; }
void arduino_port_opened() {}
void arduino_dtr(uint8_t) {}
void arduino_line_settings(uint32_t) {}
uint32_t arduino_host_write(const uint8_t *, uint32_t, uint32_t) { return 0; }
uint32_t arduino_host_read(uint8_t *, uint32_t, uint32_t) { return 0; }
void reset_arduino() {}
