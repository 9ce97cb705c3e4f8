#!/usr/bin/env bash
# Extraction benchmark: bench/run.sh [megabytes of content, default 256] [runs, default 5]
# Builds the "bench" preset (native Release), makes the archive once (kept in build/bench) and
# prints medians, ratios against unzip and bsdtar, the inflate floors and peak memory.
# FIX_BENCH_TMP chooses where the files are unpacked (default: build/bench, on the repository's disk).
set -euo pipefail
megabytes="${1:-256}"
runs="${2:-5}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source tools/lib.sh
fix_build --preset bench build/bench build/bench-build.log -- zip_bench || exit 1
archive="build/bench/bench-${megabytes}MB.zip"
[ -f "$archive" ] || python3 bench/make_archive.py "$archive" "$megabytes"
work="$(mktemp -d "${FIX_BENCH_TMP:-$repo/build/bench}/work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "archive: $archive ($(stat -c %s "$archive") bytes), runs: $runs, nproc: $(nproc)," \
     "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
python3 bench/run.py build/bench/bench/zip_bench "$archive" "$work" "$runs"
