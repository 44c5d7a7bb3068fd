#!/bin/sh
# The manual pages render without a warning, and they document what the
# programs have: qovik(1) every option and exit code, qovik-sim(1) its own
# exit code and state file, qovik-bench.ini(5) every key the bench reads.
#   man_pages_test.sh SOURCE_DIR
set -eu
source=$1
man=$source/man

if ! command -v groff >/dev/null 2>&1; then
  echo "needs groff (Debian package groff-base), which is not installed"
  exit 77
fi

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

for page in qovik.1 qovik-sim.1 qovik-bridge-emu.1 qovik-bench.ini.5; do
  warnings=$(groff -man -ww -z -Tutf8 "$man/$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
done

# Rendered text, one word a line, to look options up in.
rendered() { groff -man -Tutf8 -P-c -P-b -P-u "$man/$1" 2>/dev/null | col -b 2>/dev/null || groff -man -Tascii -P-cbu "$man/$1"; }

qovik_text=$(rendered qovik.1)
for option in -V -V- -RP -RE -RF -F -L -C -E -Z -P -D -T -W; do
  printf '%s\n' "$qovik_text" | grep -q -- "$option" || fail "qovik.1 does not document $option"
done
for code in 0 1 2 3 4 5; do
  printf '%s\n' "$qovik_text" | grep -Eq "^ +$code +[a-z]" || fail "qovik.1 does not document exit code $code"
done

sim_text=$(rendered qovik-sim.1)
printf '%s\n' "$sim_text" | grep -Eq "^ +7 +[a-z]" || fail "qovik-sim.1 does not document exit code 7"
printf '%s\n' "$sim_text" | grep -q 'qovik-sim/chip' || fail "qovik-sim.1 does not name the kept chip's file"

# Every key of the bench file's parser.
keys=$(sed -n '/key_names = {/,/};/p' "$source/bench/config.cpp" | grep -o '"[a-z_]*"' | tr -d '"')
[ -n "$keys" ] || fail "no keys found in bench/config.cpp"
bench_text=$(rendered qovik-bench.ini.5)
for key in $keys; do
  printf '%s\n' "$bench_text" | grep -Eq "(^|[ ,])$key = " || fail "qovik-bench.ini.5 does not document $key"
done

[ "$failures" = 0 ] || exit 1
echo "manual pages render and document every option, exit code and key"
