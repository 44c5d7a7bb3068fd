// What the run asks for: the one operation and its options, as the settings
// file and the command line gave them, and the port selection.
//
// Lifecycle: the start values (nothing asked for, -pc1, -d3) hold at program
// start and again after reset_run_options. collect_arguments (cli/options.h)
// sets the records before the first operation; from then on the run driver
// and the operations of this folder only read them.
#pragma once

#include <cstdint>

#include "link/link_settings.h"

// The one operation of a run: -R, -E or -Z, the last one given; none of
// them is the write sequence.
enum RunCommand : char {
  COMMAND_WRITE = 0,
  COMMAND_READ = 'r',
  COMMAND_ERASE = 'e',
  COMMAND_CLOCK_TEST = 'z',
};

// What -R reads: the lower-cased letter after it. Any other letter, or
// none, asks for the chip report, and is kept as given.
enum ReadTarget : char {
  READ_CHIP_REPORT = 0,
  READ_FLASH = 'p',
  READ_EEPROM = 'e',
  READ_FUSES = 'f',
};

enum VerifyMode : uint8_t {
  VERIFY_AFTER_WRITE = 0,  // no -V: write, then verify
  VERIFY_ONLY = 1,         // -V: no erase, no write
  WRITE_ONLY = 2,          // -V-: nothing read back
};

// The bits of fuse_requests: which bytes -F and -L ask to write.
enum FuseRequest : uint8_t {
  REQUEST_FUSE_LOW = 0x01,
  REQUEST_FUSE_HIGH = 0x02,
  REQUEST_FUSE_EXT = 0x04,
  REQUEST_LOCK = 0x08,
};

// -W<n> keeps n + 1; any value above WAIT_ON_FAILURE never waits.
enum WaitMode : int32_t {
  WAIT_NEVER = 0,  // no -W
  WAIT_ALWAYS = 1,
  WAIT_ON_FAILURE = 2,
};

struct RunOptions {
  RunCommand command;
  ReadTarget read_target;
  VerifyMode verify_mode;
  uint8_t copy_calibration;  // -C
  uint8_t fuse_requests;     // FuseRequest bits
  uint8_t fuse_low_value;
  uint8_t fuse_high_value;
  uint8_t fuse_ext_value;
  uint8_t lock_value;  // 0: the device's default lock byte
  WaitMode wait_mode;
  char forced_name[21];  // -T name, empty: look up by signature
  // --confirm-lock-out: fuse writes that end serial programming go ahead.
  uint8_t lock_out_confirmed;
};

extern RunOptions run_options;
// The port selection (link/link_settings.h); identify_target and
// run_clock_test open the link with it.
extern LinkSettings link_settings;

// Both records back to their start values, as at program start.
void reset_run_options();
