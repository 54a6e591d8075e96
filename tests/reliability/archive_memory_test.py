"""A folder of 2 GiB of sparse files downloaded whole as a tar and as a zip: the server's peak
memory (VmHWM) grows by less than 8 MiB from what it had after a first, small archive, since
a download holds one chunk and libarchive's state whatever the folder's size. The archive is
read as it comes, and each file's bytes checked."""

import hashlib
import http.client
import tarfile
import tempfile
import unittest
import zipfile

from reliability import Server, Tree

FILES = 4
FILE_BYTES = 512 << 20
MOST_GROWTH_KIB = 8 << 10
ZEROS = hashlib.sha256(bytes(FILE_BYTES)).hexdigest()


def download(port, target, take):
    """take reads the answer's body as it comes."""
    connection = http.client.HTTPConnection("127.0.0.1", port)
    try:
        connection.request("GET", target)
        reply = connection.getresponse()
        if reply.status != 200:
            raise AssertionError(f"{target} answers {reply.status}")
        return take(reply)
    finally:
        connection.close()


def tar_digests(body):
    with tarfile.open(fileobj=body, mode="r|") as tar:
        return digests(((m, m.name) for m in tar if m.isfile()), tar.extractfile)


# A zip is read from its end, so it is saved first: the zeros shrink to a few MiB.
def zip_digests(body):
    with tempfile.TemporaryFile() as saved:
        while block := body.read(1 << 20):
            saved.write(block)
        with zipfile.ZipFile(saved) as zipped:
            return digests(((i, i.filename) for i in zipped.infolist() if not i.is_dir()),
                           zipped.open)


def digests(members, read):
    """Name -> sha256 of each file, read a megabyte at a time."""
    found = {}
    for member, name in members:
        digest, stream = hashlib.sha256(), read(member)
        while block := stream.read(1 << 20):
            digest.update(block)
        found[name] = digest.hexdigest()
    return found


class LargeFolder(unittest.TestCase):
    def test_memory_stays_bounded_whatever_the_folder_holds(self):
        expected = {f"large/part{number}.bin": ZEROS for number in range(FILES)}
        with Tree() as tree:
            tree.write("small/one.txt", b"one\n")
            for name in expected:
                with open(tree.write(name), "r+b") as out:
                    out.truncate(FILE_BYTES)
            with Server(tree.path) as server:
                download(server.port, "/archive?f=/small&format=zip", zip_digests)
                before = server.memory("VmHWM")
                for kind, take in (("tar", tar_digests), ("zip", zip_digests)):
                    found = download(server.port, f"/archive?f=/large&format={kind}", take)
                    growth = server.memory("VmHWM") - before
                    print(f"{kind}: {FILES * FILE_BYTES >> 20} MiB sent, peak memory grew by "
                          f"{growth} KiB from {before} KiB")
                    self.assertEqual(found, expected, kind)
                    self.assertLess(growth, MOST_GROWTH_KIB, kind)
                self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
