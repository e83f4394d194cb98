"""A pyftpdlib server on 127.0.0.1 for the tests, with a few broken behaviours on demand.

Run with /usr/bin/python3. Prints the listening port on the first line of standard
output once it accepts connections, then serves until it is terminated.

  ftpserver.py --root DIR [--mode MODE] [--cert PEM --key PEM] [--after BYTES] [--entries N]

Users: writer/secret (full rights), reader/secret (read only), anonymous (read only).

Modes:
  normal       plain FTP
  tls          explicit TLS (AUTH TLS) required on control and data; --cert/--key are
               made with /usr/bin/openssl when they don't exist yet
  implicit     implicit TLS: the handshake comes first, as on port 990
  silent       accepts connections and never sends a byte
  drop         drops the control and data connections after --after bytes of any
               file transfer (either way)
  stall        stops moving data after --after bytes of any file transfer, leaving the
               connections open
  list         no MLSD/MLST: listings by LIST only
  hostile      no MLSD/MLST; LIST answers crafted lines (hostile names, a directory
               "../up", the real entries, then --entries synthetic files); NLST the same
               names. --no-line-breaks leaves out the names with CR or LF, which no LIST
               parser can read.
  norename     RNFR and RNTO refused
  nooverwrite  RNTO refused when the target exists
  diskfull     after --after bytes of an upload, as a full disk: the data connection is
               closed and "451 Failure writing to local file." follows on the control one
  slow         reads uploads at --rate bytes a second, like a server behind a slow line
  noreply      takes all of an upload, then never gives its final reply

  short        keeps only the first --after bytes of an upload, yet answers 226
  hostilereply refuses every STOR with a reply that carries terminal escapes and echoes the
               login's password

--no-rename refuses RNFR and RNTO in any mode (drop, stall, diskfull: faults on a server that
renames nothing).
--fault-name NAME limits drop, stall and diskfull to uploads of that name.
--take-refused (nooverwrite): a refused RNTO removes its source too, as another client's clean-up.
--log FILE gets every command received, one a line ("PASS ***" for the password).
"""

import argparse
import os
import socket
import subprocess
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

# Names a hostile server puts in its listing. "\r\n" splits a line; the 5,000-character
# name checks that long names pass intact.
HOSTILE_NAMES = [
    "../x",
    "a/b",
    "..\\x",
    "/etc/x",
    "c:x",
    "cr\r\nDELE victim",
    "bare\rcr",
    "nul\0name",
    "L" * 5000,
]


def listing_line(name, size=1234, directory=False):
    kind = "drwxr-xr-x" if directory else "-rw-r--r--"
    return "%s   1 owner    group    %10d Jan 01 12:00 %s\r\n" % (kind, size, name)


def make_certificate(cert, key):
    if os.path.exists(cert) and os.path.exists(key):
        return
    subprocess.run(
        ["/usr/bin/openssl", "req", "-x509", "-newkey", "ec",
         "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def limited_dtp(base, after, drop, full=False, only=None):
    class LimitedDTPHandler(base):
        # Listings pass; only file transfers are cut (with --fault-name, of that name alone).
        def _limited(self):
            if self.file_obj is None or self._done:
                return False
            return only is None or os.path.basename(getattr(self.file_obj, "name", "")) == only

        def _cut(self):
            self._done = True
            if full:
                # The data connection goes first, then the reason, as vsftpd does.
                self._resp = ("451 Failure writing to local file.", self.log)
                self.close()
            elif drop:
                channel = self.cmd_channel
                self.close()
                channel.close()
            else:
                self.del_channel()

        def __init__(self, sock, cmd_channel):
            self._done = False
            super().__init__(sock, cmd_channel)

        def send(self, data):
            sent = super().send(data)
            if self._limited() and self.tot_bytes_sent >= after:
                self._cut()
            return sent

        def handle_read(self):
            super().handle_read()
            if self._limited() and self.tot_bytes_received >= after:
                self._cut()

        handle_read_event = handle_read

    return LimitedDTPHandler


def serve_silent(listener):
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--after", type=int, default=256 * 1024)
    parser.add_argument("--entries", type=int, default=0)
    parser.add_argument("--no-line-breaks", dest="line_breaks", action="store_false")
    parser.add_argument("--no-rename", dest="no_rename", action="store_true")
    parser.add_argument("--anonymous-upload", help="a folder under the root anonymous may write")
    parser.add_argument("--rate", type=int, default=20 * 1024)
    parser.add_argument("--fault-name", help="drop, stall, diskfull: only uploads of this name")
    parser.add_argument("--take-refused", action="store_true",
                        help="nooverwrite: a refused RNTO also removes its source, as another "
                             "client's clean-up would")
    parser.add_argument("--log", help="a file that gets every command received, one a line")
    parser.add_argument("--port", type=int, default=0, help="0: one the system picks")
    args = parser.parse_args()

    if args.mode == "silent":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)  # before the port is told, so no one is turned away
        print(listener.getsockname()[1], flush=True)
        serve_silent(listener)
        return

    authorizer = DummyAuthorizer()
    authorizer.add_user("writer", "secret", args.root, perm="elradfmwMT")
    authorizer.add_user("reader", "secret", args.root, perm="elr")
    authorizer.add_anonymous(args.root, perm="elr")
    if args.anonymous_upload:
        upload = os.path.join(args.root, args.anonymous_upload.strip("/"))
        os.makedirs(upload, exist_ok=True)
        authorizer.override_perm("anonymous", upload, "elradfmw", recursive=True)

    base = FTPHandler
    if args.mode in ("tls", "implicit"):
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        make_certificate(args.cert, args.key)
        base = TLS_FTPHandler

        # pyftpdlib 1.5.7 closes a data connection whose TLS handshake starts before the
        # transfer command, as libcurl's does (fixed in later pyftpdlib releases).
        class AcceptingTLSDTPHandler(TLS_DTPHandler):
            def readable(self):
                return self._ssl_accepting or super().readable()

    class Handler(base):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "test server ready."
    Handler.permit_foreign_addresses = False
    Handler.auth_failed_timeout = 0.1
    if args.mode in ("tls", "implicit"):
        Handler.certfile = args.cert
        Handler.keyfile = args.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True
        Handler.dtp_handler = AcceptingTLSDTPHandler

    if args.mode == "implicit":
        # TLS from the first byte; the greeting follows the handshake.
        def handle(self):
            self.secure_connection(self.ssl_context)

        def handle_ssl_established(self):
            if not getattr(self, "_greeted", False):
                self._greeted = True
                FTPHandler.handle(self)

        Handler.handle = handle
        Handler.handle_ssl_established = handle_ssl_established

    if args.mode in ("drop", "stall", "diskfull"):
        Handler.use_sendfile = False
        Handler.dtp_handler = limited_dtp(DTPHandler, args.after, args.mode == "drop",
                                          args.mode == "diskfull", args.fault_name)

    if args.mode == "slow":
        class SlowDTPHandler(ThrottledDTPHandler):
            read_limit = args.rate

            def __init__(self, sock, cmd_channel):
                # A small window, as on a slow line: the client learns that the server has
                # the data only as fast as it is read.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
                super().__init__(sock, cmd_channel)

        Handler.dtp_handler = SlowDTPHandler

    if args.mode == "short":
        class ShortDTPHandler(DTPHandler):
            def close(self):
                if self.receive and self.file_obj is not None and not self.file_obj.closed:
                    self.file_obj.flush()
                    self.file_obj.truncate(min(args.after, self.file_obj.tell()))
                super().close()

        Handler.use_sendfile = False
        Handler.dtp_handler = ShortDTPHandler

    if args.mode == "noreply":
        class WedgedDTPHandler(DTPHandler):
            def close(self):
                if self.receive:
                    self._resp = ()
                super().close()

        Handler.dtp_handler = WedgedDTPHandler

    if args.mode == "hostilereply":
        def ftp_STOR(self, file, mode="w"):
            self.respond("553 \x1b[2J\x1b]0;owned\x07Refused for %s." % self.password)

        Handler.ftp_STOR = ftp_STOR

    if args.mode in ("list", "hostile"):
        Handler.proto_cmds = dict(FTPHandler.proto_cmds)
        del Handler.proto_cmds["MLSD"]
        del Handler.proto_cmds["MLST"]

    if args.mode == "hostile":

        def ftp_LIST(self, path):
            lines = [listing_line(n) for n in HOSTILE_NAMES
                     if args.line_breaks or "\r" not in n and "\n" not in n]
            lines.append(listing_line("../up", directory=True))
            try:
                if self.fs.isdir(path):
                    names = sorted(self.fs.listdir(path))
                    lines.extend(line.decode("utf8", "replace")
                                 for line in self.fs.format_list(path, names))
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return None
            lines.extend(listing_line("entry%05d" % i, size=i) for i in range(args.entries))
            data = "".join(lines).encode("utf8", "surrogateescape")
            self.push_dtp_data(data, cmd="LIST")
            return path

        def ftp_NLST(self, path):
            names = [n for n in HOSTILE_NAMES if args.line_breaks or "\r" not in n and "\n" not in n]
            names.append("../up")
            if self.fs.isdir(path):
                names.extend(sorted(self.fs.listdir(path)))
            names.extend("entry%05d" % i for i in range(args.entries))
            data = "".join(n + "\r\n" for n in names).encode("utf8", "surrogateescape")
            self.push_dtp_data(data, cmd="NLST")
            return path

        Handler.ftp_LIST = ftp_LIST
        Handler.ftp_NLST = ftp_NLST

    if args.mode == "norename" or args.no_rename:
        def refuse(self, path):
            self.respond("550 Renaming is not allowed here.")

        Handler.ftp_RNFR = refuse
        Handler.ftp_RNTO = refuse

    if args.mode == "nooverwrite":
        def ftp_RNTO(self, path):
            if self.fs.lexists(path):
                if args.take_refused and self._rnfr:
                    os.remove(self._rnfr)
                self._rnfr = None
                self.respond("550 Target exists.")
                return None
            return FTPHandler.ftp_RNTO(self, path)

        Handler.ftp_RNTO = ftp_RNTO

    if args.log:
        def pre_process_command(self, line, cmd, arg):
            with open(args.log, "a", encoding="utf8") as log:
                log.write((line if cmd != "PASS" else "PASS ***") + "\n")
            return base.pre_process_command(self, line, cmd, arg)

        Handler.pre_process_command = pre_process_command

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
    sys.exit(0)
