#!/usr/bin/env bash
# Builds the fuzz target with the "fuzz" preset and runs it for the given number of seconds
# (default 60). Exits non-zero on any finding; the crashing input is kept in build/fuzz/findings.
set -euo pipefail
seconds="${1:-60}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"
source tools/lib.sh
fix_build --preset fuzz build/fuzz build/fuzz-build.log -- zip_fuzz signature_fuzz || exit 1
corpus=build/fuzz/corpus
findings=build/fuzz/findings
mkdir -p "$corpus" "$findings"
python3 tests/fuzz/make_seeds.py "$corpus"
# Scratch space for the unpacked files, in memory when possible; gone afterwards even after a finding.
scratch="$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/zipfuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
  build/fuzz/tests/fuzz/zip_fuzz "$corpus" -max_total_time="$seconds" -max_len=16384 -timeout=20 \
  -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1
# The signature and key readers: small inputs, a share of the time.
sig_corpus=build/fuzz/signature-corpus
mkdir -p "$sig_corpus"
printf '0\x06\x02\x01\x05\x02\x01\x07' >"$sig_corpus/short.der"
printf -- '-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAETw6HgA32KpR3YJ/IJCC5mlb/3D0W\n1+OFFaco6UDneqdzLpIJd8w+GW1DH8usAoTchHxY1CN6vVfQR2u+Pj0iHQ==\n-----END PUBLIC KEY-----\n' >"$sig_corpus/key.pem"
UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
  build/fuzz/tests/fuzz/signature_fuzz "$sig_corpus" -max_total_time="$(( seconds / 4 + 1 ))" -max_len=512 \
  -artifact_prefix="$findings/" -print_final_stats=1
