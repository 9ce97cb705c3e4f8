#!/usr/bin/env python3
"""Times extraction of one archive by our reader, Info-ZIP unzip and bsdtar, plus the inflate floors.
run.py <zip_bench> <archive> <work folder> <runs>. Prints medians, ratios and peak resident memory."""
import os
import shutil
import statistics
import subprocess
import sys
import time

bench, archive, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
out = os.path.join(work, 'out')
rss_file = os.path.join(work, 'rss')

tools = [
    ('ours', lambda: [bench, 'extract', archive, out]),
    ('unzip', lambda: ['unzip', '-q', '-o', archive, '-d', out]),
    ('bsdtar', lambda: ['bsdtar', '-xf', archive, '-C', out]),
    ('floor: inflate+crc', lambda: [bench, 'floor-mem', archive]),
    ('floor: inflate+crc+write', lambda: [bench, 'floor-write', archive, out]),
    ('ISA-L: inflate+crc', lambda: [bench, 'isal-floor-mem', archive]),
    ('ISA-L: inflate+crc+write', lambda: [bench, 'isal-floor-write', archive, out]),
]


def measure(command):
    """Wall seconds and peak RSS (KiB) of one run, output folder fresh and caches warm."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run(['sync'])
    start = time.perf_counter()
    # GNU time reports the peak of the tool alone; this script's own memory would count otherwise,
    # since a forked child starts with its parent's pages.
    result = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', rss_file] + command, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit('failed: %s' % ' '.join(command))
    with open(rss_file) as f:
        return elapsed, int(f.read().split()[-1])


times = {name: [] for name, _ in tools}
rss = {name: 0 for name, _ in tools}
subprocess.run(['cat', archive], stdout=subprocess.DEVNULL)  # archive into the page cache
for round in range(runs):  # interleaved and rotated, so drift and order hit every tool alike
    for name, command in tools[round % len(tools):] + tools[:round % len(tools)]:
        seconds, peak = measure(command())
        times[name].append(seconds)
        rss[name] = max(rss[name], peak)
shutil.rmtree(out, ignore_errors=True)

median = {name: statistics.median(values) for name, values in times.items()}
print('%-26s %9s %9s %9s %12s' % ('', 'median s', 'min s', 'max s', 'peak RSS'))
for name, _ in tools:
    print('%-26s %9.3f %9.3f %9.3f %9.1f MiB' % (name, median[name], min(times[name]), max(times[name]), rss[name] / 1024))
print()
print('ours / unzip                  %.3f  (target < 1.0)' % (median['ours'] / median['unzip']))
print('ours / bsdtar                 %.3f  (target <= 0.65)' % (median['ours'] / median['bsdtar']))
print('ours / ISA-L inflate+crc+write %.3f (target <= 1.10)' % (median['ours'] / median['ISA-L: inflate+crc+write']))
print('ours / zlib inflate+crc+write %.3f' % (median['ours'] / median['floor: inflate+crc+write']))
print('ours / zlib inflate+crc       %.3f' % (median['ours'] / median['floor: inflate+crc']))
print('ISA-L / zlib inflate+crc      %.3f' % (median['ISA-L: inflate+crc'] / median['floor: inflate+crc']))
print('ours peak RSS                 %.1f MiB  (target < 16 MiB)' % (rss['ours'] / 1024))
