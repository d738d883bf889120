#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python package and the agent against the C library, in one run, on
fixture trees written to SCRATCH (run with the tools' fake clock preloaded,
so that the fixture's stamp is the current time: bench/python-figures.sh).

    python_bench.py SCRATCH PMDA

prints a Markdown table: the median time of varnok.snapshot() at 100×32
(objects included) beside the C library's own call and a plain os.scandir
walk that reads the same files; the growth of the resident set over 10,000
snapshots; and a fetch of every metric of the agent beside one snapshot."""
import gc
import importlib.machinery
import importlib.util
import os
import statistics
import sys
import time

import varnok
from varnok import _clib

T0 = int(os.environ["VARNOK_FAKE_CLOCK"])
PM_IN_NULL = 0xFFFFFFFF
ROUNDS = 15


def write_tree(root, systems, cpus):
    """An LPAR tree of systems × cpus CPUs, with 4 physical CPUs."""
    def cpu(directory, number, kind):
        path = os.path.join(directory, "cpus", str(number))
        os.makedirs(path)
        for name, value in (("type", kind), ("mgmtime", "1000"), ("cputime", "250000000"),
                            ("onlinetime", "1000000000")):
            with open(os.path.join(path, name), "w", encoding="ascii") as out:
                out.write(value + "\n")
    os.makedirs(os.path.join(root, "hyp"))
    with open(os.path.join(root, "hyp", "type"), "w", encoding="ascii") as out:
        out.write("LPAR Hypervisor\n")
    with open(os.path.join(root, "update"), "w", encoding="ascii") as out:
        out.write(f"{T0}\n")
    for number in range(4):
        cpu(root, number, "CP")
    for system in range(systems):
        directory = os.path.join(root, "systems", f"LPAR{system}")
        for number in range(cpus):
            cpu(directory, number, "IFL")


def scandir_walk(root):
    """What a script without the package would do: walk the tree with
    os.scandir and read every value file into dictionaries."""
    def level(directory):
        found = {"cpus": [], "systems": []}
        cpus = os.path.join(directory, "cpus")
        if os.path.isdir(cpus):
            for entry in os.scandir(cpus):
                values = {"name": entry.name}
                for name in ("type", "mgmtime", "cputime", "onlinetime"):
                    try:
                        with open(os.path.join(entry.path, name), "rb") as value:
                            text = value.read().strip()
                    except OSError:
                        text = None
                    values[name] = text.decode() if name == "type" else (
                        int(text) if text else None)
                found["cpus"].append(values)
        systems = os.path.join(directory, "systems")
        if os.path.isdir(systems):
            for entry in os.scandir(systems):
                found["systems"].append((entry.name, level(entry.path)))
        return found
    # The refresh request, as the library writes it (not truncating).
    update = os.open(os.path.join(root, "update"), os.O_WRONLY)
    os.write(update, b"1")
    os.close(update)
    return level(root)


def library_call(root):
    library = _clib.LIBRARIES.lpar
    tree = library.get_hypervisor_info(os.fsencode(root))
    assert tree
    library.release_hypervisor_info(tree)


def median_seconds(call, *args):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        call(*args)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def resident_kib():
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def load_agent(path):
    loader = importlib.machinery.SourceFileLoader("pmdavarnok", path)
    spec = importlib.util.spec_from_loader("pmdavarnok", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def fetch_everything(agent, module):
    """One fetch of every metric and instance, as pmcd asks for it."""
    agent.fetch()
    values = 0
    for (name, cluster, item, _kind, indom, *_rest) in module.METRICS:
        del name
        if indom is None:
            instances = [PM_IN_NULL]
        elif indom == module.CAUSE_INDOM:
            instances = range(len(module.CAUSES))
        else:
            # The instances pmcd walks in the domain's cache (in C).
            instances = list(agent.objects[indom])
        for inst in instances:
            value, status = agent.fetch_callback(cluster, item, inst)
            values += status == 1
            del value
    return values


def main():
    scratch, pmda = sys.argv[1], os.path.abspath(sys.argv[2])
    big = os.path.join(scratch, "100x32")
    write_tree(big, 100, 32)
    small = os.path.join(scratch, "10x8")
    write_tree(small, 10, 8)
    snapshot = varnok.snapshot(big)
    assert len(list(snapshot.cpus())) == 3204
    for call in (library_call, varnok.snapshot, scandir_walk):
        call(big)
    rows = []
    c_time = median_seconds(library_call, big)
    py_time = median_seconds(varnok.snapshot, big)
    walk_time = median_seconds(scandir_walk, big)
    rows.append(("C library, `get_hypervisor_info` + release, 100×32", c_time * 1e3, "1.00", ""))
    rows.append(("`varnok.snapshot()`, objects included, 100×32", py_time * 1e3,
                 f"{py_time / c_time:.2f}", "≤ 1.5 × the C library"))
    rows.append(("`os.scandir` walk reading the same files, 100×32", walk_time * 1e3,
                 f"{walk_time / py_time:.2f} × `varnok.snapshot()`",
                 "≥ 3 × `varnok.snapshot()`"))
    for _ in range(200):
        varnok.snapshot(small)
    gc.collect()
    before = resident_kib()
    for _ in range(10000):
        varnok.snapshot(small)
    gc.collect()
    growth = resident_kib() - before
    rows.append(("resident set growth over 10,000 `varnok.snapshot()`, 10×8", None,
                 f"{growth} KiB", "≤ 1024 KiB"))
    # The agent writes its log (varnok.log) and its caches where it runs.
    os.chdir(scratch)
    os.environ["PCP_VAR_DIR"] = os.path.join(scratch, "var")
    os.makedirs(os.path.join(scratch, "var", "config", "pmda"))
    module = load_agent(pmda)
    agent = module.VarnokPMDA(big, 3.0)
    assert fetch_everything(agent, module) > 3204 * 3
    fetch_time = median_seconds(fetch_everything, agent, module)
    rows.append(("agent fetch of every metric (snapshot included), 100×32", fetch_time * 1e3,
                 f"{fetch_time / py_time:.2f} × `varnok.snapshot()`",
                 "≤ 1.5 × one snapshot"))
    print("| Measured | ms (median of %d) | Ratio | Target |" % ROUNDS)
    print("| --- | ---: | ---: | --- |")
    for what, milliseconds, ratio, target in rows:
        shown = "" if milliseconds is None else f"{milliseconds:.1f}"
        print(f"| {what} | {shown} | {ratio} | {target} |")


if __name__ == "__main__":
    main()
