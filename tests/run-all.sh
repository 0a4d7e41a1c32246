#!/usr/bin/env bash
# Builds and runs every test: the sanitized native build with warnings as
# errors, the Release build's end-to-end and package tests, valgrind, the
# fuzzers, the formatting check and the Windows build under Wine.  Each step
# prints one line with its result and time; its output goes to a log.  A
# step whose tools are missing says what is skipped and why.  The status is
# 0 only when every test that was built ran and passed, and never when the
# unit and end-to-end tests could not be built at all.
#
# First it installs what the tests need and the machine lacks (Debian and
# Ubuntu, as root or with sudo); I2CDEC_NO_INSTALL=1 skips that.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
logs=build-logs
mkdir -p "$logs"
failed=()
skipped=()
have() { command -v "$1" >/dev/null 2>&1; }

echo "i2cdec tests: build trees build-test, build-release, build-nothreads, build-fuzz, build-win; logs in $logs/"
if [[ ${I2CDEC_NO_INSTALL:-0} != 1 ]]; then
  echo "installing the missing test tools first (all of them take about 3.1 GB" \
    "installed; I2CDEC_NO_INSTALL=1 skips this)"
  packages=(cmake make g++ libgtest-dev libbenchmark-dev zlib1g-dev tmux
    clang-format groff man-db dpkg-dev file lintian valgrind clang llvm
    g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 sigrok-cli chromium
    tidy)
  # ISA-L, the importer's faster inflater, where the release has it.
  apt-cache show libisal-dev >/dev/null 2>&1 && packages+=(libisal-dev)
  scripts/install-missing.sh "${packages[@]}" || failed+=("installing")
  # libFuzzer comes with the runtime of the clang that is installed; older
  # releases ship it in libclang-common-N-dev, which clang already pulls in.
  clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  if [[ -n $clang_major ]] && apt-cache show "libclang-rt-$clang_major-dev" >/dev/null 2>&1; then
    scripts/install-missing.sh "libclang-rt-$clang_major-dev" || failed+=("installing")
  fi
fi

# step NAME COMMAND...: runs COMMAND with its output in a log of its own and
# prints one line; on failure the log's last lines.  Where the command ran
# tests (ctest or a GoogleTest binary), the line says how many passed and
# were skipped, and a run of no test is a failure, never ok.
step() {
  local name=$1 log
  shift
  log="$logs/$(echo "$name" | tr -c 'a-zA-Z0-9\n' '-').log"
  local start=$SECONDS status=0
  "$@" >"$log" 2>&1 || status=$?
  local ran
  ran=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p;
    s/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log" | tail -1)
  local skips
  skips=$(grep -c -e '\*\*\*Skipped' "$log" || true)
  local listed
  listed=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -1)
  [[ -n $listed ]] && skips=$listed
  local counted=""
  if [[ -n $ran ]]; then
    counted="$ran tests"
    ((skips)) && counted+=", $skips skipped"
    counted+=", "
    if [[ $ran == 0 && $status == 0 ]]; then
      status=1
      echo "no test ran" >>"$log"
    fi
  fi
  if [[ $status == 0 ]]; then
    echo "ok      $name (${counted}$((SECONDS - start)) s)"
    return 0
  fi
  echo "FAILED  $name (${counted}$((SECONDS - start)) s); the end of $log:"
  tail -n 60 "$log" | sed 's/^/    /'
  failed+=("$name")
  return 1
}
skip() {
  echo "skipped $1: $2"
  skipped+=("$1")
}
# What a configure said of itself: the summary and what it left out.
summary() { sed -n 's/^-- \(i2cdec summary: \)\{0,1\}\(.*\(summary\|not found\|left out\).*\)/  \2/p' "$1"; }

if ! have cmake || ! have c++; then
  skip "every build" "cmake or a C++ compiler is missing (apt-get install cmake make g++)"
  echo "nothing was tested"
  exit 1
fi

# registered BUILD REGEX: whether the build registered a test of that name.
registered() { ctest --test-dir "$1" -N -R "$2" 2>/dev/null | grep -q "Total Tests: [1-9]"; }
# The groups of tests a build registers only where their tools are found:
# each one missing is said once, with the package that brings it.
missing_groups() {
  registered "$1" '^key_wait_in_a_terminal$' ||
    skip "the key-wait test in a terminal" "tmux is not installed (apt-get install tmux)"
  registered "$1" '^man_pages$' ||
    skip "the manual-page test" "groff or man is not installed (apt-get install groff man-db)"
  registered "$1" '^debian_package$' ||
    skip "the Debian package test" "dpkg-dev is not installed, or zlib (apt-get install dpkg-dev file zlib1g-dev)"
  registered "$1" '^recorded_outputs$' ||
    skip "the recorded-outputs test" "zlib is not installed, so i2cdec-import is not built (apt-get install zlib1g-dev)"
}

native_tests=no
if step "configure the sanitized build" cmake -S . -B build-test \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DI2CDEC_SANITIZE=ON -DI2CDEC_WERROR=ON \
  -DI2CDEC_BENCH=OFF; then
  summary "$logs/configure-the-sanitized-build.log"
  grep -q "GoogleTest not found" "$logs/configure-the-sanitized-build.log" || native_tests=yes
  if step "build the sanitized build" cmake --build build-test -j "$jobs"; then
    missing_groups build-test
    if [[ $native_tests == yes ]]; then
      name="unit and end-to-end tests"
    else
      name="the tests that need no GoogleTest"
    fi
    registered build-test '^key_wait_in_a_terminal$' && name+=", the terminal test"
    registered build-test '^man_pages$' && name+=", the manual-page test"
    if ctest --test-dir build-test -N -LE package | grep -q "Total Tests: [1-9]"; then
      step "$name (ASan, UBSan)" \
        ctest --test-dir build-test -j "$jobs" --output-on-failure -LE package
      tests/show-skips.sh build-test
    else
      skip "the sanitized build's tests" "none were registered"
    fi
  fi
fi

if step "configure the Release build" cmake -S . -B build-release \
  -DCMAKE_BUILD_TYPE=Release -DI2CDEC_WERROR=ON &&
  step "build the Release build" cmake --build build-release -j "$jobs"; then
  grep -q "Google Benchmark not found" "$logs/configure-the-Release-build.log" &&
    skip "the benchmarks' build" "Google Benchmark is not installed (apt-get install libbenchmark-dev)"
  if ctest --test-dir build-release -N -L 'e2e|package' | grep -q "Total Tests: [1-9]"; then
    name="end-to-end tests"
    [[ $native_tests == yes ]] || name="the end-to-end tests that need no GoogleTest"
    registered build-release '^debian_package$' && name+=" and the package test"
    step "$name (Release)" \
      ctest --test-dir build-release -j "$jobs" --output-on-failure -L 'e2e|package'
    tests/show-skips.sh build-release
  else
    skip "end-to-end and package tests (Release)" "none were registered"
  fi
fi

# One build without threads, as the Windows build is: the tools' one-thread
# paths, and the parser's and the EEPROM model's tests on them.
nothreads="cmake -S . -B build-nothreads -DCMAKE_BUILD_TYPE=Release \
-DI2CDEC_THREADS=OFF -DI2CDEC_WERROR=ON -DI2CDEC_BENCH=OFF"
if [[ $native_tests == yes ]]; then
  step "the single-thread build (I2CDEC_THREADS=OFF) and its parser and model tests" \
    sh -c "$nothreads && cmake --build build-nothreads -j $jobs --target \
i2cdec-eeprom bus_tests eeprom_tests && build-nothreads/tests/bus_tests && \
build-nothreads/tests/eeprom_tests"
else
  step "the single-thread build (I2CDEC_THREADS=OFF)" \
    sh -c "$nothreads -DBUILD_TESTING=OFF && cmake --build build-nothreads -j $jobs --target i2cdec-eeprom"
fi

suites=(e2e_tests import_e2e_tests timing_e2e_tests eeprom_e2e_tests report_e2e_tests
  smbus_e2e_tests)
if ! have valgrind; then
  skip "valgrind memcheck" "valgrind is not installed"
elif [[ $native_tests != yes ]]; then
  skip "valgrind memcheck" "the end-to-end tests were not built (GoogleTest missing)"
else
  for suite in "${suites[@]}"; do
    [[ -x build-release/tests/$suite ]] || { skip "$suite under valgrind" "not built"; continue; }
    step "$suite under valgrind memcheck" env I2CDEC_E2E_RUNNER="valgrind -q \
--error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
--errors-for-leak-kinds=definite,indirect" "build-release/tests/$suite"
  done
fi

: "${I2CDEC_FUZZ_SECONDS:=60}"
if ! have clang++; then
  skip "fuzzing" "clang++ is not installed"
elif step "configure and build the fuzzers" sh -c "CXX=clang++ cmake -S . -B build-fuzz \
-DI2CDEC_FUZZ=ON -DI2CDEC_WERROR=ON -DBUILD_TESTING=OFF -DI2CDEC_BENCH=OFF && \
cmake --build build-fuzz -j $jobs --target fuzz_walk fuzz_import fuzz_analog \
fuzz_limits fuzz_control fuzz_smbus fuzz_smbus_events"; then
  rm -rf build-fuzz/corpus build-fuzz/import-corpus build-fuzz/new-corpus
  mkdir -p build-fuzz/corpus build-fuzz/import-corpus
  step "fuzz the walk for $I2CDEC_FUZZ_SECONDS s" build-fuzz/fuzz/fuzz_walk \
    -max_total_time="$I2CDEC_FUZZ_SECONDS" -max_len=65536 -print_final_stats=1 \
    build-fuzz/corpus fuzz/corpus &&
    sed -n 's/^stat::number_of_executed_units: */  runs: /p' "$logs/fuzz-the-walk-for-$I2CDEC_FUZZ_SECONDS-s.log"
  step "fuzz the importer's readers and the timing analyser for $I2CDEC_FUZZ_SECONDS s" \
    build-fuzz/fuzz/fuzz_import -max_total_time="$I2CDEC_FUZZ_SECONDS" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    build-fuzz/import-corpus fuzz/import-corpus
  # The parsers added since: each with its seeds, a new corpus of its own,
  # for a third of the time each.
  seconds=$((I2CDEC_FUZZ_SECONDS / 3 > 5 ? I2CDEC_FUZZ_SECONDS / 3 : 5))
  for target in "analog:analog captures and the analog front:analog" \
    "limits:limits file:limits" "control:control-file parser and its runs:control" \
    "smbus:SMBus tool's input:control" \
    "smbus_events:SMBus reading on any bus events:events"; do
    IFS=: read -r name what seeds <<<"$target"
    mkdir -p "build-fuzz/new-corpus/$name"
    step "fuzz the $what for $seconds s" "build-fuzz/fuzz/fuzz_$name" \
      -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "build-fuzz/new-corpus/$name" \
      "fuzz/$seeds-corpus"
  done
fi

if have clang-format; then
  step "formatting (clang-format)" sh -c "git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror"
else
  skip "formatting" "clang-format is not installed"
fi

if ! have x86_64-w64-mingw32-g++ || ! have wine; then
  skip "Windows build and its tests under Wine" "x86_64-w64-mingw32-g++ or wine is not installed"
elif step "Windows build (MinGW-w64) and its zip" sh -c "cmake -S . -B build-win \
-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DI2CDEC_WERROR=ON \
-DBUILD_TESTING=OFF -DI2CDEC_BENCH=OFF && cmake --build build-win -j $jobs && \
cmake --build build-win --target package"; then
  step "the Windows zip's contents" bash tests/windows_zip_test.sh build-win
  export WINEDEBUG=-all WINEPREFIX="$PWD/build-win/wineprefix"
  rm -rf "$WINEPREFIX"
  wine cmd /c exit >/dev/null 2>&1 || true  # create the prefix once
  # The prefix goes on being set up after that first program: wait for it.
  # Then one server for all the tests: by default it quits a few seconds
  # after its last program, and a program that starts as it quits fails
  # ("wine client error: recvmsg: Connection reset by peer").
  wineserver -w 2>/dev/null || true
  wineserver -p 2>/dev/null || true
  if [[ $native_tests != yes ]]; then
    skip "the Windows programs under Wine" "the end-to-end tests were not built (GoogleTest missing)"
  else
    for suite in "${suites[@]}"; do
      [[ -x build-test/tests/$suite ]] || { skip "$suite under Wine" "not built"; continue; }
      step "$suite against the .exe programs under Wine" env I2CDEC_E2E_RUNNER=wine \
        I2CDEC_E2E_WINDOWS=1 \
        I2CDEC_E2E_PLAIN="$PWD/build-win/i2cdec.exe" \
        I2CDEC_E2E_ROM="$PWD/build-win/i2cdec-rom.exe" \
        I2CDEC_E2E_IMPORT="$PWD/build-win/i2cdec-import.exe" \
        I2CDEC_E2E_TIMING="$PWD/build-win/i2cdec-timing.exe" \
        I2CDEC_E2E_EEPROM="$PWD/build-win/i2cdec-eeprom.exe" \
        I2CDEC_E2E_REPORT="$PWD/build-win/i2cdec-report.exe" \
        I2CDEC_E2E_SMBUS="$PWD/build-win/i2cdec-smbus.exe" \
        "build-test/tests/$suite"
    done
  fi
  if have tmux; then
    step "the key wait of i2cdec-rom.exe in a terminal under Wine" env \
      I2CDEC_TTY_WINE_ROM="$PWD/build-win/i2cdec-rom.exe" \
      bash tests/key_wait_test.sh "$PWD/build-test/i2cdec" \
      "$PWD/build-test/i2cdec-rom" "$PWD/build-test/i2cdec-synth"
  else
    skip "the key wait under Wine" "tmux is not installed"
  fi
  wineserver -k 2>/dev/null || true
fi

echo
if [[ $native_tests != yes ]]; then
  failed+=("the unit and end-to-end tests were not built and did not run: GoogleTest is missing (apt-get install libgtest-dev)")
fi
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
if ((${#skipped[@]})); then
  echo "passed, but not everything ran; skipped: $(IFS=';'; echo "${skipped[*]}")"
else
  echo "all tests passed"
fi
