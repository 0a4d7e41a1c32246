#!/usr/bin/env bash
# Runs every benchmark and prints the figures as ratios to the baselines.
#   bench/run.sh [BUILD_DIR [PART]]   (a Release build; default: build)
# PART is walk, run, import, timing, eeprom, smbus, pages or road for one
# part only; all of them by default.  smbus times i2cdec-smbus on a control
# file of 200,000 PMBus transactions against wc -l on it, and on a capture
# against its compact import.  pages times headless Chromium opening the
# map of a 24M02 read in full (262144 cells) to a screenshot.  eeprom times i2cdec-eeprom on 216 MB of busy
# 24C256 traffic against wc -l on it, with and without --chip, and through
# a pipe, and prints the peak memory (a NUL stream's too).  timing pairs i2cdec-timing with the compact import of the same
# session; road times capture to lines against sigrok-cli (needs it).
# The walk alone: walk_bench (Google Benchmark), decoder against a plain
# scan of the same words, medians of 5 repetitions.  The whole run: i2cdec
# with its console to /dev/null against the floor, load_and_count (one read
# into a 2 MiB-aligned buffer advised for huge pages, one vector pass),
# medians of 11 taken in turn, and the peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
paired=$PWD/bench/paired.py  # A and B timed in turn, medians and ratio
build=${1:-build}
part=${2:-all}
cmake --build "$build" --target i2cdec i2cdec-synth walk_bench load_and_count >/dev/null
cmake --build "$build" --target i2cdec-import i2cdec-timing i2cdec-eeprom i2cdec-smbus import_inputs inflate_floor >/dev/null 2>&1 || true
build=$(cd "$build" && pwd)
wants() { [[ $part == all || $part == "$1" ]]; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if wants walk; then
echo "== the walk alone (in process)"
"$build/bench/walk_bench" --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$work/walk.json" >/dev/null 2>&1
python3 - "$work/walk.json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
print("(medians of 5 repetitions)")
for kind in ("realistic", "idle", "dense"):
    walk, scan = runs[f"walk/{kind}_median"], runs[f"scan/{kind}_median"]
    print(f"{kind:10} walk {walk['real_time']:7.2f} ms   scan {scan['real_time']:7.2f} ms"
          f"   walk/scan speed {scan['real_time'] / walk['real_time']:.2f}"
          f"   {walk['lines/s'] / 1e6:.1f}M lines/s")
PY
fi

best_of() {  # best_of N COMMAND... : the shortest wall time in seconds
  # With fresh=FILE, FILE is removed before each run, untimed.
  local n=$1 best=
  shift
  for _ in $(seq "$n"); do
    local t0 t1
    if [[ -n ${fresh:-} ]]; then rm -f "$fresh"; fi
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null
    t1=$(date +%s%N)
    local t=$(((t1 - t0) / 1000))
    if [[ -z $best || $t -lt $best ]]; then best=$t; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.4f", us / 1e6 }'
}
seconds_of() {  # seconds_of COMMAND... : one run's wall time
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 </dev/null
  t1=$(date +%s%N)
  awk -v ns="$((t1 - t0))" 'BEGIN { printf "%.6f", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null </dev/null | tail -1; }

if wants run; then
echo "== the whole run against the floor (console to /dev/null, no terminal)"
echo "(floor: bench/load_and_count, one read into a 2 MiB-aligned buffer advised"
echo " for huge pages, one vector pass; medians of 11 runs, taken in turn)"
for capture in idle:67108864 realistic:67108864 dense:16777216; do
  kind=${capture%%:*}
  mkdir -p "$work/$kind"
  cd "$work/$kind"
  "$build/i2cdec-synth" "$kind" "${capture#*:}" tmp_hurv.bin
  bytes=$(stat -c %s tmp_hurv.bin)
  runs=() floors=()
  for _ in $(seq 11); do
    runs+=("$(seconds_of setsid -w "$build/i2cdec")")
    floors+=("$(seconds_of setsid -w "$build/bench/load_and_count")")
  done
  run=$(median "${runs[@]}")
  floor=$(median "${floors[@]}")
  lines=$(wc -l <I2C_ctl.txt)
  awk -v k="$kind" -v r="$run" -v f="$floor" -v n="$lines" 'BEGIN {
    printf "%-10s i2cdec %.4fs  floor %.4fs  whole run / floor %.2f", k, r, f, r / f
    if (k == "dense") printf "  %.1fM lines/s", n / r / 1e6
    printf "\n" }'
  if [[ -x /usr/bin/time ]]; then
    rss=$(peak_kib setsid -w "$build/i2cdec")
    awk -v k="$rss" -v b="$bytes" 'BEGIN {
      printf "  peak memory %.1f MiB = capture %.1f MiB + %.2f MiB\n", k / 1024, b / 1048576, k / 1024 - b / 1048576 }'
  fi
  cd - >/dev/null
done
fi

if wants import; then
echo "== i2cdec-import (every sample to a file, best of 5; MB/s of input)"
if [[ -x "$build/i2cdec-import" && -x "$build/bench/import_inputs" ]]; then
  mkdir -p "$work/import"
  cd "$work/import"
  # 64 Mi samples of 32 probes (256 MiB of sample bytes), 256 Mi samples of
  # 8 probes (256 MiB, four times that in words), and their VCD text.
  "$build/bench/import_inputs" sr32 67108864 unit4.sr
  "$build/bench/import_inputs" sr 268435456 unit1.sr
  "$build/bench/import_inputs" vcd 268435456 big.vcd
  # The same 256 Mi samples as a DSView session (bytes: one per sample, as
  # unit1.sr, for MB/s against it).
  "$build/bench/import_inputs" dsl 268435456 planes.dsl
  "$build/bench/import_inputs" csv 268435456 big.csv
  for input in unit4.sr:268435456 unit1.sr:268435456 planes.dsl:268435456 big.vcd:$(stat -c %s big.vcd) big.csv:$(stat -c %s big.csv); do
    file=${input%%:*}
    bytes=${input#*:}
    # The floor of a session: its members inflated and checked, nothing more.
    floor=0
    if [[ ( $file == *.sr || $file == *.dsl ) && -x "$build/bench/inflate_floor" ]]; then
      floor=$(best_of 5 "$build/bench/inflate_floor" "$file")
    fi
    for mode in --every-sample ""; do
      # Into a new file each time: replacing the last one's 50-250 MiB would
      # add the file system's freeing of it (35 ms for 52 MiB here, on a
      # disk mounted with online discard).
      t=$(fresh=out.bin best_of 5 "$build/i2cdec-import" $mode "$file" -o out.bin)
      rss=$(peak_kib "$build/i2cdec-import" $mode "$file" -o out.bin)
      words=$(stat -c %s out.bin)
      awk -v f="$file" -v m="${mode:-compact}" -v t="$t" -v b="$bytes" -v k="$rss" -v w="$words" -v fl="$floor" \
        'BEGIN { printf "%-9s %-14s %6.3fs %7.0f MB/s  output %7.1f MiB  peak %5.1f MiB", f, m, t, b / t / 1e6, w / 1048576, k / 1024
                 if (fl > 0) printf "  / inflate floor %.2f", t / fl
                 printf "\n" }'
      rm -f out.bin
    done
  done
  cd - >/dev/null
else
  echo "skipped: i2cdec-import or import_inputs not built"
fi
fi

if wants timing; then
echo "== i2cdec-timing against the compact import of the same session, and --html against --json (medians of 5 paired runs)"
# A real session can be named with I2CDEC_BENCH_SESSION (SCL and SDA).
if [[ -x "$build/i2cdec-timing" && -x "$build/bench/import_inputs" ]]; then
  mkdir -p "$work/timing"
  cd "$work/timing"
  "$build/bench/import_inputs" sr 268435456 synthesised.sr
  sessions=(synthesised.sr)
  if [[ -n ${I2CDEC_BENCH_SESSION:-} ]]; then
    cp "$I2CDEC_BENCH_SESSION" real.sr
    sessions+=(real.sr)
  fi
  for session in "${sessions[@]}"; do
    "$paired" -n 5 "$build/i2cdec-timing $work/timing/$session" \
      "$build/i2cdec-import $work/timing/$session -o $work/timing/words.bin" |
      awk -v s="$session" '{ printf "%-16s timing %.3fs, import %.3fs, ratio %.2f, peak %s MiB\n", s, $1, $2, $3, $4 }'
    # The page's histograms and pictures against the JSON alone.
    "$paired" -n 5 "$build/i2cdec-timing --json --html $work/timing/page.html $work/timing/$session" \
      "$build/i2cdec-timing --json $work/timing/$session" |
      awk -v s="$session" '{ printf "%-16s --html %.3fs, --json %.3fs, ratio %.2f\n", s, $1, $2, $3 }'
  done
  cd - >/dev/null
else
  echo "skipped: i2cdec-timing or import_inputs not built"
fi
fi

if wants analog; then
echo "== analog lines against the logic path on the same samples (medians of 5 paired runs)"
# One session holds each line twice: as a logic probe and as volts (RC
# rises, noise, an 8-bit scope's steps), 16 Mi samples at 1 MHz.
if [[ -x "$build/i2cdec-import" && -x "$build/bench/import_inputs" ]]; then
  mkdir -p "$work/analog"
  cd "$work/analog"
  "$build/bench/import_inputs" analog 16777216 twice.sr
  "$paired" -n 5 "$build/i2cdec-import --scl 'SCL analog' --sda 'SDA analog' $work/analog/twice.sr -o $work/analog/a.bin" \
    "$build/i2cdec-import $work/analog/twice.sr -o $work/analog/l.bin" |
    awk '{ printf "import, both lines analog %.3fs, logic %.3fs, ratio %.2f, peak %s MiB\n", $1, $2, $3, $4 }'
  "$paired" -n 5 "$build/i2cdec-import --scl 'SCL analog' $work/analog/twice.sr -o $work/analog/a.bin" \
    "$build/i2cdec-import $work/analog/twice.sr -o $work/analog/l.bin" |
    awk '{ printf "import, SCL analog %.3fs, logic %.3fs, ratio %.2f, peak %s MiB\n", $1, $2, $3, $4 }'
  "$paired" -n 5 "$build/i2cdec-timing --scl 'SCL analog' --sda 'SDA analog' $work/analog/twice.sr" \
    "$build/i2cdec-timing $work/analog/twice.sr" |
    awk '{ printf "timing, both lines analog %.3fs, logic %.3fs, ratio %.2f, peak %s MiB\n", $1, $2, $3, $4 }'
  # Larger members: 16 MiB a line's chunk, and each line one 64 MiB member;
  # the analog import against one inflate of the session's members.
  for chunk in 4194304 16777216; do
    "$build/bench/import_inputs" analog 16777216 "members-$chunk.sr" "$chunk"
    floor=""
    [[ -x "$build/bench/inflate_floor" ]] &&
      floor=$(best_of 5 "$build/bench/inflate_floor" "$work/analog/members-$chunk.sr")
    "$paired" -n 5 "$build/i2cdec-import --scl 'SCL analog' --sda 'SDA analog' $work/analog/members-$chunk.sr -o $work/analog/a.bin" \
      "$build/i2cdec-import $work/analog/members-$chunk.sr -o $work/analog/l.bin" |
      awk -v c=$((chunk * 4 >> 20)) -v f="$floor" '{ printf "import, both lines analog, %d MiB members %.3fs, logic %.3fs, ratio %.2f, peak %s MiB; one inflate of the members %ss\n", c, $1, $2, $3, $4, f }'
  done
  cd - >/dev/null
else
  echo "skipped: i2cdec-import or import_inputs not built"
fi
fi

if wants eeprom; then
echo "== i2cdec-eeprom on 216 MB of busy 24C256 traffic (read-backs that disagree)"
python3 - "$work/busy_ctl.txt" <<'PY'
import random, sys
# Page writes of 16 bytes at random 16-byte-aligned addresses, each read
# back whole by a random read, a fifth of whose bytes disagree.
random.seed(5)
unit = []
for i in range(1500):
    a = random.randrange(2048) * 16
    data = [random.randrange(256) for _ in range(16)]
    s = "\nSTART\nSlaveADR A0 WR\nACK\n%02X\nACK\n%02X\nACK\n" % (a >> 8, a & 255)
    s += "".join("%02X\nACK\n" % d for d in data) + "\nSTOP\n"
    s += "\nSTART\nSlaveADR A0 WR\nACK\n%02X\nACK\n%02X\nACK\n\nSTART\nSlaveADR A1 RD\nACK\n" % (a >> 8, a & 255)
    back = [d ^ (1 if random.random() < 0.2 else 0) for d in data]
    s += "".join("%02X\n%s\n" % (d, "NACK" if k == 15 else "ACK") for k, d in enumerate(back))
    unit.append(s + "\nSTOP\n")
block = "".join(unit)
with open(sys.argv[1], "w") as f:
    for _ in range(216_000_000 // len(block) + 1):
        f.write(block)
PY
busy=$work/busy_ctl.txt
cat "$busy" >/dev/null  # in the page cache for both
"$paired" -n 11 "$build/i2cdec-eeprom $busy -o $work/big.bin" "wc -l $busy" |
  awk '{ printf "default: %.3f s, wc -l %.3f s: %.1fx wc -l (medians of 11 pairs), peak %.1f MiB\n", $1, $2, $3, $4 }'
"$paired" -n 11 "$build/i2cdec-eeprom --chip 24C256 $busy -o $work/big.bin" "wc -l $busy" |
  awk '{ printf "--chip 24C256: %.3f s, wc -l %.3f s: %.1fx wc -l (medians of 11 pairs), peak %.1f MiB\n", $1, $2, $3, $4 }'
"$paired" -n 5 "sh -c 'cat $busy | $build/i2cdec-eeprom -o $work/big.bin -'" |
  awk '{ printf "through a pipe: %.3f s, peak %.1f MiB (median of 5)\n", $1, $4 }'
"$paired" -n 5 "sh -c 'head -c 300000000 /dev/zero | $build/i2cdec-eeprom -o $work/big.bin -'" |
  awk '{ printf "300 MB of NUL bytes through a pipe, refused: %.3f s, peak %.1f MiB (median of 5)\n", $1, $4 }'
fi

if wants smbus; then
echo "== i2cdec-smbus on 200,000 PMBus transactions against wc -l, and on a capture against its compact import (medians of 11 and 5 pairs)"
if [[ -x "$build/i2cdec-smbus" ]]; then
  python3 bench/pmbus_traffic.py 200000 "$work/pmbus_ctl.txt"
  cat "$work/pmbus_ctl.txt" >/dev/null  # in the page cache for both
  "$paired" -n 11 "$build/i2cdec-smbus --protocol pmbus $work/pmbus_ctl.txt" \
    "wc -l $work/pmbus_ctl.txt" |
    awk '{ printf "control file: i2cdec-smbus %.4f s, wc -l %.4f s: %.1fx wc -l, peak %.1f MiB\n", $1, $2, $3, $4 }'
  if [[ -x "$build/bench/import_inputs" ]]; then
    "$build/bench/import_inputs" sr 268435456 "$work/smbus.sr"
    "$paired" -n 5 "$build/i2cdec-smbus $work/smbus.sr" \
      "$build/i2cdec-import $work/smbus.sr -o $work/smbus_words.bin" |
      awk '{ printf "capture: i2cdec-smbus %.3f s, compact import %.3f s: ratio %.2f, peak %.1f MiB\n", $1, $2, $3, $4 }'
  fi
else
  echo "skipped: i2cdec-smbus not built"
fi
fi

if wants pages; then
echo "== a 24M02 map read in full, opened by headless Chromium (median of 5)"
if command -v chromium >/dev/null; then
  python3 - "$work/full_ctl.txt" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n00\nACK\n\nSTART\nSlaveADR A1 RD\nACK\n")
    f.write("".join("%02X\nACK\n" % (i & 255) for i in range(262143)))
    f.write("FF\nNACK\n\nSTOP\n")
PY
  sandbox=; [[ $(id -u) == 0 ]] && sandbox=--no-sandbox
  /usr/bin/time -f "the page: %e s, peak %M KiB of i2cdec-eeprom" \
    "$build/i2cdec-eeprom" --chip 24M02 --html "$work/full.html" \
    -o "$work/full.bin" "$work/full_ctl.txt" 2>&1 | tail -1
  echo "the page: $(stat -c %s "$work/full.html") bytes"
  printf '<!DOCTYPE html><title>empty</title>' >"$work/empty.html"
  browser="chromium --headless $sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update \
    --disable-sync --user-data-dir=$work/profile --window-size=1280,800"
  "$paired" -n 5 "$browser --screenshot=$work/full.png file://$work/full.html" \
    "$browser --screenshot=$work/empty.png file://$work/empty.html" |
    awk '{ printf "chromium to a screenshot: %.3f s, an empty page %.3f s, %.3f s more\n", $1, $2, $1 - $2 }'
else
  echo "skipped: chromium not installed"
fi
fi

wants road || exit 0
echo "== the whole road, capture to lines: i2cdec-import && i2cdec against sigrok-cli's i2c decoder"
# A real session can be named with I2CDEC_BENCH_SESSION (SCL and SDA
# channels); a synthesised one of 16 Mi samples is always timed.
if command -v sigrok-cli >/dev/null && [[ -x "$build/i2cdec-import" && -x "$build/bench/import_inputs" ]]; then
  mkdir -p "$work/road"
  cd "$work/road"
  "$build/bench/import_inputs" sr 16777216 synthesised.sr
  sessions=(synthesised.sr)
  if [[ -n ${I2CDEC_BENCH_SESSION:-} ]]; then
    cp "$I2CDEC_BENCH_SESSION" real.sr
    sessions+=(real.sr)
  fi
  for session in "${sessions[@]}"; do
    vcd=${session%.sr}.vcd
    sigrok-cli -i "$session" -C SCL,SDA -O vcd >"$vcd"
    for input in "$session" "$vcd"; do
      ours="sh -c '$build/i2cdec-import $input -o tmp_hurv.bin 2>/dev/null && $build/i2cdec >/dev/null </dev/null'"
      format=; [[ $input == *.vcd ]] && format="-I vcd"
      peer="sigrok-cli $format -i $input -P i2c:scl=SCL:sda=SDA -A i2c"
      ratio=$("$paired" -n 3 --timeout 1200 "$ours" "$peer" |
        awk '{ printf "ours %.3fs, sigrok-cli %.3fs, ratio %.4f", $1, $2, $3 }')
      printf '%-16s %s\n' "$input" "$ratio"
    done
  done
  cd - >/dev/null
else
  echo "skipped: sigrok-cli, i2cdec-import or import_inputs missing"
fi
