#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined sanitizers) and runs each
# in turn, starting from the checked-in corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET=SECONDS ...]
#
# SECONDS (default 60) is every target's run; TARGET=SECONDS gives one target its own
# (0 skips it), e.g. `scripts/fuzz.sh 60 hive_file=600 reg_file=0`. A crash, a memory
# use above 1 GiB or a leak stops the run with the input saved under
# build/fuzz/artifacts/. Each target's figures are printed at its end.
#
# FUZZ_KEEP=DIR keeps the corpus each target ends with under DIR/<target> (new inputs
# included), for merging into fuzz/corpus with -merge=1.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
declare -A own=()
for arg in "$@"; do
  case "$arg" in
    *=*)
      name=${arg%%=*}
      value=${arg#*=}
      [[ "$value" =~ ^[0-9]+$ ]] || { echo "fuzz: $arg: seconds must be a whole number" >&2; exit 2; }
      own[$name]=$value
      ;;
    *)
      [[ "$arg" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] [TARGET=SECONDS ...]" >&2; exit 2; }
      seconds=$arg
      ;;
  esac
done

targets=$(sed -n 's/^set(SYSVARS_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
for name in "${!own[@]}"; do
  [[ " $targets " == *" $name "* ]] || { echo "fuzz: no target $name (targets: $targets)" >&2; exit 2; }
done

scripts/setup-debian.sh fuzz
cmake --preset fuzz >/dev/null
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build --preset fuzz --target "${build_targets[@]}"
mkdir -p build/fuzz/artifacts

# libFuzzer's scheduler keeps every feature seen fewer than a threshold of times (255 by
# default) in a list that it searches for every feature of every run. With the getters
# and setters written out per variable the targets have tens of thousands of features,
# and a grown corpus spent most of its time in that search; with a threshold of 8 the
# list stays short, and back-to-back runs found more in the same time. reg_file's cost
# grows with its inputs' length: up to 2 KiB (dozens of lines, every construct of the
# format) it keeps its edges at twice the speed of the default 4 KiB.
tuning=-entropic_feature_frequency_threshold=8
declare -A own_tuning=([reg_file]=-max_len=2048)

for t in $targets; do
  run=${own[$t]:-$seconds}
  [ "$run" -gt 0 ] || continue
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$work/"
  echo "fuzz: $t for ${run} s"
  log=$(mktemp)
  # The targets' own output is muted (close_fd_mask); libFuzzer still reports a crash.
  status=0
  # shellcheck disable=SC2086 # a target's own tuning is one word or none
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/bin/"fuzz_$t" -max_total_time="$run" -close_fd_mask=3 \
    "$tuning" ${own_tuning[$t]:-} -rss_limit_mb=1024 -artifact_prefix=build/fuzz/artifacts/"$t"- \
    -print_final_stats=1 "$work" >"$log" 2>&1 || status=$?
  # Figures: executions, speed, coverage at the end, peak memory; or what went wrong.
  grep -E '^(==[0-9]+==ERROR|SUMMARY|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
    "$log" || true
  grep -E '^#[0-9]+[[:space:]]+(DONE|pulse)' "$log" | tail -1 | sed 's/^/fuzz: last: /' || true
  if [ -n "${FUZZ_KEEP:-}" ]; then
    mkdir -p "$FUZZ_KEEP/$t"
    cp -r "$work/." "$FUZZ_KEEP/$t/"
  fi
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    rm -f "$log"
    echo "fuzz: $t failed"
    exit 1
  fi
  rm -f "$log"
done
