#!/usr/bin/env bash
# Fix archives from real writers for the end-to-end tests, made at build time: make_archives.sh OUTDIR
set -euo pipefail
out="$1"
rm -rf "$out.new" && mkdir -p "$out.new/src"
cd "$out.new/src"
# An executable stand-in the tests compare the installed file with: the headers of an x64 program.
python3 - <<'PY' > kordavo.Tovi.exe
import struct, sys
head = bytearray(0x200)
head[0:2] = b'MZ'
head[0x3C:0x40] = struct.pack('<I', 0x40)
head[0x40:0x44] = b'PE\0\0'
head[0x44:0x46] = struct.pack('<H', 0x8664)  # x64
head[0x56:0x58] = struct.pack('<H', 0x0022)  # an executable image, not a DLL
sys.stdout.buffer.write(bytes(head) + bytes((i * 7919) % 251 for i in range(40000)))
PY

# Zeros just past one write piece: their compressed data ends long before their output does.
head -c 1048626 /dev/zero > zeros.bin
zip -q -9 ../pieces.zip kordavo.Tovi.exe zeros.bin

# An entry nested far deeper than any folder tree can go.
python3 - ../deep.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('kordavo.Tovi.exe')
    z.writestr('d/' * 16000 + 'f.txt', b'deep')
PY

# A name that Windows opens as a device (harmless on the machine that writes it).
mkdir docs && echo "notes" > docs/con.txt
zip -q -r ../device.zip kordavo.Tovi.exe docs

# A bomb by declared size: about 1 MB that unpacks to 1 GiB of zeros, more than the test's TMP drive.
python3 - ../zeros.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.write('kordavo.Tovi.exe')
    with z.open('zeros.bin', 'w') as f:
        chunk = bytes(1 << 20)
        for _ in range(1024):
            f.write(chunk)
PY

cp kordavo.Tovi.exe ..
cd .. && rm -rf src
rm -rf "$out" && mv "$out.new" "$out"
