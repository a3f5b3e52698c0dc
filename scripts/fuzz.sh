#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined sanitizers) and runs each
# for the given number of seconds (default 60), starting from the checked-in corpus. A
# crash stops the run with the input saved under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup-debian.sh fuzz
cmake --preset fuzz >/dev/null
targets=$(sed -n 's/^set(SYSVARS_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build --preset fuzz --target "${build_targets[@]}"
mkdir -p build/fuzz/artifacts
for t in $targets; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$work/"
  echo "fuzz: $t for ${seconds} s"
  # The targets' own output is muted (close_fd_mask); libFuzzer still reports a crash.
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/bin/"fuzz_$t" -max_total_time="$seconds" -close_fd_mask=3 \
    -artifact_prefix=build/fuzz/artifacts/"$t"- -print_final_stats=1 "$work" 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|==[0-9]+==ERROR|SUMMARY)' || true
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  [ "$status" -eq 0 ] || { echo "fuzz: $t failed"; exit 1; }
done
