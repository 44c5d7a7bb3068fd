#!/bin/sh
# The Windows zip that cpack makes: the executables, fuse.txt, the README and
# the bridge firmware, in one folder, and nothing of the Linux package.
#   zip_contents_test.sh BUILD_DIR CPACK FIRMWARE(ON or empty)
set -eu
build=$1
cpack=$2
firmware=${3:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qovik-zip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAILED: cpack"; exit 1; }
zip=$scratch/qovik-0.43b-windows-x86_64.zip
[ -f "$zip" ] || { echo "FAILED: no $zip"; ls "$scratch"; exit 1; }

# The listing, one path a line, without the folder entries.
(cd "$scratch" && cmake -E tar tf "$zip") | grep -v '/$' | sort >"$scratch/listing"
echo "the zip holds:"
sed 's/^/  /' "$scratch/listing"

top=qovik-0.43b-windows-x86_64
{
  for file in qovik.exe qovik-sim.exe fuse.txt README.md; do echo "$top/$file"; done
  if [ -n "$firmware" ]; then
    echo "$top/firmware/qovik-bridge-16MHz.hex"
    echo "$top/firmware/qovik-bridge-8MHz.hex"
  fi
} | sort >"$scratch/want"
if ! cmp -s "$scratch/want" "$scratch/listing"; then
  echo "FAILED: the zip differs from what it should hold:"
  diff "$scratch/want" "$scratch/listing" || true
  exit 1
fi
if [ -z "$firmware" ]; then
  echo "built without the bridge firmware (it needs gcc-avr, avr-libc and binutils-avr)"
fi
