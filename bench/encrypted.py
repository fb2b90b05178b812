# SPDX-License-Identifier: MIT
"""What AES-256 costs an extraction: the same files packed by 7-Zip with and without
-mem=AES256, each extracted by the module (every worker, CRCs and authentication codes
checked, flushed), the median of several runs. The goal is at most 1.25 times.

    python3 bench/encrypted.py --module build-bench/bin/libdunzip32.so [--work DIR] [--runs N]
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


def make_files(folder):
    """About 400 MB of table rows and logs in 2,000 members, sizes log-uniform from 2 KB to 16 MB."""
    rng = random.Random(21)
    os.makedirs(folder, exist_ok=True)
    total = 0
    for i in range(2000):
        size = int(2 ** rng.uniform(11, 24)) if i % 10 else int(2 ** rng.uniform(11, 16))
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
    a = p.parse_args()
    files = os.path.join(a.work, "files")
    if not os.path.isdir(files):
        make_files(files)
    plain, aes = os.path.join(a.work, "plain.zip"), os.path.join(a.work, "aes256.zip")
    pack(files, plain, [])
    pack(files, aes, ["-mem=AES256", "-p" + PASSWORD.decode()])
    lib = module.Module(a.module)
    t_plain = timed(lib, plain, a.work, a.runs, None)
    t_aes = timed(lib, aes, a.work, a.runs, PASSWORD)
    ratio = t_aes / t_plain
    print("| archive | s |\n|---|---|\n| deflated | %.2f |\n| deflated, AES-256 | %.2f (%.2f x) |"
          % (t_plain, t_aes, ratio))
    print("goal: AES-256 at most 1.25 x: %s" % ("met" if ratio <= 1.25 else "MISSED"))


if __name__ == "__main__":
    main()
