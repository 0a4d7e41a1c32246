#!/usr/bin/env bash
# The manual pages: no groff warning at the strictest level, and man renders
# each of them.
set -euo pipefail
cd "$(dirname "$0")/../doc"
for page in i2cdec.1 i2cdec-import.1 i2cdec-timing.1 i2cdec-eeprom.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || { echo "$page: $warnings"; exit 1; }
  man -l "$page" 2>/dev/null | grep -q '^NAME' || { echo "$page: man -l shows no NAME"; exit 1; }
done
echo "manual pages ok"
