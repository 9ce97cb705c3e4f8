#!/usr/bin/env bash
# The demonstration: builds KordavoFix.exe for a local HTTPS fix server, installs the tool's
# editions (at versions 3.0, 2.9 and 4.0, in turn) into a Wine prefix, serves their fix archives and runs
# the tool. With $DISPLAY the window is yours to use; without, it runs under Xvfb, presses the
# button itself, prints the log and the closing message and saves screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
tools/install-deps.sh

port="${FIX_DEMO_PORT:-48444}"
build="$repo/build/demo"
export FIX_WINEPREFIX="$repo/build/demo-prefix"
export FIX_FIXTURES_DIR="$repo/build/demo-fixtures" FIX_BUILD_DIR="$build" FIX_TEST_HTTPS_PORT="$port"
source tools/wine-env.sh
source tools/archive-signature.sh
# Whatever has started by the time the script ends, however it ends, stops.
stage=""
cleanup() {
  bash tests/fixtures/server.sh stop >/dev/null 2>&1 || true
  fix_wine_stop
  [ -z "$stage" ] || rm -rf "$stage"
}
trap cleanup EXIT
# The recommended way: a signing key of the demo's own, made now; the tool is built to demand its
# signature on every fix archive.
keys="$repo/build/demo-keys"
rm -rf "$keys" && mkdir -m 700 -p "$keys"
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkey -out "$keys/private.pem")
openssl pkey -in "$keys/private.pem" -pubout -out "$keys/public.pem"
source tools/lib.sh && fix_build "$build" "$build.log" -DFIX_DOWNLOAD_HOST="localhost:$port" -DFIX_SUPPORT_PHONE="22 000 00 00" \
  -DFIX_ARCHIVE_PUBLIC_KEY="$keys/public.pem" -- KordavoFix fixpack demo_driver trust_root_ca edition_v3 edition_v2_9 edition_v4 edition_fixed || exit 1

interactive=0
[ -n "${DISPLAY:-}" ] && interactive=1
fix_wine_start >/dev/null
# The editions as the tool knows them: name and uninstall key, one a line.
names=() guids=()
listed="$(fix_editions)" || exit 1
while read -r name guid; do names+=("$name") guids+=("$guid"); done <<<"$listed"

# Fix archives, built and checked by the kit (fixpack): the fixed executable and a few megabytes of
# data, so the bar has something to show.
www="$repo/build/demo-fixtures/www"
rm -rf "$www" && mkdir -p "$www"
stage="$(mktemp -d)"
fixed="$(fix_winpath "$build/tests/fixtures/editions/edition_fixed.exe")"
args=()
for name in "${names[@]}"; do
  mkdir -p "$stage/$name/dane"
  head -c 6000000 /dev/urandom >"$stage/$name/dane/slownik.bin"
  printf 'Poprawki dla edycji %s\r\n' "$name" >"$stage/$name/dane/zmiany.txt"
  args+=(--edition "$name" --v2 "$fixed" --v3 "$fixed" --extra "$(fix_winpath "$stage/$name/dane")")
done
wine "$build/tools/fixpack/fixpack.exe" build --out "$(fix_winpath "$www")" "${args[@]}"
rm -rf "$stage" && stage=""
# Each archive signed for its address, with the openssl recipe in docs/releasing.md.
for archive in "$www"/download/data-fix/v*/kordavo.*.zip; do
  fix_sign_archive "$keys/private.pem" "${archive#"$www"/}" "$archive"
done
echo "Fix archives signed with the demo key $keys/private.pem (the tool pins $keys/public.pem)"

bash tests/fixtures/server.sh start >/dev/null

# The installed editions: an exe each and its uninstall entry, as a 32-bit installer leaves them;
# each kind of install in turn: at version 3.0 (v3), 2.9 and 4.0 (v2).
install_dir="$WINEPREFIX/drive_c/Program Files (x86)/Kordavo"
fixtures=(v3 v2_9 v4)
for i in "${!names[@]}"; do
  fix_install_edition "${names[$i]}" "${guids[$i]}" "$build/tests/fixtures/editions/edition_${fixtures[i % ${#fixtures[@]}]}.exe" ||
    { echo "cannot install the edition ${names[$i]} in $WINEPREFIX" >&2; exit 1; }
done

echo "Fix server: https://localhost:$port  (archives in $www)"
if [ "$interactive" = 1 ]; then
  echo "Starting KordavoFix.exe on $DISPLAY; press \"Napraw program\", then \"Koniec\" to end."
  wine "$build/KordavoFix.exe" >/dev/null 2>&1
else
  shots="$repo/build/demo-screenshots"
  rm -rf "$shots" && mkdir -p "$shots"
  FIX_EXE="$build/KordavoFix.exe" FIX_SCREENSHOT_DIR="$shots" wine "$build/tests/demo_driver.exe" >"$shots/run.txt" 2>/dev/null || true
  cat "$shots/run.txt"; echo
  fix_shots_to_png "$shots"
  ls "$shots"/*.png 2>/dev/null | sed 's/^/screenshot: /'
fi
for e in "${names[@]}"; do
  if cmp -s "$install_dir/kordavo.$e.exe" "$build/tests/fixtures/editions/edition_fixed.exe"; then
    echo "kordavo.$e.exe: replaced by the fixed executable"
  else
    echo "kordavo.$e.exe: not replaced"
  fi
done
