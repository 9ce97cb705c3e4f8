# Source this file: it prepares a Wine prefix and an X display for running the Windows builds.
#   FIX_WINEPREFIX  prefix to use (default: <repo>/build/wineprefix); made with wineboot on first use
#   DISPLAY         used when set; otherwise an Xvfb is started and stopped by fix_wine_stop
#   FIX_WINE_VERSION  Windows version the prefix reports (winecfg's names: win10, win7, ...); unset
#                     leaves Wine's default
fix_repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${FIX_WINEPREFIX:-$fix_repo_root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: nothing here needs them and they cannot be downloaded.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# System messages compared by the tests are the English ones.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

fix_xvfb_pid=""
fix_display_before=""
# Starts Xvfb on a display it picks itself (-displayfd: no race with another Xvfb for a number) and
# checks that a client can open it; says why on stderr and returns non-zero if not.
fix_xvfb_start() {
  local number_file n=""
  number_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  fix_xvfb_pid=$!
  # The number is written, newline-ended, once the server takes clients.
  for _ in $(seq 200); do
    [ "$(wc -l <"$number_file")" -ge 1 ] && { n="$(tr -dc 0-9 <"$number_file")"; break; }
    kill -0 "$fix_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  if [ -z "$n" ] || ! xdpyinfo -display ":$n" >/dev/null 2>&1; then
    echo "fix_wine_start: Xvfb did not bring up a display${n:+ (:$n does not answer)}" >&2
    kill "$fix_xvfb_pid" 2>/dev/null; wait "$fix_xvfb_pid" 2>/dev/null
    fix_xvfb_pid=""
    return 1
  fi
  fix_display_before="${DISPLAY-}"
  export DISPLAY=":$n"
}

# Prepares the display and the prefix; non-zero, with the reason on stderr, when there is no display.
fix_wine_start() {
  if [ -z "${DISPLAY:-}" ] || [ "${FIX_OWN_XVFB:-0}" = 1 ]; then
    fix_xvfb_start || return 1
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
    # "Segoe UI" is not among Wine's fonts; show it as Tahoma, as Windows would look closest.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v 'Segoe UI' /t REG_SZ /d Tahoma /f >/dev/null 2>&1
    # Unmanaged windows: without a window manager, hiding a managed window costs Wine 2 s.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
  fi
  if [ -n "${FIX_WINE_VERSION:-}" ]; then
    wine winecfg /v "$FIX_WINE_VERSION" </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  # A persistent wineserver saves about 3 s per Wine process.
  wineserver -p </dev/null >/dev/null 2>&1
}

fix_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$fix_xvfb_pid" ]; then
    kill "$fix_xvfb_pid" 2>/dev/null || true; wait "$fix_xvfb_pid" 2>/dev/null || true
    if [ -n "$fix_display_before" ]; then export DISPLAY="$fix_display_before"; else unset DISPLAY; fi
  fi
  fix_xvfb_pid=""
}

# Drives of the fault tests: S: a 6 MiB tmpfs (a full disk), T: a 160 MiB tmpfs (a small drive for
# TMP, with room for the reserve the tool keeps free; both left out where mount is refused) and N: a
# folder Wine reports as a network drive. Sets FIX_SMALL_DRIVE, FIX_TMP_DRIVE, FIX_NETWORK_DRIVE(_LOCAL).
fix_test_drives_start() {
  local small="$fix_repo_root/build/small-drive" roomy="$fix_repo_root/build/tmp-drive" net="$fix_repo_root/build/network-drive"
  mkdir -p "$small" "$roomy" "$net"
  unset FIX_SMALL_DRIVE FIX_TMP_DRIVE
  if mountpoint -q "$small" || mount -t tmpfs -o size=6m tmpfs "$small" 2>/dev/null; then
    ln -sfn "$small" "$WINEPREFIX/dosdevices/s:" && export FIX_SMALL_DRIVE='S:'
  else
    echo "fix_test_drives_start: no small drive for the full-disk test: mount refused" >&2
  fi
  if mountpoint -q "$roomy" || mount -t tmpfs -o size=160m tmpfs "$roomy" 2>/dev/null; then
    ln -sfn "$roomy" "$WINEPREFIX/dosdevices/t:" && export FIX_TMP_DRIVE='T:'
  else
    echo "fix_test_drives_start: no small TMP drive for the free-space test: mount refused" >&2
  fi
  ln -sfn "$net" "$WINEPREFIX/dosdevices/n:"
  wine reg add 'HKLM\Software\Wine\Drives' /v 'n:' /t REG_SZ /d network /f >/dev/null 2>&1
  # The mount manager reads the drive kinds when it starts.
  wineserver -k >/dev/null 2>&1; wineserver -w; wineserver -p </dev/null >/dev/null 2>&1
  export FIX_NETWORK_DRIVE='N:' FIX_NETWORK_DRIVE_LOCAL="$(fix_winpath "$net")"
}

fix_test_drives_stop() {
  local small="$fix_repo_root/build/small-drive" roomy="$fix_repo_root/build/tmp-drive"
  rm -f "$WINEPREFIX/dosdevices/s:" "$WINEPREFIX/dosdevices/t:" "$WINEPREFIX/dosdevices/n:"
  if mountpoint -q "$small"; then umount "$small" 2>/dev/null || true; fi
  if mountpoint -q "$roomy"; then umount "$roomy" 2>/dev/null || true; fi
}

# Windows path of a Unix path, through Wine's Z: drive.
fix_winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr '/' '\\')"; }

# An edition's uninstall entry in the prefix, as a 32-bit installer leaves it: fix_edition_key GUID.
fix_edition_key() { printf 'HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s' "$1"; }

# Installs an edition in the prefix as its installer would: the exe under Program Files (x86)\Kordavo
# and the uninstall entry that names it.  fix_install_edition NAME GUID EXE
fix_install_edition() {
  local dir="$WINEPREFIX/drive_c/Program Files (x86)/Kordavo"
  mkdir -p "$dir" && cp "$3" "$dir/kordavo.$1.exe" &&
  wine reg add "$(fix_edition_key "$2")" /v DisplayIcon /t REG_SZ \
    /d "C:\\Program Files (x86)\\Kordavo\\kordavo.$1.exe" /f /reg:64 >/dev/null 2>&1
}

# The screenshots a run left in a folder, as PNG files.
fix_shots_to_png() {
  local f
  for f in "$1"/*.bmp; do [ -e "$f" ] && convert "$f" "${f%.bmp}.png" && rm -f "$f"; done
  return 0
}
