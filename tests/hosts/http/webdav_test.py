#!/usr/bin/env python3
"""Read-only WebDAV of `quorvel serve --webdav`: OPTIONS and PROPFIND as whole answers, the
properties equal to the file answers' own headers, the entries equal to the JSON listing's
under each setting that changes what is listed, kept answers and their tags, passwords,
hostile bodies and hidden names as tables.

usage: webdav_test.py QUORVEL HTPASSWD"""

import base64
import email.utils
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness  # noqa: E402

QUORVEL = HTPASSWD = None  # set from the command line
DAV = "{DAV:}"
XML_TYPE = "application/xml; charset=utf-8"


def made(path):
    """The time the disk says the file at path (links followed) was made, as `stat` reads it
    with statx: RFC 3339, or None where the disk records none."""
    seconds = int(subprocess.run(["stat", "-L", "--format=%W", path], check=True,
                                 capture_output=True, text=True).stdout)
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds)) if seconds else None


def creationdate(path):
    """The property as a multistatus writes it for the file at path; nothing where unknown."""
    value = made(path)
    return f"<D:creationdate>{value}</D:creationdate>" if value else ""


def make_tree(root):
    """docs holds a name that needs encoding, one that is no UTF-8, a dotfile, a folder, a
    link inside the mount and one that leads out of it."""
    folder = os.path.join(root, "files")
    docs = os.path.join(folder, "docs")
    os.makedirs(os.path.join(docs, "sub"))
    os.makedirs(os.path.join(folder, ".hidden-folder"))
    os.makedirs(os.path.join(root, "outside"))
    files = {"a b&c.txt": b"hello\n", ".dot": b"dot\n", "caf\u00e9 #1?.html": b"<p>x</p>\n"}
    for name, content in files.items():
        with open(os.path.join(docs, name), "wb") as out:
            out.write(content)
    with open(os.path.join(docs.encode(), b"bad\xffname.txt"), "wb") as out:
        out.write(b"z")
    with open(os.path.join(folder, ".secret"), "wb") as out:
        out.write(b"secret\n")
    with open(os.path.join(root, "outside", "secret.txt"), "wb") as out:
        out.write(b"outside\n")
    os.symlink("a b&c.txt", os.path.join(docs, "link.txt"))
    os.symlink(os.path.join(root, "outside", "secret.txt"), os.path.join(docs, "out.txt"))
    return folder


def request(server, method, target, body=b"", headers=()):
    """One request; the status, the headers by lower-case name, and the body. A server may
    answer a body it refuses before it has read it all, and close: the answer is read all the
    same."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port)
    try:
        connection.putrequest(method, target, skip_accept_encoding=True)
        for name, value in (("Connection", "close"), ("Content-Length", str(len(body))),
                            *headers):
            connection.putheader(name, value)
        try:
            connection.endheaders(body or None)
        except (BrokenPipeError, ConnectionResetError):
            pass
        reply = connection.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    finally:
        connection.close()


def propfind(server, target, depth="1", body=b"", headers=()):
    return request(server, "PROPFIND", target, body, (("Depth", depth), *headers))


def responses(body):
    """href -> {property: text} of the 200 propstats of a multistatus."""
    found = {}
    for response in ElementTree.fromstring(body).iter(DAV + "response"):
        props = {}
        for propstat in response.iter(DAV + "propstat"):
            if propstat.findtext(DAV + "status") != "HTTP/1.1 200 OK":
                continue
            for prop in propstat.find(DAV + "prop"):
                props[prop.tag] = "".join(prop.itertext()) if len(prop) == 0 else prop[0].tag
        found[response.findtext(DAV + "href")] = props
    return found


def json_entries(server, folder):
    """The JSON listing's entries as hrefs of the folder's WebDAV addresses: a folder's by its
    name, a file's as the JSON links it."""
    answer = server.get("/list.json?f=" + urllib.parse.quote(folder, safe=""))
    entries = set()
    for entry in json.loads(answer.body):
        if entry["type"] == "directory":
            entries.add(urllib.parse.quote(f"/files{folder}/{entry['name']}") + "/")
        else:
            entries.add(entry["href"])
    return entries


class WebDav(harness.TreeCase):
    tree = staticmethod(make_tree)

    def serve(self, *options):
        # The same answers with the page cache off, or no cache at all, as CTest runs it again.
        extra = os.environ.get("QUORVEL_TEST_SERVE_OPTIONS", "").split()
        return harness.Server(QUORVEL, self.folder, "--no-access-log", *extra, *options)

    def test_options_and_the_methods_that_write(self):
        with self.serve("--webdav") as server:
            status, headers, body = request(server, "OPTIONS", "/files/docs/")
            self.assertEqual((status, headers["dav"], headers["allow"], body),
                             (200, "1", "GET, HEAD, OPTIONS, PROPFIND", b""))
            status, headers, _ = request(server, "OPTIONS", "/list.cgi")
            self.assertEqual((status, headers.get("dav"), headers["allow"]),
                             (200, None, "GET, HEAD"))
            for method in ("PUT", "DELETE", "MKCOL", "COPY", "MOVE", "PROPPATCH", "LOCK",
                           "UNLOCK", "POST"):
                status, headers, _ = request(server, method, "/files/docs/a%20b%26c.txt")
                self.assertEqual((method, status, headers["allow"]),
                                 (method, 405, "GET, HEAD, OPTIONS, PROPFIND"))
        with self.serve() as server:
            status, headers, _ = propfind(server, "/files/docs/")
            self.assertEqual((status, headers["allow"]), (405, "GET, HEAD"))

    def test_depths(self):
        with self.serve("--webdav") as server:
            for depth in ("infinity", None):
                status, headers, body = request(
                    server, "PROPFIND", "/files/docs/",
                    headers=(("Depth", depth),) if depth else ())
                self.assertEqual((status, headers["content-type"], body), (
                    403, XML_TYPE,
                    b'<?xml version="1.0" encoding="utf-8"?>\r\n'
                    b'<D:error xmlns:D="DAV:"><D:propfind-finite-depth/></D:error>\r\n'))
            self.assertEqual(propfind(server, "/files/docs/", "2")[0], 400)
            status, _, body = propfind(server, "/files/docs/sub/", "0")
            self.assertEqual(status, 207)
            self.assertEqual(list(responses(body)), ["/files/docs/sub/"])

    def test_a_file_and_a_folder_whole(self):
        a_file = os.path.join(self.folder, "docs", "a b&c.txt")
        sub = os.path.join(self.folder, "docs", "sub")
        with self.serve("--webdav") as server:
            _, got, _ = request(server, "GET", "/files/docs/a%20b%26c.txt")
            status, headers, body = propfind(server, "/files/docs/a%20b%26c.txt", "0")
            modified = email.utils.formatdate(os.stat(a_file).st_mtime, usegmt=True)
            self.assertEqual(got["last-modified"], modified)
            self.assertEqual((status, headers["content-type"]), (207, XML_TYPE))
            self.assertEqual(body.decode(), (
                '<?xml version="1.0" encoding="utf-8"?>\r\n<D:multistatus xmlns:D="DAV:">\r\n'
                '<D:response><D:href>/files/docs/a%20b%26c.txt</D:href><D:propstat><D:prop>'
                '<D:resourcetype></D:resourcetype><D:displayname>a b&amp;c.txt</D:displayname>'
                f'{creationdate(a_file)}<D:getlastmodified>{modified}</D:getlastmodified>'
                '<D:getcontentlength>6</D:getcontentlength>'
                f'<D:getcontenttype>{got["content-type"]}</D:getcontenttype>'
                f'<D:getetag>{got["etag"].replace(chr(34), "&quot;")}</D:getetag>'
                '</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\r\n'
                '</D:multistatus>\r\n'))
            self.assertEqual(propfind(server, "/files/docs/sub/", "1", (
                b'<?xml version="1.0"?><propfind xmlns="DAV:"><propname/></propfind>'))[2], (
                '<?xml version="1.0" encoding="utf-8"?>\r\n<D:multistatus xmlns:D="DAV:">\r\n'
                '<D:response><D:href>/files/docs/sub/</D:href><D:propstat><D:prop>'
                '<D:resourcetype/><D:displayname/>'
                f'{"<D:creationdate/>" if made(sub) else ""}<D:getlastmodified/></D:prop>'
                '<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\r\n'
                '</D:multistatus>\r\n').encode())
            named = (b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>'
                     b'<D:getcontentlength/><D:displayname/><D:creationdate/>'
                     b'<x:color xmlns:x="urn:x"/><plain xmlns=""/></D:prop></D:propfind>')
            self.assertEqual(propfind(server, "/files/docs/sub", "0", named)[2], (
                '<?xml version="1.0" encoding="utf-8"?>\r\n<D:multistatus xmlns:D="DAV:">\r\n'
                '<D:response><D:href>/files/docs/sub/</D:href><D:propstat><D:prop>'
                f'<D:displayname>sub</D:displayname>{creationdate(sub)}</D:prop>'
                '<D:status>HTTP/1.1 200 OK</D:status></D:propstat><D:propstat><D:prop>'
                f'<D:getcontentlength/>{"" if made(sub) else "<D:creationdate/>"}'
                '<X:color xmlns:X="urn:x"/><plain xmlns=""/></D:prop>'
                '<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>\r\n'
                '</D:multistatus>\r\n').encode())

    def test_each_entry_as_the_file_answer_gives_it(self):
        with self.serve("--webdav") as server:
            status, _, body = propfind(server, "/files/docs/")
            self.assertEqual(status, 207)
            listed = responses(body)
            for href, props in listed.items():
                # The time it was made as the disk gives it, a link's as its target's.
                path = os.path.join(self.folder.encode(),
                                    urllib.parse.unquote_to_bytes(href[len("/files/"):]))
                self.assertEqual((href, props.get(DAV + "creationdate")), (href, made(path)))
                if props[DAV + "resourcetype"] == DAV + "collection":
                    # A folder names its time only when it is asked for itself.
                    self.assertEqual(DAV + "getlastmodified" in props, href == "/files/docs/")
                    status, _, body = propfind(server, href, "0")
                    path = os.path.join(self.folder, urllib.parse.unquote(href[len("/files/"):]))
                    self.assertEqual((status, responses(body)[href][DAV + "getlastmodified"]),
                                     (207, email.utils.formatdate(os.stat(path).st_mtime,
                                                                  usegmt=True)))
                    continue
                status, got, content = request(server, "GET", href)
                self.assertEqual((href, status, props[DAV + "getetag"],
                                  props[DAV + "getcontenttype"],
                                  props[DAV + "getlastmodified"],
                                  int(props[DAV + "getcontentlength"])),
                                 (href, 200, got["etag"], got["content-type"],
                                  got["last-modified"], len(content)))
            self.assertEqual(listed["/files/docs/bad%FFname.txt"][DAV + "displayname"],
                             "bad\ufffdname.txt")

    def test_what_is_listed_is_what_the_json_listing_shows(self):
        """The hidden names, the links and the mounts, under each setting that changes them:
        Depth 1 holds exactly the JSON listing's entries, and what it leaves out answers 404 at
        depth 0."""
        script = os.path.join(self.temporary.name, "page.toml")
        with open(script, "w") as out:
            out.write('HideHiddenFolders = false\n[virtual-directories]\n'
                      f'"/files/docs/sub" = "{self.temporary.name}/outside"\n')
        hidden = {
            (): {"/files/.secret", "/files/.hidden-folder/", "/files/docs/.dot",
                 "/files/docs/out.txt"},
            ("--show-hidden",): {"/files/docs/out.txt"},
            ("--no-symlinks",): {"/files/.secret", "/files/.hidden-folder/",
                                 "/files/docs/.dot", "/files/docs/out.txt",
                                 "/files/docs/link.txt"},
            ("--config", script): {"/files/.secret", "/files/docs/.dot", "/files/docs/out.txt"},
        }
        for options, refused in hidden.items():
            with self.subTest(options=options), self.serve("--webdav", *options) as server:
                shown = set()
                for folder, target in (("", "/files/"), ("/docs", "/files/docs/"),
                                       ("/docs/sub", "/files/docs/sub/")):
                    status, _, body = propfind(server, target)
                    self.assertEqual(status, 207)
                    entries = set(responses(body)) - {target}
                    self.assertEqual(entries, json_entries(server, folder))
                    shown |= entries
                self.assertFalse(shown & refused)
                # Each file listed answers at depth 0, as GET sends it.
                for href in shown - {h for h in shown if h.endswith("/")}:
                    self.assertEqual((href, propfind(server, href, "0")[0]), (href, 207))
                mounted = "/files/docs/sub/secret.txt" in shown
                self.assertEqual(mounted, "--config" in options)
                for href in refused:
                    self.assertEqual((href, propfind(server, href, "0")[0]), (href, 404))
                    self.assertEqual((href, propfind(server, href.rstrip("/"), "1")[0]),
                                     (href, 404))

    def test_a_kept_answer_and_its_tag(self):
        folder = os.path.join(self.folder, "docs", "sub")
        with self.serve("--webdav") as server:
            status, headers, first = propfind(server, "/files/docs/sub/")
            tag = headers["etag"]
            again = propfind(server, "/files/docs/sub/")
            self.assertEqual((again[0], again[1]["etag"], again[2]), (status, tag, first))
            status = propfind(server, "/files/docs/sub/", headers=(("If-None-Match", tag),))[0]
            # RFC 9110, section 13.1.2: 412 for a method other than GET and HEAD.
            self.assertEqual(status, 412)
            new = os.path.join(folder, "new.txt")
            with open(new, "wb") as out:
                out.write(b"new\n")
            try:
                status, headers, body = propfind(server, "/files/docs/sub/",
                                                 headers=(("If-None-Match", tag),))
                self.assertEqual(status, 207)
                self.assertNotEqual(headers["etag"], tag)
                self.assertIn("/files/docs/sub/new.txt", responses(body))
            finally:
                os.remove(new)

    def test_the_password_is_asked(self):
        with tempfile.TemporaryDirectory() as folder:
            users = os.path.join(folder, "users")
            subprocess.run([HTPASSWD, "-B", "-C", "4", "-b", "-c", users, "alice", "wonder"],
                           check=True, capture_output=True)
            with self.serve("--webdav", "--auth-file", users) as server:
                status, headers, _ = propfind(server, "/files/")
                self.assertEqual((status, headers["www-authenticate"]),
                                 (401, 'Basic realm="Quorvel"'))
                self.assertEqual(request(server, "OPTIONS", "/files/")[0], 401)
                basic = "Basic " + base64.b64encode(b"alice:wonder").decode()
                self.assertEqual(propfind(server, "/files/", headers=(
                    ("Authorization", basic),))[0], 207)

    def test_hostile_bodies(self):
        laughs = (b'<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
                  + b"".join(b'<!ENTITY lol%d "%s">' % (i, (b"&lol%d;" % (i - 1) if i > 1
                                                           else b"&lol;") * 10)
                             for i in range(1, 10))
                  + b']><propfind xmlns="DAV:"><prop><displayname>&lol9;</displayname>'
                  b'</prop></propfind>')
        bodies = {
            "billion laughs": (laughs, 400),
            "external entity": (b'<?xml version="1.0"?><!DOCTYPE p [<!ENTITY x SYSTEM '
                                b'"file:///etc/passwd">]><propfind xmlns="DAV:"><prop>'
                                b'<displayname>&x;</displayname></prop></propfind>', 400),
            "a document type alone": (b'<!DOCTYPE propfind><propfind xmlns="DAV:"><allprop/>'
                                      b'</propfind>', 400),
            "deep nesting": (b'<propfind xmlns="DAV:"><prop>' + b"<a>" * 8000
                             + b"</a>" * 8000 + b"</prop></propfind>", 400),
            "nesting past the bound": (b'<propfind xmlns="DAV:"><prop>' + b"<a>" * 40
                                       + b"</a>" * 40 + b"</prop></propfind>", 400),
            "over the bound": (b'<propfind xmlns="DAV:"><prop>' + b" " * 65536
                               + b"</prop></propfind>", 413),
            "past the server's body limit": (b" " * (2 << 20), 413),
            "129 properties": (b'<propfind xmlns="DAV:"><prop>' + b"<displayname/>" * 129
                               + b"</prop></propfind>", 400),
            "128 properties": (b'<propfind xmlns="DAV:"><prop>' + b"<displayname/>" * 128
                               + b"</prop></propfind>", 207),
            "long names repeated for every entry": (
                b'<propfind xmlns="DAV:"><prop>'
                + b"".join(b'<p%d xmlns="urn:%s%d"/>' % (i, b"a" * 400, i) for i in range(12))
                + b"</prop></propfind>", 400),
            "not well-formed": (b'<propfind xmlns="DAV:"><prop>', 400),
            "another root": (b'<propertyupdate xmlns="DAV:"/>', 400),
            "no namespace": (b"<propfind><allprop/></propfind>", 400),
            "nothing asked": (b'<propfind xmlns="DAV:"/>', 400),
            "not XML": (b"\x00\xff\xfe", 400),
            "blank": (b" \r\n", 207),
        }
        with self.serve("--webdav") as server:
            for name, (body, status) in bodies.items():
                with self.subTest(body=name):
                    self.assertEqual(propfind(server, "/files/docs/", "1", body)[0], status)
            self.assertTrue(server.alive())


if __name__ == "__main__":
    QUORVEL, HTPASSWD = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
