#!/usr/bin/env bash
# Regenerates src/core/upcase_table.cpp from the system's upcase function, under Wine: the table is
# checked in, and tests/win/upcase_test.cpp compares it with that function. Needs build/windows.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cmake --build "$repo/build/windows" --target make_upcase_table
# shellcheck source=tools/wine-env.sh
source "$repo/tools/wine-env.sh"
wine "$repo/build/windows/tools/upcase/make_upcase_table.exe" >"$repo/src/core/upcase_table.cpp.new"
mv "$repo/src/core/upcase_table.cpp.new" "$repo/src/core/upcase_table.cpp"
