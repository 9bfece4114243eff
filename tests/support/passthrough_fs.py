#!/usr/bin/python3
"""A FUSE file system that shows a folder (root) at a mount point, for tests.

    passthrough_fs.py ROOT MOUNTPOINT [--eio GLOB[:N]]... [--eio-when FILE] [--no-links]
                      [--inode-offset N]

Every call goes to the same file under ROOT. Locks are the kernel's own (no lock
call reaches this server): a lock taken on the mount is not seen under ROOT and
the other way round, as on a network file system whose locks stay on one machine.

--eio GLOB[:N]  reads of the files whose path under ROOT (or whose name) matches
                GLOB fail with EIO once they reach byte N (default 0: every read);
                bytes before the read that reaches N are served. "*" is every file.
                The kernel reads ahead in blocks of up to 128 KiB, so a small N
                fails the first read.
--eio-when FILE the reads above fail only while FILE (a path outside the mount)
                exists, so that a test can make a file fail in the middle of a job.
--no-links      link() fails with EPERM, as on a stick's file system (FAT, exFAT).
--inode-offset N
                inode numbers are the files' own plus N, so that a mount with
                another N gives every file a new number, as some file systems do
                at each mount.

The file system gives no birth times and a file system id (f_fsid) of 0.

Runs in the foreground until it is unmounted (fusermount -u MOUNTPOINT, or
umount); on SIGTERM libfuse ends it and unmounts.
"""

import argparse
import errno
import fnmatch
import os
import sys

import fusepy


class Passthrough(fusepy.Operations):
    # No lock call: the kernel keeps the locks of the mount to itself.
    lock = None
    use_ns = True

    def __init__(self, root, faults, when, no_links=False, inode_offset=0):
        self.root = os.path.realpath(root)
        self.faults = faults  # (glob, first byte that fails)
        self.when = when
        self.no_links = no_links
        self.inode_offset = inode_offset

    def _full(self, path):
        return os.path.join(self.root, path.lstrip('/'))

    def _fails_from(self, path):
        """The first byte whose read fails for path, or None."""
        if self.when is not None and not os.path.lexists(self.when):
            return None
        rel = path.lstrip('/')
        name = os.path.basename(rel)
        for glob, first in self.faults:
            if fnmatch.fnmatchcase(rel, glob) or fnmatch.fnmatchcase(name, glob):
                return first
        return None

    def __call__(self, op, *args):
        try:
            return super().__call__(op, *args)
        except OSError as e:
            raise fusepy.FuseOSError(e.errno or errno.EIO)

    def access(self, path, mode):
        if not os.access(self._full(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self._full(path))
        keys = ('st_mode', 'st_ino', 'st_nlink', 'st_uid', 'st_gid', 'st_size', 'st_blocks',
                'st_atime_ns', 'st_mtime_ns', 'st_ctime_ns')
        attrs = {k: getattr(st, k) for k in keys}
        attrs['st_ino'] += self.inode_offset
        for k in ('st_atime', 'st_mtime', 'st_ctime'):
            attrs[k] = attrs.pop(k + '_ns')
        return attrs

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._full(path))

    def readlink(self, path):
        return os.readlink(self._full(path))

    def statfs(self, path):
        sv = os.statvfs(self._full(path))
        return {k: getattr(sv, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail',
                                             'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

    def chmod(self, path, mode):
        os.chmod(self._full(path), mode, follow_symlinks=False)

    def chown(self, path, uid, gid):
        os.chown(self._full(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        os.utime(self._full(path), ns=times, follow_symlinks=False)

    def mknod(self, path, mode, dev):
        os.mknod(self._full(path), mode, dev)

    def mkdir(self, path, mode):
        os.mkdir(self._full(path), mode)

    def rmdir(self, path):
        os.rmdir(self._full(path))

    def unlink(self, path):
        os.unlink(self._full(path))

    def symlink(self, target, source):
        os.symlink(source, self._full(target))

    def link(self, target, source):
        if self.no_links:
            raise fusepy.FuseOSError(errno.EPERM)
        os.link(self._full(source), self._full(target))

    def rename(self, old, new):
        os.rename(self._full(old), self._full(new))

    def open(self, path, flags):
        return os.open(self._full(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def create(self, path, mode, fi=None):
        # Read and write: the kernel pages a file mapped for writing in through this handle.
        return os.open(self._full(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        first = self._fails_from(path)
        if first is not None and offset + size > first:
            raise fusepy.FuseOSError(errno.EIO)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._full(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def fault(text):
    glob, _, first = text.rpartition(':') if ':' in text else (text, '', '0')
    return glob, int(first)


def main():
    parser = argparse.ArgumentParser(description='A passthrough FUSE file system for tests.')
    parser.add_argument('root')
    parser.add_argument('mountpoint')
    parser.add_argument('--eio', action='append', type=fault, default=[], metavar='GLOB[:N]')
    parser.add_argument('--eio-when', default=None, metavar='FILE')
    parser.add_argument('--no-links', action='store_true')
    parser.add_argument('--inode-offset', type=int, default=0, metavar='N')
    args = parser.parse_args()
    fusepy.FUSE(Passthrough(args.root, args.eio, args.eio_when, args.no_links, args.inode_offset), args.mountpoint, foreground=True,
                nothreads=True, use_ino=True, attr_timeout=0, entry_timeout=0, negative_timeout=0,
                fsname='passthrough', subtype='passthrough')


if __name__ == '__main__':
    main()
