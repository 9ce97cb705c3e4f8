#!/usr/bin/env bash
# Benchmarks under Wine + Xvfb: the whole repair of every edition, the cost of progress reporting,
# the swap of the installed exe, the unpacking of many small entries and the start-up time. Builds
# build/bench-wine for a loopback fixture server, uses its own Wine prefix (build/bench-prefix), makes
# the archives once (kept in build/bench-wine-fixtures), prints the figures and stops everything it started.
#   FIX_BENCH_ARCHIVE_MB    size of each edition's archive, about (default 50)
#   FIX_BENCH_RUNS          whole repairs (default 5)
#   FIX_BENCH_PROGRESS_RUNS rounds of each progress comparison (default 15)
#   FIX_BENCH_STARTUP_RUNS  starts of each program (default 10)
#   FIX_BENCH_SWAP_RUNS     rounds of the swap against its floor (default 30)
#   FIX_BENCH_SMALL_RUNS    rounds of the small-entry unpacking against its floor (default 5)
#   FIX_BENCH_SMALL_ENTRIES entries of each small-entry archive (default "1000 10000")
#   FIX_BENCH_PORT          loopback port of the fixture server (default 48555)
#   FIX_BENCH_ONLY          the benchmarks to run, of: repair progress swap small startup slow (default: all)
#   FIX_BENCH_BASELINE      another checkout (e.g. the landed commit, exported): its wine_bench is built
#                           for the same server and run right after ours on each benchmark, same archives
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
repo="$PWD"
mb="${FIX_BENCH_ARCHIVE_MB:-50}"
runs="${FIX_BENCH_RUNS:-5}"
progress_runs="${FIX_BENCH_PROGRESS_RUNS:-15}"
startup_runs="${FIX_BENCH_STARTUP_RUNS:-10}"
port="${FIX_BENCH_PORT:-48555}"
build="$repo/build/bench-wine"
fixtures="$repo/build/bench-wine-fixtures"

source tools/lib.sh
fix_build "$build" "$build.log" -DFIX_DOWNLOAD_HOST="localhost:$port" -DFIX_BUILD_BENCH=ON -- wine_bench \
  min_window min_manifest min_comctl min_pictures min_edit min_bar min_controls KordavoFix trust_root_ca || exit 1
bench_exe="$build/bench/wine/wine_bench.exe"
only=" ${FIX_BENCH_ONLY:-repair progress swap small startup slow} "
baseline_exe=""
if [ -n "${FIX_BENCH_BASELINE:-}" ]; then
  (cd "$FIX_BENCH_BASELINE" && fix_build "$PWD/build/bench-wine" "$build-baseline.log" -DFIX_DOWNLOAD_HOST="localhost:$port" \
    -DFIX_BUILD_BENCH=ON -- wine_bench) || exit 1
  baseline_exe="$FIX_BENCH_BASELINE/build/bench-wine/bench/wine/wine_bench.exe"
fi

small_entries="${FIX_BENCH_SMALL_ENTRIES:-1000 10000}"
archives="$fixtures/archives-${mb}MB-pe"
listed="$(fix_editions)" || exit 1
names=($(cut -d' ' -f1 <<<"$listed"))
if [ ! -f "$archives/kordavo.${names[-1]}.zip" ]; then
  echo "making the archives ($mb MB each) ..."
  python3 bench/wine/make_archives.py "$archives" "$mb" "${names[@]}" >/dev/null
fi
small=()
for n in $small_entries; do
  [ -f "$fixtures/small/small-$n.zip" ] || python3 bench/wine/make_archives.py --small "$fixtures/small" "$n" >/dev/null
  small+=("$fixtures/small/small-$n.zip")
done
# Served under the tool's own addresses; hard links, since the server refuses paths leading out of its root.
www="$fixtures/www/download/data-fix/v2"
rm -rf "$fixtures/www" && mkdir -p "$www"
ln -f "$archives"/*.zip "$www/"
source tools/archive-signature.sh
# Signatures for the signed-archive figure, by the openssl recipe in docs/releasing.md with a key made here.
keys="$fixtures/keys"
rm -rf "$keys" && mkdir -m 700 -p "$keys"
openssl ecparam -name prime256v1 -genkey -noout -out "$keys/private.pem" 2>/dev/null
openssl ec -in "$keys/private.pem" -pubout -out "$keys/public.pem" 2>/dev/null
for archive in "$www"/*.zip; do
  fix_sign_archive "$keys/private.pem" "download/data-fix/v2/$(basename "$archive")" "$archive"
done

export FIX_WINEPREFIX="$repo/build/bench-prefix" FIX_OWN_XVFB="${FIX_OWN_XVFB:-1}"
source tools/wine-env.sh
export FIX_FIXTURES_DIR="$fixtures" FIX_BUILD_DIR="$build" FIX_TEST_HTTPS_PORT="$port"
cleanup() { bash tests/fixtures/server.sh stop >/dev/null 2>&1 || true; fix_wine_stop; }
trap cleanup EXIT
fix_wine_start >/dev/null || exit 1
bash tests/fixtures/server.sh start >/dev/null

echo "machine: nproc $(nproc), CPU $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
     "$(wine --version 2>/dev/null), Xvfb $DISPLAY"
echo "archives: $(stat -c '%n %s' "$archives"/*.zip | sed "s|$archives/||" | awk '{printf "%s%s %.1f MB", (NR>1?", ":""), $1, $2/1e6}')"
echo "runs: $runs (repair), $progress_runs (progress), $startup_runs (start-up); load average $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
bench() {
  local name="$1"; shift
  [[ "$only" == *" $name "* ]] || return 0
  local out="$build/bench-$name.txt"
  echo; echo "== $name"
  # Wine's output always goes to files: writing straight to a pipe can hang it.
  timeout 900 wine "$bench_exe" "$name" "$@" >"$out" 2>"$build/bench-$name.err" || status=1
  cat "$out"
  [ -n "$baseline_exe" ] && [ -z "${FIX_BENCH_BASELINE_SKIP:-}" ] || return 0
  echo; echo "== $name, baseline build ($FIX_BENCH_BASELINE)"
  timeout 900 wine "$baseline_exe" "$name" "$@" >"$out.baseline" 2>"$build/bench-$name.err.baseline" || status=1
  cat "$out.baseline"
}
bench repair "$runs" "$(fix_winpath "$keys/public.pem")"
bench progress "$progress_runs"
bench swap "${FIX_BENCH_SWAP_RUNS:-30}"
small_args=()
for archive in "${small[@]}"; do small_args+=("$(fix_winpath "$archive")"); done
bench small "${FIX_BENCH_SMALL_RUNS:-5}" "${small_args[@]}"
# The tool, then its ladder of floors from the bare window up (bench/wine/min_window.cpp).
floors=()
for rung in window manifest comctl pictures edit bar controls; do
  floors+=("$(fix_winpath "$build/bench/wine/min_$rung.exe")")
done
bench startup "$startup_runs" "$(fix_winpath "$build/KordavoFix.exe")" "${floors[@]}"
# A slow server, as a user on a poor line sees it: a small archive's worth over 30 s, 3 MB over 10 s.
# Only this build: the table shows what the bar does, not a ratio.
FIX_BENCH_BASELINE_SKIP=1 bench slow 1 "generate/39000?rate=1300&piece=1024" "generate/3000000?rate=300000"
echo; echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
