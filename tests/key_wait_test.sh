#!/usr/bin/env bash
# Drives i2cdec in a real terminal (tmux): the run waits for one key, the key
# is not echoed, Ctrl+C is just a key, keys that send several bytes are one
# press, a failure waits before it ends, signals during the wait leave the
# terminal as it was.  The tmux server and its socket live in a directory
# of this test's own and go with it, whatever ends the test: its own
# deadline (I2CDEC_TTY_DEADLINE seconds, 90 by default, under ctest's 120),
# a signal, or a kill of its whole process tree (the server is a child of
# the test, not a daemon, where tmux can run it so).
set -euo pipefail

# The deadline: timeout sends TERM to the test's process group, the trap
# below ends the server and the run, and KILL follows if that hangs.
if [[ -z ${I2CDEC_TTY_TIMED:-} ]]; then
  I2CDEC_TTY_TIMED=1 exec timeout -k 10 "${I2CDEC_TTY_DEADLINE:-90}" \
    bash "$0" "$@"
fi

plain=$(realpath "$1") rom=$(realpath "$2") synth=$(realpath "$3")
work=$(mktemp -d)
socket="$work/tmux.socket"
server=""
cleanup() {
  trap - EXIT TERM INT HUP
  tmux -S "$socket" kill-server 2>/dev/null || true
  # The run under test, by the id its shell wrote, should it outlive the
  # server's hangup; and the server, by its id where it is the test's child.
  if [[ -s $work/pid ]]; then kill -KILL "$(cat "$work/pid")" 2>/dev/null || true; fi
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  sleep 0.2  # let the pane's shell finish exiting
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo "FAIL: ended by a signal or the deadline of ${I2CDEC_TTY_DEADLINE:-90} s" >&2; exit 1' TERM INT HUP

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  screen >&2 || true
  exit 1
}
screen() { tmux -S "$socket" capture-pane -p -t keys; }
send() { tmux -S "$socket" send-keys -t keys "$@"; }
wait_for() {  # wait_for FILE-OR-PATTERN
  for _ in $(seq 1 600); do
    if [[ $1 == file:* ]]; then [[ -s ${1#file:} ]] && return 0
    else screen | grep -qF -- "$1" && return 0
    fi
    sleep 0.05
  done
  fail "timed out waiting for $1"
}
still_waiting() {  # the run has not ended after a pause
  sleep 0.5
  [[ ! -e $work/rc ]] || fail "the run ended without a key ($*)"
}
start_run_in() {  # start_run_in DIRECTORY COMMAND...
  rm -f "$work/rc" "$work/before" "$work/after" "$work/pid"
  # Each word in single quotes for the pane's shell: the checkout's path may
  # hold blanks and letters beyond ASCII.
  local words="" word
  for word in "$work/run.sh" "$@"; do
    words+=" '${word//\'/\'\\\'\'}'"
  done
  send "clear; sh$words" Enter
}
expect_status() {
  wait_for "file:$work/rc"
  [[ $(cat "$work/rc") == "rc=$1" ]] || fail "expected rc=$1, got $(cat "$work/rc")"
  wait_for "file:$work/after"
  cmp -s "$work/before" "$work/after" || fail "terminal settings not restored"
}

"$synth" random-read "$work/tmp_hurv.bin"
# A non-interactive shell around the run: it leaves the terminal settings
# alone, so "after" shows what i2cdec left behind.
cat > "$work/run.sh" <<SCRIPT
cd "\$1" && shift
stty -g > "$work/before"
sh -c 'echo \$\$ > "$work/pid"; exec "\$0" "\$@"' "\$@"
echo rc=\$? > "$work/rc"
stty -g > "$work/after"
echo DONE
SCRIPT
mkdir "$work/empty"
# tmux 3.2 and later run the server in the foreground (-D): as the test's
# child it goes with the test even when nothing can clean up.
if tmux -V | awk '{split($2, v, "."); exit !(v[1] > 3 || (v[1] == 3 && v[2] + 0 >= 2))}'; then
  tmux -S "$socket" -f /dev/null -D </dev/null >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 1 100); do [[ -S $socket ]] && break; sleep 0.05; done
fi
if ! started=$(tmux -S "$socket" -f /dev/null new-session -d -x 100 -y 50 -s keys \
  -c "$work" "env -i PATH=/usr/bin:/bin TERM=xterm LC_ALL=C HOME=$work \
     HISTFILE=/dev/null WINEPREFIX='${WINEPREFIX:-}' WINEDEBUG=-all \
     bash --norc --noprofile" 2>&1); then
  echo "FAIL: tmux could not start a session: $started" >&2
  exit 1
fi
for _ in $(seq 1 40); do screen >/dev/null 2>&1 && break; sleep 0.05; done
screen >/dev/null 2>&1 || { echo "FAIL: the tmux pane did not come up" >&2; exit 1; }
sleep 0.3

# Waits after the last line; the key ends the run and is not echoed.
start_run_in "$work" "$plain"
wait_for "NACK"
still_waiting "plain"
send z
expect_status 0
wait_for DONE
screen | grep -A1 -x "STOP" | tail -1 | grep -qx "DONE" || fail "key echoed or line missing"

# Ctrl+C is a key like any other: status 0.
start_run_in "$work" "$plain"
wait_for "NACK"
still_waiting "ctrl-c"
send C-c
expect_status 0

# ROM-image build: banner, wait, lines, wait.  An arrow key is one press.
start_run_in "$work" "$rom"
wait_for "Enter key"
still_waiting "banner"
screen | grep -q "START" && fail "decoded before the banner's key"
send Up
wait_for "NACK"
still_waiting "after an arrow key"
send Right
expect_status 0

# Keys that send several bytes, and keys the terminal driver would act on,
# are one press each: after the banner's key the run still waits at its end.
# A key counted twice would end that second wait at once.
for key in Escape F1 C-s C-q é; do
  start_run_in "$work" "$rom"
  wait_for "Enter key"
  still_waiting "banner, before $key"
  if [[ $key == é ]]; then send -l "$key"; else send "$key"; fi
  wait_for "NACK"
  still_waiting "the last wait, after $key"
  send z
  expect_status 0
done

# A failure waits for a key too, then ends with status 1.
start_run_in "$work/empty" "$plain"
still_waiting "failure message"
send z
expect_status 1

# In the ROM-image build the banner's wait comes first, then the failure's.
start_run_in "$work/empty" "$rom"
wait_for "Enter key"
still_waiting "banner before the failure"
send z
still_waiting "failure message after the banner"
send z
expect_status 1

# Signals during the wait end the run with that signal, and the terminal
# still echoes and reads lines afterwards.
for signal in TERM HUP QUIT INT; do
  start_run_in "$work" "$plain"
  wait_for "NACK"
  wait_for "file:$work/pid"
  kill "-$signal" "$(cat "$work/pid")"
  expected=$((128 + $(kill -l "$signal")))
  expect_status "$expected"
done
send "clear; read line; echo got=\$line" Enter
sleep 0.2
send "typed" Enter
wait_for "got=typed"
screen | grep -qx "typed" || fail "terminal no longer echoes"

# The Windows build under Wine, when given: the console's raw key input.
if [[ -n ${I2CDEC_TTY_WINE_ROM:-} ]]; then
  # A UTF-8 locale, so that Wine takes a path beyond ASCII as it is.
  start_run_in "$work" env LC_ALL=C.UTF-8 wine "$I2CDEC_TTY_WINE_ROM"
  wait_for "Enter key"
  still_waiting "wine banner"
  send Up
  wait_for "NACK"
  still_waiting "wine, after an arrow key"
  # Wine's terminal layer turns Ctrl+C into a signal for the whole job
  # before the program sees it, so a plain key ends this run.
  send x
  expect_status 0
fi

echo "key waits behave"
