#!/usr/bin/env python3
"""Serves every fixture folder with every server in turn and measures it with wrk.

measure.py WORK OUT QUORVEL QUORVEL_CGI FLOOR: WORK holds the fixtures (manifest.json), all
of which are measured, and the servers' run folders, OUT receives raw.csv (one row per repetition, folder and server),
floor.csv and machine.json. The settings come from the environment (see bench/run). Every
server is started in a session of its own and its whole process group is stopped when it is
measured, when a check fails, and on any error or signal; WORK/live-pids lists the groups
still running, for bench/run's own trap.
"""
import csv
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
PEERS = BENCH / "peers"
LOAD_CONNECTIONS = 16  # the loaded run; the other has one connection
LIGHTTPD_CONNECTIONS = 4096  # far above the loaded run's, as nginx's 1,024 a worker are


def env_number(name, default):
    return float(os.environ.get(name, default))


def parse_cores(text):
    """The cores of a taskset list such as "0-3,8"."""
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.extend(range(int(first), int(last or first) + 1))
    return cores


def core_list(cores):
    return ",".join(str(core) for core in cores)


def default_cores():
    """Servers on the first four cores and wrk on the next four, or half and half."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) >= 8:
        return cores[:4], cores[4:8]
    if len(cores) >= 2:
        half = len(cores) // 2
        return cores[:half], cores[half:]
    return cores, cores


class Settings:
    def __init__(self):
        quick = os.environ.get("QUICK", "") not in ("", "0")
        self.duration = max(1, int(env_number("BENCH_DURATION", 1 if quick else 10)))
        self.reps = int(env_number("BENCH_REPS", 1 if quick else 2))
        self.floor_seconds = env_number("BENCH_FLOOR_SECONDS", 0.5 if quick else 3)
        servers, wrk = default_cores()
        self.server_cores = parse_cores(os.environ["BENCH_SERVER_CORES"]) \
            if os.environ.get("BENCH_SERVER_CORES") else servers
        self.wrk_cores = parse_cores(os.environ["BENCH_WRK_CORES"]) \
            if os.environ.get("BENCH_WRK_CORES") else wrk
        names = os.environ.get("BENCH_SERVERS", "")
        self.servers = names.split(",") if names else None


# ---------------------------------------------------------------- processes


class Processes:
    """The process groups this run started; each is stopped by its own id."""

    def __init__(self, work):
        self.pid_file = work / "live-pids"
        self.live = {}

    def _save(self):
        self.pid_file.write_text("".join(f"{pid}\n" for pid in sorted(self.live)))

    def start(self, command, cores, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        process = subprocess.Popen(["taskset", "-c", core_list(cores)] + command,
                                   stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                   start_new_session=True)
        self.live[process.pid] = process
        self._save()
        return process

    def stop(self, process):
        if process.pid not in self.live:
            return
        for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
            try:
                os.killpg(process.pid, sig)
                process.wait(timeout=wait)
                break
            except ProcessLookupError:
                break
            except subprocess.TimeoutExpired:
                continue
        self._wait_group_gone(process.pid)
        del self.live[process.pid]
        self._save()

    @staticmethod
    def _wait_group_gone(group):
        """Children such as nginx's workers may outlive the leader for a moment."""
        for _ in range(100):
            if not group_members(group):
                return
            time.sleep(0.05)
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop_all(self):
        for process in list(self.live.values()):
            self.stop(process)


def proc_stat(pid):
    """(parent, process group) of a live process, or None."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[2])


def all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def group_members(group):
    return [pid for pid in all_pids() if (proc_stat(pid) or (0, 0))[1] == group]


def process_tree(root):
    """The root and all its descendants, however they set their process groups."""
    parents = {pid: stat[0] for pid in all_pids() if (stat := proc_stat(pid))}
    tree, frontier = {root}, [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent and pid not in tree]
        tree.update(children)
        frontier.extend(children)
    return [pid for pid in tree if pid in parents]


def status_kb(pid, field):
    """A figure of /proc/PID/status in KiB, such as VmHWM or VmRSS; 0 once the process is gone."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_kb(root, field):
    """The sum of a status figure over the process and all its descendants."""
    return sum(status_kb(pid, field) for pid in process_tree(root))


class MemorySampler:
    """The largest sum of VmHWM over the server's live processes, sampled every 100 ms, so
    that short-lived CGI children count while they run."""

    def __init__(self, root):
        self.root = root
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def sample(self):
        self.peak = max(self.peak, tree_kb(self.root, "VmHWM"))

    def _run(self):
        while not self._stop.wait(0.1):
            self.sample()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()
        self.sample()


def core_times(cores):
    """(all, idle + iowait) clock ticks so far of each named core ("cpu3")."""
    times = {}
    for line in Path("/proc/stat").read_text().splitlines():
        name, *fields = line.split()
        if name in cores:
            values = [int(field) for field in fields]
            times[name] = (sum(values), values[3] + values[4])
    return times


def busy_between(start, end):
    """Percent of the ticks between two core_times that the cores were busy, or None."""
    total = sum(end[core][0] - start[core][0] for core in end)
    idle = sum(end[core][1] - start[core][1] for core in end)
    return 100 * (1 - idle / total) if total else None


class CoreLoad:
    """How busy the cores outside the benchmark's own were, in percent: other work on the
    machine shares its memory bandwidth and caches."""

    def __init__(self, settings):
        used = {f"cpu{core}" for core in settings.server_cores + settings.wrk_cores}
        self.cores = [f"cpu{core}" for core in range(os.cpu_count())
                      if f"cpu{core}" not in used]
        self.start = core_times(self.cores)

    def busy_percent(self):
        busy = busy_between(self.start, core_times(self.cores))
        return "" if busy is None else round(busy, 1)


def wait_server_quiet(settings, most_seconds=float(os.environ.get("BENCH_QUIET_SECONDS", 60))):
    """Waits until the server's cores are idle over a 200 ms look: the pages still being made
    for the connections of the run before, which a server may finish after its client has
    gone, are then not counted against the next run."""
    cores = [f"cpu{core}" for core in settings.server_cores]
    deadline = time.monotonic() + most_seconds
    while time.monotonic() < deadline:
        start = core_times(cores)
        time.sleep(0.2)
        busy = busy_between(start, core_times(cores))
        if busy is not None and busy < 2:
            return
    print(f"  the server's cores stayed busy for {most_seconds} s; measuring all the same",
          file=sys.stderr)


# ---------------------------------------------------------------- servers


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def fill(template, target, values):
    text = template.read_text()
    for name, value in values.items():
        text = text.replace(f"@{name}@", str(value))
    target.write_text(text)
    return target


class Server:
    """One way of serving a listing: name, what its workers are, how it starts, which URL."""

    def __init__(self, name, workers, command, path="/", stderr_is_access_log=False):
        self.name, self.workers, self.command, self.path = name, workers, command, path
        self.stderr_is_access_log = stderr_is_access_log


def servers(tools, cores):
    count = len(cores)
    # Twice the connections: with no more workers than connections, the event MPM reaches
    # MaxRequestWorkers and drops kept-alive connections.
    threads = max(1, 2 * LOAD_CONNECTIONS // count)
    pool = f"h2o: {count} event loops and {count} page threads, one of each a core"

    def nginx(run, folder, port, most_connections=None):
        conf = fill(PEERS / "nginx.conf.in", run / "nginx.conf",
                    {"RUN": run, "FOLDER": folder, "PORT": port, "WORKERS": count,
                     "CONNECTIONS": most_connections or 1024})
        return ["nginx", "-p", str(run), "-e", str(run / "error.log"), "-c", str(conf)]

    lighttpd_limits = {"WORKERS": count, "CONNECTIONS": LIGHTTPD_CONNECTIONS,
                       "FDS": 2 * LIGHTTPD_CONNECTIONS}

    def lighttpd(run, folder, port):
        conf = fill(PEERS / "lighttpd.conf.in", run / "lighttpd.conf",
                    {"RUN": run, "FOLDER": folder, "PORT": port, **lighttpd_limits})
        return ["lighttpd", "-D", "-f", str(conf)]

    def apache(run, folder, port):
        conf = fill(PEERS / "apache2.conf.in", run / "apache2.conf",
                    {"RUN": run, "FOLDER": folder, "PORT": port, "PROCESSES": count,
                     "THREADS": threads, "WORKERS": count * threads})
        return ["apache2", "-d", str(run), "-f", str(conf), "-DFOREGROUND"]

    def python(run, folder, port):
        return [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                "--directory", str(folder)]

    def quorvel(*extra):
        def command(run, folder, port, most_connections=None):
            # The held connections come from one address, as the bound on a client counts them.
            limit = ["--max-connections", str(most_connections), "--max-client-connections",
                     str(most_connections)] if most_connections else []
            return [tools["quorvel"], "serve", str(folder), "--port", str(port), *extra, *limit]
        return command

    def quorvel_cgi(run, folder, port):
        site = run / "site"
        site.mkdir()
        fill(PEERS / "list.cgi.in", site / "list.cgi", {"FOLDER": folder}).chmod(0o755)
        conf = fill(PEERS / "lighttpd-cgi.conf.in", run / "lighttpd.conf",
                    {"RUN": run, "PORT": port, "QUORVEL_CGI": tools["quorvel_cgi"],
                     **lighttpd_limits})
        return ["lighttpd", "-D", "-f", str(conf)]

    # quorvel-cgi answering FastCGI on a socket that nginx's workers may use, nginx started
    # once it listens; both in the one process group that the server's stop ends.
    def quorvel_fastcgi(*extra):
        def command(run, folder, port):
            site = run / "site"
            site.mkdir()
            fill(PEERS / "list.cgi.in", site / "list.cgi", {"FOLDER": folder})
            conf = fill(PEERS / "nginx-fastcgi.conf.in", run / "nginx.conf",
                        {"RUN": run, "PORT": port, "WORKERS": count})
            socket = run / "quorvel.sock"
            script = (f'umask 000; "$1" --fastcgi "unix:{socket}" "$@" & '
                      f'while [ ! -S "{socket}" ]; do sleep 0.05; done; '
                      f'exec nginx -p "{run}" -e "{run / "error.log"}" -c "{conf}"')
            return ["sh", "-c", script.replace('"$@"', " ".join(extra)), "fastcgi",
                    tools["quorvel_cgi"]]
        return command

    return [
        Server("nginx", f"{count} worker processes (event loop each)", nginx),
        Server("lighttpd", f"{count} worker processes (server.max-worker), "
               f"server.max-connections {LIGHTTPD_CONNECTIONS}", lighttpd),
        Server("apache", f"event MPM, {count} processes x {threads} threads", apache),
        Server("python", "http.server: a thread per connection, one interpreter lock, "
               "HTTP/1.0 (a connection per request)", python, stderr_is_access_log=True),
        Server("quorvel", pool, quorvel(), "/list.cgi"),
        Server("quorvel-details", f"{pool}, the details view", quorvel(),
               "/list.cgi?format=details"),
        Server("quorvel-nopagecache", f"{pool}, --page-cache-bytes 0",
               quorvel("--page-cache-bytes", "0"), "/list.cgi"),
        Server("quorvel-nocache", f"{pool}, --no-cache", quorvel("--no-cache"), "/list.cgi"),
        Server("quorvel-cgi", f"lighttpd ({count} worker processes) + a quorvel-cgi process "
               "per request",
               quorvel_cgi, "/list.cgi"),
        Server("quorvel-fastcgi", f"nginx ({count} worker processes, connections kept) + one "
               "quorvel-cgi by FastCGI, a thread a request under way, folder and page cache",
               quorvel_fastcgi(), "/list.cgi"),
        Server("quorvel-fastcgi-nocache", f"the same, --no-cache", quorvel_fastcgi("--no-cache"),
               "/list.cgi"),
    ]


# ---------------------------------------------------------------- measuring


def fetch(url):
    """(status, body) of one GET, as curl sees it."""
    result = subprocess.run(["curl", "-s", "--max-time", "120", "-o", "-", "-w", "\n%{http_code}",
                             url], capture_output=True, check=False)
    body, _, status = result.stdout.rpartition(b"\n")
    return int(status or 0), body


def wait_ready(process, port, log_path):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"exited with {process.returncode}: {tail(log_path)}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"no answer within 20 s: {tail(log_path)}")


def tail(path):
    try:
        return " | ".join(Path(path).read_text(errors="replace").splitlines()[-3:])
    except OSError:
        return ""


def check_listing(url, folder):
    """The page must come with 200 and show the folder's plain names."""
    status, body = fetch(url)
    missing = [name for name in folder["probes"] if name.encode() not in body]
    if status != 200 or missing:
        raise RuntimeError(f"status {status}, {len(body)} bytes, missing {missing}")
    return len(body)


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}
SECONDS = {"ms": 1e-3, "s": 1.0, "m": 60.0}


def milliseconds(text):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", text).groups()
    return float(number) * UNITS[unit]


def start_wrk(processes, settings, url, connections, duration=None, script=None, headers=()):
    threads = min(connections, len(settings.wrk_cores))
    command = ["wrk", "-t", str(threads), "-c", str(connections), "-d",
               f"{duration or settings.duration}s", "--timeout", "60s", "--latency",
               *(["-s", str(script)] if script else []),
               *[word for header in headers for word in ("-H", header)], url]
    return processes.start(command, settings.wrk_cores, stdout=subprocess.PIPE)


def wrk_output(processes, process):
    output, _ = process.communicate()
    processes.stop(process)
    return output.decode()


def run_wrk(processes, settings, url, connections):
    process = start_wrk(processes, settings, url, connections)
    return parse_wrk(wrk_output(processes, process), connections)


def parse_wrk(text, connections):
    """Pages per second, latency p50 and p99 in ms, and failed requests, by field name."""
    def count(pattern):
        found = re.search(pattern, text)
        return [int(n) for n in found.groups()] if found else [0]

    done = re.search(r"(\d+) requests in ([\d.]+)(ms|s|m),", text)
    seconds = float(done.group(2)) * SECONDS[done.group(3)] if done else 0.0
    refused = sum(count(r"Non-2xx or 3xx responses: (\d+)"))
    latency = dict(re.findall(r"^\s+(50|99)%\s+(\S+)\s*$", text, re.M))
    errors = refused + sum(
        count(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)"))
    # Only complete listings count: a quick refusal (lighttpd's 503 when too many listings
    # are under way) is no page served.
    completed = int(done.group(1)) if done else 0
    if not completed:
        latency = {}  # wrk prints zeros when no request completed
    return {
        f"rps{connections}": (completed - refused) / seconds if seconds else 0.0,
        f"p50_{connections}_ms": milliseconds(latency["50"]) if "50" in latency else "",
        f"p99_{connections}_ms": milliseconds(latency["99"]) if "99" in latency else "",
        f"errors{connections}": errors,
    }


# ---------------------------------------------------------------- one run

FIELDS = ["rep", "folder", "entries", "server", "rps16", "p50_16_ms", "p99_16_ms", "errors16",
          "rps1", "p50_1_ms", "p99_1_ms", "errors1", "bytes", "peak_kb", "background_busy_pct",
          "check"]


def start_server(processes, settings, server, run, folder, port):
    """The server's error output goes to run/stderr.log; access logs go nowhere."""
    command = server.command(run, Path(folder["path"]), port)
    if server.stderr_is_access_log:
        return processes.start(command, settings.server_cores)
    with open(run / "stderr.log", "wb") as log:
        return processes.start(command, settings.server_cores, stderr=log)


def measure_server(processes, settings, server, folder, work, rep):
    run = work / "run" / f"{server.name}-{folder['files']}-{rep}"
    run.mkdir(parents=True)
    port = free_port()
    url = f"http://127.0.0.1:{port}{server.path}"
    row = {"rep": rep + 1, "folder": folder["files"], "entries": folder["entries"],
           "server": server.name}
    process = start_server(processes, settings, server, run, folder, port)
    try:
        wait_ready(process, port, run / "stderr.log")
        row["bytes"] = check_listing(url, folder)
        load = CoreLoad(settings)
        with MemorySampler(process.pid) as memory:
            for connections in (LOAD_CONNECTIONS, 1):
                wait_server_quiet(settings)
                row.update(run_wrk(processes, settings, url, connections))
        row["peak_kb"] = memory.peak
        row["background_busy_pct"] = load.busy_percent()
        row["check"] = "ok"
    except RuntimeError as error:
        row["check"] = f"failed: {error}"
    finally:
        processes.stop(process)
        shutil.rmtree(run, ignore_errors=True)
    return row


def measure_floor(settings, floor, folder):
    command = ["taskset", "-c", str(settings.server_cores[0]), floor, folder["path"],
               str(settings.floor_seconds)]
    us_per_entry, entries = subprocess.run(command, capture_output=True, text=True,
                                           check=True).stdout.split()
    return {"folder": folder["files"], "entries": int(entries), "us_per_entry": us_per_entry}


def first_line(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    return (result.stdout + result.stderr).strip().splitlines()[0]


def machine(settings, tools, chosen):
    cpuinfo = Path("/proc/cpuinfo").read_text()
    memory = Path("/proc/meminfo").read_text().split()[1]
    return {
        "cpu": re.search(r"model name\s*:\s*(.*)", cpuinfo).group(1),
        "cores": os.cpu_count(),
        "memory_gib": round(int(memory) / 2**20, 1),
        "kernel": os.uname().release,
        "server_cores": core_list(settings.server_cores),
        "wrk_cores": core_list(settings.wrk_cores),
        "wrk_threads_at_16": min(16, len(settings.wrk_cores)),
        "duration_s": settings.duration,
        "reps": settings.reps,
        "versions": {
            "nginx": first_line(["nginx", "-v"]).split(": ")[-1],
            "lighttpd": first_line(["lighttpd", "-v"]).split(" (")[0],
            "apache": first_line(["apache2", "-v"]).split(": ")[-1],
            "python": first_line([sys.executable, "--version"]),
            "quorvel": "Quorvel " + first_line([tools["quorvel"], "--version"]),
            "wrk": first_line(["wrk", "-v"]).split(" [")[0],
            "curl": " ".join(first_line(["curl", "-V"]).split()[:2]),
        },
        "workers": {server.name: server.workers for server in chosen},
    }


def write_csv(path, fields, rows):
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=fields, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


def rotated(items, rep, reps):
    shift = rep * max(1, len(items) // reps) % len(items)
    return items[shift:] + items[:shift]


def shown(value, form):
    return format(value, form) if isinstance(value, (int, float)) else format("-", ">8")


def progress(row):
    if row["check"] != "ok":
        return f"{row['server']:<16} {row['check']}"
    return (f"{row['server']:<16} {shown(row['rps16'], '>9.0f')} rps@16 "
            f"{shown(row['rps1'], '>8.0f')} rps@1  p99 {shown(row['p99_16_ms'], '>8.2f')} ms  "
            f"{row['bytes']:>9} B  {row['peak_kb'] / 1024:>7.1f} MB  "
            f"errors {row['errors16'] + row['errors1']}  "
            f"(other cores {row['background_busy_pct']}% busy)")


def stop_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def main(work, out, quorvel, quorvel_cgi, floor):
    settings = Settings()
    tools = {"quorvel": quorvel, "quorvel_cgi": quorvel_cgi}
    manifest = json.loads((work / "manifest.json").read_text())
    folders = sorted(manifest.values(), key=lambda folder: folder["files"])
    chosen = [server for server in servers(tools, settings.server_cores)
              if settings.servers is None or server.name in settings.servers]
    about = machine(settings, tools, chosen)
    (out / "machine.json").write_text(json.dumps(about, indent=1))
    print(f"servers on cores {about['server_cores']}, wrk on cores {about['wrk_cores']}, "
          f"{settings.duration} s per wrk run, {settings.reps} repetitions")
    for server in chosen:
        print(f"  {server.name:<16} {server.workers}")
    os.sched_setaffinity(0, settings.wrk_cores)  # this script's own work stays off the servers'
    signal.signal(signal.SIGTERM, stop_on_signal)
    processes = Processes(work)
    rows = []
    try:
        floors = [measure_floor(settings, floor, folder) for folder in folders]
        write_csv(out / "floor.csv", ["folder", "entries", "us_per_entry"], floors)
        for rep in range(settings.reps):
            for folder in folders:
                print(f"repetition {rep + 1}/{settings.reps}, {folder['files']} files "
                      f"+ {folder['subfolders']} subfolders", flush=True)
                for server in rotated(chosen, rep, settings.reps):
                    rows.append(measure_server(processes, settings, server, folder, work, rep))
                    write_csv(out / "raw.csv", FIELDS, rows)
                    print("  " + progress(rows[-1]), flush=True)
    finally:
        processes.stop_all()


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]), *sys.argv[3:6])
