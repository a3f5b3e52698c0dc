#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: times (median of repeated runs)
# and, for the per-call benchmarks, instructions counted under callgrind, each figure
# beside its baseline from the same run. Prints the table and writes it to
# bench/README.md. BENCH_REPETITIONS (default 5) sets the repetitions. The repetitions of
# a program's benchmarks run interleaved in random order, so that a drift of the shared
# machine or its disk falls on a figure and its baseline alike.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh bench
cmake --preset release >/dev/null
cmake --build --preset release --target registry_bench session_bench policy_bench start_bench \
  hive_bench import_bench dxf_bench sysvars_tool floor_get floor_set

bin=build/release/bin
out=build/release/bench
rm -rf "$out" && mkdir -p "$out/callgrind"
reps="${BENCH_REPETITIONS:-5}"

for b in registry_bench session_bench policy_bench start_bench hive_bench import_bench dxf_bench; do
  echo "bench: $b" >&2
  "$bin/$b" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json >&2
done

# Whole commands beside their floors, in interleaved rounds (BENCH_PROCESS_ROUNDS, 40).
echo "bench: process_bench" >&2
python3 bench/process_bench.py "$bin" "$out/process_bench.json" "${BENCH_PROCESS_ROUNDS:-40}"

# Instructions of a fixed number of calls per benchmark, dumped by the benchmark itself.
for b in registry_bench session_bench policy_bench; do
  echo "bench: $b under callgrind" >&2
  valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$out/callgrind/$b.%p" "$bin/$b" \
    --benchmark_filter='Map|Cached|Unchanged|Get|Set' --benchmark_min_time=0.001 \
    >/dev/null 2>"$out/callgrind/$b.log"
done
# A get from a drawing costs the same whatever the drawing's size: a small one is counted.
echo "bench: dxf_bench under callgrind" >&2
SYSVARS_BENCH_DXF_MIB=1 valgrind --tool=callgrind --collect-atstart=no \
  --callgrind-out-file="$out/callgrind/dxf_bench.%p" "$bin/dxf_bench" \
  --benchmark_filter='Bytes|Get' --benchmark_min_time=0.001 \
  >/dev/null 2>"$out/callgrind/dxf_bench.log"

# The loads, counted over a few runs each (the dump's name says how many).
echo "bench: hive_bench loads under callgrind" >&2
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/callgrind/hive_bench.%p" \
  "$bin/hive_bench" --benchmark_filter='ColdLoad_Normal|RawColdInsert_Normal|WarmLoad/|RawWarmRead' \
  --benchmark_min_time=0.001 >/dev/null 2>"$out/callgrind/hive_bench.log"

python3 - "$out" "$(git rev-parse --short HEAD)" <<'PY'
import glob, json, os, re, sys, datetime
out, commit = sys.argv[1], sys.argv[2]
calls = 10000  # bench::kCountedCalls

rows = []  # (binary, name, label, median cpu ns, median real ns)
instr = {}
memory = []  # (binary, name, label, file MiB, peak MiB, peak per file byte)
order = []  # where each row's benchmark stands in its program: rows as the program lists them
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    binary = os.path.basename(path)[:-5]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        name = b["run_name"].split("/")[0]
        if "peak_MiB" in b:
            memory.append((binary, name, b.get("label", ""), b.get("file_MiB"), b["peak_MiB"],
                           b.get("peak_per_file_byte"), b.get("cpu_s")))
            continue
        if "instructions" in b:  # a whole process, counted by itself
            instr[(binary, name)] = b["instructions"]
        order.append((binary, b.get("family_index", 0), b.get("per_family_instance_index", 0)))
        rows.append((binary, name, b.get("label", ""), b["cpu_time"] * scale,
                     b["real_time"] * scale))

rows = [row for _, row in sorted(zip(order, rows), key=lambda pair: pair[0])]

for path in glob.glob(os.path.join(out, "callgrind", "*_bench.*")):
    if path.endswith(".log"):
        continue
    text = open(path, errors="replace").read()
    m = re.search(r"^desc: Trigger: Client Request: (\S+)", text, re.M)
    t = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    if m and t:
        name, _, runs = m.group(1).partition("@")
        instr[(os.path.basename(path).split(".")[0], name)] = int(t.group(1)) / int(runs or calls)

def fmt_time(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= f:
            return "%.3g %s" % (ns / f, unit)
    return "%.3g ns" % ns

times = {(b, n): (cpu, real) for b, n, _, cpu, real in rows}
lines = ["| benchmark | baseline | CPU time | baseline | ratio | wall time | baseline | ratio "
         "| instructions | baseline | ratio | target |",
         "|---|---|---|---|---|---|---|---|---|---|---|---|"]
for binary, name, label, cpu, real in rows:
    m = re.match(r"vs (\S+)(?: <= ([\d.]+))?", label or "")
    base = m.group(1) if m else None
    target = m.group(2) if m else None
    cells = ["%s `%s`" % (binary, name), "`%s`" % base if base else "—", fmt_time(cpu)]
    if base and (binary, base) in times:
        bcpu, breal = times[(binary, base)]
        cells += [fmt_time(bcpu), "%.2f×" % (cpu / bcpu), fmt_time(real), fmt_time(breal),
                  "%.2f×" % (real / breal)]
    else:
        cells += ["—", "—", fmt_time(real), "—", "—"]
    i, bi = instr.get((binary, name)), instr.get((binary, base))
    if i is not None:
        cells += ["%.0f" % i, "%.0f" % bi if bi else "—", "%.2f×" % (i / bi) if bi else "—"]
    else:
        cells += ["—", "—", "—"]
    if target:
        verdict = lambda ok: "met" if ok else "**not met**"
        t = float(target)
        parts = []
        # A whole process is held to its floor in CPU time; its instructions stand beside.
        if i is not None and bi and binary != "process_bench":
            parts.append("instructions " + verdict(i / bi <= t))
        if (binary, base) in times:
            parts.append("CPU time " + verdict(cpu / times[(binary, base)][0] <= t))
        cells.append("≤ %s×: %s" % (target, ", ".join(parts)))
    else:
        cells.append("—")
    lines.append("| " + " | ".join(cells) + " |")
# Peak resident memory of a program run, against the size of the file it reads.
if memory:
    lines += ["", "| benchmark | file | peak memory | ratio | target |", "|---|---|---|---|---|"]
    for binary, name, label, size, peak, ratio, cpu in memory:
        m = re.match(r"rss <= ([\d.]+)", label or "")
        c = re.match(r"cpu_s <= ([\d.]+)", label or "")
        target = "—"
        if m and ratio is not None:
            target = "≤ %s×: %s" % (m.group(1), "met" if ratio <= float(m.group(1)) else "**not met**")
        if c and cpu is not None:  # a whole run's CPU time, not memory
            target = "CPU %.3g s ≤ %s s: %s" % (cpu, c.group(1),
                                               "met" if cpu <= float(c.group(1)) else "**not met**")
        lines.append("| %s `%s` | %s | %.1f MiB | %s | %s |" % (
            binary, name, "%.1f MiB" % size if size else "—", peak,
            "%.2f×" % ratio if ratio is not None else "—", target))
table = "\n".join(lines)
print(table)

readme = os.path.join("bench", "README.md")
text = open(readme).read() if os.path.exists(readme) else ""
mark = "<!-- last run -->"
head = text.split(mark)[0] if mark in text else text
when = datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC")
open(readme, "w").write(head.rstrip() + "\n\n" + mark + "\n\nLast run: %s, commit %s.\n\n"
                        % (when, commit) + table + "\n")
PY
