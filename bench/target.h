// The AVR target on the cable, modelled at its pins from the data sheets.
#pragma once

#include <cstdint>

#include "bench/config.h"

// True when `name` is a device the bench can simulate.
bool target_known(const char *name);
// Sets the chip up as the bench file describes it (memories, fuses, faults).
// Returns 0, or 1 with a reason in `reason` (a bad flash file, say).
int target_setup(const BenchConfig &config, char *reason, int reason_size);

// The cable's lines as they are now, at bench_clock time. The target samples
// MOSI on SCK's rising edge and shifts out on the falling edge.
void target_lines(uint8_t reset, uint8_t sck, uint8_t mosi);
// MISO as it reads now: 1 high. Floats high with no chip or no drive.
uint8_t target_miso();

// Lock bits, in the bench file's `fuses` and in the report, are one layout
// for every part: LB1 = bit 0, LB2 = bit 1, boot lock bits above where a part
// has them; 1 = unprogrammed. The old parts' instruction forms carry them
// elsewhere; the target translates.
struct TargetReport {
  const char *name;
  uint8_t fuse_low, fuse_high, fuse_ext, lock;
  uint8_t calibration[4];
  uint8_t calibration_count;
  uint32_t erase_count;
  uint64_t spi_bytes;  // bytes shifted in from the host
};
void target_report(TargetReport &report);
// The chip's memories, for saving and for tests.
uint8_t *target_flash(uint32_t *size);
uint8_t *target_eeprom(uint32_t *size);

// The same lines at a given virtual time: the SPI bridge runs on its own time
// cursor, which may lie behind bench_clock.
void target_lines_at(uint64_t now_ns, uint8_t reset, uint8_t sck, uint8_t mosi);
// The shortest SCK high and low phase the chip samples reliably at its clock.
uint64_t target_min_sck_phase_ns();
// Back to no chip at all (tests call it between cases).
void reset_target();
