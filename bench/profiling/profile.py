#!/usr/bin/env python3
"""Profiles one server under the benchmark's load: system calls per request
(strace -c) and where the time goes (perf with the cpu-clock event, which
works where no hardware counters are exposed, else valgrind's callgrind).

Runs inside the namespace that run-bench.sh --profile makes. Writes the reports
into --out and prints a summary.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The harness comes from the peer comparison.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "peers"))
import harness  # noqa: E402


def wrk_requests(text):
    m = re.search(r"(\d+) requests in", text)
    return int(m.group(1)) if m else 0


def traced_calls(srv, work, report):
    """Runs work() with strace -c on the server; work's result and the count of
    each system call the server made meanwhile (the report stays in report)."""
    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", report, "-p", str(srv.proc.pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    result = work()
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    calls = {}
    with open(report) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                calls[parts[-1]] = int(parts[3])
    return result, calls


def strace_counts(srv, load, path, conns, seconds, close, out):
    """System calls of the server per answered request."""
    report = os.path.join(out, "strace-%s%s.txt" % (path.strip("/").replace("/", "_") or "root",
                                                     "-close" if close else ""))

    def work():
        if conns == 0:
            # Slow pages: a few sequential downloads are enough.
            n = 5
            for _ in range(n):
                load.curl(path)
            return n
        cmd = ["taskset", "-c", load.cpus, "wrk", "-t", "2", "-c", str(conns), "-d", "%ds" % seconds,
               harness.URL + path]
        if close:
            cmd[-1:-1] = ["-H", "Connection: close"]
        return wrk_requests(subprocess.run(cmd, capture_output=True, text=True).stdout)

    n, calls = traced_calls(srv, work, report)
    return n, calls, report


def perf_profile(srv, load, path, conns, seconds, out):
    data = os.path.join(out, "perf.data")
    # The Release build keeps no frame pointers: unwind from stack copies.
    rec = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "1000",
                            "--call-graph", "dwarf,16384", "-o", data,
                            "-p", str(srv.proc.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    load.wrk(srv.name, path, conns, seconds)
    rec.send_signal(signal.SIGINT)
    rec.wait()
    report = os.path.join(out, "perf-report.txt")
    with open(report, "w") as f:
        subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso,symbol",
                        "--stdio", "-g", "none", "--percent-limit", "0.5"], stdout=f,
                       stderr=subprocess.DEVNULL)
    children = os.path.join(out, "perf-report-children.txt")
    with open(children, "w") as f:
        subprocess.run(["perf", "report", "-i", data, "--children", "--sort", "symbol",
                        "--stdio", "-g", "none", "--percent-limit", "1"], stdout=f,
                       stderr=subprocess.DEVNULL)
    return report, children


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ambrel", required=True)
    ap.add_argument("--server", default="ambrel-quiet")
    ap.add_argument("--out", default=os.path.join(harness.REPO, "build-release", "profile-out"))
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--server-cpu", type=int)
    ap.add_argument("--load-cpus")
    args = ap.parse_args()

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    harness.setup_namespace()
    base = tempfile.mkdtemp(prefix="ambrel-profile.")
    os.chmod(base, 0o755)
    root = harness.make_root(base)
    picked = harness.idlest_cpus(5)
    if args.server_cpu is None:
        args.server_cpu = picked.pop(0)
    if args.load_cpus is None:
        args.load_cpus = ",".join(str(c) for c in picked if c != args.server_cpu)
    load = harness.Load(args.load_cpus, 4)
    srv = harness.Server(args.server, base, root, args.server_cpu, args.ambrel)
    try:
        cases = [("/1k.bin", 50, False), ("/1k.bin", 50, True), ("/64k.bin", 16, False),
                 ("/1m.bin", 16, False), ("/dir10k/", 0, False)]
        print("System calls per answered request (%s, strace -c -f, wrk -t2)" % args.server)
        for path, conns, close in cases:
            srv.start()
            if conns:
                load.wrk(srv.name, path, conns, 1, close)
            n, calls, report = strace_counts(srv, load, path, conns, args.seconds, close, out)
            srv.stop()
            total = sum(calls.values())
            top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
            print("%-10s %-6s %7d requests, %.2f calls each: %s" % (
                path, "close" if close else "keep", n, total / max(n, 1),
                ", ".join("%s %.2f" % (k, v / max(n, 1)) for k, v in top)))
        for path, conns in (("/1k.bin", 50), ("/dir10k/", 4)):
            srv.start()
            load.wrk(srv.name, path, conns, 1)
            sub = os.path.join(out, "perf" + path.replace("/", "_").rstrip("_"))
            os.makedirs(sub, exist_ok=True)
            report, children = perf_profile(srv, load, path, conns, args.seconds, sub)
            srv.stop()
            print("\nperf, %s keep-alive: the program's functions with what they call (%s)"
                  % (path, children))
            with open(children) as f:
                rows = [l.rstrip()[:110] for l in f
                        if re.match(r"\s+\d+\.\d+%", l) and "[k]" not in l and "0x0000" not in l
                        and float(l.split("%")[0]) < 95]  # the event loop's frames above the handlers
            print("\n".join(rows[:40]))
    finally:
        srv.stop()
        subprocess.run(["umount", root], check=False)
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
