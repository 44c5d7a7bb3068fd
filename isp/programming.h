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

int program_flash();
int program_eeprom();
int program_fuses();
