#!/usr/bin/env python3
"""The modern listing in headless Chromium against the real program on port 80
inside a private network namespace: at a phone's 390x844 @3 and a laptop's
1280x800, in English and Russian, light and dark (each picture kept in the
artifacts directory), the page is as wide as the screen, its rows at least
44 CSS px tall, its texts in the interface language; typing in the filter box
narrows the rows; the sort links order by size and by date; a folder of
pictures is a grid of thumbnails whose tap opens the viewer (arrow keys and a
swipe go on); the player plays a WebM (made here by ffmpeg), shows the cue of
its .srt (Windows-1251) at its time and lands where it is sought.

Usage: modernpage.py PATH-TO-AMBREL  (AMBREL_ARTIFACT_DIR: where the pictures go)
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import base64
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
import zlib

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program
from rangeclients import BASE, CaseFailed, DevTools, DevToolsError, expect, need, run_script

ROOT_NAME = "Дом"
VIDEO = "Видео"
PHOTOS = "Фото"
CUE = "Привет, мир"
# name below the root -> (size, modification time); folders end with "/".
ENTRIES = {
    VIDEO + "/": (0, 1_600_000_000),
    VIDEO + "/Сезон 1/": (0, 1_600_000_100),
    VIDEO + "/notes 10.txt": (12_000, 1_700_000_500),
    VIDEO + "/notes 9.txt": (1_500, 1_700_000_900),
    VIDEO + "/big backup.bin": (3_000_000, 1_650_000_000),
    VIDEO + "/<b>bold & 'quoted'.txt": (40, 1_710_000_000),
    VIDEO + "/empty.txt": (0, 1_690_000_000),
    PHOTOS + "/": (0, 1_600_000_000),
    PHOTOS + "/about.txt": (10, 1_600_000_000),
    "readme.txt": (100, 1_600_000_000),
}
PICTURES = ["IMG_%d.png" % i for i in (1, 2, 9, 10, 11)]
TEXTS = {1: {"name": "Name", "size": "Size", "date": "Modified", "filter": "Filter by name"},
         0: {"name": "Имя", "size": "Размер", "date": "Изменён", "filter": "Найти по имени"}}


def png(width, height, rgb):
    """A PNG of one colour, written here (no image library needed)."""
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Fixture:
    def __init__(self, binary):
        self.binary = binary
        self.tmp = tempfile.mkdtemp(prefix="ambrel-modern-")
        self.root = os.path.join(self.tmp, ROOT_NAME)
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.work)
        os.makedirs(self.root)
        for rel, (size, when) in sorted(ENTRIES.items()):
            path = os.path.join(self.root, rel)
            if rel.endswith("/"):
                os.makedirs(path, exist_ok=True)
            else:
                with open(path, "wb") as f:
                    f.truncate(size)
        for i, name in enumerate(PICTURES):
            with open(os.path.join(self.root, PHOTOS, name), "wb") as f:
                f.write(png(640, 480, (40 * i, 120, 200 - 30 * i)))
        self.video = os.path.join(self.root, VIDEO, "film.webm")
        with open(os.path.join(self.root, VIDEO, "film.srt"), "wb") as f:
            f.write(("1\r\n00:00:01,000 --> 00:00:03,000\r\n%s\r\n\r\n" % CUE).encode("cp1251"))
        # Folders last, since their entries change their times.
        for rel, (size, when) in sorted(ENTRIES.items(), key=lambda e: -len(e[0])):
            os.utime(os.path.join(self.root, rel), (when, when))
        self.program = None
        self.language = None

    def start(self, language=1):
        if self.program:
            self.program.stop()
        stored = "C:" + self.root.replace("/", "\\")
        self.language = language
        self.program = Program(self.binary, os.path.join(self.tmp, "prog%d" % language),
                               {"RC": stored, "L": language, "ListingStyle": 1})
        self.program.start()

    def out(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def artifacts(self):
        path = os.environ.get("AMBREL_ARTIFACT_DIR") or self.out("artifacts")
        os.makedirs(path, exist_ok=True)
        return path

    def close(self):
        stopped = self.program.stop() if self.program else True
        shutil.rmtree(self.tmp, ignore_errors=True)
        return stopped


def url(*parts):
    return BASE + "/" + "/".join(urllib.parse.quote(p) for p in parts)


class Page:
    """One tab of a fresh headless Chromium."""

    def __init__(self, fx):
        self.browser = DevTools(fx)
        target = self.browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def call(self, method, params=None, timeout=20.0):
        return self.browser.call(method, params, self.session, timeout)

    def open(self, address):
        self.call("Page.navigate", {"url": address})
        self.wait("document.readyState === 'complete' && location.href === %s" % json.dumps(address),
                  "load %s" % address)

    def js(self, expression, timeout=30.0):
        result = self.call("Runtime.evaluate", {"expression": "(async () => JSON.stringify(await (%s)))()" % expression,
                                                "returnByValue": True, "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise CaseFailed("the page threw: %r" % result["exceptionDetails"])
        value = result["result"].get("value")
        return json.loads(value) if value is not None else None

    def wait(self, condition, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.js("(%s)" % condition):
                    return
            except (DevToolsError, CaseFailed):
                pass
            time.sleep(0.05)
        raise CaseFailed("Chromium did not %s" % what)

    def screen(self, width, height, scale, mobile, scheme):
        self.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                         "deviceScaleFactor": scale, "mobile": mobile})
        self.call("Emulation.setTouchEmulationEnabled", {"enabled": mobile})
        self.call("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def shot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, timeout=30)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        with open(path, "rb") as f:
            return struct.unpack(">II", f.read(24)[16:24])

    def close(self):
        self.browser.close()


# What a case reads of the listing: each row's name, exact bytes and date, as shown.
ROWS = """[...document.querySelectorAll('#e > tr')].filter(r => !r.hidden).map(r => ({
  name: r.querySelector('a').textContent, bytes: (r.querySelector('td.s').title || '').replace(/[^0-9]/g, ''),
  date: r.querySelector('td.d').textContent, height: r.getBoundingClientRect().height}))"""


def case_screens(fx):
    """Both languages, light and dark, phone and laptop: the pictures, the width, the row heights, the texts."""
    shots = []
    for language in (1, 0):
        fx.start(language)
        page = Page(fx)
        try:
            for width, height, scale, mobile in ((390, 844, 3, True), (1280, 800, 1, False)):
                for scheme in ("light", "dark"):
                    where = "%s %dx%d %s" % (("ru", "en")[language], width, height, scheme)
                    page.screen(width, height, scale, mobile, scheme)
                    page.open(url(VIDEO) + "/")
                    shape = page.js("""({innerWidth, scrollWidth: document.documentElement.scrollWidth,
                      heads: [...document.querySelectorAll('th a')].map(a => a.textContent),
                      filter: document.getElementById('q').placeholder, shown: !document.getElementById('q').hidden,
                      background: getComputedStyle(document.body).backgroundColor, rows: %s})""" % ROWS)
                    expect(shape["innerWidth"] == width and shape["scrollWidth"] <= width,
                           "%s: laid out %r wide, scrolls to %r" % (where, shape["innerWidth"], shape["scrollWidth"]))
                    low = [(r["name"], r["height"]) for r in shape["rows"] if r["height"] < 44]
                    expect(len(shape["rows"]) == 7 and not low, "%s: rows lower than 44 px: %r" % (where, low))
                    t = TEXTS[language]
                    expect([h.rstrip(" ▲▼") for h in shape["heads"]] == [t["name"], t["size"], t["date"]] and
                           shape["filter"] == t["filter"] and shape["shown"], "%s: texts %r" % (where, shape))
                    rgb = [int(x) for x in shape["background"][shape["background"].index("(") + 1:-1].split(",")[:3]]
                    expect((sum(rgb) < 150) == (scheme == "dark"), "%s: the background is %r" % (where, rgb))
                    name = "modern-%s-%dx%d@%d-%s.png" % (("ru", "en")[language], width, height, scale, scheme)
                    size = page.shot(os.path.join(fx.artifacts(), name))
                    expect(size == (width * scale, height * scale), "%s: the picture is %r" % (where, size))
                    shots.append(name)
        finally:
            page.close()
    fx.start(1)
    return "%d pictures in %s" % (len(shots), fx.artifacts())


def case_filter(fx):
    page = Page(fx)
    try:
        page.open(url(VIDEO) + "/")
        page.js("document.getElementById('q').focus()")
        page.call("Input.insertText", {"text": "NOTES"})
        names = [r["name"] for r in page.js(ROWS)]
        expect(names == ["notes 9.txt", "notes 10.txt"], "typing NOTES leaves %r" % names)
        page.js("(() => { const q = document.getElementById('q'); q.value = ''; "
                "q.dispatchEvent(new Event('input')); })()")
        names = [r["name"] for r in page.js(ROWS)]
        expect(len(names) == 7, "an empty box shows %r" % names)
        return "NOTES: 2 of 7 rows"
    finally:
        page.close()


def case_sort_links(fx):
    page = Page(fx)
    try:
        page.open(url(VIDEO) + "/")
        seen = []
        for column, key, want_desc in (("s", "bytes", True), ("s", "bytes", False), ("d", "date", True),
                                       ("d", "date", False)):
            before = page.js("location.href")
            page.js("document.querySelector('th.%s a').click()" % column)
            page.wait("location.href !== %s && document.readyState === 'complete'" % json.dumps(before),
                      "follow the %s link" % column)
            rows = page.js(ROWS)
            expect(rows[0]["name"] == "Сезон 1/", "folders first: %r" % rows[0])
            files = rows[1:]
            values = [int(r["bytes"]) for r in files] if key == "bytes" else [r["date"] for r in files]
            expect(values == sorted(values, reverse=want_desc),
                   "%s after the %s link: %r" % (page.js("location.search"), column, values))
            seen.append(page.js("location.search"))
        return ", ".join(seen)
    finally:
        page.close()


def case_grid(fx):
    page = Page(fx)
    try:
        page.screen(390, 844, 3, True, "light")
        page.open(url(PHOTOS) + "/")
        tiles = page.js("[...document.querySelectorAll('ul.g img')].map(i => i.getAttribute('src'))")
        expect(tiles == [p + "?thumb" for p in PICTURES], "the grid's pictures: %r" % tiles)
        # The thumbnails as the server makes them, once it does.
        thumb = urllib.request.urlopen(url(PHOTOS, PICTURES[0]) + "?thumb", timeout=10)
        made = thumb.headers.get("Content-Type", "").startswith("image/jpeg")
        if made:
            page.wait("[...document.querySelectorAll('ul.g img')].every(i => i.complete && i.naturalWidth > 0)",
                      "show every thumbnail")
        page.shot(os.path.join(fx.artifacts(), "modern-grid-390x844@3.png"))
        page.js("document.querySelector('ul.g a.v').click()")
        shown = page.js("[!document.getElementById('vw').hidden, document.querySelector('#vw img').getAttribute('src')]")
        expect(shown == [True, PICTURES[0]], "a tap on the first picture shows %r" % shown)
        page.wait("document.querySelector('#vw img').complete && document.querySelector('#vw img').naturalWidth == 640",
                  "show the picture full size")
        page.call("Input.dispatchKeyEvent", {"type": "keyDown", "key": "ArrowRight", "code": "ArrowRight",
                                             "windowsVirtualKeyCode": 39})
        after = page.js("document.querySelector('#vw img').getAttribute('src')")
        expect(after == PICTURES[1], "ArrowRight shows %r" % after)
        for kind, x in (("touchStart", 300), ("touchMove", 200), ("touchEnd", 100)):
            page.call("Input.dispatchTouchEvent",
                      {"type": kind, "touchPoints": [] if kind == "touchEnd" else [{"x": x, "y": 400}]})
        swiped = page.js("document.querySelector('#vw img').getAttribute('src')")
        expect(swiped == PICTURES[2], "a swipe to the left shows %r" % swiped)
        page.call("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Escape", "code": "Escape",
                                             "windowsVirtualKeyCode": 27})
        expect(page.js("document.getElementById('vw').hidden"), "Escape leaves the viewer open")
        return "%d tiles (%s), the viewer goes on by key and swipe" % (
            len(tiles), "thumbnails shown" if made else "no thumbnails served by this build")
    finally:
        page.close()


def case_player(fx):
    need("ffmpeg")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=5",
                    "-c:v", "libvpx", "-b:v", "300k", "-g", "25", fx.video], check=True, timeout=60)
    page = Page(fx)
    try:
        page.open(url(VIDEO, "film.webm") + "?play")
        page.wait("document.getElementById('player').readyState >= 2", "load the video")
        page.js("(() => { const v = document.getElementById('player'); v.muted = true; return v.play(); })()")
        page.wait("document.getElementById('player').currentTime > 0.3", "play the video")
        landed = page.js("""new Promise(done => { const v = document.getElementById('player'); v.pause();
          v.addEventListener('seeked', () => setTimeout(() => { const t = v.textTracks[0];
            done({time: v.currentTime, mode: t.mode, cues: [...(t.activeCues || [])].map(c => c.text)}); }, 300),
            {once: true});
          v.currentTime = 1.5; })""")
        expect(abs(landed["time"] - 1.5) < 0.05, "the seek to 1.5 s landed at %r" % landed)
        expect(landed["mode"] == "showing" and landed["cues"] == [CUE], "at 1.5 s the track shows %r" % landed)
        later = page.js("""new Promise(done => { const v = document.getElementById('player');
          v.addEventListener('seeked', () => setTimeout(() => done({time: v.currentTime,
            cues: [...v.textTracks[0].activeCues].map(c => c.text)}), 300), {once: true}); v.currentTime = 4; })""")
        expect(abs(later["time"] - 4) < 0.05 and later["cues"] == [], "at 4 s: %r" % later)
        page.shot(os.path.join(fx.artifacts(), "modern-player-1280x800.png"))
        return "cue %r at 1.5 s, none at 4 s" % CUE
    finally:
        page.close()


CASES = [
    ("phone and laptop, both languages, light and dark", case_screens),
    ("the filter box narrows the rows", case_filter),
    ("the sort links order by size and by date", case_sort_links),
    ("a folder of pictures is a grid with a viewer", case_grid),
    ("the player plays, shows the subtitle's cue and seeks", case_player),
]


def main():
    run_script(Fixture(program_inside(__file__)), CASES, "MODERNPAGE_ONLY",
               "modern page: laid out, filtered, sorted, a grid and a player in Chromium")


if __name__ == "__main__":
    main()
