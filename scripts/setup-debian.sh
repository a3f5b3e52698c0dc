#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, by package name, when missing.
# With "windows", also what the cross build and its tests under Wine need.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev sqlite3 libcli11-dev nlohmann-json3-dev libedit-dev python3-ezdxf)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = bench ]; then
  packages+=(valgrind python3 libglib2.0-bin gsettings-desktop-schemas)
fi
if [ "${1:-}" = windows ]; then
  # googletest ships the sources the cross build compiles for the target.
  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 googletest)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
