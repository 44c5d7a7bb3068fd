#!/bin/sh
# Write and verify of 32 KiB on an ATmega328P through every cable, on the
# simulated workbench, in its virtual time. Beside each time stands the limit
# the line itself sets:
#   bridge       the busier direction's bytes at 10 bits each at the line
#                speed, plus the waits the chip needs (page writes, erase,
#                reset settling);
#   bit-banged   the port accesses at the bench's 1 us each, plus the same
#                waits (the serial-interface cable drives no port: its limit
#                is the waits alone, its time goes to the driver calls).
# For the bridge a second limit is printed: the SPI side, every byte shifted
# to the target at the fastest SCK its clock allows (4 target clocks a bit,
# 1 MHz on the bench: 32 us a byte), plus the waits. The serial line and the
# SPI side work at the same time, so the larger of the two bounds the run.
# Usage: tests/speed/speed_table.sh [path/to/qovik-sim]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sim=${1:-$here/../../build/release/qovik-sim}
[ -x "$sim" ] || { echo "no qovik-sim at $sim (build first, or name it)" >&2; exit 1; }
sim=$(cd "$(dirname "$sim")" && pwd)/$(basename "$sim")
command -v srec_cat >/dev/null || { echo "srec_cat (srecord) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# 32 KiB without an erased page, so every page is written.
srec_cat -generate 0 0x8000 -repeat-string "QOVIK speed table " -o image.hex -Intel

pages=256 page_ms=6 erase_ms=40 reset_ms=40 resets=2 baud=115200 target_hz=1000000
waits_us=$(( (pages * page_ms + erase_ms + resets * reset_ms) * 1000 ))

key() { sed -n "s/^$1 = //p" report.txt; }

printf '%-22s %12s %12s %8s %14s\n' "cable" "virtual ms" "line limit" "ratio" "SPI limit"
run() {
  name=$1 option=$2 bench=$3
  printf '%b' "$bench" > qovik-bench.ini
  printf 'report = report.txt\n' >> qovik-bench.ini
  if ! "$sim" "$option" image.hex > out.txt 2> err.txt || ! grep -q "Passed" err.txt; then
    printf '%-22s failed: %s\n' "$name" "$(tr '\n' ' ' < err.txt)"
    return
  fi
  us=$(key virtual_us)
  spi=-
  case $option in
    -PB*)
      tx=$(key serial_tx_bytes) rx=$(key serial_rx_bytes)
      busier=$(( tx > rx ? tx : rx ))
      limit=$(( busier * 10 * 1000000 / baud + waits_us ))
      spi=$(( $(key spi_bytes) * 32 * 1000000 / target_hz + waits_us )) ;;
    *)
      limit=$(( $(key port_reads) + $(key port_writes) + waits_us )) ;;
  esac
  awk -v n="$name" -v u="$us" -v l="$limit" -v s="$spi" \
    'BEGIN { printf "%-22s %12.1f %12.1f %8.2f %14s\n", n, u / 1000, l / 1000, u / l,
             s == "-" ? "-" : sprintf("%.1f", s / 1000) }'
}

run "com, registers"       -PC1 "cable = com\n"
run "com, serial driver"   -PV1 "cable = com\n"
run "bridge revision 3"    -PB2 "cable = bridge\ncable_port = COM2\nbridge_revision = 3\n"
run "bridge revision 4"    -PB2 "cable = bridge\ncable_port = COM2\nbridge_revision = 4\n"
run "lpt, QOVIK adapter"   -PL1 "cable = lpt\n"
run "lpt, STK200"          -PL1 "cable = stk200\n"
run "lpt, Xilinx"          -PL1 "cable = xilinx\n"
run "lpt, Lattice"         -PL1 "cable = lattice\n"
run "lpt, ByteBlasterMV"   -PL1 "cable = byteblaster\n"
