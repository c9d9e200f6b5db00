#!/usr/bin/env python3
"""Real clients that ask for parts of files (byte ranges) against the real
program on port 80 inside a private network namespace: curl and wget resume a
half-downloaded file, aria2 and rclone fetch large files over several ranged
connections, ffprobe and ffmpeg read an MP4 whose index is at its end, and
headless Chromium (driven over its DevTools pipe) seeks in a video and shows
a JPEG, an SVG and a stylesheet. Every download is compared with its source
by SHA-256, and the program's log of request headers shows that the clients
really asked for ranges.

RANGECLIENTS_ONLY=WORD in the environment runs only the cases whose names
hold WORD.

Usage: rangeclients.py PATH-TO-AMBREL
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import ctypes
import fcntl
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program

BASE = "http://127.0.0.1"
PR_SET_PDEATHSIG = 1
MIB = 1 << 20


class CaseFailed(Exception):
    pass


class ToolMissing(Exception):
    pass


class Stopped(BaseException):
    """SIGTERM or SIGINT while running: unwinds so that every clean-up runs."""


def on_signal(signum, _frame):
    raise Stopped("signal %d" % signum)


def need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        raise ToolMissing(", ".join(missing) + " not on PATH")


def expect(cond, message):
    if not cond:
        raise CaseFailed(message)


def die_with_parent():
    """In a child before exec: SIGKILL when this script ends, even by SIGKILL."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def run(cmd, timeout, cwd=None, env=None):
    """Runs cmd in a process group of its own with a time limit; the whole group
    is killed when the time is up and any process it left behind afterwards.
    Gives (exit status, stdout, stderr) as text."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True, preexec_fn=die_with_parent)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        kill_group(proc.pid)
        out, err = proc.communicate()
        raise CaseFailed("%s: no end after %g s\n--- stderr\n%s" % (cmd[0], timeout, tail(err)))
    except BaseException:
        kill_group(proc.pid)
        proc.communicate()
        raise
    kill_group(proc.pid)
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def run_ok(cmd, timeout, **kw):
    code, out, err = run(cmd, timeout, **kw)
    expect(code == 0, "%s exited with %d\n--- stdout\n%s--- stderr\n%s" % (cmd[0], code, tail(out), tail(err)))
    return out, err


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def tail(text, limit=3000):
    if isinstance(text, bytes):
        text = text.decode(errors="replace")
    text = text[-limit:]
    return text if text.endswith("\n") or not text else text + "\n"


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(MIB)
            if not chunk:
                return h.hexdigest()
            h.update(chunk)


def expect_same_file(got, want):
    expect(os.path.isfile(got), "%s was not written" % got)
    gs, ws = os.path.getsize(got), os.path.getsize(want)
    expect(gs == ws, "%s: %d bytes, want %d" % (got, gs, ws))
    expect(sha256(got) == sha256(want), "%s: same size, other bytes than %s" % (got, want))


def write_pattern(path, mib, seed):
    """A file of mib MiB: one pseudo-random MiB repeated, each copy with its
    index in its first and last eight bytes, so that a part written at the
    wrong place, or a copy of another part, changes the bytes."""
    block = bytearray(random.Random(seed).randbytes(MIB))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for i in range(mib):
            mark = struct.pack(">Q", i ^ seed)
            block[:8] = mark
            block[-8:] = mark
            f.write(block)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


class RequestLog:
    """The request headers the program logged (LH), read from the log: each
    request as its header text, newest last."""

    def __init__(self, program):
        self.program = program
        self.mark = 0

    def begin(self):
        self.mark = len(self.program.log_text())

    def requests(self, path):
        """The header blocks, since begin(), of the requests for path."""
        text = self.program.log_text()[self.mark:]
        blocks = text.split(" Request headers:")[1:]
        target = re.compile(r"^(GET|HEAD) %s HTTP/" % re.escape(path), re.M)
        return [b for b in blocks if target.search(b)]

    def ranges(self, path):
        """The first byte of every GET of path that asked for a range."""
        firsts = []
        for block in self.requests(path):
            if not block.lstrip().startswith("GET"):
                continue
            m = re.search(r"^Range:\s*bytes=(\d*)-", block, re.M | re.I)
            if m:
                firsts.append(int(m.group(1) or -1))
        return firsts

    def summary(self, path):
        """The requests for path in short: the request line and the fields
        about ranges and conditions, one request a line."""
        lines = []
        for block in self.requests(path):
            fields = [line.strip() for line in block.splitlines()
                      if re.match(r"\s*(GET|HEAD) |\s*(Range|If-[A-Za-z-]+):", line, re.I)]
            lines.append(" | ".join(fields))
        return "--- requests for %s\n%s\n" % (path, "\n".join(lines[:40]))


class Fixture:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-ranges-")
        self.root = os.path.join(self.tmp, "root")
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.root)
        os.makedirs(self.work)
        self.program = Program(binary, os.path.join(self.tmp, "prog"), {"RC": self.root, "LF": True, "LH": True})
        self.log = RequestLog(self.program)
        self.pages = ChromiumPages(self)

    def start(self):
        self.program.start()

    def src(self, rel):
        return os.path.join(self.root, *rel.split("/"))

    def mkdir(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def out(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def close(self):
        stopped = self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return stopped


# --- resuming: curl and wget -------------------------------------------------

def resumed(fx, client, seed, fetch):
    """A served file of 6 MiB and a download of its first half plus some bytes
    (an odd offset, no MiB boundary), as an interrupted download leaves it;
    fetch(url, partial) has the client resume it. The result must be the
    file's bytes, from one request for the rest."""
    rel = "resume/%s.bin" % client
    write_pattern(fx.src(rel), 6, seed)
    partial = fx.out(client, client + ".bin")
    half = os.path.getsize(fx.src(rel)) // 2 + 12345
    with open(fx.src(rel), "rb") as f, open(partial, "wb") as out:
        out.write(f.read(half))
    fetch(BASE + "/" + rel, partial)
    expect_same_file(partial, fx.src(rel))
    asked = fx.log.ranges("/" + rel)
    expect(asked == [half], "%s asked for ranges from %r, want one from %d\n%s"
           % (client, asked, half, fx.log.summary("/" + rel)))
    return "resumed at %d" % half


def case_curl_resume(fx):
    need("curl")

    def fetch(url, partial):
        out, _ = run_ok(["curl", "-sS", "--max-time", "30", "-C", "-", "-o", partial, "-w", "%{http_code}", url], 60)
        expect(out.strip() == "206", "curl saw status %r, want 206" % out.strip())
    return resumed(fx, "curl", 11, fetch)


def case_wget_resume(fx):
    need("wget")

    def fetch(url, partial):
        _, err = run_ok(["wget", "-c", "-S", "--tries=1", "--timeout=20", "--no-config",
                         "-P", os.path.dirname(partial), url], 60)
        expect(re.search(r"HTTP/1\.1 206 Partial Content", err), "wget did not get a 206:\n" + tail(err))
    return resumed(fx, "wget", 12, fetch)


# --- split downloads: aria2 and rclone ---------------------------------------

def case_aria2_split(fx):
    need("aria2c")
    rel = "split/aria.bin"
    write_pattern(fx.src(rel), 40, 21)
    dest = fx.out("aria2", "aria.bin")
    log = fx.out("aria2", "aria2.log")
    run_ok(["aria2c", "--log=" + log, "--log-level=info", "-x4", "-s4", "--min-split-size=1M", "--max-tries=1",
            "--retry-wait=0", "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
            "--connect-timeout=10", "--timeout=20", "--summary-interval=0", "--console-log-level=warn",
            "--no-conf", "-d", os.path.dirname(dest), "-o", "aria.bin", BASE + "/" + rel], 90)
    expect_same_file(dest, fx.src(rel))
    # It falls back to one connection when the parts come whole (200), so
    # the parts it got must have been partial answers.
    with open(log, encoding="utf-8", errors="replace") as f:
        statuses = re.findall(r"^HTTP/1\.[01] (\d{3})", f.read(), re.M)
    expect(statuses.count("206") >= 3, "aria2 got statuses %r, want three 206 at least" % statuses)
    starts = fx.log.ranges("/" + rel)
    expect(len([s for s in starts if s > 0]) >= 3, "aria2 did not split into four ranges: it asked for %r\n%s"
           % (starts, fx.log.summary("/" + rel)))
    return "ranges from %s, answers %s" % (sorted(starts), sorted(statuses))


RCLONE_TREE = {
    "tree/big.bin": None,  # 300 MiB of the pattern
    "tree/readme.txt": "A small text file in UTF-8: \u00e9t\u00e9, \u0434\u043e\u043c.\n",
    "tree/sub/notes and sums.csv": "a,b,c\n1,2,3\n",
    "tree/sub/blob.bin": bytes(range(256)) * 37 + b"\r\n\x00tail",
    "tree/sub/empty.dat": b"",
}


def case_rclone_tree(fx):
    need("rclone")
    for rel, data in RCLONE_TREE.items():
        if data is None:
            write_pattern(fx.src(rel), 300, 31)
        else:
            write(fx.src(rel), data)
    dest = fx.mkdir("rclone", "dest")
    config = fx.out("rclone", "rclone.conf")
    write(config, "")
    run_ok(["rclone", "--config", config, "copy", "--http-url", BASE + "/", ":http:tree", dest,
            "--multi-thread-streams", "4", "--multi-thread-cutoff", "16M", "--retries", "1",
            "--low-level-retries", "1", "--timeout", "30s", "--contimeout", "10s", "--transfers", "2",
            "--cache-dir", fx.mkdir("rclone", "cache")], 90)
    got = sorted(os.path.relpath(os.path.join(d, n), dest) for d, _, names in os.walk(dest) for n in names)
    want = sorted(rel[len("tree/"):] for rel in RCLONE_TREE)
    expect(got == want, "rclone copied %r, want %r" % (got, want))
    for rel in RCLONE_TREE:
        expect_same_file(os.path.join(dest, rel[len("tree/"):]), fx.src(rel))
    starts = fx.log.ranges("/tree/big.bin")
    expect(len([s for s in starts if s > 0]) >= 3, "rclone did not copy big.bin in four ranged parts: %r\n%s"
           % (starts, fx.log.summary("/tree/big.bin")))
    return "big.bin ranges from %s" % sorted(starts)


# --- an MP4 with its index at the end: ffprobe and ffmpeg ----------------------

def top_boxes(path):
    """The types of an MP4's top-level boxes, in file order."""
    types = []
    with open(path, "rb") as f:
        size_left = os.path.getsize(path)
        while size_left >= 8:
            size, kind = struct.unpack(">I4s", f.read(8))
            header = 8
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0]
                header = 16
            elif size == 0:
                size = size_left
            if size < header:
                raise CaseFailed("a box of %d bytes in %s" % (size, path))
            types.append(kind.decode("latin-1"))
            f.seek(size - header, os.SEEK_CUR)
            size_left -= size
    return types


def case_ffmpeg_mp4(fx):
    need("ffmpeg", "ffprobe")
    rel = "media/v.mp4"
    os.makedirs(os.path.dirname(fx.src(rel)), exist_ok=True)
    encoders, _ = run_ok(["ffmpeg", "-hide_banner", "-encoders"], 30)
    codec = "libx264" if re.search(r"^\s*V\S*\s+libx264\s", encoders, re.M) else "mpeg4"
    # Noise makes megabytes of frames, so that reaching the index means a seek,
    # not a read through the buffer; no faststart, so the index stays at the end.
    quality = ["-preset", "ultrafast", "-crf", "20"] if codec == "libx264" else ["-q:v", "3"]
    run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "testsrc=duration=5:size=320x240:rate=25", "-vf", "noise=alls=40:allf=t", "-c:v", codec, *quality,
            "-pix_fmt", "yuv420p", fx.src(rel)], 60)
    boxes = top_boxes(fx.src(rel))
    expect("moov" in boxes and "mdat" in boxes and boxes.index("moov") > boxes.index("mdat"),
           "the index (moov) is not after the frames (mdat): %r" % boxes)
    url = BASE + "/" + rel
    out, _ = run_ok(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=noprint_wrappers=1:nokey=1", url], 30)
    try:
        duration = float(out.strip())
    except ValueError:
        raise CaseFailed("ffprobe gave no duration: %r" % out) from None
    expect(abs(duration - 5.0) < 0.1, "ffprobe reports %g s, want 5" % duration)
    size = os.path.getsize(fx.src(rel))
    moov_seeks = [s for s in fx.log.ranges("/" + rel) if s > size // 2]
    expect(moov_seeks, "ffprobe never asked for the end of the file, where the index is: %r\n%s"
           % (fx.log.ranges("/" + rel), fx.log.summary("/" + rel)))
    run_ok(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-t", "1", "-i", url, "-f", "null", "-"], 60)
    return "%s, %g s, %d bytes, index read from %s" % (codec, duration, size, moov_seeks)


# --- Chromium: video seek, JPEG, SVG and stylesheet --------------------------

PLAY_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>play</title></head><body>
<video id="v" src="/media/clip.webm" preload="metadata" muted></video>
<img id="photo" src="/pics/IMG_0001.JPG" alt="photo">
<pre id="video-events">-</pre>
<pre id="video-result">pending</pre>
<pre id="photo-result">pending</pre>
<script>
const TARGET = %(target)s;
const v = document.getElementById('v');
function ranges(r) { const a = []; for (let i = 0; i < r.length; ++i) a.push([r.start(i), r.end(i)]); return a; }
function show(id, obj) { document.getElementById(id).textContent = JSON.stringify(obj); }
// Every media event with the element's state then, shown when the seek fails.
for (const e of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'seeking', 'seeked', 'waiting',
                 'stalled', 'suspend', 'error'])
  v.addEventListener(e, () => { document.getElementById('video-events').textContent +=
      e + ' t=' + v.currentTime + ' ready=' + v.readyState + ' net=' + v.networkState + '\\n'; });
v.addEventListener('loadedmetadata', () => { v.currentTime = TARGET; });
v.addEventListener('seeked', () => {
  show('video-result', {currentTime: v.currentTime, readyState: v.readyState, duration: v.duration,
                        seekable: ranges(v.seekable), buffered: ranges(v.buffered)});
});
v.addEventListener('error', () => show('video-result', {error: v.error ? v.error.code : -1}));
const photo = document.getElementById('photo');
function showPhoto() {
  fetch(photo.src).then(r => show('photo-result', {naturalWidth: photo.naturalWidth,
      naturalHeight: photo.naturalHeight, type: r.headers.get('content-type')}));
}
if (photo.complete) showPhoto(); else { photo.onload = showPhoto; photo.onerror = showPhoto; }
</script>
</body></html>
"""

STYLE_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>style</title>
<link rel="stylesheet" href="/styles/site.css"></head><body>
<p>Styled text.</p>
<img id="logo" src="/pics/logo.svg" alt="logo">
<pre id="style-result">pending</pre>
<script>
window.addEventListener('load', () => {
  const logo = document.getElementById('logo');
  document.getElementById('style-result').textContent = JSON.stringify({
    color: getComputedStyle(document.body).color, naturalWidth: logo.naturalWidth,
    naturalHeight: logo.naturalHeight});
});
</script>
</body></html>
"""

SITE_CSS = "/* the page's colours */\nbody { color: rgb(12, 34, 56); }\n"
LOGO_SVG = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="30" viewBox="0 0 48 30">'
            '<rect width="48" height="30" fill="#2a6"/></svg>\n')
SEEK_TARGET = 6.0


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return name
    raise ToolMissing("chromium not on PATH")


class DevToolsError(CaseFailed):
    """A command the browser refused (such as an evaluation while the page navigates)."""


class DevTools:
    """Headless Chromium with a fresh profile, driven over its DevTools pipe:
    it reads commands from descriptor 3 and writes answers and events to 4,
    each a JSON text ended by a NUL."""

    def __init__(self, fx):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=fx.work)
        self.stderr_path = os.path.join(self.profile, "stderr.txt")
        args = [chromium_binary(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        env = dict(os.environ, HOME=self.profile)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cmd_r, self.cmd_w = os.pipe()
        self.res_r, res_w = os.pipe()
        # The shell moves the browser's ends to 3 and 4 and becomes the browser;
        # from above 9 first, so that neither is 3 or 4 already.
        low = (cmd_r, res_w)
        cmd_r, res_w = (fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in low)
        for fd in low:
            os.close(fd)
        shell = 'exec "$@" 3<&%d 4>&%d %d<&- %d>&-' % (cmd_r, res_w, cmd_r, res_w)
        try:
            with open(self.stderr_path, "wb") as err:
                self.proc = subprocess.Popen(["bash", "-c", shell, "bash", *args], env=env, stdin=subprocess.DEVNULL,
                                             stdout=err, stderr=err, pass_fds=(cmd_r, res_w),
                                             start_new_session=True, preexec_fn=die_with_parent)
        finally:
            os.close(cmd_r)
            os.close(res_w)
        self.buffer = b""
        self.next_id = 0

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return tail(f.read())
        except OSError:
            return ""

    def _message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.res_r], [], [], max(0.0, left))
            if not ready:
                raise CaseFailed("Chromium did not answer in time\n--- stderr\n" + self.stderr())
            chunk = os.read(self.res_r, 1 << 16)
            if not chunk:
                raise CaseFailed("Chromium closed its DevTools pipe (status %r)\n--- stderr\n%s"
                                 % (self.proc.poll(), self.stderr()))
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None, timeout=20.0):
        """Sends a command and gives its result, skipping events meanwhile."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.cmd_w, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise DevToolsError("DevTools %s: %r" % (method, answer["error"]))
                return answer.get("result", {})

    def close(self):
        try:
            os.write(self.cmd_w, json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0")
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        kill_group(self.proc.pid)
        self.proc.wait()
        os.close(self.cmd_w)
        os.close(self.res_r)


def page_results(fx, page, ids, timeout=30.0):
    """Opens the page in headless Chromium and waits until each element of ids
    holds its results (anything but "pending"); {id: text}."""
    probe = "JSON.stringify(Object.fromEntries(%s.map(i => [i, document.getElementById(i) ? " \
            "document.getElementById(i).textContent : 'pending'])))" % json.dumps(ids)
    browser = DevTools(fx)
    try:
        target = browser.call("Target.createTarget", {"url": BASE + page})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = browser.call("Runtime.evaluate", {"expression": probe, "returnByValue": True},
                                     session)["result"].get("value")
                texts = json.loads(value) if value else {}
            except DevToolsError:
                # The page between two documents: asked again in a moment.
                texts = {}
            if texts and all(t != "pending" for t in texts.values()):
                return texts
            if time.monotonic() > deadline:
                return texts or {i: "pending" for i in ids}
            time.sleep(0.1)
    finally:
        browser.close()


def results_json(texts, element_id):
    text = texts[element_id]
    try:
        return json.loads(text)
    except ValueError:
        raise CaseFailed("#%s holds %r, not the page's results" % (element_id, text)) from None


class ChromiumPages:
    """Both pages, each loaded once; their results (or failure) shared by three cases."""

    def __init__(self, fx):
        self.fx = fx
        self.loaded = {}

    def _load(self, page, make, ids):
        if page not in self.loaded:
            try:
                make()
                self.loaded[page] = page_results(self.fx, page, ids)
            except (CaseFailed, ToolMissing) as e:
                self.loaded[page] = e
        if isinstance(self.loaded[page], Exception):
            raise self.loaded[page]
        return self.loaded[page]

    def play(self):
        def make():
            need("ffmpeg")
            fx = self.fx
            os.makedirs(fx.src("media"), exist_ok=True)
            os.makedirs(fx.src("pics"), exist_ok=True)
            # Ten seconds of noisy VP8 with a key frame every second, some 7 MB:
            # more than the browser fetches for the metadata.
            run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=10:size=320x240:rate=25", "-vf", "noise=alls=30:allf=t", "-c:v", "libvpx",
                    "-b:v", "6M", "-deadline", "realtime", "-cpu-used", "8", "-g", "25",
                    fx.src("media/clip.webm")], 90)
            run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                    "-frames:v", "1", "-f", "image2", "-c:v", "mjpeg", fx.src("pics/IMG_0001.JPG")], 30)
            write(fx.src("play.html"), PLAY_PAGE % {"target": SEEK_TARGET})
        return self._load("/play.html", make, ["video-events", "video-result", "photo-result"])

    def style(self):
        def make():
            fx = self.fx
            write(fx.src("styles/site.css"), SITE_CSS)
            write(fx.src("pics/logo.svg"), LOGO_SVG)
            write(fx.src("style.html"), STYLE_PAGE)
        return self._load("/style.html", make, ["style-result"])


def case_chromium_seek(fx):
    texts = fx.pages.play()
    try:
        result = results_json(texts, "video-result")
    except CaseFailed as e:
        raise CaseFailed("%s\n--- media events\n%s\n%s" % (e, texts["video-events"],
                                                        fx.log.summary("/media/clip.webm"))) from None
    expect("error" not in result, "the video did not load: MediaError %r" % result.get("error"))
    expect(abs(result["currentTime"] - SEEK_TARGET) < 0.05, "seek landed at %r, want %g: %r"
           % (result["currentTime"], SEEK_TARGET, result))
    expect(result["seekable"] and result["seekable"][-1][1] > SEEK_TARGET,
           "seekable ranges %r do not reach past %g" % (result["seekable"], SEEK_TARGET))
    expect(result["readyState"] >= 2, "no frame at the seek target (readyState %r)" % result["readyState"])
    expect(abs(result["duration"] - 10.0) < 0.1, "duration %r, want 10" % result["duration"])
    # The frames at the target lie in the file's middle; the browser has only
    # the start and the cues at the end before it seeks.
    size = os.path.getsize(fx.src("media/clip.webm"))
    starts = fx.log.ranges("/media/clip.webm")
    expect([s for s in starts if size * 0.3 < s < size * 0.9],
           "Chromium did not fetch the seek target's part of the video with a range\n"
           + fx.log.summary("/media/clip.webm"))
    return "%r, ranges from %s" % (result, starts)


def case_chromium_jpeg(fx):
    result = results_json(fx.pages.play(), "photo-result")
    expect(result["naturalWidth"] == 64 and result["naturalHeight"] == 48,
           "IMG_0001.JPG shown at %rx%r, want 64x48" % (result["naturalWidth"], result["naturalHeight"]))
    expect(result["type"] == "image/jpeg", "IMG_0001.JPG came as %r, want image/jpeg" % result["type"])


def case_chromium_css_svg(fx):
    result = results_json(fx.pages.style(), "style-result")
    expect(result["color"] == "rgb(12, 34, 56)", "the stylesheet did not apply: body color %r" % result["color"])
    expect(result["naturalWidth"] == 48 and result["naturalHeight"] == 30,
           "logo.svg shown at %rx%r, want 48x30" % (result["naturalWidth"], result["naturalHeight"]))


CASES = [
    ("curl -C - resumes a half download", case_curl_resume),
    ("wget -c resumes a half download", case_wget_resume),
    ("aria2c splits a download over four connections", case_aria2_split),
    ("rclone copies a tree, its 300 MiB file in four ranged streams", case_rclone_tree),
    ("ffprobe and ffmpeg read an MP4 with its index at the end", case_ffmpeg_mp4),
    ("chromium seeks in a WebM video", case_chromium_seek),
    ("chromium shows IMG_0001.JPG as a JPEG", case_chromium_jpeg),
    ("chromium applies a stylesheet and shows an SVG", case_chromium_css_svg),
]


def run_cases(fx, cases, only_variable, failed, skipped, before_case=None):
    """Runs every case (only_variable=word in the environment: those whose names
    hold it), a line each, and notes the names of those that failed or were
    skipped."""
    only = os.environ.get(only_variable, "")
    for name, case in cases:
        if only not in name:
            continue
        started = time.monotonic()
        if before_case:
            before_case()
        try:
            detail = case(fx)
        except ToolMissing as e:
            skipped.append(name)
            print("SKIP %s: %s" % (name, e), flush=True)
        except CaseFailed as e:
            failed.append(name)
            print("FAIL %s: %s" % (name, e), flush=True)
        except Exception:
            failed.append(name)
            print("FAIL %s:\n%s" % (name, traceback.format_exc()), flush=True)
        else:
            print("PASS %s (%.1f s%s)" % (name, time.monotonic() - started, "; " + detail if detail else ""),
                  flush=True)


def run_script(fx, cases, only_variable, passed_text, before_case=None):
    """Starts the fixture's program, runs the cases and ends the program; exits 1
    when a case failed, 77 (skipped) when one lacked its client."""
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    failed, skipped = [], []
    try:
        fx.start()
        run_cases(fx, cases, only_variable, failed, skipped, before_case)
    except Stopped as e:
        failed.append("stopped")
        print("FAIL stopped by %s; the program and the clients are ended" % e, flush=True)
    finally:
        if not fx.close():
            failed.append("the program ends on SIGTERM")
            print("FAIL the program did not end on SIGTERM")
    if failed:
        print("%d case(s) failed" % len(failed))
        sys.exit(1)
    if skipped:
        print("SKIP: %d case(s) lacked their client" % len(skipped))
        sys.exit(77)
    print(passed_text)


def main():
    fx = Fixture(program_inside(__file__))
    run_script(fx, CASES, "RANGECLIENTS_ONLY", "range clients: every download was byte-exact", fx.log.begin)


if __name__ == "__main__":
    main()
