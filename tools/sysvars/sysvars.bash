# Bash completion for sysvars: commands, their options, variable names and the words a
# variable's value takes (asked of the program itself, so they are always the module's own).
_sysvars() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="get set reset describe range list search dump export import monitor shell diff profiles profile check check-drawings policy log undo"
  local globals="--hive --profile --dpi --json --no-drawing --drawing --radians --help --version"
  case $prev in
    --hive | --drawing | --standard) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --profile | --dpi | --count) return ;;
    --store) COMPREPLY=($(compgen -W "registry session drawing" -- "$cur")); return ;;
    --category)
      COMPREPLY=($(compgen -W "display selection snapping files dimensions text plotting 3d interface drafting editing system" -- "$cur"))
      return ;;
  esac
  local cmd="" hive=() args=() i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --hive) hive=(--hive "${COMP_WORDS[i + 1]}"); ((i++)) ;;
      --profile | --dpi | --store | --count | --category | --drawing | --standard | -j | --jobs) ((i++)) ;;
      -*) ;;
      *) if [[ -z $cmd ]]; then cmd=${COMP_WORDS[i]}; else args+=("${COMP_WORDS[i]}"); fi ;;
    esac
  done
  if [[ -z $cmd ]]; then
    COMPREPLY=($(compgen -W "$commands $globals" -- "$cur"))
    return
  fi
  local opts=""
  case $cmd in
    get) opts="--store --explain" ;;
    range) opts="--store" ;;
    set) opts="--store --force" ;;
    reset) opts="--all --store" ;;
    describe) opts="--all" ;;
    list) opts="--store --category" ;;
    dump) opts="--store --changed" ;;
    check-drawings) opts="--standard --fix --jobs -j" ;;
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
  if [[ $cmd == set && ${#args[@]} -eq 1 ]]; then
    # The value: the words of the variable's meaning; a bit set's words join with commas.
    local words prefix=""
    words=$(sysvars "${hive[@]}" --json describe "${args[0]}" 2>/dev/null |
      sed -n 's/^ *"word": "\([a-z0-9-]*\)",\{0,1\}$/\1/p')
    [[ $cur == *,* ]] && prefix=${cur%,*},
    COMPREPLY=($(compgen -P "$prefix" -W "$words" -- "${cur##*,}"))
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
