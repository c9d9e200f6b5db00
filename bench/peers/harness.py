#!/usr/bin/env python3
"""Side-by-side benchmark of Ambrel against nginx, lighttpd and h2o.

Runs inside a private network and mount namespace made by run-bench.sh: brings up
loopback, mounts a tmpfs document root with the test files, and then measures
every row for every server, one server at a time on port 80, each pinned to the
same CPU, with the load generators on other CPUs. Repetitions are interleaved:
each row is measured for all servers, in an order that rotates from one
repetition to the next, before the next row starts. Prints one table of medians
(min and max in brackets) with the ratio of Ambrel to the best peer of each row.
"""
import argparse
import ctypes
import json
import os
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree: bench/peers/ is two levels down.
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import ambrelstore  # noqa: E402
import variants  # noqa: E402

PORT = 80
URL = "http://127.0.0.1:%d" % PORT

FILES = {"1k.bin": 1024, "64k.bin": 64 << 10, "1m.bin": 1 << 20, "1g.bin": 1 << 30}
# The ranges row: the length of each range of 1g.bin and the alignment of its start.
RANGE_LENGTH = 64 << 10
RANGE_ALIGN = 4 << 10
DIR_ENTRIES = 10000

SERVER_LABELS = {
    "ambrel": "Ambrel defaults",
    "ambrel-quiet": "Ambrel logs off",
    "nginx": "nginx",
    "nginx-nopush": "nginx nopush",
    "lighttpd": "lighttpd",
    "h2o": "h2o",
}
AMBREL = ["ambrel", "ambrel-quiet"]
# Every log flag off, for "ambrel-quiet" and the variants.
LOGS_OFF = dict.fromkeys(("LS", "LC", "LF", "LH", "LD", "LRH"), False)

# Each row: key, label, unit, better ("hi" or "lo"), peers that count for "best".
ROWS = [
    ("ka1k", "1 KiB keep-alive, 50 conn", "req/s", "hi", None),
    ("c1000", "1 KiB keep-alive, 1,000 conn", "req/s", "hi", None),
    ("c1000_p99", "1 KiB keep-alive, 1,000 conn, 99th percentile", "ms", "lo", None),
    ("close1k", "1 KiB Connection: close, 50 conn", "req/s", "hi", None),
    ("notmod", "1 KiB revalidated (304), 50 conn", "req/s", "hi", None),
    ("ka64k", "64 KiB keep-alive, 16 conn", "req/s", "hi", None),
    ("ka64k_mb", "64 KiB keep-alive, 16 conn", "MB/s", "hi", None),
    ("ka1m", "1 MiB keep-alive, 16 conn", "req/s", "hi", None),
    ("ka1m_mb", "1 MiB keep-alive, 16 conn", "MB/s", "hi", None),
    ("range64k", "64 KiB random ranges of 1 GiB, 16 conn", "req/s", "hi", None),
    ("get1g", "1 GiB download, curl", "MB/s", "hi", None),
    ("list", "10,000-entry listing, 4 conn", "pages/s", "hi", ("nginx", "nginx-nopush", "lighttpd")),
    ("list_bytes", "10,000-entry listing page", "bytes", None, None),
    ("idle_mem", "RSS per idle keep-alive conn (10,000)", "KiB", "lo", None),
    ("lat0", "1 KiB GET latency, no idle conn", "ms", "lo", None),
    ("lat10k", "1 KiB GET latency, 10,000 idle", "ms", "lo", None),
]

# The measurements, in the order the repetitions run them; each fills some rows.
STEPS = ["ka1k", "c1000", "close1k", "notmod", "ka64k", "ka1m", "range64k", "get1g", "list", "idle"]


def log(*a):
    print(*a, file=sys.stderr, flush=True)


_libc = ctypes.CDLL(None, use_errno=True)


def die_with_harness():
    """Runs in each child before exec: a killed harness leaves no server behind."""
    PR_SET_PDEATHSIG = 1
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---------------------------------------------------------------- the namespace

def setup_namespace():
    run(["ip", "link", "set", "lo", "up"])
    sysctls = {
        "net.core.somaxconn": "65535",
        "net.ipv4.tcp_max_syn_backlog": "65535",
        "net.ipv4.ip_local_port_range": "1024 65000",
        "net.ipv4.tcp_tw_reuse": "1",
    }
    for k, v in sysctls.items():
        subprocess.run(["sysctl", "-q", "-w", "%s=%s" % (k, v)], check=False)
    # Each server and the idle holder needs more than 10,000 descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (200000, 200000))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def make_root(base):
    root = os.path.join(base, "root")
    os.makedirs(root)
    run(["mount", "-t", "tmpfs", "-o", "size=1300m,mode=0755", "tmpfs", root])
    block = os.urandom(1 << 20)
    for name, size in FILES.items():
        with open(os.path.join(root, name), "wb") as f:
            # Each MiB starts with its offset, so that a range served from
            # the wrong one does not match.
            for start in range(0, size, len(block)):
                n = min(size - start, len(block))
                f.write(start.to_bytes(8, "big") + block[8:n])
    d = os.path.join(root, "dir10k")
    os.mkdir(d)
    for i in range(DIR_ENTRIES):
        with open(os.path.join(d, "entry-%05d.txt" % i), "wb") as f:
            f.write(b"x" * ((i * 37) % 3000))
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for n in filenames:
            os.chmod(os.path.join(dirpath, n), 0o644)
    return root


def idlest_cpus(count, seconds=1.0):
    """The CPUs this process may use, idlest first over a short sample."""
    def snap():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("cpu") and line[3].isdigit():
                    p = line.split()
                    v = list(map(int, p[1:]))
                    out[int(p[0][3:])] = (sum(v), v[3] + v[4])
        return out
    allowed = os.sched_getaffinity(0)
    a = snap()
    time.sleep(seconds)
    b = snap()
    busy = {c: 1 - (b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]) for c in a if c in allowed}
    # CPU 0 takes most interrupts: use it last.
    order = sorted(busy, key=lambda c: (busy[c] > 0.5, c == 0, busy[c]))
    return order[:count]


def standalone_start(prefix):
    """What each single-server bench script (zipbench, uploadbench) starts with:
    its options (--ambrel, --reps, --server-cpu, --load-cpus: a CPU, a taskset
    list, or auto for the idlest), the namespace, a run directory named after
    prefix. Gives (args, run directory, server CPU, load CPUs)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--ambrel", required=True)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--server-cpu", default="auto")
    ap.add_argument("--load-cpus", default="auto")
    args, _ = ap.parse_known_args()
    setup_namespace()
    base = tempfile.mkdtemp(prefix=prefix)
    os.chmod(base, 0o755)
    picked = idlest_cpus(2)
    server_cpu = int(picked[0] if args.server_cpu == "auto" else args.server_cpu)
    load_cpus = str(picked[1]) if args.load_cpus == "auto" else args.load_cpus
    return args, base, server_cpu, load_cpus


# ---------------------------------------------------------------- the servers

def fill(template, **values):
    with open(os.path.join(HERE, "conf", template)) as f:
        text = f.read()
    for k, v in values.items():
        text = text.replace("@%s@" % k, str(v))
    return text


def is_ambrel(name):
    """A build of the program, not a peer: the two runs of the one measured and
    the variants."""
    return name in AMBREL or name in variants.PATHS


def server_label(name):
    return "Ambrel " + variants.label(name) if name in variants.PATHS else SERVER_LABELS[name]


class Server:
    def __init__(self, name, base, root, cpu, ambrel_bin):
        self.name = name
        self.base = base
        self.root = root
        self.cpu = cpu
        self.ambrel_bin = ambrel_bin
        self.proc = None
        self.run_dir = os.path.join(base, name)
        os.makedirs(self.run_dir, exist_ok=True)
        self.cmd = self._prepare()

    def _prepare(self):
        rd = self.run_dir
        if is_ambrel(self.name):
            # The program writes its log and reads its settings beside itself.
            values = {"RC": self.root}
            if self.name != "ambrel" and not variants.default_logging(self.name):
                values.update(LOGS_OFF)
            return [ambrelstore.prepare(variants.PATHS.get(self.name, self.ambrel_bin), rd, values)]
        if self.name.startswith("nginx"):
            conf = os.path.join(rd, "nginx.conf")
            with open(conf, "w") as f:
                f.write(fill("nginx.conf.in", RUN=rd, ROOT=self.root, PORT=PORT,
                             NOPUSH="on" if self.name == "nginx-nopush" else "off"))
            return ["nginx", "-c", conf, "-p", rd]
        if self.name == "lighttpd":
            conf = os.path.join(rd, "lighttpd.conf")
            with open(conf, "w") as f:
                f.write(fill("lighttpd.conf.in", RUN=rd, ROOT=self.root, PORT=PORT))
            return ["lighttpd", "-D", "-f", conf]
        if self.name == "h2o":
            conf = os.path.join(rd, "h2o.conf")
            with open(conf, "w") as f:
                f.write(fill("h2o.conf.in", RUN=rd, ROOT=self.root, PORT=PORT))
            return ["h2o", "-c", conf]
        raise ValueError(self.name)

    def start(self):
        with open(os.path.join(self.run_dir, "stdout.log"), "ab") as out:
            self.proc = subprocess.Popen(["taskset", "-c", str(self.cpu)] + self.cmd,
                                         cwd=self.run_dir, env=ambrelstore.headless_env(),
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True, preexec_fn=die_with_harness)
        try:
            ambrelstore.wait_serving(self.proc, self.answers, 15)
        except ambrelstore.NotServing as e:
            self.stop()
            if e.code is None:
                raise RuntimeError("%s does not answer on port %d" % (self.name, PORT)) from None
            raise RuntimeError("%s exited at start (code %s); see %s" % (self.name, e.code, self.run_dir)) from None

    def answers(self):
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "2", "-w",
                            "%{http_code} %{size_download}", URL + "/1k.bin"],
                           capture_output=True, text=True)
        return r.stdout.strip() == "200 1024"

    def stop(self):
        if not self.proc:
            return
        ambrelstore.terminate(self.proc, 10, group=True)
        self.proc = None

    def max_connections(self):
        # lighttpd takes no more connections than half its descriptor limit.
        if self.name == "lighttpd":
            return resource.getrlimit(resource.RLIMIT_NOFILE)[0] // 2
        return 1 << 30

    def pids(self):
        """The server's processes: the one started and its descendants."""
        children = {}
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % p) as f:
                    st = f.read()
            except OSError:
                continue
            ppid = int(st[st.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(p))
        out, todo = [], [self.proc.pid]
        while todo:
            p = todo.pop()
            out.append(p)
            todo.extend(children.get(p, []))
        return out

    def rss_kib(self):
        total = 0
        for p in self.pids():
            try:
                with open("/proc/%d/status" % p) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            total += int(line.split()[1])
            except OSError:
                pass
        return total


# ---------------------------------------------------------------- the load

class Load:
    def __init__(self, cpus, threads):
        self.cpus = cpus
        self.threads = threads
        self.notes = []
        # The 99th percentile of the last run's latency, in ms, where it was asked for.
        self.p99_ms = None

    def wrk(self, server, path, conns, seconds, close=False, headers=(), script=(), answer_bytes=None,
            latency=False):
        """Requests per second. headers: further header lines; script: a wrk
        script and its arguments; answer_bytes: the bounds of the mean bytes
        read per answer (head and body), outside which the run fails; latency:
        keep the run's 99th percentile in p99_ms."""
        cmd = ["taskset", "-c", self.cpus, "wrk", "-t", str(min(self.threads, conns)),
               "-c", str(conns), "-d", "%ds" % max(1, round(seconds)), "--timeout", "10s"]
        if latency:
            cmd.append("--latency")
        if close:
            cmd += ["-H", "Connection: close"]
        for h in headers:
            cmd += ["-H", h]
        if script:
            cmd += ["-s", script[0]]
        cmd.append(URL + path)
        if script:
            cmd += ["--"] + list(script[1:])
        r = subprocess.run(cmd, capture_output=True, text=True)
        m = re.search(r"Requests/sec:\s*([\d.]+)", r.stdout)
        if r.returncode != 0 or not m:
            raise RuntimeError("wrk failed against %s: %s %s" % (server, r.stdout, r.stderr))
        if answer_bytes:
            check_answer_bytes(server, path, r.stdout, *answer_bytes)
        if latency:
            p = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", r.stdout, re.M)
            if not p:
                raise RuntimeError("no 99th percentile in wrk's report against %s: %s" % (server, r.stdout))
            self.p99_ms = float(p.group(1)) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[p.group(2)]
        # wrk counts only statuses of 400 and above in its "Non-2xx or 3xx"
        # line: the 304s of the revalidation row do not show there, nor would
        # a 200 (the bytes per answer tell that).
        for pat in (r"Non-2xx or 3xx responses: \d+", r"Socket errors:[^\n]*"):
            e = re.search(pat, r.stdout)
            if e:
                self.notes.append("%s %s%s: %s" % (server, path, " close" if close else "", e.group(0)))
        return float(m.group(1))

    def curl(self, path, out="/dev/null", extra=()):
        r = subprocess.run(["taskset", "-c", self.cpus, "curl", "-s", "-m", "60", "-o", out] + list(extra)
                           + ["-w", "%{http_code} %{size_download} %{speed_download} %{time_total}",
                              URL + path], capture_output=True, text=True, check=True)
        code, size, speed, total = r.stdout.split()
        return int(code), int(size), float(speed), float(total)

    def latency_ms(self, n=101):
        # One curl's time spreads by a third from one to the next here: a
        # median of a hundred is steady to a few per cent, eleven was not.
        times = []
        for _ in range(n):
            code, size, _, total = self.curl("/1k.bin")
            if code != 200 or size != 1024:
                raise RuntimeError("bad answer %d/%d during the latency probe" % (code, size))
            times.append(total * 1000)
        return statistics.median(times)


def check_answer_bytes(server, path, report, low, high):
    """Fails unless wrk's report gives between low and high bytes per answer."""
    m = re.search(r"(\d+) requests in [^,]+, ([\d.]+)([KMGTP]?)B read", report)
    if not m:
        raise RuntimeError("no byte count in wrk's report against %s: %s" % (server, report))
    answers, shown, prefix = int(m.group(1)), float(m.group(2)), m.group(3)
    unit = 1024 ** (" KMGTP".index(prefix) if prefix else 0)
    # wrk rounds the total to two decimals of its unit.
    least, most = (shown - 0.005) * unit / max(answers, 1), (shown + 0.005) * unit / max(answers, 1)
    if most < low or least > high:
        raise RuntimeError("%s %s: about %.0f bytes per answer, not %d to %d"
                           % (server, path, (least + most) / 2, low, high))


# ---------------------------------------------------------------- one step

def ranges_checked(server, load):
    """wrk's options for random ranges of 1g.bin, once the server has answered
    one with 206 and exactly the bytes at its offset."""
    size = FILES["1g.bin"]
    # Across a MiB boundary, where the files hold an offset.
    first = random.randrange(1 << 20, size, 1 << 20) - random.randrange(RANGE_ALIGN, RANGE_LENGTH, RANGE_ALIGN)
    last = first + RANGE_LENGTH - 1
    got = os.path.join(server.run_dir, "range.bin")
    code, n, _, _ = load.curl("/1g.bin", got, ["-r", "%d-%d" % (first, last)])
    with open(os.path.join(server.root, "1g.bin"), "rb") as f:
        f.seek(first)
        want = f.read(RANGE_LENGTH)
    with open(got, "rb") as f:
        same = f.read(RANGE_LENGTH + 1) == want
    os.remove(got)
    if code != 206 or not same:
        raise RuntimeError("%s answers bytes=%d-%d with %d and %d bytes%s"
                           % (server.name, first, last, code, n, "" if same else ", not those of the file"))
    return {"script": [os.path.join(HERE, "lua", "ranges.lua"), str(size), str(RANGE_LENGTH), str(RANGE_ALIGN)],
            "answer_bytes": (RANGE_LENGTH, RANGE_LENGTH + 2048)}


def revalidation_checked(server, load):
    """wrk's options for GETs of 1k.bin that the server answers with 304: with
    its own ETag in If-None-Match, or where it gives none, its Last-Modified in
    If-Modified-Since; once it has answered one so."""
    head = os.path.join(server.run_dir, "head.txt")
    load.curl("/1k.bin", extra=["-I", "-D", head])
    with open(head) as f:
        fields = dict((k.strip().lower(), v.strip()) for k, _, v in
                      (line.partition(":") for line in f.read().splitlines()[1:] if ":" in line))
    if "etag" in fields:
        condition = "If-None-Match: " + fields["etag"]
    elif "last-modified" in fields:
        condition = "If-Modified-Since: " + fields["last-modified"]
    else:
        raise RuntimeError("%s gives 1k.bin neither an ETag nor a Last-Modified" % server.name)
    code, n, _, _ = load.curl("/1k.bin", extra=["-H", condition])
    if code != 304 or n:
        raise RuntimeError("%s answers %r with %d and %d bytes" % (server.name, condition, code, n))
    load.notes.append("%s revalidated with %s" % (server.name, condition))
    # A head without a body: well short of the 1 KiB one.
    return {"headers": [condition], "answer_bytes": (0, FILES["1k.bin"] - 1)}


def with_latency(server, load):
    """wrk's options for a row that also gives the 99th percentile of latency."""
    return {"latency": True}


# The rows wrk measures: path, connections, Connection: close, and what checks
# the server's answer first and gives wrk's further options (None for none).
WRK_STEPS = {
    "ka1k": ("/1k.bin", 50, False, None),
    "c1000": ("/1k.bin", 1000, False, with_latency),
    "close1k": ("/1k.bin", 50, True, None),
    "notmod": ("/1k.bin", 50, False, revalidation_checked),
    "ka64k": ("/64k.bin", 16, False, None),
    "ka1m": ("/1m.bin", 16, False, None),
    "range64k": ("/1g.bin", 16, False, ranges_checked),
    "list": ("/dir10k/", 4, False, None),
}


def wrk_plan(step, server, load):
    """(path, connections, the further arguments of Load.wrk) of a step of
    WRK_STEPS against a started server, after its check."""
    path, conns, close, checked = WRK_STEPS[step]
    options = checked(server, load) if checked else {}
    return path, conns, dict(options, close=close)


def measure(step, server, load, args):
    d, w = args.duration, args.warmup
    if step in WRK_STEPS:
        path, conns, options = wrk_plan(step, server, load)
        if w > 0:
            load.wrk(server.name, path, conns, w, **options)
        rps = load.wrk(server.name, path, conns, d, **options)
        out = {step: rps}
        if options.get("latency"):
            out[step + "_p99"] = load.p99_ms
        if step == "ka64k":
            out["ka64k_mb"] = rps * FILES["64k.bin"] / 1e6
        if step == "ka1m":
            out["ka1m_mb"] = rps * FILES["1m.bin"] / 1e6
        if step == "list":
            code, size, _, _ = load.curl("/dir10k/")
            out["list_bytes"] = size
        return out
    if step == "get1g":
        code, size, speed, _ = load.curl("/1g.bin")
        if code != 200 or size != FILES["1g.bin"]:
            raise RuntimeError("%s: 1 GiB download gave %d, %d bytes" % (server.name, code, size))
        return {"get1g": speed / 1e6}
    if step == "idle":
        count = min(args.idle, server.max_connections() - 8)
        if count < args.idle:
            load.notes.append("%s holds at most %d connections here: %d idle ones measured"
                              % (server.name, server.max_connections(), count))
        load.latency_ms(3)  # warm the path once
        lat0 = load.latency_ms()
        before = server.rss_kib()
        holder = subprocess.Popen(
            ["taskset", "-c", load.cpus, sys.executable, os.path.join(HERE, "idle_hold.py"),
             "--port", str(PORT), "--count", str(count)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, preexec_fn=die_with_harness)
        try:
            line = holder.stdout.readline().split()
            if not line or line[0] != "ready":
                raise RuntimeError("%s: idle holder failed" % server.name)
            held = int(line[1])
            time.sleep(0.5)
            after = server.rss_kib()
            lat = load.latency_ms()
        finally:
            holder.stdin.close()
            tail = holder.stdout.read().split()
            holder.wait()
        if len(tail) == 2 and tail[1] != "0":
            load.notes.append("%s dropped %s of %d idle connections" % (server.name, tail[1], held))
        return {"idle_mem": (after - before) / max(held, 1), "lat0": lat0, "lat10k": lat}
    raise ValueError(step)


# ---------------------------------------------------------------- the table

def fmt(v, unit):
    if v is None:
        return "—"
    if unit in ("req/s", "pages/s", "bytes"):
        return "%d" % round(v)
    if unit == "MB/s":
        return "%d" % round(v) if v >= 100 else "%.1f" % v
    if unit == "KiB":
        return "%.2f" % v
    if unit == "ms":
        return "%.3f" % v
    return "%g" % v


def table(results, servers):
    """results: {row: {server: [values]}} -> markdown text."""
    peers = [s for s in servers if not is_ambrel(s)]
    ours = [s for s in servers if is_ambrel(s)]
    head = ["Row", "Unit"] + [server_label(s) for s in servers] + ["Best peer"]
    head += ["%s / best" % server_label(s) for s in reversed(ours)]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for key, label, unit, better, eligible in ROWS:
        row = results.get(key, {})
        cells = [label, unit + (" ↑" if better == "hi" else " ↓" if better == "lo" else "")]
        med = {}
        for s in servers:
            vals = row.get(s, [])
            if not vals:
                cells.append("—")
                continue
            med[s] = statistics.median(vals)
            if len(vals) > 1 and min(vals) != max(vals):
                cells.append("%s (%s–%s)" % (fmt(med[s], unit), fmt(min(vals), unit), fmt(max(vals), unit)))
            else:
                cells.append(fmt(med[s], unit))
        cand = [s for s in peers if s in med and (eligible is None or s in eligible)]
        best = None
        if better and cand:
            pick = max if better == "hi" else min
            best = pick(cand, key=lambda s: med[s])
        cells.append(server_label(best) if best else "—")
        for s in reversed(ours):
            if best and s in med and med[best]:
                cells.append("%.2f" % (med[s] / med[best]))
            else:
                cells.append("—")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ambrel", help="the Release build of the program")
    ap.add_argument("--servers", default=",".join(SERVER_LABELS))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--duration", type=float, default=4.0, help="seconds per wrk measurement")
    ap.add_argument("--warmup", type=float, default=1.0, help="seconds of wrk before each measurement")
    ap.add_argument("--idle", type=int, default=10000, help="idle connections held open")
    ap.add_argument("--steps", default=",".join(STEPS))
    ap.add_argument("--server-cpu", default="auto", help="a CPU number, or auto: the idlest")
    ap.add_argument("--load-cpus", default="auto", help="a taskset list, or auto: the next four idlest")
    ap.add_argument("--load-threads", type=int, default=4)
    variants.add_option(ap)
    ap.add_argument("--json", help="also write the raw figures here")
    ap.add_argument("--keep", action="store_true", help="keep the run directory")
    args = ap.parse_args()

    servers = [s for s in args.servers.split(",") if s] + args.variant
    if not args.ambrel:
        servers = [s for s in servers if not is_ambrel(s)]
    steps = [s for s in args.steps.split(",") if s]

    def stop_on_signal(signum, frame):
        raise SystemExit("stopped by signal %d" % signum)
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    setup_namespace()
    base = tempfile.mkdtemp(prefix="ambrel-bench.")
    os.chmod(base, 0o755)
    log("run directory", base)
    root = make_root(base)
    log("document root on tmpfs at", root)

    if args.server_cpu == "auto" or args.load_cpus == "auto":
        # The machine may be shared: keep clear of CPUs that others keep busy.
        picked = idlest_cpus(1 + args.load_threads)
        if args.server_cpu == "auto":
            args.server_cpu = str(picked.pop(0))
        else:
            picked = [c for c in picked if str(c) != args.server_cpu]
        if args.load_cpus == "auto":
            args.load_cpus = ",".join(str(c) for c in picked[:args.load_threads])
            if not args.load_cpus:
                args.load_cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))
                                          if str(c) != args.server_cpu) or args.server_cpu
    args.server_cpu = int(args.server_cpu)
    log("server on CPU %d, load on CPUs %s" % (args.server_cpu, args.load_cpus))
    load = Load(args.load_cpus, args.load_threads)
    objs = {s: Server(s, base, root, args.server_cpu, args.ambrel) for s in servers}
    results = {}
    started = time.monotonic()
    try:
        for rep in range(args.reps):
            for step in steps:
                k = (rep + steps.index(step)) % len(servers)
                order = servers[k:] + servers[:k]
                for s in order:
                    srv = objs[s]
                    try:
                        srv.start()
                        vals = measure(step, srv, load, args)
                    except Exception as e:  # a failing server loses that cell only
                        load.notes.append("rep %d %s %s: %s" % (rep + 1, step, s, e))
                        log("FAILED:", load.notes[-1])
                        vals = {}
                    finally:
                        srv.stop()
                    for key, v in vals.items():
                        results.setdefault(key, {}).setdefault(s, []).append(v)
                    log("%5.0fs rep %d %-8s %-13s %s" % (time.monotonic() - started, rep + 1, step, s,
                        " ".join("%s=%.4g" % kv for kv in vals.items())))
    finally:
        for srv in objs.values():
            srv.stop()
        subprocess.run(["umount", root], check=False)
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)

    minutes = (time.monotonic() - started) / 60
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "results": results, "notes": load.notes}, f, indent=1)
    print(table(results, servers))
    print()
    print("Medians of %d repetitions (min–max in brackets), %gs per wrk run after %gs of warm-up; "
          "each server pinned to CPU %d, load on CPUs %s; %.1f minutes."
          % (args.reps, args.duration, args.warmup, args.server_cpu, args.load_cpus, minutes))
    if load.notes:
        print()
        print("Notes:")
        for n in dict.fromkeys(load.notes):
            print("-", n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
