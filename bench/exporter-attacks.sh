#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Good scrapes of varnok-exporter (the demonstration tree) while clients
# attack it: each attack of tests/exporter/attacker.py for 4 s, and 16
# threads guessing a password of bcrypt cost 12 for 15 good scrapes. A good
# scrape every 0.2 s meanwhile; their median and worst latency, what the
# attacker did and the exporter's resident memory after the attack.
#
# The figures go to standard error and, as a table, into docs/PERFORMANCE.md
# as the figures exporter-attacks (bench/paste-figures.sh), with the target:
# the worst good scrape within 1 s during each attack.
#
#   bench/exporter-attacks.sh [BUILD]     (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
exporter=${1:-build}/bin/varnok-exporter
command -v htpasswd >/dev/null || { echo "exporter-attacks: needs htpasswd" >&2; exit 1; }
python3 - "$exporter" <<'PY' | bench/paste-figures.sh --section exporter-attacks docs/PERFORMANCE.md
import base64, datetime, http.client, os, re, resource, subprocess, sys, tempfile, threading, time
sys.path.insert(0, "tests/exporter")
import attacker  # the attacks of the tests

EXPORTER = sys.argv[1]
SECONDS, PAUSE, TARGET = 4, 0.2, 1.0
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def start(*args):
    exporter = subprocess.Popen([EXPORTER, "--demo", "-l", "127.0.0.1:0", *args],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
    line = exporter.stderr.readline().decode()
    match = re.match(r"varnok-exporter: serving http://([^/]+)/", line)
    if not match:
        sys.exit("exporter-attacks: the exporter did not start: " + line)
    threading.Thread(target=exporter.stderr.read, daemon=True).start()
    host, port = match.group(1).rsplit(":", 1)
    return exporter, host, int(port)


def scrape(host, port, authorization=None):
    """The latency of a request (inf for none answered), and its status."""
    started = time.monotonic()
    connection = http.client.HTTPConnection(host, port, timeout=5)
    try:
        connection.request("GET", "/metrics", headers={"Authorization": authorization}
                           if authorization else {})
        response = connection.getresponse()
        response.read()
        return time.monotonic() - started, response.status
    except (OSError, http.client.HTTPException):
        return float("inf"), None
    finally:
        connection.close()


def resident(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def row(name, latencies, done, memory):
    latencies.sort()
    median, worst = latencies[len(latencies) // 2], latencies[-1]
    verdict = "met" if worst <= TARGET else "missed"
    print("%s: %d good scrapes, median %.4f s, worst %.4f s; %s; resident %d KiB; target %s"
          % (name, len(latencies), median, worst, done, memory, verdict), file=sys.stderr)
    return "| %s | %d | %.4f s | %.4f s | %s | %d MiB | worst ≤ %g s | %s |" % (
        name, len(latencies), median, worst, done, memory // 1024, TARGET, verdict)


rows = []
exporter, host, port = start()
for name, sources, count, drip in attacker.ATTACKS:
    client = subprocess.Popen([sys.executable, attacker.__file__, host, str(port), str(sources),
                               str(count), str(drip)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert client.stdout.readline() == "ready\n"
    latencies, end = [], time.monotonic() + SECONDS
    while time.monotonic() < end:
        latencies.append(scrape(host, port)[0])
        time.sleep(PAUSE)
    client.stdin.close()
    done = client.stdout.read().strip()
    client.wait()
    rows.append(row(name, latencies, done, resident(exporter.pid)))
exporter.terminate()
exporter.wait()

with tempfile.TemporaryDirectory() as scratch:
    hashed = subprocess.run(["htpasswd", "-nbBC", "12", "alice", "s3cret"], check=True,
                            capture_output=True, text=True).stdout.strip().split(":", 1)[1]
    with open(os.path.join(scratch, "web.yml"), "w") as config:
        config.write("basic_auth_users:\n  alice: '%s'\n" % hashed)
    exporter, host, port = start("--web-config", os.path.join(scratch, "web.yml"))
    good = "Basic " + base64.b64encode(b"alice:s3cret").decode()
    assert scrape(host, port, good)[1] == 200
    stopping, refused = threading.Event(), []

    def guess():
        while not stopping.is_set():
            wrong = "Basic " + base64.b64encode(b"alice:" + os.urandom(6).hex().encode()).decode()
            refused.append(scrape(host, port, wrong)[1])
    guessers = [threading.Thread(target=guess) for _ in range(16)]
    for guesser in guessers:
        guesser.start()
    latencies = []
    for _ in range(15):
        latencies.append(scrape(host, port, good)[0])
        time.sleep(PAUSE)
    stopping.set()
    for guesser in guessers:
        guesser.join()
    rows.append(row("16 guessers, bcrypt cost 12", latencies,
                    "%d guesses refused" % sum(1 for s in refused if s in (401, 503)),
                    resident(exporter.pid)))
    exporter.terminate()
    exporter.wait()

print("Measured by `bench/exporter-attacks.sh` on %s, %d processors:"
      % (datetime.datetime.now(datetime.timezone.utc).date(), os.cpu_count()))
print()
print("| Attack | Good scrapes | Median | Worst | Attacker | RSS after | Target | |")
print("|---|---:|---:|---:|---|---:|---|---|")
print("\n".join(rows))
PY
