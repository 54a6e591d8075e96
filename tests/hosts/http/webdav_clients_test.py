#!/usr/bin/env python3
"""`quorvel serve --webdav` with Debian's own WebDAV clients: rclone lists and copies the tree
as the JSON listing and the files have it, cadaver lists a folder, litmus runs its suites
(every test that writes fails with 405, every other passes), and davfs2 mounts the tree where
FUSE is there.

usage: webdav_clients_test.py QUORVEL RCLONE CADAVER LITMUS MOUNT_DAVFS"""

import json
import os
import re
import socket
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402

QUORVEL = RCLONE = CADAVER = LITMUS = MOUNT_DAVFS = None  # set from the command line

# Below the listed folder: path -> bytes, None for a folder. Names that need encoding.
TREE = {
    "docs": None,
    "docs/a b&c.txt": b"hello\n",
    "docs/caf\u00e9 #1?.html": b"<p>x</p>\n",
    "docs/100%.txt": b"full\n",
    "docs/sub": None,
    "docs/sub/deep.bin": bytes(range(256)) * 300,
    "empty.txt": b"",
}
HIDDEN = {".secret": b"secret\n", "docs/.env": b"KEY=1\n"}

# The litmus tests that pass against a server that writes nothing: those that need no writing
# (OPTIONS, PROPFIND of good and bad bodies), and those that write only to tidy up or expect a
# write to fail. Every other one asks to write (PUT, MKCOL, COPY, MOVE, PROPPATCH), fails
# with the 405 it gets, and the tests after it that need what it would have made are skipped.
# The locking tests are skipped, as the server claims class 1 only.
LITMUS_PASSING = {
    "basic": ["init", "begin", "options", "put_no_parent", "delete_null", "mkcol_no_parent",
              "finish"],
    "copymove": ["init", "begin", "copy_cleanup", "move_cleanup", "finish"],
    "props": ["init", "begin", "propfind_invalid", "propfind_invalid2", "propfind_d0",
              "propextended", "propwformed", "propcleanup", "finish"],
    "locks": ["init", "begin", "options"],
}
# The suite http is left out: its one test, expect100, is a PUT, and waits for litmus's
# timeout when the interim answer does not come.
LITMUS_SUITES = " ".join(LITMUS_PASSING)
# Failures that say no 405: a write that a failed one left undone, and MKCOL answered 405
# where litmus wants 415 of a server that makes folders.
LITMUS_OTHER_FAILURES = {("basic", "delete_fragment"), ("basic", "mkcol_with_body")}


def make_tree(root):
    folder = os.path.join(root, "files")
    os.makedirs(folder)
    for path, content in {**TREE, **HIDDEN}.items():
        full = os.path.join(folder, path)
        if content is None:
            os.makedirs(full, exist_ok=True)
        else:
            with open(full, "wb") as out:
                out.write(content)
    return folder


def run(command, **options):
    done = subprocess.run(command, capture_output=True, timeout=120, **options)
    if done.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({done.returncode}): "
                             + done.stderr.decode("utf-8", "replace")[-2000:])
    return done.stdout.decode("utf-8", "replace")


def json_tree(server, folder=""):
    """path -> (is a folder, size) of everything the JSON listings show below folder."""
    found = {}
    answer = server.get("/list.json?f=" + urllib.parse.quote(folder, safe=""))
    for entry in json.loads(answer.body):
        path = (folder + "/" + entry["name"]).lstrip("/")
        if entry["type"] == "directory":
            found[path] = (True, None)
            found.update(json_tree(server, "/" + path))
        else:
            found[path] = (False, entry["size"])
    return found


class ScratchFront(socketserver.ThreadingTCPServer):
    """litmus begins each suite with MKCOL of a scratch folder and ends with its DELETE, which a
    server that writes nothing refuses; this front takes those two requests and makes or
    removes the folder on the disk itself, and passes every other request on to the server
    unchanged but for its Host, one connection each."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, scratch, target):
        self.server_port, self.scratch, self.target = port, scratch, target
        super().__init__(("127.0.0.1", 0), FrontRequest)


class FrontRequest(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            head = b""
            while not head.endswith(b"\r\n\r\n"):
                line = self.rfile.readline()
                if not line:
                    return
                head += line
            lines = head.split(b"\r\n")
            method, target, _ = lines[0].split(b" ", 2)
            length = 0
            for line in lines[1:]:
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            body = self.rfile.read(length)
            self.wfile.write(self.answer(method, target, lines, body))

    def answer(self, method, target, lines, body):
        front = self.server
        path = urllib.parse.urlsplit(target.decode()).path
        if path.rstrip("/") == front.scratch and method in (b"MKCOL", b"DELETE"):
            folder = os.path.join(front.target, "litmus")
            if method == b"MKCOL":
                os.makedirs(folder, exist_ok=True)
                return b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"
            subprocess.run(["rm", "-rf", folder], check=True)
            return b"HTTP/1.1 204 No Content\r\n\r\n"
        fields = [line for line in lines[1:] if line and not line.lower().startswith(
            (b"host:", b"connection:", b"keep-alive:", b"te:"))]
        with socket.create_connection(("127.0.0.1", front.server_port)) as upstream:
            upstream.sendall(lines[0] + b"\r\n" + b"Host: 127.0.0.1:%d\r\n" % front.server_port
                             + b"Connection: close\r\n" + b"\r\n".join(fields) + b"\r\n\r\n"
                             + body)
            reply = b""
            while chunk := upstream.recv(65536):
                reply += chunk
        # The answer is whole once the server has closed; it goes on with the client's own
        # connection.
        return reply.replace(b"\r\nConnection: close\r\n", b"\r\nConnection: keep-alive\r\n", 1)


class Clients(harness.TreeCase):
    tree = staticmethod(make_tree)

    def serve(self):
        return harness.Server(QUORVEL, self.folder, "--no-access-log", "--webdav")

    def rclone(self, server, *arguments, into=None):
        remote = f":webdav,url='http://127.0.0.1:{server.port}/files/':"
        return run([RCLONE, "--config", "/dev/null", "-q", arguments[0], remote, *arguments[1:]]
                   + ([into] if into else []))

    def test_rclone_lists_and_copies_what_the_listing_shows(self):
        with self.serve() as server, tempfile.TemporaryDirectory() as copy:
            listed = {entry["Path"]: (entry["IsDir"], None if entry["IsDir"] else entry["Size"])
                      for entry in json.loads(self.rclone(server, "lsjson", "-R"))}
            self.assertEqual(listed, json_tree(server))
            self.rclone(server, "copy", into=copy)
            copied = {}
            for folder, folders, files in os.walk(copy):
                for name in folders + files:
                    full = os.path.join(folder, name)
                    relative = os.path.relpath(full, copy)
                    if os.path.isdir(full):
                        copied[relative] = None
                    else:
                        with open(full, "rb") as read:
                            copied[relative] = read.read()
            self.assertEqual(copied, TREE)

    def test_cadaver_lists_a_folder(self):
        with self.serve() as server, tempfile.TemporaryDirectory() as home:
            out = run([CADAVER, f"http://127.0.0.1:{server.port}/files/"],
                      input=b"ls docs\nquit\n", env={"HOME": home, "PATH": os.environ["PATH"]})
            # "Coll:   sub    0  Jan  1  1970", "        a b&c.txt    6  Jan  4 15:33"
            names = re.findall(r"^(?:Coll:)?\s+(.+?)\s+(\d+)\s+\w{3}\s+\d+\s+[\d:]+$",
                               out, re.MULTILINE)
            self.assertIn("Listing collection `/files/docs/': succeeded.", out)
            self.assertEqual(sorted(names), sorted([
                ("sub", "0"), ("a b&c.txt", "6"), ("caf\u00e9 #1?.html", "9"),
                ("100%.txt", "5")]), out)

    def test_litmus_passes_what_needs_no_writing(self):
        with self.serve() as server:
            front = ScratchFront(server.port, "/files/litmus", self.folder)
            threading.Thread(target=front.serve_forever, daemon=True).start()
            try:
                with tempfile.TemporaryDirectory() as work:
                    done = subprocess.run(
                        [LITMUS, "-k", f"http://127.0.0.1:{front.server_address[1]}/files/"],
                        capture_output=True, timeout=240, cwd=work,
                        env={"PATH": os.environ["PATH"], "TESTS": LITMUS_SUITES})
            finally:
                front.shutdown()
                front.server_close()
        out = done.stdout.decode("utf-8", "replace")
        # Each test's number and name, then its outcome, perhaps after warnings.
        outcomes, suite, test = {}, None, None
        event = re.compile(r"-> running `(\w+)'|\b\d+\. (\w+)\.{2,}|\b(pass|FAIL|SKIPPED)\b"
                           r"(?: \((.*?)\))?$", re.MULTILINE)
        for found in event.finditer(out):
            if found.group(1):
                suite = found.group(1)
            elif found.group(2):
                test = found.group(2)
            elif (suite, test) not in outcomes or outcomes[(suite, test)][0] == "pass":
                outcomes.setdefault((suite, test), (found.group(3), found.group(4) or ""))
        print("\nlitmus:", file=sys.stderr)
        for (suite, test), (outcome, why) in outcomes.items():
            print(f"  {suite}.{test}: {outcome} {why}", file=sys.stderr)
        passed = {}
        for (suite, test), (outcome, _) in outcomes.items():
            if outcome == "pass":
                passed.setdefault(suite, []).append(test)
        self.assertEqual(passed, LITMUS_PASSING, out)
        for (suite, test), (outcome, why) in outcomes.items():
            if outcome == "FAIL" and (suite, test) not in LITMUS_OTHER_FAILURES:
                self.assertIn("405 Method Not Allowed", why, (suite, test))

    @unittest.skipUnless(os.path.exists("/dev/fuse") and os.geteuid() == 0,
                         "davfs2 mounts need /dev/fuse and root")
    def test_davfs2_mounts_the_tree(self):
        """Each name is looked up and read through the mount. Listing the mount's folders is
        not asked: davfs2 1.6.1 answers every readdir with EINVAL on the FUSE of newer
        kernels before it asks the server anything."""
        with self.serve() as server, tempfile.TemporaryDirectory() as work:
            mount = os.path.join(work, "mount")
            os.makedirs(mount)
            config = os.path.join(work, "davfs2.conf")
            # mount.davfs drops to its own group, which keeps the cache, as in /var/cache/davfs2.
            cache = os.path.join(work, "cache")
            os.makedirs(cache)
            os.chmod(work, 0o755)
            shutil.chown(cache, "root", "davfs2")
            os.chmod(cache, 0o775)
            with open(config, "w") as out:
                out.write(f"use_locks 0\ncache_dir {cache}\n")
            run([MOUNT_DAVFS, "-o", f"ro,conf={config},username=nobody",
                 f"http://127.0.0.1:{server.port}/files/", mount], input=b"\n")
            try:
                for path, content in TREE.items():
                    full = os.path.join(mount, path)
                    if content is None:
                        self.assertTrue(os.path.isdir(full), path)
                    else:
                        with open(full, "rb") as read:
                            self.assertEqual(read.read(), content, path)
                for path in HIDDEN:
                    self.assertFalse(os.path.exists(os.path.join(mount, path)), path)
            finally:
                run(["umount", mount])


if __name__ == "__main__":
    QUORVEL, RCLONE, CADAVER, LITMUS, MOUNT_DAVFS = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=2)
