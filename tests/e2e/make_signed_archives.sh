#!/usr/bin/env bash
# Signing keys and signed fix archives for the end-to-end tests of a build that pins keys, made at
# build time with the openssl command line, as a maker would: make_signed_archives.sh OUTDIR
# OUTDIR/pinned.pem: the public keys of first.key and second.key (stranger.key is pinned nowhere);
# good/<v2|v3>/kordavo.<Edition>.zip(.sig): an archive for each edition's address;
# refused/<case>/kordavo.Tovi.zip(.sig): Tovi's v3 archive with one thing wrong.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/archive-signature.sh"
out="$1"
rm -rf "$out.new" && mkdir -p "$out.new" && cd "$out.new"
for k in first second stranger; do
  openssl ecparam -name prime256v1 -genkey -noout -out $k.key 2>/dev/null
  openssl ec -in $k.key -pubout -out $k.pub 2>/dev/null
done
cat first.pub second.pub > pinned.pem

# sign KEY SERVER_PATH FILE SIGNATURE: the recipe in docs/releasing.md.
sign() { fix_sign_archive "$@"; }
# archive EDITION OUT.zip [COMMENT]: the edition's stand-in executable and a note, with a ZIP comment.
archive() {
  python3 - "$1" "$2" "${3:-release 1}" <<'PY'
import struct, sys, zipfile
edition, out, comment = sys.argv[1:4]
# The headers of an x64 program: the tool installs nothing else.
head = bytearray(0x200)
head[0:2] = b'MZ'
head[0x3C:0x40] = struct.pack('<I', 0x40)
head[0x40:0x44] = b'PE\0\0'
head[0x44:0x46] = struct.pack('<H', 0x8664)
head[0x56:0x58] = struct.pack('<H', 0x0022)
exe = bytes(head) + b'signed fix of ' + edition.encode() + bytes((i * 7919 + len(edition)) % 251 for i in range(30000))
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = comment.encode()
    z.writestr('kordavo.%s.exe' % edition, exe)
    z.writestr('docs/zmiany.txt', b'z' * 5000)
open(out.replace('.zip', '.exe'), 'wb').write(exe)
PY
}

mkdir -p good/v3 good/v2
archive Tovi good/v3/kordavo.Tovi.zip
archive Mernal good/v2/kordavo.Mernal.zip
archive Quessa good/v2/kordavo.Quessa.zip
sign first.key download/data-fix/v3/kordavo.Tovi.zip good/v3/kordavo.Tovi.zip good/v3/kordavo.Tovi.zip.sig
sign second.key download/data-fix/v2/kordavo.Mernal.zip good/v2/kordavo.Mernal.zip good/v2/kordavo.Mernal.zip.sig
sign first.key download/data-fix/v2/kordavo.Quessa.zip good/v2/kordavo.Quessa.zip good/v2/kordavo.Quessa.zip.sig

tovi=download/data-fix/v3/kordavo.Tovi.zip
for c in changed-byte other-edition other-version missing-signature unknown-key random-bytes trailing-byte; do
  mkdir -p refused/$c
  archive Tovi refused/$c/kordavo.Tovi.zip
done
rm refused/*/kordavo.Tovi.exe
# The comment is read by nobody: the changed archive still unpacks and installs without a key.
sign first.key $tovi refused/changed-byte/kordavo.Tovi.zip refused/changed-byte/kordavo.Tovi.zip.sig
z=refused/changed-byte/kordavo.Tovi.zip
printf '2' | dd of=$z bs=1 seek=$(( $(stat -c %s $z) - 1 )) conv=notrunc status=none
sign first.key download/data-fix/v3/kordavo.Mernal.zip refused/other-edition/kordavo.Tovi.zip refused/other-edition/kordavo.Tovi.zip.sig
sign second.key download/data-fix/v2/kordavo.Tovi.zip refused/other-version/kordavo.Tovi.zip refused/other-version/kordavo.Tovi.zip.sig
sign stranger.key $tovi refused/unknown-key/kordavo.Tovi.zip refused/unknown-key/kordavo.Tovi.zip.sig
head -c 71 /dev/urandom > refused/random-bytes/kordavo.Tovi.zip.sig
sign first.key $tovi refused/trailing-byte/kordavo.Tovi.zip refused/trailing-byte/kordavo.Tovi.zip.sig
printf '\0' >> refused/trailing-byte/kordavo.Tovi.zip.sig
# Each good signature verifies with openssl itself, so a refusal below is the tool's alone.
fix_verify_archive second.pub download/data-fix/v2/kordavo.Tovi.zip refused/other-version/kordavo.Tovi.zip \
  refused/other-version/kordavo.Tovi.zip.sig
cd .. && rm -rf "$out" && mv "$out.new" "$out"
