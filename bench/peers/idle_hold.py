#!/usr/bin/env python3
"""Opens many keep-alive connections to one server and holds them idle.

Each connection sends one GET, reads the whole answer (the header block may end
its lines with LF alone) and then stays open without sending anything more.
Connections are opened a batch at a time so that a short listen backlog is not
overrun. When all are idle the holder prints "ready N" on standard output and
waits until its standard input closes; it then prints "closed K", the number of
connections the server dropped while they were being held, and exits.
"""
import argparse
import os
import selectors
import socket
import sys
import time


class Conn:
    __slots__ = ("sock", "buf", "need", "state")

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.need = -1  # bytes of the whole answer, once its header block is in
        self.state = "connecting"


def header_end(buf):
    """Offset just past the blank line that ends the header block, or -1."""
    best = -1
    for sep in (b"\r\n\r\n", b"\n\n"):
        i = buf.find(sep)
        if i >= 0 and (best < 0 or i + len(sep) < best):
            best = i + len(sep)
    return best


def content_length(head):
    for line in head.split(b"\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=80)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--path", default="/1k.bin")
    ap.add_argument("--batch", type=int, default=100,
                    help="connections opened but not yet answered at any time")
    ap.add_argument("--timeout", type=float, default=120.0)
    args = ap.parse_args()

    request = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (args.path, args.host)).encode()
    sel = selectors.DefaultSelector()
    idle = []
    pending = 0
    opened = 0
    failed = 0
    deadline = time.monotonic() + args.timeout

    def open_one():
        nonlocal pending, opened
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.connect_ex((args.host, args.port))
        c = Conn(s)
        sel.register(s, selectors.EVENT_WRITE, c)
        pending += 1
        opened += 1

    while len(idle) + failed < args.count:
        if time.monotonic() > deadline:
            print("timeout after %d idle connections" % len(idle), file=sys.stderr)
            return 2
        while pending < args.batch and opened < args.count:
            open_one()
        for key, _ in sel.select(timeout=1.0):
            c = key.data
            s = c.sock
            if c.state == "connecting":
                err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    sel.unregister(s)
                    s.close()
                    pending -= 1
                    opened -= 1  # try that one again
                    continue
                s.send(request)
                c.state = "reading"
                sel.modify(s, selectors.EVENT_READ, c)
                continue
            try:
                data = s.recv(1 << 20)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                pending -= 1
                failed += 1
                continue
            c.buf += data
            if c.need < 0:
                end = header_end(c.buf)
                if end >= 0:
                    c.need = end + content_length(c.buf[:end])
            if c.need >= 0 and len(c.buf) >= c.need:
                sel.unregister(s)
                c.buf = b""
                c.state = "idle"
                idle.append(c)
                pending -= 1

    # Watch the idle connections only for being closed by the server.
    for c in idle:
        sel.register(c.sock, selectors.EVENT_READ, c)
    sel.register(sys.stdin, selectors.EVENT_READ, None)
    print("ready %d failed %d" % (len(idle), failed), flush=True)
    closed = 0
    done = False
    while not done:
        for key, _ in sel.select():
            if key.data is None:
                if not os.read(sys.stdin.fileno(), 4096):
                    done = True
                continue
            s = key.data.sock
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                closed += 1
    print("closed %d" % closed, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
