#!/usr/bin/env python3
"""The real program with a stored list of banned ranges, on port 80 inside a
private network namespace: a client from 127.0.0.2, which the list bans, is
closed at once without an answer, counted among the banned attempts and logged
with its disconnect line only; a client from 127.0.0.1 is served.

Usage: bannedclients.py PATH-TO-AMBREL
Exit status 0 on success, 77 when no network namespace can be made (skipped),
1 on failure."""

import os
import shutil
import sys
import tempfile

from netns import program_inside, request_from  # first: it puts tests/support on the path
from ambrelstore import Program, wait_for


def main():
    program = program_inside(__file__)

    tmp = tempfile.mkdtemp(prefix="ambrel-banned-")
    failures = []
    log = ""
    try:
        root = os.path.join(tmp, "root")
        os.makedirs(root)
        with open(os.path.join(root, "hello.txt"), "wb") as f:
            f.write(b"hello")
        prog = Program(program, os.path.join(tmp, "prog"), {"RC": root, "LC": True, "UIPF": True},
                       wrong_ips=["10.0.0.*", "127.0.0.2"])
        log_text = prog.log_text
        try:
            # The socket listens before the start line is written; a probe
            # connection would show in the counts.
            prog.start(ready=prog.session_started)
            request = b"GET /hello.txt HTTP/1.0\r\n\r\n"
            banned_port, banned_got = request_from("127.0.0.2", request)
            if banned_got:
                failures.append("banned client got an answer: %r" % banned_got[:200])
            served_port, served_got = request_from("127.0.0.1", request)
            status_line = served_got.split(b"\r\n", 1)[0]
            if not status_line.endswith(b" 200 OK") or not served_got.endswith(b"\r\n\r\nhello"):
                failures.append("unbanned client: %r" % served_got[:300])
            banned = "127.0.0.2:%d " % banned_port
            served = "127.0.0.1:%d " % served_port
            wait_for(lambda: served + "DISCONNECTED at " in log_text(), timeout=5)
        finally:
            if not prog.stop():
                failures.append("the program did not end on SIGTERM")

        log = log_text()
        lines = log.split("\n")
        banned_lines = [i for i, line in enumerate(lines) if line.startswith(banned)]
        if len(banned_lines) != 1 or not lines[banned_lines[0]].startswith(banned + "DISCONNECTED at "):
            failures.append("banned client lines: %r" % [lines[i] for i in banned_lines])
        elif lines[banned_lines[0] + 1] != "":
            failures.append("no empty line after the banned client's disconnect line")
        if not any(line.startswith(served + "CONNECTED at ") for line in lines):
            failures.append("no connect line for the unbanned client")
        stats = " connects: 1; requests: 1; errors: 0; attempts to connect from banned IP: 1."
        if stats not in lines:
            failures.append("end-of-run statistics: %r" % [l for l in lines if "connects:" in l])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    if failures:
        print("\n".join(failures))
        print("log:\n" + log)
        sys.exit(1)
    print("banned clients: refused at once, counted and logged with the disconnect line only")


if __name__ == "__main__":
    main()
