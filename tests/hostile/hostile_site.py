"""A site on a real disk, answered by quorvel-cgi and by `quorvel serve`, and the texts of
its pages. Both hosts get the same web root, the same folder on /files and the same
settings (those `quorvel serve` uses by default, less its hiding: hidden names are among the
hostile ones), so they must answer alike."""

import codecs
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
from page_text import BODY, NOTICE, error_page, lines  # noqa: E402,F401

PAGE_SCRIPT = """#!/usr/bin/env quorvel-cgi
StartingDirectory = "/files"
IsItVirtualDir = true
MainScriptFilename = "list.cgi"
FramesetFilename = "index.html"
ToolbarFilename = "toolbar.html"
ImagesPath = "images/"
PageTitle = "Quorvel"
FolderLinkTarget = "_self"
FileLinkTarget = "_blank"
ShowPropertiesInTreeView = true

[virtual-directories]
"/files" = "{data}"
"""


class Site:
    """A temporary folder: www/ is the web root "/" (with the page script list.cgi), data/
    is mounted on /files, and outside/ lies beside both, in no mount."""

    def __init__(self, cgi_program):
        self.cgi_program = cgi_program
        self.folder = os.path.realpath(tempfile.mkdtemp(prefix="quorvel-hostile-"))
        self.www = os.path.join(self.folder, "www")
        self.data = os.path.join(self.folder, "data")
        self.outside = os.path.join(self.folder, "outside")
        for folder in (self.www, self.data, self.outside):
            os.mkdir(folder)
        self.script = os.path.join(self.www, "list.cgi")
        with open(self.script, "w") as out:
            out.write(PAGE_SCRIPT.format(data=self.data))
        os.chmod(self.script, 0o755)
        self.cgi_runs = 0

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def page_script(self, name, settings):
        """Another page script in www/, with more settings (TOML lines); its path."""
        script = os.path.join(self.www, name)
        with open(script, "w") as out:
            out.write(PAGE_SCRIPT.replace("\n[virtual-directories]", settings + "\n[virtual-directories]")
                      .format(data=self.data))
        return script

    def served_copy(self, script):
        """A copy of a page script for `quorvel serve`, which refuses one inside a folder it
        serves: beside www/, in no mount."""
        folder = os.path.join(self.folder, "scripts")
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, os.path.basename(script))
        shutil.copyfile(script, copy)
        return copy

    def cgi(self, query, script=None):
        """One GET of /list.cgi?query through quorvel-cgi, as a web server runs it, with the
        site's page script or another one in www/."""
        self.cgi_runs += 1
        return harness.cgi_get(self.cgi_program, script or self.script, self.www, query)


class Server(harness.Server):
    """`quorvel serve` with the site's www/ as "/" and data/ on /files, hiding nothing unless
    a page script of the options says so; such a script names /files itself, as it does for
    quorvel-cgi. An answer that does not come whole is a fault of the request, reported with
    the others."""

    def __init__(self, program, site, *options):
        folder = None if "--config" in options else site.data
        super().__init__(program, folder, "--show-hidden", *options, site=site.www)

    def get(self, target, method="GET", headers=()):
        try:
            return super().get(target, method, headers)
        except (OSError, http.client.HTTPException) as fault:
            raise AssertionError(f"the connection ended without a whole answer: {fault!r}")

    def refusal(self, query):
        """The answer to a query too long to take, or None when the server reset the
        connection. It refuses such a query before it has read all of it and then closes,
        and the kernel resets a connection closed with data unread: on a busy machine the
        reset can reach the client before the answer does."""
        try:
            return super().get("/list.cgi?" + query)
        except ConnectionResetError as fault:
            if isinstance(fault, http.client.RemoteDisconnected):
                raise AssertionError("the server closed the connection without an answer")
            return None


# The texts of the pages, as the page script above makes them.

def site_error_page(title, message):
    return error_page(title, message, page_title="Quorvel")


def traversal_page(view="", tvm=""):
    return site_error_page("Error:", 'Directory-traversal not allowed.<br /><br /><a href="list.cgi?f=&amp;l='
                           + url_encode(view) + "&amp;tvm=" + url_encode(tvm)
                           + '" target="_self">Goto default directory</a>')


ILLEGAL_FOLDER_PAGE = site_error_page(
    "Error:", 'There are illegal character(s) in the value for the "Folder" QueryString parameter - (F).')
VIEW_VALUE_PAGE = site_error_page("Error:", 'Not a valid value for the "View" QueryString parameter - (L).')
TREE_MODE_PAGE = site_error_page(
    "Error:", 'Not a valid value for the "Tree View Mode" QueryString parameter - (TVM).')


def url_encode(text):
    """The component's URL encoding of a query value: letters and digits kept, a space as
    "+", every other byte as %XX."""
    data = text.encode("utf-8") if isinstance(text, str) else text
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "+" if b == 0x20
                   else "%%%02X" % b for b in data)


# What a reader sees of a name: its UTF-8 characters, a byte that is not UTF-8 as the
# ISO-8859-1 character of that byte, and U+FFFD for a character that XML forbids.
codecs.register_error("quorvel-latin1", lambda e: (e.object[e.start:e.start + 1].decode("latin-1"),
                                                   e.start + 1))
FORBIDDEN_IN_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def shown(name):
    return FORBIDDEN_IN_XML.sub("\ufffd", name.decode("utf-8", "quorvel-latin1"))


def markup(text):
    """Text as the page carries it: markup-escaped, ISO-8859-1 or a character reference."""
    escaped = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    return "".join(c if ord(c) < 0x100 else f"&#{ord(c)};" for c in escaped).encode("latin-1")


# Checks of a page.

def xml_faults(page, xmllint):
    """What xmllint finds wrong with the page, read in the character set it declares and
    without its DTD (which would come from the network): "" when it is well formed."""
    document = b'<?xml version="1.0" encoding="ISO-8859-1"?>\n' + page
    run = subprocess.run([xmllint, "--noout", "--nonet", "-"], input=document, capture_output=True)
    report = run.stderr.decode("latin-1")
    # Without the DTD, &nbsp; is undeclared; xmllint says so but still reads the page.
    faults = [line for line in report.splitlines()
              if "error" in line and "Entity 'nbsp' not defined" not in line]
    if run.returncode != 0 or faults:
        return report[-3000:] or f"xmllint exit {run.returncode}"
    return ""


def links(page):
    """Every link of a well-formed page: (href, the text shown in it)."""
    document = b'<?xml version="1.0" encoding="ISO-8859-1"?>\n' + page.replace(b"&nbsp;", b"&#160;")
    root = ElementTree.fromstring(document)
    return [(a.get("href"), shown_text(a)) for a in root.iter("a")]


def shown_text(link):
    """The name a listing link shows: the text after its last image, less the one space
    that separates the two."""
    images = list(link)
    text = (images[-1].tail if images else link.text) or ""
    return text[1:] if images and text.startswith(" ") else text


def file_behind(href, data):
    """The file of the site's data folder that a file link (a URL path, taken relative to
    the page /list.cgi) names, or None when it names nothing under /files."""
    path = urllib.parse.urlsplit(urllib.parse.urljoin("http://site/list.cgi", href)).path
    name = urllib.parse.unquote_to_bytes(path)
    if not name.startswith(b"/files/"):
        return None
    return os.path.join(os.fsencode(data), name[len(b"/files/"):])


def page_lines(page):
    return page.split(b"\r\n")


def exit_status(failures):
    """Prints each failure; the script's exit status."""
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0
