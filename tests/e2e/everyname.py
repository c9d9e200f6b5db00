#!/usr/bin/env python3
"""Every name a listing shows is reached by its link, with real clients against
the real program on port 80 inside a private network namespace. The server
root is named in CJK and holds a tree of the names homes hold: spaces, marks,
"%" before hex digits, "#", "?", quotes, Cyrillic (Russian and Ukrainian), CJK,
emoji, accented Latin, names that are not UTF-8, names equal but for case, and
a folder of each kind. curl (each href as given), Python's urllib (hrefs
resolved against the page), wget -r -np and rclone (lsf and copy over its http
backend) must each reach every file and folder with the exact bytes; headless
Chromium loads each link of every listing and gets a 2xx, and shows a listing
at a phone's width (the picture is kept in the artifacts directory). A query
string is no part of a name, and escaped separators and dots never reach a
sentinel beside the root.

Usage: everyname.py PATH-TO-AMBREL  (AMBREL_ARTIFACT_DIR: where the phone picture goes)
Exit status 0 when every case passes, 1 when one fails, 77 (skipped) when no
network namespace can be made or a client is missing and nothing failed."""

import base64
import html
import http.client
import json
import os
import re
import shutil
import struct
import tempfile
import time
import urllib.parse
import urllib.request

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program
from rangeclients import (BASE, CaseFailed, DevTools, DevToolsError, expect, need, run, run_ok,
                          run_script, tail)

ROOT_NAME = "家族の写真"
SECRET = b"the sentinel beside the root must never be served\n"

# Every file and folder of the tree, as bytes below the root; a folder ends with "/".
FILES = [
    "a b  c.txt", " leading space.txt",
    "rock & roll.txt", "a+b=c.txt", "it's.txt", "x;y,z.txt", "me@home $5!.txt", "(1) [2] {3}.txt",
    "~tilde^caret`tick.txt", "&+';,=@$!()[]{}~^`.txt",
    "100%.txt", "%41%20%zz.txt", "50%25 off.txt", "%D0%90.txt",
    "#1 hit.txt", "what?.txt", "why?not#really.txt",
    'say "hi".txt', "it's 'quoted'.txt",
    "Привет мир.txt", "ёж.txt", "ЁЖ ЗИМОЙ.txt", "Їжак і ґанок є.txt",
    "家族の写真.jpg", "照片 2026.txt", "사진.txt",
    "🎉 party 😀.txt", "№ 5 «quoted» €.txt",
    "café crème.txt", "Ärger über Öl.txt", "naïve façade.txt",
    "Readme.txt", "README.TXT", "readme.txt",
    "My Folder & Co/", "My Folder & Co/inside.txt",
    "Фото 2026/", "Фото 2026/Лето/", "Фото 2026/Лето/море ёж.txt",
    "Їжачок/", "Їжачок/ґ.txt",
    "家族/", "家族/写真 1.txt",
    "emoji 📁/", "emoji 📁/🎉.txt",
    "what?#folder/", "what?#folder/50% #1?.txt",
    "%41 dir/", "%41 dir/%2F not a slash.txt",
    "Case/", "case/", "Case/x.txt", "case/x.txt",
    "Crème brûlée/", "Crème brûlée/recette.txt",
    # Dots together in a name are the name's own.
    "Лето... 2023.jpg", "Wait..what.mp4", "a..b", "x.", "x..", "more.../", "more.../in.txt",
]
FILES = [f.encode() for f in FILES]
# Names that are not UTF-8, as another system's copy left them.
FILES += [b"latin1 \xe9t\xe9.txt", b"cp1251 \xcf\xf0\xe8\xe2\xe5\xf2.txt", b"bad\xff dir/", b"bad\xff dir/in\xfe.txt"]


def content(rel):
    """Each file's bytes: its own path, so a wrong file shows."""
    return b"file " + rel + b"\n" + bytes(range(256)) + b"\r\n\x00end " + rel


class Fixture:
    def __init__(self, binary):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-names-")
        self.tmpb = self.tmp.encode()
        self.root = os.path.join(self.tmpb, ROOT_NAME.encode())
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.work)
        os.makedirs(self.root)
        for rel in FILES:
            path = os.path.join(self.root, rel)
            if rel.endswith(b"/"):
                os.makedirs(path, exist_ok=True)
            else:
                with open(path, "wb") as f:
                    f.write(content(rel))
        # Hidden entries stay out of every listing and mirror.
        with open(os.path.join(self.root, b".hidden.txt"), "wb") as f:
            f.write(b"hidden")
        # Beside the root: a sentinel, and one whose name extends the root's.
        for name in (b"secret.txt", ROOT_NAME.encode() + b"secret.txt"):
            with open(os.path.join(self.tmpb, name), "wb") as f:
                f.write(SECRET)
        os.makedirs(os.path.join(self.root, b"sub"))
        self.files = {rel: content(rel) for rel in FILES if not rel.endswith(b"/")}
        self.dirs = {b""} | {rel.rstrip(b"/") for rel in FILES if rel.endswith(b"/")} | {b"sub"}
        stored = "C:" + os.fsdecode(self.root).replace("/", "\\")
        self.program = Program(binary, os.path.join(self.tmp, "prog"), {"RC": stored, "LF": True})

    def start(self):
        self.program.start()

    def out(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def close(self):
        stopped = self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return stopped


ROW = re.compile(r'<tr><td class="fname"><a href="([^"]*)">(.*?)</a><td class="fsize">(.*?)</tr>\n')


def get(path):
    """(status, head fields, body) of a GET over a connection of its own; path as bytes or text."""
    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=20)
    try:
        conn.putrequest("GET", path if isinstance(path, str) else path.decode("latin-1"), skip_accept_encoding=True)
        conn.endheaders()
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


def listing(fx, href):
    """The rows (href, shown name, size) of the listing at href, after checking its head."""
    status, fields, body = get(href)
    expect(status == 200, "%s: status %d" % (href, status))
    expect(fields.get("Content-Type") == "text/html; charset=utf-8", "%s: type %r" % (href, fields.get("Content-Type")))
    page = body.decode("utf-8")  # strict: the page is UTF-8 whatever the names
    expect(page.startswith('<html><head><title>Catalog contents</title><meta name="viewport" '
                           'content="width=device-width, initial-scale=1"><style type="text/css">\n'),
           "%s: head %r" % (href, page[:200]))
    return ROW.findall(page)


def expected_rows(fx, rel):
    """What the listing of the folder rel must show: (href, shown, is folder) in any order, ".." first below the root."""
    base = b"/" + b"".join(urllib.parse.quote_from_bytes(p, safe="").encode() + b"/" for p in rel.split(b"/") if p)
    rows = []
    for name in os.listdir(os.path.join(fx.root, rel)):
        if name.startswith(b"."):
            continue
        is_dir = os.path.isdir(os.path.join(fx.root, rel, name))
        href = base + urllib.parse.quote_from_bytes(name, safe="").encode() + (b"/" if is_dir else b"")
        rows.append((href.decode(), name.decode("utf-8", "replace"), is_dir))
    return base.decode(), rows


def walk_listings(fx):
    """{folder rel: rows}, every folder's listing fetched, each compared with the tree."""
    found = {}
    for rel in sorted(fx.dirs):
        base, want = expected_rows(fx, rel)
        rows = listing(fx, base)
        if rel:
            expect(rows and rows[0][:2] == (base + "../", ".."), "%s: first row %r, want the parent" % (base, rows[:1]))
            rows = rows[1:]
        got = [(h, html.unescape(n), s == "/CATALOG/") for h, n, s in rows]
        expect(sorted(got) == sorted(want), "%s lists\n%r\nwant\n%r" % (base, sorted(got), sorted(want)))
        found[rel] = got
    return found


def rel_of(href):
    return urllib.parse.unquote_to_bytes(href).strip(b"/")


def curl(fx, path):
    """(status, body) as curl gets path, sent as given."""
    out = os.path.join(fx.out("curl"), "body")
    if os.path.exists(out):
        os.unlink(out)
    code, status, err = run(["curl", "-sS", "-g", "--path-as-is", "--max-time", "20", "-o", out,
                             "-w", "%{http_code}", BASE + path], 30)
    expect(code == 0, "curl %s: exit %d %s" % (path, code, err))
    with open(out, "rb") as f:
        return int(status), f.read()


def case_listings_and_curl(fx):
    need("curl")
    found = walk_listings(fx)
    files = dirs = 0
    for rows in found.values():
        for href, _, is_dir in rows:
            status, body = curl(fx, href)
            if is_dir:
                # The folder's own listing, as checked against the tree above.
                expect(status == 200 and body == get(href)[2] and rel_of(href) in found,
                       "curl %s: %d, not the folder's listing" % (href, status))
                dirs += 1
            else:
                expect(status == 200 and body == fx.files[rel_of(href)], "curl %s: %d, other bytes" % (href, status))
                files += 1
    expect(files == len(fx.files), "curl reached %d files, the tree holds %d" % (files, len(fx.files)))
    expect(dirs == len(fx.dirs) - 1, "curl reached %d folders, the tree holds %d" % (dirs, len(fx.dirs) - 1))
    return "%d folders listed, %d files and %d folders by curl" % (len(found), files, dirs)


def case_urllib(fx):
    """A crawl from the root that resolves each href against its page, as a browser does."""
    seen_files, seen_dirs, queue = set(), set(), [BASE + "/"]
    while queue:
        page_url = queue.pop()
        with urllib.request.urlopen(page_url, timeout=20) as resp:
            expect(resp.headers.get_content_charset() == "utf-8", "%s: charset %r" % (page_url, resp.headers.get_content_charset()))
            page = resp.read().decode("utf-8")
        seen_dirs.add(rel_of(urllib.parse.urlsplit(page_url).path))
        for href, shown, size in ROW.findall(page):
            if html.unescape(shown) == "..":
                continue
            url = urllib.parse.urljoin(page_url, html.unescape(href))
            if size == "/CATALOG/":
                queue.append(url)
                continue
            with urllib.request.urlopen(url, timeout=20) as resp:
                body = resp.read()
            rel = rel_of(urllib.parse.urlsplit(url).path)
            expect(fx.files.get(rel) == body, "%s: other bytes than %r" % (url, rel))
            expect(html.unescape(shown) == os.path.basename(rel).decode("utf-8", "replace"),
                   "%s shown as %r" % (url, shown))
            seen_files.add(rel)
    expect(seen_files == set(fx.files), "urllib missed %r" % sorted(set(fx.files) - seen_files))
    expect(seen_dirs == fx.dirs, "urllib missed folders %r" % sorted(fx.dirs - seen_dirs))
    return "%d files, %d folders" % (len(seen_files), len(seen_dirs))


def mirrored_files(top):
    out = {}
    for d, _, names in os.walk(top.encode() if isinstance(top, str) else top):
        for n in names:
            path = os.path.join(d, n)
            with open(path, "rb") as f:
                out[os.path.relpath(path, top.encode() if isinstance(top, str) else top)] = f.read()
    return out


def case_wget_mirror(fx):
    need("wget")
    dest = fx.out("wget")
    # Each listing links its folder's archive too: a mirror leaves those out.
    code, out, err = run(["wget", "-r", "-np", "-nH", "-l", "inf", "--no-config", "-e", "robots=off", "--tries=1",
                          "--reject-regex", "[?]zip$", "--timeout=20", "--restrict-file-names=nocontrol", "-P", dest,
                          BASE + "/"], 120, cwd=dest)
    expect(code == 0, "wget exited with %d\n%s" % (code, tail(err)))
    got = mirrored_files(dest)
    listings = {rel for rel in got if os.path.basename(rel) == b"index.html"}
    files = {rel: data for rel, data in got.items() if rel not in listings}
    # wget asks for each href as given and gets the file's bytes, but names some
    # copies by decoding the path once more, so a name that itself holds "%" and
    # two hex digits (such as "50%25 off.txt") may be saved under another name.
    # Every file's bytes hold its own path: each copy is matched by them.
    by_bytes = {data: rel for rel, data in fx.files.items()}
    copied = {by_bytes.get(data): rel for rel, data in files.items()}
    expect(len(files) == len(fx.files) and set(copied) == set(fx.files),
           "wget mirrored %d files for the %d of the tree; missing %r\n%s"
           % (len(files), len(fx.files), sorted(set(fx.files) - set(copied)), tail(err)))
    renamed = {rel: copy for rel, copy in copied.items() if rel != copy}
    expect(all(re.search(rb"%[0-9A-Fa-f]{2}", rel) for rel in renamed), "wget named copies otherwise: %r" % renamed)
    for rel in fx.files:
        href = "/" + urllib.parse.quote_from_bytes(rel, safe="/")
        expect(re.search(r"^--[^\n]*--  %s%s$" % (re.escape(BASE), re.escape(href)), err, re.M),
               "wget did not ask for %s" % href)
    return "%d files, %d listings" % (len(files), len(listings))


def case_rclone(fx):
    need("rclone")
    config = os.path.join(fx.out("rclone"), "rclone.conf")
    with open(config, "w"):
        pass
    common = ["--config", config, "--http-url", BASE + "/", "--retries", "1", "--low-level-retries", "1",
              "--timeout", "30s", "--contimeout", "10s"]
    out, _ = run_ok(["rclone", *common, "lsf", "-R", "--files-only", ":http:"], 90)
    listed = {line for line in out.splitlines() if line}
    # rclone holds its names in UTF-8: a byte that is not becomes U+FFFD.
    want = {rel.decode("utf-8", "replace") for rel in fx.files}
    expect(listed == want, "rclone lsf: missing %r, extra %r" % (sorted(want - listed), sorted(listed - want)))
    dest = fx.out("rclone", "dest")
    run_ok(["rclone", *common, "copy", ":http:", dest, "--cache-dir", fx.out("rclone", "cache")], 120)
    got = {rel.decode("utf-8", "replace"): data for rel, data in mirrored_files(dest).items()}
    expect(set(got) == want, "rclone copy: missing %r, extra %r" % (sorted(want - set(got)), sorted(set(got) - want)))
    for rel, data in fx.files.items():
        expect(got[rel.decode("utf-8", "replace")] == data, "rclone: %r has other bytes" % rel)
    return "%d files listed and copied" % len(got)


LINKS_PROBE = """
(async () => {
  const rows = [...document.querySelectorAll('td.fname a')];
  const out = [];
  for (const a of rows) {
    let status = 0;
    try { status = (await fetch(a.href, {cache: 'no-store'})).status; } catch (e) { status = String(e); }
    out.push([a.getAttribute('href'), a.textContent, status]);
  }
  return JSON.stringify(out);
})()
"""


def browser_open(browser, session, url):
    browser.call("Page.navigate", {"url": url}, session)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            state = browser.call("Runtime.evaluate", {"expression": "document.readyState + ' ' + location.href",
                                                      "returnByValue": True}, session)["result"].get("value", "")
        except DevToolsError:
            state = ""
        if state == "complete " + url:
            return
        time.sleep(0.05)
    raise CaseFailed("Chromium did not load %s (%r)" % (url, state))


def evaluate(browser, session, expression):
    result = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True}, session, timeout=60)
    return json.loads(result["result"]["value"])


def case_chromium_links(fx):
    browser = DevTools(fx)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        checked = 0
        for rel in sorted(fx.dirs):
            base, want = expected_rows(fx, rel)
            browser_open(browser, session, BASE + base)
            rows = evaluate(browser, session, LINKS_PROBE)
            if rel:
                rows = rows[1:]
            got = sorted((h, text) for h, text, _ in rows)
            expect(got == sorted((h, shown) for h, shown, _ in want),
                   "Chromium shows %s as\n%r\nwant\n%r" % (base, got, sorted((h, s) for h, s, _ in want)))
            bad = [(h, s) for h, _, s in rows if not (isinstance(s, int) and 200 <= s < 300)]
            expect(not bad, "Chromium got no 2xx for %r" % bad)
            checked += len(rows)
        return "%d links" % checked
    finally:
        browser.close()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    expect(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


def case_chromium_phone(fx):
    browser = DevTools(fx)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Emulation.setDeviceMetricsOverride", {"width": 390, "height": 844, "deviceScaleFactor": 3,
                                                            "mobile": True}, session)
        browser.call("Emulation.setTouchEmulationEnabled", {"enabled": True}, session)
        browser_open(browser, session, BASE + "/")
        shape = evaluate(browser, session, """JSON.stringify((() => {
          const name = document.querySelector('td.fname a');
          const style = getComputedStyle(name);
          return {innerWidth, scrollWidth: document.documentElement.scrollWidth, fontSize: style.fontSize,
                  fontFamily: style.fontFamily, height: name.getBoundingClientRect().height};
        })())""")
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session, timeout=30)
        artifacts = os.environ.get("AMBREL_ARTIFACT_DIR") or fx.out("artifacts")
        os.makedirs(artifacts, exist_ok=True)
        picture = os.path.join(artifacts, "listing-phone-390x844@3.png")
        with open(picture, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
    finally:
        browser.close()
    expect(shape["innerWidth"] == 390, "the listing lays out %r CSS px wide on a 390 px phone" % shape)
    expect(shape["fontSize"] == "13px" and "monospace" in shape["fontFamily"], "names at %r" % shape)
    expect(png_size(picture) == (1170, 2532), "the picture is %r" % (png_size(picture),))
    return "%r, picture %s" % (shape, picture)


def case_query_string(fx):
    style = os.path.join(fx.root, b"sub", b"style.css")
    with open(style, "wb") as f:
        f.write(b"body {color: #123}\n")
    cases = [("/sub/style.css?v=2", b"body {color: #123}\n"),
             ("/sub/style.css?v=2&next=/../../secret.txt", b"body {color: #123}\n"),
             ("/what%3F.txt?x=1", fx.files[b"what?.txt"]),
             ("/why%3Fnot%23really.txt?", fx.files[b"why?not#really.txt"]),
             ("/what%3F%23folder/50%25%20%231%3F.txt?a=%2F", fx.files[b"what?#folder/50% #1?.txt"])]
    for path, want in cases:
        status, _, body = get(path)
        expect(status == 200 and body == want, "%s: %d %r" % (path, status, body[:80]))
        expect(curl(fx, path) == (200, want), "curl %s: %r" % (path, curl(fx, path)))
    # A folder named without its slash keeps the query after the slash it gains.
    status, fields, _ = get("/sub?sort=1")
    expect(status == 301 and fields.get("Location") == BASE + "/sub/?sort=1", "/sub?sort=1: %d %r" % (status, fields))
    status, _, body = get("/sub/?sort=1")
    expect(status == 200 and b"style.css" in body, "/sub/?sort=1: %d" % status)
    return "%d paths" % len(cases)


def case_escaped_sentinel(fx):
    """Escaped separators and dots, raw and mixed, against the sentinels beside the root."""
    root = urllib.parse.quote(ROOT_NAME)
    hostile = []
    for target in ("secret.txt", root + "secret.txt"):
        hostile += ["/%2E%2E/" + target, "/%2e%2e%2f" + target, "/..%2F" + target, "/.%2E/" + target,
                    "/%2E./" + target, "/%5C..%5C" + target, "/%2E%2E%5C" + target, "/sub/%2E%2E/%2E%2E/" + target,
                    "/sub%2F%2E%2E%2F%2E%2E%2F" + target, "%2F..%2F" + target, "/%2A..%2A" + target,
                    "/.%7C./" + target, "/%2E%7C%2E/" + target, "/%252E%252E/" + target, "/sub/..%5C..%5C" + target,
                    "/%2E%2E/%2E%2E/%2E%2E/%2E%2E/" + target, "/..%00/" + target, "/%C0%AE%C0%AE/" + target,
                    "/../" + target, "/..\\" + target, "/%2E%2E?/" + target]
    for path in hostile:
        status, _, body = get(path)
        expect(SECRET not in body and status != 200, "%s: %d %r" % (path, status, body[:80]))
        if path.startswith("/"):
            status, body = curl(fx, path)
            expect(SECRET not in body and status != 200, "curl %s: %d %r" % (path, status, body[:80]))
    return "%d paths" % len(hostile)


def case_log_is_utf8(fx):
    with open(fx.program.log_path, "rb") as f:
        data = f.read()
    data.decode("utf-8")  # strict
    expect(b"with GET requested /%E5%AE%B6%E6%97%8F/" in data, "the log holds no request for the CJK folder")
    return "%d bytes" % len(data)


CASES = [
    ("every listing shows the tree, and curl reaches each href", case_listings_and_curl),
    ("urllib crawls the tree, resolving hrefs", case_urllib),
    ("wget -r -np mirrors every file", case_wget_mirror),
    ("rclone lists and copies every file", case_rclone),
    ("chromium loads each link of every listing", case_chromium_links),
    ("chromium lays a listing out at a phone's width", case_chromium_phone),
    ("a query string is no part of the name", case_query_string),
    ("escaped separators and dots never reach the sentinels", case_escaped_sentinel),
    ("the log is UTF-8", case_log_is_utf8),
]


def main():
    run_script(Fixture(program_inside(__file__)), CASES, "EVERYNAME_ONLY",
               "every name: each listed file and folder reached by every client")


if __name__ == "__main__":
    main()
