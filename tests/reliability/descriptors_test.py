"""`quorvel serve` with few file descriptors: when they run out, a connection, a page or a file
is answered 503 with nothing of the server's state in it, the server logs it once a second at
most, and it serves again once descriptors are free. Not under the sanitizers: UBSan reads
memory for its checks of virtual calls through a pipe, which it cannot open then."""

import http.client
import subprocess
import unittest

from reliability import Server, Tree, harness, program


class OutOfDescriptors(unittest.TestCase):
    DESCRIPTORS = 48

    def test_a_server_out_of_descriptors_answers_503_and_recovers(self):
        with Tree() as tree, Server(tree.files("data", 10), "--threads", "1",
                                    wrapper=["prlimit", f"--nofile={self.DESCRIPTORS}"]) as server:
            held = []
            try:
                # Connections kept open, each taking a descriptor, until one is refused.
                while True:
                    connection = http.client.HTTPConnection("127.0.0.1", server.port)
                    held.append(connection)
                    connection.request("GET", "/list.cgi")
                    reply = connection.getresponse()
                    body = reply.read()
                    if reply.status != 200:
                        break
                self.assertEqual(reply.status, 503, body)
                self.assertLess(len(held), self.DESCRIPTORS)
                for _ in range(3):  # each refused alike, with nothing of the server's state
                    refused = server.get("/files/file00001.txt")
                    self.assertEqual(refused.status, 503)
                    self.assertNotIn(b"open files", refused.body)
                    self.assertNotIn(tree.path.encode(), refused.body)
            finally:
                for connection in held:
                    connection.close()
            while server.get("/files/file00001.txt").status != 200:
                pass  # until the server has seen the held connections close
            self.assertTrue(server.page().status == 200)
            self.assertIn("answering 503: out of file descriptors", server.errors())
            print(f"{len(held) - 1} connections held with {self.DESCRIPTORS} descriptors; the "
                  "next were answered 503 until they closed")


    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        with Tree() as tree, Server(tree.files("data", 1),
                                    wrapper=["prlimit", "--nofile=64:4096"]) as server:
            with open(f"/proc/{server.process.pid}/limits") as limits:
                line = next(line for line in limits if line.startswith("Max open files"))
            self.assertEqual(line.split()[3:6], ["4096", "4096", "files"])

    def test_too_few_descriptors_for_the_event_loops_is_a_start_error(self):
        with Tree() as tree:
            run = subprocess.run(["prlimit", "--nofile=64", program("QUORVEL"), "serve",
                                  str(tree.files("data", 1)), "--site", str(harness.SITE),
                                  "--port", str(harness.free_port()), "--threads", "8"],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (2, "", "quorvel: only 64 open files are allowed (ulimit -n), and 8 event "
                          "loops need 80 at least: give fewer --threads or allow more open "
                          "files\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
