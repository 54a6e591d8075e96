#!/usr/bin/env python3
"""The JSON listing against the page, on trees of hostile names, through quorvel-cgi (whose
page script's [host] table sets json-listing) and `quorvel serve` (/list.json). For each tree
and f: the JSON parses (python3 -m json.tool); it lists exactly the entries of the page for
the same f and settings, in the page's order and with the page's links; each name is the
disk's, U+FFFD where it is not UTF-8; and every href answers with that file or that folder's
JSON listing. What the page refuses is an error object with the page's message.

usage: hostile_json.py QUORVEL_CGI QUORVEL"""

import datetime
import json
import os
import re
import subprocess
import sys
import urllib.parse

import hostile_site as site_module
from hostile_site import exit_status, PAGE_SCRIPT, Server, Site, shown, url_encode

HIDING = "HideHiddenSystemFiles = true\nHideHiddenFolders = true\n"
JSON_LISTING = "\n[host]\njson-listing = true\n"
TRAVERSAL = "Directory-traversal not allowed."
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

# Files of data/ (mounted on /files) with their bytes; folders come with them.
DATA_FILES = [b"plain.txt", b".dotfile", b".dotdir/inside.txt", b"sub/inner.txt",
              b"sub/deeper/x.txt", b'q"uote.txt', b"back\\slash.txt", b"ctl\x01\x1f\x7f.txt",
              b"bad\xff\xfe.txt", b"cut\xe6\x97.txt", "é ü 日本.txt".encode(),
              b'dir "\\\x07\xff/in.txt', b"100% #?&+.txt"]
# Links inside data/ (listed as what they lead to) and out of it (neither listed nor served).
DATA_LINKS = [(b"sub/inner.txt", b"link-in.txt"), (b"sub", b"dirlink"),
              (b"../outside/secret.txt", b"link-out.txt"), (b"../outside", b"dirlink-out")]
# The companion files in www/: the page hides them when it lists their folder.
SITE_FILES = [b"index.html", b"toolbar.html", b"style.css", b"images/16-2.png",
              b"images/own.png", b"readme.txt"]

DATA_FOLDERS = ["", "/sub", "/dirlink", "/sub/deeper", "/.dotdir", '/dir "\\\x07\udcff',
                "/nope", "/sub/..", "/dirlink-out"]
# (what it shows, the page script's settings, the folders to list)
TREES = [
    ("hidden entries shown", PAGE_SCRIPT, DATA_FOLDERS),
    ("hidden entries hidden", PAGE_SCRIPT.replace("\n[virtual-directories]", HIDING + "\n[virtual-directories]"),
     DATA_FOLDERS),
    ("support files", PAGE_SCRIPT.replace('StartingDirectory = "/files"', 'StartingDirectory = "/"'),
     ["", "/images", "/files"]),
]


def content(name):
    return b"bytes of " + name + b"\n"


def make_tree(site):
    for name, folder in ((DATA_FILES, site.data), (SITE_FILES, site.www)):
        for file in name:
            path = os.path.join(os.fsencode(folder), file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(content(file))
    with open(os.path.join(site.outside, "secret.txt"), "wb") as out:
        out.write(b"not for the web\n")
    for target, name in DATA_LINKS:
        os.symlink(target, os.path.join(os.fsencode(site.data), name))


def as_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class Host:
    """One host's answers: the page and the JSON listing for a query, and what a link gives."""

    def __init__(self, name, page, listing, folder_link_end, follow):
        self.name, self.page, self.listing = name, page, listing
        self.folder_link_end, self.follow = folder_link_end, follow


def cgi_host(site, script):
    return Host("quorvel-cgi",
                lambda query: site.cgi(query, script),
                lambda query: site.cgi(query + "&format=json", script),
                "&format=json",
                lambda href: site.cgi(href.split("?", 1)[1], script) if href.startswith("list.cgi?") else None)


def serve_host(server):
    return Host("quorvel serve", server.page, lambda query: server.get("/list.json?" + query), "",
                lambda href: server.get(urllib.parse.urljoin("/list.json", href)))


def parsed_json(answer):
    run = subprocess.run([sys.executable, "-m", "json.tool"], input=answer.body, capture_output=True)
    expect(run.returncode == 0, "json.tool refuses it: " + run.stderr.decode(errors="replace"))
    return json.loads(answer.body)


def raw_name(entry):
    """The name on the disk, as the entry's href carries it."""
    href = entry["href"]
    if entry["type"] == "directory":
        f = urllib.parse.urlsplit(href).query.split("&")[0].split("=", 1)[1]
        return urllib.parse.unquote_to_bytes(f.replace("+", " ")).rsplit(b"/", 1)[1]
    return urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(href).path).rsplit(b"/", 1)[1]


def page_entries(page, f, file_prefix):
    """The page's subfolder and file entries: (link, the name shown)."""
    child = "list.cgi?f=" + url_encode(as_bytes(f)) + "%2f"
    return [(href, text) for href, text in site_module.links(page)
            if href.startswith(child) or href.startswith(file_prefix)]


def utc(seconds):
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def check_listing(host, f, physical, file_prefix):
    query = "f=" + url_encode(as_bytes(f))
    page, listing = host.page(query), host.listing(query)
    if listing.status != 200:
        error = parsed_json(listing)
        expect(listing.status in (400, 404) and error == {"error": error.get("error"), "status": listing.status},
               f"not an error object of its status: {listing!r}")
        expect(error["error"].encode() in page.body, f"the page does not say {error['error']!r}")
        return
    entries = parsed_json(listing)
    expected = []
    for entry in entries:
        name = raw_name(entry)
        expect(entry["name"] == name.decode("utf-8", "replace"), f"{entry['name']!r} is not {name!r}")
        link = entry["href"]
        if entry["type"] == "directory":
            expect(link.endswith(host.folder_link_end), f"{link!r} does not lead to JSON")
            link = "list.cgi?" + link.split("?", 1)[1][:len(link.split("?", 1)[1]) - len(host.folder_link_end)] + "&tvm="
        expected.append((link, shown(name)))
        check_entry(host, entry, os.path.join(physical, name), link)
    found = page_entries(page.body, f, file_prefix)
    expect(found == expected, f"the page lists\n{found!r}\nthe JSON\n{expected!r}")


def check_entry(host, entry, path, page_link):
    status = os.stat(path)
    expect(entry["mtime"] == utc(status.st_mtime) and RFC3339.match(entry["mtime"]),
           f"{entry!r} has not the time of {path!r}")
    answer = host.follow(entry["href"])
    if entry["type"] == "directory":
        expect(set(entry) == {"name", "type", "mtime", "href"}, f"fields of {entry!r}")
        # A folder whose f the page takes for a traversal (one beginning "/." at the top) is
        # refused by both alike.
        refused = TRAVERSAL.encode() in host.page(page_link.split("?", 1)[1]).body
        expect((answer.status, answer.status == 200 and isinstance(parsed_json(answer), list))
               == ((400, False) if refused else (200, True)), f"{entry['href']!r} gives {answer!r}")
        return
    expect(set(entry) == {"name", "type", "mtime", "size", "href"} and entry["type"] == "file",
           f"fields of {entry!r}")
    expect(entry["size"] == status.st_size, f"{entry!r} has not the size of {path!r}")
    with open(path, "rb") as file:
        data = file.read()
    if answer is not None:  # quorvel serve sends files; the web server in front of quorvel-cgi does
        expect((answer.status, answer.body) == (200, data), f"{entry['href']!r} gives {answer!r}")


def physical_folder(site, root, f):
    """The folder that f names below the starting directory; /files is data/ wherever."""
    path = "/files" + f if root == site.data else f
    if path == "/files" or path.startswith("/files/"):
        return os.path.join(os.fsencode(site.data), as_bytes(path[len("/files"):]).lstrip(b"/"))
    return os.path.join(os.fsencode(site.www), as_bytes(path).lstrip(b"/"))


def main():
    cgi, serve = sys.argv[1], sys.argv[2]
    site = Site(cgi)
    failures = []
    tried = 0
    try:
        make_tree(site)
        for label, script_text, folders in TREES:
            script = os.path.join(site.www, "list.cgi")
            with open(script, "w") as out:
                out.write(script_text.format(data=site.data) + JSON_LISTING)
            root = site.www if 'StartingDirectory = "/"' in script_text else site.data
            file_prefix = "/" if root == site.www else "/files/"
            with Server(serve, site, "--config", site.served_copy(script)) as server:
                for host in (cgi_host(site, script), serve_host(server)):
                    for f in folders:
                        tried += 1
                        try:
                            physical = physical_folder(site, root, f)
                            check_listing(host, f, physical, file_prefix)
                        except (AssertionError, OSError) as fault:
                            failures.append(f"{label}, {host.name}, f={f!r}: {fault}")
        print(f"{tried} listings tried")
    finally:
        site.remove()
    return exit_status(failures)


if __name__ == "__main__":
    sys.exit(main())
