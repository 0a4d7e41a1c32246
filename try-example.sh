#!/usr/bin/env bash
# Builds i2cdec and runs it on the bundled example capture, an EEPROM random
# read.  Installs cmake, make and g++ first where they are missing (Debian
# and Ubuntu, as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")"
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v c++ >/dev/null || need+=(g++)
((${#need[@]} == 0)) || scripts/install-missing.sh "${need[@]}"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p run
cp examples/eeprom-random-read/tmp_hurv.bin run/
cd run
exec ../build/i2cdec
