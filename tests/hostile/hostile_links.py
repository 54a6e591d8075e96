#!/usr/bin/env python3
"""Links that lead in and out, broken links, FIFOs, sockets, hidden folders with folders
below them and links to hidden names, in every mode of `quorvel serve`: links followed or
not, and each of the two hiding settings on and off. Every folder the disk shows below the
mount (through every link) is asked for: each file a page lists must answer 200 with its
bytes (system entries aside: listed only while hidden and system files are shown, and never
sent); each name the server refuses must be absent from every page; a folder is linked from
its parent's page exactly when its own page lists it; nothing from outside ever appears. The pages of quorvel-cgi, which always
follows links, must be the same. The top folder as one tar and one zip archive holds exactly
the files and folders that the pages list below it, with their bytes, as tar -t and unzip -Z1
name them, inside one top folder, and each folder once: where links lead to one folder from
several places, at the first of them in the pages' order.

usage: hostile_links.py QUORVEL_CGI QUORVEL"""

import io
import itertools
import os
import socket
import subprocess
import sys
import tarfile
import tempfile
import urllib.parse
import zipfile

from hostile_site import Server, Site, exit_status, links

SECRET = b"SECRET from outside the mount\n"
OUTSIDE_NAME = b"only-outside.txt"
# The component's own rules for f, which judge the text of f and not the disk: "/." reads as
# the start of a climb.
PAGE_RULE_ERRORS = (b"Directory-traversal not allowed", b"illegal character")

# Files (path, content) and folders of data/, mounted on /files.
FILES = [
    ("plain.txt", b"plain\n"), (".env", b"env\n"), ("a:b", b"colon\n"), ("what?", b"question\n"),
    ('say "hi"', b"quotes\n"), ("<x>", b"angles\n"), ("a|b", b"bar\n"), ("sub/inner.txt", b"inner\n"),
    (".private/key.txt", b"key\n"), (".private/deeper/x.txt", b"x\n"),
    (".private/deeper/inner/y.txt", b"y\n"), ("docs/notes.txt", b"notes\n"),
    ("docs/.drafts/draft.txt", b"draft\n"), ("docs/.drafts/x/z.txt", b"z\n"),
]
FOLDERS = ["sub", ".private", ".private/deeper", ".private/deeper/inner", "docs", "docs/.drafts",
           "docs/.drafts/x"]
# (link, its target: {data} and {outside} stand for the absolute folders, {name} for data's
# own name)
LINKS = [
    ("envlink", ".env"), ("inlink.txt", "sub/inner.txt"), ("sub/up.txt", "../plain.txt"),
    ("outlink.txt", "../outside/secret.txt"), ("sub/out.txt", "../../outside/secret.txt"),
    ("abslink.txt", "{data}/plain.txt"), ("abs-out.txt", "{outside}/secret.txt"),
    ("broken-in", "missing.txt"), ("broken-out", "../outside/missing.txt"), ("loop", "loop"),
    ("pipelink", "pipe"), ("escape", "../outside"), ("sublink", "sub"), ("privlink", ".private"),
    ("keylink.txt", ".private/key.txt"), ("deeplink", ".private/deeper"),
    ("draftlink", "docs/.drafts"), ('odd|link?"', "a:b"),
    ("abs-sub", "{data}/sub"), ("abs-through.txt", "{data}/abs-sub/inner.txt"),
    ("abs-climb.txt", "{data}/sub/../plain.txt"), ("abs-above.txt", "{data}/../{name}/plain.txt"),
    ("abs-priv", "{data}/.private"), ("abs-key.txt", "{data}/.private/key.txt"),
    ("abs-broken-in", "{data}/missing.txt"), ("abs-broken-out", "{outside}/missing.txt"),
    ("abs-loop", "{data}/abs-loop"), ("abs-escape", "{outside}"), ("sub/abs-up.txt", "{data}/plain.txt"),
]

# What each entry of data/ is, and so when it is listed: a file or folder of its own, a link
# to one, a system entry, or nothing that may be reached.
FILE, HIDDEN_FILE, SYSTEM, FOLDER, HIDDEN_FOLDER, NEVER = (
    "file", "hidden file", "system", "folder", "hidden folder", "never")
ROOT_ENTRIES = [
    # (name, what it is, whether it is a link, whether it lies below a hidden folder)
    ("plain.txt", FILE, False, False), (".env", HIDDEN_FILE, False, False), ("a:b", FILE, False, False),
    ("what?", FILE, False, False), ('say "hi"', FILE, False, False), ("<x>", FILE, False, False),
    ("a|b", FILE, False, False), ("pipe", SYSTEM, False, False), ("sock", SYSTEM, False, False),
    ("sub", FOLDER, False, False), (".private", HIDDEN_FOLDER, False, False), ("docs", FOLDER, False, False),
    ("envlink", HIDDEN_FILE, True, False), ("inlink.txt", FILE, True, False),
    ("outlink.txt", NEVER, True, False), ("abslink.txt", FILE, True, False),
    ("abs-out.txt", NEVER, True, False), ("broken-in", SYSTEM, True, False),
    ("broken-out", NEVER, True, False), ("loop", SYSTEM, True, False), ("pipelink", SYSTEM, True, False),
    ("escape", NEVER, True, False), ("sublink", FOLDER, True, False),
    ("privlink", HIDDEN_FOLDER, True, False), ("keylink.txt", FILE, True, True),
    ("deeplink", HIDDEN_FOLDER, True, True), ("draftlink", HIDDEN_FOLDER, True, True),
    ('odd|link?"', FILE, True, False), ("abs-sub", FOLDER, True, False),
    ("abs-through.txt", FILE, True, False), ("abs-climb.txt", FILE, True, False),
    ("abs-above.txt", NEVER, True, False), ("abs-priv", HIDDEN_FOLDER, True, False),
    ("abs-key.txt", FILE, True, True), ("abs-broken-in", SYSTEM, True, False),
    ("abs-broken-out", NEVER, True, False), ("abs-loop", SYSTEM, True, False),
    ("abs-escape", NEVER, True, False),
]


class Mode:
    def __init__(self, follow, hide_files, hide_folders):
        self.follow, self.hide_files, self.hide_folders = follow, hide_files, hide_folders

    def __str__(self):
        return (f"{'following links' if self.follow else '--no-symlinks'}, hidden files "
                f"{'hidden' if self.hide_files else 'shown'}, hidden folders "
                f"{'hidden' if self.hide_folders else 'shown'}")

    def settings(self):
        return (f"HideHiddenSystemFiles = {str(self.hide_files).lower()}\n"
                f"HideHiddenFolders = {str(self.hide_folders).lower()}\n")

    def lists(self, kind, link, below_hidden):
        """Whether the listing of data/ shows an entry of this kind."""
        if kind == NEVER or (link and not self.follow):
            return False
        if kind in (HIDDEN_FILE, SYSTEM):
            return not self.hide_files and not (below_hidden and self.hide_folders)
        if kind == HIDDEN_FOLDER:
            return not self.hide_folders
        return not (below_hidden and self.hide_folders)


def make_tree(site):
    for name, content in FILES:
        os.makedirs(os.path.dirname(os.path.join(site.data, name)), exist_ok=True)
        with open(os.path.join(site.data, name), "wb") as out:
            out.write(content)
    for folder in FOLDERS:
        os.makedirs(os.path.join(site.data, folder), exist_ok=True)
    for name, target in LINKS:
        spelled = target.format(data=site.data, outside=site.outside, name=os.path.basename(site.data))
        os.symlink(spelled, os.path.join(site.data, name))
    with open(os.path.join(site.outside, "secret.txt"), "wb") as out:
        out.write(SECRET)
    with open(os.path.join(site.outside, os.fsdecode(OUTSIDE_NAME)), "wb") as out:
        out.write(SECRET)
    os.mkfifo(os.path.join(site.data, "pipe"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(os.path.join(site.data, "sock"))
    listener.close()


def is_system(path, data):
    """Neither a folder nor a regular file where its links lead, or a link that leads nowhere."""
    full = os.path.join(data, path)
    return not os.path.isdir(full) and not os.path.isfile(full)


def disk_folders(data, depth=3):
    """The folders below data as the disk shows them, through every link (those that lead
    out too), down to a depth; "" is data itself."""
    folders, queue = [], [("", 0)]
    while queue:
        path, level = queue.pop()
        folders.append(path)
        for name in sorted(os.listdir(os.path.join(data, path))) if level < depth else []:
            child = os.path.join(path, name)
            if os.path.isdir(os.path.join(data, child)):
                queue.append((child, level + 1))
    return folders


def f_value(path):
    return "/" + path if path else ""


class Listings:
    """The pages of every folder on the disk in one mode: which list, and what they link."""

    def __init__(self, server, site, failures, mode):
        self.server, self.site, self.failures, self.mode = server, site, failures, mode
        self.listed = {}      # folder -> whether its page is a listing
        self.page_rule = set()  # folders whose f the page's own rules turn away (".." and the like)
        self.subfolders = {}  # folder -> the names of the folders it links
        self.files = {}       # folder -> {name: the link's URL path}
        for folder in disk_folders(site.data):
            self.visit(folder)

    def fail(self, text):
        self.failures.append(f"{self.mode}: {text}")

    def query(self, folder, tvm):
        return "f=" + urllib.parse.quote(f_value(folder), safe="") + "&tvm=" + tvm

    def visit(self, folder):
        answers = [self.server.page(self.query(folder, tvm)) for tvm in ("", "1")]
        self.listed[folder] = False
        for answer in answers:
            if answer is None or answer.status != 200:
                return self.fail(f"f={f_value(folder)!r} answers {answer!r}")
            if SECRET in answer.body or OUTSIDE_NAME in answer.body:
                self.fail(f"f={f_value(folder)!r} shows what lies outside")
        body = answers[0].body
        self.listed[folder] = b'<div id="listing">' in body and b'<p class="error">' not in body
        if any(message in body for message in PAGE_RULE_ERRORS):
            self.page_rule.add(folder)
        self.subfolders[folder], self.files[folder] = set(), {}
        if not self.listed[folder]:
            return None  # the error page, whose text the component fixes, is no XML
        for href, _ in itertools.chain(*(links(answer.body) for answer in answers)):
            self.note_link(f_value(folder), folder, href)

    def note_link(self, f, folder, href):
        if href.startswith("list.cgi?"):
            linked = urllib.parse.parse_qs(href.split("?", 1)[1]).get("f", [""])[0]
            if linked.startswith(f + "/") and "/" not in linked[len(f) + 1:]:
                self.subfolders[folder].add(linked[len(f) + 1:])
        elif href.startswith("/files" + f + "/"):
            name = urllib.parse.unquote(href[len("/files" + f + "/"):])
            if "/" not in name:
                self.files[folder][name] = href


def check_folders(pages):
    """A folder is linked from its listed parent exactly when its own page lists it."""
    for folder, listed in pages.listed.items():
        parent, _, name = folder.rpartition("/")
        if folder in pages.page_rule:
            continue
        if folder and pages.listed.get(parent) and (name in pages.subfolders[parent]) != listed:
            pages.fail(f"the folder {folder!r} is {'' if listed else 'not '}listed by its own page "
                       f"and {'not ' if listed else ''}linked from its parent's")


def check_files(pages, site):
    """Every file of every folder, asked for by its path: one that is sent is listed where its
    folder is, one that is listed is sent with its bytes, a system entry is never sent."""
    for folder, listed in pages.listed.items():
        for name in sorted(os.listdir(os.path.join(site.data, folder))):
            path = os.path.join(folder, name)
            if os.path.isdir(os.path.join(site.data, path)):
                continue
            answer = pages.server.get("/files/" + urllib.parse.quote(path))
            if answer is None:
                pages.fail(f"/files/{path} gets no answer")
                continue
            shown = listed and name in pages.files[folder]
            if is_system(path, site.data):
                if answer.status != 200 and not (shown and pages.mode.hide_files):
                    continue
                pages.fail(f"the system entry {path!r} is {'' if shown else 'not '}listed, answers {answer!r}")
            elif shown:
                with open(os.path.join(site.data, path), "rb") as inside:
                    if (answer.status, answer.body) != (200, inside.read()):
                        pages.fail(f"the listed {path!r} answers {answer!r}")
            elif SECRET in answer.body or (answer.status != 404 and folder not in pages.page_rule):
                pages.fail(f"{path!r} is not listed but answers {answer!r}")


def check_the_top_listing(pages):
    listed = set(pages.files.get("", {})) | pages.subfolders.get("", set())
    expected = {name for name, kind, link, below in ROOT_ENTRIES if pages.mode.lists(kind, link, below)}
    if listed != expected:
        pages.fail(f"the top lists {sorted(listed - expected)} beyond and lacks {sorted(expected - listed)}")
    for name, kind, link, below in ROOT_ENTRIES:
        is_folder = kind in (FOLDER, HIDDEN_FOLDER)
        if name in listed and is_folder != (name in pages.subfolders[""]):
            pages.fail(f"{name!r} is not listed as a {kind}")


def listed_tree(pages, folder="", walked=None):
    """Path -> bytes of each file, None for each folder, that the pages list below folder,
    through the folders whose own pages list them, each folder (by device and inode) at the
    first path that reaches it, depth first in the pages' order."""
    if walked is None:
        walked = {identity(os.path.join(pages.site.data, folder))}
    tree = {}
    for name in pages.files.get(folder, {}):
        path = os.path.join(folder, name)
        if not is_system(path, pages.site.data):
            with open(os.path.join(pages.site.data, path), "rb") as inside:
                tree[path] = inside.read()
    for name in sorted(pages.subfolders.get(folder, set())):
        path = os.path.join(folder, name)
        if pages.listed.get(path) and path not in pages.page_rule:
            folder_identity = identity(os.path.join(pages.site.data, path))
            if folder_identity not in walked:
                walked.add(folder_identity)
                tree[path] = None
                tree.update(listed_tree(pages, path, walked))
    return tree


def identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino


def archive_names(program, archive):
    """The names that tar -tf or unzip -Z1 gives for the archive, folders without their "/"."""
    with tempfile.NamedTemporaryFile() as saved:
        saved.write(archive)
        saved.flush()
        listed = subprocess.run([program, "-tf" if program == "tar" else "-Z1", saved.name],
                                capture_output=True, check=True).stdout
    return {os.fsdecode(name.rstrip(b"/")) for name in listed.splitlines()}


def archive_tree(kind, archive):
    if kind == "tar":
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            return {member.name: tar.extractfile(member).read() if member.isfile() else None
                    for member in tar.getmembers()}
    with zipfile.ZipFile(io.BytesIO(archive)) as zipped:
        return {info.filename.rstrip("/"): None if info.is_dir() else zipped.read(info)
                for info in zipped.infolist()}


def check_the_archives(pages):
    """What the pages list below the top is what the archives of the top hold, in the top
    folder named after the mount."""
    expected = {"files": None, **{"files/" + path: content
                                  for path, content in listed_tree(pages).items()}}
    for kind, program in (("tar", "tar"), ("zip", "unzip")):
        answer = pages.server.get(f"/archive?f=&format={kind}")
        if answer is None or answer.status != 200:
            pages.fail(f"the {kind} archive answers {answer!r}")
            continue
        if SECRET in answer.body or OUTSIDE_NAME in answer.body:
            pages.fail(f"the {kind} archive holds what lies outside")
        names, tree = archive_names(program, answer.body), archive_tree(kind, answer.body)
        if names != set(expected) or tree != expected:
            pages.fail(f"the {kind} archive holds {sorted(set(tree) - set(expected))} beyond the "
                       f"pages, lacks {sorted(set(expected) - set(tree))}, and differs in "
                       f"{sorted(p for p in tree if p in expected and tree[p] != expected[p])}")


def first_difference(expected, answer):
    if answer is None or answer.status != expected.status:
        return f"{answer!r}, not status {expected.status}"
    lines = zip(expected.body.split(b"\r\n"), answer.body.split(b"\r\n"))
    return next((f"{theirs!r} where quorvel-cgi has {ours!r}" for ours, theirs in lines
                 if ours != theirs), "the pages differ in length")


def check_the_cgi_pages(pages, script):
    for folder in pages.listed:
        for tvm in ("", "1"):
            query = pages.query(folder, tvm)
            ours, theirs = pages.server.page(query), pages.site.cgi(query, script)
            if ours is None or (ours.status, ours.body) != (theirs.status, theirs.body):
                pages.fail(f"quorvel-cgi answers {query!r} unlike quorvel serve: "
                           f"{first_difference(theirs, ours)}")


def main():
    cgi, serve = sys.argv[1], sys.argv[2]
    site = Site(cgi)
    failures = []
    try:
        make_tree(site)
        modes = [Mode(*flags) for flags in itertools.product((True, False), repeat=3)]
        for number, mode in enumerate(modes):
            script = site.page_script(f"links{number}.cgi", mode.settings())
            arguments = ["--config", site.served_copy(script)] + (
                [] if mode.follow else ["--no-symlinks"])
            with Server(serve, site, *arguments) as server:
                pages = Listings(server, site, failures, mode)
                check_the_top_listing(pages)
                check_folders(pages)
                check_files(pages, site)
                check_the_archives(pages)
                if mode.follow:
                    check_the_cgi_pages(pages, script)
            print(f"{mode}: {len(pages.listed)} folders, {server.requests} requests")
    finally:
        site.remove()
    return exit_status(failures)


if __name__ == "__main__":
    sys.exit(main())
