#!/usr/bin/env python3
"""The file and connection scenarios of `quorvel serve` beside nginx: scenarios.py WORK OUT QUORVEL.

WORK holds the fixtures of fixtures.py (manifest.json); OUT receives scenarios.csv, a row per
figure: scenario, server, case, figure, value. BENCH_SCENARIOS chooses among
  files      a 4 KiB file at 16 connections and at 1, a 1 GiB file at 4 connections;
  isolation  a 4 KiB file at 1 connection while 8 fetch the largest listing (quorvel --no-cache);
  hostile    a client's page p99 alone, then beside 10,000 idle keep-alive connections, 1,000
             clients sending their head a byte every 2 s, 300 sending an announced body a byte
             every 2 s and 300 reading a large file 1 KiB every 2 s (bench/hold.py);
  settle     the resident memory at start, after load at 64 connections on the 10,000-entry
             listing (60 s, QUICK 5 s), and once the load has stopped;
  churn      VmHWM and pages/s of `quorvel serve` on the 1,000-entry listing at 16 connections,
             each request another page (bench/churn.lua), so that the page cache makes, keeps
             and evicts a page for each: with --page-cache-bytes 0, 16 MiB and 64 MiB;
  scale      one instance on the 10,000-entry listing (QUICK 1,000): the page revalidated (304)
             against a 4 KiB file, the gzip and br pages of 20,000 entries against the page;
             then three instances behind HAProxy with Varnish in front, revalidating each page:
             pages/s and the share of 304s through Varnish against one instance directly, and
             against a file of the page's size through Varnish; each with its target line.
Servers are started and stopped as measure.py does, on the same cores.
"""
import json
import os
import selectors
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

import fixtures
import measure
from hold import raise_file_limit

SCENARIOS = ("files", "isolation", "hostile", "settle", "churn", "webdav", "scale")
SMALL = "small-4k.bin"
LARGE = "large-1g.bin"
HOLDS = [("idle", 10000, "idle keep-alive connections"),
         ("slowhead", 1000, "heads sent a byte every 2 s"),
         ("slowbody", 300, "bodies sent a byte every 2 s"),
         ("slowread", 300, "large files read 1 KiB every 2 s")]
HOLD_READY_SECONDS = 180
HOSTILE_CONNECTIONS = 16384  # room for the held clients, in each server's own terms
SETTLE_SECONDS = 10  # after the load, how long the resident memory is watched as it falls
CHURN_BOUNDS = (0, 16 * 2**20, 64 * 2**20)  # --page-cache-bytes of the churn runs
FIELDS = ["scenario", "server", "case", "figure", "value"]


def chosen_scenarios():
    names = os.environ.get("BENCH_SCENARIOS", "")
    return [name for name in names.split(",") if name in SCENARIOS] if names else list(SCENARIOS)


class Bench:
    """What every scenario needs: settings, processes, the servers and where results go."""

    def __init__(self, work, out, quorvel):
        self.settings = measure.Settings()
        self.quick = os.environ.get("QUICK", "") not in ("", "0")
        self.work, self.out = work, out
        self.processes = measure.Processes(work)
        everything = measure.servers({"quorvel": quorvel, "quorvel_cgi": ""},
                                     self.settings.server_cores)
        self.servers = {server.name: server for server in everything}
        self.quorvel = quorvel
        self.rows = []

    def record(self, scenario, server, case, figure, value):
        self.rows.append({"scenario": scenario, "server": server, "case": case,
                          "figure": figure, "value": value})
        measure.write_csv(self.out / "scenarios.csv", FIELDS, self.rows)
        shown = f"{value:,.2f}" if isinstance(value, float) else value
        print(f"  {scenario:<10} {server:<16} {case:<52} {figure:<18} {shown}", flush=True)

    def serve(self, name, folder, most_connections=None, options=()):
        """Starts a server on folder, with room for most_connections if given and the
        options of `quorvel serve` after its own; (process, the URL its files are under, its
        page URL)."""
        server = self.servers[name]
        run = self.work / "run" / f"scenario-{name}-{len(self.rows)}"
        run.mkdir(parents=True)
        port = measure.free_port()

        def command(run, folder, port):
            return server.command(run, folder, port, most_connections) + list(options)

        started = measure.Server(name, server.workers, command, server.path)
        process = measure.start_server(self.processes, self.settings, started, run,
                                       {"path": str(folder)}, port)
        measure.wait_ready(process, port, run / "stderr.log")
        base = f"http://127.0.0.1:{port}"
        files = base + ("/files/" if name.startswith("quorvel") else "/")
        return process, files, base + server.path

    def wrk(self, url, connections, duration=None, script=None, headers=()):
        process = measure.start_wrk(self.processes, self.settings, url, connections, duration,
                                    script, headers)
        return measure.wrk_output(self.processes, process)


def wrk_figures(text, connections):
    figures = measure.parse_wrk(text, connections)
    return (figures[f"rps{connections}"], figures[f"p99_{connections}_ms"],
            figures[f"errors{connections}"])


BYTE_UNITS = {"B": 1, "KB": 2**10, "MB": 2**20, "GB": 2**30, "TB": 2**40}


def transfer_per_second(text):
    """wrk's Transfer/sec in bytes (its units are powers of 1,024)."""
    for line in text.splitlines():
        if line.startswith("Transfer/sec:"):
            value = line.split()[1]
            unit = value.lstrip("0123456789.")
            return float(value[:-len(unit)]) * BYTE_UNITS[unit]
    return 0.0


def make_files(folder):
    """A 4 KiB file of varied bytes and a sparse 1 GiB one in folder."""
    (folder / SMALL).write_bytes(bytes(range(256)) * 16)
    with open(folder / LARGE, "wb") as large:
        large.truncate(2**30)


def scenario_folder(work):
    """A folder of 100 files with the two files beside them: a short page to list."""
    folder = Path(fixtures.make_folder(str(work / "scenario"), 100, 0)["path"])
    make_files(folder)
    return folder


def check_small(files_url):
    status, body = measure.fetch(files_url + SMALL)
    if status != 200 or len(body) != 4096:
        raise RuntimeError(f"{SMALL}: status {status}, {len(body)} bytes")


def files(bench, folder):
    for name in ("nginx", "quorvel"):
        process, files_url, _ = bench.serve(name, folder)
        try:
            check_small(files_url)
            for connections in (16, 1):
                rps, p99, errors = wrk_figures(bench.wrk(files_url + SMALL, connections),
                                               connections)
                case = f"4 KiB file, {connections} connection{'s' * (connections > 1)}"
                bench.record("files", name, case, "requests/s", rps)
                bench.record("files", name, case, "p99 ms", p99)
                bench.record("files", name, case, "errors", errors)
            text = bench.wrk(files_url + LARGE, 4)
            case = "1 GiB file, 4 connections"
            bench.record("files", name, case, "bytes/s", transfer_per_second(text))
            bench.record("files", name, case, "errors", wrk_figures(text, 4)[2])
        finally:
            bench.processes.stop(process)


def folder_of(manifest, most):
    """The largest fixture folder of at most `most` files."""
    fitting = [folder for folder in manifest.values() if folder["files"] <= most]
    return max(fitting, key=lambda folder: folder["files"])


def isolation(bench, manifest):
    folder = folder_of(manifest, 100000)
    (Path(folder["path"]) / SMALL).write_bytes(bytes(range(256)) * 16)
    case = f"listing of {folder['entries']:,} entries, 8 connections"
    for name in ("nginx", "quorvel-nocache"):
        process, files_url, page_url = bench.serve(name, Path(folder["path"]))
        try:
            check_small(files_url)
            listing = measure.start_wrk(bench.processes, bench.settings, page_url, 8)
            file_text = bench.wrk(files_url + SMALL, 1)
            rps, _, errors = wrk_figures(measure.wrk_output(bench.processes, listing), 8)
            bench.record("isolation", name, case, "pages/s", rps)
            rps, p99, file_errors = wrk_figures(file_text, 1)
            bench.record("isolation", name, "4 KiB file beside it, 1 connection", "requests/s", rps)
            bench.record("isolation", name, "4 KiB file beside it, 1 connection", "p99 ms", p99)
            bench.record("isolation", name, case, "errors", errors + file_errors)
        finally:
            bench.processes.stop(process)


def start_hold(bench, mode, count, files_url):
    """bench/hold.py holding count connections; waits until it says they are all open."""
    port = int(files_url.split(":")[2].split("/")[0])
    path = "/" + files_url.split("/", 3)[3] + (LARGE if mode == "slowread" else SMALL)
    command = [sys.executable, str(measure.BENCH / "hold.py"), mode, str(count), str(port), path]
    hold = bench.processes.start(command, bench.settings.wrk_cores, stdout=subprocess.PIPE)
    with selectors.DefaultSelector() as selector:
        selector.register(hold.stdout, selectors.EVENT_READ)
        if not selector.select(HOLD_READY_SECONDS) or not hold.stdout.readline():
            bench.processes.stop(hold)
            raise RuntimeError(f"{mode}: {count} connections not open in {HOLD_READY_SECONDS} s")
    return hold


def hostile(bench, folder):
    for name in ("nginx", "quorvel"):
        process, files_url, page_url = bench.serve(name, folder, HOSTILE_CONNECTIONS)
        try:
            measure.check_listing(page_url, {"probes": []})
            _, p99, errors = wrk_figures(bench.wrk(page_url, 1), 1)
            bench.record("hostile", name, "none", "page p99 ms", p99)
            bench.record("hostile", name, "none", "errors", errors)
            for mode, count, what in HOLDS:
                hold = start_hold(bench, mode, count, files_url)
                try:
                    _, p99, errors = wrk_figures(bench.wrk(page_url, 1), 1)
                finally:
                    bench.processes.stop(hold)
                bench.record("hostile", name, f"{count:,} {what}", "page p99 ms", p99)
                bench.record("hostile", name, f"{count:,} {what}", "errors", errors)
                if process.poll() is not None:
                    raise RuntimeError(f"{name} exited with {process.returncode}")
        finally:
            bench.processes.stop(process)


def settle(bench, manifest):
    folder = folder_of(manifest, 10000)
    seconds = 5 if bench.quick else 60
    case = f"listing of {folder['entries']:,} entries, 64 connections, {seconds} s"
    for name in ("nginx", "quorvel"):
        process, _, page_url = bench.serve(name, Path(folder["path"]))
        try:
            start = measure.tree_kb(process.pid, "VmRSS")
            measure.check_listing(page_url, folder)
            rps, _, errors = wrk_figures(bench.wrk(page_url, 64, seconds), 64)
            loaded = measure.tree_kb(process.pid, "VmRSS")
            after = loaded
            for _ in range(SETTLE_SECONDS * 2):
                time.sleep(0.5)
                after = min(after, measure.tree_kb(process.pid, "VmRSS"))
            peak = measure.tree_kb(process.pid, "VmHWM")
            for figure, kib in (("RSS start MB", start), ("RSS end of load MB", loaded),
                                ("RSS after MB", after), ("VmHWM MB", peak)):
                bench.record("settle", name, case, figure, kib / 1024)
            bench.record("settle", name, case, "pages/s", rps)
            bench.record("settle", name, case, "errors", errors)
        finally:
            bench.processes.stop(process)


def churn_case(folder, bound):
    return (f"listing of {folder['entries']:,} entries, each request another page, "
            f"--page-cache-bytes {bound // 2**20} MiB")


def churn(bench, manifest):
    folder = folder_of(manifest, 1000)
    for bound in CHURN_BOUNDS:
        process, _, page_url = bench.serve("quorvel", Path(folder["path"]),
                                           options=("--page-cache-bytes", str(bound)))
        try:
            measure.check_listing(page_url, folder)
            text = bench.wrk(page_url, 16, script=measure.BENCH / "churn.lua")
            rps, _, errors = wrk_figures(text, 16)
            case = churn_case(folder, bound)
            bench.record("churn", "quorvel", case, "VmHWM MiB",
                         measure.tree_kb(process.pid, "VmHWM") / 1024)
            bench.record("churn", "quorvel", case, "pages/s", rps)
            bench.record("churn", "quorvel", case, "errors", errors)
        finally:
            bench.processes.stop(process)


def webdav(bench, manifest):
    """A folder's PROPFIND of depth 1 against its JSON listing, the caches on, taken in turn
    so that a change of the machine's load falls on both alike."""
    folder = folder_of(manifest, 1000)
    case = f"{folder['entries']:,} entries, 16 connections"
    process, files_url, page_url = bench.serve("quorvel", Path(folder["path"]),
                                               options=["--webdav"])
    json_url = page_url.rsplit("/", 1)[0] + "/list.json"
    try:
        status, _ = measure.fetch(json_url)
        if status != 200:
            raise RuntimeError(f"list.json: status {status}")
        runs = {"JSON listing": [], "PROPFIND depth 1": []}
        forms = (("JSON listing", json_url, None),
                 ("PROPFIND depth 1", files_url, measure.BENCH / "propfind.lua"))
        for _ in range(2):
            for form, url, script in forms:
                rps, p99, errors = wrk_figures(bench.wrk(url, 16, script=script), 16)
                runs[form].append((rps, p99, errors))
        for form, figures in runs.items():
            bench.record("webdav", "quorvel", f"{form}, {case}", "answers/s",
                         statistics.median(rps for rps, _, _ in figures))
            bench.record("webdav", "quorvel", f"{form}, {case}", "p99 ms",
                         statistics.median(p99 for _, p99, _ in figures))
            bench.record("webdav", "quorvel", f"{form}, {case}", "errors",
                         sum(errors for _, _, errors in figures))
    finally:
        bench.processes.stop(process)


SCALE_INSTANCES = 3
SCALE_CONNECTIONS = 16
# Loopback servers answer only loopback names: wrk would name the port, which is not theirs.
LOOPBACK_HOST = "Host: localhost"


def headers_of(url, *extra):
    """(status, headers by lower-case name, body length) of one GET."""
    command = ["curl", "-s", "--max-time", "120", "-o", "/dev/null", "-D", "-",
               "-w", "%{size_download}", *[w for h in extra for w in ("-H", h)], url]
    text = subprocess.run(command, capture_output=True, check=False).stdout.decode("latin-1")
    head, _, size = text.rpartition("\r\n\r\n")
    lines = head.split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), fields, int(size or 0)


# The targets of the scale scenario: the ratio measured, its goal, and whether the goal is a
# ceiling; report.py writes their lines from these.
SCALE_TARGETS = {
    "revalidated page / 4 KiB file": (0.9, False),
    "gzip page / page, 20,000 entries": (0.15, True),
    "listing / file of its size, through Varnish": (0.9, False),
}


def target_met(case, ratio):
    goal, ceiling = SCALE_TARGETS[case]
    return ratio <= goal if ceiling else ratio >= goal


def target(bench, case, ratio):
    """A target's ratio, and its line."""
    bench.record("scale", "quorvel", case, "ratio", ratio)
    goal, ceiling = SCALE_TARGETS[case]
    print(f"  target: {case} {ratio:.3f} ({'<=' if ceiling else '>='} {goal}): "
          f"{'met' if target_met(case, ratio) else 'MISSED'}", flush=True)


def start_peer(bench, command, port, log):
    with open(log, "wb") as errors:
        process = bench.processes.start(command, bench.settings.server_cores, stderr=errors)
    measure.wait_ready(process, port, log)
    return process


def statuses(logs, path):
    """How many requests for path the access logs hold, and how many were answered 304."""
    answered = revalidated = 0
    for log in logs:
        for line in log.read_text().splitlines():
            if f'"GET {path} ' in line:
                answered += 1
                revalidated += '" 304 ' in line
    return answered, revalidated


def scale_one(bench, folder, page_url, files_url):
    """One instance directly: the revalidated page against a 4 KiB file."""
    _, fields, _ = headers_of(page_url)
    held = f"If-None-Match: {fields['etag']}"
    status, _, _ = headers_of(page_url, held)
    if status != 304:
        raise RuntimeError(f"the page with its own tag: status {status}")
    page = wrk_figures(bench.wrk(page_url, SCALE_CONNECTIONS, headers=[held]), SCALE_CONNECTIONS)
    small = wrk_figures(bench.wrk(files_url + SMALL, SCALE_CONNECTIONS), SCALE_CONNECTIONS)
    case = f"listing of {folder['entries']:,} entries, 304, {SCALE_CONNECTIONS} connections"
    bench.record("scale", "quorvel", case, "pages/s", page[0])
    bench.record("scale", "quorvel", f"4 KiB file, {SCALE_CONNECTIONS} connections",
                 "requests/s", small[0])
    target(bench, "revalidated page / 4 KiB file", page[0] / small[0])


def scale_uncached(bench, folder, page_url):
    """What a network file system costs, with no inotify and so no caches: --no-cache."""
    _, fields, _ = headers_of(page_url)
    held = f"If-None-Match: {fields['etag']}"
    case = f"listing of {folder['entries']:,} entries, --no-cache, {SCALE_CONNECTIONS} connections"
    for figure, headers in (("pages/s", ()), ("304 pages/s", (held,))):
        rps = wrk_figures(bench.wrk(page_url, SCALE_CONNECTIONS, headers=headers),
                          SCALE_CONNECTIONS)[0]
        bench.record("scale", "quorvel-nocache", case, figure, rps)


def scale_coding(bench, work):
    """The gzip and br pages of 20,000 entries against the page itself."""
    folder = fixtures.make_folder(str(work / "scale-coding"), 20000, 0)
    process, _, page_url = bench.serve("quorvel", Path(folder["path"]))
    try:
        _, _, plain = headers_of(page_url)
        for coding in ("gzip", "br"):
            _, fields, coded = headers_of(page_url, f"Accept-Encoding: {coding}")
            if fields.get("content-encoding") != coding:
                raise RuntimeError(f"{coding} asked for, {fields.get('content-encoding')} sent")
            case = f"listing of 20,000 entries ({plain:,} bytes) in {coding}"
            bench.record("scale", "quorvel", case, "bytes", coded)
            if coding == "gzip":
                target(bench, "gzip page / page, 20,000 entries", coded / plain)
    finally:
        bench.processes.stop(process)




def scale_out(bench, folder, run):
    """Three instances behind HAProxy, Varnish in front, against one instance directly."""
    ports = [measure.free_port() for _ in range(SCALE_INSTANCES)]
    logs = [run / f"access-{i}.log" for i in range(SCALE_INSTANCES)]
    started = []
    try:
        for port, log in zip(ports, logs):
            command = [bench.quorvel, "serve", folder["path"], "--port", str(port),
                       "--access-log", str(log)]
            started.append(start_peer(bench, command, port, run / f"stderr-{port}.log"))
        balancer = measure.free_port()
        servers = "\n".join(f"  server quorvel{i} 127.0.0.1:{port}" for i, port in enumerate(ports))
        config = measure.fill(measure.PEERS / "haproxy.cfg.in", run / "haproxy.cfg",
                              {"PORT": balancer, "SERVERS": servers})
        started.append(start_peer(bench, ["haproxy", "-db", "-f", str(config)], balancer,
                                  run / "haproxy.log"))
        cache = measure.free_port()
        vcl = measure.fill(measure.PEERS / "varnish.vcl.in", run / "quorvel.vcl",
                           {"BALANCER": balancer})
        # Without Varnish's own gzip the page and the file are stored and sent as they are.
        started.append(start_peer(bench, ["varnishd", "-F", "-j", "none", "-n", str(run / "varnish"),
                                          "-a", f"127.0.0.1:{cache}", "-f", str(vcl),
                                          "-s", "malloc,256m", "-p", "http_gzip_support=off"],
                                  cache, run / "varnish.log"))
        page_path = "/list.cgi"
        direct = wrk_figures(bench.wrk(f"http://127.0.0.1:{ports[0]}{page_path}", SCALE_CONNECTIONS),
                             SCALE_CONNECTIONS)
        case = f"listing of {folder['entries']:,} entries, {SCALE_CONNECTIONS} connections"
        bench.record("scale", "quorvel", case + ", one instance directly", "pages/s", direct[0])
        before = statuses(logs, page_path)
        through = wrk_figures(bench.wrk(f"http://127.0.0.1:{cache}{page_path}", SCALE_CONNECTIONS,
                                        headers=[LOOPBACK_HOST]), SCALE_CONNECTIONS)
        after = statuses(logs, page_path)
        asked = after[0] - before[0]
        bench.record("scale", "quorvel-behind-varnish", case, "pages/s", through[0])
        bench.record("scale", "quorvel-behind-varnish", case, "errors", through[2])
        bench.record("scale", "quorvel-behind-varnish", case, "share revalidated",
                     asked / max(1.0, through[0] * bench.settings.duration))
        bench.record("scale", "quorvel-behind-varnish", case, "share of 304s",
                     (after[1] - before[1]) / max(1, asked))
        _, _, size = headers_of(f"http://127.0.0.1:{ports[0]}{page_path}")
        with open(Path(folder["path"]) / "same-size.bin", "wb") as same:
            same.truncate(size)
        static = wrk_figures(bench.wrk(f"http://127.0.0.1:{cache}/files/same-size.bin",
                                       SCALE_CONNECTIONS, headers=[LOOPBACK_HOST]),
                             SCALE_CONNECTIONS)
        bench.record("scale", "quorvel-behind-varnish", f"file of {size:,} bytes", "requests/s",
                     static[0])
        target(bench, "listing / file of its size, through Varnish", through[0] / static[0])
    finally:
        for process in reversed(started):
            bench.processes.stop(process)
        (Path(folder["path"]) / "same-size.bin").unlink(missing_ok=True)


def scale(bench, work):
    entries = 1000 if bench.quick else 10000
    folder = fixtures.make_folder(str(work / "scale"), entries, 0)
    make_files(Path(folder["path"]))
    process, files_url, page_url = bench.serve("quorvel", Path(folder["path"]))
    try:
        scale_one(bench, folder, page_url, files_url)
    finally:
        bench.processes.stop(process)
    process, _, page_url = bench.serve("quorvel-nocache", Path(folder["path"]))
    try:
        scale_uncached(bench, folder, page_url)
    finally:
        bench.processes.stop(process)
    scale_coding(bench, work)
    run = work / "run" / "scale"
    run.mkdir(parents=True, exist_ok=True)
    scale_out(bench, folder, run)


def main(work, out, quorvel):
    raise_file_limit()
    bench = Bench(work, out, quorvel)
    manifest = json.loads((work / "manifest.json").read_text())
    chosen = chosen_scenarios()
    print(f"scenarios: {', '.join(chosen)}", flush=True)
    os.sched_setaffinity(0, bench.settings.wrk_cores)
    signal.signal(signal.SIGTERM, measure.stop_on_signal)
    try:
        folder = scenario_folder(work) if {"files", "hostile"} & set(chosen) else None
        for name in chosen:
            try:
                if name == "files":
                    files(bench, folder)
                elif name == "isolation":
                    isolation(bench, manifest)
                elif name == "hostile":
                    hostile(bench, folder)
                elif name == "settle":
                    settle(bench, manifest)
                elif name == "webdav":
                    webdav(bench, manifest)
                elif name == "churn":
                    churn(bench, manifest)
                else:
                    scale(bench, work)
            except RuntimeError as error:
                bench.record(name, "-", "-", "failed", str(error))
    finally:
        bench.processes.stop_all()


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3])
