#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, unpacks it
# into a temporary root and runs the installed programs on the bundled
# examples; checks the manual pages and the documents it installs.
#   tests/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/i2cdec_*_*.deb)
[[ $(dpkg-deb -f "$deb" Package) == i2cdec ]]
[[ $(dpkg-deb -f "$deb" Section) == electronics ]]
dpkg-deb -f "$deb" Depends | grep -q libc6
# Debian's own checks: no error and no warning.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --suppress-tags running-with-root-privileges "$deb" 2>&1 |
    grep -v 'running with root privileges' || true
  lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { echo "lintian finds fault with $deb"; exit 1; }
else
  echo "lintian not installed: the package's Debian checks are skipped"
fi
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for f in bin/i2cdec bin/i2cdec-rom bin/i2cdec-import bin/i2cdec-timing \
  bin/i2cdec-eeprom bin/i2cdec-report bin/i2cdec-smbus \
  share/man/man1/i2cdec.1.gz share/man/man1/i2cdec-smbus.1.gz \
  share/man/man1/i2cdec-rom.1.gz share/man/man1/i2cdec-import.1.gz \
  share/man/man1/i2cdec-timing.1.gz share/man/man1/i2cdec-eeprom.1.gz \
  share/man/man1/i2cdec-report.1.gz share/doc/i2cdec/copyright \
  share/doc/i2cdec/changelog.gz \
  share/doc/i2cdec/README.md share/doc/i2cdec/LICENSE; do
  [[ -e $usr/$f ]] || { echo "package lacks $f"; exit 1; }
done

# The installed programs on the installed examples, with no terminal.
examples=$usr/share/doc/i2cdec/examples
for example in eeprom-random-read mixed-traffic; do
  mkdir "$work/$example"
  cd "$work/$example"
  "$usr/bin/i2cdec-import" "$examples/$example/capture.sr" 2>/dev/null
  setsid "$usr/bin/i2cdec-rom" </dev/null >/dev/null
  cmp I2C_ctl.txt "$examples/$example/expected_ctl.txt"
  cmp I2C_data.bin "$examples/$example/expected_data.bin"
  "$usr/bin/i2cdec-eeprom" -o memory.bin 2>/dev/null
  "$usr/bin/i2cdec-timing" "$examples/$example/capture.sr" | grep -q "^tLOW "
  "$usr/bin/i2cdec-smbus" "$examples/$example/capture.sr" | grep -q "^device 0x50: "
  [[ $(stat -c %s memory.bin) -gt 0 ]]
  "$usr/bin/i2cdec-report" "$examples/$example/capture.sr" -o report >/dev/null
  cmp report/I2C_ctl.txt "$examples/$example/expected_ctl.txt"
done
MANPATH=$usr/share/man man -P cat i2cdec-rom 2>/dev/null | grep -q "ROM-image mode"

# A source install is undone by the uninstall target, folders of its own too.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[[ -x $work/prefix/bin/i2cdec-timing ]]
cmake --build "$build" --target uninstall >/dev/null
# The prefix did not exist: every folder the install made goes too.
[[ ! -e $work/prefix ]] || { echo "uninstall left: $(find "$work/prefix")"; exit 1; }
echo "package ok: $(basename "$deb")"
