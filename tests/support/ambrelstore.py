#!/usr/bin/env python3
r"""The program's settings store and a run of the real program with chosen values,
shared by the end-to-end tests and the benchmarks.

The store is `ambrel.reg` beside the program: the registry's export layout in
UTF-8 ("REGEDIT4", one [key] section per key, "name"=value lines), as
store/regfile.cpp reads it. Its quoted texts take exactly two escapes, \\
and \", and nothing else after a backslash, so a root path such as
C:\web must be written "C:\\web"; a text may hold any other character,
line ends included, but the whole file must be valid UTF-8.

From Python:

    prog = Program(binary, program_dir, {"RC": root, "LC": True}, wrong_ips=["10.0.0.*"])
    prog.start()                  # waits until port 80 takes connections
    ...
    prog.stop()                   # SIGTERM; False when it had to be killed

From a shell script (NAME=VALUE pairs; --dword for numbers and flags):

    python3 tests/support/ambrelstore.py write-store DIR --text RC=/srv --dword HOS=1 --ip 10.0.0.*
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

# The key the program loads its settings from and the subkey of the banned ranges.
KEY = r"HKEY_LOCAL_MACHINE\Software\Norvale\Ambrel"
WRONG_IPS_KEY = KEY + r"\WrongIPs"
STORE_NAME = "ambrel.reg"
LOG_NAME = "ambrel.log"
PROGRAM_NAME = "ambrel"
# The program's standard output and error, kept beside it.
OUTPUT_NAME = "output.txt"
# The program listens on this port only.
PORT = 80
# The system bus the programs under test get: nothing listens there, so none is
# announced on the real network by the machine's avahi-daemon.
NO_SYSTEM_BUS = "unix:path=/nonexistent/ambrel-tests-system-bus"
# Nor do they send SSDP on the machine's network: the media server uses no interface.
NO_SSDP_INTERFACES = "none"


def quoted(text):
    """A text as the store writes it: in double quotes, with \\ and " escaped."""
    if not isinstance(text, str):
        raise TypeError("a stored text must be a str, not %r" % (text,))
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def value_line(name, value):
    """One "name"=value line. A str is stored as text; a bool or an int as a
    dword (a negative int as its 32-bit two's complement, as the program
    writes it)."""
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, int):
        if not -(1 << 31) <= value < (1 << 32):
            raise ValueError("%s: %d does not fit a dword" % (name, value))
        data = "dword:%08x" % (value & 0xFFFFFFFF)
    else:
        data = quoted(value)
    return "%s=%s" % (quoted(name), data)


def store_text(values=None, wrong_ips=None):
    """The whole store: the program's key with values ({name: value}, in their
    order), and with wrong_ips (a list of masks) the banned ranges as
    "IP0", "IP1", ... in the subkey, counted by "WrongIPListLen" unless values
    gives that count itself."""
    values = dict(values or {})
    if wrong_ips is not None:
        values.setdefault("WrongIPListLen", len(wrong_ips))
    lines = ["REGEDIT4", "", "[%s]" % KEY]
    lines += [value_line(name, value) for name, value in values.items()]
    if wrong_ips is not None:
        lines += ["", "[%s]" % WRONG_IPS_KEY]
        lines += [value_line("IP%d" % i, mask) for i, mask in enumerate(wrong_ips)]
    return "\n".join(lines) + "\n"


def write_store(program_dir, values=None, wrong_ips=None):
    """Writes the store into program_dir; its path."""
    text = store_text(values, wrong_ips)
    try:
        data = text.encode("utf-8")
    except UnicodeEncodeError as e:
        # A path decoded from bytes that are not UTF-8 (surrogate escapes): the
        # program would refuse the whole store.
        raise ValueError("the store must be UTF-8: %s" % e) from None
    path = os.path.join(program_dir, STORE_NAME)
    with open(path, "wb") as f:
        f.write(data)
    return path


def install(binary, program_dir):
    """Copies the program into program_dir; its path there. A copy, not a link:
    the program finds its directory (log and store) from its own resolved path."""
    os.makedirs(program_dir, exist_ok=True)
    path = os.path.join(program_dir, PROGRAM_NAME)
    shutil.copy2(binary, path)
    return path


def prepare(binary, program_dir, values=None, wrong_ips=None):
    """The program copied into program_dir with a store of these values beside
    it; its path there."""
    path = install(binary, program_dir)
    write_store(program_dir, values, wrong_ips)
    return path


def headless_env():
    """The environment without a display: the program falls back to Qt's
    offscreen platform and writes its message boxes to standard error; and
    without the machine's system bus."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = NO_SYSTEM_BUS
    env["AMBREL_SSDP_INTERFACES"] = NO_SSDP_INTERFACES
    return env


def wait_for(pred, timeout=15.0):
    """Polls pred until it holds or the time is up; its last answer."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def port_open(port=PORT):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class NotServing(RuntimeError):
    """A started server that ended (code is its exit status) or did not get
    ready in time (code is None)."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


def wait_serving(proc, ready, timeout=15.0):
    """Polls ready() until it holds; raises NotServing when proc ends first or
    the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise NotServing("exited at start with status %s" % proc.returncode, proc.returncode)
        if ready():
            return
        time.sleep(0.05)
    raise NotServing("not ready after %g s" % timeout)


def terminate(proc, timeout=15.0, group=False):
    """SIGTERM to proc (to its process group with group), then SIGKILL after
    timeout seconds. With group, also waits until the group's last process is
    gone. True when it ended on SIGTERM."""
    def send(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass

    send(signal.SIGTERM)
    try:
        proc.wait(timeout=timeout)
        ended = True
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        proc.wait()
        ended = False
    # Workers may outlive the group's leader for a moment.
    for _ in range(100 if group else 0):
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    return ended


class Program:
    """The real program copied into a program directory of its own, with a
    store of the given values beside it (see store_text), run without a display."""

    def __init__(self, binary, program_dir, values=None, wrong_ips=None):
        self.dir = program_dir
        self.path = prepare(binary, program_dir, values, wrong_ips)
        self.log_path = os.path.join(program_dir, LOG_NAME)
        self.output_path = os.path.join(program_dir, OUTPUT_NAME)
        self.proc = None

    def _read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def log_text(self):
        """The event log so far (the program writes it in UTF-8)."""
        return self._read(self.log_path)

    def output(self):
        """What the program wrote to standard output and error, message boxes included."""
        return self._read(self.output_path)

    def listening(self):
        """True once port 80 takes connections; the probe counts as a connection."""
        return port_open(PORT)

    def session_started(self):
        """True once the log holds the start-of-run line (needs LogSessions)."""
        return "Ambrel SESSION STARTED at " in self.log_text()

    def start(self, ready=None, timeout=15.0):
        """Starts the program from another directory, so that it has to find its
        own, and waits until ready() holds (by default: port 80 is open). When
        it does not, stops it and raises NotServing with its output and log."""
        ready = ready or self.listening
        with open(self.output_path, "ab") as out:
            self.proc = subprocess.Popen([self.path], cwd="/", env=headless_env(), stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT)
        try:
            wait_serving(self.proc, ready, timeout)
        except NotServing as e:
            self.stop()
            raise NotServing("the program did not start (%s)\n--- output\n%s--- log\n%s"
                             % (e, self.output(), self.log_text()), e.code) from None

    def stop(self, timeout=15.0):
        """SIGTERM, then SIGKILL after timeout; True when it ended on SIGTERM
        (also when it was not running)."""
        if self.proc is None:
            return True
        ended = terminate(self.proc, timeout)
        self.proc = None
        return ended

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _pairs(kind, convert):
    def parse(text):
        name, sep, value = text.partition("=")
        if not sep or not name:
            raise argparse.ArgumentTypeError("%s expects NAME=VALUE, not %r" % (kind, text))
        try:
            return name, convert(value)
        except ValueError:
            raise argparse.ArgumentTypeError("%s %s: %r is not a number" % (kind, name, value)) from None
    return parse


def main(argv=None):
    ap = argparse.ArgumentParser(description="Writes the program's settings store.")
    sub = ap.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write-store", help="write DIR/" + STORE_NAME + " with the values given, in order")
    w.add_argument("dir", help="the program's directory")
    w.add_argument("--text", action="append", dest="values", default=[], type=_pairs("--text", str),
                   metavar="NAME=TEXT", help="a text value (escaped as the store needs)")
    w.add_argument("--dword", action="append", dest="values", type=_pairs("--dword", lambda v: int(v, 0)),
                   metavar="NAME=N", help="a number or flag (0x.. for hex)")
    w.add_argument("--ip", action="append", dest="wrong_ips", metavar="MASK",
                   help="a banned range, stored as IP0, IP1, ... with their count")
    args = ap.parse_args(argv)
    try:
        write_store(args.dir, dict(args.values), args.wrong_ips)
    except (OSError, ValueError) as e:
        ap.exit(1, "%s: %s\n" % (ap.prog, e))
    return 0


if __name__ == "__main__":
    sys.exit(main())
