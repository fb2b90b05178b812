# SPDX-License-Identifier: MIT
"""What AES-256 costs an extraction: the same files packed by 7-Zip with and without
-mem=AES256, each extracted by the module (every worker, CRCs and authentication codes
checked, flushed), the runs of the two interleaved so a machine that drifts hits both alike,
the median of several, for three shapes. The goal is at most 1.25 times. Beside the wall time,
the CPU seconds the module took (user and system) and the machine's load: where the load
leaves no core idle, the wall time follows the CPU time, which the cipher adds to.

    python3 bench/encrypted.py --module build-bench/bin/libdunzip32.so [--work DIR] [--runs N]
                               [--shapes many,large,big]
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import module  # noqa: E402

PASSWORD = b"bench password"  # the benchmark's own archive, made here


# many: about 400 MB in up to 2,000 members, log-uniform from 2 KB to 16 MB, where each
# member's key derivation counts; large: 8 members of 48 MB, where the cipher's speed does;
# big: one member of 1 GB, inflated on several threads and decrypted in ranges on them.
SHAPES = {"many": (2000, lambda rng, i: int(2 ** rng.uniform(11, 24))), "large": (8, lambda rng, i: 48 << 20),
          "big": (1, lambda rng, i: 1 << 30)}


def make_files(folder, shape):
    rng = random.Random(21)
    os.makedirs(folder, exist_ok=True)
    total = 0
    count, size_of = SHAPES[shape]
    for i in range(count):
        size = size_of(rng, i)
        with open(os.path.join(folder, "f%04d.dat" % i), "w") as f:
            left = size
            while left > 0:  # in pieces, so a large member never sits whole in memory
                rows = []
                have = 0
                while have < min(left, 1 << 20):
                    row = "%d;%s;town %d;%032x\n" % (rng.randrange(10**9), "name%d" % rng.randrange(5000),
                                                     rng.randrange(900), rng.getrandbits(128))
                    rows.append(row)
                    have += len(row)
                piece = "".join(rows)[:left]
                f.write(piece)
                left -= len(piece)
        total += size
        if total > 400 << 20:
            break
    return total


# 7-Zip's fastest level for the gigabyte, which its level 5 takes a quarter of an hour to pack.
LEVELS = {"big": "-mx=1"}


def pack(folder, archive, extra, level="-mx=5"):
    if os.path.exists(archive):
        return
    subprocess.run(["7z", "a", "-tzip", level] + extra + [archive, "."], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def timed_once(lib, archive, work, password):
    """Returns (wall seconds, CPU seconds)."""
    dest = os.path.join(work, "dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    subprocess.run(["sync"], check=True)
    before = resource.getrusage(resource.RUSAGE_SELF)
    status, error, took, _ = lib.extract(archive, dest, password=password)
    after = resource.getrusage(resource.RUSAGE_SELF)
    if status != 0:
        sys.exit("%s: status %d, %s" % (archive, status, error))
    shutil.rmtree(dest, ignore_errors=True)
    return took, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--module", required=True)
    p.add_argument("--work", default="/tmp/vok-bench-encrypted")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--shapes", default="many,large,big")
    a = p.parse_args()
    lib = module.Module(a.module)
    print("| shape | members | deflated, s | AES-256, s | ratio | CPU deflated, s | CPU AES-256, s | load |\n"
          "|---|---:|---:|---:|---:|---:|---:|---|")
    worst = 0
    for shape in a.shapes.split(","):
        work = os.path.join(a.work, shape)
        files = os.path.join(work, "files")
        if not os.path.isdir(files):
            make_files(files, shape)
        plain, aes = os.path.join(work, "plain.zip"), os.path.join(work, "aes256.zip")
        level = LEVELS.get(shape, "-mx=5")
        pack(files, plain, [], level)
        pack(files, aes, ["-mem=AES256", "-p" + PASSWORD.decode()], level)
        loads = [os.getloadavg()[0]]
        runs = {"plain": [], "aes": []}
        for _ in range(a.runs):
            runs["plain"].append(timed_once(lib, plain, work, None))
            runs["aes"].append(timed_once(lib, aes, work, PASSWORD))
            loads.append(os.getloadavg()[0])
        t_plain, t_aes = (statistics.median(t for t, _ in runs[k]) for k in ("plain", "aes"))
        c_plain, c_aes = (statistics.median(c for _, c in runs[k]) for k in ("plain", "aes"))
        worst = max(worst, t_aes / t_plain)
        print("| %s | %d | %.2f | %.2f | %.2f x | %.2f | %.2f | %.0f to %.0f |" %
              (shape, len(os.listdir(files)), t_plain, t_aes, t_aes / t_plain, c_plain, c_aes, min(loads), max(loads)))
    print("goal: AES-256 at most 1.25 x: %s" % ("met" if worst <= 1.25 else "MISSED"))


if __name__ == "__main__":
    main()
