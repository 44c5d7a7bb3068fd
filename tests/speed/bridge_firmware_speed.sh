#!/bin/sh
# The bridge firmware's speed, in virtual time: 32 KiB written and verified,
# and 32 KiB read, on an ATmega328P at 1 MHz (the host's default SCK delay)
# and at 16 MHz (-D0), at 115200 baud. Each run is made once by qovik-sim
# with the bench's bridge model, whose trace then gives the host's byte
# stream to qovik-bridge-sim --replay: the firmware on the simulated board,
# fed as fast as the line allows. Both times run from the host's first byte
# to its last answer. Beside them, the line's limit, a lower bound from the
# trace: wherever the host reads, it waits for the answers before it sends
# on, so each stretch from one read to the next takes at least the time of
# its busier direction, at 10 bits a byte.
# Usage: tests/speed/bridge_firmware_speed.sh [build directory]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
sim=$build/qovik-sim board=$build/qovik-bridge-sim
[ -x "$sim" ] || { echo "no qovik-sim in $build (build first, or name the directory)" >&2; exit 1; }
[ -x "$board" ] || { echo "no qovik-bridge-sim in $build (it needs gcc-avr, avr-libc, binutils-avr, libsimavr-dev)" >&2; exit 1; }
command -v srec_cat >/dev/null || { echo "srec_cat (srecord) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# 32 KiB without an erased page, so every page is written.
srec_cat -generate 0 0x8000 -repeat-string "QOVIK bridge speed " -o image.hex -Intel
baud=115200

key() { sed -n "s/^$1 = //p" "$2"; }

printf '%-7s %-22s %8s %8s %11s %11s %11s %8s\n' "target" "operation" "to" "from" "line ms" \
  "model ms" "firmware ms" "fw/line"
run() {
  hz=$1 name=$2; shift 2
  printf 'ports = COM5\ncable = bridge\ncable_port = COM5\ntarget = mega328P\ntarget_clock_hz = %s\ntrace = host.trace\n' \
    "$hz" > qovik-bench.ini
  if ! "$sim" "$@" > out.txt 2> err.txt || ! grep -q "Passed" err.txt; then
    printf '%-7s %-22s qovik-sim failed: %s\n' "$((hz / 1000000)) MHz" "$name" "$(tr '\n' ' ' < err.txt)"
    return
  fi
  printf 'target = mega328P\ntarget_clock_hz = %s\n' "$hz" > qovik-bench.ini
  if ! "$board" --replay host.trace > replay.txt 2> err.txt; then
    printf '%-7s %-22s the firmware differs: %s\n' "$((hz / 1000000)) MHz" "$name" \
      "$(grep -E 'mismatches|missing|lost' replay.txt | tr '\n' ' ')"
    return
  fi
  line=$(awk '$2 == "tx" && $3 != "-" { sent += NF - 2 }
               $2 == "rx" && $3 != "-" { got = NF - 2; bound += sent > got ? sent : got; sent = 0 }
               END { print bound + sent }' host.trace)
  awk -v t="$((hz / 1000000)) MHz" -v n="$name" -v to="$(key tx_bytes replay.txt)" \
      -v from="$(key rx_bytes replay.txt)" -v bytes="$line" -v baud="$baud" \
      -v model="$(key trace_us replay.txt)" -v fw="$(key board_us replay.txt)" \
    'BEGIN { line = bytes * 10 * 1000 / baud
             printf "%-7s %-22s %8d %8d %11.1f %11.1f %11.1f %8.2f\n", t, n, to, from, line,
                    model / 1000, fw / 1000, fw / 1000 / line }'
}

run 1000000 "write+verify 32 KiB" -PB5 image.hex
run 1000000 "read 32 KiB" -PB5 -RP
run 16000000 "write+verify 32 KiB" -PB5 -D0 image.hex
run 16000000 "read 32 KiB" -PB5 -D0 -RP
