#!/usr/bin/env python3
"""Peak memory of `sysvars log` over a large change history, against the same command
over a small one and against `get` on the same hive: the ratios say whether memory
grows with the table (it should not: rows are read and printed one at a time).

The history holds rows as an earlier version wrote them, each keeping two values of
2 MiB (the worst a history could hold then): ROWS of them, and ten for the small one.
Peak resident sets come from GNU time (/usr/bin/time).

  bench/history_log_memory.py [TOOL] [ROWS]      (build/release/bin/sysvars, 400)
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

VALUE = 2 << 20
KEY = "Software\\Orka\\Profiles\\Default\\Config"


def measure(tool, hive, args):
    """Peak resident set (KiB) and wall time (s) of one run of the tool."""
    run = subprocess.run(["/usr/bin/time", "-f", "%M %e", tool, "--hive", hive] + args,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         check=True)
    kib, seconds = run.stderr.strip().splitlines()[-1].split()
    return int(kib), float(seconds)


def make_hive(tool, folder, rows):
    path = os.path.join(folder, "hive-%d.sqlite3" % rows)
    subprocess.run([tool, "--hive", path, "set", "GRIPSIZE", "7"], check=True,
                   stdout=subprocess.DEVNULL)
    db = sqlite3.connect(path)
    now = int(time.time() * 1e6)
    for i in range(rows):
        db.execute(
            "INSERT INTO reg_history(time_us, path_fold, path, name, before_type, before_data,"
            " after_type, after_data, writer, pid, cause) VALUES(?, ?, ?, 'GRIPSIZE', 3,"
            " zeroblob(?), 3, zeroblob(?), 'bench', 1, 'set')",
            (now + i, KEY.upper(), KEY, VALUE, VALUE))
    db.commit()
    db.close()
    return path


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/sysvars"
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    folder = tempfile.mkdtemp(prefix="sysvars-log-memory-")
    try:
        small, large = make_hive(tool, folder, 10), make_hive(tool, folder, rows)
        base = measure(tool, large, ["get", "GRIPSIZE"])[0]
        print("| command | rows | peak RSS | time | RSS / get | RSS / 10 rows |")
        print("|---|---|---|---|---|---|")
        for label, args in (("log GRIPSIZE", ["log", "GRIPSIZE"]), ("--json log", ["--json", "log"])):
            few = measure(tool, small, args)
            many = measure(tool, large, args)
            for n, (kib, seconds) in ((10, few), (rows, many)):
                print("| `%s` | %d | %.1f MiB | %.2f s | %.2f× | %.2f× |" %
                      (label, n, kib / 1024, seconds, kib / base, kib / few[0]))
        print("`get GRIPSIZE`: %.1f MiB" % (base / 1024))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
