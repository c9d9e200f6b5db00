#!/usr/bin/env python3
"""A folder as one .zip against the same bytes sent as plain files, by the same
program in the same run: two 1 GiB files (MB/s, one curl each way), and
10,000 files of 4 KiB (files a second: the archive by one curl, the files by
one keep-alive curl asking for each). Runs inside the private network and mount
namespace run-bench.sh makes (--zip), the program pinned to one CPU and curl to
another, repetitions interleaved. Prints the medians and the ratios; the
target for large files is 0.7 of the plain rate."""
import os
import shutil
import statistics
import subprocess
import sys
import time

import harness

SMALL = 10000
SMALL_SIZE = 4096
GIB = 1 << 30


def make_root(base):
    root = os.path.join(base, "root")
    os.makedirs(root)
    harness.run(["mount", "-t", "tmpfs", "-o", "size=2300m,mode=0755", "tmpfs", root])
    block = os.urandom(1 << 20)
    os.makedirs(os.path.join(root, "large"))
    for name in ("a.bin", "b.bin"):
        with open(os.path.join(root, "large", name), "wb") as f:
            for start in range(0, GIB, len(block)):
                f.write(start.to_bytes(8, "big") + block[8:])
    os.makedirs(os.path.join(root, "small"))
    for i in range(SMALL):
        with open(os.path.join(root, "small", "f%05d.bin" % i), "wb") as f:
            f.write(block[i % 1000:i % 1000 + SMALL_SIZE])
    with open(os.path.join(root, "1k.bin"), "wb") as f:
        f.write(block[:1024])
    for dirpath, _, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for n in filenames:
            os.chmod(os.path.join(dirpath, n), 0o644)
    return root


def curl(cpus, args):
    """Runs curl pinned to cpus; (bytes received, seconds)."""
    r = subprocess.run(["taskset", "-c", cpus, "curl", "-s", "--fail", "-w", "%{size_download} %{time_total}\n"] + args,
                       capture_output=True, text=True, check=True)
    lines = r.stdout.split()
    sizes, times = lines[0::2], lines[1::2]
    return sum(int(s) for s in sizes), sum(float(t) for t in times)


def measure(cpus, base):
    got = {}
    size, secs = curl(cpus, ["-o", "/dev/null", harness.URL + "/large/?zip"])
    got["zip_large_mb"] = size / secs / 1e6
    size, secs = curl(cpus, ["-o", "/dev/null", harness.URL + "/large/a.bin", "-o", "/dev/null",
                             harness.URL + "/large/b.bin"])
    got["plain_large_mb"] = size / secs / 1e6
    start = time.monotonic()
    curl(cpus, ["-o", "/dev/null", harness.URL + "/small/?zip"])
    got["zip_small_fps"] = SMALL / (time.monotonic() - start)
    config = os.path.join(base, "small.curl")
    if not os.path.exists(config):
        with open(config, "w") as f:
            for i in range(SMALL):
                f.write('url = "%s/small/f%05d.bin"\noutput = "/dev/null"\n' % (harness.URL, i))
    start = time.monotonic()
    curl(cpus, ["-K", config])
    got["plain_small_fps"] = SMALL / (time.monotonic() - start)
    return got


def main():
    args, base, server_cpu, load_cpus = harness.standalone_start("ambrel-zipbench.")
    root = make_root(base)
    server = harness.Server("ambrel-quiet", base, root, server_cpu, args.ambrel)
    results = {}
    try:
        server.start()
        for rep in range(args.reps):
            for key, value in measure(load_cpus, base).items():
                results.setdefault(key, []).append(value)
            harness.log("rep %d: %s" % (rep + 1, " ".join("%s=%.4g" % (k, v[-1]) for k, v in results.items())))
    finally:
        server.stop()
        subprocess.run(["umount", root], check=False)
        shutil.rmtree(base, ignore_errors=True)

    def med(key):
        return statistics.median(results[key])

    def spread(key):
        return "%.0f–%.0f" % (min(results[key]), max(results[key]))

    print("| Row | .zip | plain files | ratio | target |")
    print("|---|---|---|---|---|")
    print("| 2 × 1 GiB, MB/s | %.0f (%s) | %.0f (%s) | %.2f | ≥ 0.7 |" % (
        med("zip_large_mb"), spread("zip_large_mb"), med("plain_large_mb"), spread("plain_large_mb"),
        med("zip_large_mb") / med("plain_large_mb")))
    print("| 10,000 × 4 KiB, files/s | %.0f (%s) | %.0f (%s) | %.2f | report |" % (
        med("zip_small_fps"), spread("zip_small_fps"), med("plain_small_fps"), spread("plain_small_fps"),
        med("zip_small_fps") / med("plain_small_fps")))
    print()
    print("Medians of %d repetitions (min–max in brackets); the program on CPU %d, curl on CPU %s; logs off."
          % (args.reps, server_cpu, load_cpus))
    return 0


if __name__ == "__main__":
    sys.exit(main())
