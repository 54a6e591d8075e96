"""The Debian package on a booted Debian 12, with its units as shipped and the overrides that
the README gives: a root made once by debootstrap and kept between runs, booted by
systemd-nspawn with systemd as its PID 1 on a network of its own (loopback only) and thrown
away at the end (a volatile overlay), so that every run starts from the same root.

    boot_test.py ROOT PACKAGE   ROOT: where the root is kept; PACKAGE: the .deb of ./dev package

Each test boots the root, installs the package, and takes a unit through what an
administrator does: enable and start, fetch a listing and a file, reload, the overrides,
upgrades, removal and purge."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import documented

ROOT, PACKAGE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
# What the root holds besides the package's own dependencies: systemd to boot, curl to ask,
# nginx for the FastCGI units, logrotate and ssl-cert (its key pair) for the overrides, and
# libnss-systemd, which the package recommends.
BASE = ["systemd", "systemd-sysv", "dbus", "curl", "ca-certificates", "adduser", "nginx",
        "logrotate", "ssl-cert", "libnss-systemd"]
# Where the root records the packages it was made with; a root without it is half made.
STAMP = "etc/quorvel-boot-root"
# The longest any one step may take: the boot, a command, a wait for a condition.
BOUND = 120
LISTED = b"listed\n"
ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C", "SYSTEMD_PAGER": "",
               "DEBIAN_FRONTEND": "noninteractive"}


def dependencies(deb):
    """The package names of the Depends of deb (the first of each choice)."""
    shown = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                           check=True)
    return [item.split("|")[0].split()[0] for item in shown.stdout.split(",")]


def unmount_below(folder):
    """Unmounts what an interrupted debootstrap left mounted in folder (its /proc, /sys)."""
    with open("/proc/self/mountinfo") as mounts:
        points = [line.split()[4] for line in mounts]
    for point in sorted((p for p in points if p.startswith(folder + "/")), reverse=True):
        subprocess.run(["umount", "--lazy", point], check=True)


def make_root():
    """The root, made by debootstrap unless ROOT holds one made for these packages."""
    wanted = "\n".join(sorted(set(BASE + dependencies(PACKAGE)))) + "\n"
    stamp = os.path.join(ROOT, STAMP)
    if os.path.isfile(stamp):
        with open(stamp) as made:
            if made.read() == wanted:
                return
    # Made under another name and renamed once whole, so that an interrupted run leaves no
    # root that looks whole.
    partial = ROOT + ".partial"
    for folder in (ROOT, partial):
        if os.path.lexists(folder):
            unmount_below(folder)
            shutil.rmtree(folder)
    made = subprocess.run(["debootstrap", "--variant=minbase",
                           "--include=" + ",".join(wanted.split()), "bookworm", partial],
                          capture_output=True, text=True, timeout=600)
    if made.returncode != 0:
        raise AssertionError("debootstrap could not make the root:\n" + made.stdout[-3000:]
                             + made.stderr[-3000:])
    # nginx answers only in the test that sets it up.
    os.remove(os.path.join(partial, "etc/systemd/system/multi-user.target.wants/nginx.service"))
    with open(os.path.join(partial, STAMP), "w") as out:
        out.write(wanted)
    os.rename(partial, ROOT)


def repack(deb, release, folder):
    """A copy of deb whose version ends in -release instead of -1: an upgrade to install."""
    unpacked = os.path.join(folder, "unpacked")
    subprocess.run(["dpkg-deb", "-R", deb, unpacked], check=True)
    control = os.path.join(unpacked, "DEBIAN", "control")
    with open(control) as source:
        text = source.read()
    with open(control, "w") as out:
        out.write(re.sub(r"^(Version: .*)-1$", rf"\1-{release}", text, flags=re.M))
    name = os.path.basename(deb).replace("-1_", f"-{release}_")
    subprocess.run(["dpkg-deb", "-b", unpacked, os.path.join(folder, name)], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(unpacked)
    return name


def wait_for(condition, what):
    """Asks condition until it holds, for BOUND seconds at most."""
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {BOUND} s: {what}")
        time.sleep(0.1)


class Container:
    """The root booted by systemd-nspawn, with the folder debs at /debs; commands run in it
    through nsenter. Leaving it powers it off, and kills it if it does not stop in time."""

    def __init__(self, debs):
        self.debs = debs
        self.console = tempfile.TemporaryFile()
        self.process = self.leader = None

    def __enter__(self):
        # No system bus here: nspawn must neither register the machine nor make a scope.
        self.process = subprocess.Popen(
            ["systemd-nspawn", "--boot", "--register=no", "--keep-unit", "--private-network",
             "--volatile=overlay", "--machine", f"quorvel-boot-{os.getpid()}",
             "--directory", ROOT, "--bind-ro", self.debs + ":/debs", "--console=read-only"],
            stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT)
        try:
            wait_for(self._booting, "systemd as the container's PID 1")
            wait_for(self._booted, "the end of the container's boot")
        except BaseException as error:
            output = self.output()
            self.stop()
            if isinstance(error, AssertionError):
                raise AssertionError(f"{error}; its console:\n{output}") from None
            raise
        return self

    def _booting(self):
        if self.process.poll() is not None:
            raise AssertionError(f"systemd-nspawn exited with status {self.process.returncode}"
                                 " (can this machine boot a container?)")
        pid = self.process.pid
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            for child in children.read().split():
                try:
                    with open(f"/proc/{child}/comm") as comm:
                        if comm.read().strip() == "systemd":
                            self.leader = child
                            return True
                except FileNotFoundError:
                    pass
        return False

    def _booted(self):
        """Whether the boot has finished; systemctl answers nothing until systemd listens."""
        state = self.run("systemctl", "is-system-running", check=False).stdout.strip()
        if state in ("maintenance", "stopping"):
            raise AssertionError(f"the container did not boot (state {state})")
        return state in ("running", "degraded")

    def output(self):
        self.console.seek(0)
        return self.console.read().decode("utf-8", "replace")[-4000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # nspawn powers the container off
            try:
                self.process.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                if self.leader:
                    os.kill(int(self.leader), signal.SIGKILL)  # and every process in it
                self.process.kill()
                self.process.wait()
        self.console.close()

    def __exit__(self, *_):
        self.stop()

    def run(self, *command, check=True, data=None):
        """command run in the container as root; its status, output and errors as text."""
        done = subprocess.run(["nsenter", "--target", self.leader, "--all"] + list(command),
                              input=data, capture_output=True, text=True, env=ENVIRONMENT,
                              timeout=BOUND)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(command)}: status {done.returncode}\n"
                                 + done.stdout + done.stderr)
        return done

    def sh(self, script):
        return self.run("sh", "-ec", script)

    def write(self, path, text):
        self.run("sh", "-ec", 'mkdir -p "$(dirname "$1")"; cat > "$1"', "-", path, data=text)

    def fetch(self, url):
        """The status and body of a GET of url, once something listens on its port."""
        answers = []

        def answered():
            done = subprocess.run(["nsenter", "--target", self.leader, "--all", "curl",
                                   "--silent", "--show-error", "--insecure", "--write-out",
                                   "\n%{http_code}", url],
                                  capture_output=True, env=ENVIRONMENT, timeout=BOUND)
            answers.append(done)
            return done.returncode != 7  # 7: nothing listens yet
        wait_for(answered, "an answer at " + url)
        body, _, status = answers[-1].stdout.rpartition(b"\n")
        return int(status), body

    def unit(self, name):
        """Whether the unit is enabled and whether it is active, as systemctl says it."""
        return tuple(self.run("systemctl", verb, name, check=False).stdout.strip()
                     for verb in ("is-enabled", "is-active"))

    def main_pid(self, name):
        return self.run("systemctl", "show", "--property=MainPID", "--value", name).stdout.strip()

    def status(self, pid):
        """The fields of /proc/PID/status of a process in the container."""
        text = self.run("cat", f"/proc/{pid}/status").stdout
        return dict(line.split(":\t", 1) for line in text.splitlines())

    def lines(self, path):
        return self.run("cat", path).stdout.splitlines()

    def stat(self, path):
        return self.run("stat", "--format=%a %U %G", path).stdout.strip()

    def journal(self, unit):
        """What the unit's own processes wrote to the journal, one message a line."""
        self.run("journalctl", "--sync")
        return self.run("journalctl", "--no-pager", "--output=cat",
                        "_SYSTEMD_UNIT=" + unit).stdout


def setUpModule():
    global debs, releases
    missing = [tool for tool in ("debootstrap", "systemd-nspawn", "nsenter")
               if shutil.which(tool) is None]
    if missing:
        raise AssertionError("missing " + ", ".join(missing)
                             + ": install debootstrap and systemd-container (./dev setup)")
    if os.geteuid() != 0:
        raise AssertionError("booting a container needs root")
    make_root()
    debs = tempfile.mkdtemp()
    shutil.copy(PACKAGE, debs)
    releases = [os.path.basename(PACKAGE)] + [repack(PACKAGE, release, debs)
                                               for release in (2, 3)]


def tearDownModule():
    shutil.rmtree(debs)


# What a unit's main process shows when its hardening took hold: no new privileges, a
# system call filter, and no capabilities (hex masks).
HARDENED = {"NoNewPrivs": "1", "Seccomp": "2", "CapEff": "0000000000000000",
            "CapBnd": "0000000000000000"}
NET_BIND_SERVICE = "0000000000000400"


class Booted(unittest.TestCase):
    def setUp(self):
        self.box = self.enterContext(Container(debs))
        self.box.run("dpkg", "-i", "/debs/" + releases[0])

    def assertHardened(self, unit, **expected):
        fields = self.box.status(self.box.main_pid(unit))
        for field, value in dict(HARDENED, **expected).items():
            with self.subTest(unit=unit, field=field):
                self.assertEqual(fields[field].strip(), value)

    def assertServes(self, base, listing, file):
        try:
            status, page = self.box.fetch(base + listing)
        except AssertionError as error:
            journal = self.box.run("journalctl", "--no-pager", "--lines=40", "--unit=quorvel*",
                                   check=False).stdout
            raise AssertionError(f"{error}; the units' journal:\n{journal}") from None
        self.assertEqual(status, 200, page[-500:])
        self.assertIn(b'href="/files/docs/note.txt"', page)
        self.assertEqual(self.box.fetch(base + file), (200, LISTED))

    def upgrade(self, release):
        self.box.run("dpkg", "-i", "/debs/" + releases[release - 1])


class Service(Booted):
    BASE = "http://127.0.0.1:8080"

    def serves(self, base=BASE):
        self.assertServes(base, "/list.cgi?f=/docs", "/files/docs/note.txt")

    def override(self, needle):
        """The README's override with needle in place of any other, the service restarted."""
        self.box.write("/etc/systemd/system/quorvel.service.d/override.conf",
                       documented.override(needle))
        self.box.run("systemctl", "daemon-reload")
        self.box.run("systemctl", "restart", "quorvel")

    def test_the_service_through_install_overrides_upgrades_removal_and_purge(self):
        box = self.box
        self.assertEqual(box.unit("quorvel"), ("disabled", "inactive"))
        box.sh("mkdir /srv/quorvel/docs; printf 'listed\\n' > /srv/quorvel/docs/note.txt")
        box.run("systemctl", "enable", "--now", "quorvel")
        # Started means listening: the first request is answered, without a wait.
        self.assertEqual(box.run("curl", "--silent", "--show-error",
                                 self.BASE + "/files/docs/note.txt").stdout, LISTED.decode())
        self.serves()
        self.assertHardened("quorvel.service")
        pid = box.main_pid("quorvel")
        box.run("systemctl", "reload", "quorvel")
        self.assertEqual((box.unit("quorvel"), box.main_pid("quorvel")),
                         (("enabled", "active"), pid))
        self.serves()

        self.override("--port 80")
        self.serves("http://127.0.0.1")
        self.assertHardened("quorvel.service", CapEff=NET_BIND_SERVICE, CapBnd=NET_BIND_SERVICE)

        self.override("--tls-key")
        self.serves("https://127.0.0.1:8443")

        self.override("--access-log")
        log = "/var/log/quorvel/access.log"
        self.serves()
        self.assertEqual(box.stat(log), "640 quorvel quorvel")
        self.assertEqual(len(box.lines(log)), 2)
        # The reload opens the log again by its name: moved away, it is made anew.
        box.run("mv", log, log + ".moved")
        box.run("systemctl", "reload", "quorvel")
        self.assertLogged(log)
        # The live log, the one logrotate makes, and those it keeps and compresses: the owner,
        # group and mode the README gives.
        for rotation in (1, 2):
            rotated = box.run("logrotate", "--force", "/etc/logrotate.d/quorvel")
            self.assertEqual(rotated.stderr, "")
            self.assertEqual(box.stat(log), "640 quorvel quorvel")
            self.assertLogged(log)
        self.assertTrue(box.lines(log + ".1"))
        for kept in (log + ".1", log + ".2.gz"):
            with self.subTest(kept):
                self.assertEqual(box.stat(kept), "640 quorvel quorvel")

        box.run("rm", "/etc/systemd/system/quorvel.service.d/override.conf")
        box.run("systemctl", "daemon-reload")
        box.run("systemctl", "restart", "quorvel")
        pid = box.main_pid("quorvel")
        self.upgrade(2)
        self.assertEqual(box.unit("quorvel"), ("enabled", "active"))
        self.assertNotEqual(box.main_pid("quorvel"), pid)
        self.serves()
        box.run("systemctl", "stop", "quorvel")
        self.upgrade(3)
        self.assertEqual(box.unit("quorvel"), ("enabled", "inactive"))

        box.run("systemctl", "start", "quorvel")
        box.run("dpkg", "--remove", "quorvel")
        self.assertEqual(box.unit("quorvel")[1], "inactive")
        # Installed again, the service that was enabled runs again.
        self.upgrade(3)
        self.assertEqual(box.unit("quorvel"), ("enabled", "active"))
        self.serves()
        box.run("dpkg", "--remove", "quorvel")
        self.assertPurged()

    def test_a_configuration_refused_at_start_fails_the_start_and_is_not_retried(self):
        box = self.box
        box.run("systemctl", "enable", "quorvel")
        box.run("sed", "-i", "1i Unknown = 1", "/etc/quorvel/quorvel.toml")
        started = box.run("systemctl", "start", "quorvel", check=False)
        self.assertNotEqual(started.returncode, 0)
        self.assertEqual((box.unit("quorvel")[1],
                          box.run("systemctl", "show", "--property=NRestarts", "--value",
                                  "quorvel").stdout),
                         ("failed", "0\n"))
        wait_for(lambda: box.journal("quorvel.service"), "the server's line in the journal")
        self.assertEqual(box.journal("quorvel.service"),
                         'quorvel: /etc/quorvel/quorvel.toml:1: unknown setting "Unknown"\n')
        box.run("sed", "-i", "1d", "/etc/quorvel/quorvel.toml")
        box.run("systemctl", "start", "quorvel")
        self.assertEqual(box.unit("quorvel"), ("enabled", "active"))

    def assertLogged(self, log):
        """Asks until a request lands in log, as the server opens it again after a SIGHUP."""
        def logged():
            self.assertEqual(self.box.fetch(self.BASE + "/files/docs/note.txt"), (200, LISTED))
            return self.box.run("test", "-s", log, check=False).returncode == 0
        wait_for(logged, "a request logged in the new " + log)

    def test_a_purge_fails_while_the_user_runs_a_process_and_succeeds_after(self):
        box = self.box
        box.run("systemd-run", "--unit=by-hand", "--uid=quorvel", "sleep", "infinity")
        box.run("dpkg", "--remove", "quorvel")
        purged = box.run("dpkg", "--purge", "quorvel", check=False)
        self.assertNotEqual(purged.returncode, 0)
        self.assertIn("quorvel: userdel failed (its reason is above), so the purge leaves the user"
                      " and group quorvel: end what still runs as quorvel (find /proc -maxdepth 1"
                      " -user quorvel lists it) and purge again\n", purged.stderr)
        self.assertEqual(box.run("getent", "passwd", "quorvel", check=False).returncode, 0)
        box.run("systemctl", "stop", "by-hand")
        self.assertPurged()

    def assertPurged(self):
        self.box.run("dpkg", "--purge", "quorvel")
        for database in ("passwd", "group"):
            with self.subTest(database):
                # 2: no such key
                self.assertEqual(self.box.run("getent", database, "quorvel",
                                              check=False).returncode, 2)
        self.assertEqual(self.box.run("test", "-e", "/var/log/quorvel", check=False).returncode,
                         1)


class FastCGI(Booted):
    """The FastCGI units behind nginx, set up as the nginx examples and the README say."""

    BASE = "http://127.0.0.1"
    SOCKET = "/run/quorvel-fastcgi.sock"

    def serves(self):
        self.assertServes(self.BASE, "/quorvel/list.cgi?f=/docs", "/files/docs/note.txt")

    def test_the_socket_unit_behind_nginx_through_upgrade_removal_and_purge(self):
        box = self.box
        self.assertEqual(box.unit("quorvel-fastcgi.socket"), ("disabled", "inactive"))
        # The listed files are for the group www-data only, which quorvel-cgi's user is in.
        box.sh("""
            mkdir -p /srv/files/docs
            printf 'listed\\n' > /srv/files/docs/note.txt
            chgrp -R www-data /srv/files; chmod -R o-rwx /srv/files
            examples=/usr/share/doc/quorvel/examples
            cp $examples/nginx.conf /etc/nginx/snippets/quorvel.conf
            cp $examples/nginx-upstream.conf /etc/nginx/conf.d/quorvel.conf
            sed -i 's|^\\tserver_name _;|&\\n\\tinclude snippets/quorvel.conf;|' \
                /etc/nginx/sites-available/default
            grep -q 'include snippets/quorvel.conf;' /etc/nginx/sites-available/default
            mkdir -p /var/www/html/quorvel
            cp -r /usr/share/quorvel/site/. /var/www/html/quorvel/
            install -D -m 755 $examples/list.cgi /usr/lib/cgi-bin/quorvel/list.cgi
            systemctl start nginx
        """)
        box.run("systemctl", "enable", "--now", "quorvel-fastcgi.socket")
        self.assertEqual(box.stat(self.SOCKET), "660 root www-data")
        self.serves()
        self.assertEqual(box.unit("quorvel-fastcgi.service")[1], "active")
        self.assertHardened("quorvel-fastcgi.service")
        # With libnss-systemd its user of the moment has a name and a home: no line of GLib
        # that it lacks them.
        said = box.journal("quorvel-fastcgi.service").splitlines()
        self.assertEqual([line for line in said if "getpwuid_r" in line or "$HOME" in line], [])

        pid = box.main_pid("quorvel-fastcgi.service")
        self.upgrade(2)
        self.assertEqual(box.unit("quorvel-fastcgi.socket"), ("enabled", "active"))
        self.serves()
        self.assertNotEqual(box.main_pid("quorvel-fastcgi.service"), pid)

        box.run("dpkg", "--remove", "quorvel")
        for unit in ("quorvel-fastcgi.socket", "quorvel-fastcgi.service"):
            with self.subTest(unit):
                self.assertEqual(box.unit(unit)[1], "inactive")
        self.assertEqual(box.run("test", "-e", self.SOCKET, check=False).returncode, 1)
        self.assertEqual(box.fetch(self.BASE + "/quorvel/list.cgi")[0], 502)
        # Installed again, the socket that was enabled listens again.
        self.upgrade(2)
        self.assertEqual(box.unit("quorvel-fastcgi.socket"), ("enabled", "active"))
        self.serves()
        box.run("dpkg", "--purge", "quorvel")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
