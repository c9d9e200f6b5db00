#!/usr/bin/env python3
"""Paired comparison of builds of the program (and peers) on one load, for
changes smaller than the machine's noise.

Each round measures every contender once, back to back in a rotating order,
so neighbours in time share the machine's state; the report gives per
contender the median and range of the figure, the server's CPU time per
request (or per GiB), and the median of its per-round ratio to the first
contender. Runs in a private namespace of its own:

  unshare --net --mount --propagation private python3 bench/peers/ab.py \
      --server-cpu 6 --load-cpus 7,8,9,10 --load ka1m --rounds 10 \
      base=/tmp/before/ambrel new=build-release/ambrel lighttpd

LABEL=PATH builds run with every log flag off (LABEL+logs=PATH with the
program's default logging); "ambrel" (its defaults) and
"ambrel-quiet" (logs off) run the build --program names.

Loads: ka1k and close1k (wrk, 50 connections, keep-alive or Connection:
close), notmod (50 connections, GETs of 1 KiB answered with 304), ka64k and
ka1m (16 connections), range64k (16 connections, random 64 KiB ranges of the
1 GiB file), list (the 10,000-entry listing, 4 connections), c1000 (1 KiB
keep-alive over 1,000 connections, with the 99th percentile of latency), each for
--seconds; get1g (curl, one 1 GiB download, --downloads of them per
measurement).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import variants  # noqa: E402


def ticks(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                st = f.read()
            fields = st[st.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


# The harness's rows of the same names.
WRK_LOADS = harness.WRK_STEPS


def measure(srv, load, kind, args):
    if kind in WRK_LOADS:
        path, conns, options = harness.wrk_plan(kind, srv, load)
        load.wrk(srv.name, path, conns, 1, **options)
        pids = srv.pids()
        t0 = ticks(pids)
        rps = load.wrk(srv.name, path, conns, args.seconds, **options)
        cpu = (ticks(pids) - t0) / os.sysconf("SC_CLK_TCK")
        # req/s, CPU µs per request, the 99th percentile in ms where the load gives one
        return rps, cpu / max(rps * args.seconds, 1) * 1e6, load.p99_ms if options.get("latency") else None
    speeds, cpu = [], 0.0
    pids = srv.pids()
    for _ in range(args.downloads):
        t0 = ticks(pids)
        code, size, speed, _ = load.curl("/1g.bin")
        cpu += (ticks(pids) - t0) / os.sysconf("SC_CLK_TCK")
        if code != 200 or size != harness.FILES["1g.bin"]:
            raise RuntimeError("%s: bad download %d %d" % (srv.name, code, size))
        speeds.append(speed / 1e6)
    return statistics.median(speeds), cpu / args.downloads * 1e3, None  # MB/s, CPU ms per GiB


def contender(text):
    """(label, server name) of LABEL=PATH, a build of the program, or of a peer's name."""
    if "=" not in text:
        return text, text
    name = variants.register(text)
    return variants.label(name), name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("contenders", nargs="+", type=contender,
                    help="LABEL=PATH for a build of the program, or a peer's name")
    ap.add_argument("--load", default="ka1m", choices=sorted(WRK_LOADS) + ["get1g"])
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--seconds", type=int, default=2)
    ap.add_argument("--downloads", type=int, default=3)
    ap.add_argument("--server-cpu", type=int, required=True)
    ap.add_argument("--load-cpus", required=True)
    ap.add_argument("--program", help="the build that the contenders ambrel and ambrel-quiet run")
    args = ap.parse_args()

    names = args.contenders
    harness.setup_namespace()
    base = tempfile.mkdtemp(prefix="ambrel-ab.")
    os.chmod(base, 0o755)
    root = harness.make_root(base)
    load = harness.Load(args.load_cpus, 4)
    servers = {name: harness.Server(name, base, root, args.server_cpu, args.program) for _, name in names}
    figures = {name: [] for _, name in names}
    p99s = {name: [] for _, name in names}
    costs = {name: [] for _, name in names}
    ratios = {name: [] for _, name in names}
    try:
        for rnd in range(args.rounds):
            k = rnd % len(names)
            order = names[k:] + names[:k]
            got = {}
            for label, name in order:
                srv = servers[name]
                try:
                    srv.start()
                    got[name] = measure(srv, load, args.load, args)
                finally:
                    srv.stop()
                figures[name].append(got[name][0])
                costs[name].append(got[name][1])
                if got[name][2] is not None:
                    p99s[name].append(got[name][2])
            first = names[0][1]
            for _, name in names:
                ratios[name].append(got[name][0] / got[first][0])
            print("round %d: %s" % (rnd + 1, "  ".join(
                "%s %.0f (%.1f%s)" % (l, got[n][0], got[n][1], "" if got[n][2] is None else ", p99 %.2f ms" % got[n][2])
                for l, n in names)), flush=True)
    finally:
        for srv in servers.values():
            srv.stop()
        subprocess.run(["umount", root], check=False)
        shutil.rmtree(base, ignore_errors=True)
    unit, cost = ("MB/s", "CPU ms/GiB") if args.load == "get1g" else ("req/s", "CPU µs/req")
    print("\n%s, %d rounds; %s median (min-max), %s median, ratio to %s median (min-max) of rounds"
          % (args.load, args.rounds, unit, cost, names[0][0]))
    for label, name in names:
        f, c, r = figures[name], costs[name], ratios[name]
        print("%-12s %8.0f (%.0f-%.0f)  %8.1f  %.3f (%.3f-%.3f)%s" % (
            label, statistics.median(f), min(f), max(f), statistics.median(c),
            statistics.median(r), min(r), max(r),
            "  p99 %.2f ms (%.2f-%.2f)" % (statistics.median(p99s[name]), min(p99s[name]), max(p99s[name]))
            if p99s[name] else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
