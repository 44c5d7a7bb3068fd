// Writing and verifying flash and EEPROM from the memory images, and
// writing fuses and lock bits.
//
// Lifecycle: the run's options and the memory images are set (cli/options.h
// loads them) before the first call; each operation starts with
// identify_target (isp/operations.h). The run driver calls them in the order
// flash, EEPROM, fuses, each only when there is something for it, and stops
// at the first that does not return RC_OK. The calibration copy of
// program_flash changes the flash image and its extent for the rest of the
// run. Each returns a ResultCode (isp/result_codes.h), its messages printed.
#pragma once

// Before the first step, once the target is identified: every size checked
// against the chip, and the fuse values against the bits that end serial
// programming, so that nothing is erased or written for a run that cannot
// go through. RC_OK, RC_FAILED for data larger than the chip's memory
// ("Flash: error: program size > memory size." or "EEPROM: error: data size
// > memory size."), RC_SYNTAX_ERROR for a lock-out fuse the run does not
// confirm (a line for each such bit), or the identification's code.
int check_write_sequence();

// The option that confirms a fuse write that ends serial programming.
constexpr const char LOCK_OUT_OPTION[] = "--confirm-lock-out";

int program_flash();
int program_eeprom();
int program_fuses();
