#!/usr/bin/env python3
"""Writes a small seed corpus for zip_fuzz into the folder given as argument."""
import io
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, build):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w') as z:
        build(z)
    with open(os.path.join(out, name), 'wb') as f:
        f.write(buffer.getvalue())


text = b'the quick brown fox ' * 40
save('stored.zip', lambda z: z.writestr(zipfile.ZipInfo('a.txt'), b'hello'))
save('deflate.zip', lambda z: z.writestr('d/e.txt', text, zipfile.ZIP_DEFLATED))
save('folders.zip', lambda z: (z.writestr('d/', b''), z.writestr('d/x/', b''), z.writestr('d/x/f', b'f')))
save('utf8.zip', lambda z: z.writestr('za\u017c\u00f3\u0142\u0107.txt', b'x', zipfile.ZIP_DEFLATED))
save('dotdot.zip', lambda z: (z.writestr('ok.txt', b'ok'), z.writestr('a/../b.txt', b'b')))
save('empty.zip', lambda z: z.writestr('empty', b''))


def zip64(z):
    with z.open('big.txt', 'w', force_zip64=True) as f:
        f.write(text)


save('zip64.zip', zip64)


def dos_attributes(z):
    info = zipfile.ZipInfo('ro.txt')
    info.create_system = 0
    info.external_attr = 0x21
    z.writestr(info, b'read only', zipfile.ZIP_DEFLATED)


save('dos.zip', dos_attributes)

stream = io.BytesIO()


class Unseekable(io.RawIOBase):
    def writable(self):
        return True

    def write(self, b):
        return stream.write(b)


with zipfile.ZipFile(Unseekable(), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('streamed.txt', text)
with open(os.path.join(out, 'descriptor.zip'), 'wb') as f:
    f.write(stream.getvalue())

# Entries whose output crosses the reader's 1 MiB write pieces while their compressed data stays small:
# the stream ends long before the output does.
save('zeros-piece.zip', lambda z: z.writestr(zipfile.ZipInfo('zeros.bin'), bytes(1048626 + 1024),
                                              zipfile.ZIP_DEFLATED, 9))
save('text-pieces.zip', lambda z: z.writestr('text.txt', (b'line of the fix\n' * 200000)[:2 * 1048576 + 50],
                                             zipfile.ZIP_DEFLATED, 9))

# The same from real writers, when they are installed.
import shutil
import subprocess
import tempfile

with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, 'zeros.bin'), 'wb') as f:
        f.write(bytes(1048576 + 50))
    for name, command in (('infozip9.zip', ['zip', '-q', '-9']), ('bsdtar.zip', ['bsdtar', '--format', 'zip', '-cf'])):
        if shutil.which(command[0]):
            target = os.path.join(os.path.abspath(out), name)
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(command + [target, 'zeros.bin'], cwd=tmp, check=True)
