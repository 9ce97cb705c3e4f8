#!/usr/bin/env bash
# delay_import_lib.sh TOOL_PREFIX DLL IMPORT_LIB OUT: a delay-load import library for DLL with every
# function that MinGW-w64's own import library for it names. Written beside OUT, then moved in.
set -euo pipefail
prefix="$1" dll="$2" lib="$3" out="$4"
mkdir -p "$(dirname "$out")"
def="$out.def"
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$prefix-nm" -g --defined-only "$lib" | sed -n 's/^[0-9a-f]* I __imp_\(.*\)$/\1/p' | sort -u
} > "$def"
[ "$(wc -l < "$def")" -gt 2 ] || { echo "no functions found in $lib" >&2; rm -f "$def"; exit 1; }
"$prefix-dlltool" --input-def "$def" --dllname "$dll" --output-delaylib "$out.tmp"
mv "$out.tmp" "$out"
rm -f "$def"
