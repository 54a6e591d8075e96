"""A bounded load on loopback: wrk at 64 connections on the listing page of a folder of 10,000
files. No request may fail, and the server's peak memory after the run stays within 10% of
its peak after the warm-up. QUORVEL_WARMUP_SECONDS (10) and QUORVEL_LOAD_SECONDS (60) set the
durations."""

import unittest

from reliability import PAGE_END, Server, Tree, seconds, wrk

CONNECTIONS = 64
FILES = 10000


class SteadyUnderLoad(unittest.TestCase):
    def test_the_listing_of_a_large_folder_under_load(self):
        with Tree() as tree:
            folder = tree.files("big", FILES)
            with Server(folder) as server:
                warmup = wrk(server.port, ["/list.cgi"], seconds("QUORVEL_WARMUP_SECONDS", 10),
                              CONNECTIONS)
                warm_peak = server.memory("VmHWM")
                run = wrk(server.port, ["/list.cgi"], seconds("QUORVEL_LOAD_SECONDS", 60),
                          CONNECTIONS)
                peak = server.memory("VmHWM")
                print(f"warm-up: {warmup.requests} requests, {warmup.errors} errors, "
                      f"peak {warm_peak} KiB")
                print(f"run: {run.requests} requests ({run.rate:.0f}/s), {run.errors} errors, "
                      f"peak {peak} KiB ({100 * (peak - warm_peak) / warm_peak:+.1f}%)")
                self.assertEqual((warmup.errors, run.errors), (0, 0), warmup.output + run.output)
                self.assertLessEqual(peak, warm_peak * 1.10)
                self.assertTrue(server.page().body.endswith(PAGE_END))


if __name__ == "__main__":
    unittest.main(verbosity=2)
