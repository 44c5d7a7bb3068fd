#!/bin/sh
# The real qovik against the bridge firmware on the simulated board, in real
# time: qovik-bridge-sim serves the board on a pseudo-terminal it links as
# COM5 in a scratch directory, and nothing else is ever opened. An
# ATmega328P at 1 MHz (-D3, the default) and at 16 MHz (-D0): 32 KiB of
# flash written and verified, 1 KiB of EEPROM written and verified, both
# read back, a fuse written and read; each on a board whose adapter honours
# CTS with no latency, and on a stock Uno (its USB chip ignores CTS, a 16 ms
# latency timer, the Uno's boot loader run at every open), and with the boot
# loader alone, whose own start-up (its LED flashes) every run pays. Then
# -D20 on a 128 kHz chip, and the board's figures: bytes dropped at a full
# ring.
# Minutes long: not part of the test suite.
# Usage: tests/speed/bridge_board_speed.sh [build directory]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
qovik=$build/qovik board=$build/qovik-bridge-sim
loader=$build/firmware/sim/optiboot_atmega328.hex
[ -x "$qovik" ] && [ -x "$board" ] || { echo "no qovik or qovik-bridge-sim in $build" >&2; exit 1; }
[ -f "$loader" ] || { echo "no boot loader in $build (install arduino-core-avr, configure again)" >&2; exit 1; }
command -v srec_cat >/dev/null || { echo "srec_cat (srecord) is needed" >&2; exit 1; }

work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
srec_cat -generate 0 0x8000 -repeat-string "QOVIK bridge speed " -o code.hex -Intel
srec_cat -generate 0 0x400 -repeat-string "EEPROM " -o data.eep -Intel

now() { date +%s.%N; }
key() { sed -n "s/^$1 = //p" "$2"; }

start_board() {
  printf 'save = yes\nflash = chip_flash.hex\neeprom = chip_eeprom.hex\ntarget = mega328P\ntarget_clock_hz = %s\n' \
    "$1" > qovik-bench.ini
  shift
  rm -f COM5 stats.txt
  "$board" "$@" --stats stats.txt COM5 > board.out 2> board.err &
  sim=$!
  for _ in $(seq 100); do [ -L COM5 ] && break; sleep 0.05; done
  case $(readlink COM5) in /dev/pts/*) ;; *) echo "no pseudo-terminal as COM5" >&2; exit 1 ;; esac
}
stop_board() { kill "$sim"; wait "$sim" || true; sim=; }

# One qovik run: its time in seconds, or FAILED and its last message.
timed() {
  t0=$(now)
  if "$qovik" "$@" > out.txt 2> err.txt; then
    awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%8.2f", b - a }'
  else
    printf '  FAILED (%s)' "$(tail -n 1 err.txt)"
  fi
}

printf '%-8s %-14s %11s %11s %11s %11s %11s %6s\n' target board "flash w+v" "EEPROM w+v" \
  "read flash" "read EEPROM" "fuse w+r" drops
row() {
  hz=$1 delay=$2 name=$3; shift 3
  start_board "$hz" "$@"
  f=$(timed -PB5 $delay code.hex)
  e=$(timed -PB5 $delay data.eep)
  rf=$(timed -PB5 $delay -RP)
  re=$(timed -PB5 $delay -RE)
  t0=$(now)
  if "$qovik" -PB5 $delay -FL11100010 > out.txt 2> err.txt && "$qovik" -PB5 $delay -RF > out.txt 2>> err.txt; then
    fu=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%8.2f", b - a }')
  else
    fu="  FAILED"
  fi
  stop_board
  printf '%-8s %-14s %11s %11s %11s %11s %11s %6s\n' "$((hz / 1000)) kHz" "$name" "$f" "$e" "$rf" "$re" \
    "$fu" "$(key ring_dropped_bytes stats.txt)"
}

uno="--no-cts --usb-latency-ms 16 --bootloader $loader"
row 1000000 -D3 "CTS"
row 1000000 -D3 "CTS, loader" --bootloader "$loader"
row 1000000 -D3 "stock Uno" $uno
row 16000000 -D0 "CTS"
row 16000000 -D0 "CTS, loader" --bootloader "$loader"
row 16000000 -D0 "stock Uno" $uno
row 1000000 -D3 "no CTS only" --no-cts
row 1000000 -D3 "latency only" --usb-latency-ms 16

# A 128 kHz chip wants SCK phases of 20 us: the slowest work per byte.
start_board 128000 $uno
printf '128 kHz  stock Uno      flash w+v at -D20: %s s' "$(timed -PB5 -D20 code.hex)"
stop_board
printf ', drops %s\n' "$(key ring_dropped_bytes stats.txt)"
