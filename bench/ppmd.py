#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Decoding speed of PPMd: vok-restore --test against 7z t on the same archive.

bench/ppmd.py BUILD_BIN [MB]. Packs MB (50) of text, lines of words from a fixed
vocabulary, with 7-Zip's PPMd as it chooses by default and at order 16 in 1 MB cut off
(the model then fills and is cut down again and again); both programs decode the one member
and check its CRC, writing nothing. Prints MB/s of plain data, the best of three runs each."""
import os, random, shutil, subprocess, sys, tempfile

from timing import best, speed

PACKINGS = (("7-Zip's default (order 8, 16 MB, restart)", ["-mm=PPMd"]),
            ("order 16, 1 MB, cut off", ["-mm=PPMd:a=1", "-mo=16", "-mmem=1m"]))


def text(path, size):
    rng = random.Random(9)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(8000)]
    written = 0
    with open(path, "w") as f:
        while written < size:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n"
            f.write(line)
            written += len(line)
    return written


def main():
    binary = os.path.join(sys.argv[1], "vok-restore")
    size = int(sys.argv[2] if len(sys.argv) > 2 else 50) * 1000 * 1000
    work = tempfile.mkdtemp(prefix="vok-ppmd-")
    try:
        plain = text(os.path.join(work, "table.txt"), size)
        print("| packing | plain MB | vok-restore --test MB/s | 7z t MB/s |")
        print("|---|---|---|---|")
        for n, (label, options) in enumerate(PACKINGS):
            archive = os.path.join(work, "%d.zip" % n)
            subprocess.run(["7z", "a", "-tzip", *options, "-bso0", "-bsp0", archive, "table.txt"], cwd=work, check=True)
            ours = best([binary, "--test", archive], runs=3)
            seven = best(["7z", "t", "-bso0", "-bsp0", archive], runs=3)
            print("| %s | %.1f | %s | %s |" % (label, plain / 1e6, speed(plain, ours), speed(plain, seven)))
    finally:
        shutil.rmtree(work)


main()
