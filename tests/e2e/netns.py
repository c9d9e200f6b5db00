"""Running an end-to-end script inside a private network namespace of its own,
where the real program may listen on port 80 without touching the host's.

Importing it also puts tests/support on the module path, so that the scripts
can import ambrelstore (the settings store and the run of the program)."""

import os
import shutil
import socket
import subprocess
import sys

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
