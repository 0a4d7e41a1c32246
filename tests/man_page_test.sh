#!/usr/bin/env bash
# The manual pages: no groff warning at the strictest level, man renders
# each of them, and, given the folder of the built programs, every option
# a program's --help names is in its manual page.
#   tests/man_page_test.sh [PROGRAM_DIR]
set -euo pipefail
programs=${1:-}
cd "$(dirname "$0")/../doc"
for page in i2cdec.1 i2cdec-import.1 i2cdec-timing.1 i2cdec-eeprom.1 i2cdec-report.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || { echo "$page: $warnings"; exit 1; }
  rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
  grep -q '^NAME' <<<"$rendered" || { echo "$page: man -l shows no NAME"; exit 1; }
  program=$programs/${page%.1}
  [[ -n $programs && -x $program ]] || continue
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$rendered" ||
      { echo "$page: no $option, which ${page%.1} --help names"; exit 1; }
  done
done
echo "manual pages ok"
