#!/usr/bin/python3
"""An FTP server for the tests (pyftpdlib) on 127.0.0.1 and a free port,
written to PORTFILE once it listens. Usage:
  ftp_server.py ROOT PORTFILE [--start FOLDER] [--hostile] [--list-fails NAME]
ROOT is served to the user "tester" with the password "secret pass".
--start: the folder the account starts in (its login folder).
--hostile: every listing also shows "../evil", "a/b" and "..".
--list-fails NAME: LIST inside a folder named NAME fails after CWD worked.
--empty-nlst-fails: NLST of an empty folder answers 550, as some servers do."""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, portfile = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
start = args[args.index("--start") + 1] if "--start" in args else None
hostile = "--hostile" in args
list_fails = args[args.index("--list-fails") + 1] if "--list-fails" in args else None
empty_nlst_fails = "--empty-nlst-fails" in args


class TestFS(AbstractedFS):
    def __init__(self, root_dir, cmd_channel):
        super().__init__(root_dir, cmd_channel)
        if start:
            self._cwd = start

    def format_list(self, basedir, listing, ignore_err=True):
        if list_fails and os.path.basename(os.path.normpath(basedir)) == list_fails:
            raise OSError("listing refused")
        for line in super().format_list(basedir, listing, ignore_err):
            yield line
        if hostile:
            for name in ("../evil", "a/b", ".."):
                yield f"-rw-r--r--   1 owner    group           5 Jan 02 03:04 {name}\r\n".encode()


class Handler(FTPHandler):
    abstracted_fs = TestFS
    use_encoding = "utf8"

    def ftp_LIST(self, path):
        if list_fails and os.path.basename(os.path.normpath(path)) == list_fails:
            self.respond("550 listing refused.")
            return
        return super().ftp_LIST(path)

    def ftp_NLST(self, path):
        if empty_nlst_fails and os.path.isdir(path) and not os.listdir(path):
            self.respond("550 No files found.")
            return
        return super().ftp_NLST(path)


logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_user("tester", "secret pass", root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), Handler)
port = server.socket.getsockname()[1]
with open(portfile + ".tmp", "w") as f:
    f.write(str(port))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
