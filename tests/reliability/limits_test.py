"""The time limits of `quorvel serve` on its clients, each reached for real: 10 s for a request
head, 10 s for a body a head announced, 60 s for a response the client stopped reading (a
file, and a folder's archive), 60 s idle between requests.

No test asks how soon the server acts, which a busy machine decides: each waits until the
server has closed the connection, and checks only that it did not do so before its limit
(the server's clock starts after the client's, though it counts in whole milliseconds) and what came before the
close. The times are printed."""

import os
import socket
import tempfile
import time
import unittest

from reliability import Server, Tree

HEAD_SECONDS = 10
BODY_SECONDS = 10
STALLED_SECONDS = 60
IDLE_SECONDS = 60
LARGE = 256 << 20
# The server's event loop counts time in whole milliseconds, taken when it wakes: its limit
# can end up to a millisecond short of the client's clock.
CLOCK_GRAIN = 0.001


def connect(port, receive_buffer=0):
    client = socket.socket()
    if receive_buffer:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    client.connect(("127.0.0.1", port))
    return client


def read_to_close(client):
    """Everything the server sends until it closes (a reset ends it too)."""
    received = b""
    try:
        while chunk := client.recv(1 << 20):
            received += chunk
    except ConnectionResetError:
        pass
    return received


def until_logged(log, text):
    """Waits until the access log holds the text: the server logs a request once it is done
    with its connection. Read with pread: the server writes through the same open file, and
    moving its offset would make it write over its own lines."""
    fd = log.fileno()
    while text not in os.pread(fd, os.fstat(fd).st_size, 0):
        time.sleep(0.1)


class TimeLimits(unittest.TestCase):
    def test_each_limit_ends_its_connection_and_no_sooner(self):
        with Tree() as tree, tempfile.TemporaryFile() as log:
            data = tree.folder("data")
            with open(tree / "data/large.bin", "wb") as out:
                out.truncate(LARGE)
            with Server(data, "--threads", "1", stdout=log) as server:
                started = {}
                # Each clock starts before the server can have started its own.
                head = connect(server.port)
                started["head"] = time.monotonic()
                head.sendall(b"GET /list.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a")
                body = connect(server.port)
                started["body"] = time.monotonic()
                body.sendall(b"GET /list.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Length: 10\r\n\r\nab")
                stalled = connect(server.port, receive_buffer=4096)
                started["stalled"] = time.monotonic()
                stalled.sendall(b"GET /files/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                first = stalled.recv(4096)
                self.assertTrue(first.startswith(b"HTTP/1.1 200 OK\r\n"), first)
                archive = connect(server.port, receive_buffer=4096)
                started["archive"] = time.monotonic()
                archive.sendall(b"GET /archive?f=&format=tar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                first_archived = archive.recv(4096)
                self.assertTrue(first_archived.startswith(b"HTTP/1.1 200 OK\r\n"), first_archived)
                idle = connect(server.port)
                started["idle"] = time.monotonic()
                idle.sendall(b"GET /files/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Range: bytes=0-9\r\n\r\n")
                reply = idle.recv(4096)
                self.assertTrue(reply.startswith(b"HTTP/1.1 206 Partial Content\r\n"), reply)

                waited, left = {}, {}
                for name, client in (("head", head), ("body", body), ("idle", idle)):
                    left[name] = read_to_close(client)
                    waited[name] = time.monotonic() - started[name]
                until_logged(log, b'"GET /files/large.bin HTTP/1.1" 200 ')
                left["stalled"] = read_to_close(stalled)
                waited["stalled"] = time.monotonic() - started["stalled"]
                until_logged(log, b'"GET /archive?f=&format=tar HTTP/1.1" 200 ')
                left["archive"] = read_to_close(archive)
                waited["archive"] = time.monotonic() - started["archive"]
                for client in (head, body, stalled, archive, idle):
                    client.close()
                self.assertEqual(server.page().status, 200)
        print("closed after at most: " + ", ".join(f"{name} {seconds:.1f} s"
                                                   for name, seconds in waited.items()))
        self.assertGreaterEqual(waited["head"], HEAD_SECONDS - CLOCK_GRAIN)
        self.assertGreaterEqual(waited["body"], BODY_SECONDS - CLOCK_GRAIN)
        self.assertGreaterEqual(waited["stalled"], STALLED_SECONDS - CLOCK_GRAIN)
        self.assertGreaterEqual(waited["archive"], STALLED_SECONDS - CLOCK_GRAIN)
        self.assertGreaterEqual(waited["idle"], IDLE_SECONDS - CLOCK_GRAIN)
        # A head or a body not sent in time gets no answer; a stalled download ends short.
        self.assertEqual((left["head"], left["body"], left["idle"]), (b"", b"", b""))
        self.assertLess(len(first) + len(left["stalled"]), LARGE)
        self.assertLess(len(first_archived) + len(left["archive"]), LARGE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
