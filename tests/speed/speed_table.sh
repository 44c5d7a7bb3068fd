#!/bin/sh
# Write and verify on an ATmega328P through every cable of the simulated
# workbench, timed in its virtual time, beside the least time that cable can
# take for the same job: a lower bound that no host program sending the same
# instructions in the same order can beat, whatever its delays, buffering or
# redundant line writes. Two jobs: 32 KiB of flash
# (at target clocks of 1, 8 and 16 MHz, the bridge at 115200 and 1000000
# baud), and 1 KiB of EEPROM (at 1 MHz). Every ratio must be 1.00 or more; a
# row below 1 means the bound or the bench is wrong.
#
# How the bound is made (tests/speed/speed_bound.cpp computes it):
#
# The bytes that must reach the chip are those of the programming sequence
# itself: Programming Enable after each reset, the three signature reads,
# the chip erase, one load instruction per flash byte and one page write per
# page that holds data, one read instruction per byte verified; for the
# EEPROM one write and one read instruction per byte. Polls, waits and the
# program's own extra checks are not counted: a program could do without
# them. During a read MOSI is held low, as the line sequences drive it.
#
# The chip's busy times that nothing can overlap: 20 ms from RESET low to
# Programming Enable (data sheet), once at the start and once after the
# erase; the erase itself (9 ms) only where it outlasts those 20 ms, since
# the reset may follow it at once; every page write (4.5 ms) and EEPROM byte
# write (3.6 ms) but the last, because loads and writes are lost while the
# chip is busy, while the last one may overlap the read-back of other
# addresses.
#
# Bit-banged cables (the adapter on COM and LPT, the four other parallel
# cables). Each SPI bit costs at least the larger of two things:
#   - the line calls it cannot do without, at the bench's price: its SCK
#     rise and fall, and for a read bit the MISO sample (2 or 3 port accesses
#     of 1 us; on -PV 2 or 3 serial-driver calls of 5 us). On the parallel
#     cables MOSI rides on the write that lowers SCK; on the COM adapter MOSI
#     is the break bit, a register write (-PC) or driver call (-PV) of its
#     own, needed only where MOSI's level changes from one bit to the next.
#     Bit delays are not counted: they are there for slow targets only.
#   - the target's shortest SCK high and low phases: 2 target clocks each
#     below 12 MHz, 3 from 12 MHz up (data sheets).
# The host is one thread and the chip cannot take bits while busy, so the
# bits and the busy times add.
#
# The SPI bridge (revisions 3 and 4). The job falls into phases that each
# end at an answer the host must wait for: the echo of Programming Enable
# before and after the erase, the bridge's drain answer after the writes,
# the block of answers read back. Within a phase three things run side by
# side, and the slowest sets the pace:
#   - the serial line to the bridge: the stream bytes that carry the
#     instructions (0xFF doubled, a read is a two-byte command; on revision 4
#     a page load is a 5-byte header and the raw page, a block read a 5-byte
#     header), 10 bits a byte at the line speed;
#   - the line back: one byte per byte read, 10 bits each;
#   - the chip side: the SPI bytes at the fastest SCK the target clock
#     allows, but no SCK phase shorter than the 1 us the bridge firmware
#     needs, plus that phase's busy times.
# The phases run one after the other, so their bounds add: the write phase
# and the verify phase cannot overlap.
#
# Bit-banged rows are run with the default bit delay (-D3) and with the
# smallest -D that still passes at that clock.
#
# Usage: tests/speed/speed_table.sh [-q] [path/to/qovik-sim]
#   -q  a small job (4 flash pages at 1 and 16 MHz, 64 EEPROM bytes): the
#       test suite's check
# The bound tool is looked for beside the simulator, in tests/speed/. Exit
# status 1 when a run fails or beats its bound, 77 without srec_cat.
set -eu
quick=0
if [ "${1:-}" = "-q" ]; then quick=1; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
sim=${1:-$here/../../build/release/qovik-sim}
[ -x "$sim" ] || { echo "no qovik-sim at $sim (build first, or name it)" >&2; exit 1; }
sim=$(cd "$(dirname "$sim")" && pwd)/$(basename "$sim")
bound=$(dirname "$sim")/tests/speed/speed_bound
[ -x "$bound" ] || { echo "no speed_bound at $bound (build the tests)" >&2; exit 1; }
command -v srec_cat >/dev/null || { echo "srec_cat (srecord) is needed" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Text without an 0xFF byte: every page is written, no data byte is escaped.
flash_size=0x8000 eeprom_size=0x400 clocks="1 8 16" eeprom_clocks="1"
if [ $quick = 1 ]; then flash_size=0x200 eeprom_size=0x40 clocks="1 16"; fi
srec_cat -generate 0 $flash_size -repeat-string "QOVIK speed table " -o flash.hex -Intel
srec_cat -generate 0 $eeprom_size -repeat-string "EEPROM bytes " -o data.eep -Intel

bad=0
key() { sed -n "s/^$1 = //p" report.txt; }

# sim_run OPTIONS BENCH FILES...: the virtual microseconds of a passing run,
# or nothing.
sim_run() {
  options=$1 bench=$2
  shift 2
  printf '%breport = report.txt\n' "$bench" > qovik-bench.ini
  rm -f report.txt
  # shellcheck disable=SC2086
  if "$sim" $options "$@" > out.txt 2> err.txt && grep -q "Passed" err.txt; then
    key virtual_us
  fi
}

ratio() { awk -v u="$1" -v b="$2" 'BEGIN { printf "%.2f", u / b }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }

# cell LABEL US: one measured time and its ratio to the bound.
cell() {
  if [ -z "$2" ]; then
    printf ' %4s %10s %6s' "$1" failed -
    bad=1
    return
  fi
  r=$(ratio "$2" "$limit_us")
  printf ' %4s %10s %6s' "$1" "$(ms "$2")" "$r"
  if awk -v r="$r" 'BEGIN { exit !(r < 1) }'; then bad=1; fi
}

# row NAME OPTION BENCH KIND MHZ BAUD REVISION FLASH EEPROM
row() {
  name=$1 option=$2 bench="${3}target_clock_hz = ${5}000000\n" kind=$4 mhz=$5 baud=$6 rev=$7
  flash=$8 eeprom=$9
  files=
  [ "$flash" = - ] || files="$flash"
  [ "$eeprom" = - ] || files="$files $eeprom"
  line=$("$bound" "$kind" mega328P "${mhz}000000" "$baud" "$rev" "$flash" "$eeprom" | head -n 1)
  limit_us=${line#bound_us=}
  limit_us=${limit_us%% *}
  speed=-
  [ "$kind" = bridge ] && speed=$baud
  printf '%-20s %3s %8s %10s' "$name" "$mhz" "$speed" "$(ms "$limit_us")"
  # shellcheck disable=SC2086
  cell "" "$(sim_run "$option" "$bench" $files)"
  if [ "$kind" = bridge ]; then
    printf ' %4s %10s %6s' - - -
  else
    best=-D3 best_us=
    for d in 0 1 2 3; do
      # shellcheck disable=SC2086
      best_us=$(sim_run "$option -D$d" "$bench" $files)
      if [ -n "$best_us" ]; then best=-D$d; break; fi
    done
    cell "$best" "$best_us"
  fi
  printf '  %s\n' "${line##*limit=}"
}

header() {
  printf '%s\n' "$1"
  printf '%-20s %3s %8s %10s %4s %10s %6s %4s %10s %6s  %s\n' cable MHz baud "bound ms" \
    "" "default ms" ratio "" "best ms" ratio "limited by (longest phases)"
}

legend() {
  echo "Limited by: SCK the target's SCK phases; line the port accesses or driver calls;"
  echo "chip the bridge's SPI side and the chip's busy times; line-out, line-in the serial line."
}

# cables KIND_FLASH KIND_EEPROM MHZ: every cable once, for one job.
cables() {
  f=$1 e=$2 mhz=$3
  row "com, registers"     -PC1 "cable = com\n"         com-registers "$mhz" 115200 0 "$f" "$e"
  row "com, serial driver" -PV1 "cable = com\n"         com-driver    "$mhz" 115200 0 "$f" "$e"
  row "lpt, QOVIK adapter" -PL1 "cable = lpt\n"         parallel      "$mhz" 115200 0 "$f" "$e"
  row "lpt, STK200"        -PL1 "cable = stk200\n"      parallel      "$mhz" 115200 0 "$f" "$e"
  row "lpt, Xilinx"        -PL1 "cable = xilinx\n"      parallel      "$mhz" 115200 0 "$f" "$e"
  row "lpt, Lattice"       -PL1 "cable = lattice\n"     parallel      "$mhz" 115200 0 "$f" "$e"
  row "lpt, ByteBlasterMV" -PL1 "cable = byteblaster\n" parallel      "$mhz" 115200 0 "$f" "$e"
  for baud in 115200 1000000; do
    for rev in 3 4; do
      row "bridge revision $rev" "-PB2:$baud" \
        "cable = bridge\ncable_port = COM2\nbridge_baud = $baud\nbridge_revision = $rev\n" \
        bridge "$mhz" "$baud" "$rev" "$f" "$e"
    done
  done
}

header "Flash: write and verify $(( flash_size )) bytes"
for mhz in $clocks; do cables flash.hex - "$mhz"; done
echo
header "EEPROM: write and verify $(( eeprom_size )) bytes"
for mhz in $eeprom_clocks; do cables - data.eep "$mhz"; done
echo
legend
exit $bad
