#!/bin/sh
# A 32 KiB flash write and verify through a USBasp, timed in the bench's
# virtual time: the real qovik -PU and avrdude -c usbasp, both through the
# fake libusb on the same USBasp model, and qovik-sim -PU on the bench's own
# transport, on an ATmega328P at 16 MHz (SCK 375 kHz, the default of both
# programs). Each run erases, writes and verifies the same random image;
# qovik's row must take no more virtual time than avrdude's.
#
# The fake counts the time a program spends between its requests (its own
# waits) as well, so a run's time is the USBasp's work plus the host's
# pauses between requests.
#
# Usage: tests/speed/usbasp_speed.sh [BUILD_DIR]   (default build/release)
# Exit status 1 when a run fails or qovik is slower than avrdude, 77 without
# avrdude, srec_cat or the fake libusb.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
fake=$build/qovik-fake-libusb.so
[ -f "$fake" ] || { echo "no $fake (build with libusb-1.0-0-dev and libusb-dev)" >&2; exit 77; }
command -v avrdude >/dev/null || { echo "avrdude (avrdude) is needed" >&2; exit 77; }
command -v srec_cat >/dev/null || { echo "srec_cat (srecord) is needed" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
srec_cat -generate 0 0x8000 -random -o image.hex -intel -obs=16

# run KEY NAME COMMAND...: one fresh chip, the command in its bench; prints
# the row and keeps the virtual microseconds in us_KEY.
run() {
  key=$1
  name=$2
  shift 2
  rm -f chip.state report.txt
  printf 'cable = usbasp\ntarget = mega328P\ntarget_clock_hz = 16000000\nstate = chip.state\nreport = report.txt\n' \
    > qovik-bench.ini
  if ! "$@" > run.log 2>&1; then
    echo "$name failed:" >&2
    cat run.log >&2
    exit 1
  fi
  us=$(sed -n 's/^virtual_us = //p' report.txt)
  printf '%-28s %10s\n' "$name" "$(awk -v u="$us" 'BEGIN { printf "%.3f", u / 1e6 }')"
  eval "us_$key=$us"
}

printf '%-28s %10s\n' "32 KiB write + verify" "virtual s"
run qovik "qovik -PU" env LD_PRELOAD="$fake" ASAN_OPTIONS=verify_asan_link_order=0 "$build/qovik" -PU image.hex
run avrdude "avrdude -c usbasp" env LD_PRELOAD="$fake" avrdude -c usbasp -p m328p -U flash:w:image.hex:i
run sim "qovik-sim -PU" "$build/qovik-sim" -PU image.hex
if [ "$us_qovik" -gt "$us_avrdude" ]; then
  echo "qovik -PU took longer than avrdude" >&2
  exit 1
fi
