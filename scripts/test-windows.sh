#!/usr/bin/env bash
# Installs what is missing, cross-builds Sysvars.dll, the stand-ins, the tools and the
# tests for 64-bit Windows with mingw-w64, and runs the suite under Wine with a private
# Wine prefix in the build tree (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh windows
cmake --preset windows
cmake --build --preset windows
# The first start of a Wine prefix takes a while; do it once before the tests.
build/windows/wine-run cmd /c exit >/dev/null 2>&1 || true
ctest --preset windows
