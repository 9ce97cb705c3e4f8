#!/usr/bin/env bash
# Runs every test: native (sanitizers), Windows services and window under Wine, end-to-end with the
# real exe against the local HTTPS fixture server, and a bounded fuzz run. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
tools/install-deps.sh || exit 1
source tools/lib.sh

# The exe under test is built for this port, so it is chosen before the build: the first free one.
free_port() {
  python3 - "$1" <<'PY'
import socket, sys
p = int(sys.argv[1])
while True:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", p)); print(p); break
        except OSError:
            p += 1
PY
}
export FIX_TEST_HTTPS_PORT="${FIX_TEST_HTTPS_PORT:-$(free_port 48443)}"
fuzz_seconds="${FIX_FUZZ_SECONDS:-60}"
failed=0
summary=()
stage() {  # stage NAME COMMAND...: runs one stage, remembers how it ended
  local name="$1"; shift
  local log="build/stage.log"
  echo "=== $name"
  "$@" 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" -eq 0 ]; then summary+=("$name: ok"); return 0; fi
  summary+=("$name: FAILED"); failed=$((failed + 1))
  # Only the end of a long run may be read back: the summary names what failed.
  local line
  while IFS= read -r line; do summary+=("  $line"); done < <(
    { grep -E '^\[  FAILED  \] [^0-9]|Failed +[0-9.]+ sec|\*\*\*(Failed|Timeout|Exception)|^(FAILED:|FAIL\b|not ok\b)|DIFFERENT' "$log" |
        sort -u
      grep -E -A4 ': Failure$' "$log"; } | head -n 60)
  return 1
}

host_tests() {
  fix_build --preset host build/host build/host-build.log && ctest --preset host
}

windows_build() {
  fix_build build/windows build/windows-build.log -DFIX_DOWNLOAD_HOST="localhost:$FIX_TEST_HTTPS_PORT" -DFIX_SUPPORT_PHONE="22 000 00 00"
}

windows_tests() {
  export FIX_SCREENSHOT_DIR="$repo/build/screenshots/$FIX_WINE_VERSION"
  rm -rf "$FIX_SCREENSHOT_DIR" && mkdir -p "$FIX_SCREENSHOT_DIR"
  ctest --preset windows
  local rc=$?
  fix_shots_to_png "$FIX_SCREENSHOT_DIR"
  ls "$FIX_SCREENSHOT_DIR"/*.png 2>/dev/null | sed 's/^/screenshot: /'
  return $rc
}

fuzz_run() {
  if [ -x tests/fuzz/run.sh ]; then tests/fuzz/run.sh "$fuzz_seconds"; else echo "no fuzz targets"; fi
}

mkdir -p build
stage "host tests" host_tests
if stage "windows build" windows_build; then
  # Every Windows stage under what most users have and under the oldest system the manifest lists,
  # each in a prefix of its own.
  for version in win10 win7; do
    # Our own Xvfb even when a display exists: the tests press keys and must own the screen.
    export FIX_OWN_XVFB=1 FIX_WINEPREFIX="$repo/build/wineprefix-$version" FIX_WINE_VERSION="$version"
    source tools/wine-env.sh
    cleanup() { bash tests/fixtures/server.sh stop >/dev/null 2>&1; fix_test_drives_stop; fix_wine_stop; }
    trap cleanup EXIT
    if ! fix_wine_start >/dev/null || ! fix_test_drives_start; then
      summary+=("display and Wine ($version): FAILED"); failed=$((failed + 1))
    elif bash tests/fixtures/server.sh start && source build/fixtures/server.env; then
      stage "windows tests ($version)" windows_tests
    else
      summary+=("fixture server ($version): FAILED"); failed=$((failed + 1))
    fi
    cleanup
    trap - EXIT
  done
  # Power cuts at every step of the swap, on a file system that keeps only what was flushed.
  stage "power cuts during the swap" bash tests/crash/run.sh
  # The maker's trial run of a release, on the exe just built for the (now free) fixture port.
  stage "try before publishing" env FIX_FIXPACK_NATIVE="$([ -x build/host/tools/fixpack/fixpack ] && echo "$repo/build/host/tools/fixpack/fixpack")" \
    bash tests/release/try_test.sh
fi
# Two builds of the same sources at different paths and times must give the same exe.
stage "reproducible build" bash tools/repro_check.sh
# The release command's signing, verification and refusals, with a throwaway CA.
stage "release signing" bash tests/release/run.sh
stage "fuzz" fuzz_run

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "stages: $(( ${#summary[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
