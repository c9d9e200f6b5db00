#!/usr/bin/env python3
"""The media server's Browse of a folder of 10,000 media files, in pages of
500 by one keep-alive connection (the time of each page), against the HTTP
listing of the same folder by the same program in the same run (the classic
page and the modern one): the time of the whole folder and its bytes. Runs
inside the private network and mount namespace run-bench.sh makes (--browse),
the program pinned to one CPU and the client to another, repetitions
interleaved. Prints the medians and the ratios."""
import argparse
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import harness  # first: it puts tests/support on the path
import ambrelstore  # noqa: E402

FILES = 10000
PAGE = 500
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


def make_root(base):
    root = os.path.join(base, "root")
    os.makedirs(os.path.join(root, "many"))
    harness.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0755", "tmpfs", os.path.join(root, "many")])
    for i in range(FILES):
        with open(os.path.join(root, "many", "Track %05d.mp3" % i), "wb") as f:
            f.write(b"\xff\xfb" * 64)
    with open(os.path.join(root, "1k.bin"), "wb") as f:
        f.write(os.urandom(1024))
    for dirpath, _, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for n in filenames:
            os.chmod(os.path.join(dirpath, n), 0o644)
    return root


def browse_body(start):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="%s">'
            '<ObjectID>/many</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>'
            '<StartingIndex>%d</StartingIndex><RequestedCount>%d</RequestedCount><SortCriteria></SortCriteria>'
            '</u:Browse></s:Body></s:Envelope>' % (CDS, start, PAGE)).encode()


def browse_all():
    """Every page of the folder on one connection: (seconds of each page, bytes of all, items)."""
    c = http.client.HTTPConnection("127.0.0.1", harness.PORT, timeout=30)
    times, size, items = [], 0, 0
    for start in range(0, FILES, PAGE):
        body = browse_body(start)
        t = time.perf_counter()
        c.request("POST", "/.upnp/cds/control", body, {"Content-Type": 'text/xml; charset="utf-8"',
                                                      "SOAPACTION": '"%s#Browse"' % CDS})
        answer = c.getresponse()
        data = answer.read()
        times.append(time.perf_counter() - t)
        if answer.status != 200:
            raise RuntimeError("Browse from %d: %d %s" % (start, answer.status, data[:300]))
        size += len(data)
        items += data.count(b"&lt;item ")
    c.close()
    return times, size, items


def listing():
    """The folder's listing page: (seconds, bytes)."""
    c = http.client.HTTPConnection("127.0.0.1", harness.PORT, timeout=30)
    t = time.perf_counter()
    c.request("GET", "/many/")
    answer = c.getresponse()
    data = answer.read()
    took = time.perf_counter() - t
    c.close()
    if answer.status != 200:
        raise RuntimeError("listing: %d" % answer.status)
    return took, len(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ambrel", required=True)
    ap.add_argument("--reps", type=int, default=5)
    args, _ = ap.parse_known_args()
    harness.setup_namespace()
    base = tempfile.mkdtemp(prefix="ambrel-browsebench.")
    os.chmod(base, 0o755)
    root = make_root(base)
    picked = harness.idlest_cpus(2)
    server_cpu, client_cpu = int(picked[0]), int(picked[1])
    os.sched_setaffinity(0, {client_cpu})
    results = {}
    try:
        for rep in range(args.reps):
            for style in (0, 1):
                server = harness.Server("ambrel-quiet", base, root, server_cpu, args.ambrel)
                values = {"RC": root, "ListingStyle": style}
                values.update(harness.LOGS_OFF)
                ambrelstore.write_store(server.run_dir, values)
                server.start()
                try:
                    took, size = listing()
                    results.setdefault("listing%d_s" % style, []).append(took)
                    results.setdefault("listing%d_bytes" % style, []).append(size)
                    if style == 0:
                        times, size, items = browse_all()
                        if items != FILES:
                            raise RuntimeError("Browse gave %d items of %d" % (items, FILES))
                        results.setdefault("page_ms", []).extend(t * 1000 for t in times)
                        results.setdefault("first_page_ms", []).append(times[0] * 1000)
                        results.setdefault("browse_s", []).append(sum(times))
                        results.setdefault("browse_bytes", []).append(size)
                finally:
                    server.stop()
            harness.log("rep %d: %s" % (rep + 1, " ".join("%s=%.4g" % (k, v[-1]) for k, v in results.items())))
    finally:
        subprocess.run(["umount", os.path.join(root, "many")], check=False)
        shutil.rmtree(base, ignore_errors=True)

    def med(key):
        return statistics.median(results[key])

    print("| Row | Browse, %d pages of %d | classic listing | modern listing |" % (FILES // PAGE, PAGE))
    print("|---|---|---|---|")
    print("| time of the whole folder, ms | %.1f | %.1f (%.2f) | %.1f (%.2f) |" % (
        med("browse_s") * 1000, med("listing0_s") * 1000, med("browse_s") / med("listing0_s"),
        med("listing1_s") * 1000, med("browse_s") / med("listing1_s")))
    print("| bytes | %d | %d (%.2f) | %d (%.2f) |" % (
        med("browse_bytes"), med("listing0_bytes"), med("browse_bytes") / med("listing0_bytes"),
        med("listing1_bytes"), med("browse_bytes") / med("listing1_bytes")))
    print()
    print("A page of %d: median %.2f ms, the first of each run %.2f ms (it reads the folder), the slowest %.2f ms."
          % (PAGE, med("page_ms"), med("first_page_ms"), max(results["page_ms"])))
    print("Medians of %d repetitions; ratios are Browse against the listing; the program on CPU %d, the client on "
          "CPU %d; logs off." % (args.reps, server_cpu, client_cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main())
