#!/usr/bin/env python3
"""The announcement on the wire. Two private network namespaces joined by a
veth pair (10.201.0.1/24 and 10.201.0.2/24, multicast routed to the veth), so
that multicast stays between them: in the server's namespace, whose host name
is "ambrelbox", a system bus and an avahi-daemon of the test's own (only the
veth, no reflector, pid file and socket in the test's directory), the real
program on port 80 and the host in a process of its own (AMBREL_ANNOUNCEHOST,
driven as the Options dialog drives it); in the other, python3-zeroconf, an
mDNS implementation of its own with no daemon, browses _http._tcp.

It checks: the host started before the daemon is not available and is
announced once the daemon comes, with the daemon's host name; the real program
is found with its port, TXT path=/ and address, and answers there; the second
and third copies take Avahi's alternative names, the third on its --port; a
port changed at run time and Announce turned off and on are seen; avahi-browse
on the server's side sees the program; the daemon stopped takes every
announcement away while the program still serves, and started again brings
them back; SIGTERM withdraws a program's announcement within 2 s; a store with
Announce off announces nothing.

Usage: announce.py PATH-TO-AMBREL (as root; AMBREL_ANNOUNCEHOST names the helper)
Exit status 0 on success, 77 when skipped (not root, a tool or package
missing), 1 on failure."""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import netns  # first: it puts tests/support on the path
import ambrelstore

HOST_NAME = "ambrelbox"
SERVER_ADDRESS = "10.201.0.1"
CLIENT_ADDRESS = "10.201.0.2"
BASE_NAME = "Ambrel on " + HOST_NAME
SERVICE_TYPE = "_http._tcp.local."
GOODBYE_LIMIT = 2.0
# From the daemon's start to the announcement: its probes take about a second;
# a client that only tried again later would take the announcer's 10 s.
DAEMON_LIMIT = 6.0
BROWSE = "--browse"


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


# ---------------------------------------------------------------- the browser
def browse():
    """Runs in the client's namespace: prints a JSON line per change of the
    _http._tcp services seen (resolved: port, TXT, addresses, server), and
    answers "fetch URL" lines on standard input with the status and body."""
    import urllib.request
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

    out_lock = threading.Lock()

    def emit(**fields):
        with out_lock:
            print(json.dumps(fields), flush=True)

    zc = Zeroconf(interfaces=[CLIENT_ADDRESS], ip_version=IPVersion.V4Only)
    changes = queue.Queue()
    ServiceBrowser(zc, SERVICE_TYPE, handlers=[lambda zeroconf, service_type, name, state_change:
                                               changes.put((name, state_change))])

    def resolve():
        while True:
            name, change = changes.get()
            short = name[: -len("." + SERVICE_TYPE)] if name.endswith("." + SERVICE_TYPE) else name
            if change is ServiceStateChange.Removed:
                emit(event="removed", name=short)
                continue
            info = zc.get_service_info(SERVICE_TYPE, name, timeout=3000)
            if info is None:
                emit(event="unresolved", name=short)
                continue
            emit(event="seen", name=short, port=info.port, server=info.server,
                 addresses=info.parsed_addresses(),
                 txt={k.decode(): (v or b"").decode() for k, v in info.properties.items()})

    threading.Thread(target=resolve, daemon=True).start()
    emit(event="ready")
    for line in sys.stdin:
        url = line.split(" ", 1)[1].strip() if line.startswith("fetch ") else None
        if not url:
            continue
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                emit(event="fetched", url=url, status=answer.status, body=answer.read().decode(errors="replace"))
        except Exception as e:  # the failure is the answer
            emit(event="fetched", url=url, status=None, body=str(e))
    zc.close()


# ------------------------------------------------------------ the namespaces
class Lines:
    """A child's standard output, line by line, read on a thread of its own,
    each kept with the time it came."""

    def __init__(self, stream, parse):
        self.items = []
        self.cond = threading.Condition()
        self.parse = parse
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            item = self.parse(line.rstrip("\n"))
            if item is None:
                continue
            with self.cond:
                self.items.append((time.monotonic(), item))
                self.cond.notify_all()

    def wait(self, pred, timeout):
        """Waits until pred(items) gives something other than None or False; that, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                got = pred(self.items)
                if got:
                    return got
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


class Rig(netns.NamespacePair):
    def __init__(self, tmp, program, helper, zeroconf_python):
        super().__init__()
        self.tmp = tmp
        self.program = program
        self.helper = helper
        self.zeroconf_python = zeroconf_python
        self.bus_address = "unix:path=" + os.path.join(tmp, "system_bus_socket")
        self.avahi = None
        self.avahi_log = os.path.join(tmp, "avahi.log")

    def env(self, home):
        env = ambrelstore.headless_env()
        env.update(DBUS_SYSTEM_BUS_ADDRESS=self.bus_address, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_STATE_HOME=os.path.join(home, ".state"))
        return env

    def build(self):
        self.build_pair(HOST_NAME, SERVER_ADDRESS, CLIENT_ADDRESS)

        conf = os.path.join(self.tmp, "bus.conf")
        with open(conf, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""" % self.bus_address)
        self.spawn(self.server("dbus-daemon", "--nofork", "--config-file=" + conf),
                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "dbus.log"), "w"))
        if not ambrelstore.wait_for(lambda: os.path.exists(self.bus_address[len("unix:path="):]), 10):
            raise RuntimeError("the bus did not start")

        with open(os.path.join(self.tmp, "avahi-daemon.conf"), "w") as f:
            f.write("[server]\nhost-name=%s\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=veth0\n"
                    "enable-dbus=yes\n"
                    "[wide-area]\nenable-wide-area=no\n"
                    "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n"
                    "[reflector]\nenable-reflector=no\n" % HOST_NAME)
        os.makedirs(os.path.join(self.tmp, "run"))
        os.makedirs(os.path.join(self.tmp, "services"))

    def start_avahi(self):
        # Its pid file and socket (in /run/avahi-daemon) and its static services
        # are the test's: a mount namespace of its own binds them there.
        script = ("mount --bind {t}/run /run && mount --bind {t}/services /etc/avahi/services && "
                  "exec avahi-daemon -f {t}/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits"
                  .format(t=self.tmp))
        log = open(self.avahi_log, "a")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus_address)
        start = len(read(self.avahi_log))
        self.avahi = self.spawn(self.server("unshare", "-m", "--propagation", "private", "sh", "-c", script),
                                stdout=log, stderr=subprocess.STDOUT, env=env)
        if not ambrelstore.wait_for(lambda: "Server startup complete" in read(self.avahi_log)[start:]
                                    or self.avahi.poll() is not None, 15) or self.avahi.poll() is not None:
            raise RuntimeError("avahi-daemon did not start:\n" + read(self.avahi_log))

    def stop_avahi(self):
        self.avahi.send_signal(signal.SIGTERM)
        self.avahi.wait(timeout=15)
        self.avahi = None

    def browser(self):
        p = self.spawn(self.client(self.zeroconf_python, os.path.abspath(__file__), BROWSE),
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                       stderr=open(os.path.join(self.tmp, "browser.log"), "w"))
        lines = Lines(p.stdout, json.loads)
        if not lines.wait(lambda items: any(i["event"] == "ready" for _, i in items), 15):
            raise RuntimeError("the browser did not start:\n" + read(os.path.join(self.tmp, "browser.log")))
        return p, lines

    def start_program(self, name, values=None, args=()):
        d = os.path.join(self.tmp, name)
        path = ambrelstore.prepare(self.program, d, values or {})
        out = open(os.path.join(d, "output.txt"), "w")
        p = self.spawn(self.server(path, *args), cwd="/", env=self.env(d), stdin=subprocess.DEVNULL,
                       stdout=out, stderr=subprocess.STDOUT)
        log = os.path.join(d, ambrelstore.LOG_NAME)
        if not ambrelstore.wait_for(lambda: "SESSION STARTED" in read(log) or p.poll() is not None, 15) \
                or p.poll() is not None:
            raise RuntimeError("%s did not start:\n%s" % (name, read(os.path.join(d, "output.txt"))))
        return p

    def start_helper(self, port):
        d = os.path.join(self.tmp, "announcehost")
        os.makedirs(d, exist_ok=True)
        p = self.spawn(self.server(self.helper, d, str(port)), env=self.env(d), stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True, stderr=open(os.path.join(d, "stderr.txt"), "w"))

        def parse(line):
            parts = line.split("\t")
            if parts[0] != "state" or len(parts) != 6:
                return None
            return {"status": parts[1], "port": int(parts[2]), "host": parts[3], "name": parts[4], "error": parts[5]}
        return p, Lines(p.stdout, parse)

    def avahi_browse(self):
        """The resolved _http._tcp services avahi-browse sees on the server's side:
        {name: (host, address, port, txt)}."""
        r = self.run(self.server("avahi-browse", "-rpt", "_http._tcp"), check=False, timeout=20,
                     env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus_address))
        seen = {}
        for line in r.stdout.splitlines():
            f = line.split(";")
            if f[0] == "=" and len(f) >= 10:
                name = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), f[3])
                seen[name] = (f[6], f[7], int(f[8]), f[9])
        return seen


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except OSError:
        return ""


# ------------------------------------------------------------------ the view
def view(items):
    """What the browser sees now: {name: the last "seen" record}."""
    now = {}
    for _, i in items:
        if i["event"] == "seen":
            now[i["name"]] = i
        elif i["event"] == "removed":
            now.pop(i["name"], None)
    return now


def seen_with(name, port):
    return lambda items: (view(items).get(name) if view(items).get(name, {}).get("port") == port else None)


def gone(name, after):
    """The time the name's removal came, once it came after the given index of items."""
    return lambda items: next((t for t, i in items[after:] if i["event"] == "removed" and i["name"] == name), None)


def last_state(pred):
    return lambda items: items[-1][1] if items and pred(items[-1][1]) else None


def command(proc, line):
    proc.stdin.write(line + "\n")
    proc.stdin.flush()


def fetch(browser, seen, url):
    """The browser's GET of url from the client's side: the "fetched" record."""
    mark = len(seen.items)
    command(browser, "fetch " + url)
    return seen.wait(lambda items: next((i for _, i in items[mark:] if i["event"] == "fetched" and i["url"] == url),
                                        None), 10)


def time_to_goodbye(seen, name, act):
    """Seconds from act() to the browser's removal of name; None when it did not come."""
    mark = len(seen.items)
    sent = time.monotonic()
    act()
    t = seen.wait(gone(name, mark), GOODBYE_LIMIT + 3)
    return None if t is None else t - sent


def took_text(seconds):
    return "never" if seconds is None else "%.3f s" % seconds


class Checks:
    def __init__(self):
        self.failures = []
        self.notes = []
        self.t0 = time.monotonic()

    def check(self, ok, what, detail=""):
        stamp = "%6.2f s" % (time.monotonic() - self.t0)
        if ok:
            self.notes.append("%s  ok: %s" % (stamp, what))
        else:
            self.failures.append("%s  FAIL: %s %s" % (stamp, what, detail))
            print(self.failures[-1], flush=True)
        return ok


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == BROWSE:
        browse()
        return
    if os.geteuid() != 0:
        skip("needs root (network namespaces, a veth pair, mounts for avahi-daemon)")
    program = sys.argv[1]
    helper = os.environ.get("AMBREL_ANNOUNCEHOST", "")
    if not os.access(helper, os.X_OK):
        skip("AMBREL_ANNOUNCEHOST does not name the helper program")
    missing = [t for t in ("unshare", "nsenter", "ip", "sysctl", "mount", "dbus-daemon", "avahi-daemon", "avahi-browse")
               if shutil.which(t) is None]
    if missing:
        skip("missing %s (scripts/test.sh installs avahi-daemon, avahi-utils, dbus, iproute2)" % ", ".join(missing))
    zeroconf_python = next((py for py in (sys.executable, "/usr/bin/python3")
                            if os.access(py, os.X_OK) and subprocess.run(
                                [py, "-c", "import zeroconf"], capture_output=True).returncode == 0), None)
    if zeroconf_python is None:
        skip("python3-zeroconf is missing (scripts/test.sh installs it)")

    tmp = tempfile.mkdtemp(prefix="ambrel-announce-")
    os.chmod(tmp, 0o755)
    rig = Rig(tmp, program, helper, zeroconf_python)
    c = Checks()
    try:
        rig.build()
        browser, seen = rig.browser()
        root = os.path.join(tmp, "root")
        os.makedirs(root)
        with open(os.path.join(root, "hello.txt"), "w") as f:
            f.write("hello")

        # The host comes up on a bus without the daemon, and is announced when the daemon comes.
        helper_proc, states = rig.start_helper(8081)
        c.check(states.wait(last_state(lambda s: s["status"] == "not-available"), 10),
                "no daemon on the bus: not available", states.items)
        rig.start_avahi()
        start = time.monotonic()
        got = states.wait(last_state(lambda s: s["status"] == "announced"), 15)
        took = time.monotonic() - start
        c.check(got and got["name"] == BASE_NAME and got["host"] == HOST_NAME + ".local" and got["port"] == 8081,
                "the daemon came: announced as %r on %s with the daemon's host name" % (BASE_NAME, 8081),
                states.items[-3:])
        # The client waits on the bus for the daemon, not for a try again later.
        c.check(took < DAEMON_LIMIT, "within %g s of the daemon (%.2f s)" % (DAEMON_LIMIT, took))
        c.check(seen.wait(seen_with(BASE_NAME, 8081), 10), "the browser sees the host's service", seen.items)

        # The real program, second with the name: Avahi's alternative.
        values = {"RC": "C:" + root.replace("/", "\\")}
        start = time.monotonic()
        first = rig.start_program("first", values)
        second_name = BASE_NAME + " #2"
        info = seen.wait(seen_with(second_name, 80), 15)
        c.check(info is not None, "the program is seen as %r on port 80 (%.2f s)"
                % (second_name, time.monotonic() - start), view(seen.items))
        if info:
            c.check(info["txt"] == {"path": "/"}, "TXT path=/", info["txt"])
            c.check(info["addresses"] == [SERVER_ADDRESS], "its address is the server's", info["addresses"])
            c.check(info["server"] == HOST_NAME + ".local.", "its host is the daemon's", info["server"])
            url = "http://%s:%d/hello.txt" % (info["addresses"][0], info["port"])
            got = fetch(browser, seen, url)
            c.check(got and got["status"] == 200 and got["body"] == "hello", "what was found answers: " + url, got)
        on_server = rig.avahi_browse()
        c.check(on_server.get(second_name) == (HOST_NAME + ".local", SERVER_ADDRESS, 80, '"path=/"'),
                "avahi-browse on the server's side sees the program", on_server)
        # Announce off in the store: never seen while the rest goes on.
        quiet = rig.start_program("quiet", dict(values, Announce=False), ["--port", "8070"])

        # A third copy, on its own --port: the next name, that port.
        third = rig.start_program("third", values, ["--port", "8080"])
        third_name = BASE_NAME + " #3"
        c.check(seen.wait(seen_with(third_name, 8080), 15), "a third copy is %r on its --port 8080" % third_name,
                view(seen.items))
        t = time_to_goodbye(seen, third_name, lambda: third.send_signal(signal.SIGTERM))
        c.check(t is not None and t < GOODBYE_LIMIT, "SIGTERM: gone from the browser within %g s (%s)"
                % (GOODBYE_LIMIT, took_text(t)))
        c.check(third.wait(timeout=15) == 0, "the third copy ends on SIGTERM")
        c.check(BASE_NAME in view(seen.items) and second_name in view(seen.items), "the others stay", view(seen.items))

        # What the Options dialog does: a new port, Announce off and on.
        command(helper_proc, "port 8082")
        c.check(states.wait(last_state(lambda s: s["status"] == "announced" and s["port"] == 8082), 10),
                "a new port: announced again, on 8082", states.items[-3:])
        c.check(seen.wait(seen_with(BASE_NAME, 8082), 10), "the browser sees the new port", view(seen.items))
        t = time_to_goodbye(seen, BASE_NAME, lambda: command(helper_proc, "announce 0"))
        c.check(t is not None and t < GOODBYE_LIMIT, "Announce off: withdrawn (%s)" % took_text(t))
        c.check(states.wait(last_state(lambda s: s["status"] == "off"), 5), "Announce off: the state is off")
        command(helper_proc, "announce 1")
        c.check(seen.wait(seen_with(BASE_NAME, 8082), 10) and
                states.wait(last_state(lambda s: s["status"] == "announced"), 5),
                "Announce on: announced again", states.items[-3:])

        # The daemon goes: every announcement with it, the serving goes on; it comes back, and they do.
        mark = len(seen.items)
        rig.stop_avahi()
        c.check(seen.wait(lambda items: gone(BASE_NAME, mark)(items) and gone(second_name, mark)(items), 5),
                "the daemon stopped: the announcements are gone", view(seen.items))
        c.check(states.wait(last_state(lambda s: s["status"] == "not-available"), 5),
                "the daemon stopped: not available", states.items[-3:])
        fetched = fetch(browser, seen, "http://%s/hello.txt" % SERVER_ADDRESS)
        c.check(fetched and fetched["status"] == 200 and first.poll() is None, "and the program still serves", fetched)
        rig.start_avahi()
        start = time.monotonic()
        both = seen.wait(lambda items: set(view(items)) == {BASE_NAME, second_name} and
                         sorted(i["port"] for i in view(items).values()) == [80, 8082], 20)
        took = time.monotonic() - start
        c.check(both and took < DAEMON_LIMIT, "the daemon back: both announced again within %g s (%.2f s)"
                % (DAEMON_LIMIT, took), view(seen.items))
        c.check(states.wait(last_state(lambda s: s["status"] == "announced"), 10),
                "the daemon back: announced", states.items[-3:])

        # SIGTERM: the goodbye.
        name = next((n for n, i in view(seen.items).items() if i["port"] == 80), second_name)
        t = time_to_goodbye(seen, name, lambda: first.send_signal(signal.SIGTERM))
        c.check(t is not None and t < GOODBYE_LIMIT, "SIGTERM: the program is gone from the browser within %g s (%s)"
                % (GOODBYE_LIMIT, took_text(t)))
        c.check(first.wait(timeout=15) == 0, "the program ends on SIGTERM")

        ever = [i for _, i in seen.items if i["event"] == "seen" and i["port"] == 8070]
        c.check(not ever and not any(p == 8070 for _, _, p, _ in rig.avahi_browse().values()),
                "a store with Announce off: nothing announced", ever)
        quiet.send_signal(signal.SIGTERM)
        c.check(quiet.wait(timeout=15) == 0, "and that copy ends on SIGTERM")

        helper_proc.stdin.close()
        c.check(helper_proc.wait(timeout=15) == 0, "the host ends at the end of its input")
        c.check(seen.wait(lambda items: not view(items), GOODBYE_LIMIT + 3), "and nothing is left announced",
                view(seen.items))
        joined = re.findall(r"Joining mDNS multicast group on interface (\S+)", read(rig.avahi_log))
        c.check(joined and set(joined) == {"veth0.IPv4"}, "avahi-daemon used the veth alone", joined)
    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
        c.failures.append("setup: %s" % e)
    finally:
        rig.close()
        logs = {name: read(os.path.join(tmp, name)) for name in ("avahi.log", "browser.log", "dbus.log")}
        shutil.rmtree(tmp, ignore_errors=True)

    print("\n".join(c.notes))
    if c.failures:
        print("\n".join(c.failures))
        for name, text in logs.items():
            print("--- %s\n%s" % (name, text[-4000:]))
        sys.exit(1)
    print("announce: %d checks held in %.1f s" % (len(c.notes), time.monotonic() - c.t0))


if __name__ == "__main__":
    main()
