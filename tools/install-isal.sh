#!/usr/bin/env bash
# Builds ISA-L for MinGW from Debian's pinned source package (tools/isal-pin.txt) into the folder the
# Windows build takes it from. Its deb-src entry is made from the machine's own Debian entry in an apt
# state of its own, so the machine's apt configuration stays as it is. Quick when already built.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pin() { sed -n "s/^$1=//p" "$repo/tools/isal-pin.txt"; }
version="$(pin version)" dir="$(pin mingw_dir)"
fail() { echo "install-isal: $*" >&2; exit 1; }
[ -f "$dir/lib/libisal.a" ] && [ "$(cat "$dir/VERSION" 2>/dev/null)" = "$version" ] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The machine's Debian entries as source entries (deb822 .sources files or one-line sources.list).
mkdir -p "$work/parts" "$work/state/lists/partial" "$work/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
done
[ -f /etc/apt/sources.list ] && sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/parts/machine.list"
apt=(apt-get -q -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$work/parts"
     -o Dir::State="$work/state" -o Dir::State::Lists="$work/state/lists" -o Dir::Cache="$work/cache"
     -o Dir::State::status=/var/lib/dpkg/status -o APT::Sandbox::User=root)
"${apt[@]}" update >"$work/update.log" 2>&1 && ! grep -q '^\(W\|E\): Failed to fetch' "$work/update.log" ||
  fail "apt cannot reach a Debian source entry made from /etc/apt (see below); ISA-L's source package libisal=$version is needed for the Windows build
$(tail -n 5 "$work/update.log")"
(cd "$work" && "${apt[@]}" source --download-only "libisal=$version" >"$work/source.log" 2>&1) ||
  fail "apt cannot fetch the source package libisal=$version: $(tail -n 3 "$work/source.log")"
upstream="${version%-*}"
check() { [ "$(sha256sum "$work/$1" | cut -c1-64)" = "$2" ] || fail "$1: checksum differs from tools/isal-pin.txt"; }
check "libisal_$upstream.orig.tar.xz" "$(pin orig_sha256)"
check "libisal_$version.debian.tar.xz" "$(pin debian_sha256)"
dpkg-source -x "$work/libisal_$version.dsc" "$work/src" >"$work/unpack.log" 2>&1 || fail "cannot unpack: $(tail -n 3 "$work/unpack.log")"
# Inflate and CRC only; nasm, since Debian's yasm is not among the build's packages.
make -C "$work/src" -f Makefile.unx arch=mingw AS=nasm units="crc igzip" -j"$(nproc)" lib >"$work/make.log" 2>&1 ||
  fail "cannot build for MinGW: $(tail -n 5 "$work/make.log")"
rm -rf "$dir.new" && mkdir -p "$dir.new/lib" "$dir.new/include/isa-l"
cp "$work/src/bin/isa-l.a" "$dir.new/lib/libisal.a"
cp "$work/src/include/"{igzip_lib.h,crc.h,types.h} "$dir.new/include/isa-l/"
cp "$work/src/LICENSE" "$dir.new/"
echo "$version" >"$dir.new/VERSION"
rm -rf "$dir" && mv "$dir.new" "$dir"
echo "ISA-L $version built for MinGW into $dir"
