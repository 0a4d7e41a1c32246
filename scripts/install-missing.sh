#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing, with apt-get:
# as root directly, otherwise through sudo.  On a system without dpkg and
# apt-get it only says what it would have needed.
#   scripts/install-missing.sh PACKAGE...
set -euo pipefail
if ! command -v dpkg >/dev/null || ! command -v apt-get >/dev/null; then
  echo "not a Debian-style system: make sure these are installed: $*" >&2
  exit 0
fi
missing=()
for package in "$@"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
((${#missing[@]})) || exit 0
cannot() {
  echo "missing: ${missing[*]}" >&2
  echo "  as root: apt-get install -y ${missing[*]}" >&2
  echo "  or set I2CDEC_NO_INSTALL=1 to go on with what is there" >&2
  exit 1
}
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  cannot
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || cannot
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || cannot
