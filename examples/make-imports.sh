#!/usr/bin/env bash
# Makes the examples' captures in other analysers' formats, for the
# importer's tests and for trying i2cdec-import:
#   capture.sr   sigrok-cli from the word file: 32 probes at 1 MHz with
#                only SCL (probe 17) and SDA (probe 18) kept, unit size 4
#   capture.vcd  sigrok-cli's VCD writer, from a two-channel session
#   capture.csv  a Saleae Logic 2 style export: a row per change
# Needs Debian's sigrok-cli and python3.  Run from anywhere:
#   examples/make-imports.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for example in eeprom-random-read mixed-traffic; do
  words=$example/tmp_hurv.bin
  sigrok-cli -I binary:numchannels=32:samplerate=1000000 -i "$words" \
    -C 16=SCL,17=SDA -o "$example/capture.sr"
  # SCL and SDA as bits 0 and 1 of one byte per sample.
  python3 - "$words" "$work/levels.bin" "$example/capture.csv" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
words = struct.unpack("<%dI" % (len(data) // 4), data[: len(data) // 4 * 4])
levels = [(w >> 16) & 3 for w in words]
open(sys.argv[2], "wb").write(bytes(levels))
with open(sys.argv[3], "w", newline="") as csv:
    csv.write("Time [s],SCL,SDA\r\n")
    previous = None
    for i, l in enumerate(levels):
        if l != previous:
            csv.write("%.9f,%d,%d\r\n" % (i * 1e-6, l & 1, l >> 1))
            previous = l
PY
  sigrok-cli -I binary:numchannels=2:samplerate=1000000 -i "$work/levels.bin" \
    -C 0=SCL,1=SDA -o "$work/two.sr"
  sigrok-cli -i "$work/two.sr" -O vcd | grep -v '^\$date' >"$example/capture.vcd"
done
