#!/usr/bin/env bash
# Builds and runs every test: the sanitized native build with warnings as
# errors, the formatting check, and the further checks that need tools a
# machine may lack (each says when it is skipped).
#
# First it installs what the tests need and the machine lacks (Debian and
# Ubuntu, as root or with sudo); I2CDEC_NO_INSTALL=1 skips that.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

if [[ ${I2CDEC_NO_INSTALL:-0} != 1 ]]; then
  scripts/install-missing.sh cmake make g++ libgtest-dev libbenchmark-dev \
    zlib1g-dev tmux clang-format groff man-db dpkg-dev file valgrind clang llvm \
    g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64
  # ISA-L, the importer's faster inflater, where the release has it.
  if apt-cache show libisal-dev >/dev/null 2>&1; then
    scripts/install-missing.sh libisal-dev
  fi
  # libFuzzer comes with the runtime of the clang that is installed; older
  # releases ship it in libclang-common-N-dev, which clang already pulls in.
  clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  if [[ -n $clang_major ]] && apt-cache show "libclang-rt-$clang_major-dev" >/dev/null 2>&1; then
    scripts/install-missing.sh "libclang-rt-$clang_major-dev"
  fi
fi

echo "== native build, AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DI2CDEC_SANITIZE=ON -DI2CDEC_WERROR=ON -DI2CDEC_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test -j "$jobs" --output-on-failure -LE package
tests/show-skips.sh build-test

echo "== release build: benchmarks built (not timed), end-to-end and package tests unsanitized"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DI2CDEC_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"
ctest --test-dir build-release -j "$jobs" --output-on-failure -L 'e2e|package'
tests/show-skips.sh build-release

echo "== end-to-end tests under valgrind memcheck"
if command -v valgrind >/dev/null; then
  for suite in e2e_tests import_e2e_tests timing_e2e_tests eeprom_e2e_tests; do
    I2CDEC_E2E_RUNNER="valgrind -q --error-exitcode=99 --leak-check=full \
--show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect" \
      "build-release/tests/$suite"
  done
else
  echo "skipped: valgrind not installed"
fi

echo "== fuzzing the walk for ${I2CDEC_FUZZ_SECONDS:=60} s"
if command -v clang++ >/dev/null; then
  CXX=clang++ cmake -S . -B build-fuzz -DI2CDEC_FUZZ=ON -DI2CDEC_WERROR=ON \
    -DBUILD_TESTING=OFF -DI2CDEC_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_walk
  rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
  build-fuzz/fuzz/fuzz_walk -max_total_time="$I2CDEC_FUZZ_SECONDS" \
    -max_len=65536 -print_final_stats=1 build-fuzz/corpus fuzz/corpus
  echo "== fuzzing the importer's readers for $I2CDEC_FUZZ_SECONDS s"
  cmake --build build-fuzz -j "$jobs" --target fuzz_import
  rm -rf build-fuzz/import-corpus && mkdir -p build-fuzz/import-corpus
  build-fuzz/fuzz/fuzz_import -max_total_time="$I2CDEC_FUZZ_SECONDS" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    build-fuzz/import-corpus fuzz/import-corpus
else
  echo "skipped: clang++ not installed"
fi

echo "== formatting"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  echo "skipped: clang-format not installed"
fi

echo "== Windows build (MinGW-w64), end-to-end tests under Wine"
if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DI2CDEC_WERROR=ON -DBUILD_TESTING=OFF -DI2CDEC_BENCH=OFF >/dev/null
  cmake --build build-win -j "$jobs"
  cmake --build build-win --target package >/dev/null
  export WINEDEBUG=-all WINEPREFIX="$PWD/build-win/wineprefix"
  rm -rf "$WINEPREFIX"
  wine cmd /c exit >/dev/null 2>&1 || true  # create the prefix once
  for suite in e2e_tests import_e2e_tests timing_e2e_tests eeprom_e2e_tests; do
    I2CDEC_E2E_RUNNER=wine I2CDEC_E2E_WINDOWS=1 \
      I2CDEC_E2E_PLAIN="$PWD/build-win/i2cdec.exe" \
      I2CDEC_E2E_ROM="$PWD/build-win/i2cdec-rom.exe" \
      I2CDEC_E2E_IMPORT="$PWD/build-win/i2cdec-import.exe" \
      I2CDEC_E2E_TIMING="$PWD/build-win/i2cdec-timing.exe" \
      I2CDEC_E2E_EEPROM="$PWD/build-win/i2cdec-eeprom.exe" \
      "build-test/tests/$suite"
  done
  if command -v tmux >/dev/null; then
    I2CDEC_TTY_WINE_ROM="$PWD/build-win/i2cdec-rom.exe" \
      bash tests/key_wait_test.sh "$PWD/build-test/i2cdec" \
      "$PWD/build-test/i2cdec-rom" "$PWD/build-test/i2cdec-synth"
  fi
  wineserver -k 2>/dev/null || true
else
  echo "skipped: x86_64-w64-mingw32-g++ or wine not installed"
fi

echo "all tests passed"
