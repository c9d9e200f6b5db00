#!/usr/bin/env python3
"""Uploads by real clients into the real program's upload folder, on port 80
inside a private network namespace: curl -F with three files; curl -T with and
without Expect (a second file of one name numbered, never replacing the
first); curl -T of a 4 GiB sparse file, streamed; wget --method=PUT; a Python
client posting a form in 1-byte and in 64 KiB slices; headless Chromium filling
the modern listing's form (DevTools DOM.setFileInputFiles) and seeing each
file's result, by its script and by the plain form post with script off.
Every stored file is compared with what was sent by SHA-256, and the folder
holds nothing else afterwards (no temporary).

UPLOADCLIENTS_ONLY=WORD in the environment runs only the cases whose names
hold WORD.

Usage: uploadclients.py PATH-TO-AMBREL
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import json
import os
import re
import shutil
import socket
import tempfile
import time
import urllib.parse

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program
from rangeclients import (BASE, MIB, CaseFailed, DevTools, DevToolsError, ToolMissing, expect, expect_same_file,
                          need, run, run_ok, run_script, write)

FOLDER_URL = BASE + "/Uploads/"
GIB = 1 << 30


class Fixture:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-upload-")
        self.root = os.path.join(self.tmp, "root")
        self.uploads = os.path.join(self.root, "Uploads")
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.uploads)
        os.makedirs(self.work)
        write(os.path.join(self.root, "beside.txt"), b"sentinel")
        values = {"RC": self.root, "UploadDir": self.uploads, "ListingStyle": 1, "LF": True}
        self.program = Program(binary, os.path.join(self.tmp, "prog"), values)

    def start(self):
        self.program.start()

    def close(self):
        stopped = self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return stopped

    def source(self, name, data):
        """A file to send, made in the work folder: its path."""
        path = os.path.join(self.work, "send", name)
        write(path, data)
        return path

    def clear(self):
        """Before each case: an empty upload folder and send folder."""
        for place in (self.uploads, os.path.join(self.work, "send")):
            shutil.rmtree(place, ignore_errors=True)
            os.makedirs(place)

    def expect_stored(self, sent):
        """The upload folder holds exactly sent ({stored name: source path}),
        each file byte for byte, and the root nothing new."""
        names = set(os.listdir(self.uploads))
        expect(names == set(sent), "the folder holds %r, want %r" % (sorted(names), sorted(sent)))
        for name, path in sent.items():
            expect_same_file(os.path.join(self.uploads, name), path)
        expect(sorted(os.listdir(self.root)) == ["Uploads", "beside.txt"], "the root holds %r" % os.listdir(self.root))


def curl(*args, timeout=60):
    """curl's status code, its verbose trace and the body of its last answer."""
    code, out, err = run(["curl", "-sS", "-v", "--max-time", str(timeout), "-w", "\n%{http_code}", *args],
                         timeout + 10)
    expect(code == 0, "curl exited with %d\n%s" % (code, err[-2000:]))
    body, _, status = out.rpartition("\n")
    return status, err, body


def case_curl_form(fx):
    need("curl")
    sent = {"пляж.jpg": fx.source("пляж.jpg", os.urandom(700 * 1024)),
            "notes.txt": fx.source("notes.txt", "строка\r\n--not a boundary\r\n".encode() * 500),
            "empty.bin": fx.source("empty.bin", b"")}
    args = []
    for path in sent.values():
        args += ["-F", "file=@" + path]
    status, _, page = curl(*args, FOLDER_URL)
    expect(status == "200", "the form got %s: %s" % (status, page[:300]))
    for name, path in sent.items():
        line = "%s</a>: %d bytes</li>" % (name, os.path.getsize(path))
        expect(line in page, "the page lacks %r:\n%s" % (line, page))
    fx.expect_stored(sent)
    return "three files, the page lists each"


def case_curl_put_expect(fx):
    """curl -T with Expect: 100-continue and without; the second a.bin is numbered."""
    need("curl")
    data = os.urandom(3 * MIB + 17)
    first = fx.source("a.bin", data)
    status, trace, body = curl("-H", "Expect: 100-continue", "-T", first, FOLDER_URL + "a.bin")
    expect(status == "201", "with Expect: %s %s" % (status, body))
    expect("< HTTP/1.1 100 Continue" in trace, "no 100 Continue before the body:\n" + trace[-2000:])
    expect("< Location: /Uploads/a.bin" in trace, "Location: " + trace[-2000:])
    second = fx.source("b/a.bin", data[::-1])
    status, trace, body = curl("-H", "Expect:", "-T", second, FOLDER_URL + "a.bin")
    expect(status == "201", "without Expect: %s %s" % (status, body))
    expect("100 Continue" not in trace, "a 100 Continue no one asked for")
    expect(body == "Stored as a (1).bin, %d bytes.\n" % len(data), repr(body))
    expect("< Location: /Uploads/a%20%281%29.bin" in trace or "< Location: /Uploads/a%20(1).bin" in trace,
           "Location: " + trace[-2000:])
    fx.expect_stored({"a.bin": first, "a (1).bin": second})
    return "a.bin and a (1).bin"


def case_curl_put_4gib(fx):
    """A 4 GiB sparse file (holes, with marks at its start, across 2 GiB and
    at its end) streamed by curl -T and written in full."""
    need("curl")
    free = shutil.disk_usage(fx.uploads).free
    if free < 10 * GIB:
        raise ToolMissing("%.1f GiB free under %s, 10 GiB wanted" % (free / GIB, fx.uploads))
    path = os.path.join(fx.work, "send", "big.bin")
    size = 4 * GIB
    with open(path, "wb") as f:
        f.truncate(size)
        for at in (0, 2 * GIB - 3, size - 4096):
            f.seek(at)
            f.write(os.urandom(4096))
    started = time.monotonic()
    status, _, body = curl("-T", path, FOLDER_URL + "big.bin", timeout=240)
    took = time.monotonic() - started
    expect(status == "201", "%s %s" % (status, body))
    fx.expect_stored({"big.bin": path})
    os.unlink(os.path.join(fx.uploads, "big.bin"))
    return "%.1f s, %.0f MB/s" % (took, size / took / 1e6)


def case_wget_put(fx):
    need("wget")
    path = fx.source("from wget.dat", os.urandom(1 * MIB + 1))
    out = os.path.join(fx.work, "wget-answer.txt")
    run_ok(["wget", "-q", "--no-config", "--tries=1", "--timeout=20", "--method=PUT", "--body-file=" + path,
            "-O", out, FOLDER_URL + urllib.parse.quote("from wget.dat")], 60)
    with open(out, "rb") as f:
        expect(f.read() == b"Stored as from wget.dat, 1048577 bytes.\n", "wget's answer")
    fx.expect_stored({"from wget.dat": path})


def multipart(boundary, files):
    body = b""
    for name, data in files:
        body += (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                 name.encode() + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n")
    return body + b"--" + boundary + b"--\r\n"


def post_in_slices(body, boundary, slice_size, pause):
    """The form posted over a raw socket, slice_size bytes a send, each its own
    segment (TCP_NODELAY) and pause seconds apart, so that the server reads
    them one by one; the whole answer."""
    head = ("POST /Uploads/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n"
            % (boundary.decode(), len(body))).encode()
    request = head + body
    with socket.create_connection(("127.0.0.1", 80), timeout=30) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for at in range(0, len(request), slice_size):
            s.sendall(request[at:at + slice_size])
            if pause:
                time.sleep(pause)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got
            got += chunk


def case_python_slices(fx):
    boundary = b"----slice7MA4YWxkTrZu0gW"
    # Data that starts the delimiter and stops short of it, so that a slice
    # ending inside one must be held and given back.
    trap = b"\r\n--" + boundary[:-1] + b"\r\n-" + boundary + b"\r\n--" + boundary[:9]
    cases = [(1, 0.0001, [("one.txt", b"a" * 3000 + trap), ("two.bin", os.urandom(5000)), ("три.txt", "три".encode())]),
             (64 * 1024, 0, [("big1.bin", os.urandom(2 * MIB + 5) + trap), ("big2.bin", trap * 4000),
                          ("big3.bin", os.urandom(700 * 1024))])]
    details = []
    for slice_size, pause, files in cases:
        fx.clear()
        started = time.monotonic()
        answer = post_in_slices(multipart(boundary, files), boundary, slice_size, pause)
        status = answer.split(b"\r\n", 1)[0]
        expect(status == b"HTTP/1.1 200 OK", "%d-byte slices: %r" % (slice_size, answer[:1000]))
        fx.expect_stored({name: fx.source(name, data) for name, data in files})
        details.append("%d-byte slices %.1f s" % (slice_size, time.monotonic() - started))
    return ", ".join(details)


# --- headless Chromium on the modern listing -----------------------------------

def attach(browser, url, script=True):
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    if not script:
        browser.call("Emulation.setScriptExecutionDisabled", {"value": True}, session)
    browser.call("Page.navigate", {"url": url}, session)
    return session


def query(browser, session, selector, timeout=20.0):
    """The node id of the first element matching selector, once the page has one."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            root = browser.call("DOM.getDocument", {"depth": 0}, session)["root"]["nodeId"]
            node = browser.call("DOM.querySelector", {"nodeId": root, "selector": selector}, session)["nodeId"]
            if node:
                return node
        except DevToolsError:
            pass
        if time.monotonic() > deadline:
            raise CaseFailed("the page has no %s" % selector)
        time.sleep(0.1)


def chromium_files(fx):
    sent = {"photo 1.jpg": fx.source("photo 1.jpg", os.urandom(900 * 1024)),
            "Лето 2026.txt": fx.source("Лето 2026.txt", "лето\n".encode() * 1000)}
    refused = fx.source(".bashrc", b"a hidden name")
    return sent, [*sent.values(), refused]


def case_chromium_script(fx):
    """The form's script: each file a PUT of its own, its result shown in its line."""
    sent, paths = chromium_files(fx)
    browser = DevTools(fx)
    try:
        session = attach(browser, FOLDER_URL)
        browser.call("DOM.setFileInputFiles", {"files": paths, "nodeId": query(browser, session, "#upload input[type=file]")},
                     session)
        browser.call("Runtime.evaluate", {"expression": "document.getElementById('upload').requestSubmit()"}, session)
        probe = ("JSON.stringify([...document.querySelectorAll('#upload-results li')]"
                 ".map(li => [li.className, li.textContent]))")
        deadline = time.monotonic() + 30
        while True:
            lines = json.loads(browser.call("Runtime.evaluate", {"expression": probe, "returnByValue": True},
                                            session)["result"]["value"])
            if len(lines) == len(paths) and all(cls for cls, _ in lines):
                break
            if time.monotonic() > deadline:
                raise CaseFailed("the results by the end: %r" % lines)
            time.sleep(0.1)
    finally:
        browser.close()
    want = [["stored", "photo 1.jpg Stored as photo 1.jpg, %d bytes.\n" % (900 * 1024)],
            ["stored", "Лето 2026.txt Stored as Лето 2026.txt, 9000 bytes.\n"],
            ["refused", ".bashrc 400 The file name is refused: the name is hidden (it begins with a dot)."]]
    expect(lines == want, "the lines shown: %r" % lines)
    fx.expect_stored(sent)
    return "two stored, .bashrc refused in its line"


def case_chromium_plain_form(fx):
    """Script off: the submit button clicked, the form posts and the page it
    gets lists each file."""
    sent, paths = chromium_files(fx)
    browser = DevTools(fx)
    try:
        session = attach(browser, FOLDER_URL, script=False)
        browser.call("DOM.setFileInputFiles", {"files": paths, "nodeId": query(browser, session, "#upload input[type=file]")},
                     session)
        button = query(browser, session, "#upload button[type=submit]")
        browser.call("DOM.scrollIntoViewIfNeeded", {"nodeId": button}, session)
        quad = browser.call("DOM.getBoxModel", {"nodeId": button}, session)["model"]["content"]
        x, y = sum(quad[0::2]) / 4, sum(quad[1::2]) / 4
        for kind in ("mousePressed", "mouseReleased"):
            browser.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1},
                         session)
        deadline = time.monotonic() + 30
        while True:
            try:
                html = browser.call("DOM.getOuterHTML", {"nodeId": query(browser, session, "html")},
                                    session)["outerHTML"]
            except DevToolsError:
                # Between the two documents.
                html = ""
            if "<h1>Files received</h1>" in html or time.monotonic() > deadline:
                break
            time.sleep(0.1)
    finally:
        browser.close()
    items = re.findall(r"<li>(.*?)</li>", html)
    want = ['<a href="/Uploads/photo%201.jpg">photo 1.jpg</a>: 921600 bytes',
            '<a href="/Uploads/%D0%9B%D0%B5%D1%82%D0%BE%202026.txt">Лето 2026.txt</a>: 9000 bytes',
            ".bashrc: not stored (the name is hidden (it begins with a dot))"]
    expect(items == want, "the result page's lines: %r\n%s" % (items, html[:2000]))
    fx.expect_stored(sent)
    return "the result page lists the three"


CASES = [
    ("curl -F posts three files", case_curl_form),
    ("curl -T with and without Expect", case_curl_put_expect),
    ("curl -T of 4 GiB, streamed", case_curl_put_4gib),
    ("wget --method=PUT", case_wget_put),
    ("a Python client posts in 1-byte and 64 KiB slices", case_python_slices),
    ("chromium fills the form, its script sends each file", case_chromium_script),
    ("chromium fills the form, script off, the form posts", case_chromium_plain_form),
]


def main():
    fx = Fixture(program_inside(__file__))
    run_script(fx, CASES, "UPLOADCLIENTS_ONLY", "upload clients: every file arrived byte for byte", fx.clear)


if __name__ == "__main__":
    main()
