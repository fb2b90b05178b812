#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times a full restore by vok-restore against unzip, bsdtar and 7-Zip on the benchmark
corpus, and against the durable write limit (the extracted files copied and flushed),
interleaved run by run, and prints a Markdown table and the goals of issues 4 and 11.
Called by bench/run, which builds the program and the corpus first."""

import argparse
import contextlib
import os
import shutil
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the work tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import module  # noqa: E402

MB = 1_000_000


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True, help="the build's bin folder")
    p.add_argument("--corpus", required=True)
    p.add_argument("--work", default="/tmp/vok-bench-run", help="where the runs write; same disk as a user's data")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--baseline", help="another build's bin folder, whose vok-restore runs beside this one")
    p.add_argument("--cores", type=int, default=0, help="pin every program to this many cores")
    p.add_argument("--shapes", default="small,large,skewed,smallx2,largex2,skewedx2,table,random,random3,randomhalf")
    p.add_argument("--extras", action=argparse.BooleanOptionalAction, default=True,
                   help="also measure progress, replacing data in place, and a 1 GB restore's memory")
    p.add_argument("--knee", metavar="ARCHIVE", help="only the workers' knee on this archive's members (tiny4.zip)")
    p.add_argument("--progress-only", action="store_true",
                   help="only the longest gaps between progress reports, for each shape and phase")
    p.add_argument("--ram", action="store_true",
                   help="write on RAM disks instead: tmpfs, and ext4 on a loop device in RAM where the machine allows")
    p.add_argument("--first-report", metavar="ARCHIVE",
                   help="only the time from the module's call to its first progress report, and to the first "
                        "report of members (tiny4.zip, tiny5.zip, tiny6.zip)")
    return p.parse_args()


class Tool:
    def __init__(self, name, command):
        self.name = name
        self.command = command  # (archive, empty folder, scratch folder) -> (argv, env, output folder)


def vok_tool(bin_dir, name="vok-restore"):
    exe = os.path.join(bin_dir, "vok-restore")

    def command(archive, dest, scratch):
        # A fresh alias file and preferences table each run, with UserData in a folder that
        # does not exist yet: a real restore, staged, verified, flushed and moved into place.
        local = os.path.join(scratch, "local")
        os.makedirs(local)
        with sqlite3.connect(os.path.join(local, "LocalPrefs.DB")) as db:
            db.execute("CREATE TABLE LocalPrefs (ZipFile TEXT)")
        data = os.path.join(dest, "UserData")
        aliases = os.path.join(scratch, "aliases.ini")
        with open(aliases, "w") as f:
            f.write("[UserData]\nPATH=%s\n[LOCALDATA]\nPATH=%s\n" % (data, local))
        env = dict(os.environ, VOK_ALIASES=aliases)
        return [exe, "--archive", archive], env, data

    return Tool(name, command)


TOOLS = {
    "unzip": Tool("unzip -j", lambda a, d, s: (["unzip", "-q", "-j", "-o", a, "-d", d], None, d)),
    "bsdtar": Tool("bsdtar -s", lambda a, d, s: (["bsdtar", "-xf", a, "-C", d, "-s", "|.*/||"], None, d)),
    "7z": Tool("7z e", lambda a, d, s: (["7z", "e", "-y", "-bso0", "-bsp0", "-o" + d, a], None, d)),
    # 7-Zip's own newer program (Debian's 7zip), beside p7zip's 7z.
    "7zz": Tool("7zz e", lambda a, d, s: (["7zz", "e", "-y", "-bso0", "-bsp0", "-o" + d, a], None, d)),
}
LIMIT = "cp -r + sync -f"


def limit_tool(archive, work):
    """What no restore can beat: the same files, already extracted and in the page cache,
    copied into the empty folder and flushed to disk."""
    source = os.path.join(work, "extracted-" + os.path.basename(archive))
    if not os.path.isdir(source):
        os.makedirs(source + ".part")
        subprocess.run(["unzip", "-q", "-j", "-o", archive, "-d", source + ".part"], check=True)
        os.rename(source + ".part", source)
    return Tool(LIMIT, lambda a, d, s: (["sh", "-c", 'cp -r "$0"/. "$1" && sync -f "$1"', source, d], None, d))


def expected_files(archive):
    with zipfile.ZipFile(archive) as z:
        infos = [i for i in z.infolist() if not i.is_dir()]
    return len(infos), sum(i.file_size for i in infos)


def settle():
    # What one run left dirty or deleted must not be written back on the next run's clock.
    os.sync()
    time.sleep(0.5)


def run_once(tool, archive, work, pin, expect):
    root = tempfile.mkdtemp(dir=work)
    dest, scratch = os.path.join(root, "out"), os.path.join(root, "scratch")
    os.makedirs(dest)
    os.makedirs(scratch)
    argv, env, output = tool.command(archive, dest, scratch)
    stats = os.path.join(scratch, "time.txt")
    full = ["/usr/bin/time", "-f", "%U %S %M", "-o", stats] + argv
    if pin:
        full = ["taskset", "-c", pin] + full
    settle()
    start = time.monotonic()
    done = subprocess.run(full, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("%s failed on %s: %s" % (tool.name, archive, done.stderr.decode(errors="replace")))
    user, system, rss = open(stats).read().split()[-3:]
    files = [e for e in os.scandir(output)]
    count, size = len(files), sum(e.stat().st_size for e in files)
    if (count, size) != expect:
        sys.exit("%s wrote %d files, %d bytes of %s; expected %d, %d" % (tool.name, count, size, archive, *expect))
    shutil.rmtree(root)
    return wall, float(user) + float(system), int(rss) / 1024


def measure(shape, archive, tools, runs, work, pin):
    expect = expected_files(archive)
    subprocess.run(["cat", archive], stdout=subprocess.DEVNULL, check=True)  # page cache warm for all
    results = {t.name: [] for t in tools}
    for _ in range(runs):
        for t in tools:  # A B C D, A B C D, ...: drift on the machine hits every tool alike
            results[t.name].append(run_once(t, archive, work, pin, expect))
    rows = []
    for t in tools:
        r = results[t.name]
        rows.append({"shape": shape, "tool": t.name, "wall": statistics.median(x[0] for x in r),
                     "cpu": statistics.median(x[1] for x in r), "rss": max(x[2] for x in r),
                     "bytes": expect[1], "files": expect[0], "walls": [x[0] for x in r]})
    wall = {r["tool"]: r["wall"] for r in rows}
    for r in rows:
        r["ratio"] = r["wall"] / wall["unzip -j"]
        r["bsdtar"] = r["wall"] / wall["bsdtar -s"] if "bsdtar -s" in wall else None
        r["7zz"] = r["wall"] / wall["7zz e"] if "7zz e" in wall else None
        r["limit"] = r["wall"] / wall[LIMIT] if LIMIT in wall else None
    return rows


def table(rows):
    ratio = lambda x: "–" if x is None else "%.2f" % x  # noqa: E731
    out = ["| archive | program | median wall s | CPU s | peak RSS MB | MB/s | × unzip | × bsdtar | × 7zz | × write limit |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        out.append("| %s (%d files, %d MB) | %s | %.3f | %.2f | %.1f | %.0f | %.2f | %s | %s | %s |" % (
            r["shape"], r["files"], r["bytes"] // MB, r["tool"], r["wall"], r["cpu"], r["rss"],
            r["bytes"] / MB / r["wall"], r["ratio"], ratio(r["bsdtar"]), ratio(r["7zz"]), ratio(r["limit"])))
    return "\n".join(out)


def goals(rows, pinned):
    by = {(r["shape"], r["tool"]): r for r in rows}
    vok = lambda s: by.get((s, "vok-restore"))  # noqa: E731
    lines = []

    def check(text, value, bound):
        lines.append("- %s: %.2f (goal ≤ %.2f) %s" % (text, value, bound, "met" if value <= bound else "NOT MET"))

    if pinned:
        for s in ("small", "large", "skewed"):
            if vok(s):
                check("%s on %s cores, × unzip" % (s, pinned), vok(s)["ratio"], 0.5)
        for s in ("small", "large", "skewed", "table"):
            if vok(s) and vok(s)["bsdtar"] is not None:
                check("%s on %s cores, × bsdtar" % (s, pinned), vok(s)["bsdtar"], 0.5)
    else:
        if vok("table") and vok("table")["bsdtar"] is not None:
            check("one 1.2 GB member, × bsdtar", vok("table")["bsdtar"], 0.35)
            check("one 1.2 GB member, × bsdtar (with a member decoded on several threads)", vok("table")["bsdtar"],
                  0.2)
            check("one 1.2 GB member, × write limit (with a member decoded on several threads)", vok("table")["limit"],
                  1.5)
        if vok("skewed"):
            check("skewed, × unzip", vok("skewed")["ratio"], 0.35)
            if ("skewed", "bsdtar -s") in by:
                check("skewed, × bsdtar", vok("skewed")["wall"] / by[("skewed", "bsdtar -s")]["wall"], 0.6)
        if vok("small"):
            check("small, × unzip", vok("small")["ratio"], 0.45)
        if vok("large"):
            check("large, × unzip", vok("large")["ratio"], 0.30)
        for s in ("small", "large", "skewed"):
            if vok(s) and vok(s + "x2"):
                check("%s: twice the data, × the time" % s, vok(s + "x2")["wall"] / vok(s)["wall"], 2.2)
    for r in rows:
        if r["tool"] == "vok-restore":
            lines.append("- peak memory, %s: %.1f MB (goal < 64) %s" % (r["shape"], r["rss"], "met" if r["rss"] < 64 else "NOT MET"))
    return "\n".join(lines)


def member_data(archive):
    """Where the archive's largest member's packed bytes lie: (offset, packed, size, CRC)."""
    with zipfile.ZipFile(archive) as z:
        info = max(z.infolist(), key=lambda i: i.file_size)
    with open(archive, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    return info.header_offset + 30 + name_length + extra_length, info.compress_size, info.file_size, info.CRC


def inflate_alone(bin_dir, archive, pin):
    """The largest member inflated in memory, zlib against ISA-L on one thread and against
    the module's decoding on several: what one member costs before anything is written."""
    argv = [os.path.join(bin_dir, "vok-inflate-bench"), archive] + [str(x) for x in member_data(archive)] + ["3"]
    if pin:
        argv = ["taskset", "-c", pin] + argv
    done = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True)
    rows = [line.split("\t") for line in done.stdout.splitlines()]
    return "- largest member of %s inflated in memory, median of 3: %s" % (
        os.path.basename(archive), "; ".join("%s %s s (%s MB/s)" % tuple(r) for r in rows))


def progress_cadence(bin_dir, archive, work, pin):
    """The window's dialog needs at least five updates a second; the callback must not slow
    the restore."""
    lib = module.Module(os.path.join(bin_dir, "libdunzip32.so"))
    if pin:
        os.sched_setaffinity(0, {int(c) for c in pin.split(",")})
    timings = {True: [], False: []}
    gaps = []
    for _ in range(5):
        for with_progress in (True, False):
            dest = tempfile.mkdtemp(dir=work)
            settle()
            if with_progress:
                status, error, seconds, stamps = lib.extract(archive, dest)
            else:
                status, error, seconds, stamps = extract_silently(lib, archive, dest)
            if status != 0:
                sys.exit("the module failed: " + error)
            timings[with_progress].append(seconds)
            if with_progress:
                gaps.append(max(b - a for a, b in zip([0.0] + stamps, stamps + [seconds])))
                rate = len(stamps) / seconds
            shutil.rmtree(dest)
    return ("- progress while extracting %s: %.1f updates a second, longest gap %.0f ms; "
            "median %.3f s with the callback, %.3f s without" % (
                os.path.basename(archive), rate, 1000 * max(gaps), statistics.median(timings[True]),
                statistics.median(timings[False])))


def extract_silently(lib, archive, dest):
    r = module.Request()
    r.struct_size = module.ctypes.sizeof(module.Request)
    r.action = module.ACTION_EXTRACT
    r.zip_file = os.fsencode(archive)
    r.destination = os.fsencode(dest)
    r.file_spec = b"*.*"
    r.options = module.NO_DIRECTORY_NAMES
    status, error, seconds = lib.call(r)
    return status, error, seconds, []


def replace_in_place(bin_dir, archive, work, runs):
    """Without Save Current Data the old files are moved out and deleted after the new ones
    are in place and the summary is printed: a restore over a folder that holds the same
    archive's files, timed to its first report of deleting (the summary comes just before)
    and to its end, against the same restore into an empty folder."""
    tool = vok_tool(bin_dir)
    placed, whole, empty = [], [], []
    for _ in range(runs):
        reports, start, end = restore_logged(tool, archive, work, None, True)
        deleting = [ns for phase, _, _, ns in reports if phase == "deleting"]
        placed.append(((deleting[0] if deleting else end) - start) / 1e9)
        whole.append((end - start) / 1e9)
        _, start, end = restore_logged(tool, archive, work, None, False)
        empty.append((end - start) / 1e9)
    p, w, e = statistics.median(placed), statistics.median(whole), statistics.median(empty)
    return ("- restore without Save Current Data over the %d files of %s: data in place and summary "
            "printed after %.3f s (%.2f x the %.3f s into an empty folder; goal <= 1.5), the old files "
            "deleted after %.3f s (median of %d)" % (expected_files(archive)[0], os.path.basename(archive), p,
                                                   p / e, e, w, runs))


def workers_knee(bin_dir, archive, work, runs, pin):
    """Workers that create files in one folder queue on its lock: the module extracting an
    archive of tiny members, all in one folder, with 1 to 8 workers, wall and CPU time, median
    of runs. Where more workers stop paying is the knee the pool keeps to."""
    import resource
    if pin:
        os.sched_setaffinity(0, [int(c) for c in pin.split(",")])
    lib = module.Module(os.path.join(bin_dir, "libdunzip32.so"))
    out = ["| workers, %s | wall s | CPU s |" % os.path.basename(archive), "|---:|---:|---:|"]
    for threads in (1, 2, 3, 4, 6, 8):
        walls, cpus = [], []
        for _ in range(runs):
            dest = tempfile.mkdtemp(dir=work)
            settle()
            before = resource.getrusage(resource.RUSAGE_SELF)
            status, error, seconds, _ = lib.extract(archive, dest, threads)
            after = resource.getrusage(resource.RUSAGE_SELF)
            if status != 0:
                sys.exit("%s: %s" % (archive, error))
            walls.append(seconds)
            cpus.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
            shutil.rmtree(dest)
        out.append("| %d | %.3f | %.3f |" % (threads, statistics.median(walls), statistics.median(cpus)))
    return "\n".join(out)


PHASES = ["extracting", "flushing", "moving-out", "placing", "deleting"]


def restore_logged(tool, archive, work, pin, replace):
    """One restore by vok-restore with VOK_PROGRESS_LOG set: [(phase, done, total, ns)], the
    moment it was started and the moment it ended, on the clock the log uses. replace: over a
    folder already holding the archive's files, without Save Current Data."""
    root = tempfile.mkdtemp(dir=work)
    dest, scratch = os.path.join(root, "out"), os.path.join(root, "scratch")
    os.makedirs(dest)
    os.makedirs(scratch)
    argv, env, _ = tool.command(archive, dest, scratch)
    if replace:
        subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
        argv = argv + ["--no-save"]
    log = os.path.join(scratch, "progress.log")
    env = dict(env, VOK_PROGRESS_LOG=log)
    if pin:
        argv = ["taskset", "-c", pin] + argv
    settle()
    start = time.monotonic_ns()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
    end = time.monotonic_ns()
    reports = []
    with open(log) as f:
        for line in f:
            phase, done, total, ns = line.split()
            reports.append((phase, int(done), int(total), int(ns)))
    shutil.rmtree(root)
    return reports, start, end


def longest_gaps(reports, start, end):
    """The longest wait, in ms, before each report, counted to the phase it reports, with
    the wait for the first report ("start") and after the last one ("end")."""
    gaps = {"start": (reports[0][3] - start) / 1e6 if reports else (end - start) / 1e6}
    for (_, _, _, before), (phase, _, _, at) in zip(reports, reports[1:]):
        gaps[phase] = max(gaps.get(phase, 0.0), (at - before) / 1e6)
    if reports:
        gaps["end"] = (end - reports[-1][3]) / 1e6
    return gaps


def progress_gaps(bin_dir, corpus, shapes, work, pin, runs):
    """The goal: no gap over 250 ms between progress reports in any phase. Each shape is
    restored into a new folder, and small.zip once more over a folder holding its 20,000
    files, without Save Current Data (the files moved out, then deleted)."""
    tool = vok_tool(bin_dir)
    cases = [(s, s, False) for s in shapes if os.path.exists(os.path.join(corpus, s + ".zip"))]
    cases.append(("small over its 20,000 files, -d", "small", True))
    columns = ["start"] + PHASES + ["end"]
    out = ["| longest gap, ms (%d runs) | %s |" % (runs, " | ".join(c.replace("-", " ") for c in columns)),
           "|---|" + "---:|" * len(columns)]
    worst = 0.0
    for label, shape, replace in cases:
        print("progress gaps: %s ..." % label, file=sys.stderr, flush=True)
        archive = os.path.join(corpus, shape + ".zip")
        subprocess.run(["cat", archive], stdout=subprocess.DEVNULL, check=True)
        gaps = {}
        for _ in range(runs):
            reports, start, end = restore_logged(tool, archive, work, pin, replace)
            for phase, ms in longest_gaps(reports, start, end).items():
                gaps[phase] = max(gaps.get(phase, 0.0), ms)
        worst = max([worst] + [gaps[p] for p in PHASES if p in gaps])
        out.append("| %s | %s |" % (label, " | ".join("%.0f" % gaps[c] if c in gaps else "–" for c in columns)))
    out.append("")
    out.append("- longest gap between two reports in any phase: %.0f ms (goal ≤ 250) %s" % (
        worst, "met" if worst <= 250 else "NOT MET"))
    return "\n".join(out)


def memory_of(bin_dir, archive, work):
    """GNU time -v on one restore, for the report: its peak resident memory."""
    tool = vok_tool(bin_dir)
    root = tempfile.mkdtemp(dir=work)
    dest, scratch = os.path.join(root, "out"), os.path.join(root, "scratch")
    os.makedirs(dest)
    os.makedirs(scratch)
    argv, env, _ = tool.command(archive, dest, scratch)
    settle()
    done = subprocess.run(["/usr/bin/time", "-v"] + argv, env=env, check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    shutil.rmtree(root)
    peak = next(line.split(":")[1].strip() for line in done.stderr.splitlines() if "Maximum resident" in line)
    return "- GNU time -v, restore of %s (%d MB of data, %d MB archive): Maximum resident set size %s KB" % (
        os.path.basename(archive), expected_files(archive)[1] // MB, os.path.getsize(archive) // MB, peak)


def first_report(bin_dir, archive, work, runs, pin):
    """How soon a user sees motion: from the module's call to its first progress report (the
    directory's reading is a phase of its own), and to the first report of members; median of runs."""
    if pin:
        os.sched_setaffinity(0, [int(c) for c in pin.split(",")])
    lib = module.Module(os.path.join(bin_dir, "libdunzip32.so"))
    first, members, whole = [], [], []
    for _ in range(runs):
        dest = tempfile.mkdtemp(dir=work)
        settle()
        phases = []
        status, error, seconds, stamps = lib.extract(archive, dest, on_progress=lambda p: phases.append(p.phase))
        if status != 0:
            sys.exit("%s: %s" % (archive, error))
        first.append(stamps[0] if stamps else seconds)
        members.append(next((t for t, ph in zip(stamps, phases) if ph == module.PHASE_EXTRACTING), seconds))
        whole.append(seconds)
        shutil.rmtree(dest)
    return "| %s | %.0f | %.0f | %.3f |" % (os.path.basename(archive), 1000 * statistics.median(first),
                                           1000 * statistics.median(members), statistics.median(whole))


@contextlib.contextmanager
def ext4_in_ram(size):
    """An ext4 file system on a loop device whose image lies in tmpfs, mounted for the runs;
    None where the machine does not allow it (no root, no loop devices), with the reason."""
    image = "/dev/shm/vok-bench-ext4.img"
    mount = tempfile.mkdtemp(prefix="vok-bench-ext4-")
    device = None
    try:
        with open(image, "wb") as f:
            f.truncate(size)  # sparse: RAM only for what the runs write
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
        device = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                                text=True).stdout.strip()
        subprocess.run(["mount", device, mount], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        why = e.stderr.decode(errors="replace").strip() if isinstance(e, subprocess.CalledProcessError) else str(e)
        if device:
            subprocess.run(["losetup", "-d", device])
        os.unlink(image) if os.path.exists(image) else None
        os.rmdir(mount)
        yield None, why or str(e)
        return
    try:
        yield mount, ""
    finally:
        subprocess.run(["umount", mount])
        subprocess.run(["losetup", "-d", device])
        os.unlink(image)
        os.rmdir(mount)


def compare(a, pin, work):
    rows = []
    os.makedirs(work, exist_ok=True)
    peers = ["unzip", "bsdtar", "7z"] + (["7zz"] if shutil.which("7zz") else [])
    for shape in a.shapes.split(","):
        archive = os.path.join(a.corpus, shape + ".zip")
        # Twice the data is measured for vok-restore; unzip stays in as the yardstick.
        names = peers if "x" not in shape else ["unzip"]
        tools = [vok_tool(a.bin)] + [TOOLS[n] for n in names] + [limit_tool(archive, work)]
        if a.baseline:
            tools.insert(1, vok_tool(a.baseline, "vok-restore (baseline)"))
        print("measuring %s in %s ..." % (shape, work), file=sys.stderr, flush=True)
        rows += measure(shape, archive, tools, a.runs, work, pin)
    shutil.rmtree(work, ignore_errors=True)
    return rows


def on_ram(a, pin):
    """The same table with every run writing into RAM: tmpfs, which flushes nothing, and ext4
    on a loop device in RAM, which flushes as a disk would at memory speed."""
    print("%d runs each, interleaved; %s; written to RAM\n" % (a.runs, "pinned to cores " + pin if pin else "all cores"))
    print("### tmpfs\n")
    print(table(compare(a, pin, "/dev/shm/vok-bench-run")))
    biggest = max(expected_files(os.path.join(a.corpus, s + ".zip"))[1] for s in a.shapes.split(","))
    with ext4_in_ram(3 * biggest + (1 << 30)) as (mount, why):
        print("\n### ext4 on a loop device in RAM\n")
        print(table(compare(a, pin, os.path.join(mount, "run"))) if mount else "not measured: " + why)


def main():
    a = parse()
    os.makedirs(a.work, exist_ok=True)
    pin = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[: a.cores]) if a.cores else ""
    if a.first_report:
        print("| archive | first report, ms | first report of members, ms | whole call, s |\n|---|---:|---:|---:|")
        for archive in a.first_report.split(","):
            print(first_report(a.bin, archive, a.work, a.runs, pin))
        shutil.rmtree(a.work, ignore_errors=True)
        return
    if a.ram:
        on_ram(a, pin)
        return
    if a.knee:
        print(workers_knee(a.bin, a.knee, a.work, a.runs, pin))
        shutil.rmtree(a.work, ignore_errors=True)
        return
    if a.progress_only:
        print(progress_gaps(a.bin, a.corpus, a.shapes.split(","), a.work, pin, a.runs))
        shutil.rmtree(a.work, ignore_errors=True)
        return
    rows = compare(a, pin, a.work)
    os.makedirs(a.work, exist_ok=True)
    print("%d runs each, interleaved; %s\n" % (a.runs, "pinned to cores " + pin if pin else "all cores"))
    print(table(rows))
    print()
    print(goals(rows, a.cores))
    if a.extras:
        table_zip = os.path.join(a.corpus, "table.zip")
        one = table_zip if os.path.exists(table_zip) else os.path.join(a.corpus, "large.zip")
        print(inflate_alone(a.bin, one, pin))
        for shape in ("random", "randomhalf"):
            if shape in a.shapes.split(","):
                print(inflate_alone(a.bin, os.path.join(a.corpus, shape + ".zip"), pin))
        print(progress_cadence(a.bin, os.path.join(a.corpus, "large.zip"), a.work, pin))
        print(replace_in_place(a.bin, os.path.join(a.corpus, "small.zip"), a.work, 3))
        shapes = [s for s in a.shapes.split(",") if s in ("small", "skewed", "large", "table")]
        print(progress_gaps(a.bin, a.corpus, shapes, a.work, pin, 3))
        print(memory_of(a.bin, os.path.join(a.corpus, "largex2.zip" if not a.cores else "large.zip"), a.work))
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
