#!/usr/bin/env bash
# Wine's regedit as the referee of the .reg format: every case below is imported by
# `regedit /s` into one profile's key and by `sysvars import --force` into another, both
# keys starting from the same values, and the two keys must then hold the same types and
# bytes (compared as one `regedit /e` export of both writes them), or differ where the
# table says so and why (the README's import section lists the same).
#   regedit_differential.sh WINDOWS_SYSVARS WINE_LAUNCHER WORK_DIR
set -euo pipefail
windows=$(realpath "$1") wine=$(realpath "$2") work=$(realpath -m "$3")
rm -rf "$work" && mkdir -p "$work" && cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

# name | form | the tool's exit status | = (agree) or the reason they differ | body
# form: 4 REGEDIT4, 5 the 5.00 header in UTF-16LE with a byte-order mark, 5a the 5.00
# header in 8-bit text. The body is printf %b text after the header line; @K@ is the
# case's profile key (...\Profiles\DiffRefN\Config), @P@ the profile's own key. Every
# key starts with GRIPSIZE 9 and PICKBOX 4.
cases=(
  'utf16|5|0|=|\r\n[@K@]\r\n"GRIPSIZE"=dword:0000000c\r\n"BASEFILE"="D:\\\\T\\\\\\"A\\".dwt"\r\n"INSPOINT"=hex:00,00,00,00,00,00,f0,3f,00,00,00,00,00,00,00,40,00,00,\\\r\n  00,00,00,00,08,40\r\n'
  'lf|4|0|=|\n[@K@]\n"GRIPSIZE"=dword:0000000b\n"FONTALT"="a.shx"\n'
  'cr|4|0|=|\r[@K@]\r"GRIPSIZE"=dword:0000000b\r"FONTALT"="a.shx"\r'
  'eight-bit 5.00|5a|0|=|\r\n[@K@]\r\n"APERTURE"=dword:00000007\r\n'
  'trailing comma, one-digit bytes|4|0|=|\r\n[@K@]\r\n"INSPOINT"=hex:0,0,0,0,0,0,f0,3f,0,0,0,0,0,0,0,40,0,0,0,0,0,0,8,40,\r\n'
  'continuation with trailing spaces|4|0|=|\r\n[@K@]\r\n"INSPOINT"=hex:00,00,00,00,00,00,f0,3f,\\   \r\n   00,00,00,00,00,00,00,40,\\\t\r\n00,00,00,00,00,00,08,40\r\n'
  'deletion|4|0|=|\r\n[@K@]\r\n"GRIPSIZE"=-\r\n"NOSUCHVALUE"=-\r\n'
  'the last of two wins|4|0|=|\r\n[@K@]\r\n"PICKBOX"=dword:00000005\r\n"PICKBOX"=dword:00000006\r\n'
  'spaces around =|4|0|=|\r\n[@K@]\r\n  "PICKBOX" = dword:00000005\r\n"FONTALT"= "b.shx" ;note\r\n'
  'comment after the key|4|0|=|\r\n[@K@] ;note\r\n"PICKBOX"=dword:00000005\r\n'
  'space after dword:|4|0|=|\r\n[@K@]\r\n"PICKBOX"=dword: 00000007\r\n'
  '# comment line|4|0|=|\r\n# by hand\r\n[@K@]\r\n# here too\r\n"PICKBOX"=dword:00000005\r\n'
  'Ctrl-Z at the end|4|0|=|\r\n[@K@]\r\n"PICKBOX"=dword:00000005\r\n\x1a'
  'comment after a continuation|4|0|=|\r\n[@K@]\r\n"INSPOINT"=hex:00,00,00,00,00,00,f0,3f,\\ ;x\r\n  00,00,00,00,00,00,00,40,00,00,00,00,00,00,08,40\r\n'
  'blank and comment lines inside a value|4|0|=|\r\n[@K@]\r\n"INSPOINT"=hex:00,00,00,00,00,00,f0,3f,\\\r\n\r\n; the rest\r\n  00,00,00,00,00,00,00,40,00,00,00,00,00,00,08,40\r\n'
  'the file ends after a continuation|4|0|=|\r\n[@K@]\r\n"INSPOINT"=hex:00,00,00,00,00,00,f0,3f,00,00,00,00,00,00,00,40,\\\r\n  00,00,00,00,00,00,08,40,\\'
  'a value before the first key|4|0|=|\r\n"PICKBOX"=dword:00000001\r\n[@K@]\r\n"GRIPSIZE"=dword:00000002\r\n'
  '\\n and \\r|4|0|=|\r\n[@K@]\r\n"BASEFILE"="a\\nb\\rc.dwt"\r\n'
  'a single-backslash path|4|0|=|\r\n[@K@]\r\n"BASEFILE"="C:\\Program Files\\Orka\\a.dwt"\r\n'
  '\\0 in text|4|4|Wine'"'"'s regedit stops reading the file at \\0; the tool skips that line alone|\r\n[@K@]\r\n"BASEFILE"="a\\0b"\r\n"PICKBOX"=dword:00000005\r\n'
  'Windows-1252 text|4|0|=|\r\n[@K@]\r\n"BASEFILE"="Gr\xf6\xdfe \x80.dwt"\r\n'
  'Windows-1252 hex(1) text|4|0|=|\r\n[@K@]\r\n"FONTALT"=hex(1):e9,74,e9,2e,73,68,78,00\r\n'
  'UTF-8 text|4|0|a REGEDIT4 file that is valid UTF-8 is read as UTF-8, not in the Windows code page|\r\n[@K@]\r\n"BASEFILE"="Gr\xc3\xb6\xc3\x9fe.dwt"\r\n'
  'UTF-16 text|5|0|=|\r\n[@K@]\r\n"BASEFILE"="Größe €𝄞.dwt"\r\n'
  'a long line|4|0|=|\r\n[@K@]\r\n"BASEFILE"="LONGTEXT"\r\n'
  'deleting the key|4|0|=|\r\n[-@K@]\r\n'
  'deleting the key and filling it again|4|0|=|\r\n[-@K@]\r\n[@K@]\r\n"APERTURE"=dword:00000008\r\n'
  'a branch as regedit /e writes it|5|0|=|\r\n[@P@]\r\n\r\n[@K@]\r\n"APERTURE"=dword:00000008\r\n\r\n'
  'unreadable lines|4|4|=|\r\n[@K@]\r\nGRIPSIZE=5\r\n"PICKBOX"=dword:123456789\r\n"APERTURE"=DWORD:00000002\r\n"INSPOINT"=hex:00 ,01\r\n"FONTALT"="x" junk\r\n"GRIPSIZE"=dword:00000003\r\n'
  'an unreadable value over lines|4|4|=|\r\n[@K@]\r\n"INSPOINT"=hex:00,00,\\\r\n# no comment\r\n  00,00\r\n"GRIPSIZE"=dword:00000003\r\n'
  'a key without ]|4|4|=|\r\n[@K@\r\n"GRIPSIZE"=dword:00000003\r\n'
  'out of range|4|4|the catalogue refuses a value out of its range|\r\n[@K@]\r\n"GRIPSIZE"=dword:00000100\r\n"PICKBOX"=dword:00000005\r\n'
  'no such variable|4|4|the catalogue refuses a name it does not know|\r\n[@K@]\r\n"NOTAVARIABLE"=dword:00000001\r\n'
  'wrong type|4|4|the catalogue refuses a value of the wrong type|\r\n[@K@]\r\n"GRIPSIZE"=hex:01\r\n'
  'another key|4|4|values outside the profile key are not the profile'"'"'s|\r\n[@K@]\r\n"PICKBOX"=dword:00000005\r\n[@P@\\Other]\r\n"PICKBOX"=dword:00000006\r\n'
)

root='HKEY_CURRENT_USER\Software\Orka\Profiles'
key() { printf '%s\\Diff%s%02d\\Config' "$root" "$1" "$2"; }  # SIDE N
long=$(head -c 100000 /dev/zero | tr '\0' 'L')
{
  printf 'REGEDIT4\r\n\r\n'
  for ((i = 0; i < ${#cases[@]}; i++)); do
    for side in Ref Tool; do
      printf '[-%s]\r\n' "${root}\\Diff${side}$(printf %02d $i)"
      printf '[%s]\r\n"GRIPSIZE"=dword:00000009\r\n"PICKBOX"=dword:00000004\r\n' "$(key $side $i)"
    done
  done
} > seed.reg
for ((i = 0; i < ${#cases[@]}; i++)); do
  IFS='|' read -r name form status outcome body <<< "${cases[i]}"
  k=$(key Ref $i) p=${root}\\DiffRef$(printf %02d $i)
  # Quoted, the replacements are taken as they are; doubled, printf %b undoes it.
  body=${body//@K@/"${k//'\'/'\\'}"}
  body=${body//@P@/"${p//'\'/'\\'}"}
  body=${body//LONGTEXT/$long}
  file=$(printf 'case%02d.reg' $i)
  case $form in
    4) { printf 'REGEDIT4'; printf '%b' "$body"; } > "$file" ;;
    5a) { printf 'Windows Registry Editor Version 5.00'; printf '%b' "$body"; } > "$file" ;;
    5) { printf '\xff\xfe'; { printf 'Windows Registry Editor Version 5.00'; printf '%b' "$body"; } |
         iconv -f UTF-8 -t UTF-16LE; } > "$file" ;;
  esac
done

"$wine" regedit /s seed.reg
for ((i = 0; i < ${#cases[@]}; i++)); do
  n=$(printf %02d $i)
  "$wine" regedit /s case$n.reg >/dev/null 2>&1 || true  # each case is judged below
  s=0
  "$wine" "$windows" --profile "Software\Orka\Profiles\DiffTool$n" import --force case$n.reg \
    > $n.out 2>&1 || s=$?
  echo "$n $s" >> status.txt
done
"$wine" regedit /e all.reg "$root"
# One line per value: SIDE N \\KEY-BELOW>name=data, continuation lines joined; a deleted
# key leaves no lines.
iconv -f UTF-16LE -t UTF-8 all.reg | tr -d '\r' |
  awk '/\\$/ { sub(/\\$/, ""); held = held $0; next }
       { $0 = held $0; held = "" }
       /^\[/ { side = ""; h = $0; at = index(h, "\\Profiles\\Diff")
               if (at && match(substr(h, at + 14), /^(Ref|Tool)[0-9][0-9]/)) {
                 h = substr(h, at + 14); sub(/\]$/, "", h)
                 side = substr(h, 1, RLENGTH - 2); n = substr(h, RLENGTH - 1, 2)
                 below = substr(h, RLENGTH + 1) }
               next }
       side != "" && /^[@"]/ { gsub(/ +/, "", $0); print side, n, below ">" $0 }' > values.txt
grep -q '^Ref 00 ' values.txt || fail "no values read back from the export of $root"

# The tool writes the version values of a starting host, the editor does not: names the
# tool's side holds in most keys and the editor's side in none are left out.
started=$(awk '$1 == "Ref" { ref[$3 ~ /=/ ? substr($3, 1, index($3, "=") - 1) : $3] = 1 }
               $1 == "Tool" { name = substr($3, 1, index($3, "=") - 1)
                              if (!seen[$2 SUBSEP name]++) count[name]++; keys[$2] = 1 }
               END { n = 0; for (k in keys) n++
                     for (name in count) if (2 * count[name] > n && !(name in ref)) print name }' values.txt)
problems=0
for ((i = 0; i < ${#cases[@]}; i++)); do
  IFS='|' read -r name form status outcome body <<< "${cases[i]}"
  n=$(printf %02d $i)
  got=$(awk -v n="$n" '$1 == n { print $2 }' status.txt | tr -d '\r ')
  ref=$(awk -v n="$n" '$1 == "Ref" && $2 == n { print $3 }' values.txt | sort)
  tool=$(awk -v n="$n" '$1 == "Tool" && $2 == n { print $3 }' values.txt | sort)
  for s in $started; do tool=$(grep -vF "$s=" <<< "$tool" || true); done
  if [ "$got" != "$status" ]; then
    echo "case $n ($name): sysvars exited $got, not $status: $(tr -d '\r' < $n.out | head -5)"
    problems=$((problems + 1))
  elif [ "$outcome" = "=" ] && [ "$ref" != "$tool" ]; then
    echo "case $n ($name): regedit and sysvars differ"
    diff <(echo "$ref") <(echo "$tool") | sed 's/^/    /' | cut -c1-200 || true
    problems=$((problems + 1))
  elif [ "$outcome" != "=" ] && [ "$ref" = "$tool" ]; then
    echo "case $n ($name): listed as differing ($outcome) but regedit and sysvars agree"
    problems=$((problems + 1))
  fi
done
[ "$problems" -eq 0 ] || fail "$problems of ${#cases[@]} cases"
echo "regedit differential: ${#cases[@]} cases, $(grep -c '|=|' <<< "$(printf '%s\n' "${cases[@]}")") agree"
