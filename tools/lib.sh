# Source this file: what the scripts share.
#
#   fix_build [--preset NAME] [--no-configure] [--progress SHOW CONFIGURING BUILDING] DIR LOG
#             [CONFIGURE ARGUMENTS...] [-- TARGET...]
#     Configures the build folder DIR with the preset (windows unless --preset names another; an empty
#     NAME for none, the arguments then say what to configure) and the arguments (the -D settings), and
#     builds the targets (every one without any). LOG gets the output of both steps, afresh (its folder
#     is made when missing). When a step fails, LOG's last 30 lines go to stderr and the step's status is
#     returned. --no-configure builds a folder configured before. With --progress the output goes
#     through the command SHOW WHAT LOG, which appends what it reads to LOG (fix_show_progress,
#     tools/show-progress.sh), WHAT being CONFIGURING and then BUILDING.
#
#   fix_disk_note PATH [full]
#     " (the disk of PATH is full: N KiB free on MOUNT; ...)" when it is nearly so (under 10 MiB free)
#     or, with full, when a write there met ENOSPC; nothing otherwise.
#
#   fix_wait_for_file FILE [PID]
#     Waits for FILE to hold something (a server's port file): while the process PID runs (up to two
#     minutes, for a slow machine, not a time the server needs), or up to 5 s without PID; non-zero
#     when FILE is still empty.
#
#   fix_editions
#     The editions the tool knows, in the order it takes them, one a line: the name and the uninstall
#     key, read from src/core/editions.h, their one home. Fails, saying so, when it cannot read them
#     there (the header laid out otherwise now), so that no script goes on with none.

fix_build() {
  local preset=windows configure=1 show="" configuring="" building=""
  while :; do
    case "${1:-}" in
      --preset) preset="$2"; shift 2 ;;
      --no-configure) configure=0; shift ;;
      --progress) show="$2" configuring="$3" building="$4"; shift 4 ;;
      *) break ;;
    esac
  done
  local dir="$1" log="$2"
  shift 2
  local settings=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$(dirname "$log")" && : >"$log" || return 1
  if [ "$configure" = 1 ]; then
    fix_build_step "$log" "$show" "$configuring" cmake ${preset:+--preset "$preset"} -B "$dir" "${settings[@]}" || return
  fi
  fix_build_step "$log" "$show" "$building" cmake --build "$dir" -j2 "${targets[@]}"
}

# fix_build_step LOG SHOW WHAT COMMAND...: one step of fix_build. Under the caller's set -e too, a failed
# step comes back here, so that the log's tail is shown before the caller ends.
fix_build_step() {
  local log="$1" show="$2" what="$3" status
  shift 3
  local -
  set -o pipefail
  if [ -n "$show" ]; then
    "$@" 2>&1 | "$show" "$what" "$log" && return 0
    status=$?
  else
    "$@" >>"$log" 2>&1 && return 0
    status=$?
  fi
  tail -n 30 "$log" >&2
  return "$status"
}

fix_disk_note() {
  local d="$1" free
  while [ ! -e "$d" ] && [ "$d" != / ]; do d="$(dirname "$d")"; done
  free="$(df -Pk "$d" 2>/dev/null | awk 'NR == 2 { print $4 " " $6 }')" || return 0
  [ -n "$free" ] && { [ "${free%% *}" -lt 10240 ] || [ "${2:-}" = full ]; } || return 0
  printf ' (the disk of %s is full: %s KiB free on %s; free space there or use another disk)' "$1" "${free%% *}" "${free#* }"
}

fix_wait_for_file() {
  local _
  for _ in $(seq "$([ -n "${2:-}" ] && echo 2400 || echo 100)"); do
    [ -s "$1" ] && return 0
    [ -z "${2:-}" ] || kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$1" ]
}

fix_editions() {
  # In bash alone: the scripts call it before they install anything, even where nothing else is.
  local header text line count="" listed="" guid
  header="$(dirname "${BASH_SOURCE[0]}")/../src/core/editions.h"
  text="$(cat "$header" 2>/dev/null)" || text=""
  [[ "$text" =~ kEditions\[([0-9]+)\]\ =\ \{ ]] && count="${BASH_REMATCH[1]}"
  while IFS= read -r line; do
    [[ "$line" =~ ^\ *\{L\"([A-Za-z0-9_]+)\",\ (kKey[A-Za-z0-9_]+), ]] || continue
    local name="${BASH_REMATCH[1]}" key="${BASH_REMATCH[2]}"
    [[ "$text" =~ $key\ =\ L\"([^\"]+)\" ]] || { listed=""; break; }
    guid="${BASH_REMATCH[1]}"
    listed+="$name $guid"$'\n'
  done <<<"$text"
  if [ -z "$listed" ] || [ "$(grep -c . <<<"$listed")" != "$count" ]; then
    echo "fix_editions: cannot read the editions from $header (laid out otherwise now?)" >&2
    return 1
  fi
  printf '%s' "$listed"
}
