// A chip that remembers: the whole chip (flash, EEPROM, fuses, lock bits and
// calibration bytes) kept in one plain text file between runs. Read at the
// start when the file exists, where it stands in for the bench file's
// `flash`, `eeprom`, `fuses` and `calibration`; written back at the end of
// every run through a temporary file and a rename, so a run that dies half
// way never leaves half a chip.
//
// The file:
//   qovik-sim chip state 1
//   target = mega328P
//   fuses = 62 D9 FF FF              (low, high, extended, lock bits)
//   calibration = 9A 00 00 00
//   flash
//   Intel HEX records of the flash, ending with its end record
//   eeprom
//   Intel HEX records of the EEPROM, ending with its end record
//
// Lifecycle: bench state, beside the rest of the workbench's. Once per
// bench: chip_state_load before the target is set up from the config,
// chip_state_restore right after that set-up, chip_state_save at the
// bench's end. bench_reset (bench/bench.h) calls reset_kept_chip, so a new
// bench never starts from the last one's file.
#pragma once

#include <cstdint>

#include "bench/config.h"

// The file name of the chip qovik-sim keeps without a bench file, inside
// the user's state directory.
constexpr const char *DEFAULT_STATE_FILE = "chip";
// The program whose state directory that is.
constexpr const char *STATE_PROGRAM = "qovik-sim";

enum ChipStateResult : int { STATE_LOADED = 0, STATE_BAD = 1, STATE_ABSENT = 2 };

// Reads `path` for the chip of `config`. STATE_LOADED and `config` made to
// start the chip from it; STATE_ABSENT when there is no such file yet (or no
// chip); STATE_BAD with a reason ("chip (line 7): checksum error"). `config`
// changes only when the whole file is good.
int chip_state_load(const char *path, BenchConfig &config, char *reason, int reason_size);
// After the target is set up from that config: its memories from the file.
void chip_state_restore();
// Writes the chip as it is now to `path`; 0, or 1 when it cannot be written.
// A bench without a chip writes nothing and succeeds.
int chip_state_save(const char *path);

// Forgets a loaded state, as at program start.
void reset_kept_chip();
