#!/usr/bin/env bash
# Prints, from the drawing library's table, where a DXF drawing keeps each drawing
# variable, as the Markdown table in README.md; with --update, puts it there.
set -euo pipefail
cd "$(dirname "$0")/.."
table() {
  echo "| variable | where in the DXF file | group codes | since | new drawing |"
  echo "|---|---|---|---|---|"
  sed -n 's/^DXF_\(HEADER\|POINT\|VPORT\|FILE\)(\(.*\))$/\1|\2/p' src/platform/drawing/src/dxf_vars.def |
    while IFS='|' read -r kind args; do
      IFS=',' read -r -a f <<<"$args"
      f=("${f[@]# }")
      default=$(sed 's/.*, "\([^"]*\)"$/\1/' <<<"$args")
      case $kind in
        HEADER) echo "| ${f[0]} | HEADER ${f[1]//\"/} | ${f[2]} | ${f[3]//\"/} | $default |" ;;
        POINT) codes=$([ "${f[2]}" = 3 ] && echo 10/20/30 || echo 10/20)
               echo "| ${f[0]} | HEADER ${f[1]//\"/} | $codes | ${f[3]//\"/} | $default |" ;;
        VPORT) codes=${f[1]}
               [ "${f[2]}" = 2 ] && codes="${f[1]}/$((f[1] + 10))"
               [ "${f[2]}" = 3 ] && codes="${f[1]}/$((f[1] + 10))/$((f[1] + 20))"
               echo "| ${f[0]} | VPORT *ACTIVE | $codes | ${f[3]//\"/} | $default |" ;;
        FILE) echo "| ${f[0]} | the file's $([ "${f[0]}" = DWGNAME ] && echo name || echo folder) | | | |" ;;
      esac
    done
}
if [ "${1:-}" = --update ]; then
  new=$(table)
  awk -v t="$new" '/<!-- drawing-variables -->/{print; print t; skip=1; next}
                   /<!-- \/drawing-variables -->/{skip=0} !skip' README.md >README.md.new
  mv README.md.new README.md
else
  table
fi
