#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Decoding speed of the oldest methods: vok-restore --test against 7z t on the same archive.

bench/oldmethods.py BUILD_BIN [COPIES]. No tool today writes these methods, so each archive
repeats the members the old tools wrote (tests/data/old-methods/) COPIES times under new
names; both programs decode every member and check its CRC, writing nothing. Prints MB/s of
plain data, the best of five runs each, and vok-restore's on one core (taskset) beside its
workers on all; then the speed, in packed bytes, of a Shrink member made of partial clears."""
import os, shutil, struct, sys, tempfile, zipfile, zlib

from timing import best, speed

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
data = os.path.join(root, "tests", "data", "old-methods")
METHOD_NAMES = {1: "Shrink", 2: "Reduce 1", 3: "Reduce 2", 4: "Reduce 3", 5: "Reduce 4", 6: "Implode"}


def repeated(source, method, copies, out):
    """An archive of the members of source packed with method, each copies times."""
    raw = open(source, "rb").read()
    members = []
    for info in zipfile.ZipFile(source).infolist():
        if info.compress_type != method:
            continue
        name, extra = struct.unpack("<HH", raw[info.header_offset + 26:info.header_offset + 30])
        start = info.header_offset + 30 + name + extra
        members.append((info, raw[start:start + info.compress_size]))
    local, central, plain = bytearray(), bytearray(), 0
    for n in range(copies):
        for i, (info, packed) in enumerate(members):
            name = ("m%06d-%d.bin" % (n, i)).encode()
            offset = len(local)
            fields = (20, info.flag_bits & 0x6, method, 0, 0x21, info.CRC, len(packed), info.file_size, len(name), 0)
            local += struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields) + name + packed
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, *fields, 0, 0, 0, 0, offset) + name
            plain += info.file_size
    count = copies * len(members)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)
    return plain


def packed_codes(codes):
    value, bits = 0, 0
    for code, width in codes:
        value |= code << bits
        bits += width
    return value.to_bytes((bits + 7) // 8, "little")


def shrink_clears(out, clears):
    """One Shrink member of nine "a" with clears before the last: packed data made slow, as a
    partial clear once cost the whole table. Eight codes of 9 bits, and four clears, fill whole
    bytes, so the stream is built from its pieces. Returns its packed size."""
    packed = (packed_codes([(ord("a"), 9)] * 8) + packed_codes([(256, 9), (2, 9)] * 4) * (clears // 4) +
              packed_codes([(ord("a"), 9)]))
    name = b"clears.bin"
    fields = (10, 0, 1, 0, 0x21, zlib.crc32(b"a" * 9), len(packed), 9, len(name), 0)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields) + name + packed
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, *fields, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)
    return len(packed)


def main():
    binary = os.path.join(sys.argv[1], "vok-restore")
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    work = tempfile.mkdtemp(prefix="vok-oldmethods-")
    try:
        print("| method | plain MB | vok-restore --test MB/s | vok-restore, one worker | 7z t MB/s | unzip -t MB/s |")
        print("|---|---|---|---|---|---|")
        for archive, method in (("Zip.shrink.zip", 1), ("Zip.reduce1.zip", 2), ("Zip.reduce2.zip", 3),
                                ("Zip.reduce3.zip", 4), ("Zip.reduce4.zip", 5), ("Zip.implode.zip", 6)):
            path = os.path.join(work, "%d.zip" % method)
            plain = repeated(os.path.join(data, archive), method, copies, path)
            ours = best([binary, "--test", path])
            one = best(["taskset", "-c", "0", binary, "--test", path])
            seven = best(["7z", "t", "-bso0", "-bsp0", path])
            unzip = best(["unzip", "-tqq", path])
            print("| %s | %.1f | %s | %s | %s | %s |" % (METHOD_NAMES[method], plain / 1e6, speed(plain, ours),
                                                      speed(plain, one), speed(plain, seven), speed(plain, unzip)))
        path = os.path.join(work, "clears.zip")
        packed = shrink_clears(path, 1 << 18)
        print("\nShrink, nothing but partial clears: %.2f MB of packed data at %s MB/s (7z t: %s, unzip -t: %s)" %
              (packed / 1e6, speed(packed, best([binary, "--test", path])), speed(packed, best(["7z", "t", path], 2)),
               speed(packed, best(["unzip", "-tqq", path]))))
    finally:
        shutil.rmtree(work)


main()
