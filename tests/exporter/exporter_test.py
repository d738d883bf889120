#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of varnok-exporter with the clients that use it.

promtool checks the expositions, a real Prometheus scrapes the exporter and
is queried through its HTTP API, node_exporter reads the textfile, curl
speaks TLS and basic authentication, and plain sockets play hostile
clients. The exporter serves the emulated filesystem (hypfs-emu, where FUSE
can mount), the demonstration tree or fixture trees built here; fixture
trees are read under the fake clock of tests/tool/clock_shim.c.

A test that needs a program or a right the machine lacks is skipped with a
message, and fails instead when CI=true.
"""
import gzip
import http.client
import itertools
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

# The fixture files shared with the other programs' tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from fixture_files import T0, build_tree  # noqa: E402  pylint: disable=wrong-import-position
import emulator_process  # noqa: E402  pylint: disable=wrong-import-position
import polling  # noqa: E402  pylint: disable=wrong-import-position
from program_environment import (  # noqa: E402  pylint: disable=wrong-import-position
    base_environment)
from bash_completion import completions  # noqa: E402  pylint: disable=wrong-import-position
# The attacks on the exporter (this directory's), shared with its benchmark.
import attacker  # noqa: E402  pylint: disable=wrong-import-position

EXPORTER = os.environ["VARNOK_EXPORTER"]
EMULATOR = os.environ.get("VARNOK_EMU", "")
CLOCK_SHIM = os.environ.get("VARNOK_CLOCK_SHIM", "")
CALL_SHIM = os.environ.get("VARNOK_CALL_SHIM", "")
SEND_BUFFER_SHIM = os.environ.get("VARNOK_SEND_BUFFER_SHIM", "")
HASH_CHECK_SHIM = os.environ.get("VARNOK_HASH_CHECK_SHIM", "")
STEADY_CLOCK_SHIM = os.environ.get("VARNOK_STEADY_CLOCK_SHIM", "")
STOP_SHIM = os.environ.get("VARNOK_STOP_SHIM", "")
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
UNIT = os.environ.get("VARNOK_UNIT", "")
COMPLETION = os.environ.get("VARNOK_COMPLETION", "")
IN_CI = os.environ.get("CI") == "true"
# Bounds of the waits for a program to come up or a condition to hold.
STARTUP = 60.0

# The emulated LPAR of the scrape tests: exact busy shares per CPU.
DESCRIPTION = """layout lpar
online-time yes
cpu 0 CP 0.50
cpu 1 IFL 0.25
system PROD
cpu 0 CP 0.60
cpu 1 ZIIP 0.20
system TEST
cpu 0 IFL 0.05
"""
BUSY = {("PROD", "0", "CP"): 0.60, ("PROD", "1", "ZIIP"): 0.20, ("TEST", "0", "IFL"): 0.05}


def need(case, condition, message):
    """Skips the test where condition is false, or fails it under CI."""
    if condition:
        return
    if IN_CI:
        case.fail("CI must be able to run this: " + message)
    raise unittest.SkipTest(message)


def need_programs(case, *names):
    missing = [name for name in names if shutil.which(name) is None]
    need(case, not missing, "missing programs: " + " ".join(missing))


def wait_for(condition, what, timeout=STARTUP, step=0.05):
    """Polls condition until it returns something true, at most timeout s."""
    return polling.wait_for(condition, what, timeout, step)


def can_mount():
    """Whether hypfs-emu is built and may mount here."""
    return EMULATOR != "" and os.geteuid() == 0 and os.path.exists("/dev/fuse")


def stop(process):
    """Stops a child of the test; closes its standard error where no
    thread of the test reads it."""
    polling.stop(process)
    if process.stderr is not None and not hasattr(process, "log"):
        process.stderr.close()


def preload(*libraries):
    return ":".join(p for p in (PRELOAD_FIRST, *libraries) if p)


def log_lines(path):
    """The lines that a shim logged to path; none where it logged nothing."""
    try:
        with open(path) as log:
            return log.read().splitlines()
    except FileNotFoundError:
        return []


# --- the exposition formats, read back ---------------------------------------------------

# A sample line: name, labels, value and the time a served one may carry.
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)(?: (\S+))?$')


def unescape_label(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\":
            out.append({"\\": "\\", '"': '"', "n": "\n"}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def parse_labels(text):
    labels, i = {}, 0
    while i < len(text):
        equals = text.index("=", i)
        name = text[i:equals]
        assert text[equals + 1] == '"', text
        j = equals + 2
        while text[j] != '"':
            j += 2 if text[j] == "\\" else 1
        labels[name] = unescape_label(text[equals + 2:j])
        i = j + 1
        if i < len(text):
            assert text[i] == ",", text
            i += 1
    return labels


def samples(exposition):
    """(name, labels, value text) of every sample of an exposition."""
    found = []
    for line in exposition.decode("utf-8").split("\n"):
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        assert match, "not a sample line: %r" % line
        found.append((match.group(1), parse_labels(match.group(2) or ""), match.group(3)))
    return found


def sample_times(exposition):
    """The times that the samples of each metric carry (None for none)."""
    times = {}
    for line in exposition.decode("utf-8").split("\n"):
        if line and not line.startswith("#"):
            match = SAMPLE.match(line)
            times.setdefault(match.group(1), set()).add(match.group(4))
    return times


def name_bytes(label):
    """The bytes of a name from its label value: \\xHH back to the byte."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  label.encode("utf-8"))


def promtool_check(case, exposition):
    result = subprocess.run(["promtool", "check", "metrics"], input=exposition,
                            capture_output=True, timeout=60)
    case.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    case.assertEqual(result.stdout + result.stderr, b"")


# --- fixtures ----------------------------------------------------------------------------

def cpu_files(prefix, name, kind, mgmtime, cputime, onlinetime):
    files = {prefix + b"cpus/" + name + b"/type": kind + b"\n"}
    for field, value in ((b"mgmtime", mgmtime), (b"cputime", cputime),
                         (b"onlinetime", onlinetime)):
        files[prefix + b"cpus/" + name + b"/" + field] = b"%d\n" % value
    return files


ALL_ONES = 2**64 - 1
# Every awkward name the records can hold, as systems, CPUs and types.
AWKWARD = [b"with space", b'quote"d', b"back\\slash", b"new\nline", b"bad\xff\xfe",
           b"caf\xc3\xa9", b"tab\tand\x01control", b"N" * 255]


def awkward_fixture():
    files = {b"update": b"%d\n" % T0, b"hyp/type": b"LPAR Hypervisor\n",
             b"cpus/0/type": b"CP\n", b"cpus/0/mgmtime": b"5\n"}
    for number, name in enumerate(AWKWARD):
        prefix = b"systems/" + name + b"/"
        files.update(cpu_files(prefix, name, b"T" + name, 10 + number, 25000001, 100000000))
    # An unreadable counter, and a nested level below an awkward one.
    files.update(cpu_files(b"systems/with space/", b"1", b"CP", ALL_ONES, ALL_ONES, 7))
    files.update(cpu_files(b"systems/with space/systems/G1/", b"0", b"IFL", 1, 2, 3))
    # A level whose CPUs cannot be listed: its count is left out.
    files[b"systems/NOLIST/cpus"] = b"not a directory\n"
    return files


class ExporterCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-exporter-test.")
        os.chmod(self.scratch, 0o755)
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.addCleanup(stop, process)
        return process

    def start_exporter(self, *args, env=None, listen=("127.0.0.1:0",)):
        """Starts the exporter; returns the process and the URL it serves."""
        command = [EXPORTER, *[option for address in listen for option in ("-l", address)],
                   *args]
        process = self.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env or base_environment())
        urls = []
        # Warnings may come first; they stay in the log.
        early = []
        while len(urls) < len(listen):
            line = process.stderr.readline()
            match = re.match(rb"varnok-exporter: serving (\S+)\n", line)
            if match:
                urls.append(match.group(1).decode())
                continue
            if not line or len(early) >= 10:
                self.fail(b"".join(early) + line + process.stderr.read())
            early.append(line)
        process.urls = urls
        process.log = early
        threading.Thread(target=lambda: process.log.extend(process.stderr), daemon=True).start()
        return process, urls[0]

    def start_emulator(self, *args, description=None):
        """Mounts hypfs-emu with args; returns its mount point."""
        need(self, EMULATOR != "", "hypfs-emu is not built (libfuse 3 missing)")
        need(self, can_mount(), "FUSE needs root and /dev/fuse")
        mount = tempfile.mkdtemp(prefix="hypfs.", dir=self.scratch)
        if description is not None:
            with open(mount + ".txt", "w") as out:
                out.write(description)
            args = (*args, "--description=" + mount + ".txt")
        process = emulator_process.start_emulator(EMULATOR, mount, *args)
        self.addCleanup(emulator_process.stop_emulator, process, mount)
        self.emulators = {**getattr(self, "emulators", {}), mount: process}
        return mount

    def redescribe(self, mount, description):
        """The emulator at mount takes description's shares and refresh
        error from its next refresh on."""
        with open(mount + ".txt", "w") as out:
            out.write(description)
        self.emulators[mount].send_signal(signal.SIGUSR1)

    def get(self, url, headers=None, timeout=10):
        request = urllib.request.Request(url, headers=headers or {})
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, dict(response.headers), response.read()

    def good_scrape(self, url):
        """A whole scrape; served at all is what counts, how fast is the
        benchmark's part (bench/exporter-attacks.sh): a hang fails at the
        safety timeout."""
        status, _, body = self.get(url, timeout=STARTUP)
        self.assertEqual(status, 200)
        self.assertIn(b"varnok_snapshot_success 1\n", body)

    def textfile_once(self, root, env=None, status=0):
        """The exposition that textfile mode writes for root."""
        directory = self.path("textfile")
        os.makedirs(directory, exist_ok=True)
        result = subprocess.run([EXPORTER, "--textfile", directory, root], capture_output=True,
                                timeout=60, env=env or base_environment())
        self.assertEqual(result.returncode, status, result.stderr)
        with open(os.path.join(directory, "varnok.prom"), "rb") as file:
            return file.read()

    def fake_clock(self):
        need(self, CLOCK_SHIM != "", "the fake clock shim is not built")
        return base_environment(LD_PRELOAD=preload(CLOCK_SHIM), VARNOK_FAKE_CLOCK=str(T0))


class MetricsTest(ExporterCase):
    maxDiff = None
    """The expositions pass promtool and say what the records hold."""

    def test_demo_in_both_formats(self):
        need_programs(self, "promtool")
        process, url = self.start_exporter("--demo")
        status, headers, text = self.get(url)
        self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        promtool_check(self, text)
        found = samples(text)
        names = {name for name, _, _ in found}
        for name in ("varnok_cpu_time_seconds_total", "varnok_cpu_management_time_seconds_total",
                     "varnok_cpu_online_time_seconds_total", "varnok_level_cpus",
                     "varnok_level_systems", "varnok_hypervisor_info",
                     "varnok_snapshot_timestamp_seconds", "varnok_snapshot_success",
                     "varnok_snapshot_duration_seconds", "varnok_snapshot_failures_total"):
            self.assertIn(name, names)
        self.assertIn(("varnok_hypervisor_info", {"type": "LPAR Hypervisor"}, "1"), found)
        self.assertIn(("varnok_snapshot_success", {}, "1"), found)
        # The physical CPUs are the hypervisor's, with the empty system path.
        self.assertIn(("varnok_level_cpus", {"system": ""}, "12"), found)

        for accept, expected in [
                ("application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                 "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1", "openmetrics"),
                ("text/plain;version=0.0.4;q=1,application/openmetrics-text;q=0.5", "text"),
                ("application/openmetrics-text; version=2.0.0", "text"),
                ("application/json", "text")]:
            with self.subTest(accept=accept):
                _, headers, body = self.get(url, {"Accept": accept})
                if expected == "openmetrics":
                    self.assertEqual(headers["Content-Type"],
                                     "application/openmetrics-text; version=1.0.0; charset=utf-8")
                    self.assertTrue(body.endswith(b"\n# EOF\n"))
                    self.assertIn(b"# TYPE varnok_cpu_time_seconds counter\n"
                                  b"# UNIT varnok_cpu_time_seconds seconds\n", body)
                    self.assertIn(b"# TYPE varnok_hypervisor info\n", body)
                else:
                    self.assertTrue(headers["Content-Type"].startswith("text/plain"))
                    self.assertNotIn(b"# EOF", body)

    def test_no_sample_carries_a_time(self):
        """Served or written, every sample is of the scrape: Prometheus
        marks a series stale as soon as a scrape lacks it."""
        root = self.path("root")
        build_tree(root, awkward_fixture())
        env = self.fake_clock()
        env["VARNOK_FAKE_FILE_TIMES"] = "1"
        _, url = self.start_exporter(root, env=env)
        for accept in ("text/plain", "application/openmetrics-text"):
            with self.subTest(accept=accept):
                times = sample_times(self.get(url, {"Accept": accept})[2])
                self.assertIn("varnok_cpu_time_seconds_total", times)
                self.assertEqual(set().union(*times.values()), {None})
        written = sample_times(self.textfile_once(root, env=env))
        self.assertEqual(set().union(*written.values()), {None})

    def test_emulator_layouts(self):
        need_programs(self, "promtool")
        cases = {"lpar": ["--layout=lpar"], "zvm": ["--layout=zvm"],
                 "older-format": ["--layout=lpar", "--no-online-time"],
                 # Without global authority the library gives no snapshot.
                 "lpar-local": ["--layout=lpar-local"]}
        need(self, EMULATOR != "", "hypfs-emu is not built (libfuse 3 missing)")
        for layout, args in cases.items():
            with self.subTest(layout=layout):
                mount = self.start_emulator(*args, "--systems=3", "--cpus=2")
                failing = layout == "lpar-local"
                exposition = self.textfile_once(mount, status=1 if failing else 0)
                promtool_check(self, exposition)
                found = samples(exposition)
                self.assertIn(("varnok_snapshot_success", {}, "0" if failing else "1"), found)
                if failing:
                    self.assertEqual([s for s in found if s[0].startswith("varnok_cpu_")], [])
                    continue
                online = [s for s in found if s[0] == "varnok_cpu_online_time_seconds_total"]
                self.assertEqual(len(online), 0 if layout in ("zvm", "older-format") else 6)
                if layout == "zvm":
                    self.assert_guests(found)

    def assert_guests(self, found):
        """A z/VM tree's guests: the families that the rules use, for each of
        the three guests, and no false count of CPUs."""
        guests = {"GUEST1", "GUEST2", "GUEST3"}
        for name, labels in (("varnok_guest_cpu_time_seconds_total", {}),
                             ("varnok_guest_online_time_seconds_total", {}),
                             ("varnok_guest_vcpus", {}), ("varnok_guest_capped", {}),
                             ("varnok_guest_dedicated", {}),
                             ("varnok_guest_samples_taken_total", {}),
                             *(("varnok_guest_weight", {"bound": b})
                               for b in ("min", "max", "current")),
                             *(("varnok_guest_memory_bytes", {"kind": k})
                               for k in ("min", "max", "used", "share")),
                             *(("varnok_guest_samples_total", {"state": s})
                               for s in ("cpu_using", "cpu_delay", "mem_delay", "idle",
                                         "other"))):
            with self.subTest(metric=name, **labels):
                systems = {s[1]["system"] for s in found if s[0] == name
                           and all(s[1].get(k) == v for k, v in labels.items())}
                self.assertEqual(systems, guests)
        self.assertIn(("varnok_guest_vcpus", {"system": "GUEST1"}, "2"), found)
        self.assertIn(("varnok_hypervisor_cpus", {}, "4"), found)
        self.assertIn(("varnok_level_systems", {"system": ""}, "3"), found)
        self.assertEqual([s for s in found if s[0] == "varnok_level_cpus"], [])
        taken = {s[1]["system"]: int(s[2]) for s in found
                 if s[0] == "varnok_guest_samples_taken_total"}
        for guest in guests:
            parts = sum(int(s[2]) for s in found if s[0] == "varnok_guest_samples_total"
                        and s[1]["system"] == guest)
            self.assertEqual(parts, taken[guest], guest)

    def test_awkward_names(self):
        need_programs(self, "promtool")
        root = self.path("root")
        build_tree(root, awkward_fixture())
        exposition = self.textfile_once(root, env=self.fake_clock())
        promtool_check(self, exposition)
        found = samples(exposition)
        cputime = {(name_bytes(l["system"]), name_bytes(l["cpu"]), name_bytes(l["type"])): v
                   for n, l, v in found if n == "varnok_cpu_time_seconds_total"}
        # A type is the first line of its file.
        expected = {(name, name, (b"T" + name).split(b"\n")[0]): "25.000001" for name in AWKWARD}
        expected[(b"with space/G1", b"0", b"IFL")] = "0.000002"
        # The unreadable counters (all ones) are absent, not 1.8e19.
        self.assertEqual(cputime, expected)
        management = {(l["system"], l["cpu"]): v for n, l, v in found
                      if n == "varnok_cpu_management_time_seconds_total"}
        self.assertNotIn(("with space", "1"), management)
        self.assertEqual(management[("bad\\xff\\xfe", "bad\\xff\\xfe")], "0.000014")
        self.assertIn(("varnok_cpu_online_time_seconds_total",
                       {"system": "with space", "cpu": "1", "type": "CP"}, "0.000007"), found)
        # Backslashes are escaped twice: as \x5c for the name, then for the format.
        self.assertIn(b'system="back\\\\x5cslash"', exposition)
        self.assertIn(b'system="new\\nline"', exposition)
        self.assertIn(b'system="quote\\"d"', exposition)
        counted = {l["system"] for n, l, v in found if n == "varnok_level_cpus"}
        self.assertNotIn("NOLIST", counted)
        self.assertIn("with space/G1", counted)
        self.assertIn(("varnok_snapshot_timestamp_seconds", {}, str(T0)), found)


class HttpTest(ExporterCase):
    """Paths, methods, addresses and usage, as an HTTP client meets them."""

    def request(self, url, method="GET", body=None, headers=None):
        """Status, headers and body of one request on a connection of its own."""
        parts = urllib.parse.urlsplit(url)
        connection = http.client.HTTPConnection(parts.netloc, timeout=10)
        try:
            connection.request(method, parts.path + ("?" + parts.query if parts.query else ""),
                               body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.headers), response.read()
        finally:
            connection.close()

    def test_paths_and_methods(self):
        _, url = self.start_exporter("--demo")
        base = url[:-len("metrics")]
        status, headers, page = self.request(base)
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertIn(b'href="metrics"', page)
        status, headers, body = self.request(url + "?format=ignored")
        self.assertEqual(status, 200)
        # HEAD: the headers of GET, no body.
        status, head_headers, nothing = self.request(url, "HEAD")
        self.assertEqual((status, nothing), (200, b""))
        self.assertEqual(head_headers["Content-Type"], headers["Content-Type"])
        for framing in ("Content-Length", "Transfer-Encoding"):
            self.assertEqual(head_headers.get(framing), headers.get(framing))
        for path in ("/nothing", "/metrics/", "/metricsx", "/metrics%00.html", "/metrics%00",
                     "/%6detrics", "//metrics"):
            with self.subTest(path=path):
                self.assertEqual(self.request(base[:-1] + path)[0], 404)
        for method, body in (("POST", b"x" * 100000), ("PUT", b"a"), ("DELETE", None),
                             ("OPTIONS", None)):
            with self.subTest(method=method):
                status, headers, _ = self.request(url, method, body)
                self.assertEqual((status, headers.get("Allow")), (405, "GET, HEAD"))
        # One connection, several requests: it is kept alive.
        connection = http.client.HTTPConnection(urllib.parse.urlsplit(url).netloc, timeout=10)
        self.addCleanup(connection.close)
        for _ in range(3):
            connection.request("GET", "/metrics")
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            response.read()
            self.assertNotEqual(response.getheader("Connection"), "close")

    def test_gzip_when_asked(self):
        _, url = self.start_exporter("--demo")
        _, _, plain = self.get(url)
        # (Accept-Encoding, what is sent: gzip, identity or 406 for neither)
        cases = [("gzip", "gzip"), ("deflate, gzip;q=0.5", "gzip"), ("GZIP", "gzip"),
                 ("x-gzip", "gzip"), ("*", "gzip"), ("*;q=0, gzip", "gzip"),
                 ("identity;q=0, *", "gzip"), ("identity;q=0.5, gzip;q=0.6", "gzip"),
                 ("gzip;q=0", "identity"), ("gzip;level=1;q=0", "identity"),
                 ("gzip;q=0, *", "identity"), ("gzip;q=0.5, identity", "identity"),
                 ("gzip;q=1.5", "identity"), ("gzip;q=.5", "identity"), ("deflate", "identity"),
                 ("", "identity"), (None, "identity"),
                 ("identity;q=0", 406), ("*;q=0", 406), ("gzip;q=0, identity;q=0", 406),
                 ("deflate, *;q=0", 406)]
        for accept, sent in cases:
            with self.subTest(accept=accept):
                headers = {"Accept-Encoding": accept} if accept is not None else {}
                if sent == 406:
                    with self.assertRaises(urllib.error.HTTPError) as refused:
                        self.get(url, headers=headers)
                    self.assertEqual(refused.exception.code, 406)
                    refused.exception.close()
                    continue
                compressed = sent == "gzip"
                status, headers, body = self.get(url, headers=headers)
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("Content-Encoding"), "gzip" if compressed else None)
                self.assertEqual(headers.get("Vary"), "Accept-Encoding")
                if compressed:
                    body = gzip.decompress(body)
                # The same families, whichever snapshot served them.
                self.assertEqual([line for line in body.split(b"\n") if line.startswith(b"#")],
                                 [line for line in plain.split(b"\n") if line.startswith(b"#")])
        # curl decompresses what it asked for.
        need_programs(self, "curl")
        result = subprocess.run(["curl", "-sf", "--compressed", url], capture_output=True,
                                timeout=60)
        self.assertIn(b"varnok_snapshot_success 1\n", result.stdout)

    def test_requests_framed_ambiguously_are_refused(self):
        # What a proxy in front could read as another request is refused
        # with its status and the connection closed; a request that needs
        # content is answered at once, without a 100 (Continue) first.
        _, url = self.start_exporter("--demo")
        address = urllib.parse.urlsplit(url)
        get = b"GET /metrics HTTP/1.1\r\n"
        host = b"Host: x\r\n"
        # (name, request, final status; connection kept alive where 200)
        cases = [
            ("two_lengths", get + host + b"Content-Length: 0\r\nContent-Length: 44\r\n\r\n", 400),
            ("length_of_letters", get + host + b"Content-Length: 4a\r\n\r\n", 400),
            ("length_and_transfer_coding",
             get + host + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             400),
            ("blank_before_colon", get + host + b"Content-Length : 44\r\n\r\n", 400),
            ("no_host", get + b"\r\n", 400),
            ("two_hosts", get + host + b"Host: y\r\n\r\n", 400),
            ("host_with_a_path", get + b"Host: x/y\r\n\r\n", 400),
            ("content", get + host + b"Content-Length: 5\r\n\r\nhello", 413),
            ("content_expecting_continue",
             get + host + b"Expect: 100-continue\r\nContent-Length: 10\r\n\r\n", 413),
            ("chunked_content", get + host + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413),
            ("other_expectation", get + host + b"Expect: 200-ok\r\n\r\n", 417),
            ("same_length_twice", get + host + b"Content-Length: 0\r\nContent-Length: 0\r\n\r\n",
             200),
            ("continue_without_content", get + host + b"Expect: 100-continue\r\n\r\n", 200),
            ("no_host_in_http_1_0", b"GET /metrics HTTP/1.0\r\n\r\n", 200),
        ]
        for name, request, status in cases:
            with self.subTest(case=name), \
                    socket.create_connection((address.hostname, address.port), timeout=10) as client:
                client.sendall(request)
                if status != 200:
                    # The final answer comes first.
                    self.assertEqual(client.recv(12, socket.MSG_PEEK | socket.MSG_WAITALL),
                                     b"HTTP/1.1 %d" % status)
                response = http.client.HTTPResponse(client)
                response.begin()
                self.assertEqual(response.status, status)
                response.read()
                if status != 200:
                    self.assertEqual(client.recv(1), b"")
                elif not request.startswith(b"GET /metrics HTTP/1.0"):
                    client.sendall(get + host + b"\r\n")
                    again = http.client.HTTPResponse(client)
                    again.begin()
                    self.assertEqual(again.status, 200)
                    again.read()

    def test_streamed_body_is_the_whole_exposition(self):
        # An exposition of many blocks (about 1 MB), rendered while it is
        # sent: plain and compressed, in both formats, it is what textfile
        # mode renders whole, but for the figures of the snapshot itself.
        need(self, SEND_BUFFER_SHIM != "", "the send buffer shim is not built")
        root = self.path("root")
        files = awkward_fixture()
        for system in range(150):
            for cpu in range(24):
                files.update(cpu_files(b"systems/BIG%03d/" % system, b"%d" % cpu, b"IFL", cpu,
                                       10**9 + system, 10**10 + cpu))
        build_tree(root, files)

        def lasting(exposition):
            """The lines but the attempt's figures, samples without their time."""
            kept = []
            for line in exposition.decode("utf-8").split("\n"):
                if line.startswith(("varnok_snapshot_duration_seconds ",
                                    "varnok_snapshot_attempts_total ")):
                    continue
                match = SAMPLE.match(line)
                kept.append(line[:match.start(4) - 1] if match and match.group(4) else line)
            return kept
        whole = lasting(self.textfile_once(root, env=self.fake_clock()))
        self.assertEqual(len([l for l in whole if l.startswith("varnok_cpu_time_")]),
                         150 * 24 + len(AWKWARD) + 1)
        env = self.fake_clock()
        env.update(LD_PRELOAD=preload(CLOCK_SHIM, SEND_BUFFER_SHIM), VARNOK_SEND_BUFFER="4096")
        exporter, url = self.start_exporter(root, env=env)
        openmetrics = "application/openmetrics-text; version=1.0.0"
        bodies = {}
        for accept, encoding in itertools.product(("text/plain", openmetrics), ("gzip", None)):
            with self.subTest(accept=accept, encoding=encoding):
                headers = {"Accept": accept, **({"Accept-Encoding": encoding} if encoding else {})}
                _, got, body = self.get(url, headers=headers)
                self.assertEqual(got.get("Content-Encoding"), encoding)
                bodies[accept, encoding] = lasting(gzip.decompress(body) if encoding else body)
        self.assertEqual(bodies["text/plain", None], whole)
        self.assertEqual(bodies["text/plain", "gzip"], whole)
        self.assertEqual(bodies[openmetrics, "gzip"], bodies[openmetrics, None])
        self.assertEqual([l for l in bodies[openmetrics, None] if not l.startswith("#")],
                         [l for l in whole if not l.startswith("#")])
        self.assertEqual(bodies[openmetrics, None][-2:], ["# EOF", ""])
        # Clients that leave in the middle of the stream (small buffers at
        # both ends hold it back) cost nothing: the next scrape is whole,
        # and the exporter ends cleanly (the sanitizers' build: with
        # nothing leaked).
        address = urllib.parse.urlsplit(url)
        for encoding in (b"gzip", b"identity") * 3:
            with socket.socket() as client:
                client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                client.connect((address.hostname, address.port))
                client.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: " +
                               encoding + b"\r\n\r\n")
                self.assertTrue(client.recv(1024).startswith(b"HTTP/1.1 200"))
        self.assertEqual(lasting(self.get(url)[2]), whole)
        exporter.terminate()
        self.assertEqual(exporter.wait(timeout=30), 0)

    def test_option_names_of_the_toolkit(self):
        config = self.path("web.yml")
        with open(config, "w") as out:
            out.write("")
        for listen, web in (("--web.listen-address", "--web.config.file"),
                            ("--listen", "--web-config"), ("-l", "--web.config.file")):
            with self.subTest(listen=listen, web=web):
                process = self.start([EXPORTER, "--demo", listen, "127.0.0.1:0", web, config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                line = process.stderr.readline()
                self.assertRegex(line, rb"^varnok-exporter: serving http://127\.0\.0\.1:\d+/")
                stop(process)

    def test_stop_while_a_scrape_waits(self):
        # A refresh of three seconds: the scrape waits for the snapshot while
        # the exporter is told to stop. It finishes the snapshot, answers,
        # and ends cleanly.
        need(self, can_mount(), "the emulator cannot mount here")
        mount = self.start_emulator("--refresh-ms=3000")
        exporter, url = self.start_exporter(mount)
        answers = []

        def scrape():
            try:
                answers.append(self.get(url, timeout=30)[0])
            except (OSError, http.client.HTTPException) as error:
                answers.append(error)
        client = threading.Thread(target=scrape)
        client.start()
        # The emulator's tree is empty while a refresh runs.
        wait_for(lambda: os.listdir(mount) == ["update"], "the refresh to begin", step=0.01)
        exporter.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.wait(timeout=30), 0)
        client.join()
        self.assertEqual(answers, [200])

    def test_listen_addresses(self):
        listen = ["127.0.0.1:0"]
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
            listen.append("[::1]:0")
        except OSError:
            pass  # no IPv6 loopback here: IPv4 only
        process, _ = self.start_exporter("--demo", listen=listen)
        self.assertEqual(len(process.urls), len(listen))
        for url in process.urls:
            with self.subTest(url=url):
                self.assertEqual(self.get(url)[0], 200)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            busy = "127.0.0.1:%d" % taken.getsockname()[1]
            cases = [("127.0.0.1", "give ADDRESS:PORT"), ("127.0.0.1:99999", "bad port"),
                     ("::1:9815", "in brackets"), ("name.invalid:9815", "name.invalid"),
                     (busy, "Address already in use")]
            for address, expected in cases:
                with self.subTest(address=address):
                    result = subprocess.run([EXPORTER, "--demo", "-l", address],
                                            capture_output=True, timeout=60,
                                            env=base_environment())
                    self.assertEqual(result.returncode, 1, result.stderr)
                    (line,) = result.stderr.decode().splitlines()
                    self.assertTrue(line.startswith("varnok-exporter: --web.listen-address " + address), line)
                    self.assertIn(expected, line)

    def test_usage_errors(self):
        for args in (["--interval", "5"], ["--textfile", self.scratch, "-l", "127.0.0.1:0"],
                     ["--demo", "/sys/hypervisor"], ["--bogus"], ["--timeout", "0"],
                     ["--textfile", self.scratch, "--interval", "0.5"], ["a", "b"],
                     # A backfill's labels: only there, of a name Prometheus
                     # takes that the metrics have not, each name once.
                     ["--label", "instance=m1"], ["--backfill", "r", "--label", "instance"],
                     ["--backfill", "r", "--label", "1st=a"],
                     ["--backfill", "r", "--label", "__name__=a"],
                     ["--backfill", "r", "--label", "system=a"],
                     ["--backfill", "r", "--label", "job=a", "--label", "job=b"]):
            with self.subTest(args=args):
                result = subprocess.run([EXPORTER, *args], capture_output=True, timeout=60,
                                        env=base_environment())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"varnok-exporter: "), result.stderr)

class PrometheusTest(ExporterCase):
    """A real Prometheus scrapes the exporter every second."""

    def query(self, base, expression):
        url = base + "/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        _, _, body = self.get(url)
        answer = json.loads(body)
        self.assertEqual(answer["status"], "success", answer)
        return answer["data"]["result"]

    def start_prometheus(self, target):
        """Prometheus scraping target every second, once it is ready:
        the process, its URL and its port."""
        port = polling.free_port()
        with open(self.path("prometheus.yml"), "w") as config:
            config.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                         "scrape_configs:\n  - job_name: varnok\n    static_configs:\n"
                         "      - targets: ['%s']\n" % target)
        prometheus = self.start(
            ["prometheus", "--config.file=" + self.path("prometheus.yml"),
             "--storage.tsdb.path=" + self.path("data"),
             "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = "http://127.0.0.1:%d" % port
        polling.wait_until_serving(base + "/-/ready", prometheus, "prometheus", STARTUP)
        return prometheus, base, port

    def test_guest_rates(self):
        """The guests' CPU time grows at their vCPUs' set shares, summed."""
        need_programs(self, "prometheus")
        need(self, can_mount(), "FUSE needs root and /dev/fuse")
        guests = {"LINUX1": (0.50, 0.30), "DB2": (0.90, 0.80, 0.70), "TCPIP": (0.05,)}
        description = "layout zvm\ncpu 0 IFL 0\ncpu 1 IFL 0\n" + "".join(
            f"system {name}\n" + "".join(f"cpu {i} IFL {b}\n" for i, b in enumerate(shares))
            for name, shares in guests.items())
        _, url = self.start_exporter(self.start_emulator(description=description))
        _, base, _ = self.start_prometheus(urllib.parse.urlsplit(url).netloc)
        # The rate's window covered with samples (Prometheus extrapolates a
        # series that starts within it).
        wait_for(lambda: self.query(base, "count_over_time(varnok_snapshot_success[15s]) >= 15"),
                 "fifteen scrapes")
        def guest_rates(expression):
            found = self.query(base, expression)
            return {series["metric"]["system"]: float(series["value"][1]) for series in found}
        rates = guest_rates("rate(varnok_guest_cpu_time_seconds_total[15s])")
        # Against the online time of the same snapshots, which a scrape
        # served a snapshot of the second before moves alike.
        busy = guest_rates("rate(varnok_guest_cpu_time_seconds_total[15s]) / "
                           "rate(varnok_guest_online_time_seconds_total[15s])")
        self.assertEqual(set(rates), set(guests))
        for name, shares in guests.items():
            self.assertAlmostEqual(rates[name], sum(shares), delta=0.1 * sum(shares), msg=name)
            self.assertAlmostEqual(busy[name], sum(shares), delta=0.02 * len(shares), msg=name)
        vcpus = {s["metric"]["system"]: s["value"][1]
                 for s in self.query(base, "varnok_guest_vcpus")}
        self.assertEqual(vcpus, {name: str(len(shares)) for name, shares in guests.items()})
        (cpus,) = self.query(base, "varnok_hypervisor_cpus")
        self.assertEqual(cpus["value"][1], "2")

    def test_series_of_a_failed_snapshot_go_at_the_next_scrape(self):
        """The samples carry no time of their own: a series the exposition
        no longer has is marked stale at the next scrape, not kept for five
        minutes. The stamp of the last snapshot taken stays, growing old."""
        need_programs(self, "prometheus")
        mount = self.start_emulator(description=DESCRIPTION)
        _, url = self.start_exporter(mount)
        _, base, _ = self.start_prometheus(urllib.parse.urlsplit(url).netloc)

        def values(expression):
            return [float(s["value"][1]) for s in self.query(base, expression)]
        wait_for(lambda: len(values("varnok_cpu_time_seconds_total")) == len(BUSY),
                 "the CPUs' series")
        self.redescribe(mount, DESCRIPTION + "refresh-error ENOSYS\n")
        wait_for(lambda: values("varnok_snapshot_success") == [0], "a failed snapshot")
        # Within a few scrapes, far from the five minutes of staleness.
        for metric in ("varnok_cpu_time_seconds_total", "varnok_level_cpus",
                       "varnok_hypervisor_info"):
            wait_for(lambda m=metric: values(m) == [], "%s gone" % metric, timeout=10)
        (stamp,) = values("varnok_snapshot_timestamp_seconds")
        wait_for(lambda: values("time() - varnok_snapshot_timestamp_seconds")[0] > 3,
                 "the stamp growing old")
        self.assertEqual(values("varnok_snapshot_timestamp_seconds"), [stamp])
        self.assertTrue(values('varnok_snapshot_failures_total{cause="refresh_failed"} > 0'))
        self.redescribe(mount, DESCRIPTION)
        wait_for(lambda: len(values("varnok_cpu_time_seconds_total")) == len(BUSY),
                 "the CPUs' series again")
        wait_for(lambda: values("varnok_snapshot_timestamp_seconds")[0] > stamp,
                 "a new stamp")

    def test_scraped_series_and_rates(self):
        need_programs(self, "prometheus")
        # The emulator with exact busy shares, or where FUSE cannot mount the
        # demonstration tree, whose loads wander around theirs.
        emulated = can_mount()
        if emulated:
            exporter, url = self.start_exporter(self.start_emulator(description=DESCRIPTION))
            cpus, physical_cpus, prod = len(BUSY), [("0", "CP"), ("1", "IFL")], ("PROD", "2")
        else:
            print("\nno FUSE: Prometheus scrapes the demonstration tree", file=sys.stderr)
            exporter, url = self.start_exporter("--demo")
            physical_cpus = sorted([(str(n), "CP") for n in range(6)] +
                                   [(str(n), "IFL") for n in range(6, 10)] +
                                   [(str(n), "ZIIP") for n in range(10, 12)])
            cpus, prod = 18, ("PROD1", "6")
        target = urllib.parse.urlsplit(url).netloc
        prometheus, base, port = self.start_prometheus(target)

        def rates():
            found = self.query(base, "rate(varnok_cpu_time_seconds_total[5s])")
            return found if len(found) == cpus else None
        # A rate's window must be covered with samples: Prometheus
        # extrapolates a series that starts within it.
        wait_for(lambda: self.query(base, "count_over_time(varnok_snapshot_success[7s]) >= 7"),
                 "seven scrapes")
        found = wait_for(rates, "rates of every CPU")
        for series in found:
            labels = series["metric"]
            key = (labels["system"], labels["cpu"], labels["type"])
            self.assertEqual(labels["job"], "varnok")
            self.assertEqual(labels["instance"], target)
            rate = float(series["value"][1])
            if emulated:
                self.assertIn(key, BUSY)
                self.assertAlmostEqual(rate, BUSY[key], delta=0.03, msg=key)
            else:
                self.assertTrue(0 < rate < 1, (key, rate))
        # The physical CPUs: the hypervisor's, without a system label.
        physical = self.query(base, 'varnok_cpu_management_time_seconds_total{system=""}')
        self.assertEqual(sorted((s["metric"]["cpu"], s["metric"]["type"]) for s in physical),
                         physical_cpus)
        for expression, value in (('up{job="varnok"}', "1"), ("varnok_snapshot_success", "1"),
                                  ('varnok_hypervisor_info{type="LPAR Hypervisor"}', "1"),
                                  ('varnok_level_cpus{system="%s"}' % prod[0], prod[1])):
            with self.subTest(expression=expression):
                (series,) = self.query(base, expression)
                self.assertEqual(series["value"][1], value)
        # Prometheus asked for OpenMetrics and read it.
        scrape = self.query(base, 'scrape_samples_scraped{job="varnok"}')
        self.assertGreater(float(scrape[0]["value"][1]), 10)

        stop(prometheus)
        stop(exporter)
        self.assertEqual(prometheus.returncode, 0)
        self.assertEqual(exporter.returncode, 0)
        for address in (("127.0.0.1", port), urllib.parse.urlsplit(url)[1].rsplit(":", 1)):
            with self.subTest(nothing_listens=address):
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((address[0], int(address[1])), timeout=2).close()


class TextfileTest(ExporterCase):
    """The textfile mode, read by node_exporter's textfile collector."""

    def test_node_exporter_reads_the_file(self):
        need_programs(self, "prometheus-node-exporter")
        directory = self.path("collector")
        os.mkdir(directory)
        result = subprocess.run([EXPORTER, "--demo", "--textfile", directory],
                                capture_output=True, timeout=60, env=base_environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(directory), ["varnok.prom"])
        self.assertEqual(os.stat(os.path.join(directory, "varnok.prom")).st_mode & 0o777, 0o644)
        port = polling.free_port()
        self.start(["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % port,
                    "--collector.disable-defaults", "--collector.textfile",
                    "--collector.textfile.directory=" + directory],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def scraped():
            try:
                return self.get("http://127.0.0.1:%d/metrics" % port, timeout=2)[2]
            except OSError:
                return None
        found = samples(wait_for(scraped, "node_exporter's metrics"))
        self.assertIn(("node_textfile_scrape_error", {}, "0"), found)
        self.assertIn(("varnok_hypervisor_info", {"type": "LPAR Hypervisor"}, "1"), found)
        cpus = [l for n, l, v in found if n == "varnok_cpu_time_seconds_total"]
        self.assertEqual(len(cpus), 18)
        self.assertIn({"system": "PROD1", "cpu": "0", "type": "CP"}, cpus)

    def test_directory_that_cannot_be_written(self):
        # Missing at the start: refused at once.
        missing = self.path("missing")
        result = subprocess.run([EXPORTER, "--demo", "--textfile", missing, "--interval", "1"],
                                capture_output=True, timeout=60, env=base_environment())
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot create a file in " + missing.encode(), result.stderr)
        # Gone later: each failed write is reported, and the file comes back
        # with the directory.
        directory = self.path("textfile")
        os.mkdir(directory)
        target = os.path.join(directory, "varnok.prom")
        exporter = self.start([EXPORTER, "--demo", "--textfile", directory, "--interval", "1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=base_environment())
        wait_for(lambda: os.path.exists(target), "a first file")
        os.rename(directory, directory + ".away")
        self.assertIn(b"cannot create a file in", exporter.stderr.readline())
        os.mkdir(directory)
        wait_for(lambda: os.path.exists(target), "a file in the new directory")
        exporter.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.wait(timeout=20), 0)

    def test_failed_snapshot_keeps_the_last_good_series(self):
        root = self.path("root")
        build_tree(root, awkward_fixture())
        directory = self.path("textfile")
        os.mkdir(directory)
        target = os.path.join(directory, "varnok.prom")
        exporter = self.start([EXPORTER, "--textfile", directory, "--interval", "1", root],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=self.fake_clock())

        def written(success):
            try:
                with open(target, "rb") as file:
                    found = samples(file.read())
            except FileNotFoundError:
                return None
            return found if ("varnok_snapshot_success", {}, success) in found else None
        good = wait_for(lambda: written("1"), "a good file")
        os.rename(os.path.join(root, "update"), os.path.join(root, "gone"))
        failed = wait_for(lambda: written("0"), "a file after the failure")
        # Without its update file the directory is no mounted filesystem
        # (whose kind depends on whether the kernel knows it).
        counted = {l["cause"]: v for n, l, v in failed if n == "varnok_snapshot_failures_total"}
        self.assertEqual(counted.pop("no_filesystem" if counted["no_filesystem"] == "1"
                                     else "not_mounted"), "1")
        self.assertEqual(set(counted.values()), {"0"})
        series = [s for s in good if s[0].startswith("varnok_cpu_")]
        self.assertEqual([s for s in failed if s[0].startswith("varnok_cpu_")], series)
        self.assertEqual(sorted(os.listdir(directory)), ["varnok.prom"])
        exporter.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.wait(timeout=20), 0)


class RightsTest(ExporterCase):
    """Unprivileged, with the group that the filesystem is mounted with."""

    NOBODY = 65534

    def test_group_of_the_mount_suffices(self):
        need_programs(self, "setpriv")
        need(self, os.geteuid() == 0, "dropping privileges needs root")
        cases = [(self.NOBODY, "0", "1"), (self.NOBODY - 1, "1", "0")]
        for gid, status, success in cases:
            with self.subTest(gid=gid):
                mount = self.start_emulator("-o", "gid=%d" % gid)
                directory = tempfile.mkdtemp(dir=self.scratch)
                os.chown(directory, self.NOBODY, self.NOBODY)
                result = subprocess.run(
                    ["setpriv", "--reuid=%d" % self.NOBODY, "--regid=%d" % self.NOBODY,
                     "--clear-groups", EXPORTER, "--textfile", directory, mount],
                    capture_output=True, timeout=60, env=base_environment())
                self.assertEqual(str(result.returncode), status, result.stderr)
                with open(os.path.join(directory, "varnok.prom"), "rb") as file:
                    found = samples(file.read())
                self.assertIn(("varnok_snapshot_success", {}, success), found)
                if success == "0":
                    self.assertIn(("varnok_snapshot_failures_total", {"cause": "no_rights"}, "1"),
                                  found)
                    self.assertIn(b"uid= or gid=", result.stderr)

class LoadTest(ExporterCase):
    """50 concurrent scrapers over 5 refreshes: one caller, one refresh a second."""

    SCRAPERS = 50
    REFRESHES = 5

    def test_concurrent_scrapers(self):
        need(self, CALL_SHIM != "", "the call counting shim is not built")
        report = self.path("calls.txt")
        # The emulator refuses a second refresh in one second, as the kernel
        # does; the demonstration tree, where FUSE cannot mount, does not.
        args = [self.start_emulator(description=DESCRIPTION)] if can_mount() else ["--demo"]
        env = base_environment(LD_PRELOAD=preload(CALL_SHIM), VARNOK_CALL_REPORT=report)
        exporter, url = self.start_exporter(*args, env=env)
        stamps, failures, lock = set(), [], threading.Lock()
        scrapes = []
        # Scraping until that many snapshots were served, within the bound
        # of a start.
        deadline = time.monotonic() + STARTUP

        def scrape():
            connection = http.client.HTTPConnection(urllib.parse.urlsplit(url).netloc,
                                                    timeout=10)
            while len(stamps) < self.REFRESHES and time.monotonic() < deadline:
                try:
                    connection.request("GET", "/metrics")
                    response = connection.getresponse()
                    body = response.read()
                except (OSError, http.client.HTTPException) as error:
                    with lock:
                        failures.append(repr(error))
                    connection.close()
                    continue
                found = samples(body)
                with lock:
                    scrapes.append(1)
                    if response.status != 200 or ("varnok_snapshot_success", {}, "1") not in found:
                        failures.append(body[-400:])
                    stamps.update(v for n, l, v in found
                                  if n == "varnok_snapshot_timestamp_seconds")
            connection.close()
        threads = [threading.Thread(target=scrape) for _ in range(self.SCRAPERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        stop(exporter)
        self.assertEqual(exporter.returncode, 0)
        self.assertEqual(failures, [])
        with open(report) as file:
            counts = dict(item.split("=") for item in file.read().split())
        calls = int(counts["calls"])
        print("\n%d scrapers: %d scrapes, %d library calls, %d refreshes" %
              (self.SCRAPERS, len(scrapes), calls, len(stamps)), file=sys.stderr)
        # One call at a time, never two in a second, each one's snapshot
        # served to the scrapes of its second.
        self.assertEqual(counts["at_once"], "1")
        self.assertEqual(counts["same_second"], "0")
        self.assertGreaterEqual(len(stamps), self.REFRESHES)
        self.assertEqual(calls, len(stamps))


class WebConfigCase(ExporterCase):
    """Web configuration files, certificates by openssl, hashes by htpasswd."""

    def setUp(self):
        super().setUp()
        need_programs(self, "openssl", "curl", "htpasswd")

    def certificate(self, name):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", self.path(name + ".key"), "-out", self.path(name + ".crt")],
                       check=True, capture_output=True, timeout=60)

    @staticmethod
    def bcrypt(user, password, cost=5):
        line = subprocess.run(["htpasswd", "-nbBC", str(cost), user, password], check=True,
                              capture_output=True, timeout=60).stdout.decode()
        return line.strip().split(":", 1)[1]

    def web_config(self, text):
        path = self.path("web.yml")
        with open(path, "w") as out:
            out.write(text)
        return path

    def curl(self, *args):
        result = subprocess.run(["curl", "-s", "-o", self.path("body"), "-D",
                                 self.path("headers"), "-w", "%{http_code}", "-m", "10", *args],
                                capture_output=True, timeout=60)
        with open(self.path("body"), "rb") if os.path.exists(self.path("body")) else \
                open(os.devnull, "rb") as body:
            return result.returncode, result.stdout.decode(), body.read()


class SecurityTest(WebConfigCase):
    """TLS and basic authentication from a web configuration file."""

    def test_tls_and_basic_auth(self):
        self.certificate("server")
        config = self.web_config(
            "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
            "basic_auth_users:\n  alice: %s\n  bob: '%s'\n"
            % (self.bcrypt("alice", "s3cret"), self.bcrypt("bob", "other")))
        _, url = self.start_exporter("--demo", "--web-config", config)
        self.assertTrue(url.startswith("https://127.0.0.1:"), url)
        ca = ["--cacert", self.path("server.crt")]
        plain = url.replace("https://", "http://")
        # (curl arguments, curl's exit status, HTTP status)
        cases = [
            ([*ca, "-u", "alice:s3cret", url], 0, "200"),
            ([*ca, "-u", "bob:other", url], 0, "200"),
            ([*ca, "-u", "alice:s3cret", "-I", url], 0, "200"),
            ([*ca, "-u", "alice:wrong", url], 0, "401"),
            ([*ca, "-u", "carol:s3cret", url], 0, "401"),
            ([*ca, url], 0, "401"),
            ([*ca, "-u", "alice:s3cret", url.replace("/metrics", "/")], 0, "200"),
            # Without the CA the certificate cannot be verified.
            (["-u", "alice:s3cret", url], 60, "000"),
            # TLS 1.1 and older are refused by default; plain HTTP is
            # answered with a 400 that says to use https.
            ([*ca, "-u", "alice:s3cret", "--tlsv1.0", "--tls-max", "1.1", url], 35, "000"),
            (["-u", "alice:s3cret", plain], 0, "400"),
        ]
        for args, status, code in cases:
            with self.subTest(args=args):
                returned, http_code, body = self.curl(*args)
                if status is not None:
                    self.assertEqual(returned, status)
                else:
                    self.assertNotEqual(returned, 0)
                self.assertEqual(http_code, code)
                if code == "200" and url in args and "-I" not in args:
                    self.assertIn(b"varnok_snapshot_success 1\n", body)
                if code == "400":
                    self.assertIn(b"https://", body)
                if code == "401":
                    with open(self.path("headers"), "rb") as headers:
                        self.assertIn(b'WWW-Authenticate: Basic realm="varnok-exporter"',
                                      headers.read())
                    self.assertNotIn(b"varnok_", body)

    def test_bad_configuration_refused_at_start(self):
        self.certificate("server")
        self.certificate("other")
        good_hash = self.bcrypt("alice", "s3cret")
        md5_hash = subprocess.run(["htpasswd", "-nbm", "alice", "x"], check=True,
                                  capture_output=True).stdout.decode().strip().split(":", 1)[1]
        tls = "tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
        # (what the file holds, or None for no file; a part of the one line)
        cases = [
            (None, "No such file or directory"),
            ("tls_server_config: [unclosed\n", "line 2: did not find expected"),
            ("basic_auth_users:\n  alice: %s\nlisten: all\n" % good_hash,
             "unknown or unsupported key listen"),
            ("tls_server_config:\n  cert_file: server.crt\n", "needs key_file as well"),
            # Every message names a file as it was opened, relative to the
            # configuration's directory.
            (tls % ("missing.crt", "server.key"),
             "certificate file %s: No such file or directory" % self.path("missing.crt")),
            (tls % ("server.key", "server.key"),
             "certificate file %s holds no PEM certificate" % self.path("server.key")),
            (tls % ("server.crt", "server.crt"),
             "key file %s holds no PEM private key" % self.path("server.crt")),
            (tls % ("server.crt", "other.key"),
             "key file %s: not the key of certificate file %s"
             % (self.path("other.key"), self.path("server.crt"))),
            (tls % ("server.crt", "server.key") + "  min_version: TLS14\n", "unknown TLS version"),
            (tls % ("server.crt", "server.key") + "  client_ca_file: ca.crt\n"
             "  client_auth_type: RequireAndVerifyClientCert\n",
             "client CA file %s: No such file or directory" % self.path("ca.crt")),
            (tls % ("server.crt", "server.key") + "  client_auth_type: RequireAnyClientCert\n",
             "it needs client_ca_file"),
            (tls % ("server.crt", "server.key") + "  client_auth_type: VerifyAlways\n",
             "client_auth_type: unknown type"),
            ("basic_auth_users:\n  alice: plain-text\n", "not a bcrypt hash"),
            ("basic_auth_users:\n  alice: '%s'\n" % md5_hash, "not a bcrypt hash"),
            ("basic_auth_users:\n  alice:\n    - %s\n" % good_hash, "must be a single value"),
            ("- a list\n", "must be a mapping"),
            ("basic_auth_users:\n  alice: $2b$31$%s\n" % ("a" * 53),
             "cost 31 is above 14, the highest accepted"),
            (tls % ("/dev/zero", "server.key"), "certificate file /dev/zero: not a regular file"),
            (tls % ("server.crt", "big.key"), "big.key: larger than 4 MiB"),
            (tls % ("server.crt", "fifo.key"), "fifo.key: not a regular file"),
        ]
        with open(self.path("big.key"), "wb") as big:
            big.truncate(5 << 20)
        os.mkfifo(self.path("fifo.key"))
        for content, expected in cases:
            with self.subTest(content=content):
                path = self.path("web.yml")
                if os.path.exists(path):
                    os.unlink(path)
                if content is not None:
                    self.web_config(content)
                result = subprocess.run([EXPORTER, "--demo", "-l", "127.0.0.1:0",
                                         "--web-config", path], capture_output=True, timeout=60,
                                        env=base_environment())
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("varnok-exporter: "), lines)
                self.assertIn(expected, lines[0])
        # An empty file asks for nothing: plain HTTP without authentication.
        _, url = self.start_exporter("--demo", "--web-config", self.web_config(""))
        self.assertEqual(self.get(url)[0], 200)


class AuthTest(WebConfigCase):
    """Basic authentication: exact, one check alike for every refusal, none for the good."""

    def serve(self, users, env=None):
        config = self.web_config("basic_auth_users:\n" + "".join(
            "  %s: '%s'\n" % (user, hash_) for user, hash_ in users.items()))
        return self.start_exporter("--demo", "--web-config", config, env=env)[1]

    def logging_checks(self):
        """The exporter's environment with its hash checks logged, and the
        log's path."""
        need(self, HASH_CHECK_SHIM != "", "the hash check shim is not built")
        log = self.path("checks.log")
        return base_environment(LD_PRELOAD=preload(HASH_CHECK_SHIM),
                                VARNOK_HASH_CHECK_LOG=log), log

    @staticmethod
    def status(url, authorization=None):
        address = urllib.parse.urlsplit(url)
        connection = http.client.HTTPConnection(address.hostname, address.port, timeout=30)
        try:
            connection.putrequest("GET", "/metrics")
            if authorization is not None:
                connection.putheader("Authorization", authorization)
            connection.endheaders()
            response = connection.getresponse()
            response.read()
            return response.status
        finally:
            connection.close()

    @staticmethod
    def basic(user, password, scheme="Basic"):
        import base64  # pylint: disable=import-outside-toplevel
        return scheme + " " + base64.b64encode(user + b":" + password).decode()

    def test_credentials(self):
        url = self.serve({"alice": self.bcrypt("alice", "s3cret"),
                          "long": self.bcrypt("long", "a" * 72)})
        # (name, Authorization header, HTTP status)
        cases = [
            ("right", self.basic(b"alice", b"s3cret"), 200),
            ("scheme in lower case", self.basic(b"alice", b"s3cret", "basic"), 200),
            ("scheme in upper case", self.basic(b"alice", b"s3cret", "BASIC"), 200),
            ("72 bytes", self.basic(b"long", b"a" * 72), 200),
            ("wrong password", self.basic(b"alice", b"s3cret!"), 401),
            ("NUL after the password", self.basic(b"alice", b"s3cret\0x"), 401),
            ("NUL in the user", self.basic(b"alice\0x", b"s3cret"), 401),
            ("73 bytes, bcrypt's 72 right", self.basic(b"long", b"a" * 72 + b"b"), 401),
            ("no colon", "Basic " + "YWxpY2U=", 401),
            ("not base64", "Basic !!!!", 401),
            ("other scheme", self.basic(b"alice", b"s3cret", "Bearer"), 401),
            ("none", None, 401),
        ]
        for name, header, expected in cases:
            with self.subTest(case=name):
                self.assertEqual(self.status(url, header), expected)

    def test_refusals_make_the_same_checks(self):
        # A refusal costs one check at the user's cost, whether the user
        # exists or not; a password verified before costs none.
        env, log = self.logging_checks()
        url = self.serve({"alice": self.bcrypt("alice", "s3cret", cost=6)}, env=env)
        # (name, Authorization header, HTTP status, the checks it makes)
        cases = [
            ("wrong password", self.basic(b"alice", b"guess"), 401, ["check cost=06"]),
            ("unknown user", self.basic(b"mallory", b"guess"), 401, ["check cost=06"]),
            ("unknown user again", self.basic(b"mallory", b"guess"), 401, ["check cost=06"]),
            ("right password", self.basic(b"alice", b"s3cret"), 200, ["check cost=06"]),
            ("right password again", self.basic(b"alice", b"s3cret"), 200, []),
            ("none", None, 401, []),
        ]
        for name, header, expected, checks in cases:
            with self.subTest(case=name):
                before = len(log_lines(log))
                self.assertEqual(self.status(url, header), expected)
                # Logged before the verdict that the answer waited for.
                self.assertEqual(log_lines(log)[before:], checks)

    def test_guessing_does_not_hold_up_scrapes(self):
        # Guessers keep the checks busy; a scraper verified before is
        # served meanwhile, from what was verified, with no check of its own.
        env, log = self.logging_checks()
        good = self.basic(b"alice", b"s3cret")
        url = self.serve({"alice": self.bcrypt("alice", "s3cret", cost=10)}, env=env)
        self.assertEqual(self.status(url, good), 200)
        stop_guessing = threading.Event()
        guesses = []

        def guess():
            while not stop_guessing.is_set():
                guesses.append(self.status(url, self.basic(b"alice",
                                                           os.urandom(6).hex().encode())))
        guessers = [threading.Thread(target=guess) for _ in range(16)]
        for guesser in guessers:
            guesser.start()
        try:
            wait_for(lambda: len(guesses) >= 16, "refused guesses")
            for _ in range(5):
                self.assertEqual(self.status(url, good), 200)
        finally:
            stop_guessing.set()
            for guesser in guessers:
                guesser.join()
        self.assertLessEqual(set(guesses), {401, 503})
        # One check for the scraper's first request, one for each guess
        # refused after its check (a busy refusal makes none).
        self.assertEqual(len(log_lines(log)), 1 + guesses.count(401))

    # (moment of the start, the call it follows or precedes, exit status)
    MOMENTS = [
        ("configuration read", "before pthread_sigmask 1", -signal.SIGTERM),
        ("demonstration tree begun", "after mkdtemp 1", 0),
        ("demonstration tree half written", "after mkdir 25", 0),
        ("listening", "after listen 1", 0),
        ("serving", "before sigwait 1", 0),
    ]

    def test_stop_at_any_moment_of_the_start(self):
        # Hashes of the highest cost: checked at the start, they would hold
        # it for many seconds. The stop comes at each moment of the start,
        # through the stop shim, and is honoured without a check.
        need(self, STOP_SHIM != "", "the stop shim is not built")
        env, checks = self.logging_checks()
        users = {"user%d" % n: "$2b$14$" + "%022d" % n + "a" * 31 for n in range(20)}
        config = self.web_config("basic_auth_users:\n" + "".join(
            "  %s: '%s'\n" % item for item in users.items()))
        temporary = self.path("tmp")
        os.mkdir(temporary)
        stops = self.path("stops.log")
        for moment, call, status in self.MOMENTS:
            with self.subTest(moment=moment):
                env.update(TMPDIR=temporary, LD_PRELOAD=preload(STOP_SHIM, HASH_CHECK_SHIM),
                           VARNOK_STOP_AT="%s %d" % (call, signal.SIGTERM), VARNOK_STOP_LOG=stops)
                process = subprocess.Popen(
                    [EXPORTER, "--demo", "-l", "127.0.0.1:0", "--web-config", config],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                try:
                    process.wait(timeout=STARTUP)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    self.fail("SIGTERM was not honoured")
                self.assertEqual(log_lines(stops)[-1:], ["raised %d %s" % (signal.SIGTERM, call)])
                self.assertEqual(process.returncode, status)
                self.assertEqual(log_lines(checks), [])
                self.assertEqual(os.listdir(temporary), [])


class ConfigFilesTest(WebConfigCase):
    """The web configuration's files: never shown, warned about, read again."""

    def run_exporter(self, config):
        return subprocess.run([EXPORTER, "--demo", "-l", "127.0.0.1:0", "--web-config",
                               config], capture_output=True, timeout=60, env=base_environment())

    def test_errors_never_show_the_file(self):
        shadow = self.path("shadow")
        with open(shadow, "w") as out:
            out.write("root:$y$j9T$SECRETSALT$SECRETHASH:20228:0:99999:7:::\n"
                      "daemon:*:19000:0:99999:7:::\n")
        cases = [
            ("the file itself", shadow),
            ("as certificate and key", self.web_config(
                "tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % (shadow, shadow))),
        ]
        for name, config in cases:
            with self.subTest(case=name):
                result = self.run_exporter(config)
                self.assertEqual(result.returncode, 1)
                self.assertNotIn(b"SECRET", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(shadow.encode(), result.stderr)

    def test_key_readable_by_others_is_warned_about(self):
        self.certificate("server")
        config = self.web_config("tls_server_config:\n  cert_file: server.crt\n"
                                 "  key_file: server.key\n")
        for mode, warned in ((0o600, False), (0o640, False), (0o644, True)):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.path("server.key"), mode)
                process, _ = self.start_exporter("--demo", "--web-config", config)
                stop(process)
                warning = "key file %s can be read by every user" % self.path("server.key")
                self.assertEqual(any(warning in line.decode() for line in process.log), warned,
                                 process.log)

    def test_changed_file_is_read_again(self):
        config = self.web_config("basic_auth_users:\n  alice: '%s'\n"
                                 % self.bcrypt("alice", "first"))
        process, url = self.start_exporter("--demo", "--web-config", config)

        def rewrite(text):
            with open(config + ".new", "w") as out:
                out.write(text)
            os.replace(config + ".new", config)
        first, second = AuthTest.basic(b"alice", b"first"), AuthTest.basic(b"alice", b"second")
        self.assertEqual(AuthTest.status(url, first), 200)
        rewrite("basic_auth_users:\n  alice: '%s'\n" % self.bcrypt("alice", "second"))
        wait_for(lambda: AuthTest.status(url, second) == 200, "the new password", timeout=10)
        self.assertEqual(AuthTest.status(url, first), 401)
        # A wrong new file: logged, the one before kept.
        rewrite("basic_auth_users: [unclosed\n")
        wait_for(lambda: AuthTest.status(url, second) == 200 and any(
            b"the previous configuration stays" in line for line in process.log),
                 "the line about the wrong file", timeout=10)
        self.assertEqual(AuthTest.status(url, first), 401)
        lines = [line for line in process.log if b"previous configuration stays" in line]
        self.assertEqual(len(lines), 1, process.log)


    def test_rotated_certificate_serves_the_next_handshakes(self):
        self.certificate("first")
        self.certificate("second")
        for name in ("crt", "key"):
            shutil.copy(self.path("first." + name), self.path("server." + name))
        config = self.web_config("tls_server_config:\n  cert_file: server.crt\n"
                                 "  key_file: server.key\n")
        process, url = self.start_exporter("--demo", "--web-config", config)
        self.assertEqual(self.curl("--cacert", self.path("first.crt"), url)[1], "200")
        # As a renewal does: the key first, then the certificate, each replaced.
        for name in ("key", "crt"):
            shutil.copy(self.path("second." + name), self.path("server.%s.new" % name))
            os.replace(self.path("server.%s.new" % name), self.path("server." + name))
        wait_for(lambda: self.curl("--cacert", self.path("second.crt"), url)[1] == "200",
                 "the new certificate", timeout=10)
        self.assertEqual(self.curl("--cacert", self.path("first.crt"), url)[1], "000")
        self.assertIsNone(process.poll())


class ClientCertificateTest(WebConfigCase):
    """Client certificates as client_auth_type asks for them, with curl."""

    def issue(self, name, ca=None):
        """A key and certificate; signed by the CA named, else self-signed."""
        key, crt = self.path(name + ".key"), self.path(name + ".crt")
        if ca is None:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                            "/CN=" + name, "-keyout", key, "-out", crt],
                           check=True, capture_output=True, timeout=60)
            return
        subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + name,
                        "-keyout", key, "-out", self.path(name + ".csr")],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["openssl", "x509", "-req", "-in", self.path(name + ".csr"), "-CA",
                        self.path(ca + ".crt"), "-CAkey", self.path(ca + ".key"),
                        "-CAcreateserial", "-days", "2", "-out", crt],
                       check=True, capture_output=True, timeout=60)

    def test_client_auth_types(self):
        self.certificate("server")
        self.issue("ca")
        self.issue("client", ca="ca")
        self.issue("stranger")
        clients = {"no certificate": [],
                   "signed by the CA": ["--cert", self.path("client.crt"),
                                        "--key", self.path("client.key")],
                   "self-signed": ["--cert", self.path("stranger.crt"),
                                   "--key", self.path("stranger.key")]}
        # client_auth_type: the HTTP status for each client above, in order
        types = {
            "NoClientCert": ("200", "200", "200"),
            "RequestClientCert": ("200", "200", "200"),
            "RequireAnyClientCert": ("403", "200", "200"),
            "VerifyClientCertIfGiven": ("200", "200", "403"),
            "RequireAndVerifyClientCert": ("403", "200", "403"),
        }
        for auth_type, expected in types.items():
            config = self.web_config(
                "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "  client_ca_file: ca.crt\n  client_auth_type: %s\n" % auth_type)
            process, url = self.start_exporter("--demo", "--web-config", config)
            for (client, args), code in zip(clients.items(), expected):
                with self.subTest(type=auth_type, client=client):
                    _, http_code, body = self.curl("--cacert", self.path("server.crt"), *args,
                                                   url)
                    self.assertEqual(http_code, code)
                    self.assertEqual(b"varnok_snapshot_success 1\n" in body, code == "200")
            stop(process)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class HostileTest(ExporterCase):
    """Hostile clients meet bounded work; a good scrape is served meanwhile."""

    IDLE = 1000

    def test_hostile_clients(self):
        raise_descriptor_limit(self, self.IDLE + 200)
        exporter, url = self.start_exporter("--demo", "--timeout", "30")
        address = urllib.parse.urlsplit(url)
        host, port = address.hostname, address.port
        self.good_scrape(url)
        before = resident_kib(exporter.pid)
        opened = []

        def connect(source="127.0.0.1"):
            connection = socket.create_connection((host, port), timeout=10,
                                                  source_address=(source, 0))
            opened.append(connection)
            return connection
        self.addCleanup(lambda: [connection.close() for connection in opened])

        # Idle connections, all at once, from addresses of their own.
        for number in range(self.IDLE):
            connect("127.0.0.%d" % (2 + number % 50))
        self.good_scrape(url)
        # Oversized headers: refused, the connection closed.
        for size in (64 * 1024, 1024 * 1024):
            with self.subTest(header_bytes=size):
                connection = connect()
                request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * size
                try:
                    connection.sendall(request + b"\r\n\r\n")
                except OSError:
                    pass  # closed while sending: refused early
                try:
                    answer = connection.recv(4096)
                except OSError:
                    answer = b""
                self.assertFalse(answer.startswith(b"HTTP/1.1 200"), answer[:100])
                self.good_scrape(url)
        # Random bytes, and requests that are not HTTP.
        for seed in range(20):
            connection = connect()
            try:
                connection.sendall(os.urandom(2048) + b"\r\n\r\n")
            except OSError:
                pass
        self.good_scrape(url)
        # Slow senders: a byte of the headers every 50 ms, from 20 clients;
        # a good scrape after each of their first ten bytes.
        slow = [connect() for _ in range(20)]
        stop_sending = threading.Event()
        sent = []

        def dribble():
            request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"z" * 10000
            for position in range(len(request)):
                try:
                    for connection in slow:
                        connection.send(request[position:position + 1])
                except OSError:
                    return
                sent.append(position)
                if stop_sending.wait(0.05):
                    return
        sender = threading.Thread(target=dribble)
        sender.start()
        try:
            for count in range(1, 11):
                wait_for(lambda count=count: len(sent) >= count or not sender.is_alive(),
                         "a slow byte")
                self.good_scrape(url)
        finally:
            stop_sending.set()
            sender.join()
        after = resident_kib(exporter.pid)
        self.assertIsNone(exporter.poll())
        print("\nresident %d KiB before, %d KiB with %d connections"
              % (before, after, len(opened)), file=sys.stderr)
        self.assertLess(after, before + 64 * 1024)
        for connection in opened:
            connection.close()
        opened.clear()
        self.good_scrape(url)
        stop(exporter)
        self.assertEqual(exporter.returncode, 0)

ATTACKER = attacker.__file__


def raise_descriptor_limit(case, needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need(case, hard >= needed, "too few descriptors for %d connections" % needed)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    case.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))


class AttackTest(ExporterCase):
    """Clients that hold connections cannot keep a good scraper out."""

    # Good scrapes while each attack runs (bench/exporter-attacks.sh times
    # them).
    SCRAPES = 3

    def test_attacks(self):
        raise_descriptor_limit(self, 8000)
        env = base_environment()
        if "ASAN_OPTIONS" in env:
            # The memory of some 17,000 closed connections would otherwise
            # stay in the sanitizer's quarantine, counted as resident.
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=16"
        exporter, url = self.start_exporter("--demo", env=env)
        address = urllib.parse.urlsplit(url)
        self.good_scrape(url)
        before = resident_kib(exporter.pid)
        for name, sources, count, drip in attacker.ATTACKS:
            with self.subTest(attack=name):
                client = self.start(
                    [sys.executable, ATTACKER, address.hostname, str(address.port), str(sources),
                     str(count), str(drip)],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                self.assertEqual(client.stdout.readline(), "ready\n")

                def under_way():
                    client.stdin.write("\n")
                    client.stdin.flush()
                    done = dict(item.split("=") for item in client.stdout.readline().split())
                    return int(done["opened"]) > count and int(done["closed"]) > 0 and (
                        drip == 0 or int(done["dripped"]) > 0)
                # At the exporter's limits (it closes some), the closed ones
                # opened again, and bytes dripped where the attack drips.
                wait_for(under_way, "the attack under way")
                for _ in range(self.SCRAPES):
                    self.good_scrape(url)
                client.stdin.close()
                report = client.stdout.read().strip()
                client.stdout.close()
                self.assertEqual(client.wait(timeout=STARTUP), 0)
                print("\n%s: attacker %s; resident %d KiB" % (name, report,
                                                              resident_kib(exporter.pid)),
                      file=sys.stderr)
        self.assertIsNone(exporter.poll())
        self.assertLess(resident_kib(exporter.pid), before + 64 * 1024)

    def test_slow_readers_of_gzip(self):
        # Clients that ask for the metrics compressed and read nothing of
        # them, on a tree of 200 partitions of 80 CPUs, each client within
        # the limit of its address: they share one compressed body, and
        # good scrapes are served meanwhile.
        name, sources, count = attacker.SLOW_READERS
        raise_descriptor_limit(self, count + 200)
        root = self.path("root")
        files = {b"update": b"%d\n" % T0, b"hyp/type": b"LPAR Hypervisor\n",
                 b"cpus/0/type": b"CP\n", b"cpus/0/mgmtime": b"5\n"}
        for system in range(200):
            for cpu in range(80):
                files.update(cpu_files(b"systems/LP%03d/" % system, b"%d" % cpu, b"IFL", cpu,
                                       10**9 + system, 10**10 + cpu))
        build_tree(root, files)
        env = self.fake_clock()
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=16"
        exporter, url = self.start_exporter(root, "--max-connections", str(count + 100),
                                            "--timeout", "120", env=env)
        address = urllib.parse.urlsplit(url)
        self.good_scrape(url)
        before = resident_kib(exporter.pid)
        client = self.start([sys.executable, ATTACKER, address.hostname, str(address.port),
                             str(sources), str(count), "unread"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(client.stdout.readline(), "ready\n")

        def report():
            client.stdin.write("\n")
            client.stdin.flush()
            return dict(item.split("=") for item in client.stdout.readline().split())
        # Every request answered, none of the answers read.
        wait_for(lambda: report()["answered"] == str(count), "every slow reader answered",
                 step=0.2)
        for encoding in ("gzip", None):
            status, headers, body = self.get(
                url, headers={"Accept-Encoding": encoding} if encoding else {}, timeout=STARTUP)
            self.assertEqual((status, headers.get("Content-Encoding")), (200, encoding))
            self.assertIn(b"varnok_snapshot_success 1\n",
                          gzip.decompress(body) if encoding else body)
        resident = resident_kib(exporter.pid)
        print("\n%s: %s; resident %d KiB before, %d KiB with them"
              % (name, " ".join("%s=%s" % item for item in report().items()), before,
                 resident), file=sys.stderr)
        client.stdin.close()
        client.stdout.read()
        client.stdout.close()
        self.assertEqual(client.wait(timeout=STARTUP), 0)
        # The sanitizers' shadow memory and red zones about double the heap:
        # there the rise is bounded instead, at twice the limit (a
        # compressor per reader took hundreds of MiB more).
        if "ASAN_OPTIONS" in env:
            self.assertLess(resident, before + 2 * 64 * 1024)
        else:
            self.assertLessEqual(resident, 64 * 1024)
        self.assertIsNone(exporter.poll())

    def test_headers_have_a_deadline(self):
        # The exporter's steady clock stands still but for the test's moves
        # of a quarter of a second, each with a byte of the headers, which
        # would keep an idle timeout away for ever: the connection is closed
        # at the move that reaches the deadline, not before.
        need(self, STEADY_CLOCK_SHIM != "", "the steady clock shim is not built")
        clock = self.path("clock")
        with open(clock, "wb") as out:
            out.write(bytes(16))
        env = base_environment(LD_PRELOAD=preload(STEADY_CLOCK_SHIM), VARNOK_STEADY_CLOCK=clock)
        _, url = self.start_exporter("--demo", "--header-timeout", "2", "--timeout", "30",
                                     env=env)
        address = urllib.parse.urlsplit(url)
        shared = os.open(clock, os.O_RDWR)
        self.addCleanup(os.close, shared)

        def waits():
            """The timed waits that the exporter began on its steady clock."""
            return struct.unpack("q", os.pread(shared, 8, 8))[0]
        connection = socket.create_connection((address.hostname, address.port), timeout=10)
        self.addCleanup(connection.close)

        def closed():
            try:
                readable = select.select([connection], [], [], 0)[0]
                return bool(readable) and connection.recv(4096, socket.MSG_PEEK) == b""
            except OSError:
                return True
        request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"z" * 1000
        connection.send(request[:10])
        # The deadline is being watched: its wait has begun.
        wait_for(lambda: waits() > 0, "the watch of the headers")
        elapsed = None
        for quarters in range(1, 17):
            os.pwrite(shared, struct.pack("q", quarters * 250000000), 0)
            try:
                connection.send(request[9 + quarters:10 + quarters])
            except OSError:
                pass
            # Until the watch has read its clock since the move: two waits
            # begun after it, with a reading between them, or the close.
            seen = waits()
            wait_for(lambda: waits() >= seen + 2 or closed(), "the watch to read its clock")
            if closed():
                elapsed = quarters / 4
                break
        self.assertEqual(elapsed, 2.0)


class CompletionTest(ExporterCase):
    """The bash completion offers what --help lists, by the toolkit's names."""

    @staticmethod
    def complete(*words):
        return completions(COMPLETION, "_varnok_exporter", "varnok-exporter", *words)

    def test_options_files_and_directories(self):
        need(self, COMPLETION != "", "no completion file given")
        help_text = subprocess.run([EXPORTER, "--help"], capture_output=True, check=True,
                                   timeout=30).stdout.decode()
        options = set(re.findall(r"(--[a-z][a-z.-]*[a-z])", help_text))
        # The old names are aliases that --help mentions, not offered.
        self.assertEqual(set(self.complete("--")), options - {"--listen", "--web-config"})
        self.assertEqual(self.complete("--web.l"), ["--web.listen-address"])
        os.makedirs(self.path("dir"))
        with open(self.path("web.yml"), "w") as out:
            out.write("")
        self.assertEqual(self.complete("--web.config.file", self.path("we")),
                         [self.path("web.yml")])
        self.assertEqual(self.complete("--textfile", self.path("")), [self.path("dir")])
        self.assertEqual(self.complete(self.path("d")), [self.path("dir")])


class UnitTest(ExporterCase):
    """The systemd unit is valid, and its sandbox is scored."""

    def test_unit_verifies_and_is_sandboxed(self):
        need_programs(self, "systemd-analyze")
        self.assertTrue(UNIT and os.path.exists(UNIT), UNIT)
        with open(UNIT) as unit:
            text = unit.read()
        self.assertIn("ExecStart=/usr/bin/varnok-exporter $ARGS\n", text)
        # The unit as installed, with the program where it was built.
        local = self.path("varnok-exporter.service")
        with open(local, "w") as out:
            out.write(text.replace("/usr/bin/varnok-exporter", os.path.abspath(EXPORTER)))
        # Its Documentation= page, from the source tree.
        env = dict(os.environ, MANPATH=os.path.join(os.path.dirname(os.path.dirname(UNIT)),
                                                    "man") + ":")
        verify = subprocess.run(["systemd-analyze", "verify", local], capture_output=True,
                                timeout=120, env=env)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertNotIn(b"varnok-exporter", verify.stdout + verify.stderr)
        security = subprocess.run(["systemd-analyze", "security", "--offline=yes", local],
                                  capture_output=True, timeout=120, env=env)
        match = re.search(rb"Overall exposure level for varnok-exporter.service: ([0-9.]+) (\w+)",
                          security.stdout + security.stderr)
        self.assertTrue(match, security.stdout + security.stderr)
        print("\nsystemd-analyze security: %s %s" % (match.group(1).decode(),
                                                    match.group(2).decode()), file=sys.stderr)
        self.assertLessEqual(float(match.group(1)), 2.0)

if __name__ == "__main__":
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    # Everything skipped: tell ctest so.
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
