#!/usr/bin/env python3
"""A folder as one .zip, taken by real clients from the real program on port 80
inside a private network namespace: curl's download is what HEAD announced,
Info-ZIP's unzip, 7-Zip, libarchive's bsdtar and Python's zipfile each test it
and find the tree the listing shows (names in UTF-8, links out of the root
followed, a link loop an empty folder, hidden names absent), unzip extracts it
byte for byte; wget and headless Chromium, clicking the listing's link, save it
under the folder's own name, bytes equal to curl's.

ARCHIVECLIENTS_ONLY=WORD in the environment runs only the cases whose names
hold WORD.

Usage: archiveclients.py PATH-TO-AMBREL
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import filecmp
import os
import shutil
import tempfile
import time
import urllib.parse
import zipfile

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program
from rangeclients import (BASE, CaseFailed, DevTools, DevToolsError, ToolMissing, expect, expect_same_file, need,
                          run, run_ok, run_script, write)

FOLDER = "Отпуск 2026"
URL = BASE + "/" + urllib.parse.quote(FOLDER) + "/"
SAVED = FOLDER + ".zip"


class Fixture:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-archive-")
        self.root = os.path.join(self.tmp, "root")
        self.work = os.path.join(self.tmp, "work")
        self.outside = os.path.join(self.tmp, "outside")
        os.makedirs(self.work)
        self.program = Program(binary, os.path.join(self.tmp, "prog"), {"RC": self.root, "LF": True})
        self.expected = self.make_tree()
        self.curl_copy = None

    def make_tree(self):
        """The folder and what its archive must hold: {name: bytes, or None for a folder}."""
        top = os.path.join(self.root, FOLDER)
        files = {
            "пляж.jpg": os.urandom(300 * 1024),
            "家族 写真.png": os.urandom(5000),
            "🎉 party.txt": "праздник\n".encode(),
            "a b#c%d?e&f.txt": b"punctuation",
            "empty.txt": b"",
            "deep/down/below.bin": os.urandom(70000),
            ".hidden.txt": b"never",
            ".hiddendir/inside.txt": b"never",
        }
        for name, data in files.items():
            write(os.path.join(top, name), data)
        os.makedirs(os.path.join(top, "empty folder"))
        write(os.path.join(self.outside, "shared.txt"), b"from outside the root")
        os.symlink(self.outside, os.path.join(top, "outside"))
        os.symlink("..", os.path.join(top, "deep", "loop"))
        expected = {n: d for n, d in files.items() if not n.startswith(".")}
        expected.update({"deep/": None, "deep/down/": None, "empty folder/": None, "outside/": None,
                         "outside/shared.txt": b"from outside the root", "deep/loop/": None})
        return expected

    def start(self):
        self.program.start()

    def close(self):
        stopped = self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return stopped

    def curl_archive(self):
        """curl's download of the folder's archive, made once."""
        if not self.curl_copy:
            need("curl")
            self.curl_copy = os.path.join(self.work, "curl.zip")
            run_ok(["curl", "-sS", "--fail", "-o", self.curl_copy, URL + "?zip"], 60)
        return self.curl_copy


def case_head_and_length(fx):
    need("curl")
    out, _ = run_ok(["curl", "-sS", "-I", URL + "?zip"], 30)
    head = {k.strip().lower(): v.strip() for k, v in
            (line.split(":", 1) for line in out.splitlines()[1:] if ":" in line)}
    size = os.path.getsize(fx.curl_archive())
    expect(head.get("content-length") == str(size), "HEAD says %r, GET sent %d" % (head.get("content-length"), size))
    expect(head.get("content-type") == "application/zip", repr(head))
    expect(head.get("accept-ranges") == "none", repr(head))
    return "%d bytes" % size


def case_python_zipfile(fx):
    with zipfile.ZipFile(fx.curl_archive()) as z:
        expect(z.testzip() is None, "a CRC does not match")
        names = {i.filename: i for i in z.infolist()}
        expect(set(names) == set(fx.expected), "names differ: extra %r, missing %r"
               % (sorted(set(names) - set(fx.expected)), sorted(set(fx.expected) - set(names))))
        for name, data in fx.expected.items():
            info = names[name]
            expect(info.flag_bits & 0x800, "%s: no UTF-8 flag" % name)
            expect(info.compress_type == zipfile.ZIP_STORED, "%s: not stored" % name)
            if data is not None:
                expect(z.read(name) == data, "%s: other bytes" % name)
            src = os.path.join(fx.root, FOLDER, name.rstrip("/"))
            want = time.localtime(os.stat(src).st_mtime)[:5]
            expect(info.date_time[:5] == want, "%s: time %r, file %r" % (name, info.date_time, want))
    return "%d entries" % len(fx.expected)


def case_unzip(fx):
    need("unzip")
    archive = fx.curl_archive()
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    run_ok(["unzip", "-t", archive], 60, env=env)
    into = os.path.join(fx.work, "unzipped")
    run_ok(["unzip", "-q", archive, "-d", into], 60, env=env)
    for name, data in fx.expected.items():
        path = os.path.join(into, name.rstrip("/"))
        if data is None:
            expect(os.path.isdir(path), "%s: no folder" % name)
        else:
            with open(path, "rb") as f:
                expect(f.read() == data, "%s: other bytes after unzip" % name)
    return "extracted"


def case_7z(fx):
    need("7z")
    out, _ = run_ok(["7z", "t", fx.curl_archive()], 60)
    expect("Everything is Ok" in out, out[-800:])


def case_bsdtar(fx):
    need("bsdtar")
    out, _ = run_ok(["bsdtar", "-tf", fx.curl_archive()], 60, env=dict(os.environ, LC_ALL="C.UTF-8"))
    listed = {line for line in out.splitlines() if line}
    expect(listed == set(fx.expected), "bsdtar lists %r" % sorted(listed ^ set(fx.expected)))


def case_wget_name(fx):
    need("wget")
    into = os.path.join(fx.work, "wget")
    os.makedirs(into)
    run_ok(["wget", "-q", "--content-disposition", "-P", into, URL + "?zip"], 60)
    saved = os.listdir(into)
    expect(saved == [SAVED], "wget saved %r" % saved)
    expect_same_file(os.path.join(into, SAVED), fx.curl_archive())


def case_chromium_link(fx):
    """The listing's link clicked in headless Chromium: the download lands under
    the folder's name, with curl's bytes."""
    into = os.path.join(fx.work, "chromium")
    os.makedirs(into)
    try:
        browser = DevTools(fx)
    except ToolMissing:
        raise
    try:
        browser.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": into})
        target = browser.call("Target.createTarget", {"url": URL})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        click = "(() => { const a = document.querySelector('a[href=\"?zip\"]'); if (!a) return false; a.click(); return true; })()"
        deadline = time.monotonic() + 20
        while True:
            try:
                if browser.call("Runtime.evaluate", {"expression": click, "returnByValue": True},
                                session)["result"].get("value"):
                    break
            except DevToolsError:
                pass
            if time.monotonic() > deadline:
                raise CaseFailed("the listing has no link to ?zip")
            time.sleep(0.1)
        want = os.path.getsize(fx.curl_archive())
        deadline = time.monotonic() + 60
        while True:
            done = [n for n in os.listdir(into) if not n.endswith(".crdownload")]
            if done and os.path.getsize(os.path.join(into, done[0])) == want:
                break
            if time.monotonic() > deadline:
                raise CaseFailed("no complete download: %r" % os.listdir(into))
            time.sleep(0.1)
    finally:
        browser.close()
    expect(done == [SAVED], "Chromium saved %r" % done)
    expect_same_file(os.path.join(into, SAVED), fx.curl_archive())
    return "saved as %s" % SAVED


CASES = [
    ("HEAD announces the length curl then gets", case_head_and_length),
    ("Python zipfile: names, bytes, times, flags", case_python_zipfile),
    ("unzip -t and extraction", case_unzip),
    ("7z t", case_7z),
    ("bsdtar lists the tree", case_bsdtar),
    ("wget --content-disposition saves the folder's name", case_wget_name),
    ("Chromium clicks the listing's link", case_chromium_link),
]


def main():
    run_script(Fixture(program_inside(__file__)), CASES, "ARCHIVECLIENTS_ONLY",
               "archive clients: every reader found the folder whole")


if __name__ == "__main__":
    main()
