#!/usr/bin/python3
"""An FTP server for tests, on loopback: one user with a password, whose home
is --root with write permission.  Logs every command it receives to stdout.

A stored file whose name starts with "full-disk-" behaves as on a full disk:
after 64 KiB every write fails with ENOSPC, and the server answers the STOR
the way it does for a real full disk (426, the data connection closed).  A
name starting "full-disk-late-" also has its 426 sent a second after the data
connection was closed, as a busy server may.

A DELE of a file is refused (550) while a file of its name plus ".nodele"
lies beside it."""
import argparse
import errno
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

FULL_DISK_PREFIX = "full-disk-"
FULL_DISK_ROOM = 64 * 1024
LATE_PREFIX = "full-disk-late-"
LATE_REPLY_SECONDS = 1.0


class FullDiskFile:
    """A file object that has room for FULL_DISK_ROOM bytes only."""

    def __init__(self, f):
        self._f = f
        self._written = 0

    def write(self, data):
        if self._written + len(data) > FULL_DISK_ROOM:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        self._written += len(data)
        return self._f.write(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class TestFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        if "w" in mode and os.path.basename(filename).startswith(FULL_DISK_PREFIX):
            return FullDiskFile(f)
        return f


class TestHandler(FTPHandler):
    late_reply = False

    def ftp_STOR(self, file, mode="w"):
        self.late_reply = os.path.basename(file).startswith(LATE_PREFIX)
        return super().ftp_STOR(file, mode)

    def ftp_DELE(self, path):
        if os.path.exists(path + ".nodele"):
            self.respond("550 Silme izni yok (test).")
            return
        return super().ftp_DELE(path)

    def respond(self, resp, logfun=logging.debug):
        if self.late_reply and resp.startswith("426"):
            self.late_reply = False
            self.ioloop.call_later(LATE_REPLY_SECONDS, FTPHandler.respond, self, resp, logfun)
            return
        super().respond(resp, logfun)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    args = ap.parse_args()

    logging.basicConfig(level=logging.DEBUG, format="%(message)s")
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = TestHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = TestFS
    handler.passive_ports = None
    handler.timeout = 120
    # Names travel as UTF-8 (RFC 2640); pyftpdlib decodes them that way.
    server = FTPServer(("127.0.0.1", args.port), handler)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(server.address[1]))
        os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
