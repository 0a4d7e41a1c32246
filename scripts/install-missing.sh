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
echo "installing: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "not root and no sudo: install these first: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
