#!/bin/sh
# Builds the examples with the AVR toolchain (gcc-avr, avr-libc, binutils-avr):
# main.hex (flash) and main.eep (EEPROM) from main.c for the ATmega328P, and
# far2560.hex and far2560.eep from far2560.c for the ATmega2560, whose table
# lies past the first 64 KiB. The flash file leaves out the EEPROM, fuse, lock
# and signature sections; the EEPROM file holds the EEPROM section from 0.
#
#   build.sh          the files beside this script; the .elf files are removed
#   build.sh DIR      the files in DIR, the .elf files kept (qovik reads them too)
set -e
examples=$(cd "$(dirname "$0")" && pwd)
out=${1:-$examples}
avr-gcc -mmcu=atmega328p -DF_CPU=1000000UL -Os -Wall -Wextra -std=gnu99 \
  -o "$out/main.elf" "$examples/main.c"
avr-gcc -mmcu=atmega2560 -Os -Wall -Wextra -std=gnu99 -Wl,--section-start=.farflash=0x10000 \
  -o "$out/far2560.elf" "$examples/far2560.c"
for program in main far2560; do
  avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock -R .signature "$out/$program.elf" "$out/$program.hex"
  avr-objcopy -j .eeprom --set-section-flags=.eeprom=alloc,load --change-section-lma .eeprom=0 \
    -O ihex "$out/$program.elf" "$out/$program.eep"
  if [ -z "$1" ]; then rm -f "$out/$program.elf"; fi
done
