#!/usr/bin/env bash
# Builds every program and runs i2cdec on the bundled example capture, an
# EEPROM random read.  Installs what the build needs first where it is
# missing (Debian and Ubuntu, as root or with sudo): cmake, make, g++ and
# zlib and ISA-L for i2cdec-import.
set -euo pipefail
cd "$(dirname "$0")"
if command -v dpkg >/dev/null; then
  # ISA-L only makes the importer faster: left out where the release has none.
  isal=$(apt-cache show libisal-dev >/dev/null 2>&1 && echo libisal-dev || true)
  scripts/install-missing.sh cmake make g++ zlib1g-dev $isal
else
  command -v cmake >/dev/null && command -v c++ >/dev/null ||
    echo "install cmake, make, a C++ compiler and zlib first" >&2
fi
# The configure summary says which programs this build makes.
cmake -S . -B build | sed -n 's/^-- i2cdec summary: //p'
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p run
cp examples/eeprom-random-read/tmp_hurv.bin run/
cd run
exec ../build/i2cdec
