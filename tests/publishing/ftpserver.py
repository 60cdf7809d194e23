"""An FTP server on a free port of 127.0.0.1 for the upload tests.

Prints "port N" once it listens, then serves ROOT to one user until it is killed, its
standard input closes, or two minutes have passed. With --cut-after it drops the control and
data connections once that many bytes of an upload have arrived, as a network would; with --no-rename-over
it refuses to rename a file over an existing one; with --throttle it takes uploads at that many bytes
a second, as a slow line would.
"""
import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

LIFETIME_SECONDS = 120


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--user", default="keeper")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--perm", default="elradfmw")
    parser.add_argument("--cut-after", type=int, default=0)
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--throttle", type=int, default=0)
    options = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm=options.perm)

    class CuttingDTPHandler(DTPHandler):
        def handle_read(self):
            super().handle_read()
            if self.tot_bytes_received >= options.cut_after:
                control = self.cmd_channel
                self.close()
                control.close()

        handle_read_event = handle_read

    class Handler(FTPHandler):
        # As servers on file systems that will not rename over an existing file answer.
        def ftp_RNTO(self, path):
            if options.no_rename_over and self._rnfr and os.path.exists(path):
                self._rnfr = None
                self.respond("550 File exists.")
                return None
            return super().ftp_RNTO(path)

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    # A refused login is the point of some tests; no need to wait out the usual penalty.
    Handler.auth_failed_timeout = 0.1
    if options.cut_after:
        Handler.dtp_handler = CuttingDTPHandler
    elif options.throttle:
        ThrottledDTPHandler.read_limit = options.throttle
        Handler.dtp_handler = ThrottledDTPHandler

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("port", server.address[1], flush=True)

    stdin_closed = threading.Event()

    def wait_for_stdin_to_close():
        sys.stdin.read()
        stdin_closed.set()

    threading.Thread(target=wait_for_stdin_to_close, daemon=True).start()
    deadline = time.monotonic() + LIFETIME_SECONDS
    while not stdin_closed.is_set() and time.monotonic() < deadline:
        server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    server.close_all()


if __name__ == "__main__":
    main()
