#!/usr/bin/env python3
"""Times whole commands, A and B in turn, and prints their medians.

    paired.py [-n RUNS] [--timeout S] 'COMMAND A' ['COMMAND B']

Each command is split as a shell splits words and run with its output
thrown away, one warm-up each first.  Prints one line of numbers:

    A_WALL_MEDIAN B_WALL_MEDIAN RATIO_MEDIAN A_PEAK_MIB B_PEAK_MIB

(seconds; the ratio A/B is taken pair by pair, so that it holds when the
machine's speed drifts; the peak is the largest resident size of the
command's process and its children).  With one command, the B figures are
0.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import threading
import time


def run(command, timeout):
    # Waited for in one blocking call: Popen.wait(timeout=) polls with
    # sleeps that grow to 50 ms, and the times it gives snap to them.
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    try:
        os.waitpid(process.pid, 0)
        wall = time.perf_counter() - start
    finally:
        timer.cancel()
    process.returncode = 0  # reaped above
    if wall >= timeout:
        sys.exit(f"paired.py: {command[0]} ran over {timeout} s")
    return wall


def peak_mib(command, timeout):
    # The resident peak of one run of the command, from wait4's usage.
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("a")
    parser.add_argument("b", nargs="?")
    args = parser.parse_args()
    a = shlex.split(args.a)
    b = shlex.split(args.b) if args.b else None
    run(a, args.timeout)
    if b:
        run(b, args.timeout)
    walls_a, walls_b, ratios = [], [], []
    for _ in range(args.n):
        wa = run(a, args.timeout)
        walls_a.append(wa)
        if b:
            wb = run(b, args.timeout)
            walls_b.append(wb)
            ratios.append(wa / wb)
    print("%.4f %.4f %.4f %.1f %.1f" % (
        statistics.median(walls_a),
        statistics.median(walls_b) if b else 0,
        statistics.median(ratios) if b else 0,
        peak_mib(a, args.timeout),
        peak_mib(b, args.timeout) if b else 0))


if __name__ == "__main__":
    main()
