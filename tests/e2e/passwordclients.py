#!/usr/bin/env python3
"""Real clients against the real program when it asks for a password (AuthOn,
with an Argon2id hash made here by libsodium as the program makes it), on port
80 inside a private network namespace: curl without credentials gets the 401
and its challenge, and with them the file; wget, aria2c, rclone, ffprobe and
ffmpeg, and headless Chromium with the credentials in its URL get every byte;
an address of the ban list gets the ban's answer (none), not a 401; ten wrong
passwords from one address get it 429 for a minute, while another address is
served; the log never holds the password.

PASSWORDCLIENTS_ONLY=WORD in the environment runs only the cases whose names
hold WORD.

Usage: passwordclients.py PATH-TO-AMBREL
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import base64
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.parse

from netns import program_inside, request_from  # first: it puts tests/support on the path
from ambrelstore import Program, wait_for
from rangeclients import (BASE, CaseFailed, DevTools, DevToolsError, expect, expect_same_file, need, run, run_ok,
                          run_script, write, write_pattern)

USER = "ann"
PASSWORD = "летний сад 7"
CHALLENGE = 'WWW-Authenticate: Basic realm="Ambrel", charset="UTF-8"'
ASK_PAGE = b"SORRY.\n\nThis computer asks for a password."


def argon2id_hash(password):
    """The password's hash as HashPassword makes it: crypto_pwhash_str of
    libsodium, the library the program links, at its interactive limits."""
    name = ctypes.util.find_library("sodium") or "libsodium.so.23"
    sodium = ctypes.CDLL(name)
    if sodium.sodium_init() < 0:
        raise SystemExit("libsodium does not start")
    for f in ("crypto_pwhash_strbytes", "crypto_pwhash_opslimit_interactive", "crypto_pwhash_memlimit_interactive"):
        getattr(sodium, f).restype = ctypes.c_size_t
    out = ctypes.create_string_buffer(sodium.crypto_pwhash_strbytes())
    secret = password.encode("utf-8")
    if sodium.crypto_pwhash_str(out, secret, ctypes.c_ulonglong(len(secret)),
                                ctypes.c_ulonglong(sodium.crypto_pwhash_opslimit_interactive()),
                                ctypes.c_size_t(sodium.crypto_pwhash_memlimit_interactive())) != 0:
        raise SystemExit("crypto_pwhash_str failed")
    return out.value.decode("ascii")


def in_url(user, password):
    """The userinfo of a URL, each part percent-escaped."""
    return "%s:%s" % (urllib.parse.quote(user, safe=""), urllib.parse.quote(password, safe=""))


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")


class Fixture:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-password-")
        self.root = os.path.join(self.tmp, "root")
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.root)
        os.makedirs(self.work)
        self.hash = argon2id_hash(PASSWORD)
        values = {"RC": self.root, "LF": True, "LH": True, "UIPF": True, "AuthOn": True, "AuthHash": self.hash}
        self.program = Program(binary, os.path.join(self.tmp, "prog"), values, wrong_ips=["127.0.0.2"])
        self.file_bytes = bytes(range(256)) * 50 + b"end\r\n\x00tail"
        write(self.src("data.bin"), self.file_bytes)

    def start(self):
        self.program.start()

    def src(self, rel):
        return os.path.join(self.root, *rel.split("/"))

    def out(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def close(self):
        stopped = self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return stopped


def curl(fx, *args):
    """curl's status, head and body for its last answer."""
    head = fx.out("curl", "head.txt")
    body = fx.out("curl", "body.bin")
    out, _ = run_ok(["curl", "-sS", "--max-time", "20", "-D", head, "-o", body, "-w", "%{http_code}", *args], 60)
    with open(head, "rb") as f:
        heads = f.read().decode("latin-1")
    with open(body, "rb") as f:
        return out.strip(), heads, f.read()


def case_curl(fx):
    need("curl")
    status, head, body = curl(fx, BASE + "/data.bin")
    expect(status == "401", "without -u: %s" % status)
    expect(CHALLENGE in head.splitlines(), "the challenge: %r" % head)
    expect(body == ASK_PAGE, "the 401's page: %r" % body[:200])
    expect(fx.file_bytes not in body, "the file came with the 401")
    status, _, body = curl(fx, "-u", "%s:%s" % (USER, PASSWORD), BASE + "/data.bin")
    expect(status == "200" and body == fx.file_bytes, "with -u: %s, %d bytes" % (status, len(body)))
    # curl asks first and answers the challenge, as browsers do.
    status, _, body = curl(fx, "--anyauth", "-u", "%s:%s" % (USER, PASSWORD), BASE + "/data.bin")
    expect(status == "200" and body == fx.file_bytes, "with --anyauth: %s" % status)
    status, _, _ = curl(fx, "-u", "%s:wrong" % USER, BASE + "/data.bin")
    expect(status == "401", "a wrong password: %s" % status)
    return "401 without, 200 with"


def case_wget(fx):
    need("wget")
    dest = fx.out("wget", "data.bin")
    _, err = run_ok(["wget", "-S", "--tries=1", "--timeout=20", "--no-config", "--user", USER, "--password", PASSWORD,
                     "-O", dest, BASE + "/data.bin"], 60)
    expect_same_file(dest, fx.src("data.bin"))
    asked = "401 Unauthorized" in err
    return "asked first and answered the challenge" if asked else "sent the credentials at once"


def case_aria2c(fx):
    need("aria2c")
    write_pattern(fx.src("big/aria.bin"), 24, 41)
    dest = fx.out("aria2", "aria.bin")
    run_ok(["aria2c", "-x4", "-s4", "--min-split-size=1M", "--max-tries=1", "--retry-wait=0",
            "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false", "--connect-timeout=10",
            "--timeout=20", "--summary-interval=0", "--console-log-level=warn", "--no-conf",
            "--http-user", USER, "--http-passwd", PASSWORD, "-d", os.path.dirname(dest), "-o", "aria.bin",
            BASE + "/big/aria.bin"], 90)
    expect_same_file(dest, fx.src("big/aria.bin"))


def case_rclone(fx):
    need("rclone")
    tree = {"tree/readme.txt": "Пароль на месте.\n", "tree/sub/blob.bin": bytes(range(256)) * 9,
            "tree/sub/empty.dat": b""}
    for rel, data in tree.items():
        write(fx.src(rel), data)
    dest = fx.out("rclone", "dest", "x")
    dest = os.path.dirname(dest)
    config = fx.out("rclone", "rclone.conf")
    write(config, "")
    common = ["rclone", "--config", config, "--retries", "1", "--low-level-retries", "1", "--timeout", "20s",
              "--contimeout", "10s", "--cache-dir", os.path.dirname(fx.out("rclone", "cache", "x"))]
    code, _, err = run(common + ["lsf", "--http-url", BASE + "/", ":http:tree"], 60)
    expect(code != 0, "rclone listed the tree without the password")
    run_ok(common + ["copy", "--http-url", BASE + "/", "--http-headers", "Authorization," + basic(USER, PASSWORD),
                     ":http:tree", dest], 60)
    got = sorted(os.path.relpath(os.path.join(d, n), dest) for d, _, names in os.walk(dest) for n in names)
    expect(got == sorted(rel[len("tree/"):] for rel in tree), "rclone copied %r" % got)
    for rel in tree:
        expect_same_file(os.path.join(dest, rel[len("tree/"):]), fx.src(rel))


def case_ffmpeg(fx):
    need("ffmpeg", "ffprobe")
    os.makedirs(fx.src("media"), exist_ok=True)
    run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=25",
            "-c:v", "mpeg4", "-q:v", "5", fx.src("media/v.mp4")], 60)
    url = "http://%s@127.0.0.1/media/v.mp4" % in_url(USER, PASSWORD)
    out, _ = run_ok(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=noprint_wrappers=1:nokey=1", url], 30)
    try:
        duration = float(out.strip())
    except ValueError:
        raise CaseFailed("ffprobe gave no duration: %r" % out) from None
    expect(abs(duration - 3.0) < 0.1, "ffprobe reports %g s, want 3" % duration)
    run_ok(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", url, "-f", "null", "-"], 60)
    code, _, _ = run(["ffprobe", "-v", "error", BASE + "/media/v.mp4"], 30)
    expect(code != 0, "ffprobe read the video without the password")
    return "%g s" % duration


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>behind the password</title>
<link rel="stylesheet" href="/styles/site.css"></head><body>
<img id="logo" src="/pics/logo.svg" alt="logo">
<pre id="result">pending</pre>
<script>
window.addEventListener('load', async () => {
  const show = (o) => { document.getElementById('result').textContent = JSON.stringify(o); };
  try {
    // The document's own URL holds the credentials, which a fetch may not name:
    // the origin alone, and the browser answers the challenge from its cache.
    const r = await fetch(location.origin + '/data.bin');
    const bytes = new Uint8Array(await r.arrayBuffer());
    const logo = document.getElementById('logo');
    show({color: getComputedStyle(document.body).color, logo: logo.naturalWidth, status: r.status,
          size: bytes.length, last: Array.from(bytes.slice(-4))});
  } catch (e) {
    show({error: String(e)});
  }
});
</script>
</body></html>
"""


def chromium_open(browser, url):
    target = browser.call("Target.createTarget", {"url": url})["targetId"]
    return browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]


def chromium_text(browser, session, expression, done, timeout=30.0):
    deadline = time.monotonic() + timeout
    value = None
    while time.monotonic() < deadline:
        try:
            value = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                 session)["result"].get("value")
        except DevToolsError:
            value = None
        if value is not None and done(value):
            return value
        time.sleep(0.1)
    return value


def case_chromium(fx):
    write(fx.src("page.html"), PAGE)
    write(fx.src("styles/site.css"), "body { color: rgb(12, 34, 56); }\n")
    write(fx.src("pics/logo.svg"), '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="30"></svg>\n')
    browser = DevTools(fx)
    try:
        session = chromium_open(browser, "http://%s@127.0.0.1/page.html" % in_url(USER, PASSWORD))
        text = chromium_text(browser, session, "document.getElementById('result') ? "
                             "document.getElementById('result').textContent : 'pending'", lambda v: v != "pending")
    finally:
        browser.close()
    try:
        result = json.loads(text or "")
    except ValueError:
        raise CaseFailed("the page behind the password shows %r" % text) from None
    expect(result == {"color": "rgb(12, 34, 56)", "logo": 48, "status": 200, "size": len(fx.file_bytes),
                      "last": list(fx.file_bytes[-4:])}, "the page's results: %r" % result)
    # A browser of its own, with no credentials to answer the challenge with
    # (and no one to ask): nothing of the page shows, though it asked for it.
    asked = fx.program.log_text().count("requested /page.html")
    browser = DevTools(fx)
    try:
        session = chromium_open(browser, BASE + "/page.html")
        shown = chromium_text(browser, session, "document.getElementById('result') ? 'the page' : ''",
                              lambda v: v != "", timeout=5)
    finally:
        browser.close()
    expect(shown == "", "without credentials Chromium shows %r" % shown)
    expect(fx.program.log_text().count("requested /page.html") > asked, "Chromium never asked for the page")
    return "%r" % result


def get(path, authorization=None):
    fields = "Authorization: %s\r\n" % authorization if authorization else ""
    return ("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (path, fields)).encode("utf-8")


def case_banned(fx):
    _, got = request_from("127.0.0.2", get("/data.bin", basic(USER, PASSWORD)))
    expect(got == b"", "a banned address got an answer: %r" % got[:200])
    _, got = request_from("127.0.0.2", get("/data.bin"))
    expect(got == b"", "a banned address without credentials got an answer: %r" % got[:200])


def case_blocked(fx):
    statuses = []
    ports = []
    for i in range(10):
        port, got = request_from("127.0.0.3", get("/data.bin", basic(USER, "guess %d" % i)))
        statuses.append(got.split(b"\r\n", 1)[0].decode("latin-1"))
        ports.append(port)
    expect(statuses == ["HTTP/1.1 401 Unauthorized"] * 9 + ["HTTP/1.1 429 Too Many Requests"],
           "ten wrong passwords: %r" % statuses)
    _, got = request_from("127.0.0.3", get("/data.bin", basic(USER, PASSWORD)))
    head = got.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    expect(head.startswith("HTTP/1.1 429 "), "the right password from a blocked address: %r" % head)
    retry = re.search(r"\r\nRetry-After: (\d+)", head)
    expect(retry and int(retry.group(1)) in (59, 60), "Retry-After: %r" % head)
    _, got = request_from("127.0.0.1", get("/data.bin", basic(USER, PASSWORD)))
    expect(got.startswith(b"HTTP/1.1 200 OK") and got.endswith(fx.file_bytes), "another address: %r" % got[:100])
    line = "127.0.0.3:%d refused for 60 s after 10 wrong passwords" % ports[-1]
    expect(wait_for(lambda: line in fx.program.log_text(), timeout=5), "no line %r in the log" % line)


def case_log(fx):
    log = fx.program.log_text()
    expect("Authorization: (not logged)" in log, "the logged heads show no Authorization line")
    for secret in (PASSWORD, basic(USER, PASSWORD)[6:], basic(USER, "guess 9")[6:], "guess 9"):
        expect(secret not in log, "the log holds %r" % secret)
    with open(os.path.join(fx.program.dir, "ambrel.reg"), "rb") as f:
        expect(PASSWORD.encode() not in f.read(), "the store holds the password")


CASES = [
    ("curl gets the challenge without -u and the file with it", case_curl),
    ("wget --user --password gets the file", case_wget),
    ("aria2c --http-user --http-passwd splits a download", case_aria2c),
    ("rclone copies a tree with an Authorization header", case_rclone),
    ("ffprobe and ffmpeg read a video at http://user:password@", case_ffmpeg),
    ("chromium shows a page with the credentials in its URL", case_chromium),
    ("a banned address gets the ban's answer, not a 401", case_banned),
    ("ten wrong passwords block an address with 429", case_blocked),
    ("neither the log nor the store holds the password", case_log),
]


def main():
    run_script(Fixture(program_inside(__file__)), CASES, "PASSWORDCLIENTS_ONLY",
               "password clients: every client got every byte with the password and nothing without it")


if __name__ == "__main__":
    main()
