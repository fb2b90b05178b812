# SPDX-License-Identifier: MIT
"""Timing shared by the decoder benchmarks: the shortest of a few runs, and MB/s from it."""
import subprocess
import time


def best(command, runs=5):
    """The shortest of runs, or None when the program cannot read the archive."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            return None
        times.append(time.perf_counter() - start)
    return min(times)


def speed(plain, seconds):
    return "not read" if seconds is None else "%.1f" % (plain / 1e6 / seconds)
