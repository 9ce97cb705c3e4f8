#!/usr/bin/env python3
"""A pass-through FUSE file system over BACKING that also keeps what a disk would still hold after a
power cut: a file's bytes as of its last fsync, a folder's names as of its last fsync of the folder.

  crashfs.py BACKING MOUNT --log LOG [--cut K --snapshot DIR] [--mark NAME]

Every mutating operation that succeeds is numbered and logged. Right after the K-th, the durable
tree is written to DIR and the file system goes dead: every later operation fails with EIO, as the
disk does for a process still running when the power goes. A journal may also have kept some of a
folder's later name changes, in their order: DIR.1, DIR.2, ... are the trees with the first 1, 2, ...
of one folder's unflushed changes applied (each change whole: a rename in one folder is one).
A look-up of a file named NAME is logged with the number of operations done by then: how a program
says when it reported success.
"""
import argparse
import errno
import os
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class File:
    def __init__(self, durable=b""):
        self.durable = durable


class Link:
    def __init__(self, target):
        self.durable = target  # made with its name: no fsync of its own can lag behind


class Folder:
    def __init__(self):
        self.live = {}
        self.durable = {}
        self.pending = []  # the name changes since the last fsync, each (name, node or None) pairs

    def change(self, *entries):
        for name, node in entries:
            if node is None:
                del self.live[name]
            else:
                self.live[name] = node
        self.pending.append(entries)


def load(path):
    """What is on the disk at mount time is all durable."""
    if os.path.islink(path):
        return Link(os.readlink(path))
    if os.path.isdir(path):
        folder = Folder()
        for name in os.listdir(path):
            folder.live[name] = load(os.path.join(path, name))
        folder.durable = dict(folder.live)
        return folder
    with open(path, "rb") as f:
        return File(f.read())


def write_durable(folder, out, kept=None):
    """kept: a folder and the entries it is to have instead of its durable ones."""
    os.makedirs(out, exist_ok=True)
    entries = kept[1] if kept and kept[0] is folder else folder.durable
    for name, node in entries.items():
        target = os.path.join(out, name)
        if isinstance(node, Folder):
            write_durable(node, target, kept)
        elif isinstance(node, Link):
            os.symlink(node.durable, target)
        else:
            with open(target, "wb") as f:
                f.write(node.durable)


def mutating(method):
    def counted(self, *args):
        result = method(self, *args)
        self.count(method.__name__, " -> ".join(args[:2]) if method.__name__ == "rename" else args[0])
        return result
    return counted


class CrashFS(Operations):
    use_ns = True

    def __init__(self, backing, log, cut, snapshot, mark):
        self.backing = os.path.realpath(backing)
        self.root = load(self.backing)
        self.folders = []  # every folder the model knows, for the journal's trees
        self.known(self.root)
        self.log = open(log, "w", buffering=1)
        self.cut = cut
        self.snapshot = snapshot
        self.mark = mark
        self.done = 0
        self.dead = False
        self.nodes = {}  # open file handle -> its node, which outlives its names

    def __call__(self, op, *args):
        # (A handle's file may have no name left: its path is then None.)
        if op == "getattr" and self.mark and args[0] and args[0].rsplit("/", 1)[-1] == self.mark:
            self.log.write(f"mark\t{self.done}\n")
        if self.dead and op not in ("release", "releasedir", "destroy"):
            raise FuseOSError(errno.EIO)
        try:
            return getattr(self, op)(*args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)

    def count(self, op, path):
        self.done += 1
        self.log.write(f"{self.done}\t{op}\t{path}\n")
        if self.done == self.cut:
            write_durable(self.root, self.snapshot)
            n = 0
            for folder in self.folders:
                entries = dict(folder.durable)
                for change in folder.pending:
                    entries.update(change)
                    n += 1
                    write_durable(self.root, f"{self.snapshot}.{n}",
                                  (folder, {k: v for k, v in entries.items() if v is not None}))
            self.log.write(f"cut\t{self.done}\n")
            self.dead = True

    # The model's names, kept beside the backing folder's.
    def node(self, path):
        node = self.root
        for part in filter(None, path.split("/")):
            node = node.live[part]
        return node

    def parent(self, path):
        head, name = os.path.split(path)
        return self.node(head), name

    def real(self, path):
        return self.backing + path

    def known(self, node):
        if isinstance(node, Folder):
            self.folders.append(node)
            for child in node.live.values():
                self.known(child)

    def added(self, path, node):
        folder, name = self.parent(path)
        folder.change((name, node))
        return node

    # Reading
    def getattr(self, path, fh=None):
        st = os.fstat(fh.fh) if fh else os.lstat(self.real(path))
        attrs = {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid")}
        return attrs | {"st_atime": st.st_atime_ns, "st_mtime": st.st_mtime_ns, "st_ctime": st.st_ctime_ns}

    def access(self, path, amode):
        if not os.access(self.real(path), amode):
            raise FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def getxattr(self, path, name, position=0):
        try:
            return os.getxattr(self.real(path), name, follow_symlinks=False)
        except OSError as e:
            raise FuseOSError(errno.ENODATA if e.errno == errno.ENODATA else e.errno)

    def listxattr(self, path):
        return os.listxattr(self.real(path), follow_symlinks=False)

    def open(self, path, fi):
        fi.fh = os.open(self.real(path), fi.flags)
        self.nodes[fi.fh] = self.node(path)
        return 0

    def read(self, path, size, offset, fi):
        return os.pread(fi.fh, size, offset)

    def opendir(self, path):
        return 0

    def flush(self, path, fi):
        return 0

    def release(self, path, fi):
        self.nodes.pop(fi.fh, None)
        os.close(fi.fh)
        return 0

    # Changing: the live names change at once, the durable ones at the folder's fsync.
    def create(self, path, mode, fi):
        existed = os.path.lexists(self.real(path))
        fi.fh = os.open(self.real(path), fi.flags | os.O_CREAT, mode)
        self.nodes[fi.fh] = self.node(path) if existed else self.added(path, File())
        self.count("create", path)
        return 0

    @mutating
    def mknod(self, path, mode, dev):
        os.mknod(self.real(path), mode, dev)
        self.added(path, File())

    @mutating
    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)
        self.known(self.added(path, Folder()))

    @mutating
    def symlink(self, target, source):
        os.symlink(source, self.real(target))
        self.added(target, Link(source))

    @mutating
    def link(self, target, source):
        os.link(self.real(source), self.real(target))
        self.added(target, self.node(source))

    @mutating
    def unlink(self, path):
        os.unlink(self.real(path))
        folder, name = self.parent(path)
        folder.change((name, None))

    @mutating
    def rmdir(self, path):
        os.rmdir(self.real(path))
        folder, name = self.parent(path)
        folder.change((name, None))

    @mutating
    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))
        (source, name), (target, new_name) = self.parent(old), self.parent(new)
        node = source.live[name]
        if source is target:
            source.change((name, None), (new_name, node))
        else:
            source.change((name, None))
            target.change((new_name, node))

    @mutating
    def write(self, path, data, offset, fi):
        return os.pwrite(fi.fh, data, offset)

    @mutating
    def truncate(self, path, length, fi=None):
        if fi:
            os.ftruncate(fi.fh, length)
        else:
            os.truncate(self.real(path), length)

    @mutating
    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    @mutating
    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    @mutating
    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times, follow_symlinks=False)

    @mutating
    def setxattr(self, path, name, value, options, position=0):
        os.setxattr(self.real(path), name, value, options, follow_symlinks=False)

    @mutating
    def removexattr(self, path, name):
        os.removexattr(self.real(path), name, follow_symlinks=False)

    # What makes things durable.
    @mutating
    def fsync(self, path, datasync, fi):
        os.fsync(fi.fh)
        # The handle may be write-only, and its file may have no name left.
        fd = os.open(f"/proc/self/fd/{fi.fh}", os.O_RDONLY)
        try:
            data = bytearray()
            while chunk := os.read(fd, 1 << 20):
                data += chunk
        finally:
            os.close(fd)
        self.nodes[fi.fh].durable = bytes(data)

    @mutating
    def fsyncdir(self, path, datasync, fh):
        folder = self.node(path)
        folder.durable = dict(folder.live)
        folder.pending = []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mount")
    parser.add_argument("--log", required=True)
    parser.add_argument("--cut", type=int, default=0, help="0: never")
    parser.add_argument("--snapshot")
    parser.add_argument("--mark")
    args = parser.parse_args()
    fs = CrashFS(args.backing, args.log, args.cut, args.snapshot, args.mark)
    # One thread: the numbering is the order the disk saw. No caching of names or attributes, so
    # that every change reaches us; writes in large pieces, to keep the number of cut points small.
    FUSE(fs, args.mount, raw_fi=True, foreground=True, nothreads=True, hard_remove=True, big_writes=True,
         max_write=1 << 20, attr_timeout=0, entry_timeout=0, negative_timeout=0, fsname="crashfs")


if __name__ == "__main__":
    sys.exit(main())
