#!/usr/bin/env python3
"""Uploads into Ambrel's upload folder against nginx taking PUT (its WebDAV
module, PUT alone), in the same run: one 1 GiB file by curl -T (MB/s) and
1,000 files of 64 KiB by one keep-alive curl PUTting each (files a second).
Runs inside the private network and mount namespace run-bench.sh makes
(--upload): the upload folders and the sources on a tmpfs, so that the disk
is out of the measure (both servers rename or link the file into place on the
same file system; Ambrel's fsyncs cost nothing there, and it writes a folder
in memory from its event loop, so the rows measure that path, not the worker
thread a folder on a real disk takes), each server pinned to
the same CPU and curl to another, repetitions interleaved and the order of the
servers turned each time. Every stored file is checked (its size, and the 1 GiB
one's marked MiBs) and removed before the next. Prints the medians and the
ratios, and the server's CPU time a small file (its threads' run time over the
1,000); the target is 1.0 of nginx for both rows."""
import os
import shutil
import statistics
import subprocess
import sys
import time

import harness
import ambrelstore

SMALL = 1000
SMALL_SIZE = 64 << 10
GIB = 1 << 30
MIB = 1 << 20
SERVERS = ["ambrel-quiet", "nginx"]


class UploadServer(harness.Server):
    """A server whose /Uploads/ takes PUT into the tmpfs."""

    def __init__(self, name, base, root, cpu, ambrel_bin, body_dir):
        self.body_dir = body_dir
        super().__init__(name, base, root, cpu, ambrel_bin)

    def _prepare(self):
        uploads = os.path.join(self.root, "Uploads")
        if self.name == "nginx":
            conf = os.path.join(self.run_dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(harness.fill("nginx-upload.conf.in", RUN=self.run_dir, ROOT=self.root, PORT=harness.PORT,
                                     BODY=self.body_dir))
            return ["nginx", "-c", conf, "-p", self.run_dir]
        values = {"RC": self.root, "UploadDir": uploads}
        values.update(harness.LOGS_OFF)
        return [ambrelstore.prepare(self.ambrel_bin, self.run_dir, values)]


def make_places(base):
    """The tmpfs with the root (its Uploads folder writable by nginx's worker),
    nginx's body folder and the sources: (root, body folder, 1 GiB source,
    64 KiB source)."""
    disk = os.path.join(base, "disk")
    os.makedirs(disk)
    harness.run(["mount", "-t", "tmpfs", "-o", "size=2600m,mode=0755", "tmpfs", disk])
    root = os.path.join(disk, "root")
    body = os.path.join(disk, "nginx-body")
    for d in (root, os.path.join(root, "Uploads"), body):
        os.makedirs(d)
    os.chmod(root, 0o755)
    for d in (os.path.join(root, "Uploads"), body):
        os.chmod(d, 0o777)
    block = os.urandom(MIB)
    with open(os.path.join(root, "1k.bin"), "wb") as f:
        f.write(block[:1024])
    os.chmod(os.path.join(root, "1k.bin"), 0o644)
    large = os.path.join(disk, "large.bin")
    with open(large, "wb") as f:
        for start in range(0, GIB, MIB):
            f.write(start.to_bytes(8, "big") + block[8:])
    small = os.path.join(disk, "small.bin")
    with open(small, "wb") as f:
        f.write(block[:SMALL_SIZE])
    return disk, root, body, large, small


def curl(cpus, args):
    r = subprocess.run(["taskset", "-c", cpus, "curl", "-s", "--fail", "-o", "/dev/null"] + args,
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("curl %s: exit %d %s" % (" ".join(args[-2:]), r.returncode, r.stderr))
    return r.stdout


def check_large(path, source):
    """The stored 1 GiB file: its size, and a few of its MiBs (each starts with its offset) as sent."""
    if os.path.getsize(path) != GIB:
        raise RuntimeError("%s holds %d bytes" % (path, os.path.getsize(path)))
    with open(path, "rb") as got, open(source, "rb") as want:
        for start in (0, 511 * MIB, GIB - MIB):
            got.seek(start)
            want.seek(start)
            if got.read(MIB) != want.read(MIB):
                raise RuntimeError("%s differs in the MiB at %d" % (path, start))


def cpu_ns(pids):
    """CPU time the processes' threads have run, in ns (schedstat: finer than
    the clock ticks of stat, which count a few for 1,000 small files)."""
    ns = 0
    for p in pids:
        try:
            for t in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/schedstat" % (p, t)) as f:
                    ns += int(f.read().split()[0])
        except OSError:
            continue
    return ns


def measure(cpus, base, root, large, small, rep, server):
    uploads = os.path.join(root, "Uploads")
    got = {}
    out = curl(cpus, ["-T", large, "-w", "%{size_upload} %{time_total}", harness.URL + "/Uploads/large-%d.bin" % rep])
    size, secs = out.split()
    got["large_mb"] = int(size) / float(secs) / 1e6
    check_large(os.path.join(uploads, "large-%d.bin" % rep), large)
    os.unlink(os.path.join(uploads, "large-%d.bin" % rep))
    config = os.path.join(base, "small-%d.curl" % rep)
    with open(config, "w") as f:
        for i in range(SMALL):
            f.write('upload-file = "%s"\nurl = "%s/Uploads/s%d-%04d.bin"\noutput = "/dev/null"\n'
                    % (small, harness.URL, rep, i))
    pids = server.pids()
    before = cpu_ns(pids)
    start = time.monotonic()
    curl(cpus, ["-K", config])
    got["small_fps"] = SMALL / (time.monotonic() - start)
    after = cpu_ns(pids)
    got["small_cpu_us"] = (after - before) / 1e3 / SMALL
    names = os.listdir(uploads)
    if len(names) != SMALL or any(os.path.getsize(os.path.join(uploads, n)) != SMALL_SIZE for n in names):
        raise RuntimeError("%d files stored of %d" % (len(names), SMALL))
    for n in names:
        os.unlink(os.path.join(uploads, n))
    return got


def main():
    args, base, server_cpu, load_cpus = harness.standalone_start("ambrel-uploadbench.")
    disk, root, body, large, small = make_places(base)
    results = {}
    try:
        for rep in range(args.reps):
            order = SERVERS[rep % len(SERVERS):] + SERVERS[:rep % len(SERVERS)]
            for name in order:
                server = UploadServer(name, base, root, server_cpu, args.ambrel, body)
                server.start()
                try:
                    for key, value in measure(load_cpus, base, root, large, small, rep, server).items():
                        results.setdefault((name, key), []).append(value)
                finally:
                    server.stop()
            harness.log("rep %d: %s" % (rep + 1, " ".join("%s/%s=%.4g" % (n, k, v[-1])
                                                           for (n, k), v in sorted(results.items()))))
    finally:
        subprocess.run(["umount", disk], check=False)
        shutil.rmtree(base, ignore_errors=True)

    def med(name, key):
        return statistics.median(results[(name, key)])

    def cell(name, key, digits=0):
        values = results[(name, key)]
        return "%.*f (%.*f–%.*f)" % (digits, med(name, key), digits, min(values), digits, max(values))

    print("| Row | Ambrel logs off | nginx PUT | ratio | target |")
    print("|---|---|---|---|---|")
    for key, label in (("large_mb", "1 GiB upload, curl -T, MB/s"),
                       ("small_fps", "1,000 × 64 KiB uploads, one keep-alive curl, files/s")):
        print("| %s | %s | %s | %.2f | ≥ 1.0 |" % (label, cell("ambrel-quiet", key), cell("nginx", key),
                                                  med("ambrel-quiet", key) / med("nginx", key)))
    print("| server CPU a 64 KiB file, µs | %s | %s | %.2f | |"
          % (cell("ambrel-quiet", "small_cpu_us", 1), cell("nginx", "small_cpu_us", 1),
             med("ambrel-quiet", "small_cpu_us") / med("nginx", "small_cpu_us")))
    print()
    print("Medians of %d repetitions (min–max in brackets); each server on CPU %d, curl on CPU %s; "
          "upload folders and sources on a tmpfs." % (args.reps, server_cpu, load_cpus))
    return 0


if __name__ == "__main__":
    sys.exit(main())
