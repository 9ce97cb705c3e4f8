#!/usr/bin/env python3
"""Fix archives for the Wine benchmarks: make_archives.py <folder> <megabytes per archive> <edition>...
(the editions as tools/lib.sh's fix_editions reads them, in the tool's order).

Each edition's archive holds its executable (half random, half text-like), a large random file,
a large text file and 40 small files, in proportions that give about the asked size at zip's
default level. Random parts are stored at their size by deflate; text compresses about 4:1.

make_archives.py --small <folder> <entries>...: for each count, small-<entries>.zip of that many
text-like files of 1 byte to 16 KiB (deflated), 100 to a folder, with the folders' own entries.
"""
import os
import struct
import random
import subprocess
import sys
import tempfile
import zipfile


WORDS = ("faktura korekta netto brutto podatek kontrahent towar usluga rabat termin platnosc "
         "magazyn dostawa zamowienie paragon kasa bank przelew saldo konto").split()


def text(rng, size):
    # Deflate looks back 32 KiB only, so repeating a 1 MiB block costs no ratio and keeps this fast.
    lines, n = [], 0
    while n < 1 << 20:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12)))
        line += " %d,%02d\r\n" % (rng.randint(1, 99999), rng.randint(0, 99))
        lines.append(line)
        n += len(line)
    block = "".join(lines).encode()
    return (block * (size // len(block) + 1))[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def small(out, counts):
    os.makedirs(out, exist_ok=True)
    for count in counts:
        rng = random.Random(count)
        block = text(rng, 1 << 20)
        target = os.path.join(out, f"small-{count}.zip")
        with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
            for k in range(count):
                folder = f"dane/male/{k // 100:04d}/"
                if k % 100 == 0:
                    archive.writestr(zipfile.ZipInfo(folder, (2024, 5, 1, 12, 0, 0)), b"")
                size = rng.randint(1, 16 * 1024)
                at = rng.randrange(len(block) - size)
                info = zipfile.ZipInfo(f"{folder}plik{k:06d}.txt", (2024, 5, 1, 12, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, block[at:at + size])
        os.replace(target + ".part", target)
        print(f"{target}: {os.path.getsize(target)} bytes")


def pe_headers():
    head = bytearray(0x200)
    head[0:2] = b"MZ"
    head[0x3C:0x40] = struct.pack("<I", 0x40)
    head[0x40:0x44] = b"PE\0\0"
    head[0x44:0x46] = struct.pack("<H", 0x8664)
    head[0x56:0x58] = struct.pack("<H", 0x0022)
    return bytes(head)


PE_HEADERS = pe_headers()


def main():
    if sys.argv[1] == "--small":
        small(sys.argv[2], [int(n) for n in sys.argv[3:]])
        return
    out, megabytes, names = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    if not names:
        sys.exit("make_archives.py: no edition given")
    total = int(megabytes * 1e6)
    os.makedirs(out, exist_ok=True)
    for i, name in enumerate(names):
        rng = random.Random(i)
        with tempfile.TemporaryDirectory() as stage:
            exe_random, exe_text = int(total * 0.12), int(total * 0.12)
            # An x64 program's headers first: the tool installs nothing else.
            write(f"{stage}/kordavo.{name}.exe", PE_HEADERS + os.urandom(exe_random) + text(rng, exe_text))
            write(f"{stage}/dane/baza.bin", os.urandom(int(total * 0.45)))
            write(f"{stage}/dane/opisy.txt", text(rng, int(total * 1.85)))
            for k in range(40):
                size = rng.randint(1, 64 * 1024)
                write(f"{stage}/dane/male/plik{k:02d}." + ("txt" if k % 2 else "bin"),
                      text(rng, size) if k % 2 else os.urandom(size))
            target = os.path.abspath(f"{out}/kordavo.{name}.zip")
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(["zip", "-qr", target, "."], cwd=stage, check=True)
        print(f"{target}: {os.path.getsize(target)} bytes")


if __name__ == "__main__":
    main()
