#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the sysvars program with
# the given arguments. The build's progress goes to stderr: stdout is the program's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh >&2
[[ -f build/release/build.ninja ]] || cmake --preset release >&2
if ninja -C build/release -n 2>/dev/null | grep -q '^\['; then  # something to build
  echo "run.sh: building the release preset (a first build takes several minutes)" >&2
  cmake --build --preset release >&2
fi
exec build/release/bin/sysvars "$@"
