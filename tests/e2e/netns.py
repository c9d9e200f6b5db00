"""Running an end-to-end script inside a private network namespace of its own,
where the real program may listen on port 80 without touching the host's.

Importing it also puts tests/support on the module path, so that the scripts
can import ambrelstore (the settings store and the run of the program)."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))

INSIDE = "--inside"


def run_inside(script, program):
    """Runs `script --inside program` in a new network namespace and exits with
    its status; exits 77 (skipped) when no namespace can be made here."""
    if shutil.which("unshare") is None:
        print("SKIP: unshare is not available")
        sys.exit(77)
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    probe = subprocess.run(["unshare", *flags, "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: cannot make a network namespace here:", probe.stderr.decode().strip())
        sys.exit(77)
    cmd = ["unshare", *flags, sys.executable, os.path.abspath(script), INSIDE, program]
    sys.exit(subprocess.run(cmd).returncode)


def bring_up_loopback():
    for cmd in (["ip", "link", "set", "lo", "up"], ["ifconfig", "lo", "up"]):
        if shutil.which(cmd[0]) and subprocess.run(cmd, capture_output=True).returncode == 0:
            return
    raise SystemExit("cannot bring up the loopback interface")


def program_inside(script):
    """The program's path once script runs inside its namespace, with loopback
    up. Called from outside, it runs script inside one and does not return."""
    if len(sys.argv) >= 3 and sys.argv[1] == INSIDE:
        bring_up_loopback()
        return sys.argv[2]
    run_inside(script, sys.argv[1])


def request_from(source, request, timeout=5.0):
    """Connects from the source address (a loopback address) to port 80, sends
    the request and reads until the server closes or the time is up. Gives the
    client port and the bytes received."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", 80))
        port = s.getsockname()[1]
        got = b""
        try:
            s.sendall(request)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (ConnectionResetError, BrokenPipeError, socket.timeout):
            pass
        return port, got
    finally:
        s.close()


LIBC = ctypes.CDLL("libc.so.6", use_errno=True)


def die_with_parent():
    """A child of the test is killed when the test goes, however it goes."""
    LIBC.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class NamespacePair:
    """Two private network namespaces joined by a veth pair (veth0 in the
    server's, veth1 in the client's), IPv4 alone, multicast routed to the veth,
    so that multicast stays between them; the server's has a host name of its
    own. Needs root. The children it spawns go with the test."""

    def __init__(self):
        self.children = []

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, preexec_fn=die_with_parent, **kw)
        self.children.append(p)
        return p

    def run(self, argv, check=True, **kw):
        r = subprocess.run(argv, capture_output=True, text=True, **kw)
        if check and r.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def server(self, *argv):
        return ["nsenter", "-t", str(self.server_ns.pid), "-n", "-u", *argv]

    def client(self, *argv):
        return ["nsenter", "-t", str(self.client_ns.pid), "-n", *argv]

    def build_pair(self, host_name, server_address, client_address):
        # Holders of the two namespaces; the server's has its own host name too.
        self.server_ns = self.spawn(["unshare", "-n", "-u", "sleep", "3600"])
        self.client_ns = self.spawn(["unshare", "-n", "sleep", "3600"])
        for _ in range(100):
            if all(os.readlink("/proc/%d/ns/net" % p.pid) != os.readlink("/proc/self/ns/net")
                   for p in (self.server_ns, self.client_ns)):
                break
            time.sleep(0.02)
        self.run(["nsenter", "-t", str(self.server_ns.pid), "-u", "hostname", host_name])
        for side in (self.server, self.client):
            # IPv4 alone: nothing goes out but what the test looks at.
            self.run(side("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"))
            self.run(side("ip", "link", "set", "lo", "up"))
        self.run(self.server("ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1",
                             "netns", "/proc/%d/ns/net" % self.client_ns.pid))
        for side, dev, address in ((self.server, "veth0", server_address), (self.client, "veth1", client_address)):
            self.run(side("ip", "addr", "add", address + "/24", "dev", dev))
            self.run(side("ip", "link", "set", dev, "up"))
            self.run(side("ip", "route", "add", "224.0.0.0/4", "dev", dev))

    def close(self):
        for p in reversed(self.children):
            if p.poll() is None:
                try:
                    p.send_signal(signal.SIGTERM)
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
