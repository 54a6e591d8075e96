"""A flood of wrong passwords: 64 connections from one client address send wrong passwords at
bcrypt cost 12 as fast as they are answered, while a new user logs in from another address and
a user logged in before goes on asking for files.

The test judges what is answered, never how fast: the flood's address is answered 429 with
Retry-After once its minute's allowance is spent (and only 401 with the allowance out of its
reach), the new users log in, and every request of the logged-in user is answered 200. How long
the first logins and the logged-in user's requests took is printed, with the allowance and with
it out of reach, where only the turns of the password threads keep the flood to its own
address. The flood is under way when all 64 connections have sent their first request and the
first of them has been answered: a condition, not a span of time."""

import base64
import http.client
import statistics
import subprocess
import threading
import time
import unittest

from reliability import Server, Tree

FLOOD_CONNECTIONS = 64
COST = "12"
FILE = "/files/readme.txt"
USERS = {"alice": "secret sauce", "bob": "hot sauce", "carol": "sweet sauce",
         "dave": "sour sauce"}


def credentials(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def ask(port, source, authorization):
    """Status, Retry-After and the seconds the answer took, on a connection of its own."""
    connection = http.client.HTTPConnection("127.0.0.1", port, source_address=(source, 0))
    try:
        began = time.monotonic()
        connection.request("GET", FILE, headers={"Authorization": authorization})
        reply = connection.getresponse()
        reply.read()
        return reply.status, reply.getheader("Retry-After"), time.monotonic() - began
    finally:
        connection.close()


class Flood:
    """Connections from 127.0.0.3, each sending a wrong password as soon as its last was
    answered, on one keep-alive connection while the server keeps it."""

    def __init__(self, port):
        self.port = port
        self.statuses = {}
        self.retry_after = set()
        self.sent_first = 0
        self.lock = threading.Lock()
        self.answered = threading.Event()
        self.refused = threading.Event()  # a 429 came
        self.all_sent = threading.Event()
        self.stopping = False
        self.connections = []
        self.threads = [threading.Thread(target=self.run, args=(n,)) for n in range(FLOOD_CONNECTIONS)]

    def run(self, number):
        first = True
        while not self.stopping:
            connection = http.client.HTTPConnection("127.0.0.1", self.port,
                                                    source_address=("127.0.0.3", 0))
            with self.lock:
                self.connections.append(connection)
            try:
                while not self.stopping:
                    connection.request("GET", FILE, headers={
                        "Authorization": credentials("alice", f"wrong {number} {time.monotonic()}")})
                    if first:
                        first = False
                        with self.lock:
                            self.sent_first += 1
                            if self.sent_first == FLOOD_CONNECTIONS:
                                self.all_sent.set()
                    reply = connection.getresponse()
                    reply.read()
                    with self.lock:
                        self.statuses[reply.status] = self.statuses.get(reply.status, 0) + 1
                        if reply.getheader("Retry-After"):
                            self.retry_after.add(reply.getheader("Retry-After"))
                    if reply.status == 429:
                        self.refused.set()
                    self.answered.set()
            except (OSError, http.client.HTTPException):
                pass  # closed by the server, or by stop(): a new connection goes on
            finally:
                connection.close()

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        self.all_sent.wait()
        self.answered.wait()
        return self

    def __exit__(self, *_):
        self.stopping = True
        with self.lock:
            for connection in self.connections:
                if connection.sock:
                    connection.sock.shutdown(2)
        for thread in self.threads:
            thread.join()


class PasswordFlood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = Tree()
        data = cls.tree.folder("data")
        cls.tree.write("data/readme.txt", b"read me\n")
        cls.passwords = cls.tree / "htpasswd"
        for user, password in USERS.items():
            subprocess.run(["htpasswd", "-b", "-B", "-C", COST,
                            *(["-c"] if user == "alice" else []), cls.passwords, user, password],
                           check=True, capture_output=True)
        cls.data = data

    @classmethod
    def tearDownClass(cls):
        cls.tree.__exit__()

    def flood_beside_logins(self, allowance, spent):
        """The flood with this allowance; once it is under way bob logs in and alice asks for
        the file 20 times; then, when `spent`, once the flood has been answered 429, dave
        logs in."""
        with Server(self.data, "--auth-file", self.passwords, "--no-access-log",
                    "--auth-failures", allowance) as server:
            alice = credentials("alice", USERS["alice"])
            self.assertEqual(ask(server.port, "127.0.0.1", alice)[0], 200)
            idle = ask(server.port, "127.0.0.4", credentials("carol", USERS["carol"]))
            self.assertEqual(idle[0], 200)
            with Flood(server.port) as flood:
                bob = ask(server.port, "127.0.0.2", credentials("bob", USERS["bob"]))
                logged_in = [ask(server.port, "127.0.0.1", alice) for _ in range(20)]
                if spent:
                    flood.refused.wait()
                dave = ask(server.port, "127.0.0.5", credentials("dave", USERS["dave"]))
            self.assertEqual(bob[0], 200)
            self.assertEqual(dave[0], 200)
            self.assertEqual([status for status, _, _ in logged_in], [200] * 20)
            times = sorted(seconds for _, _, seconds in logged_in)
            print(f"--auth-failures {allowance}: a new user's first login {idle[2]:.2f} s idle, "
                  f"{bob[2]:.2f} s as the flood began, {dave[2]:.2f} s "
                  f"{'once the flood was answered 429' if spent else 'after that'}; the logged-in "
                  f"user's 20 requests p50 {statistics.median(times) * 1000:.1f} ms, slowest "
                  f"{times[-1] * 1000:.1f} ms; the flood answered "
                  f"{dict(sorted(flood.statuses.items()))}", flush=True)
            return flood

    def test_the_flood_holds_up_its_own_address_only(self):
        flood = self.flood_beside_logins("20", spent=True)
        self.assertGreater(flood.statuses.get(429, 0), 0)
        self.assertEqual(flood.statuses.get(401, 0), 20)
        self.assertTrue(all(1 <= int(wait) <= 60 for wait in flood.retry_after), flood.retry_after)

    def test_without_the_allowance_the_turns_keep_the_flood_to_its_address(self):
        flood = self.flood_beside_logins("100000", spent=False)
        self.assertEqual(set(flood.statuses), {401})


if __name__ == "__main__":
    unittest.main(verbosity=2)
