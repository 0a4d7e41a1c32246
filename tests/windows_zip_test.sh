#!/usr/bin/env bash
# The Windows zip: every program, the documents, and expected control files
# with the CR LF line ends that the Windows programs write.
#   tests/windows_zip_test.sh BUILD_WIN_DIR
set -euo pipefail
zip=$(ls "$(cd "$1" && pwd)"/i2cdec-*-win64.zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(".")' "$zip"
# Everything in one top folder named after the zip.
top=$(basename "$zip" .zip)
[[ $(ls) == "$top" ]] || { echo "the zip holds more than its folder $top: $(ls)"; exit 1; }
cd "$top"
for f in i2cdec.exe i2cdec-rom.exe i2cdec-import.exe i2cdec-timing.exe \
  i2cdec-eeprom.exe i2cdec-report.exe i2cdec-smbus.exe README.md LICENSE \
  examples/mixed-traffic/capture.sr; do
  [[ -e $f ]] || { echo "the zip lacks $f"; exit 1; }
done
for example in eeprom-random-read mixed-traffic; do
  control=examples/$example/expected_ctl.txt
  lf=$(grep -c $'\n' "$control" || true)
  crlf=$(grep -c $'\r$' "$control" || true)
  [[ $lf -gt 0 && $lf == "$crlf" ]] || { echo "$control: not CR LF"; exit 1; }
done
echo "windows zip ok: $(basename "$zip")"
