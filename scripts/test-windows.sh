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
# One test at a time: under Wine every test shares the one user registry, and a store
# test starts by clearing the profiles that another test may be using.
ctest --preset windows --parallel 1
