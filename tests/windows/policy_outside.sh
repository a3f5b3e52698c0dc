#!/usr/bin/env bash
# Group Policy's place, written with Wine's own reg.exe: a lock and a default under
# HKEY_LOCAL_MACHINE\Software\Policies hold for the Windows build of sysvars.
#   policy_outside.sh WINDOWS_SYSVARS WINE_LAUNCHER
set -euo pipefail
windows=$(realpath "$1") wine=$(realpath "$2")

fail() { echo "FAIL: $*"; exit 1; }
win() { "$wine" "$windows" --profile 'Software\Orka\Profiles\Outside' "$@" 2>&1 | tr -d '\r'; }
# The value alone: get says a lock on stderr.
value() { "$wine" "$windows" --profile 'Software\Orka\Profiles\Outside' get "$1" 2>/dev/null | tr -d '\r'; }
policies='HKLM\Software\Policies\Orka'
cleanup() { "$wine" reg delete "$policies" /f >/dev/null 2>&1 || true; }
trap cleanup EXIT
cleanup

"$wine" reg add "$policies\\Profiles\\Outside\\Config\\Locked" /v GRIPSIZE /t REG_DWORD /d 7 /f >/dev/null
"$wine" reg add "$policies\\Profiles\\*\\Config" /v PICKBOX /t REG_DWORD /d 4 /f >/dev/null

[ "$(value GRIPSIZE)" = 7 ] || fail "GRIPSIZE: the lock does not hold: $(win get GRIPSIZE)"
out=$(win set GRIPSIZE 9) && fail "a locked GRIPSIZE took 9"
case "$out" in *"GRIPSIZE is locked by policy (HKEY_LOCAL_MACHINE\\Software\\Policies\\Orka\\Profiles\\Outside\\Config\\Locked)"*) ;;
  *) fail "set GRIPSIZE 9 says: $out" ;; esac
win reset PICKBOX >/dev/null
[ "$(value PICKBOX)" = 4 ] || fail "PICKBOX: the default of every profile is not taken: $(win get PICKBOX)"
win describe PICKBOX | grep -q "default from policy (HKEY_LOCAL_MACHINE" || fail "describe PICKBOX: $(win describe PICKBOX)"
echo "policy from outside: ok"
