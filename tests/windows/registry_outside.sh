#!/usr/bin/env bash
# The registry from outside: values set through Sysvars.dll look, to Wine's own reg.exe,
# exactly as the registry store lays them out; and .reg files travel both ways between
# the Linux hive (sysvars) and the Windows registry (regedit), reading back identically.
#   registry_outside.sh NATIVE_SYSVARS WINDOWS_SYSVARS WINE_LAUNCHER WORK_DIR
# Exits 77 (skipped) when the native program has not been built.
set -euo pipefail
[ -x "$1" ] || { echo "no native sysvars at $1: skipped"; exit 77; }
native=$(realpath "$1") windows=$(realpath "$2") wine=$(realpath "$3") work=$(realpath -m "$4")
rm -rf "$work" && mkdir -p "$work" && cd "$work"

fail() { echo "FAIL: $*"; exit 1; }
win() { "$wine" "$windows" "$@" | tr -d '\r'; }

profile='Software\Orka\Profiles\Outside'
# SCREENPOS is read-only at the command line (set --force); POLARANG in radians (r).
sets=(GRIPSIZE 9  OSMODE -7  LWDISPSCALE 0.5  POLARANG 0.25r  BASEFILE 'C:\x y.dwt'
      WNDSMAIN 100,200  SCREENPOS 1,2,3  BKGCOLOR RGB:1,2,3)
names=(GRIPSIZE OSMODE LWDISPSCALE POLARANG BASEFILE WNDSMAIN SCREENPOS BKGCOLOR)

# 1. Set every family through the DLL; reg.exe shows the types and bytes of the layout.
for ((i = 0; i < ${#sets[@]}; i += 2)); do
  win --profile "$profile" set --force "${sets[i]}" -- "${sets[i+1]}" >/dev/null
done
"$wine" reg query "HKCU\\$profile\\Config" | tr -d '\r' > query.txt
expect() {  # NAME TYPE DATA as reg query prints them
  grep -Eq "^ +$1 +$2 +$3\$" query.txt || fail "$1: expected $2 $3, reg query says: $(grep -E "^ +$1 " query.txt)"
}
expect GRIPSIZE REG_DWORD 0x9
expect OSMODE REG_DWORD 0xfffffff9
expect LWDISPSCALE REG_BINARY 000000000000E03F
expect POLARANG REG_BINARY 000000000000D03F
expect WNDSMAIN REG_BINARY 00000000000059400000000000006940
expect SCREENPOS REG_BINARY 000000000000F03F00000000000000400000000000000840
expect BKGCOLOR REG_DWORD 0xc2010203
expect BASEFILE REG_SZ 'C:\\x y\.dwt'
# (That the string's data carries its NUL is checked by the store's tests on Windows.)
"$wine" reg export "HKCU\\$profile\\Config" wine.reg /y >/dev/null
iconv -f UTF-16LE -t UTF-8 wine.reg | tr -d '\r' > wine.txt
grep -q '^"BASEFILE"="C:\\\\x y.dwt"$' wine.txt || fail "BASEFILE in reg export: $(grep BASEFILE wine.txt)"

# 2. Windows -> Linux: reg.exe's export imports into a fresh hive and reads back the same.
# SCREENPOS is read-only for import as for set.
"$native" --hive back.sqlite3 --profile "$profile" import --force wine.reg >/dev/null
for n in "${names[@]}"; do
  a=$(win --profile "$profile" get "$n")
  b=$("$native" --hive back.sqlite3 --profile "$profile" get "$n")
  [ "$a" = "$b" ] || fail "$n: windows '$a', linux after import '$b'"
done

# 3. Linux -> Windows: sysvars' export imports with regedit and reads back through the DLL.
linux='Software\Orka\Profiles\FromLinux'
for ((i = 0; i < ${#sets[@]}; i += 2)); do
  "$native" --hive linux.sqlite3 --profile "$linux" set --force "${sets[i]}" -- "${sets[i+1]}" >/dev/null
done
"$native" --hive linux.sqlite3 --profile "$linux" set GRIPSIZE 17 >/dev/null
"$native" --hive linux.sqlite3 --profile "$linux" export linux.reg >/dev/null
"$wine" regedit /S linux.reg
for n in "${names[@]}"; do
  a=$("$native" --hive linux.sqlite3 --profile "$linux" get "$n")
  b=$(win --profile "$linux" get "$n")
  [ "$a" = "$b" ] || fail "$n: linux '$a', windows after regedit '$b'"
done
echo "registry from outside: ok"
