#!/bin/sh
# cmake --install into a scratch prefix, then the Debian package that cpack
# builds, unpacked with dpkg-deb -x into a scratch root, and its qovik-sim run
# on the packaged examples with its own fuse descriptions; the udev rule and
# the bridge firmware in both; lintian on the package where it is installed.
#   package_test.sh BUILD_DIR CMAKE CPACK FIRMWARE(ON or empty) [lintian]
set -eu
build=$1
cmake=$2
cpack=$3
firmware=${4:-}
only_lintian=${5:-}
if [ -n "$only_lintian" ] && ! command -v lintian >/dev/null 2>&1; then
  echo "needs lintian (Debian package lintian), which is not installed"
  exit 77
fi

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "needs dpkg-deb (Debian package dpkg), which is not installed"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qovik-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

expect_files() {
  tree=$1
  for file in bin/qovik bin/qovik-sim bin/qovik-bridge-emu share/qovik/fuse.txt \
      share/man/man1/qovik.1.gz share/man/man1/qovik-sim.1.gz share/man/man1/qovik-bridge-emu.1.gz \
      share/man/man5/qovik-bench.ini.5.gz lib/udev/rules.d/60-qovik.rules \
      share/doc/qovik/README.md share/doc/qovik/copyright share/doc/qovik/changelog.Debian.gz \
      share/doc/qovik/examples/main.hex share/doc/qovik/examples/main.eep \
      share/doc/qovik/examples/far2560.hex share/doc/qovik/examples/far2560.eep \
      share/doc/qovik/examples/qovik-devices.ini; do
    [ -f "$tree/$file" ] || fail "$tree/$file is missing"
  done
  # The bridge firmware, as Intel HEX for a board of 16 or 8 MHz, where the
  # build had the AVR toolchain.
  for board in 16MHz 8MHz; do
    hex=$tree/share/qovik/firmware/qovik-bridge-$board.hex
    if [ -n "$firmware" ]; then
      head -c1 "$hex" 2>/dev/null | grep -q ':' || fail "$hex is missing or not Intel HEX"
    else
      [ ! -e "$hex" ] || fail "$hex is there, from a build without the firmware"
    fi
  done
  # Every USB id the rule gives the seat's user, and the tag that does it.
  rule=$tree/lib/udev/rules.d/60-qovik.rules
  for ids in 0403:6001 0403:6015 1a86:7523 10c4:ea60 067b:2303 16c0:05dc; do
    vendor=${ids%:*}
    product=${ids#*:}
    grep -q "idVendor}==\"$vendor\", ATTRS*{idProduct}==\"$product\", TAG+=\"uaccess\"" "$rule" ||
      fail "the udev rule does not give $ids to the user"
  done
  for vendor in 2341 2a03; do
    grep -q "ATTRS{idVendor}==\"$vendor\", TAG+=\"uaccess\"" "$rule" ||
      fail "the udev rule does not give the vendor $vendor's boards to the user"
  done
  for program in qovik qovik-sim qovik-bridge-emu; do
    [ -x "$tree/bin/$program" ] || fail "$tree/bin/$program is not executable"
  done
}

# Runs the unpacked qovik-sim in WORK with a home and a state of its own;
# its standard error goes to WORK/err, its exit code to $code.
sim() {
  code=0
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_STATE_HOME="$scratch/state" \
      "$root/usr/bin/qovik-sim" "$@" >"$work/out" 2>"$work/err") || code=$?
}

expect_run() {
  want_code=$1
  want_err=$2
  shift 2
  sim "$@"
  [ "$code" = "$want_code" ] || fail "qovik-sim $*: exit code $code, not $want_code"
  printf '%b' "$want_err" >"$work/want"
  cmp -s "$work/want" "$work/err" || fail "qovik-sim $*: standard error is '$(cat "$work/err")'"
}

# 1. cmake --install
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" || fail "cmake --install"
expect_files "$scratch/prefix"

# 2. The Debian package, unpacked into a scratch root.
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/package/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = qovik ] || fail "the package is not named qovik"
if [ -n "$only_lintian" ]; then
  # Nothing at all: no error, no warning.
  report=$(lintian "$deb" 2>/dev/null) || true
  [ -z "$report" ] || fail "lintian: $report"
  [ "$failures" = 0 ] || exit 1
  echo "lintian reports nothing on $(basename "$deb")"
  exit 0
fi
root=$scratch/root
dpkg-deb -x "$deb" "$root"
expect_files "$root/usr"

# 3. The unpacked qovik-sim on the packaged examples.
work=$scratch/work
mkdir -p "$work"
cp "$root"/usr/share/doc/qovik/examples/* "$work"/
passed='Detected device is ATmega328P.\nFlash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n'
expect_run 0 "$passed" main.hex main.eep
expect_run 0 'Detected device is ATmega328P.\nFlash: Verifying...Passed.\nEEPROM: Verifying...Passed.\n' \
  -V main.hex main.eep
# The fuse descriptions come from the package's share/qovik: no warning.
expect_run 0 'Detected device is ATmega328P.\n\n' -RF
grep -q '^Low: 01100010$' "$work/out" || fail "-RF shows no fuse low byte"
[ "$(wc -l <"$work/out")" -gt 4 ] || fail "-RF shows no fuse descriptions"
echo "target = mega2560" >"$work/qovik-bench.ini"
expect_run 0 'Detected device is ATmega2560.\nFlash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n' \
  far2560.hex far2560.eep
# The packaged device file's part, on a bench that adds it too.
printf 'devices = qovik-devices.ini\ntarget = mega64M1\n' >"$work/qovik-bench.ini"
expect_run 0 'Detected device is ATmega64M1.\nFlash: Erasing...Writing...Verifying...Passed.\n' main.hex
# Without arguments: the usage text.
rm "$work/qovik-bench.ini"
sim
if [ "$code" != 0 ] || ! head -1 "$work/err" | grep -q '^QOVIK - AVR Serial Programming tool'; then
  fail "no usage text"
fi

[ "$failures" = 0 ] || exit 1
if [ -z "$firmware" ]; then
  echo "installed, packaged, unpacked and run; built without the bridge firmware (it needs gcc-avr, avr-libc and binutils-avr)"
else
  echo "installed, packaged, unpacked and run"
fi
