#!/usr/bin/env bash
# Installs what is missing, builds with the given preset (default: debug) and runs every
# test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
scripts/setup-debian.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
