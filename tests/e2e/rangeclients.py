#!/usr/bin/env python3
"""Real clients that ask for parts of files (byte ranges) against the real
program on port 80 inside a private network namespace: curl and wget resume a
half-downloaded file, aria2 and rclone fetch large files over several ranged
connections, ffprobe and ffmpeg read an MP4 whose index is at its end, and
headless Chromium seeks in a video and shows a JPEG, an SVG and a stylesheet.
Every download is compared with its source by SHA-256, and the program's log
of request headers shows that the clients really asked for ranges.

Usage: rangeclients.py PATH-TO-AMBREL
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import hashlib
import html
import json
import os
import random
import re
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


def run(cmd, timeout, cwd=None, env=None):
    """Runs cmd in a process group of its own with a time limit; the whole group
    is killed when the time is up and any process it left behind afterwards.
    Gives (exit status, stdout, stderr) as text."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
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
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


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
        return "--- requests for %s\n%s" % (path, "".join(self.requests(path))[-3000:])


class Fixture:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-ranges-")
        self.root = os.path.join(self.tmp, "root")
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.root)
        os.makedirs(self.work)
        self.program = Program(binary, os.path.join(self.tmp, "prog"), {"RC": self.root, "LF": True, "LH": True})
        self.log = RequestLog(self.program)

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


# --- resuming: curl and wget -------------------------------------------------

def resume_source(fx, name, mib, seed):
    """A served file and a download of its first half plus some bytes (an odd
    offset, no MiB boundary), as an interrupted download leaves it."""
    rel = "resume/" + name
    write_pattern(fx.src(rel), mib, seed)
    partial = fx.out(name.split(".")[0], name)
    half = os.path.getsize(fx.src(rel)) // 2 + 12345
    with open(fx.src(rel), "rb") as f, open(partial, "wb") as out:
        out.write(f.read(half))
    return rel, partial, half


def case_curl_resume(fx):
    need("curl")
    rel, partial, half = resume_source(fx, "curl.bin", 6, 11)
    out, _ = run_ok(["curl", "-sS", "--max-time", "30", "-C", "-", "-o", partial, "-w", "%{http_code}",
                     BASE + "/" + rel], 60)
    expect(out.strip() == "206", "curl saw status %r, want 206" % out.strip())
    expect_same_file(partial, fx.src(rel))
    expect(fx.log.ranges("/" + rel) == [half], "curl asked for %r, want one range from %d\n%s"
           % (fx.log.ranges("/" + rel), half, fx.log.summary("/" + rel)))
    return "resumed at %d" % half


def case_wget_resume(fx):
    need("wget")
    rel, partial, half = resume_source(fx, "wget.bin", 6, 12)
    _, err = run_ok(["wget", "-c", "-S", "--tries=1", "--timeout=20", "--no-config", "-P", os.path.dirname(partial),
                     BASE + "/" + rel], 60)
    expect(re.search(r"HTTP/1\.1 206 Partial Content", err), "wget did not get a 206:\n" + tail(err))
    expect_same_file(partial, fx.src(rel))
    expect(fx.log.ranges("/" + rel) == [half], "wget asked for %r, want one range from %d\n%s"
           % (fx.log.ranges("/" + rel), half, fx.log.summary("/" + rel)))
    return "resumed at %d" % half


# --- split downloads: aria2 and rclone ---------------------------------------

def case_aria2_split(fx):
    need("aria2c")
    rel = "split/aria.bin"
    write_pattern(fx.src(rel), 40, 21)
    dest = fx.out("aria2", "aria.bin")
    run_ok(["aria2c", "-x4", "-s4", "--min-split-size=1M", "--max-tries=1", "--retry-wait=0",
            "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
            "--connect-timeout=10", "--timeout=20", "--summary-interval=0", "--console-log-level=warn",
            "--no-conf", "-d", os.path.dirname(dest), "-o", "aria.bin", BASE + "/" + rel], 90)
    expect_same_file(dest, fx.src(rel))
    starts = fx.log.ranges("/" + rel)
    expect(len([s for s in starts if s > 0]) >= 3, "aria2 did not split into four ranges: it asked for %r\n%s"
           % (starts, fx.log.summary("/" + rel)))
    return "ranges from %s" % sorted(starts)


RCLONE_TREE = {
    "tree/big.bin": None,  # 300 MiB of the pattern
    "tree/readme.txt": "A small text file in UTF-8: \u00e9t\u00e9, \u0434\u043e\u043c.\n",
    "tree/sub/notes.csv": "a,b,c\n1,2,3\n",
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
    dest = fx.out("rclone", "dest", "x")[:-2]
    config = fx.out("rclone", "rclone.conf")
    write(config, "")
    run_ok(["rclone", "--config", config, "copy", "--http-url", BASE + "/", ":http:tree", dest,
            "--multi-thread-streams", "4", "--multi-thread-cutoff", "16M", "--retries", "1",
            "--low-level-retries", "1", "--timeout", "30s", "--contimeout", "10s", "--transfers", "2",
            "--cache-dir", fx.out("rclone", "cache", "x")[:-2]], 150)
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
    # Well over a megabyte of frames, so that reaching the index means a seek,
    # not a read through the buffer; no faststart, so the index stays at the end.
    run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "testsrc=duration=5:size=320x240:rate=25", "-c:v", codec, "-b:v", "3M", "-pix_fmt", "yuv420p",
            fx.src(rel)], 60)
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
<video id="v" src="/media/clip.webm" preload="auto" muted></video>
<img id="photo" src="/pics/IMG_0001.JPG" alt="photo">
<pre id="video-result">pending</pre>
<pre id="photo-result">pending</pre>
<script>
const TARGET = %(target)s;
const v = document.getElementById('v');
function ranges(r) { const a = []; for (let i = 0; i < r.length; ++i) a.push([r.start(i), r.end(i)]); return a; }
function show(id, obj) { document.getElementById(id).textContent = JSON.stringify(obj); }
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


def dump_dom(fx, page):
    """The page's DOM as headless Chromium leaves it, with a fresh profile."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=fx.work)
    cmd = [chromium_binary(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required",
           "--virtual-time-budget=10000", "--dump-dom", BASE + page]
    if os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    env = dict(os.environ, HOME=profile)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    out, _ = run_ok(cmd, 60, env=env)
    return out


def dom_json(dom, element_id):
    m = re.search(r'<pre id="%s">(.*?)</pre>' % re.escape(element_id), dom, re.S)
    expect(m, "no #%s in the page:\n%s" % (element_id, tail(dom)))
    text = html.unescape(m.group(1))
    try:
        return json.loads(text)
    except ValueError:
        raise CaseFailed("#%s holds %r, not the page's results" % (element_id, text)) from None


class ChromiumPages:
    """Both pages, each loaded once; their results shared by three cases."""

    def __init__(self, fx):
        self.fx = fx
        self.play = None
        self.style = None

    def play_dom(self):
        if self.play is None:
            need("ffmpeg")
            fx = self.fx
            os.makedirs(fx.src("media"), exist_ok=True)
            os.makedirs(fx.src("pics"), exist_ok=True)
            # Ten seconds of VP8 with a key frame every second, about 2 MB.
            run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=10:size=320x240:rate=25", "-c:v", "libvpx", "-b:v", "1500k", "-g", "25",
                    fx.src("media/clip.webm")], 90)
            run_ok(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                    "-frames:v", "1", "-f", "image2", "-c:v", "mjpeg", fx.src("pics/IMG_0001.JPG")], 30)
            write(fx.src("play.html"), PLAY_PAGE % {"target": SEEK_TARGET})
            self.play = dump_dom(fx, "/play.html")
        return self.play

    def style_dom(self):
        if self.style is None:
            fx = self.fx
            write(fx.src("styles/site.css"), SITE_CSS)
            write(fx.src("pics/logo.svg"), LOGO_SVG)
            write(fx.src("style.html"), STYLE_PAGE)
            self.style = dump_dom(fx, "/style.html")
        return self.style


def case_chromium_seek(fx, pages):
    result = dom_json(pages.play_dom(), "video-result")
    expect("error" not in result, "the video did not load: MediaError %r" % result.get("error"))
    expect(abs(result["currentTime"] - SEEK_TARGET) < 0.05, "seek landed at %r, want %g: %r"
           % (result["currentTime"], SEEK_TARGET, result))
    expect(result["seekable"] and result["seekable"][-1][1] > SEEK_TARGET,
           "seekable ranges %r do not reach past %g" % (result["seekable"], SEEK_TARGET))
    expect(result["readyState"] >= 2, "no frame at the seek target (readyState %r)" % result["readyState"])
    expect(abs(result["duration"] - 10.0) < 0.1, "duration %r, want 10" % result["duration"])
    starts = fx.log.ranges("/media/clip.webm")
    expect(starts, "Chromium never asked for a range of the video\n" + fx.log.summary("/media/clip.webm"))
    return "%r, ranges from %s" % (result, starts)


def case_chromium_jpeg(fx, pages):
    result = dom_json(pages.play_dom(), "photo-result")
    expect(result["naturalWidth"] == 64 and result["naturalHeight"] == 48,
           "IMG_0001.JPG shown at %rx%r, want 64x48" % (result["naturalWidth"], result["naturalHeight"]))
    expect(result["type"] == "image/jpeg", "IMG_0001.JPG came as %r, want image/jpeg" % result["type"])


def case_chromium_css_svg(fx, pages):
    result = dom_json(pages.style_dom(), "style-result")
    expect(result["color"] == "rgb(12, 34, 56)", "the stylesheet did not apply: body color %r" % result["color"])
    expect(result["naturalWidth"] == 48 and result["naturalHeight"] == 30,
           "logo.svg shown at %rx%r, want 48x30" % (result["naturalWidth"], result["naturalHeight"]))


def main():
    binary = program_inside(__file__)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    fx = Fixture(binary)
    failed, skipped = [], []
    try:
        fx.start()
        pages = ChromiumPages(fx)
        cases = [
            ("curl -C - resumes a half download", case_curl_resume),
            ("wget -c resumes a half download", case_wget_resume),
            ("aria2c splits a download over four connections", case_aria2_split),
            ("rclone copies a tree, its 300 MiB file in four ranged streams", case_rclone_tree),
            ("ffprobe and ffmpeg read an MP4 with its index at the end", case_ffmpeg_mp4),
            ("chromium seeks in a WebM video", lambda f: case_chromium_seek(f, pages)),
            ("chromium shows IMG_0001.JPG as a JPEG", lambda f: case_chromium_jpeg(f, pages)),
            ("chromium applies a stylesheet and shows an SVG", lambda f: case_chromium_css_svg(f, pages)),
        ]
        for name, case in cases:
            started = time.monotonic()
            fx.log.begin()
            try:
                detail = case(fx)
            except ToolMissing as e:
                skipped.append(name)
                print("SKIP %s: %s" % (name, e), flush=True)
                continue
            except CaseFailed as e:
                failed.append(name)
                print("FAIL %s: %s" % (name, e), flush=True)
                continue
            except Exception:
                failed.append(name)
                print("FAIL %s:\n%s" % (name, traceback.format_exc()), flush=True)
                continue
            print("PASS %s (%.1f s%s)" % (name, time.monotonic() - started, "; " + detail if detail else ""),
                  flush=True)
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
    print("range clients: every download was byte-exact")


if __name__ == "__main__":
    main()
