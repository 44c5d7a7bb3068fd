// Writing and verifying flash and EEPROM, and writing fuses and lock bits.
#pragma once

int program_flash();
int program_eeprom();
int program_fuses();
