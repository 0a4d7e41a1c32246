#!/usr/bin/env bash
# Prints each test that ctest skipped in the last run of a build tree, with
# the reason the test gave (ctest shows only the name).
#   tests/show-skips.sh BUILD_DIR
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
awk '
  /: Skipped$/ { reason = ""; collecting = 1; next }
  collecting && /^\[  SKIPPED \] / {
    name = $4
    printf "skipped: %s: %s\n", name, reason == "" ? "(no reason given)" : reason
    collecting = 0
    next
  }
  collecting { reason = reason == "" ? $0 : reason " " $0 }
' "$log"
