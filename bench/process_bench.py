#!/usr/bin/env python3
"""Whole `sysvars` commands beside their floors: C programs that open the hive with SQLite
and read or upsert one value, and `gsettings get`/`set` where installed. CPU time is
user + system of the child (getrusage), the median of interleaved rounds in random
order; instructions are callgrind's count of the whole process. Writes rows in the
benchmark library's JSON form. Usage: process_bench.py BIN_DIR OUT_JSON [ROUNDS]"""
import json, os, random, re, shutil, subprocess, sys, tempfile

bin_dir, out_path = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 40
work = tempfile.mkdtemp(prefix="sysvars-process-bench-")
hive = os.path.join(work, "registry.sqlite3")
env = dict(os.environ, SYSVARS_HIVE=hive)
env.pop("SYSVARS_PROFILE", None)
tool = os.path.join(bin_dir, "sysvars")
floor_get, floor_set = os.path.join(bin_dir, "floor_get"), os.path.join(bin_dir, "floor_set")

gsettings = shutil.which("gsettings")
schema = ["org.gnome.desktop.interface", "cursor-size"]
if gsettings and subprocess.run([gsettings, "get"] + schema, capture_output=True).returncode:
    gsettings = None  # no schema to read: the row is left out

subprocess.run([tool, "set", "GRIPSIZE", "5"], env=env, check=True, capture_output=True)

flip = {"n": 0}
def value():  # every set changes the value, as a user's set does
    flip["n"] += 1
    return str(5 + flip["n"] % 2)

# name -> (argv maker)
commands = {
    "floor_get": lambda: [floor_get, hive, "GRIPSIZE"],
    "floor_set": lambda: [floor_set, hive, "GRIPSIZE", value()],
    "sysvars_get": lambda: [tool, "get", "GRIPSIZE"],
    "sysvars_set": lambda: [tool, "set", "GRIPSIZE", value()],
    "sysvars_list": lambda: [tool, "list"],
    "sysvars_describe": lambda: [tool, "describe", "GRIPSIZE"],
    "sysvars_dump": lambda: [tool, "dump"],
}
if gsettings:
    commands["gsettings_get"] = lambda: [gsettings, "get"] + schema
    commands["gsettings_set"] = lambda: [gsettings, "set"] + schema + [str(23 + flip["n"] % 2)]

def cpu_ns(argv):
    with open(os.devnull, "w") as null:
        p = subprocess.Popen(argv, env=env, stdout=null, stderr=null)
        _, status, usage = os.wait4(p.pid, 0)
    if status:
        sys.exit("process_bench: %s failed" % " ".join(argv))
    return (usage.ru_utime + usage.ru_stime) * 1e9

def wall_and_cpu(argv):
    import time
    start = time.perf_counter()
    cpu = cpu_ns(argv)
    return cpu, (time.perf_counter() - start) * 1e9

samples = {name: [] for name in commands}
for _ in range(rounds):
    order = list(commands)
    random.shuffle(order)
    for name in order:
        samples[name].append(wall_and_cpu(commands[name]()))

def instructions(argv):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                       env=env, capture_output=True, text=True)
    m = re.search(r"Collected : (\d+)", r.stderr)
    return int(m.group(1)) if m else None

def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] if len(xs) % 2 else (xs[len(xs) // 2 - 1] + xs[len(xs) // 2]) / 2

counted = {name: instructions(make()) for name, make in commands.items()} \
    if shutil.which("valgrind") else {}

# row name, measured command, baseline row, target ratio
rows = [("floor_get", "floor_get", None, None), ("floor_set", "floor_set", None, None)]
if gsettings:
    rows += [("gsettings_get", "gsettings_get", None, None),
             ("gsettings_set", "gsettings_set", None, None)]
for cmd, floor in (("get", "floor_get"), ("set", "floor_set"), ("list", "floor_get"),
                   ("describe", "floor_get")):
    rows.append(("sysvars_" + cmd, "sysvars_" + cmd, floor, "2"))
    if gsettings and cmd in ("get", "set"):
        rows.append(("sysvars_%s_vs_gsettings" % cmd, "sysvars_" + cmd, "gsettings_" + cmd,
                     "1"))
rows.append(("sysvars_dump", "sysvars_dump", "floor_get", "3"))

out = []
for i, (row, cmd, base, target) in enumerate(rows):
    cpu = median([c for c, _ in samples[cmd]])
    wall = median([w for _, w in samples[cmd]])
    entry = {"name": row, "run_name": row, "aggregate_name": "median", "time_unit": "ns",
             "cpu_time": cpu, "real_time": wall, "family_index": i,
             "per_family_instance_index": 0,
             "label": "vs %s <= %s" % (base, target) if base else ""}
    if counted.get(cmd) is not None:
        entry["instructions"] = counted[cmd]
    out.append(entry)
json.dump({"benchmarks": out}, open(out_path, "w"), indent=1)
shutil.rmtree(work)
