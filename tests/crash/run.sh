#!/usr/bin/env bash
# Power cuts during the swap of an installed file, on a FUSE file system that keeps only what was
# flushed (tests/crash/crashfs.py). Prints a table and "N passed, M failed"; exits non-zero on a
# failure, 0 with the reason where no FUSE file system can be mounted.
#   FIX_CRASH_BUILD  the Windows build tree (default build/windows; configured and built as needed,
#                    keeping the settings it has)
set -uo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"
work="$repo/build/crash"
build="${FIX_CRASH_BUILD:-$repo/build/windows}"

# Debian's fusepy is for the system's python3, which a python3 earlier on PATH may not see.
python=""
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import fusepy' 2>/dev/null || "$p" -c 'import fuse; fuse.FUSE' 2>/dev/null; then python="$p"; break; fi
done
if [ -z "$python" ]; then echo "SKIP: no python3 with fusepy (Debian: python3-fusepy)"; exit 0; fi
if [ ! -c /dev/fuse ]; then echo "SKIP: no /dev/fuse"; exit 0; fi
"$python" tests/crash/harness.py probe "$work"
case $? in 0) ;; 77) exit 0 ;; *) echo "the mount probe failed"; exit 1 ;; esac

mkdir -p "$work"
source tools/lib.sh
fix_build "$build" "$work/build.log" -- swap_once || exit 1

export FIX_WINEPREFIX="${FIX_CRASH_WINEPREFIX:-$repo/build/wineprefix-crash}" FIX_OWN_XVFB=1
source tools/wine-env.sh
trap fix_wine_stop EXIT
fix_wine_start >/dev/null || exit 1
timeout 300 "$python" tests/crash/harness.py run "$work" "$build/tests/swap_once.exe"
