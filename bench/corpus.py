#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the benchmark's archives: folders that look like a database application's user
data (pages of text records, packed binary rows, a little random data), in four shapes.
The same seed gives the same bytes, so runs on different days compare.

    corpus.py OUT [SHAPE...]     SHAPE: small large skewed table, each also with x2 (twice the data),
                                 random random3 randomhalf (data that does not pack), tiny4 tiny5
                                 tiny6 (10^4 to 10^6 members of a few bytes), and huge (a deflated and a
                                 stored member past 4 GiB each); by default small, large and skewed with
                                 and without x2, table and the random ones.
    An archive already in OUT is kept.
"""

import base64
import concurrent.futures
import os
import random
import struct
import sys
import zipfile

MB = 1_000_000
DATE = (2024, 6, 19, 14, 5, 8)

FIRST = "Anna Ben Clara David Emma Felix Greta Hugo Ida Jonas Karla Lena Max Nora Otto Paula Rosa Sven Tara Ugo".split()
LAST = "Smith Meyer Novak Rossi Dubois Jansen Berg Kowalski Silva Horvat Olsen Costa Weber Nagy Lindqvist".split()
STREET = "Harbour Mill Station Church Garden Castle Bridge Market Orchard Forest".split()
TOWN = "Springfield Rivertown Oakham Linwood Brookfield Ashby Millbrook Eastwick Northgate".split()
WORDS = ("order delivered invoice paid reminder sent customer called about the missing part replaced under "
         "warranty return accepted account closed moved new address discount agreed visit planned").split()


class Writer:
    """Makes one member's bytes in pieces, so a 1 GB member never sits in memory whole."""

    PAGE = 4096

    def __init__(self, rng):
        self.rng = rng
        self.row = 0
        # Records are drawn from a pool, as real tables repeat names and towns. Pages come
        # from a bank far larger than deflate's 32 KB window, so they compress as fresh
        # pages would, and each is stamped with its own number; making every page anew
        # would take Python minutes per gigabyte.
        self.pool = [self._record() for _ in range(4000)]
        self.banks = {"text": [self._text_page() for _ in range(3000)],
                      "binary": [self._binary_page() for _ in range(3000)]}

    def _record(self):
        r = self.rng
        note = " ".join(r.choice(WORDS) for _ in range(r.randint(2, 9)))
        return "|%s|%s|%d %s Road|%s|%s|" % (r.choice(LAST), r.choice(FIRST), r.randint(1, 299), r.choice(STREET),
                                             r.choice(TOWN), note)

    def _text_page(self):
        r = self.rng
        out = []
        n = 0
        while n < self.PAGE:
            self.row += 1
            line = "%08d%s%04d-%02d-%02d|%s\n" % (self.row, r.choice(self.pool), r.randint(1995, 2024), r.randint(1, 12),
                                                  r.randint(1, 28), r.choice(("ACTIVE", "CLOSED", "HOLD")))
            out.append(line)
            n += len(line)
        return "".join(out).encode()[:self.PAGE]

    _row = struct.Struct("<IIHHiq16s24s")  # 64 bytes: keys, flags, amounts, a name, a town

    def _binary_page(self):
        r = self.rng
        rows = []
        for _ in range(self.PAGE // 64):
            self.row += 1
            rows.append(self._row.pack(self.row, r.randint(1, 5000), r.randint(0, 3), r.randint(0, 60),
                                       r.randint(-50000, 500000), 1700000000 + self.row * 37,
                                       r.choice(LAST).encode(), r.choice(TOWN).encode()))
        return b"".join(rows)

    def _table_rows(self, size):
        # One table's rows: a key, a name and a town from short lists, then a hex digest and
        # a base64 token, as a table of documents with their checksums and access keys. The
        # random columns keep it from packing much below 57 %, as such tables do.
        r = self.rng
        out = []
        left = size
        while left > 0:
            rows = 4096
            digests = r.randbytes(rows * 20).hex()
            tokens = base64.b64encode(r.randbytes(rows * 18)).decode()
            names, towns = r.choices(LAST, k=rows), r.choices(TOWN, k=rows)
            block = "".join("%09d|%s|%s|%s|%s\n" % (self.row + i, names[i], towns[i], digests[40 * i:40 * i + 40],
                                                     tokens[24 * i:24 * i + 24]) for i in range(rows)).encode()
            self.row += rows
            out.append(block)
            left -= len(block)
        return b"".join(out)[:size]

    def piece(self, kind, size):
        if kind == "random":
            return self.rng.randbytes(size)
        if kind == "half":  # 4 MB pieces of random bytes and of text by turns
            self.halves = getattr(self, "halves", 0) + 1
            return self.piece("random" if self.halves % 2 else "text", size)
        if kind == "table":
            return self._table_rows(size)
        bank = self.banks[kind]
        pages = self.rng.choices(bank, k=size // self.PAGE + 1)
        stamped = []
        for p in pages:
            self.row += 1
            stamped.append(b"%08d" % (self.row % 100000000) + p[8:])
        return b"".join(stamped)[:size]


# What a file holds, by its kind: mostly records, now and then a blob.
KINDS = [(".DB", "binary"), (".MB", "text"), (".PX", "binary"), (".TXT", "text"), (".LOG", "text"), (".BLB", "random")]


def member_kind(rng, size):
    # Random data is a few percent of the bytes, in small files, as pictures in a database are.
    if size < 2 * MB and rng.random() < 0.04:
        return KINDS[5]
    return KINDS[rng.randrange(5)]


def write_member(zf, name, size, kind, writer, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, DATE)
    info.compress_type = method
    info.external_attr = 0o100644 << 16
    info.create_system = 3
    with zf.open(info, "w", force_zip64=size > 2**31) as out:
        left = size
        while left:
            n = min(left, 4 * 1024 * 1024)
            out.write(writer.piece(kind, n))
            left -= n


def sizes_small(rng, scale):
    return [rng.randint(2048, 16384) for _ in range(20000 * scale)]


def sizes_large(rng, scale):
    return [s * MB * scale for s in (483, 390, 260, 180, 120, 90, 50, 27)]


def sizes_skewed(rng, scale):
    def loguniform(lo, hi):
        return int(lo * (hi / lo) ** rng.random())

    out = []
    for _ in range(scale):
        tier = [loguniform(2048, 65536) for _ in range(1500)]
        tier += [loguniform(65536, MB) for _ in range(400)]
        tier += [loguniform(MB, 8 * MB) for _ in range(90)]
        big = [loguniform(3 * MB, 8 * MB) for _ in range(10)]
        # The largest tier takes what is left of 524 MB, so the total is exact.
        rest = 524 * MB - sum(tier)
        big = [b * rest // sum(big) for b in big]
        big[0] += rest - sum(big)
        part = tier + big
        rng.shuffle(part)
        out += part
    return out


def sizes_table(rng, scale):
    return [1200 * MB * scale]


# Already-packed or encrypted content inside the database's files: deflate keeps it in stored
# blocks. One member, three, and one of random bytes and text by turns.
def sizes_random(rng, scale):
    return [1200 * MB * scale]


def sizes_random3(rng, scale):
    return [400 * MB * scale] * 3


# Past 4 GiB each, so every size and offset is zip64's: pages of records deflated, and
# an already-packed blob of that size stored.
HUGE = [("UserData/Tables/F000000.DB", 4400 * 2**20, "text", zipfile.ZIP_DEFLATED),
        ("UserData/Archive/F000001.BLB", 4300 * 2**20, "random", zipfile.ZIP_STORED)]


def build_huge(path):
    writer = Writer(random.Random("vok-data-huge"))
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w", compresslevel=6, allowZip64=True) as zf:
        for name, size, kind, method in HUGE:
            write_member(zf, name, size, kind, writer, method)
    os.replace(tmp, path)
    return path


SHAPES = {"small": sizes_small, "large": sizes_large, "skewed": sizes_skewed, "table": sizes_table,
          "random": sizes_random, "random3": sizes_random3, "randomhalf": sizes_random}
# The shapes whose every member is of one kind.
ONE_KIND = {"table": (".DB", "table"), "random": (".BLB", "random"), "random3": (".BLB", "random"),
            "randomhalf": (".DB", "half")}
DEFAULT_SHAPES = ["small", "large", "skewed", "smallx2", "largex2", "skewedx2", "table", "random", "random3",
                  "randomhalf"]
FOLDERS = ["UserData/Tables", "UserData/Memos", "UserData/Index", "UserData/Archive/2023", "UserData"]


# Members of a few bytes in one folder, by the ten thousand to the million: what a member costs
# beside its bytes. Past 65,535 members the counts are zip64's.
TINY = {"tiny4": 10_000, "tiny5": 100_000, "tiny6": 1_000_000}


def build_tiny(path, count):
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6, allowZip64=True) as zf:
        for i in range(count):
            info = zipfile.ZipInfo("UserData/Rows/R%07d.TXT" % i, DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, "%07d|%s\n" % (i, FIRST[i % len(FIRST)]))
    os.replace(tmp, path)
    return path


def build(out, shape):
    if shape in TINY or shape == "huge":
        path = os.path.join(out, shape + ".zip")
        if os.path.exists(path):
            return path
        return build_huge(path) if shape == "huge" else build_tiny(path, TINY[shape])
    base, _, mult = shape.partition("x")
    scale = int(mult or 1)
    rng = random.Random("vok-bench-" + base)  # x2 repeats the x1 shape's distribution
    sizes = SHAPES[base](rng, scale)
    path = os.path.join(out, shape + ".zip")
    if os.path.exists(path):
        return path
    writer = Writer(random.Random("vok-data-" + shape))
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w", compresslevel=6, allowZip64=True) as zf:
        for i, size in enumerate(sizes):
            ext, kind = ONE_KIND[base] if base in ONE_KIND else member_kind(rng, size)
            name = "%s/F%06d%s" % (FOLDERS[i % len(FOLDERS)], i, ext)
            write_member(zf, name, size, kind, writer)
    os.replace(tmp, path)
    return path


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    shapes = sys.argv[2:] or DEFAULT_SHAPES
    for shape in shapes:
        if shape not in TINY and shape != "huge" and shape.partition("x")[0] not in SHAPES:
            sys.exit("unknown shape " + shape)
    with concurrent.futures.ProcessPoolExecutor() as pool:
        for path in pool.map(build, [out] * len(shapes), shapes):
            print(path, flush=True)


if __name__ == "__main__":
    main()
