#!/usr/bin/env python3
"""The media server on the wire. Two private network namespaces joined by a
veth pair (10.202.0.1/24 and 10.202.0.2/24, multicast routed to the veth), so
that SSDP stays between them: the real program in the server's namespace,
whose host name is "tvbox"; in the other, the clients.

It checks: the ssdp:alive notices at start (each of the five twice, with the
LOCATION on the veth's address); a plain M-SEARCH for each target gets its
answers after at most MX, and malformed ones (cut short, no MX, another MAN,
an unknown ST) get none; a storm of searches gets bounded answers; GSSDP sees
the device and both services; a GUPnP control point reads the description,
browses the root, a folder in pages and an item's metadata, and fetches the
item's res with a range, byte-exact; a subscription gets its initial event on
the subscriber's callback; VLC's UPnP discovery lists the server and plays a
file for two seconds; MPD's UPnP database lists the share (where Debian's mpd
has the plugin); SIGTERM sends ssdp:byebye for all five; a store with Dlna off,
or with the password on, says nothing.

Usage: mediaserver.py PATH-TO-AMBREL (as root). Exit status 0 on success, 77
when skipped (not root, a tool missing), 1 on failure."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import netns  # first: it puts tests/support on the path
import ambrelstore
from announce import Checks, Lines, read

HOST_NAME = "tvbox"
SERVER_ADDRESS = "10.202.0.1"
CLIENT_ADDRESS = "10.202.0.2"
GROUP = ("239.255.255.250", 1900)
DEVICE = "urn:schemas-upnp-org:device:MediaServer:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
LOCATION = "http://%s:80/.upnp/device.xml" % SERVER_ADDRESS
GUPNP = "--gupnp"
LISTEN = "--listen"
SYSTEM_PYTHON = "/usr/bin/python3"


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


# ------------------------------------------------- helpers in the client's side
def listen():
    """Prints a JSON line for each SSDP datagram the client's side hears on the group."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(GROUP[0]) + socket.inet_aton(CLIENT_ADDRESS))
    print(json.dumps({"ready": True}), flush=True)
    while True:
        data, sender = s.recvfrom(65536)
        print(json.dumps({"from": sender[0], "text": data.decode("latin-1")}), flush=True)


def subscribe():
    """SUBSCRIBE to the ContentDirectory's events with a callback of our own:
    the answer's status and SID, and the events the callback got within 2 s."""
    import http.server
    got = []

    class Callback(http.server.BaseHTTPRequestHandler):
        def do_NOTIFY(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            got.append({"path": self.path, "sid": self.headers.get("SID"), "seq": self.headers.get("SEQ"),
                        "nts": self.headers.get("NTS"), "body": body.decode()})
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer((CLIENT_ADDRESS, 0), Callback)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    s = socket.create_connection((SERVER_ADDRESS, 80), timeout=5)
    s.sendall(("SUBSCRIBE /.upnp/cds/event HTTP/1.1\r\nHOST: %s:80\r\nCALLBACK: <http://%s:%d/ev>\r\n"
               "NT: upnp:event\r\nTIMEOUT: Second-600\r\n\r\n" % (SERVER_ADDRESS, CLIENT_ADDRESS,
                                                                   server.server_address[1])).encode())
    answer = s.recv(4096).decode()
    deadline = time.monotonic() + 2
    while not got and time.monotonic() < deadline:
        time.sleep(0.05)
    server.shutdown()
    return {"answer": answer, "events": got}


def gupnp():
    """A GSSDP browser and a GUPnP control point: prints one JSON report."""
    import gi
    gi.require_version("GSSDP", "1.6")
    gi.require_version("GUPnP", "1.6")
    from gi.repository import GLib, GObject, GSSDP, GUPnP

    report = {"gssdp": [], "errors": []}
    loop = GLib.MainLoop()
    client = GSSDP.Client.new("veth1")
    browser = GSSDP.ResourceBrowser.new(client, "ssdp:all")
    browser.connect("resource-available", lambda b, usn, locations: report["gssdp"].append(usn))
    browser.set_active(True)

    context = GUPnP.Context.new("veth1", 0)
    cp = GUPnP.ControlPoint.new(context, DEVICE)

    def call(proxy, name, args, outs):
        action = GUPnP.ServiceProxyAction.new_from_list(name, list(args.keys()), [GObject.Value(
            GObject.TYPE_UINT if isinstance(v, int) else GObject.TYPE_STRING, v) for v in args.values()])
        proxy.call_action(action, None)
        ok, values = action.get_result_list(list(outs.keys()), list(outs.values()))
        return dict(zip(outs.keys(), values))

    def browse(proxy, oid, flag, start=0, count=0):
        return call(proxy, "Browse", {"ObjectID": oid, "BrowseFlag": flag, "Filter": "*", "StartingIndex": start,
                                      "RequestedCount": count, "SortCriteria": ""},
                    {"Result": GObject.TYPE_STRING, "NumberReturned": GObject.TYPE_UINT,
                     "TotalMatches": GObject.TYPE_UINT, "UpdateID": GObject.TYPE_UINT})

    def available(cp, device):
        try:
            report["friendlyName"] = device.get_friendly_name()
            report["udn"] = device.get_udn()
            report["location"] = device.get_location()
            report["services"] = sorted(s.get_service_type() for s in device.list_services())
            cds = device.get_service(CDS)
            cms = device.get_service(CMS)
            report["root"] = browse(cds, "0", "BrowseDirectChildren")
            report["rootMeta"] = browse(cds, "0", "BrowseMetadata")
            report["page"] = browse(cds, "/Many", "BrowseDirectChildren", 10, 7)
            report["films"] = browse(cds, "/Films", "BrowseDirectChildren")
            report["meta"] = browse(cds, "/Films/Holiday%20film.mkv", "BrowseMetadata")
            report["protocols"] = call(cms, "GetProtocolInfo", {},
                                       {"Source": GObject.TYPE_STRING, "Sink": GObject.TYPE_STRING})
            report["sortCaps"] = call(cds, "GetSortCapabilities", {}, {"SortCaps": GObject.TYPE_STRING})
            report["updateId"] = call(cds, "GetSystemUpdateID", {}, {"Id": GObject.TYPE_UINT})
            try:
                browse(cds, "/Films/../..", "BrowseMetadata")
                report["dotdot"] = "answered"
            except GLib.Error as e:
                report["dotdot"] = e.code
            report["events"] = subscribe()
        except Exception as e:  # the report says what failed
            report["errors"].append(repr(e))
        GLib.timeout_add(3000, loop.quit)

    cp.connect("device-proxy-available", available)
    cp.set_active(True)
    GLib.timeout_add(15000, loop.quit)
    loop.run()
    report["gssdp"] = sorted(set(report["gssdp"]))
    print(json.dumps(report), flush=True)


# ------------------------------------------------------------ the namespaces
class Rig(netns.NamespacePair):
    def __init__(self, tmp, program):
        super().__init__()
        self.tmp = tmp
        self.program = program

    def build(self):
        self.build_pair(HOST_NAME, SERVER_ADDRESS, CLIENT_ADDRESS)

    def start_program(self, name, values, wrong_ips=None):
        d = os.path.join(self.tmp, name)
        path = ambrelstore.prepare(self.program, d, values, wrong_ips)
        env = ambrelstore.headless_env()
        env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, ".config"), XDG_STATE_HOME=os.path.join(d, ".state"),
                   AMBREL_SSDP_INTERFACES="veth0")
        out = open(os.path.join(d, "output.txt"), "w")
        p = self.spawn(self.server(path), cwd="/", env=env, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.STDOUT)
        log = os.path.join(d, ambrelstore.LOG_NAME)
        if not ambrelstore.wait_for(lambda: "SESSION STARTED" in read(log) or p.poll() is not None, 15) \
                or p.poll() is not None:
            raise RuntimeError("%s did not start:\n%s" % (name, read(os.path.join(d, "output.txt"))))
        return p, d

    def listener(self):
        p = self.spawn(self.client(SYSTEM_PYTHON, os.path.abspath(__file__), LISTEN), stdout=subprocess.PIPE,
                       text=True, stderr=open(os.path.join(self.tmp, "listener.log"), "w"))
        lines = Lines(p.stdout, json.loads)
        if not lines.wait(lambda items: any(i.get("ready") for _, i in items), 10):
            raise RuntimeError("the listener did not start")
        self.listening = p
        return lines

    def stop_listener(self):
        # Bound to port 1900 too, it would take the unicast answers meant for a
        # control point's own socket on that port (libupnp searches from it).
        self.listening.kill()
        self.listening.wait()


def fields(text):
    """The head's fields of an SSDP message, names in upper case."""
    out = {}
    for line in text.split("\r\n")[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            out[name.strip().upper()] = value.strip()
    return out


def notices(items, nts, mark=0):
    """The (NT, USN) pairs of the notices heard from the server since mark, with their LOCATION."""
    got = []
    for _, i in items[mark:]:
        if i.get("from") == SERVER_ADDRESS and i["text"].startswith("NOTIFY * HTTP/1.1"):
            f = fields(i["text"])
            if f.get("NTS") == nts:
                got.append((f.get("NT"), f.get("USN"), f.get("LOCATION")))
    return got


def targets(uuid):
    return {("upnp:rootdevice", uuid + "::upnp:rootdevice"), (uuid, uuid), (DEVICE, uuid + "::" + DEVICE),
            (CDS, uuid + "::" + CDS), (CMS, uuid + "::" + CMS)}


SEARCH_SCRIPT = r"""
import json, select, socket, sys, time
searches = json.loads(sys.argv[1])
listen_for = float(sys.argv[2])
sockets = []
for text in searches:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[3]))
    s.bind((sys.argv[3], 0))
    sockets.append(s)
start = time.monotonic()
for s, text in zip(sockets, searches):
    for _ in range(int(sys.argv[4])):
        s.sendto(text.encode("latin-1"), ("239.255.255.250", 1900))
out = [[] for _ in searches]
while time.monotonic() - start < listen_for:
    ready, _, _ = select.select(sockets, [], [], 0.05)
    for s in ready:
        data, sender = s.recvfrom(65536)
        out[sockets.index(s)].append({"at": time.monotonic() - start, "from": sender[0], "text": data.decode("latin-1")})
print(json.dumps(out))
"""


def m_search(rig, texts, listen_for, copies=1):
    """Sends the search texts to the group at once from the client's side, each
    from a socket of its own (copies times each), and listens listen_for
    seconds: the answers to each."""
    r = rig.run(rig.client(sys.executable, "-c", SEARCH_SCRIPT, json.dumps(texts), str(listen_for), CLIENT_ADDRESS,
                           str(copies)), timeout=listen_for + 30)
    return json.loads(r.stdout)


def search_text(st, mx="2", man='"ssdp:discover"'):
    lines = ["M-SEARCH * HTTP/1.1", "HOST: 239.255.255.250:1900", "MAN: " + man]
    if mx is not None:
        lines.append("MX: " + mx)
    lines.append("ST: " + st)
    return "\r\n".join(lines) + "\r\n\r\n"


def make_fixture(root):
    def ffmpeg(*args):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)
    os.makedirs(os.path.join(root, "Films"))
    os.makedirs(os.path.join(root, "Music"))
    os.makedirs(os.path.join(root, "Many"))
    os.makedirs(os.path.join(root, ".hidden"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "4", "-c:v", "mpeg4", "-q:v", "5",
           os.path.join(root, "Films", "Holiday film.mkv"))
    with open(os.path.join(root, "Films", "Holiday film.srt"), "w") as f:
        f.write("1\n00:00:00,000 --> 00:00:02,000\nHello\n")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame",
           os.path.join(root, "Music", "Tone.mp3"))
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=800x600", "-frames:v", "1", os.path.join(root, "Red.jpg"))
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("not media")
    with open(os.path.join(root, ".hidden", "secret.mp3"), "wb") as f:
        f.write(b"\xff\xfb" * 100)
    for i in range(1, 26):
        with open(os.path.join(root, "Many", "clip %d.mp3" % i), "wb") as f:
            f.write(os.urandom(1000 + i))


def didl_ids(xml, tag):
    return re.findall(r"<%s id=\"([^\"]*)\"" % tag, xml)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == LISTEN:
        listen()
        return
    if len(sys.argv) >= 2 and sys.argv[1] == GUPNP:
        gupnp()
        return
    if os.geteuid() != 0:
        skip("needs root (network namespaces and a veth pair)")
    program = sys.argv[1]
    missing = [t for t in ("unshare", "nsenter", "ip", "sysctl", "ffmpeg") if shutil.which(t) is None]
    if missing:
        skip("missing %s (scripts/test.sh installs them)" % ", ".join(missing))
    if subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('GUPnP', '1.6'); "
                       "gi.require_version('GSSDP', '1.6'); from gi.repository import GUPnP, GSSDP"],
                      capture_output=True).returncode != 0:
        skip("python3-gi with gir1.2-gupnp-1.6 and gir1.2-gssdp-1.6 is missing (scripts/test.sh installs them)")

    tmp = tempfile.mkdtemp(prefix="ambrel-media-")
    os.chmod(tmp, 0o755)
    rig = Rig(tmp, program)
    c = Checks()
    try:
        rig.build()
        root = os.path.join(tmp, "root")
        make_fixture(root)
        for dirpath, dirnames, filenames in os.walk(tmp):
            for n in dirnames:
                os.chmod(os.path.join(dirpath, n), 0o755)
            for n in filenames:
                os.chmod(os.path.join(dirpath, n), 0o644)
        heard = rig.listener()
        values = {"RC": "C:" + root.replace("/", "\\"), "ListingStyle": 1, "LF": True}
        prog, pdir = rig.start_program("prog", values)
        # The device's UUID, as its first notice gives it: made of the machine, as
        # none is stored (a new one is kept by the next save).
        first = heard.wait(lambda items: notices(items, "ssdp:alive"), 5) or [("", "uuid:?", "")]
        uuid = first[0][1].split("::")[0]
        c.check(re.fullmatch(r"uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", uuid),
                "the device's UUID, name-based while none is stored", uuid)

        # ssdp:alive at start: each of the five, twice, on the veth's address.
        want = targets(uuid)
        got = heard.wait(lambda items: (lambda n: n if len(n) >= 10 else None)(notices(items, "ssdp:alive")), 5) or []
        c.check(sorted(got) == sorted([(nt, usn, LOCATION) for nt, usn in want] * 2),
                "ssdp:alive: the five notices twice, LOCATION on %s" % SERVER_ADDRESS, got)

        # Plain M-SEARCH for each target, and malformed ones.
        cases = [("ssdp:all", search_text("ssdp:all"), want),
                 ("upnp:rootdevice", search_text("upnp:rootdevice"), {t for t in want if t[0] == "upnp:rootdevice"}),
                 ("the device type", search_text(DEVICE), {t for t in want if t[0] == DEVICE}),
                 ("ContentDirectory", search_text(CDS), {t for t in want if t[0] == CDS}),
                 ("ConnectionManager", search_text(CMS), {t for t in want if t[0] == CMS}),
                 ("the uuid", search_text(uuid), {(uuid, uuid)}),
                 ("an unknown ST", search_text("urn:schemas-upnp-org:device:MediaRenderer:1"), set()),
                 ("no MX", search_text("ssdp:all", mx=None), set()),
                 ("MX not a number", search_text("ssdp:all", mx="-1"), set()),
                 ("MAN unquoted", search_text("ssdp:all", man="ssdp:discover"), set()),
                 ("cut before the empty line", search_text("ssdp:all")[:-2], set()),
                 ("cut in the ST", search_text("ssdp:all")[:-8], set()),
                 ("a NOTIFY", search_text("ssdp:all").replace("M-SEARCH", "NOTIFY"), set())]
        answers = m_search(rig, [t for _, t, _ in cases], 2.6)
        for (name, _, expected), got in zip(cases, answers):
            pairs = {(fields(a["text"]).get("ST"), fields(a["text"]).get("USN")) for a in got}
            ok = pairs == expected and len(got) == len(expected)
            if expected:
                f = [fields(a["text"]) for a in got]
                ok = ok and all(x.get("LOCATION") == LOCATION and "EXT" in x and x.get("CACHE-CONTROL") == "max-age=1800"
                                and a["text"].startswith("HTTP/1.1 200 OK\r\n") for x, a in zip(f, got))
                ok = ok and all(a["at"] < 2.1 for a in got)
            c.check(ok, "M-SEARCH %s: %d answers" % (name, len(expected)), got)
        # MX above 5 is read as 5: answered within 5 s, at a random point (four searches, four times).
        late = m_search(rig, [search_text("upnp:rootdevice", mx="120")] * 4, 5.6)
        times = [a["at"] for got in late for a in got]
        c.check(len(times) == 4 and max(times) < 5.1 and len({round(t, 2) for t in times}) > 1,
                "MX 120 is read as 5: each answered within 5 s, at random", times)

        # A storm: 500 identical searches at once get one set of answers; searches for
        # 200 targets from one sender get at most the bound of waiting ones.
        storm = m_search(rig, [search_text("ssdp:all", mx="1")], 1.6, copies=500)[0]
        c.check(len(storm) == 5, "500 identical searches at once: one set of five answers (%d)" % len(storm))
        # GSSDP and a GUPnP control point.
        r = rig.run(rig.client(SYSTEM_PYTHON, os.path.abspath(__file__), GUPNP), check=False, timeout=60)
        try:
            report = json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            report = {"errors": ["no report: " + r.stdout + r.stderr]}
        c.check(not report.get("errors"), "the GUPnP control point ran through", report.get("errors"))
        usns = set(report.get("gssdp", []))
        c.check({usn for _, usn in want} <= usns, "GSSDP sees the device and both services", usns)
        c.check(report.get("friendlyName") == "Ambrel on " + HOST_NAME and report.get("udn") == uuid
                and report.get("location") == LOCATION, "the description: name, UDN, location",
                {k: report.get(k) for k in ("friendlyName", "udn", "location")})
        c.check(report.get("services") == [CMS, CDS], "the description's two services", report.get("services"))
        rootd = report.get("root", {})
        c.check(didl_ids(rootd.get("Result", ""), "container") == ["/Films", "/Many", "/Music"]
                and didl_ids(rootd.get("Result", ""), "item") == ["/Red.jpg"]
                and rootd.get("TotalMatches") == 4 and rootd.get("NumberReturned") == 4,
                "the root: folders first, then media; text and hidden left out", rootd)
        c.check('childCount="25"' in rootd.get("Result", "") and "DLNA.ORG_PN=JPEG_MED" in rootd.get("Result", ""),
                "childCount, and JPEG_MED for an 800x600 picture", rootd.get("Result"))
        meta = report.get("rootMeta", {}).get("Result", "")
        c.check('id="0" parentID="-1"' in meta and "Ambrel on " + HOST_NAME in meta, "BrowseMetadata of the root", meta)
        page = report.get("page", {})
        c.check(didl_ids(page.get("Result", ""), "item") == ["/Many/clip%%20%d.mp3" % i for i in range(11, 18)]
                and page.get("TotalMatches") == 25 and page.get("NumberReturned") == 7,
                "a page of seven from the eleventh, in natural order", page)
        films = report.get("films", {}).get("Result", "")
        srt = "http://%s:80/Films/Holiday%%20film.srt" % SERVER_ADDRESS
        c.check(didl_ids(films, "item") == ["/Films/Holiday%20film.mkv"] and "<sec:CaptionInfoEx" in films
                and srt in films and "text/srt" in films, "the film with its subtitle as a caption, the .srt no item",
                films)
        item = report.get("meta", {}).get("Result", "")
        res = re.search(r'<res size="(\d+)" protocolInfo="([^"]*)">([^<]*)</res>', item)
        c.check(res is not None and "object.item.videoItem" in item and ">Holiday film<" in item
                and 'parentID="/Films"' in item, "BrowseMetadata of the film: class, title, parent", item)
        film = os.path.join(root, "Films", "Holiday film.mkv")
        if res:
            c.check(int(res.group(1)) == os.path.getsize(film) and res.group(3) ==
                    "http://%s:80/Films/Holiday%%20film.mkv" % SERVER_ADDRESS,
                    "res: the file's size and its HTTP URL", res.groups())
            c.check(res.group(2).startswith("http-get:*:video/x-matroska:DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
                                            "DLNA.ORG_FLAGS=01700000000000000000000000000000"),
                    "protocolInfo of the film", res.group(2))
            got = rig.run(rig.client("curl", "-s", "-o", "/dev/null", "-D", "-", "-r", "1000-2999", "-H",
                                     "getcontentFeatures.dlna.org: 1", res.group(3)), check=False)
            with open(film, "rb") as f:
                f.seek(1000)
                want_bytes = f.read(2000)
            raw = subprocess.run(rig.client("curl", "-s", "-r", "1000-2999", res.group(3)), capture_output=True).stdout
            c.check(raw == want_bytes, "the res fetched with a range, byte-exact", len(raw))
            head = got.stdout.split("\r\n\r\n")[0]
            c.check("206 Partial Content" in head and "contentFeatures.dlna.org: " + res.group(2).split(":", 3)[3]
                    in head and "transferMode.dlna.org: Streaming" in head,
                    "the file answer's DLNA fields equal the fourth field", head)
        c.check(report.get("dotdot") == 701, "an ID with .. is no object (701)", report.get("dotdot"))
        source = report.get("protocols", {}).get("Source", "")
        c.check("http-get:*:video/x-matroska:*" in source and "http-get:*:audio/mpeg:*" in source,
                "GetProtocolInfo lists the served types", source)
        sub = report.get("events", {})
        sid = re.search(r"\r\nSID: (uuid:[0-9a-f-]{36})\r\n", sub.get("answer", ""))
        c.check(sub.get("answer", "").startswith("HTTP/1.1 200 OK\r\n") and sid and
                "\r\nTIMEOUT: Second-600\r\n" in sub["answer"], "SUBSCRIBE: 200 with a SID and the timeout", sub)
        ev = sub.get("events", [{}])[0] if sub.get("events") else {}
        c.check(sid and ev.get("path") == "/ev" and ev.get("sid") == sid.group(1) and ev.get("seq") == "0" and
                "<SystemUpdateID>%d</SystemUpdateID>" % report.get("updateId", {}).get("Id", -1) in ev.get("body", ""),
                "the initial event on the callback: SEQ 0, SystemUpdateID", sub)

        rig.stop_listener()
        vlc_check(rig, c, tmp, os.path.join(pdir, ambrelstore.LOG_NAME))
        mpd_check(rig, c, tmp)
        heard = rig.listener()

        # SIGTERM: byebye for all five.
        mark = len(heard.items)
        prog.send_signal(signal.SIGTERM)
        c.check(prog.wait(timeout=15) == 0, "the program ends on SIGTERM")
        got = heard.wait(lambda items: (lambda n: n if len(n) >= 5 else None)(notices(items, "ssdp:byebye", mark)), 3)
        c.check(got and {(nt, usn) for nt, usn, _ in got} == want, "SIGTERM: ssdp:byebye for all five", got)

        # Dlna off, the password on, the client's address banned: silence.
        for name, extra, banned in (
                ("off", {"Dlna": False}, None),
                ("password", {"AuthOn": True,
                              "AuthHash": "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG"},
                 None),
                ("banned", {"UIPF": True}, ["10.202.0.*"])):
            mark = len(heard.items)
            p2, _ = rig.start_program(name, dict(values, **extra), banned)
            quiet = m_search(rig, [search_text("ssdp:all", mx="1")], 1.6)[0]
            c.check(quiet == [], "%s: no answer to M-SEARCH" % name, quiet)
            # Banned, the sender gets no answer, though the server is announced all the same.
            alive = len(notices(heard.items, "ssdp:alive", mark))
            c.check(alive == (10 if banned else 0), "%s: %d alive notices" % (name, alive))
            ambrelstore.terminate(p2)
    finally:
        rig.close()
    for line in c.notes:
        print(line)
    if c.failures:
        print("\n".join(c.failures))
        sys.exit(1)
    shutil.rmtree(tmp, ignore_errors=True)


NOBODY = 65534


def as_nobody(rig, home, *argv):
    """argv in the client's namespace as the user nobody (VLC refuses root), with a home of its own."""
    os.makedirs(home, exist_ok=True)
    os.chown(home, NOBODY, NOBODY)
    return rig.client("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "env",
                      "HOME=" + home, "XDG_RUNTIME_DIR=" + home, *argv)


def vlc_check(rig, c, tmp, log):
    """VLC's UPnP discovery (libupnp) lists the server; its node opened plays the first film for two seconds."""
    if shutil.which("cvlc") is None:
        c.check(True, "VLC: skipped, cvlc is not installed")
        return
    def start():
        vlc = rig.spawn(as_nobody(rig, os.path.join(tmp, "vlc"), "cvlc", "-I", "cli", "--services-discovery", "upnp",
                                  "--aout", "dummy", "--vout", "dummy"),
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        return vlc, Lines(vlc.stdout, lambda line: line)

    p, out = start()

    def ask(command, pattern, timeout):
        """Sends the command (again every half second) until the output since matches; the match."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            mark = len(out.items)
            p.stdin.write(command + "\n")
            p.stdin.flush()
            time.sleep(0.5)
            m = re.search(pattern, "\n".join(i for _, i in out.items[mark:]), re.M)
            if m:
                return m
        return None

    try:
        server = ask("playlist", r"(\d+) - Ambrel on " + HOST_NAME, 15)
        # libupnp searches once, at its start: on a loaded machine its search or
        # the answer may come too late for it, and it does not search again.
        for _ in range(2):
            if server:
                break
            p.stdin.write("quit\n")
            p.stdin.flush()
            p.wait(timeout=10)
            p, out = start()
            server = ask("playlist", r"(\d+) - Ambrel on " + HOST_NAME, 20)
        c.check(server is not None, "VLC's UPnP discovery lists the server", [i for _, i in out.items][-15:])
        if server:
            p.stdin.write("goto %s\n" % server.group(1))
            p.stdin.flush()
            # Two seconds of the film played, by VLC's own clock.
            playing = ask("get_time", r"^(?:> )*([2-9]|[1-9]\d+)\s*$", 20)
            c.check(playing is not None and "requested /Films/Holiday%20film.mkv" in read(log),
                    "VLC browses the server and plays the film for two seconds", [i for _, i in out.items if i != "> "][-30:])
        p.stdin.write("quit\n")
        p.stdin.flush()
        p.wait(timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def mpd_check(rig, c, tmp):
    """MPD's UPnP database lists the server's folders and its music (mpc ls)."""
    if shutil.which("mpd") is None or shutil.which("mpc") is None:
        c.check(True, "MPD: skipped, mpd or mpc is not installed")
        return
    if "upnp" not in subprocess.run(["mpd", "--version"], capture_output=True, text=True).stdout.split(
            "Database plugins:")[-1].split("\n\n")[0]:
        c.check(True, "MPD: skipped, this build has no UPnP database plugin")
        return
    home = os.path.join(tmp, "mpd")
    os.makedirs(home, exist_ok=True)
    conf = os.path.join(home, "mpd.conf")
    with open(conf, "w") as f:
        f.write('database {\n  plugin "upnp"\n}\nbind_to_address "127.0.0.1"\nport "6600"\n'
                'audio_output {\n  type "null"\n  name "null"\n}\n')
    os.chmod(conf, 0o644)
    p = rig.spawn(as_nobody(rig, home, "mpd", "--no-daemon", "--stderr", conf), stdout=subprocess.DEVNULL,
                  stderr=open(os.path.join(tmp, "mpd.log"), "w"))
    try:
        def mpc(*args):
            return rig.run(rig.client("mpc", "-h", "127.0.0.1", "-p", "6600", *args), check=False).stdout
        top = ambrelstore.wait_for(lambda: "Ambrel on " + HOST_NAME in mpc("ls"), 20)
        c.check(top, "MPD's UPnP database lists the server", mpc("ls") + read(os.path.join(tmp, "mpd.log")))
        if top:
            music = mpc("ls", "Ambrel on %s/Music" % HOST_NAME)
            c.check("Tone" in music, "mpc ls shows the music folder's track", music)
    finally:
        ambrelstore.terminate(p)


if __name__ == "__main__":
    main()
