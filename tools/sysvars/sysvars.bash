# Bash completion for sysvars: commands, their options, variable names and the words a
# variable's value takes (asked of the program itself, so they are always the module's own).
# The profiles' short names, for --profile and the profile commands.
_sysvars_profiles() {
  sysvars "${hive[@]}" --json profiles 2>/dev/null |
    sed -n 's/^ *"profile": "\(.*\\\\\)\{0,1\}\([^"\\]*\)",\{0,1\}$/\2/p'
}

_sysvars() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="get set reset describe range list search dump export import monitor shell diff profiles profile check check-drawings policy log undo help"
  local globals="--hive --profile --dpi --json --no-drawing --drawing --radians --help --version"
  # The command, the action of profile and policy, and the words after them.
  local cmd="" action="" hive=() args=() i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --hive) hive=(--hive "${COMP_WORDS[i + 1]}"); ((i++)) ;;
      --profile | --dpi | --store | --count | --category | --drawing | --standard | --since | -j | --jobs) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $cmd ]]; then
          cmd=${COMP_WORDS[i]}
        elif [[ -z $action && ($cmd == profile || $cmd == policy) ]]; then
          action=${COMP_WORDS[i]}
        else
          args+=("${COMP_WORDS[i]}")
        fi
        ;;
    esac
  done
  case $prev in
    --hive | --drawing | --standard) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --profile) COMPREPLY=($(compgen -W "$(_sysvars_profiles)" -- "$cur")); return ;;
    --dpi | --count | --since | -j | --jobs) return ;;
    --store) COMPREPLY=($(compgen -W "registry session drawing" -- "$cur")); return ;;
    --category)
      COMPREPLY=($(compgen -W "display selection snapping files dimensions text plotting 3d interface drafting editing system" -- "$cur"))
      return ;;
  esac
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
    export) opts="--regedit4 --text --all --changed -y --force" ;;
    import) opts="--force --dry-run" ;;
    log) opts="--since" ;;
    undo) opts="--since --dry-run --force" ;;
    monitor) opts="--count" ;;
    profile) opts="--force" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts $globals" -- "$cur"))
    return
  fi
  case $cmd in
    profile)
      if [[ -z $action ]]; then
        COMPREPLY=($(compgen -W "copy rename delete" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$(_sysvars_profiles)" -- "$cur"))
      fi
      return ;;
    policy)
      if [[ -z $action ]]; then
        COMPREPLY=($(compgen -W "check" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      return ;;
    help)
      case ${args[0]-} in
        "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        profile) [[ ${#args[@]} -eq 1 ]] && COMPREPLY=($(compgen -W "copy rename delete" -- "$cur")) ;;
        policy) [[ ${#args[@]} -eq 1 ]] && COMPREPLY=($(compgen -W "check" -- "$cur")) ;;
      esac
      return ;;
  esac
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
    get | set | reset | describe | range | list | dump | monitor | log | undo)
      local names
      names=$(sysvars "${hive[@]}" list 2>/dev/null)
      COMPREPLY=($(compgen -W "$names" -- "${cur^^}"))
      ;;
    diff) COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "$(_sysvars_profiles)" -- "$cur")) ;;
    export | import | check-drawings) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -F _sysvars sysvars
