#!/usr/bin/env python3
"""The real program reads back a root path that the shared store writer wrote
with everything the store must escape: the path is stored in its drive form
(C:\\tmp\\...), full of backslashes, and the directory's name holds double
quotes and Cyrillic letters. On port 80 inside a private network namespace, a
file below that root is served byte for byte, its listing links the file, and
no settings box is shown. A store the reader refuses leaves the root at "C:",
the whole file system, where neither is found.

Usage: storedroot.py PATH-TO-AMBREL
Exit status 0 on success, 77 when no network namespace can be made (skipped),
1 on failure."""

import os
import shutil
import sys
import tempfile

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program
from realclients import python_get


def main():
    program = program_inside(__file__)
    tmp = tempfile.mkdtemp(prefix="ambrel-stored-")
    failures = []
    try:
        root = os.path.join(tmp, 'root "quoted" Корень')
        os.makedirs(root)
        body = b"hello from the stored root\n"
        with open(os.path.join(root, "hello.txt"), "wb") as f:
            f.write(body)
        stored = "C:" + root.replace("/", "\\")
        prog = Program(program, os.path.join(tmp, "prog"), {"RC": stored})
        try:
            prog.start()
            status, got = python_get("/hello.txt", follow=False)
            if (status, got) != (200, body):
                failures.append("file: %d %r, want 200 %r" % (status, got[:200], body))
            status, page = python_get("/", follow=False)
            if status != 200 or b'<a href="/hello.txt">hello.txt</a>' not in page:
                failures.append("listing: %d %r" % (status, page[:400]))
        finally:
            if not prog.stop():
                failures.append("the program did not end on SIGTERM")
        output = prog.output()
        if "Ошибка" in output:
            failures.append("the program showed a box:\n" + output)
        if "doesnt contain root path" in prog.log_text():
            failures.append("the listing lost the root:\n" + prog.log_text())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("stored root %r\n" % stored + "\n".join(failures))
        sys.exit(1)
    print("stored root: %r read back whole, its file served and listed" % stored)


if __name__ == "__main__":
    main()
