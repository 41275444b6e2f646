#!/usr/bin/env python3
"""Loopback HTTP server for the download tests.

Usage: http_fixture.py PORT TOKEN [ROOT]

Listens on 127.0.0.1:PORT only. Every body of /<mode>/<n> is n bytes of the
pattern byte[i] = (i * 131 + 7) & 0xFF, which the tests compute as well:

  /ping               "quill-fixture TOKEN" (tells the test it reached this server)
  /bytes/<n>          200, Content-Length n
  /status/<code>/<n>  <code>, Content-Length n
  /nolength/<n>       200, no Content-Length, body ends when the server closes
  /short/<n>          200, Content-Length n, only n/2 bytes, then closes
  /lying/<n>          200, Content-Length n/2, all n bytes
  /stall/<n>[/<k>]    200, Content-Length n, 10 bytes (or k), then 30 s of silence
  /redirect/<n>       302 to /bytes/<n>
  /resume/<key>/<how>/<k>/<n>
                      200 (or 206 for "Range: bytes=N-" when If-Range, if
                      sent, matches the ETag), Content-Length given; the
                      first k requests of <key> send only half of their body,
                      then close. <how>: "range" (ETag "v1"), "norange"
                      (Range ignored), "newetag" (the ETag changes with every
                      request)
  /flaky/<key>/<c1,c2,..>/<n>
                      the i-th request of <key> answers code ci with a short
                      body; once the list is used up, 200 with n bytes
  /stats/<key>        "<requests> <body bytes sent>" for <key>
  /offsite            302 to an address that is not on this machine
  /files/<name>       a file of ROOT, Content-Length given; with a file
                      <name>.stall beside it, only its first half, then silence
  /-/binary/node/<version>/<name>   the same, at the mirror's path for Node.js
  /quit               ends the server

The server also ends by itself after 120 s without a request, so a test that
dies cannot leave it behind for long.
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
TOKEN = sys.argv[2]
ROOT = sys.argv[3] if len(sys.argv) > 3 else None
IDLE_LIMIT = 120.0
last_request = time.monotonic()
stopping = threading.Event()
stats = {}  # key -> [requests, body bytes sent]
stats_lock = threading.Lock()


def count(key, sent=0, request=False):
    with stats_lock:
        entry = stats.setdefault(key, [0, 0])
        if request:
            entry[0] += 1
        entry[1] += sent
        return entry[0]


def pattern(n):
    return bytes(((i * 131 + 7) & 0xFF) for i in range(n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # one request per connection; no length = read until close

    def log_message(self, *args):
        pass

    def head(self, code, length=None, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()

    def body(self, data):
        for at in range(0, len(data), 16384):
            self.wfile.write(data[at:at + 16384])
            self.wfile.flush()

    def do_GET(self):
        global last_request
        last_request = time.monotonic()
        parts = self.path.strip("/").split("/")
        mode = parts[0]
        try:
            if mode == "ping":
                text = ("quill-fixture " + TOKEN).encode()
                self.head(200, len(text))
                self.body(text)
            elif mode == "quit":
                self.head(200, 0)
                stopping.set()
                threading.Thread(target=self.server.shutdown, daemon=True).start()
            elif mode == "bytes":
                n = int(parts[1])
                self.head(200, n)
                self.body(pattern(n))
            elif mode == "status":
                code, n = int(parts[1]), int(parts[2])
                self.head(code, n)
                self.body(pattern(n))
            elif mode == "nolength":
                n = int(parts[1])
                self.head(200)
                self.body(pattern(n))
            elif mode == "short":
                n = int(parts[1])
                self.head(200, n)
                self.body(pattern(n)[: n // 2])
            elif mode == "lying":
                n = int(parts[1])
                self.head(200, n // 2)
                self.body(pattern(n))
            elif mode == "stall":
                n = int(parts[1])
                self.head(200, n)
                self.body(pattern(int(parts[2]) if len(parts) > 2 else 10))
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and not stopping.is_set():
                    time.sleep(0.1)
            elif mode == "resume":
                key, how, drops, n = parts[1], parts[2], int(parts[3]), int(parts[4])
                index = count(key, request=True) - 1
                etag = '"v%d"' % (index + 1) if how == "newetag" else '"v1"'
                data = pattern(n)
                first = 0
                wanted = self.headers.get("Range", "")
                if_range = self.headers.get("If-Range")
                if how != "norange" and wanted.startswith("bytes=") and wanted.endswith("-") and \
                        (if_range is None or if_range == etag):
                    first = int(wanted[6:-1])
                extra = [("ETag", etag)]
                if first:
                    extra.append(("Content-Range", "bytes %d-%d/%d" % (first, n - 1, n)))
                self.head(206 if first else 200, n - first, extra)
                piece = data[first:]
                if index < drops:
                    piece = piece[: len(piece) // 2]
                self.body(piece)
                count(key, len(piece))
            elif mode == "flaky":
                key, codes, n = parts[1], [int(c) for c in parts[2].split(",")], int(parts[3])
                index = count(key, request=True) - 1
                if index < len(codes):
                    self.head(codes[index], 4)
                    self.body(b"busy")
                else:
                    self.head(200, n)
                    self.body(pattern(n))
                    count(key, n)
            elif mode == "stats":
                with stats_lock:
                    text = ("%d %d" % tuple(stats.get(parts[1], [0, 0]))).encode()
                self.head(200, len(text))
                self.body(text)
            elif mode == "offsite":
                # TEST-NET-1: never on this machine, and never reached by a
                # test that refuses the redirect before connecting.
                self.head(302, 0, [("Location", "http://192.0.2.1:9/node.msi")])
            elif mode == "redirect":
                self.head(302, 0, [("Location", "/bytes/" + parts[1])])
            elif mode in ("files", "-") and ROOT:
                try:
                    with open(os.path.join(ROOT, os.path.basename(parts[-1])), "rb") as f:
                        data = f.read()
                except OSError:
                    self.head(404, 0)
                    return
                self.head(200, len(data))
                if os.path.exists(os.path.join(ROOT, os.path.basename(parts[-1]) + ".stall")):
                    # Half the file, then silence: a download to interrupt.
                    self.body(data[: len(data) // 2])
                    while not stopping.is_set():
                        time.sleep(0.1)
                    return
                self.body(data)
            else:
                self.head(404, 0)
        except (BrokenPipeError, ConnectionResetError):
            pass


def watchdog(server):
    while not stopping.is_set():
        time.sleep(0.5)
        if time.monotonic() - last_request > IDLE_LIMIT:
            stopping.set()
            server.shutdown()


def main():
    # Started detached by a test, possibly with the test's own output pipes
    # (Wine hands them to Linux programs): let them go, or the test runner
    # waits for this server as well.
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    server.daemon_threads = True
    threading.Thread(target=watchdog, args=(server,), daemon=True).start()
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
