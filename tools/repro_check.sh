#!/usr/bin/env bash
# Checks that the release is reproducible: builds KordavoFix.exe from the same sources twice, in two
# fresh checkouts at different paths and at different times, and compares the two exes' SHA-256;
# then makes the pictures twice, a few seconds apart, and compares those. Exits non-zero on any
# difference.
#   FIX_DOWNLOAD_HOST, FIX_SUPPORT_PHONE   build settings of both builds (default: the placeholders)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
source tools/lib.sh
work="$repo/build/repro"
host="${FIX_DOWNLOAD_HOST:-download.kordavo-fix.example}"
phone="${FIX_SUPPORT_PHONE:-000 000 000}"
rm -rf "$work" && mkdir -p "$work"

# The working tree as it stands, committed or not, without what git ignores (build folders).
checkout() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$1"
}

build() {
  local src="$1"
  checkout "$src"
  (cd "$src" && fix_build build/windows "$src.log" -DFIX_DOWNLOAD_HOST="$host" -DFIX_SUPPORT_PHONE="$phone" -- KordavoFix)
}

first="$work/one"
second="$work/checkout-number-two/with/a/longer/path"
build "$first"
build "$second"
a="$first/build/windows/KordavoFix.exe" b="$second/build/windows/KordavoFix.exe"
sha256sum "$a" "$b"
failed=0
if cmp -s "$a" "$b"; then
  echo "KordavoFix.exe: identical"
else
  echo "KordavoFix.exe: DIFFERENT ($(cmp -l "$a" "$b" | wc -l) bytes differ)"
  failed=1
fi

bash tools/make_art.sh "$work/art1" >/dev/null
sleep 2
bash tools/make_art.sh "$work/art2" >/dev/null
for f in left.png header.png app.ico; do
  if cmp -s "$work/art1/$f" "$work/art2/$f"; then
    same_as_res=""
    cmp -s "$work/art1/$f" "res/$f" || same_as_res=" (differs from res/$f: another ImageMagick?)"
    echo "$f: identical when made twice$same_as_res"
  else
    echo "$f: DIFFERENT when made twice"
    failed=1
  fi
done
exit "$failed"
