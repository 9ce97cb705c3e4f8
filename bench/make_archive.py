#!/usr/bin/env python3
"""make_archive.py <out.zip> <megabytes>: a benchmark archive of about that many megabytes of content:
40% large incompressible files, 40% large compressible (text-like) files, 20% thousands of small files."""
import os
import random
import sys
import zipfile

out, megabytes = sys.argv[1], int(sys.argv[2])
total = megabytes << 20
rng = random.Random(7)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(2000)]


def text(size):
    parts, length = [], 0
    while length < size:
        line = ' '.join(rng.choices(words, k=12)) + ' %d\n' % rng.randint(0, 10**6)
        parts.append(line)
        length += len(line)
    return ''.join(parts).encode()[:size]


with zipfile.ZipFile(out + '.tmp', 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    big = int(total * 0.4) // 4
    for i in range(4):
        z.writestr('large/random-%d.bin' % i, os.urandom(big))
    for i in range(4):
        z.writestr('large/text-%d.txt' % i, text(big))
    small_total, count = int(total * 0.2), 0
    while small_total > 0:
        size = min(small_total, rng.randint(1, 32 << 10))
        data = text(size) if count % 2 else os.urandom(size)
        z.writestr('small/%02d/file-%05d.dat' % (count % 64, count), data)
        small_total -= size
        count += 1
os.replace(out + '.tmp', out)
print('%s: %d MB of content, %d small files, %d bytes on disk' % (out, megabytes, count, os.path.getsize(out)))
