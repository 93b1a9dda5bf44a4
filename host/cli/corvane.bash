# bash completion for corvane: subcommands, their options, file names where an option takes a
# file, and the shader's parameter names after --set. Everything is asked of the command itself
# (its help and `describe --json`), so the completion never falls behind it.

# The words under a help's "Subcommands:" heading, or every option a help lists.
_corvane_subcommands() {
  "$1" --help 2>/dev/null | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {on = 0}'
}

_corvane_options() {
  "$1" ${2:+"$2"} --help 2>/dev/null | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z0-9-]*' | tr -d ' ,' | sort -u
}

# The parameter names, once per shell: the plug-in is loaded only the first time.
_corvane_parameters() {
  if [ -z "${_corvane_parameter_names:-}" ]; then
    _corvane_parameter_names=$("$1" describe --json 2>/dev/null |
      grep -oE '"name": "[A-Z][A-Z0-9_]*"' | cut -d'"' -f4)
  fi
  printf '%s\n' "$_corvane_parameter_names"
}

_corvane() {
  local command=${COMP_WORDS[0]}
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=""
  [ "$COMP_CWORD" -gt 0 ] && previous=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands sub="" i
  subcommands=$(_corvane_subcommands "$command")
  for ((i = 1; i < COMP_CWORD; i++)); do
    if printf '%s\n' "$subcommands" | grep -qx -- "${COMP_WORDS[i]}"; then
      sub=${COMP_WORDS[i]}
      break
    fi
  done
  COMPREPLY=()
  case $previous in
    --scene | --from | --ocio-config | --plugin | --save | --text | -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      return
      ;;
    --set)
      mapfile -t COMPREPLY < <(compgen -S = -W "$(_corvane_parameters "$command")" -- "$current")
      compopt -o nospace 2>/dev/null || true
      return
      ;;
    --transfer)
      mapfile -t COMPREPLY < <(compgen -W "srgb linear" -- "$current")
      return
      ;;
    --depth)
      mapfile -t COMPREPLY < <(compgen -W "8 16 32" -- "$current")
      return
      ;;
  esac
  if [ -z "$sub" ]; then
    if [[ $current == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(_corvane_options "$command")" -- "$current")
    else
      mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$current")
    fi
  elif [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_corvane_options "$command" "$sub")" -- "$current")
  elif [ "$sub" = press ]; then
    mapfile -t COMPREPLY < <(compgen -W "setup about help" -- "$current")
  elif [ "$sub" = info ]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  fi
}

complete -F _corvane corvane
