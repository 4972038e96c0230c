#!/usr/bin/python3
# A folder whose file system stops answering, for the tests of what the
# program does with a picture on a network or phone mount that hangs: an
# ordinary picture beside files whose open, or whose read, is never
# answered. Usage:
#
#   stallingfolder.py MOUNTPOINT ORDINARY_PICTURE
#
# It mounts MOUNTPOINT, prints "ready <connection>" on standard output once
# the folder answers, and serves until its standard input closes (the test
# ended, in whatever way): then it aborts the connection, which wakes every
# process waiting on it, unmounts lazily and exits. Nothing it mounts
# outlives the test that started it.

import ctypes
import errno
import os
import stat
import sys
import threading
import time

import fusepy

HANG_BYTES = 2 * 1024 * 1024


class StallingFolder(fusepy.Operations):
    def __init__(self, ordinary):
        with open(ordinary, "rb") as f:
            self.ordinary = f.read()
        self.never = threading.Event()
        self.files = {
            "/ORDINARY.JPG": len(self.ordinary),
            "/HANGREAD_1.JPG": HANG_BYTES,
            "/HANGREAD_2.JPG": HANG_BYTES,
            "/HANGOPEN_1.JPG": HANG_BYTES,
        }

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_ctime=now, st_mtime=now, st_atime=now)
        if path not in self.files:
            raise fusepy.FuseOSError(errno.ENOENT)
        return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=self.files[path], st_ctime=now,
                    st_mtime=now, st_atime=now)

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in self.files]

    def open(self, path, flags):
        if path not in self.files:
            raise fusepy.FuseOSError(errno.ENOENT)
        if path.startswith("/HANGOPEN"):
            self.never.wait()
        return 0

    def read(self, path, size, offset, fh):
        if path.startswith("/HANGREAD"):
            self.never.wait()
        if path == "/ORDINARY.JPG":
            return self.ordinary[offset:offset + size]
        return b"\0" * max(0, min(size, self.files.get(path, 0) - offset))


def connection_of(mountpoint):
    return os.minor(os.stat(mountpoint).st_dev)


def abort_and_unmount(mountpoint, connection):
    # Where the machine has the FUSE control file system mounted; elsewhere
    # this process's end closes the connection's device, which aborts it
    # all the same.
    try:
        with open("/sys/fs/fuse/connections/%d/abort" % connection, "w") as f:
            f.write("1")
    except OSError:
        pass
    libc.umount2(mountpoint.encode(), 2)  # MNT_DETACH


libc = ctypes.CDLL("libc.so.6", use_errno=True)


def main():
    mountpoint, ordinary = sys.argv[1], sys.argv[2]
    before = os.stat(mountpoint).st_dev

    def watch():
        # Ready once the mount is in place; then wait for the test to go.
        deadline = time.monotonic() + 30
        while os.stat(mountpoint).st_dev == before and time.monotonic() < deadline:
            time.sleep(0.05)
        connection = connection_of(mountpoint)
        sys.stdout.write("ready %d\n" % connection)
        sys.stdout.flush()
        sys.stdin.read()
        abort_and_unmount(mountpoint, connection)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    fusepy.FUSE(StallingFolder(ordinary), mountpoint, foreground=True, nothreads=False, ro=True)
    os._exit(0)


if __name__ == "__main__":
    main()
