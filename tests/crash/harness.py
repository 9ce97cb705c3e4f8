#!/usr/bin/env python3
"""Cuts the power, in crashfs's model, after each mutating operation of one swap of an installed file
and checks what the disk would hold: the old file or the new one, whole, and the new one once the
swap said it was done. Control rows check that the model catches writers that skip a flush.

  harness.py probe WORK                 exit 77, saying why, when no FUSE file system can be mounted
  harness.py run WORK SWAP_EXE          needs wine and WINEPREFIX from tools/wine-env.sh
  harness.py write HOW FOLDER           a control writer (HOW: one of CONTROLS)
"""
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVE = "p:"  # the model's drive under Wine (not one of tools/wine-env.sh's)
INSTALL = "install"  # dest's folder on it
NAME = "app.exe"
MARK = NAME + ".reported-ok"  # swap_once looks it up once the swap has said it is done
OLD = b"MZ" + random.Random(1).randbytes(3 << 20)
NEW = b"MZ" + random.Random(2).randbytes(4 << 20)
RUN_SECONDS = 60


def mounted(path):
    # Not os.path.ismount: once the model has cut the power, even the mount point's stat fails.
    path = os.path.realpath(path)
    with open("/proc/self/mounts") as f:
        return any(line.split()[1] == path for line in f)


def winpath(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


class Mount:
    """crashfs over WORK/backing at WORK/mnt, for one run."""

    def __init__(self, work, cut=0):
        self.work = work
        self.backing, self.mnt = os.path.join(work, "backing"), os.path.join(work, "mnt")
        self.log, self.snapshot = os.path.join(work, "ops.log"), os.path.join(work, "snapshot")
        self.output = os.path.join(work, "crashfs.out")
        self.cut = cut

    def __enter__(self):
        for d in [self.backing, self.snapshot] + self.journal_trees():
            shutil.rmtree(d, ignore_errors=True)
        os.makedirs(os.path.join(self.backing, INSTALL))
        os.makedirs(self.mnt, exist_ok=True)
        with open(os.path.join(self.backing, INSTALL, NAME), "wb") as f:
            f.write(OLD)
        with open(self.output, "w") as out:
            self.daemon = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "crashfs.py"), self.backing, self.mnt, "--log", self.log,
                 "--cut", str(self.cut), "--snapshot", self.snapshot, "--mark", MARK],
                stdout=out, stderr=subprocess.STDOUT)
        for _ in range(100):
            if mounted(self.mnt):
                return self
            if self.daemon.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise OSError("crashfs did not mount: " + self.model_error(everything=True))

    def stop(self):
        for _ in range(40):
            if not mounted(self.mnt) or subprocess.run(["umount", self.mnt], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            subprocess.run(["umount", "-l", self.mnt], capture_output=True)
        try:
            self.daemon.wait(10)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()

    def __exit__(self, *exc):
        self.stop()

    def model_error(self, everything=False):
        """What crashfs printed: nothing unless one of its operations broke (a fault of the model)."""
        with open(self.output, errors="replace") as f:
            text = f.read().strip()
        return text[-400:] if everything else (text.splitlines()[-1] if text else None)

    def ops(self):
        """The numbered operations, as (op, path relative to the drive)."""
        with open(self.log) as f:
            return [tuple(line.rstrip("\n").split("\t")[1:]) for line in f if line[0].isdigit()]

    def reported_at(self):
        """How many operations were done when success was reported; None: it was not."""
        with open(self.log) as f:
            marks = [int(line.split("\t")[1]) for line in f if line.startswith("mark")]
        return marks[0] if marks else None

    def cut_made(self):
        with open(self.log) as f:
            return any(line.startswith("cut") for line in f)

    def journal_trees(self):
        parent, name = os.path.split(self.snapshot)
        return [os.path.join(parent, n) for n in os.listdir(parent) if n.startswith(name + ".")] \
            if os.path.isdir(parent) else []

    def after_cut(self):
        """What a power cut leaves, with only the flushed names and with any the journal kept: for
        each, dest's bytes (None: no such name) and the other names in its folder."""
        states = []
        for tree in [self.snapshot] + sorted(self.journal_trees()):
            folder = os.path.join(tree, INSTALL)
            if not os.path.isdir(folder):
                states.append((None, ["(no install folder)"]))
                continue
            dest = os.path.join(folder, NAME)
            states.append((open(dest, "rb").read() if os.path.isfile(dest) else None,
                           sorted(n for n in os.listdir(folder) if n != NAME)))
        return states


def classify(data):
    if data is None:
        return "missing"
    if data == OLD:
        return "old"
    if data == NEW:
        return "new"
    if not data:
        return "empty"
    if OLD.startswith(data) or NEW.startswith(data):
        return f"short ({len(data)} bytes)"
    return f"mixed ({len(data)} bytes)"


def verdict(states, succeeded):
    """None when a power cut left what it may, else what is wrong."""
    problems = sorted({f"dest {state}" for state in states if state not in ("old", "new")})
    if succeeded and "old" in states:
        problems.append("old bytes after success")
    return "; ".join(problems) or None


def check(m, succeeded):
    """The columns of one cut: dest with the flushed names, with those a journal may have kept, the
    other names left with the flushed ones, and what is wrong."""
    states = m.after_cut()
    flushed = classify(states[0][0])
    journal = sorted({classify(data) for data, _ in states[1:]})
    problem = verdict([flushed] + journal, succeeded)
    return flushed, ",".join(journal) or "-", states[0][1], problem


# The control writers, run as processes of their own through the mount.
def write(how, folder):
    dest, temp = os.path.join(folder, NAME), os.path.join(folder, NAME + ".tmp")
    with open(temp, "wb") as f:
        f.write(NEW)
        f.flush()
        if how != "careless":
            os.fsync(f.fileno())
    if how == "move-aside":
        os.rename(dest, dest + ".old")
    os.rename(temp, dest)
    if how != "no-folder-sync":
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(fd)
        os.close(fd)
    return 0


CONTROLS = [  # writer, the cut (0: after its last operation, -n: n before), what the model must say
    ("careless", 0, "dest empty"),
    ("no-folder-sync", 0, "old bytes after success"),
    ("move-aside", -2, "dest missing"),  # the old file moved aside, the new one not yet in
    ("careful", 0, None),
]


def run_writer(work, how, cut):
    with Mount(work, cut) as m:
        done = subprocess.run([sys.executable, __file__, "write", how, os.path.join(m.mnt, INSTALL)],
                              capture_output=True, timeout=RUN_SECONDS).returncode == 0
    return m, done


def run_swap(work, swap_exe, cut):
    keep, out = os.path.join(work, "keep"), os.path.join(work, "swap.out")
    shutil.rmtree(keep, ignore_errors=True)
    with Mount(work, cut) as m:
        # To a file, not a pipe: the first Wine program starts Wine's own, which keep a pipe open.
        with open(out, "w") as f:
            try:
                rc = subprocess.run(["wine", swap_exe, winpath(os.path.join(work, "new.exe")),
                                     f"{DRIVE.upper()}\\{INSTALL}\\{NAME}", winpath(keep)],
                                    stdout=f, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                    timeout=RUN_SECONDS).returncode
            except subprocess.TimeoutExpired:
                rc = "timeout"
    with open(out, errors="replace") as f:
        said = next((l.strip() for l in f if l.startswith("swap:")), f"no outcome (exit {rc})")
    return m, said


class Table:
    def __init__(self):
        self.passed = self.failed = 0
        print(f"{'cut':>4}  {'after operation':<40} {'program says':<36} {'ok by then':<10} "
              f"{'dest, flushed names':<20} {'journal may keep':<18} {'other names':<24} result")

    def row(self, m, cut, after, said, reported, state, journal, others, problem):
        if error := m.model_error():
            problem = f"crashfs broke: {error}"
        if problem:
            self.failed += 1
        else:
            self.passed += 1
        print(f"{cut:>4}  {after[:40]:<40} {said[:36]:<36} {reported:<10} {state:<20} {journal:<18} "
              f"{(' '.join(others) or '-')[:24]:<24} {'FAIL: ' + problem if problem else 'ok'}", flush=True)


def main_run(work, swap_exe):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "new.exe"), "wb") as f:
        f.write(NEW)
    os.makedirs(os.path.join(os.environ["WINEPREFIX"], "dosdevices"), exist_ok=True)
    drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", DRIVE)
    if os.path.lexists(drive):
        os.unlink(drive)
    os.symlink(os.path.realpath(os.path.join(work, "mnt")), drive)
    table = Table()
    try:
        # The model catches what it should: each writer once uncut, to count, then cut after its last step.
        for how, back, expected in CONTROLS:
            m, _ = run_writer(work, how, 0)
            last = len(m.ops()) + back
            m, done = run_writer(work, how, last)
            done = done and back == 0
            flushed, journal, others, got = check(m, done) if m.cut_made() else ("-", "-", [], "cut not reached")
            table.row(m, last, f"control: {how} writer" + (f", {-back} before its end" if back else ""),
                      "done" if done else "failed", "yes" if done else "no", flushed, journal, others,
                      None if got == expected else f"model says {got!r}, expected {expected!r}")

        m, said = run_swap(work, swap_exe, 0)
        ops, reported = m.ops(), m.reported_at()
        live = open(os.path.join(m.backing, INSTALL, NAME), "rb").read()
        table.row(m, 0, f"no cut ({len(ops)} operations)", said, "-" if reported is None else f"at {reported}",
                  classify(live), "-", [],
                  None if said == "swap: ok" and reported is not None and live == NEW
                  else "the swap did not put the new file in place")
        for k in range(1, len(ops) + 1):
            m, said = run_swap(work, swap_exe, k)
            if not m.cut_made():
                table.row(m, k, "(cut not reached)", said, "-", "-", "-", [], "the run made fewer operations")
                continue
            op, path = m.ops()[k - 1]
            # A cut after op k is also one just after success, when success came with no later operation.
            succeeded = said == "swap: ok" or (reported is not None and k >= reported)
            table.row(m, k, f"{op} {path.replace('/' + INSTALL + '/', '')}", said.removeprefix("swap: "),
                      "yes" if succeeded else "no", *check(m, succeeded))
    finally:
        os.unlink(drive)
    print(f"{table.passed} passed, {table.failed} failed")
    return 1 if table.failed else 0


def main_probe(work):
    os.makedirs(work, exist_ok=True)
    try:
        with Mount(work):
            pass
    except OSError as e:
        print(f"SKIP: no FUSE file system can be mounted here: {e}")
        return 77
    return 0


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "probe":
        sys.exit(main_probe(sys.argv[2]))
    if cmd == "write":
        sys.exit(write(sys.argv[2], sys.argv[3]))
    sys.exit(main_run(sys.argv[2], sys.argv[3]))
