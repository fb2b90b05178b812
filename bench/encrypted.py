# SPDX-License-Identifier: MIT
"""What AES-256 costs an extraction: the same files packed by 7-Zip with and without
-mem=AES256, each extracted by the module (every worker, CRCs and authentication codes
checked, flushed), the median of several runs, for two shapes. The goal is at most 1.25 times.

    python3 bench/encrypted.py --module build-bench/bin/libdunzip32.so [--work DIR] [--runs N]
                               [--shapes many,large]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import module  # noqa: E402

PASSWORD = b"bench password"  # the benchmark's own archive, made here


# many: about 400 MB in up to 2,000 members, log-uniform from 2 KB to 16 MB, where each
# member's key derivation counts; large: 8 members of 48 MB, where the cipher's speed does.
SHAPES = {"many": (2000, lambda rng, i: int(2 ** rng.uniform(11, 24))), "large": (8, lambda rng, i: 48 << 20)}


def make_files(folder, shape):
    rng = random.Random(21)
    os.makedirs(folder, exist_ok=True)
    total = 0
    count, size_of = SHAPES[shape]
    for i in range(count):
        size = size_of(rng, i)
        rows = []
        have = 0
        while have < size:
            row = "%d;%s;town %d;%032x\n" % (rng.randrange(10**9), "name%d" % rng.randrange(5000),
                                             rng.randrange(900), rng.getrandbits(128))
            rows.append(row)
            have += len(row)
        with open(os.path.join(folder, "f%04d.dat" % i), "w") as f:
            f.write("".join(rows)[:size])
        total += size
        if total > 400 << 20:
            break
    return total


def pack(folder, archive, extra):
    if os.path.exists(archive):
        return
    subprocess.run(["7z", "a", "-tzip", "-mx=5"] + extra + [archive, "."], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def timed(lib, archive, work, runs, password):
    seconds = []
    for _ in range(runs):
        dest = os.path.join(work, "dest")
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        subprocess.run(["sync"], check=True)
        status, error, took, _ = lib.extract(archive, dest, password=password)
        if status != 0:
            sys.exit("%s: status %d, %s" % (archive, status, error))
        seconds.append(took)
    shutil.rmtree(os.path.join(work, "dest"), ignore_errors=True)
    return statistics.median(seconds)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--module", required=True)
    p.add_argument("--work", default="/tmp/vok-bench-encrypted")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--shapes", default="many,large")
    a = p.parse_args()
    lib = module.Module(a.module)
    print("| shape | deflated, s | AES-256, s | ratio |\n|---|---|---|---|")
    worst = 0
    for shape in a.shapes.split(","):
        work = os.path.join(a.work, shape)
        files = os.path.join(work, "files")
        if not os.path.isdir(files):
            make_files(files, shape)
        plain, aes = os.path.join(work, "plain.zip"), os.path.join(work, "aes256.zip")
        pack(files, plain, [])
        pack(files, aes, ["-mem=AES256", "-p" + PASSWORD.decode()])
        t_plain = timed(lib, plain, work, a.runs, None)
        t_aes = timed(lib, aes, work, a.runs, PASSWORD)
        worst = max(worst, t_aes / t_plain)
        print("| %s | %.2f | %.2f | %.2f x |" % (shape, t_plain, t_aes, t_aes / t_plain))
    print("goal: AES-256 at most 1.25 x: %s" % ("met" if worst <= 1.25 else "MISSED"))


if __name__ == "__main__":
    main()
