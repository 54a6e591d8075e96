"""What the fault and load tests share: a folder tree of their own, `quorvel serve` on a free
port of 127.0.0.1, quorvel-cgi run as a web server runs it, checks that an answer is whole,
memory figures of a process, and wrk runs. The programs come from the environment variables
QUORVEL and QUORVEL_CGI."""

import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

PAGE_END = b"</html>\r\n"
NOTICE = b'<p class="error">The listing could not be completed.</p>\r\n'
NOT_FOUND = b"404 Not Found\n"
SANITIZER_REPORT = re.compile(rb"ERROR: (Address|Leak)Sanitizer|runtime error:|ThreadSanitizer")
# Faults that root does not feel (a folder without read permission) need a user without rights.
UNPRIVILEGED = ["--reuid=nobody", "--regid=nogroup", "--clear-groups"]
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")

PAGE_SCRIPT = """#!/usr/bin/env quorvel-cgi
MainScriptFilename = "list.cgi"
StartingDirectory = "/files"
IsItVirtualDir = true

[virtual-directories]
"/files" = "{data}"
"""


def seconds(name, default):
    """A duration in seconds from the environment variable, so that a run can be shortened."""
    return float(os.environ.get(name, default))


def program(name):
    return os.environ[name]


class Answer:
    def __init__(self, status, body):
        self.status = status
        self.body = body

    def __repr__(self):
        return f"Answer({self.status}, {len(self.body)} bytes, ...{self.body[-120:]!r})"


def whole_listing(answer):
    """A listing answer is whole: a page to its end, the notice after a failure, or the short
    text of a missing file. Anything else (a page cut short) is not."""
    return ((answer.status == 200 and answer.body.endswith(PAGE_END))
            or (answer.status == 500 and answer.body.endswith(NOTICE))
            or (answer.status == 404 and answer.body == NOT_FOUND))


class Tree:
    """A temporary folder that anyone may read, so that a server run as another user can list
    it; removed with all it holds."""

    def __init__(self):
        self.path = os.path.realpath(tempfile.mkdtemp(prefix="quorvel-reliability-"))
        os.chmod(self.path, 0o755)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.path, ignore_errors=True)

    def __truediv__(self, name):
        return os.path.join(self.path, name)

    def folder(self, name):
        path = self / name
        os.makedirs(path, exist_ok=True)
        return path

    def write(self, name, content=b""):
        self.folder(os.path.dirname(name) or ".")
        with open(self / name, "wb") as out:
            out.write(content)
        return self / name

    def files(self, folder, count, content=b"x\n"):
        path = self.folder(folder)
        for number in range(count):
            with open(os.path.join(path, f"file{number:05}.txt"), "wb") as out:
                out.write(content)
        return path

    def reachable(self, path):
        """A copy of the program or folder inside the tree, for a user who may not reach the
        build folder."""
        copy = self / ("reachable-" + os.path.basename(path))
        if os.path.exists(copy):
            return copy
        if os.path.isdir(path):
            shutil.copytree(path, copy, dirs_exist_ok=True)
        else:
            shutil.copy2(path, copy)
        return copy


def sanitizer_environment(tree=None):
    """The sanitizer options of this process; for a user without rights, any suppressions
    file they name is copied where that user can read it."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for name in SANITIZER_VARIABLES:
        if name not in os.environ:
            continue
        value = os.environ[name]
        if tree:
            value = re.sub(r"suppressions=([^:]+)",
                           lambda found: "suppressions=" + tree.reachable(found.group(1)), value)
        environment[name] = value
    return environment


def launcher(unprivileged):
    """setpriv ends the program with the test (also when the test is killed), and drops to
    nobody when asked."""
    return ["setpriv", "--pdeathsig", "KILL", *(UNPRIVILEGED if unprivileged else []), "--"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """`quorvel serve FOLDER OPTIONS` on 127.0.0.1 and a free port. Use it in a with-block: the
    process is stopped on the way out, and a sanitizer report in its standard error fails."""

    def __init__(self, folder, *options, unprivileged=False, stdout=subprocess.DEVNULL,
                 environment=None, tree=None, serve_program=None):
        self.folder = folder
        self.options = list(options)
        self.unprivileged = unprivileged
        self.stdout = stdout
        self.environment = environment
        self.tree = tree
        self.program = serve_program or program("QUORVEL")
        self.process = None
        self.log = tempfile.TemporaryFile()

    def __enter__(self):
        command = self._command()
        environment = self.environment or sanitizer_environment(
            self.tree if self.unprivileged else None)
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(command + ["--port", str(self.port)],
                                            stdout=self.stdout, stderr=self.log,
                                            env=environment)
            if self._wait_until_listening():
                return self
        raise AssertionError("quorvel serve did not start: " + self.errors())

    def _command(self):
        serve, site = self.program, os.path.join(os.path.dirname(__file__), "..", "..", "site")
        if self.unprivileged:
            serve, site = self.tree.reachable(serve), self.tree.reachable(site)
        return launcher(self.unprivileged) + [serve, "serve", self.folder, "--site", site,
                                              *self.options]

    def _wait_until_listening(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False  # most likely the port was taken in the meantime
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        self.stop()
        raise AssertionError("quorvel serve did not start listening")

    def stop(self, patience=20):
        """SIGTERM, then the exit status; None when the server had to be killed."""
        if self.process.poll() is not None:
            return self.process.returncode
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def __exit__(self, *_):
        self.stop()
        errors = self.errors()
        self.log.close()
        if SANITIZER_REPORT.search(errors.encode()):
            raise AssertionError("quorvel serve reported:\n" + errors[-4000:])

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def alive(self):
        return self.process.poll() is None

    def memory(self, field):
        """A figure of /proc/PID/status in KiB, such as VmHWM or VmRSS."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} in /proc/{self.process.pid}/status")

    def get(self, target, method="GET", headers=(), timeout=20):
        """One request on a connection of its own; a cut answer raises."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.putrequest(method, target, skip_accept_encoding=True)
            for name, value in (("Connection", "close"), *headers):
                connection.putheader(name, value)
            connection.endheaders()
            reply = connection.getresponse()
            return Answer(reply.status, reply.read())
        finally:
            connection.close()

    def page(self, query=""):
        return self.get("/list.cgi" + ("?" + query if query else ""))


class CgiSite:
    """A page script in the tree's www/ that mounts a folder of the tree on /files, run with
    quorvel-cgi directly, as a web server runs it."""

    def __init__(self, tree, data):
        self.tree = tree
        self.www = tree.folder("www")
        self.script = tree.write("www/list.cgi", PAGE_SCRIPT.format(data=data).encode())

    def page(self, query="", unprivileged=False):
        cgi = program("QUORVEL_CGI")
        environment = sanitizer_environment(self.tree if unprivileged else None)
        if unprivileged:
            cgi = self.tree.reachable(cgi)
        environment.update(GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="GET",
                           DOCUMENT_ROOT=self.www, SCRIPT_NAME="/list.cgi",
                           SCRIPT_FILENAME=self.script, QUERY_STRING=query)
        run = subprocess.run(launcher(unprivileged) + [cgi, self.script], env=environment,
                             capture_output=True, timeout=60)
        if run.returncode != 0 or SANITIZER_REPORT.search(run.stderr):
            raise AssertionError(f"quorvel-cgi failed on {query!r}: exit {run.returncode}\n"
                                 + run.stderr.decode("utf-8", "replace")[-4000:])
        headers, _, body = run.stdout.partition(b"\r\n\r\n")
        status = re.search(rb"^Status: (\d+)", headers, re.MULTILINE)
        return Answer(int(status.group(1)) if status else 200, body)


class WrkRun:
    """The figures of one wrk run: requests, answers outside 2xx and 3xx, socket errors."""

    def __init__(self, output):
        self.output = output
        self.requests = int(re.search(r"(\d+) requests in", output).group(1))
        found = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
        self.bad_statuses = int(found.group(1)) if found else 0
        found = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                          output)
        self.socket_errors = sum(map(int, found.groups())) if found else 0
        self.rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))

    @property
    def errors(self):
        return self.bad_statuses + self.socket_errors


def wrk(port, paths, duration, connections, threads=4):
    """wrk on 127.0.0.1:port, cycling through the paths; a request still unanswered after
    10 s counts as an error (a hang), a slow one does not."""
    script = os.path.join(os.path.dirname(__file__), "paths.lua")
    command = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{max(1, round(duration))}s",
               "--timeout", "10s", "-s", script, f"http://127.0.0.1:{port}", "--", *paths]
    run = subprocess.run(command, capture_output=True, text=True, timeout=duration + 60)
    if run.returncode != 0:
        raise AssertionError("wrk failed: " + run.stdout + run.stderr)
    return WrkRun(run.stdout)
