#!/usr/bin/env bash
# Builds every program and runs i2cdec on the bundled example capture, an
# EEPROM random read.  Installs what the build needs first where it is
# missing (Debian and Ubuntu, as root or with sudo): cmake, make and g++,
# and, where it can, zlib and ISA-L for the companion programs, which the
# build leaves out without them.  I2CDEC_NO_INSTALL=1 skips the installing.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ${I2CDEC_NO_INSTALL:-0} != 1 ]] && command -v dpkg >/dev/null; then
  scripts/install-missing.sh cmake make g++
  # zlib brings i2cdec-import, -timing and -report; ISA-L only makes the
  # importer faster, and is left out where the release has none.
  isal=$(apt-cache show libisal-dev >/dev/null 2>&1 && echo libisal-dev || true)
  scripts/install-missing.sh zlib1g-dev $isal ||
    echo "going on without them: the configure summary says what is left out" >&2
fi
if ! command -v cmake >/dev/null || ! command -v c++ >/dev/null; then
  echo "install cmake, make and a C++ compiler first" >&2
  exit 1
fi
# The configure summary says which programs this build makes.
cmake -S . -B build | sed -n 's/^-- i2cdec summary: //p'
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p run
cp examples/eeprom-random-read/tmp_hurv.bin run/
cd run
exec ../build/i2cdec
