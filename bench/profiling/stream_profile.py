#!/usr/bin/env python3
"""Profiles the large-file rows for any of the benchmark's servers: the 1 MiB
keep-alive load (wrk, 16 connections) and one 1 GiB curl download.

For each server named: system calls per request (strace -c -f), the server's
socket while it streams (ss -tmi), and a perf profile with kernel stacks of the
server's CPU and of the load's CPUs (perf record -a -C), so both the sender's
and the receiver's side show. Runs in a private namespace of its own:

  unshare --net --mount --propagation private \
      python3 bench/profiling/stream_profile.py --ambrel build-release/ambrel \
      --servers ambrel-quiet,lighttpd --server-cpu 6 --load-cpus 7,8,9,10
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
# The harness and the variants come from the peer comparison.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "peers"))
import harness  # noqa: E402
import profile  # noqa: E402
import variants  # noqa: E402


def strace_calls(srv, work):
    report = tempfile.mktemp(prefix="strace.")
    try:
        return profile.traced_calls(srv, work, report)
    finally:
        os.unlink(report)


def wrk_count(load, path, conns, seconds):
    r = subprocess.run(["taskset", "-c", load.cpus, "wrk", "-t", str(min(4, conns)), "-c", str(conns),
                        "-d", "%ds" % seconds, harness.URL + path], capture_output=True, text=True)
    m = re.search(r"(\d+) requests in", r.stdout)
    return int(m.group(1)) if m else 0


def perf_cpus(cpus, out, work, label):
    data = os.path.join(out, "perf-%s.data" % label)
    rec = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "2000", "-g", "-a", "-C", cpus,
                            "-o", data], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    work()
    rec.send_signal(signal.SIGINT)
    rec.wait()
    report = os.path.join(out, "perf-%s.txt" % label)
    with open(report, "w") as f:
        subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "comm,dso,symbol",
                        "--stdio", "-g", "none", "--percent-limit", "0.7"], stdout=f, stderr=subprocess.DEVNULL)
    return report


def ss_sample(out, label):
    r = subprocess.run(["ss", "-tmi", "state", "established", "( sport = :80 )"], capture_output=True, text=True)
    with open(os.path.join(out, "ss-%s.txt" % label), "w") as f:
        f.write(r.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ambrel", required=True)
    ap.add_argument("--servers", default="ambrel-quiet,lighttpd,h2o")
    variants.add_option(ap)
    ap.add_argument("--out", default=os.path.join(harness.REPO, "build-release", "stream-profile"))
    ap.add_argument("--seconds", type=int, default=4)
    ap.add_argument("--server-cpu", type=int, required=True)
    ap.add_argument("--load-cpus", required=True)
    ap.add_argument("--no-perf", action="store_true")
    args = ap.parse_args()

    servers = [s for s in args.servers.split(",") if s] + args.variant
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    harness.setup_namespace()
    base = tempfile.mkdtemp(prefix="ambrel-stream.")
    os.chmod(base, 0o755)
    root = harness.make_root(base)
    load = harness.Load(args.load_cpus, 4)
    cpus = "%d,%s" % (args.server_cpu, args.load_cpus)
    try:
        for name in servers:
            srv = harness.Server(name, base, root, args.server_cpu, args.ambrel)
            try:
                srv.start()
                wrk_count(load, "/1m.bin", 16, 1)
                n, calls = strace_calls(srv, lambda: wrk_count(load, "/1m.bin", 16, args.seconds))
                top = sorted(calls.items(), key=lambda kv: -kv[1])[:10]
                print("%-14s 1m x16: %6d requests, %.2f calls each: %s" % (
                    name, n, sum(calls.values()) / max(n, 1),
                    ", ".join("%s %.2f" % (k, v / max(n, 1)) for k, v in top)))
                speeds = []
                for _ in range(3):
                    speeds.append(load.curl("/1g.bin")[2] / 1e6)
                n, calls = strace_calls(srv, lambda: load.curl("/1g.bin") and 1)
                top = sorted(calls.items(), key=lambda kv: -kv[1])[:10]
                print("%-14s 1g curl: %s MB/s untraced; traced calls: %s" % (
                    name, " ".join("%.0f" % s for s in speeds),
                    ", ".join("%s %d" % kv for kv in top)))
                if not args.no_perf:
                    def ka():
                        p = subprocess.Popen(["taskset", "-c", load.cpus, "wrk", "-t", "4", "-c", "16",
                                              "-d", "%ds" % args.seconds, harness.URL + "/1m.bin"],
                                             stdout=subprocess.DEVNULL)
                        time.sleep(args.seconds / 2)
                        ss_sample(out, name + "-1m")
                        p.wait()
                    perf_cpus(cpus, out, ka, name + "-1m")

                    def one():
                        p = subprocess.Popen(["taskset", "-c", load.cpus, "curl", "-s", "-o", "/dev/null",
                                              harness.URL + "/1g.bin"])
                        time.sleep(0.2)
                        ss_sample(out, name + "-1g")
                        p.wait()
                    perf_cpus(cpus, out, one, name + "-1g")
            finally:
                srv.stop()
    finally:
        subprocess.run(["umount", root], check=False)
        shutil.rmtree(base, ignore_errors=True)
    print("reports in", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
