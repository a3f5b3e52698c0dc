# Bash completion for sysvars: commands, their options, and variable names (asked of the
# program itself, so they are always the module's own).
_sysvars() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="get set reset describe range list dump export import monitor shell diff profiles profile check policy log undo"
  local globals="--hive --profile --dpi --json --no-drawing --radians --help --version"
  case $prev in
    --hive) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --profile | --dpi | --count) return ;;
    --store) COMPREPLY=($(compgen -W "registry session drawing" -- "$cur")); return ;;
  esac
  local cmd="" hive=() i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --hive) hive=(--hive "${COMP_WORDS[i + 1]}"); ((i++)) ;;
      --profile | --dpi | --store | --count) ((i++)) ;;
      -*) ;;
      *) [[ -z $cmd ]] && cmd=${COMP_WORDS[i]} ;;
    esac
  done
  if [[ -z $cmd ]]; then
    COMPREPLY=($(compgen -W "$commands $globals" -- "$cur"))
    return
  fi
  local opts=""
  case $cmd in
    get | range) opts="--store" ;;
    set) opts="--store --force" ;;
    reset) opts="--all --store" ;;
    describe) opts="--all" ;;
    list) opts="--store" ;;
    dump) opts="--store --changed" ;;
    export) opts="--regedit4 --all --changed -y --force" ;;
    import) opts="--force --dry-run" ;;
    log) opts="--since" ;;
    undo) opts="--since --dry-run --force" ;;
    monitor) opts="--count" ;;
    profile) opts="copy rename delete --force" ;;
  esac
  if [[ $cur == -* || $cmd == profile ]]; then
    COMPREPLY=($(compgen -W "$opts $globals" -- "$cur"))
    return
  fi
  case $cmd in
    get | set | reset | describe | range | list | dump | monitor)
      local names
      names=$(sysvars "${hive[@]}" list 2>/dev/null)
      COMPREPLY=($(compgen -W "$names" -- "${cur^^}"))
      ;;
    export | import | diff) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -F _sysvars sysvars
