"""Slow clients: 200 connections that trickle a request header one byte a second must not keep
a normal client from its pages, and a client that pauses between two requests keeps its
connection. QUORVEL_SLOW_SECONDS (20) sets how long the slow clients trickle."""

import http.client
import select
import socket
import statistics
import threading
import time
import unittest

from reliability import PAGE_END, Server, Tree, seconds

SLOW_CLIENTS = 200
PAGES = 20
PATIENCE = 5  # seconds a normal page may take before the test calls it a hang


class SlowClients(threading.Thread):
    """Clients that each send one byte of a request header a second and never end it. One
    that the server cuts off connects again at once, so that all of them are held all along."""

    def __init__(self, port, count, duration):
        super().__init__()
        self.port, self.count, self.duration = port, count, duration
        self.header = f"GET /list.cgi HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode()
        self.connected = threading.Event()
        self.connections = 0
        self.cut = 0
        self.failure = None

    def connect(self):
        self.connections += 1
        return socket.create_connection(("127.0.0.1", self.port), timeout=5), 0

    def run(self):
        try:
            self.hold()
        except Exception as failure:  # reported by the test, not lost in this thread
            self.failure = failure
        finally:
            self.connected.set()

    def hold(self):
        clients = [self.connect() for _ in range(self.count)]
        self.connected.set()
        deadline = time.monotonic() + self.duration
        try:
            while time.monotonic() < deadline:
                closed, _, _ = select.select([client for client, _ in clients], [], [], 0)
                clients = [self.reconnect(entry) if entry[0] in closed else self.trickle(entry)
                           for entry in clients]
                time.sleep(1)
        finally:
            for client, _ in clients:
                client.close()

    def reconnect(self, entry):
        """The server answered or closed the connection of a slow client."""
        entry[0].close()
        self.cut += 1
        return self.connect()

    def trickle(self, entry):
        client, sent = entry
        try:
            client.send(self.header[sent:sent + 1] if sent < len(self.header) else b"a")
        except OSError:
            return self.reconnect(entry)
        return client, sent + 1


class SlowClientsTest(unittest.TestCase):
    def test_a_normal_client_gets_its_pages_beside_slow_clients(self):
        with Tree() as tree:
            folder = tree.files("data", 100)
            duration = seconds("QUORVEL_SLOW_SECONDS", 20)
            with Server(folder) as server:
                slow = SlowClients(server.port, SLOW_CLIENTS, duration)
                slow.start()
                try:
                    self.assertTrue(slow.connected.wait(30))
                    times = []
                    for _ in range(PAGES):
                        start = time.monotonic()
                        page = server.get("/list.cgi", timeout=PATIENCE)
                        times.append(time.monotonic() - start)
                        self.assertTrue(page.status == 200 and page.body.endswith(PAGE_END), page)
                        time.sleep(duration / (PAGES + 5))
                finally:
                    slow.join()
                self.assertIsNone(slow.failure)
                print(f"{SLOW_CLIENTS} slow clients held for {duration:.0f} s "
                      f"({slow.connections} connections, {slow.cut} cut by the server); "
                      f"{PAGES} pages beside them: median {statistics.median(times) * 1000:.0f} "
                      f"ms, slowest {max(times) * 1000:.0f} ms")
                self.assertLess(max(times), PATIENCE)
                self.assertTrue(server.alive())

    def test_a_client_that_pauses_between_requests_keeps_its_connection(self):
        with Tree() as tree, Server(tree.files("data", 10)) as server:
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=PATIENCE)
            try:
                for pause in (0, 2):
                    time.sleep(pause)
                    connection.request("GET", "/list.cgi")
                    reply = connection.getresponse()
                    self.assertEqual(reply.status, 200)
                    self.assertTrue(reply.read().endswith(PAGE_END))
            finally:
                connection.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
