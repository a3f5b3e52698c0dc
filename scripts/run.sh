#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the sysvars program with
# the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exec build/release/bin/sysvars "$@"
