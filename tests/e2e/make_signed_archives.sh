#!/usr/bin/env bash
# Signing keys and signed fix archives for the end-to-end tests of a build that pins keys, made at
# build time with the openssl command line, as a maker would: make_signed_archives.sh OUTDIR
# OUTDIR/pinned.pem: the public keys of first.key and second.key (stranger.key is pinned nowhere);
# good/<v2|v3>/kordavo.<Edition>.zip: an archive for each edition's address, each by another writer;
# refused/<case>/kordavo.Tovi.zip: Tovi's v3 archive with one thing wrong.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/archive-signature.sh"
out="$1"
rm -rf "$out.new" && mkdir -p "$out.new" && cd "$out.new"
for k in first second stranger; do
  openssl ecparam -name prime256v1 -genkey -noout -out $k.key 2>/dev/null
  openssl ec -in $k.key -pubout -out $k.pub 2>/dev/null
done
cat first.pub second.pub > pinned.pem

# content EDITION DIR: the edition's stand-in executable and a note, as files below DIR.
content() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
edition, where = sys.argv[1:3]
# The headers of an x64 program: the tool installs nothing else.
head = bytearray(0x200)
head[0:2] = b'MZ'
head[0x3C:0x40] = struct.pack('<I', 0x40)
head[0x40:0x44] = b'PE\0\0'
head[0x44:0x46] = struct.pack('<H', 0x8664)
head[0x56:0x58] = struct.pack('<H', 0x0022)
exe = bytes(head) + b'signed fix of ' + edition.encode() + bytes((i * 7919 + len(edition)) % 251 for i in range(30000))
os.makedirs(os.path.join(where, 'docs'), exist_ok=True)
open(os.path.join(where, 'kordavo.%s.exe' % edition), 'wb').write(exe)
open(os.path.join(where, 'docs', 'zmiany.txt'), 'wb').write(b'z' * 5000)
PY
}
# archive WRITER EDITION OUT.zip: the content, zipped by Python, Info-ZIP or bsdtar; the stand-in exe beside.
archive() {
  local src; src="$(mktemp -d)"
  content "$2" "$src"
  case "$1" in
    python) (cd "$src" && python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n in sys.argv[2:]: z.write(n)' "$OLDPWD/$3" "kordavo.$2.exe" docs/zmiany.txt) ;;
    infozip) (cd "$src" && zip -q -X "$OLDPWD/$3" "kordavo.$2.exe" docs/zmiany.txt) ;;
    bsdtar) (cd "$src" && bsdtar --format zip -cf "$OLDPWD/$3" "kordavo.$2.exe" docs/zmiany.txt) ;;
  esac
  cp "$src/kordavo.$2.exe" "${3%.zip}.exe"
  rm -rf "$src"
}
tovi=download/data-fix/v3/kordavo.Tovi.zip

mkdir -p good/v3 good/v2
archive python Tovi good/v3/kordavo.Tovi.zip
archive infozip Mernal good/v2/kordavo.Mernal.zip
archive bsdtar Quessa good/v2/kordavo.Quessa.zip
fix_sign_archive first.key $tovi good/v3/kordavo.Tovi.zip
fix_sign_archive second.key download/data-fix/v2/kordavo.Mernal.zip good/v2/kordavo.Mernal.zip
fix_sign_archive first.key download/data-fix/v2/kordavo.Quessa.zip good/v2/kordavo.Quessa.zip

# edit FILE PYTHON: changes the archive's bytes b (a bytearray) in place; e = where its end record begins.
edit() {
  python3 - "$1" "$2" <<'PY'
import sys
path, code = sys.argv[1:3]
b = bytearray(open(path, 'rb').read())
e = b.rfind(b'PK\x05\x06')
exec(code)
open(path, 'wb').write(b)
PY
}
cases="changed-byte other-edition other-version unsigned unknown-key random-bytes signature-moved signature-cut
       signature-doubled trailing-junk end-record-before end-record-after directory-into-block"
for c in $cases; do
  mkdir -p refused/$c
  archive python Tovi refused/$c/kordavo.Tovi.zip
  rm refused/$c/kordavo.Tovi.exe
done
r=refused
sign() { fix_sign_archive "$1" "$2" "$r/$3/kordavo.Tovi.zip"; }
# A byte only the local header's time holds: the changed archive still unpacks and installs without a key.
sign first.key $tovi changed-byte && edit $r/changed-byte/kordavo.Tovi.zip 'b[10] ^= 0x02'
sign first.key download/data-fix/v3/kordavo.Mernal.zip other-edition
sign second.key download/data-fix/v2/kordavo.Tovi.zip other-version
sign stranger.key $tovi unknown-key
edit $r/random-bytes/kordavo.Tovi.zip "import os; b[-2:] = b'P\\0KordavoFix sig 1' + os.urandom(64)"
# The block of a good signature before an end record without a comment.
sign first.key $tovi signature-moved && edit $r/signature-moved/kordavo.Tovi.zip 'b[:] = b[:e] + b[-80:] + b[e:-82] + bytes(2)'
sign first.key $tovi signature-cut && edit $r/signature-cut/kordavo.Tovi.zip 'del b[-1:]'
sign first.key $tovi signature-doubled && edit $r/signature-doubled/kordavo.Tovi.zip 'b += b[-80:]'
sign first.key $tovi trailing-junk && edit $r/trailing-junk/kordavo.Tovi.zip 'b += b"junk\n"'
# Signed as they stand: a second end record before the one signed, a directory that ends in the block.
edit $r/end-record-before/kordavo.Tovi.zip 'b[e:e] = b[e:e + 22]' && sign first.key $tovi end-record-before
sign first.key $tovi end-record-after && edit $r/end-record-after/kordavo.Tovi.zip 'b += b[e:e + 20] + bytes(2)'
edit $r/directory-into-block/kordavo.Tovi.zip 'b[e + 12] += 10' && sign first.key $tovi directory-into-block

# Each good signature verifies with openssl itself, so a refusal below is the tool's alone.
fix_verify_archive second.pub download/data-fix/v2/kordavo.Tovi.zip $r/other-version/kordavo.Tovi.zip
fix_verify_archive first.pub $tovi $r/end-record-before/kordavo.Tovi.zip
fix_verify_archive first.pub $tovi $r/directory-into-block/kordavo.Tovi.zip
fix_verify_archive first.pub $tovi good/v3/kordavo.Tovi.zip
cd .. && rm -rf "$out" && mv "$out.new" "$out"
