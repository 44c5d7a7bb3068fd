#!/bin/sh
# 32 KiB of flash written and verified, and 1 KiB of EEPROM, through the real
# ArduinoISP sketch on the simulated board (qovik-bridge-sim --firmware
# ArduinoISP.elf --no-cts, in real time), by the real qovik -PA and by
# avrdude -c stk500v1 -b 19200 on the same board in the same run, beside the
# line's limit at 19200 baud plus the sketch's own pauses. qovik's flash may
# take at most 1.05 times avrdude's, its EEPROM at most 0.6 times.
#
# The limits: the page requests' bytes out ('U' and 'd' with 128 bytes, 137
# a page) and the blocks' bytes back (258 for each 256-byte 't') at ten bit
# times each, and the sketch's 30 ms after each of the 256 commits; for the
# EEPROM, a universal write and one poll, nine bytes each way and back, per
# byte, or avrdude's 4-byte 'd' pages ('U' and 'd', 13 bytes out, 4 back) and
# the sketch's 45 ms a byte.
#
# Usage: tests/speed/arduinoisp_speed.sh [BUILD_DIR]   (default build/release)
# Exit status 1 when a run fails or a ratio is exceeded, 77 without avrdude,
# srec_cat or the built sketch.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
sketch=$build/tests/firmware/arduinoisp/ArduinoISP.elf
[ -f "$sketch" ] || { echo "no $sketch (see the README: arduino, arduino-core-avr)" >&2; exit 77; }
command -v avrdude >/dev/null || { echo "avrdude (avrdude) is needed" >&2; exit 77; }
command -v srec_cat >/dev/null || { echo "srec_cat (srecord) is needed" >&2; exit 77; }

work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
srec_cat -generate 0 0x8000 -random -o image.hex -intel -obs=16
srec_cat -generate 0 0x400 -random -o data.eep -intel -obs=16
printf 'target = mega328P\ntarget_clock_hz = 16000000\n' > qovik-bench.ini
"$build/qovik-bridge-sim" --firmware "$sketch" --no-cts COM100 2> sim.err &
sim=$!
i=0
while [ ! -L COM100 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done

# run KEY NAME COMMAND...: prints the row, keeps the seconds in s_KEY. With
# ANYWAY=1 a run that failed its verification still counts (avrdude's EEPROM
# through the sketch: its byte addresses, which the sketch takes as word
# addresses, put the second half of 1 KiB over the first).
run() {
  key=$1
  name=$2
  shift 2
  start=$(date +%s.%N)
  if ! "$@" > run.log 2>&1; then
    if [ "${ANYWAY:-0}" = 1 ] && grep -q "bytes of eeprom written" run.log; then
      name="$name (verify failed)"
    else
      echo "$name failed:" >&2
      cat run.log >&2
      exit 1
    fi
  fi
  end=$(date +%s.%N)
  s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  printf '%-40s %8s\n' "$name" "$s"
  eval "s_$key=$s"
}

line() { awk -v b="$1" -v extra="$2" 'BEGIN { printf "%.2f", b * 10 / 19200 + extra }'; }

printf '%-40s %8s\n' "through the sketch, ATmega328P" "s"
run flash "qovik -PA100: 32 KiB write + verify" "$build/qovik" -PA100 image.hex
run avr_flash "avrdude: 32 KiB write + verify" avrdude -p m328p -c stk500v1 -b 19200 -P ./COM100 \
  -U flash:w:image.hex:i
printf '%-40s %8s\n' "line and pauses: 32 KiB" "$(line $((256 * 137 + 128 * 258)) 7.68)"
run eeprom "qovik -PA100: 1 KiB EEPROM write + verify" "$build/qovik" -PA100 data.eep
ANYWAY=1
run avr_eeprom "avrdude: 1 KiB EEPROM" avrdude -p m328p -c stk500v1 -b 19200 \
  -P ./COM100 -U eeprom:w:data.eep:i
ANYWAY=0
printf '%-40s %8s\n' "line: 1 KiB, universal write + poll" "$(line $((1024 * 18 + 4 * 267)) 0)"
printf '%-40s %8s\n' "line and pauses: 1 KiB, 4-byte 'd' pages" "$(line $((256 * 17)) 46.08)"

awk -v q="$s_flash" -v a="$s_avr_flash" -v e="$s_eeprom" -v ae="$s_avr_eeprom" 'BEGIN {
  printf "flash ratio %.3f (at most 1.05), EEPROM ratio %.3f (at most 0.6)\n", q / a, e / ae
  exit (q / a > 1.05 || e / ae > 0.6) ? 1 : 0
}'
