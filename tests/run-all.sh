#!/usr/bin/env bash
# Builds and runs every test: the sanitized native build with warnings as
# errors, the formatting check, and the further checks that need tools a
# machine may lack (each says when it is skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build, AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DI2CDEC_SANITIZE=ON -DI2CDEC_WERROR=ON -DI2CDEC_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test -j "$jobs" --output-on-failure

echo "== formatting"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  echo "skipped: clang-format not installed"
fi

echo "all tests passed"
