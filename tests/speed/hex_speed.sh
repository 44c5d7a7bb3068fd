#!/bin/sh
# The programmer's hex loader beside srec_cat (srecord) and avr-objcopy
# (binutils-avr), in one run, on one file: 256 KiB of random bytes as Intel
# HEX, 32 bytes a record, about 620 KB of text, the largest flash there is.
# Each tool reads the file and writes the bytes out raw, and the three
# outputs must be the same. Whole processes are timed, start-up included,
# with hyperfine when it is installed, else by repeated runs. The loader's
# Google Benchmark (tests/benchmarks/hex_io.cpp: the same text from a memory
# stream and from a file, no process start) is printed below the table when
# it has been built.
#
# Usage: tests/speed/hex_speed.sh [build directory, default build/release]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
ours=$build/tests/speed/hex_load
[ -x "$ours" ] || { echo "no hex_load in $build/tests/speed (build the tests)" >&2; exit 1; }
for tool in srec_cat avr-objcopy; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$ours" --make image.hex

ours_cmd="$ours image.hex ours.bin"
srec_cmd="srec_cat image.hex -Intel -o srec.bin -Binary"
objcopy_cmd="avr-objcopy -I ihex -O binary image.hex objcopy.bin"
$ours_cmd
$srec_cmd
$objcopy_cmd
cmp -s ours.bin srec.bin && cmp -s ours.bin objcopy.bin ||
  { echo "the three tools made different images" >&2; exit 1; }

runs=50
# times.csv: name,mean s,stddev s,min s
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 5 --runs $runs --export-csv raw.csv \
    -n qovik "$ours_cmd" -n srec_cat "$srec_cmd" -n avr-objcopy "$objcopy_cmd" > /dev/null
  awk -F, 'NR > 1 { print $1 "," $2 "," $3 "," $7 }' raw.csv > times.csv
  how="hyperfine, $runs runs each after 5 warm-up runs"
else
  : > times.csv
  for pair in "qovik|$ours_cmd" "srec_cat|$srec_cmd" "avr-objcopy|$objcopy_cmd"; do
    name=${pair%%|*} cmd=${pair#*|}
    i=0
    while [ $i -lt $runs ]; do
      start=$(date +%s%N)
      $cmd
      end=$(date +%s%N)
      echo $(( end - start ))
      i=$((i + 1))
    done | awk -v n="$name" '{ s += $1; q += $1 * $1; if (NR == 1 || $1 < m) m = $1 }
      END { mean = s / NR; sd = sqrt(q / NR - mean * mean);
            printf "%s,%.9f,%.9f,%.9f\n", n, mean / 1e9, sd / 1e9, m / 1e9 }' >> times.csv
  done
  how="$runs timed runs each; hyperfine is not installed"
fi

echo "Loading $(wc -c < image.hex) bytes of Intel HEX into a 256 KiB image ($how)"
awk -F, '{ name[NR] = $1; mean[NR] = $2; sd[NR] = $3; low[NR] = $4 }
  END {
    printf "%-12s %10s %10s %10s %12s\n", "tool", "mean ms", "+- ms", "min ms", "vs qovik"
    for (i = 1; i <= NR; ++i)
      printf "%-12s %10.2f %10.2f %10.2f %11.2fx\n", name[i], mean[i] * 1000, sd[i] * 1000,
             low[i] * 1000, mean[i] / mean[1]
  }' times.csv

bench=$build/tests/benchmarks/benchmark_hex_io
if [ -x "$bench" ]; then
  echo
  echo "Inside one process, without its start-up (Google Benchmark):"
  "$bench" --benchmark_filter=load_256k 2>/dev/null | sed -n '/^load_256k/p'
fi
