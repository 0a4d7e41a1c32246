#!/usr/bin/env bash
# Runs every program on the bundled examples and the real captures the tests
# hold, and prints one "sha256  name" line per output (stdout and stderr
# included), so that a change to the code can be held against the outputs
# of the commit before it.
#   outputs.sh BUILD_DIR            prints the lines
#   outputs.sh --check BUILD_DIR    compares them with outputs.sha256 beside
#                                   this script; status 1 and the diff when
#                                   an output changed
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $1 == --check ]]; then
  diff -u "$here/outputs.sha256" <("$0" "$2") && echo "every output as recorded"
  exit
fi
build=$(cd "$1" && pwd)
source=$(cd "$here/../.." && pwd)
plain=$build/i2cdec-plain  # the normal build's i2cdec where ROM-image mode is on
[[ -x $plain ]] || plain=$build/i2cdec
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The captures by their paths in the checkout, which the reports show.
cd "$source"

captures=()
for f in examples/*/capture.* tests/import/fixtures/*.vcd \
  tests/import/fixtures/*.csv tests/import/fixtures/sigrok-forms/*; do
  case $f in *.sh | *.md) continue ;; esac
  captures+=("$f")
done

# run NAME PROGRAM ARGS...: the program's stdout, stderr and status as three
# outputs of NAME.
run() {
  local name=$1
  shift
  local status=0
  "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  sed "s|$work|WORK|g; s|$source|SRC|g" "$work/err" >"$work/err2"
  printf '%s  %s.stdout\n' "$(sha256sum <"$work/out" | cut -c1-64)" "$name"
  printf '%s  %s.stderr\n' "$(sha256sum <"$work/err2" | cut -c1-64)" "$name"
  printf '%s  %s.status\n' "$status" "$name"
}
file() { printf '%s  %s\n' "$(sha256sum <"$1" | cut -c1-64)" "$2"; rm -f "$1"; }

for capture in "${captures[@]}"; do
  name=$capture
  run "$name/import" "$build/i2cdec-import" -o "$work/words.bin" "$capture"
  [[ -f $work/words.bin ]] || continue
  run "$name/import-every" "$build/i2cdec-import" --every-sample -o "$work/every.bin" "$capture"
  [[ -f $work/every.bin ]] && file "$work/every.bin" "$name/every.bin"
  mkdir -p "$work/run" && mv "$work/words.bin" "$work/run/tmp_hurv.bin"
  (cd "$work/run" && run "$name/i2cdec" "$plain") 
  file "$work/run/tmp_hurv.bin" "$name/words.bin"
  file "$work/run/I2C_data.bin" "$name/I2C_data.bin"
  ctl=$work/run/I2C_ctl.txt
  run "$name/timing" "$build/i2cdec-timing" "$capture"
  run "$name/timing-json" "$build/i2cdec-timing" --json --events "$work/events.csv" \
    --html "$work/timing.html" "$capture"
  for f in events.csv timing.html; do [[ -f $work/$f ]] && file "$work/$f" "$name/$f"; done
  (cd "$work/run" && run "$name/eeprom" "$build/i2cdec-eeprom" -o ../eeprom.bin \
    --hex ../eeprom.hex --html ../eeprom.html I2C_ctl.txt)
  for f in eeprom.bin eeprom.hex eeprom.html; do [[ -f $work/$f ]] && file "$work/$f" "$name/$f"; done
  run "$name/smbus" "$build/i2cdec-smbus" --json "$capture"
  run "$name/smbus-pmbus" "$build/i2cdec-smbus" --protocol pmbus "$ctl"
  file "$ctl" "$name/I2C_ctl.txt"
done
