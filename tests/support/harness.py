"""The programs under test run as a web server runs them: `quorvel serve` on 127.0.0.1 and a
free port, quorvel-cgi with the CGI meta-variables. Each process ends with the test that
started it (setpriv --pdeathsig), and a sanitizer report in its standard error fails.

Nothing here waits for a span of time: a server is ready when it says it listens, stopped
when it has exited, and an answer is whole when the server has closed the connection. A server
that hangs is caught by the CTest timeout of the test, which a loaded machine cannot trip."""

import http.client
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

SANITIZER_REPORT = re.compile(rb"ERROR: (Address|Leak)Sanitizer|runtime error:|ThreadSanitizer")
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
# Faults that root does not feel (a folder without read permission) need a user without rights.
UNPRIVILEGED = ["--reuid=nobody", "--regid=nogroup", "--clear-groups"]
SITE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                     "site"))


class Answer:
    def __init__(self, status, body):
        self.status = status
        self.body = body

    def __repr__(self):
        return f"Answer({self.status}, {len(self.body)} bytes, ...{self.body[-120:]!r})"


def free_port():
    """A port of 127.0.0.1 that was free a moment ago."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def sanitizer_environment(reachable=None):
    """PATH and the sanitizer options of this process. For a user without rights, reachable
    gives a copy of each suppressions file that the options name, where that user can read it."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for name in SANITIZER_VARIABLES:
        if name not in os.environ:
            continue
        value = os.environ[name]
        if reachable:
            value = re.sub(r"\bsuppressions=([^:]+)",
                           lambda found: "suppressions=" + reachable(found.group(1)), value)
        environment[name] = value
    return environment


def launcher(unprivileged=False):
    """setpriv ends the program with the test (also when the test is killed), and drops to
    nobody when asked."""
    return ["setpriv", "--pdeathsig", "KILL", *(UNPRIVILEGED if unprivileged else []), "--"]


def failed(what, errors):
    if SANITIZER_REPORT.search(errors.encode()):
        raise AssertionError(f"{what} reported:\n" + errors[-4000:])


class Server:
    """`quorvel serve FOLDER --site SITE OPTIONS` on 127.0.0.1 and a free port. Use it in a
    with-block: the process is stopped on the way out. reachable (with unprivileged) gives
    copies of the program and the site that nobody may run and read; wrapper is a command
    that runs the server, such as prlimit with its options. A folder or site of None is left
    out of the command, for the program's own."""

    def __init__(self, program, folder, *options, site=SITE, unprivileged=False,
                 stdout=subprocess.DEVNULL, environment=None, reachable=None, wrapper=()):
        self.program = reachable(program) if unprivileged else program
        self.site = reachable(site) if unprivileged else site
        self.folder = folder
        self.options = list(options)
        self.unprivileged = unprivileged
        self.wrapper = list(wrapper)
        self.stdout = stdout
        self.environment = environment or sanitizer_environment(
            reachable if unprivileged else None)
        self.process = None
        self.log = tempfile.TemporaryFile()
        self.requests = 0

    def __enter__(self):
        command = launcher(self.unprivileged) + self.wrapper + [self.program, "serve"]
        command += [self.folder] if self.folder is not None else []
        command += ["--site", self.site] if self.site is not None else []
        command += self.options
        # Another program may take the free port before the server binds it; then try another.
        for _ in range(5):
            self.port = free_port()
            self.log.seek(0)
            self.log.truncate()
            self.process = subprocess.Popen(command + ["--port", str(self.port)],
                                            stdout=self.stdout, stderr=self.log,
                                            env=self.environment)
            if self._listening():
                return self
            if "in use" not in self.errors():
                break
        raise AssertionError("quorvel serve did not start: " + self.errors())

    def _listening(self):
        """Whether the server holds its port, asked until it says so or has exited. Its own
        word, not an answer on the port: that could come from another test's server that took
        the port first."""
        while self.process.poll() is None:
            if "quorvel: listing " in self.errors():
                return True
            time.sleep(0.01)
        return False

    def stop(self):
        """SIGTERM, and the exit status once the server has exited (negative for a signal)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait()

    def __exit__(self, *_):
        self.stop()  # not a kill: LeakSanitizer reports at a normal exit
        errors = self.errors()
        self.log.close()
        failed("quorvel serve", errors)

    def errors(self):
        # pread, not seek and read: the server writes through the same open file, and moving
        # its offset would make its next line overwrite what it wrote before.
        fd = self.log.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode("utf-8", "replace")

    def alive(self):
        return self.process.poll() is None

    def memory(self, field):
        """A figure of /proc/PID/status in KiB, such as VmHWM or VmRSS."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} in /proc/{self.process.pid}/status")

    def get(self, target, method="GET", headers=()):
        """One request on a connection of its own, its answer read to the end. A server may
        answer a request that it refuses before it has read all of it, and close: the answer
        is read all the same. Raises when the connection ends without a whole answer."""
        self.requests += 1
        connection = http.client.HTTPConnection("127.0.0.1", self.port)
        try:
            connection.putrequest(method, target, skip_accept_encoding=True)
            for name, value in (("Connection", "close"), *headers):
                connection.putheader(name, value)
            try:
                connection.endheaders()
            except (BrokenPipeError, ConnectionResetError):
                pass
            reply = connection.getresponse()
            return Answer(reply.status, reply.read())
        finally:
            connection.close()

    def page(self, query=""):
        return self.get("/list.cgi" + ("?" + query if query else ""))


def cgi_get(program, script, document_root, query, unprivileged=False, environment=None):
    """One GET of /list.cgi?query: quorvel-cgi run on the page script, as a web server runs it."""
    environment = dict(environment or sanitizer_environment())
    environment.update(GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="GET",
                       DOCUMENT_ROOT=document_root, SCRIPT_NAME="/list.cgi",
                       SCRIPT_FILENAME=script, QUERY_STRING=query)
    run = subprocess.run(launcher(unprivileged) + [program, script], env=environment,
                         capture_output=True)
    errors = run.stderr.decode("utf-8", "replace")
    if run.returncode != 0:
        raise AssertionError(f"quorvel-cgi failed on {query[:200]!r}: exit {run.returncode}\n"
                             + errors[-4000:])
    failed("quorvel-cgi", errors)
    headers, _, body = run.stdout.partition(b"\r\n\r\n")
    status = re.search(rb"^Status: (\d+)", headers, re.MULTILINE)
    return Answer(int(status.group(1)) if status else 200, body)


class TreeCase(unittest.TestCase):
    """Tests over one tree, made once for the class in a temporary folder: tree(root) makes it
    and gives the folder to serve, kept as cls.folder."""

    tree = None

    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.folder = cls.tree(cls.temporary.name)

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()
