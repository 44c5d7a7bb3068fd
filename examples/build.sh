#!/bin/sh
# Builds main.hex (flash) and main.eep (EEPROM) from main.c for the ATmega328P
# with the AVR toolchain (gcc-avr, avr-libc, binutils-avr).
set -e
cd "$(dirname "$0")"
avr-gcc -mmcu=atmega328p -DF_CPU=1000000UL -Os -Wall -Wextra -std=gnu99 -o main.elf main.c
avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock -R .signature main.elf main.hex
avr-objcopy -j .eeprom --set-section-flags=.eeprom=alloc,load --change-section-lma .eeprom=0 \
  -O ihex main.elf main.eep
rm -f main.elf
