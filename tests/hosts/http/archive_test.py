#!/usr/bin/env python3
"""A listed folder as one archive from `quorvel serve`: the answer's head, the refusals of f
and format as whole answers, the files and bytes that tar and unzip find in the archives of a
tree with large files, odd names, hidden entries and links that lead out, round in a loop or
to one folder from many places, a zip of more entries than its old records count, the bound
on entries, --no-archives, a client that goes away in the middle, and the share of memory
that downloads leave to the pages.

usage: archive_test.py QUORVEL"""

import http.client
import io
import os
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402

QUORVEL = None  # set from the command line

# Bytes that repeat nowhere near a chunk's length, so that a piece from the wrong place shows.
LARGE = bytes((i * 7 + i // 251) % 256 for i in range(3 * 1024 * 1024 + 5))
OUTSIDE = b"from outside the mount\n"
FOLDER_NAME = 'caf\u00e9 "1"'

# Below the folder: what the archive must hold, path -> bytes (None for a folder). The link
# "twin" leads to sub, which the archive holds once, where the walk first comes to it.
HELD = {
    "large.bin": LARGE,
    "empty.txt": b"",
    "\u00e9t\u00e9.txt": b"summer\n",
    "sub": None,
    "sub/inner.txt": b"inner\n",
    "sub/deeper": None,
    "sub/deeper/deep.txt": b"deep\n",
}
BAD_NAME = b"bad\xffname.txt"  # no UTF-8: its bytes in a tar, U+FFFD in a zip


def make_tree(root):
    folder = os.path.join(root, "data", FOLDER_NAME)
    outside = os.path.join(root, "outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "secret.txt"), "wb") as out:
        out.write(OUTSIDE)
    for path, content in HELD.items():
        full = os.path.join(folder, path)
        if content is None:
            os.makedirs(full, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as out:
                out.write(content)
    with open(os.path.join(os.fsencode(folder), BAD_NAME), "wb") as out:
        out.write(b"bad\n")
    with open(os.path.join(folder, ".hidden.txt"), "wb") as out:
        out.write(b"hidden\n")
    os.makedirs(os.path.join(folder, "sub", ".cache"))
    with open(os.path.join(folder, "sub", ".cache", "kept.txt"), "wb") as out:
        out.write(b"cached\n")
    os.symlink("sub", os.path.join(folder, "twin"))
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(folder, "out.txt"))
    os.symlink(outside, os.path.join(folder, "out-folder"))
    os.symlink("../..", os.path.join(folder, "sub", "deeper", "loop"))  # back to FOLDER_NAME
    os.mkfifo(os.path.join(folder, "pipe"))
    return os.path.join(root, "data")


def fetch(server, target, method="GET"):
    """Status, header lines (Date left out) and body of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port)
    try:
        connection.request(method, target, headers={"Connection": "close"})
        reply = connection.getresponse()
        headers = [(name.lower(), value) for name, value in reply.getheaders()
                   if name.lower() != "date"]
        return reply.status, headers, reply.read()
    finally:
        connection.close()


def archive_target(folder, kind):
    return "/archive?f=" + urllib.parse.quote("/" + folder, safe="") + "&format=" + kind


def listed_by(program, archive):
    """The lines of tar -tvf or unzip -l for the archive."""
    with tempfile.NamedTemporaryFile() as saved:
        saved.write(archive)
        saved.flush()
        command = ["tar", "-tvf"] if program == "tar" else ["unzip", "-l"]
        return subprocess.run(command + [saved.name], capture_output=True, check=True,
                              env={**os.environ, "LC_ALL": "C.UTF-8"}).stdout.splitlines()


def raw_answer(port, target, most=None):
    """The bytes of a GET until the server closes, or until `most` have come; a reset ends
    them too."""
    received = b""
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.sendall(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       b"Connection: close\r\n\r\n")
        try:
            while (most is None or len(received) <= most) and (piece := client.recv(1 << 16)):
                received += piece
        except ConnectionResetError:
            pass
    return received


def names_in(kind, archive):
    if kind == "tar":
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            return [member.name + ("/" if member.isdir() else "") for member in tar.getmembers()]
    with zipfile.ZipFile(io.BytesIO(archive)) as zipped:
        return zipped.namelist()


def chunked_body(raw):
    """The body of a whole chunked answer."""
    body, rest = b"", raw.split(b"\r\n\r\n", 1)[1]
    while (size := int(rest.split(b"\r\n", 1)[0], 16)) > 0:
        rest = rest.split(b"\r\n", 1)[1]
        body, rest = body + rest[:size], rest[size + 2:]
    return body


def contents(kind, archive):
    """Path (bytes) -> bytes, None for a folder."""
    if kind == "tar":
        with tarfile.open(fileobj=io.BytesIO(archive), encoding="utf-8",
                          errors="surrogateescape") as tar:
            return {os.fsencode(member.name): tar.extractfile(member).read()
                    if member.isfile() else None for member in tar.getmembers()}
    with zipfile.ZipFile(io.BytesIO(archive)) as zipped:
        return {info.filename.rstrip("/").encode(): None if info.is_dir() else zipped.read(info)
                for info in zipped.infolist()}


class Archives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory()
        cls.data = make_tree(cls.root.name)

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def serve(self, *options):
        return harness.Server(QUORVEL, self.data, *options)

    def test_the_head_of_each_format(self):
        encoded = "caf%C3%A9%20%221%22"
        with self.serve() as server:
            for kind, type_ in (("tar", "application/x-tar"), ("zip", "application/zip")):
                status, headers, _ = fetch(server, archive_target(FOLDER_NAME, kind))
                self.assertEqual((status, headers), (200, [
                    ("connection", "close"),
                    ("content-type", type_),
                    ("content-disposition", f"attachment; filename=\"caf__ _1_.{kind}\"; "
                                            f"filename*=UTF-8''{encoded}.{kind}"),
                    ("cache-control", "no-cache"),
                    ("x-content-type-options", "nosniff"),
                    ("transfer-encoding", "chunked")]))
            status, headers, body = fetch(server, "/archive?format=zip", "HEAD")
            self.assertEqual((status, body), (200, b""))
            self.assertIn(("content-disposition",
                           "attachment; filename=\"files.zip\"; filename*=UTF-8''files.zip"),
                          headers)

    def test_what_is_refused(self):
        bad_f = (b"400 Bad Request: f is refused as the listing refuses it (a directory "
                 b"traversal, an illegal character or a bad view)\n")
        missing = b"404 Not Found: no folder the listing shows has this f\n"
        bad_format = b"400 Bad Request: format must be tar or zip\n"
        cases = [
            ("/archive?f=/../outside&format=tar", 400, bad_f),
            ("/archive?f=/sub/&format=tar", 400, bad_f),
            ("/archive?f=/x%00y&format=zip", 400, bad_f),
            ("/archive?f=/nowhere&format=tar", 404, missing),
            (archive_target(FOLDER_NAME + "/large.bin", "zip"), 404, missing),
            (archive_target(FOLDER_NAME + "/sub/.cache", "tar"), 404, missing),
            (archive_target(FOLDER_NAME + "/out-folder", "tar"), 404, missing),
            (archive_target(FOLDER_NAME, "rar"), 400, bad_format),
            ("/archive?f=//&format=tar", 400, bad_f),
            ("/archive?f=", 400, bad_format),
        ]
        with self.serve() as server:
            for target, status, body in cases:
                answer = server.get(target)
                self.assertEqual((answer.status, answer.body), (status, body), target)
        with self.serve("--no-archives") as server:
            answer = server.get(archive_target(FOLDER_NAME, "tar"))
            self.assertEqual((answer.status, answer.body), (404, b"404 Not Found\n"))

    def test_a_slash_alone_is_the_root(self):
        with self.serve() as server:
            for kind in ("tar", "zip"):
                root = server.get("/archive?f=&format=" + kind)
                slash = server.get("/archive?f=/&format=" + kind)
                self.assertEqual((slash.status, root.status), (200, 200), kind)
                self.assertEqual(contents(kind, slash.body), contents(kind, root.body), kind)

    def test_each_format_holds_the_listed_files_with_their_bytes(self):
        top = FOLDER_NAME.encode() + b"/"
        expected = {top + path.encode(): content for path, content in HELD.items()}
        expected[top.rstrip(b"/")] = None
        with self.serve() as server:
            for kind, bad_name in (("tar", BAD_NAME), ("zip", "bad\ufffdname.txt".encode())):
                answer = server.get(archive_target(FOLDER_NAME, kind))
                self.assertEqual(answer.status, 200)
                self.assertNotIn(OUTSIDE, answer.body)
                held = contents(kind, answer.body)
                self.assertEqual(sorted(held), sorted({**expected, top + bad_name: 1}), kind)
                self.assertEqual(held, {**expected, top + bad_name: b"bad\n"}, kind)
                lines = listed_by("tar" if kind == "tar" else "unzip", answer.body)
                for path, content in expected.items():
                    if content is not None:
                        self.assertTrue(any(line.endswith(b" " + path) and
                                            b" %d " % len(content) in line for line in lines),
                                        (kind, path, lines))
                for absent in (b".hidden", b".cache", b"out", b"pipe", b"loop", b"twin"):
                    self.assertFalse(any(absent in line for line in lines), (kind, absent))

    def test_links_to_one_folder_from_many_places_make_it_once(self):
        # 25 levels, each with two links to the next: 2**25 paths, 25 folders.
        levels = 25
        with tempfile.TemporaryDirectory() as root:
            for level in range(levels):
                os.makedirs(os.path.join(root, f"n{level}"))
                if level + 1 < levels:
                    for link in ("x", "y"):
                        os.symlink(f"../n{level + 1}", os.path.join(root, f"n{level}", link))
            with open(os.path.join(root, f"n{levels - 1}", "end.txt"), "wb") as out:
                out.write(b"end\n")
            path = "n0"
            expected = ["n0/"]
            for _ in range(levels - 1):
                path += "/x"
                expected.append(path + "/")
            expected.append(path + "/end.txt")
            with harness.Server(QUORVEL, root) as server:
                for kind in ("tar", "zip"):
                    raw = raw_answer(server.port, f"/archive?f=/n0&format={kind}", most=1 << 20)
                    self.assertTrue(raw.endswith(b"\r\n0\r\n\r\n"),
                                    f"the {kind} of n0 goes on past 1 MiB")
                    self.assertEqual(names_in(kind, chunked_body(raw)), expected, kind)

    def test_a_zip_of_more_entries_than_its_old_records_count(self):
        files = 70000
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "many"))
            for number in range(files):
                open(os.path.join(root, "many", f"{number:05}"), "wb").close()
            with harness.Server(QUORVEL, root) as server:
                answer = server.get("/archive?f=/many&format=zip")
                self.assertEqual(answer.status, 200)
                names = names_in("zip", answer.body)
                expected = ["many/"] + [f"many/{number:05}" for number in range(files)]
                self.assertEqual(len(names), len(expected))
                wrong = [(a, b) for a, b in zip(names, expected) if a != b]
                self.assertEqual(wrong[:3], [])
                self.assertEqual(listed_by("unzip", answer.body)[-1].split(),
                                 [b"0", b"%d" % (files + 1), b"files"])

    def test_an_archive_past_its_bound_breaks_off_unfinished(self):
        target = archive_target(FOLDER_NAME, "zip")
        with self.serve("--max-archive-entries", "3") as server:
            raw = raw_answer(server.port, target)
            self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK\r\n"), raw[:100])
            self.assertFalse(raw.endswith(b"\r\n0\r\n\r\n"))
            with self.assertRaises(zipfile.BadZipFile):
                names_in("zip", raw.split(b"\r\n\r\n", 1)[1])
            line = (f"quorvel: GET {target} HTTP/1.1: the archive broke off: the archive would "
                    "pass its 3 entries (--max-archive-entries)")
            self.assertIn(line, server.errors().splitlines())
        with self.serve("--max-archive-entries", str(len(HELD) + 2)) as server:
            self.assertEqual(server.get(target).status, 200)

    def test_downloads_leave_the_pages_their_share(self):
        # A bound of 4 MiB on what pages and downloads hold, and 2 MiB for each download: past
        # half of it the downloads are refused, the pages still made.
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "sparse.bin"), "wb") as out:
                out.truncate(256 << 20)
            with harness.Server(QUORVEL, root, "--max-page-bytes", "1048576") as server:
                held, refused = [], None
                while refused is None and len(held) < 4:
                    client = socket.socket()
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    client.connect(("127.0.0.1", server.port))
                    client.sendall(b"GET /archive?f=&format=tar HTTP/1.1\r\n"
                                   b"Host: 127.0.0.1\r\n\r\n")
                    first = client.recv(4096)  # then read no more
                    if first.startswith(b"HTTP/1.1 503 "):
                        refused = first
                    else:
                        self.assertTrue(first.startswith(b"HTTP/1.1 200 OK\r\n"), first)
                    held.append(client)
                self.assertIsNotNone(refused, "four downloads held, none refused")
                self.assertEqual(server.page().status, 200)
                self.assertEqual(server.get("/list.json").status, 200)
                for client in held:
                    client.close()

    def test_a_client_gone_in_the_middle_leaves_nothing_open(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "sparse.bin"), "wb") as out:
                out.truncate(256 << 20)
            with harness.Server(QUORVEL, root) as server:
                descriptors = os.listdir(f"/proc/{server.process.pid}/fd")
                client = socket.create_connection(("127.0.0.1", server.port))
                client.sendall(b"GET /archive?f=&format=tar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                received = b""
                while len(received) < (2 << 20):
                    received += client.recv(1 << 16)
                client.close()
                # The archive is dropped once the chunk being made is done: wait for that.
                while len(os.listdir(f"/proc/{server.process.pid}/fd")) > len(descriptors):
                    time.sleep(0.01)
                self.assertEqual(server.get("/archive?f=&format=tar").status, 200)
                self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    QUORVEL = sys.argv.pop(1)
    unittest.main(verbosity=2)
