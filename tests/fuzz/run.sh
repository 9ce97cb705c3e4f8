#!/usr/bin/env bash
# Builds the fuzz target with the "fuzz" preset and runs it for the given number of seconds
# (default 60). Exits non-zero on any finding; the crashing input is kept in build/fuzz/findings.
set -euo pipefail
seconds="${1:-60}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"
source tools/lib.sh
fix_build --preset fuzz build/fuzz build/fuzz-build.log -- zip_fuzz zip_reference_fuzz signature_fuzz || exit 1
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
# The reader's structure against the reference reading, from the same seeds: a share of the time.
ref_corpus=build/fuzz/reference-corpus
mkdir -p "$ref_corpus"
cp -n "$corpus"/* "$ref_corpus"/ 2>/dev/null || true
UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
  build/fuzz/tests/fuzz/zip_reference_fuzz "$ref_corpus" -max_total_time="$(( seconds / 4 + 1 ))" -max_len=16384 \
  -artifact_prefix="$findings/" -print_final_stats=1
# The signature and key readers: small inputs, a share of the time.
sig_corpus=build/fuzz/signature-corpus
mkdir -p "$sig_corpus"
printf '0\x06\x02\x01\x05\x02\x01\x07' >"$sig_corpus/short.der"
printf -- '-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAETw6HgA32KpR3YJ/IJCC5mlb/3D0W\n1+OFFaco6UDneqdzLpIJd8w+GW1DH8usAoTchHxY1CN6vVfQR2u+Pj0iHQ==\n-----END PUBLIC KEY-----\n' >"$sig_corpus/key.pem"
# An archive laid out as a signed one, with and without Zip64 records.
python3 - "$sig_corpus" <<'PY'
import struct, sys
d = sys.argv[1]
name, data = b'a.txt', b'hello'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, 0x3610a686, 5, 5, len(name), 0) + name + data
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, 0x3610a686, 5, 5, len(name), 0, 0, 0, 0, 0, 0) + name
block = struct.pack('<H', 80) + b'KordavoFix sig 1' + bytes(range(1, 65))
end = struct.pack('<IHHHHII', 0x06054b50, 0, 0, 1, 1, len(central), len(local))
open(d + '/signed.zip', 'wb').write(local + central + end + block)
record = len(local) + len(central)
wide = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(central), len(local))
locator = struct.pack('<IIQI', 0x07064b50, 0, record, 1)
end64 = struct.pack('<IHHHHII', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
open(d + '/signed64.zip', 'wb').write(local + central + wide + locator + end64 + block)
PY
UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
  build/fuzz/tests/fuzz/signature_fuzz "$sig_corpus" -max_total_time="$(( seconds / 4 + 1 ))" -max_len=512 \
  -artifact_prefix="$findings/" -print_final_stats=1
