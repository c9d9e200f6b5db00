#!/usr/bin/env python3
"""Real HTTP clients (curl, Python's http.client, Node.js's fetch) against the
real program on port 80 inside a private network namespace: each fetches a
file, an index page and a listing, gets the exact bytes, and follows the
directory redirect.

Usage: realclients.py PATH-TO-AMBREL
Exit status 0 on success, 77 when no network namespace can be made (skipped),
1 on failure."""

import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile

from netns import program_inside  # first: it puts tests/support on the path
from ambrelstore import Program


def catalog_page(rows):
    head = ("<html><head><title>Catalog contents</title>"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<style type=\"text/css\">\n"
            "td, th {text-align:center}\ntd.fname {font-family:monospace}\n"
            "td.fsize {letter-spacing:2px; font-size:8pt}\n</style></head><body>\n"
            "<h1>THE CATALOG</h1>\n<table width=100%><thead><th>File<th>Size</thead>\n")
    body = "".join('<tr><td class="fname"><a href="%s">%s</a><td class="fsize">%s</tr>\n' % r for r in rows)
    # Folders are offered as .zip downloads by default.
    return (head + body + "</table>\n<p><a href=\"?zip\">Download this folder (.zip)</a></p>\n</body></html>").encode()


class Fixture:
    def __init__(self, program):
        self.tmp = tempfile.mkdtemp(prefix="ambrel-clients-")
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(os.path.join(self.root, "site"))
        os.makedirs(os.path.join(self.root, "list"))
        self.file_bytes = bytes(range(256)) * 40 + b"end\r\n\x00tail"
        with open(os.path.join(self.root, "data.bin"), "wb") as f:
            f.write(self.file_bytes)
        self.index_bytes = b"<html><body>index page</body></html>\n"
        with open(os.path.join(self.root, "site", "index.html"), "wb") as f:
            f.write(self.index_bytes)
        with open(os.path.join(self.root, "list", "a b.txt"), "wb") as f:
            f.write(b"12345")
        self.listing_bytes = catalog_page([("/list/../", "..", "/CATALOG/"), ("/list/a%20b.txt", "a b.txt", "5")])
        self.program = Program(program, os.path.join(self.tmp, "prog"), {"RC": self.root})
        try:
            self.program.start()
        except BaseException:
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise

    def close(self):
        self.program.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def curl_get(path):
    out = subprocess.run(["curl", "-sS", "-L", "--max-time", "20", "-o", "-", "http://127.0.0.1" + path],
                         capture_output=True, check=True)
    return out.stdout


def python_get(path, follow=True):
    for _ in range(5):
        conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=20)
        conn.request("GET", path)
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
        if follow and resp.status == 301:
            location = resp.getheader("Location")
            path = location.split("127.0.0.1", 1)[1] if location.startswith("http://") else location
            continue
        return resp.status, body
    raise AssertionError("too many redirects")


NODE_FETCH = r"""
const [url] = process.argv.slice(1);
fetch(url).then(async r => {
  const buf = Buffer.from(await r.arrayBuffer());
  process.stdout.write(JSON.stringify({status: r.status, redirected: r.redirected, body: buf.toString('base64')}));
}).catch(e => { console.error(String(e.cause || e)); process.exit(1); });
"""


def node_get(path):
    out = subprocess.run(["node", "-e", NODE_FETCH, "http://127.0.0.1" + path],
                         capture_output=True, check=True, timeout=60)
    import base64
    result = json.loads(out.stdout)
    return result["status"], result["redirected"], base64.b64decode(result["body"])


def main():
    program = program_inside(__file__)
    fx = Fixture(program)
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (name, got[:200], want[:200]))

    try:
        cases = [("file", "/data.bin", fx.file_bytes), ("index", "/site/", fx.index_bytes),
                 ("listing", "/list/", fx.listing_bytes), ("redirect", "/site", fx.index_bytes)]
        for name, path, want in cases:
            check("curl " + name, curl_get(path), want)
            status, body = python_get(path)
            check("http.client %s status" % name, status, 200)
            check("http.client " + name, body, want)
            if shutil.which("node"):
                status, redirected, body = node_get(path)
                check("fetch %s status" % name, status, 200)
                check("fetch %s redirected" % name, redirected, path == "/site")
                check("fetch " + name, body, want)
        status, _ = python_get("/site", follow=False)
        check("redirect status", status, 301)
    finally:
        fx.close()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("real clients: all fetches returned the exact bytes")


if __name__ == "__main__":
    main()
