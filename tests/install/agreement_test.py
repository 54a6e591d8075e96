"""What the programs accept and what their documents say stay one list: the options of
`quorvel --help`, the README's table of them, the man pages, the bash completion, and the
settings of the README and of the service's commented page script. The parts of the documents
that the programs' tables make are what settings-docs makes of them now.

The programs and the built man pages come from the environment variables QUORVEL,
QUORVEL_CGI, SETTINGS_DOCS and QUORVEL_MAN (the folder of the man pages)."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
QUORVEL = os.environ["QUORVEL"]
QUORVEL_CGI = os.environ["QUORVEL_CGI"]
SETTINGS_DOCS = os.environ["SETTINGS_DOCS"]
# The documents with parts that the tables of settings and options make.
MADE_DOCUMENTS = ("README.md", "examples/quorvel.toml", "completion/quorvel", "man/quorvel.1.scd")
MAN = os.environ["QUORVEL_MAN"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
OPTION = re.compile(r"--[a-z][a-z0-9-]*")
# A short spelling stands in a usage's synopsis, as "--version | -V".
SHORT_OPTION = re.compile(r"\| (-[A-Za-z])\b")
# In a man page, a short option among the long ones.
ANY_OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][a-z0-9-]*")
CONFFILE_LINE = re.compile(r"^#(\w+) = (.+)$")


def readme_table(*header):
    """The first cells of the rows of the README table with this header."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    start = lines.index("| " + " | ".join(header) + " |")
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append(line.split(" | ")[0].lstrip("| ").strip("`"))
    return rows


def options_of(usage):
    return set(OPTION.findall(usage)) | set(SHORT_OPTION.findall(usage))


def readme_options():
    return {row.split()[0] for row in readme_table("Setting", "Default", "Meaning")}


def readme_settings():
    return readme_table("Setting", "Type", "Default", "Under `quorvel serve`", "Meaning")


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, env=harness.sanitizer_environment(),
                          **options)


def help_options():
    return options_of(run(QUORVEL, "--help", check=True).stdout)


def cgi_usage():
    """quorvel-cgi's own usage: that of --help where it has one, else what it says when run
    without a page script (where --help would be taken for one and answered as CGI)."""
    shown = run(QUORVEL_CGI, "--help")
    if shown.returncode == 0 and shown.stdout.startswith("usage"):
        return shown.stdout
    return run(QUORVEL_CGI).stderr


def rendered(page):
    """A man page as man shows it at 80 columns, and what man warned about."""
    shown = subprocess.run(["man", "--warnings", "-l", os.path.join(MAN, page)],
                           capture_output=True, text=True,
                           env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    return shown.stdout, shown.stderr


def completions(line, folder):
    """What bash completion offers for the command line, typed up to its end, in folder, by
    the completion of the line's program."""
    program = line.split()[0]
    script = f"""
        source {BASH_COMPLETION}
        source {os.path.join(SOURCE, "completion", program)}
        COMP_LINE=$1
        COMP_POINT=${{#COMP_LINE}}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))
        _{program.replace("-", "_")} {program} "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD - 1]}}"
        printf '%s\\n' "${{COMPREPLY[@]}}"
    """
    shown = subprocess.run(["bash", "-c", script, "bash", line], capture_output=True, text=True,
                           cwd=folder, check=True)
    return set(filter(None, shown.stdout.splitlines()))


class MadeParts(unittest.TestCase):
    def test_the_documents_hold_what_the_tables_make(self):
        checked = run(SETTINGS_DOCS, "--check", *MADE_DOCUMENTS, cwd=SOURCE)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))

    def test_a_stale_part_is_found_and_written_afresh(self):
        with tempfile.TemporaryDirectory() as folder:
            stale = os.path.join(folder, "quorvel.toml")
            with open(os.path.join(SOURCE, "examples", "quorvel.toml"), encoding="utf-8") as source:
                fresh = source.read()
            with open(stale, "w", encoding="utf-8") as out:
                out.write(fresh.replace('#PageTitle = "Quorvel"', '#PageTitle = "Old"'))
            checked = run(SETTINGS_DOCS, "--check", stale)
            self.assertEqual(checked.returncode, 1)
            self.assertIn(stale + " is not what the tables make", checked.stderr)
            self.assertEqual(run(SETTINGS_DOCS, stale).returncode, 0)
            with open(stale, encoding="utf-8") as written:
                self.assertEqual(written.read(), fresh)

    def test_a_part_it_does_not_know_or_left_open_is_an_error(self):
        with tempfile.TemporaryDirectory() as folder:
            for text, error in [("# settings-docs: nothing\n# settings-docs: end\n",
                                 ': no part "nothing"'),
                                ("# settings-docs: conffile\n#PageTitle = \"x\"\n",
                                 ': the part "conffile" has no end')]:
                with self.subTest(text):
                    document = os.path.join(folder, "document")
                    with open(document, "w", encoding="utf-8") as out:
                        out.write(text)
                    shown = run(SETTINGS_DOCS, document)
                    self.assertEqual((shown.returncode, shown.stderr),
                                     (2, "settings-docs: " + document + error + "\n"))


class Options(unittest.TestCase):
    def test_help_and_readme_name_the_same_serve_options(self):
        self.assertEqual(help_options() - {"--help", "--version", "-V"}, readme_options())

    def test_the_man_page_of_quorvel_names_every_option(self):
        text, _ = rendered("quorvel.1")
        self.assertEqual(help_options() - set(ANY_OPTION.findall(text)), set())

    def test_the_man_page_of_quorvel_cgi_names_every_option(self):
        text, _ = rendered("quorvel-cgi.1")
        self.assertEqual(options_of(cgi_usage()) - set(ANY_OPTION.findall(text)), set())

    def test_completion_offers_every_option_and_no_other(self):
        with tempfile.TemporaryDirectory() as folder:
            offered = completions("quorvel -", folder) | completions("quorvel serve -", folder)
            offered_cgi = completions("quorvel-cgi -", folder)
        self.assertEqual(offered, help_options())
        self.assertEqual(offered_cgi, options_of(cgi_usage()))

    def test_completion_of_quorvel_cgi_offers_what_each_place_takes(self):
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "list.cgi"), "w").close()
            fastcgi = {"--fastcgi", "--socket-mode", "--socket-group", "--no-cache",
                       "--page-cache-bytes"}
            cases = [("quorvel-cgi --check ", {"list.cgi"}),
                     ("quorvel-cgi --check list.cgi -", set()),
                     ("quorvel-cgi --fastcgi unix:/run/q.sock -", fastcgi),
                     ("quorvel-cgi --no-cache --page-cache-bytes 0 --socket-", {"--socket-mode",
                                                                              "--socket-group"}),
                     ("quorvel-cgi --fastcgi ", set()),
                     ("quorvel-cgi --fastcgi unix:/run/q.sock --socket-mode ", set()),
                     ("quorvel-cgi --version -", set())]
            for line, offered in cases:
                with self.subTest(line):
                    self.assertEqual(completions(line, folder), offered)
            self.assertIn("root", completions("quorvel-cgi --fastcgi unix:q --socket-group ro",
                                              folder))

    def test_completion_offers_the_command_folders_for_folders_and_files_for_a_script(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "www"))
            open(os.path.join(folder, "page.toml"), "w").close()
            self.assertEqual(completions("quorvel s", folder), {"serve"})
            self.assertEqual(completions("quorvel serve ", folder), {"www"})
            self.assertEqual(completions("quorvel serve --site ", folder), {"www"})
            self.assertEqual(completions("quorvel serve www --config ", folder),
                             {"www", "page.toml"})
            self.assertEqual(completions("quorvel serve --port ", folder), set())


class ManPages(unittest.TestCase):
    def test_each_page_renders_without_warnings(self):
        for page in ("quorvel.1", "quorvel-cgi.1", "quorvel-page.5"):
            with self.subTest(page):
                text, warnings = rendered(page)
                self.assertEqual(warnings, "")
                self.assertIn("NAME", text)

    def test_the_page_script_page_names_every_setting_of_the_readme(self):
        text, _ = rendered("quorvel-page.5")
        section = text[text.index("\nSETTINGS\n"):text.index("\nVIRTUAL DIRECTORIES\n")]
        named = re.findall(r"^ {7}(\w+)$", section, re.MULTILINE)
        self.assertEqual(named, readme_settings())


class Conffile(unittest.TestCase):
    """The service's page script shows every setting once, commented out, with the value in
    force without it."""

    def setUp(self):
        with open(os.path.join(SOURCE, "examples", "quorvel.toml"), encoding="utf-8") as conffile:
            self.text = conffile.read()

    def test_it_names_every_setting_of_the_readme_in_its_order(self):
        named = [found.group(1) for line in self.text.splitlines()
                 if (found := CONFFILE_LINE.match(line))]
        self.assertEqual(named, readme_settings())

    def test_its_values_are_those_in_force_without_it(self):
        # The example virtual directory, as a folder beside the script.
        uncommented = re.sub(r"^#(?=\w+ = |\[|\")", "", self.text, flags=re.MULTILINE)
        uncommented = uncommented.replace('"/srv/archive"', '"archive"')
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "archive"))
            script = os.path.join(folder, "quorvel.toml")
            with open(script, "w", encoding="utf-8") as out:
                out.write(uncommented)
            sample = os.path.join(SOURCE, "sample")
            for query in ("", "f=docs", "f=docs/2004&tvm=1"):
                with self.subTest(query), \
                        harness.Server(QUORVEL, sample) as plain, \
                        harness.Server(QUORVEL, sample, "--config", script) as configured:
                    expected, actual = plain.page(query), configured.page(query)
                    self.assertEqual((actual.status, actual.body), (expected.status, expected.body))


if __name__ == "__main__":
    unittest.main(verbosity=2)
