"""Quorvel as it is installed: the files in their places, and the installed `quorvel` serving
the installed site and sample folder with no more than --port, away from the sources.

    installed_test.py cmake BUILD_DIR   `cmake --install` of a build tree into a scratch prefix
    installed_test.py deb PACKAGE       the Debian package unpacked (dpkg -x) into a scratch
                                        root, with its control data and its systemd unit"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import documented  # noqa: E402

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MODE, ARTIFACT = sys.argv[1], os.path.abspath(sys.argv[2])
# Exposure of the service as systemd-analyze rates it, at most: "OK" or better.
MOST_EXPOSURE = 2.0
UNITS = ("quorvel.service", "quorvel-fastcgi.socket", "quorvel-fastcgi.service")


class Installed:
    """A scratch root holding one installation; prefix is its /usr, etc its /etc and units
    the folder of its systemd units."""

    def __init__(self, root):
        self.root = root
        self.prefix = os.path.join(root, "usr")
        if MODE == "deb":
            subprocess.run(["dpkg", "-x", ARTIFACT, root], check=True)
            self.etc = os.path.join(root, "etc")
            self.units = os.path.join(root, "lib", "systemd", "system")
            self.man_suffix = ".gz"
        else:
            subprocess.run(["cmake", "--install", ARTIFACT, "--prefix", self.prefix], check=True,
                           stdout=subprocess.DEVNULL)
            self.etc = os.path.join(self.prefix, "etc")
            self.units = os.path.join(self.prefix, "lib", "systemd", "system")
            self.man_suffix = ""

    def files(self):
        """Every file the installation must hold: those of the program's folders in full."""
        share = os.path.join(self.prefix, "share")
        wanted = [os.path.join(self.prefix, "bin", "quorvel"),
                  os.path.join(self.prefix, "bin", "quorvel-cgi"),
                  os.path.join(self.etc, "quorvel", "quorvel.toml"),
                  os.path.join(self.units, "quorvel.service"),
                  os.path.join(self.units, "quorvel-fastcgi.socket"),
                  os.path.join(self.units, "quorvel-fastcgi.service"),
                  os.path.join(share, "bash-completion", "completions", "quorvel"),
                  os.path.join(share, "bash-completion", "completions", "quorvel-cgi")]
        wanted += [os.path.join(share, "man", page) + self.man_suffix
                   for page in ("man1/quorvel.1", "man1/quorvel-cgi.1", "man5/quorvel-page.5")]
        for folder, target in (("site", "quorvel/site"), ("sample", "quorvel/sample"),
                               ("examples", "doc/quorvel/examples")):
            top = os.path.join(SOURCE, folder)
            for place, _, names in os.walk(top):
                wanted += [os.path.join(share, target, os.path.relpath(place, top), name)
                           for name in names]
        if MODE == "deb":
            wanted += [os.path.join(self.etc, "logrotate.d", "quorvel"),
                       os.path.join(share, "doc", "quorvel", "README.md.gz")]
        return [os.path.normpath(path) for path in wanted]


def setUpModule():
    global installed, scratch
    scratch = tempfile.TemporaryDirectory()
    installed = Installed(scratch.name)


def tearDownModule():
    scratch.cleanup()


class Files(unittest.TestCase):
    def test_every_file_is_in_its_place(self):
        missing = [path for path in installed.files() if not os.path.isfile(path)]
        self.assertEqual(missing, [])

    def test_the_programs_run(self):
        for program in ("quorvel", "quorvel-cgi"):
            with self.subTest(program):
                path = os.path.join(installed.prefix, "bin", program)
                self.assertTrue(os.access(path, os.X_OK))
        for program in ("quorvel", "quorvel-cgi"):
            with self.subTest(program):
                version = subprocess.run([os.path.join(installed.prefix, "bin", program), "-V"],
                                         capture_output=True, text=True, check=True)
                self.assertEqual(version.stdout, program + " 3.0.0\n")


class Serving(unittest.TestCase):
    """The installed program, given only --port, serves what was installed beside it: a
    file added to the installed site and sample folder comes back, so neither is the
    source tree's."""

    def test_it_serves_the_installed_site_and_sample_folder(self):
        data = os.path.join(installed.prefix, "share", "quorvel")
        for folder in ("site", "sample"):
            with open(os.path.join(data, folder, "installed.txt"), "w") as marker:
                marker.write(folder + " as installed\n")
        program = os.path.join(installed.prefix, "bin", "quorvel")
        image = os.path.join(data, "site", "images", "powered.gif")
        with harness.Server(program, None, site=None) as server:
            self.assertEqual(server.get("/installed.txt").body, b"site as installed\n")
            self.assertEqual(server.get("/files/installed.txt").body, b"sample as installed\n")
            for target in ("/", "/list.cgi", "/files/pictures/landscape.png"):
                with self.subTest(target):
                    self.assertEqual(server.get(target).status, 200)
            with open(image, "rb") as expected:
                self.assertEqual(server.get("/images/powered.gif").body, expected.read())
            self.assertIn(b'href="/files/readme.txt"', server.page().body)


    def test_the_installed_cgi_runner_lists_a_folder(self):
        data = os.path.join(installed.prefix, "share", "quorvel")
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "list.cgi")
            with open(script, "w") as out:
                out.write('MainScriptFilename = "list.cgi"\nStartingDirectory = "/files"\n'
                          'IsItVirtualDir = true\n\n[virtual-directories]\n'
                          f'"/files" = "{os.path.join(data, "sample")}"\n')
            answer = harness.cgi_get(os.path.join(installed.prefix, "bin", "quorvel-cgi"), script,
                                     os.path.join(data, "site"), "")
        self.assertEqual(answer.status, 200)
        self.assertIn(b'href="/files/readme.txt"', answer.body)


@unittest.skipUnless(MODE == "deb", "the package's own data")
class Package(unittest.TestCase):
    def control(self, field):
        shown = subprocess.run(["dpkg-deb", "-f", ARTIFACT, field], capture_output=True,
                               text=True, check=True)
        return shown.stdout.strip()

    def control_file(self, name):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["dpkg-deb", "-e", ARTIFACT, folder], check=True)
            with open(os.path.join(folder, name)) as member:
                return member.read()

    def test_it_depends_on_the_type_tables(self):
        depends = {item.split()[0] for item in self.control("Depends").split(", ")}
        self.assertTrue({"shared-mime-info", "media-types", "adduser"} <= depends, depends)

    def test_the_configuration_and_the_log_rotation_are_conffiles(self):
        self.assertEqual(self.control_file("conffiles").split(),
                         ["/etc/logrotate.d/quorvel", "/etc/quorvel/quorvel.toml"])

    def test_it_makes_the_user_and_the_folder_and_starts_nothing(self):
        postinst = self.control_file("postinst")
        self.assertIn("adduser --system --group --quiet --home /nonexistent --no-create-home "
                      "quorvel", postinst)
        self.assertIn("mkdir -p /srv/quorvel", postinst)
        # Enabled only where it was enabled before; after an upgrade (a version in $2) the
        # units that run are restarted; only an installation after a removal, which the
        # preinst marks, starts the units that are enabled.
        self.assertIn("if deb-systemd-helper --quiet was-enabled 'quorvel.service'; then\n"
                      "\t\t\t# Create new symlinks, if any.\n"
                      "\t\t\tdeb-systemd-helper enable 'quorvel.service'", postinst)
        self.assertIn("\t\tif [ -n \"$2\" ]; then\n\t\t\tdeb-systemd-invoke try-restart "
                      "'quorvel-fastcgi.service' 'quorvel-fastcgi.socket' 'quorvel.service' ",
                      postinst)
        self.assertEqual(postinst.count("deb-systemd-invoke"), 2)
        self.assertIn('if [ "$1" = configure ] && [ -e /run/quorvel-reinstalled ]; then',
                      postinst)
        self.assertIn('if [ "$1" = install ] && [ -n "$2" ]', self.control_file("preinst"))
        self.assertIn("deb-systemd-invoke stop quorvel.service quorvel-fastcgi.socket "
                      "quorvel-fastcgi.service", self.control_file("prerm"))
        self.assertIn("userdel quorvel || failed userdel", self.control_file("postrm"))

    def unit(self, name):
        """A copy of the unit in folder that names the programs in the scratch root."""
        with open(os.path.join(installed.units, name)) as source:
            return source.read().replace("/usr/bin/", os.path.join(installed.prefix, "bin", ""))

    def test_systemd_accepts_the_units(self):
        with tempfile.TemporaryDirectory() as folder:
            copies = []
            for name in UNITS:
                copies.append(os.path.join(folder, name))
                with open(copies[-1], "w") as out:
                    out.write(self.unit(name))
            verified = subprocess.run(["systemd-analyze", "verify", "--man=no"] + copies,
                                      capture_output=True, text=True)
        self.assertEqual((verified.returncode, verified.stderr), (0, ""))

    def test_the_services_are_hardened_with_the_overrides_of_the_readme(self):
        """Each service, and the service with the README's override for a port below 1024, as
        systemd-analyze rates it: no more than MOST_EXPOSURE, and the figure the README
        gives."""
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            text = " ".join(readme.read().split())
        port_override = documented.override("AmbientCapabilities=")
        for name, override, said in (
                ("quorvel.service", "", "`systemd-analyze security quorvel` rates it"),
                ("quorvel-fastcgi.service", "",
                 "`systemd-analyze security quorvel-fastcgi` rates it"),
                ("quorvel.service", port_override, "rates the unit with it")):
            with self.subTest(name, override=bool(override)), \
                    tempfile.TemporaryDirectory() as folder:
                unit = os.path.join(folder, name)
                with open(unit, "w") as out:
                    out.write(self.unit(name) + "\n" + override)
                rated = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                                        "--no-pager", unit], capture_output=True, text=True,
                                       check=True)
                level, word = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\w+)",
                                        rated.stdout).groups()
                print(f"systemd-analyze security: {said}: {level} {word}")
                self.assertLessEqual(float(level), MOST_EXPOSURE)
                self.assertIn(f'{said} {level}, "{word}"', text)

    def test_the_units_run_the_installed_programs(self):
        for name, line in (("quorvel.service", "ExecStart=/usr/bin/quorvel serve /srv/quorvel "
                                               "--config /etc/quorvel/quorvel.toml\n"),
                           ("quorvel.service", "ExecReload=/bin/sh -c 'kill -HUP $MAINPID'\n"),
                           ("quorvel.service", "User=quorvel\n"),
                           ("quorvel.service", "LogsDirectory=quorvel\n"),
                           ("quorvel.service", "CapabilityBoundingSet=\n"),
                           ("quorvel-fastcgi.service", "ExecStart=/usr/bin/quorvel-cgi\n"),
                           ("quorvel-fastcgi.service", "StandardInput=socket\n"),
                           ("quorvel-fastcgi.socket", "ListenStream=/run/quorvel-fastcgi.sock\n")):
            with self.subTest(name, line=line), open(os.path.join(installed.units, name)) as unit:
                self.assertIn(line, unit.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
