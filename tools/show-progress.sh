# Source this file: the maker's scripts show a long build as one line that keeps up to date.
#   fix_show_progress NAME FD WHAT LOG   appends its input to LOG; when FD is a terminal, keeps one
#                                        line on it saying "NAME: WHAT" and the build's percentage
fix_show_progress() {
  local name="$1" fd="$2" what="$3" log="$4" line pct=""
  if [ -t "$fd" ]; then
    while IFS= read -r line; do
      printf '%s\n' "$line" >>"$log"
      [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] && pct=" ${BASH_REMATCH[1]}%"
      printf '\r\033[K%s: %s%s' "$name" "$what" "$pct" >&"$fd"
    done
    printf '\r\033[K' >&"$fd"
  else
    cat >>"$log"
  fi
}
