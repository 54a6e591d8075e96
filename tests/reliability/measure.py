#!/usr/bin/env python3
"""The figures of docs/reliability.md that no test judges: slow clients in their thousands,
descriptors run short, request smuggling forms, a file cut while it is sent, a minute of 512
connections, pages bounded and unbounded under 128 connections, the archives of many entries
and of folders linked from many places, slow archive readers, thousands of connections of one
client, and the server's memory before, during and after. Prints one line a figure; asserts only what must hold whatever the machine.

  QUORVEL=build/apps/quorvel QUORVEL_CGI=build/apps/quorvel-cgi \\
      QUORVEL_SERVER_CORES=8-11 taskset -c 12-14 python3 tests/reliability/measure.py [NAME...]

NAME is a measure's function name (slow_headers, minute_of_load, ...). QUORVEL_SERVER_CORES pins the server (taskset), so that the clients' cores stay their own."""

import http.client
import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

from reliability import Server, Tree, seconds, wrk

CORES = os.environ.get("QUORVEL_SERVER_CORES")
PINNED = ["taskset", "-c", CORES] if CORES else []
LOAD_SECONDS = seconds("QUORVEL_LOAD_SECONDS", 60)


def one_client_holds_all():
    """The option that lets the one client address of a measure hold its thousands of
    connections, for a server that bounds them (the programs before the bound lack it)."""
    text = subprocess.run([os.environ["QUORVEL"], "serve", "--help"], capture_output=True,
                          text=True).stdout
    return ["--max-client-connections", "8192"] if "--max-client-connections" in text else []


def connect(port, source="127.0.0.1"):
    client = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client


def exchange(port, raw, receive=1 << 20):
    """The raw answer to raw bytes, read until the server closes or a whole short answer came."""
    with connect(port) as client:
        client.sendall(raw)
        client.settimeout(30)
        answer = b""
        try:
            while len(answer) < receive:
                chunk = client.recv(65536)
                if not chunk:
                    return answer, True
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return answer, False


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.") else None


def page_times(server, query, count):
    """How long each of count pages took, in ms, one after the other."""
    times = []
    for _ in range(count):
        start = time.monotonic()
        answer = server.get("/list.cgi?" + query)
        times.append((time.monotonic() - start) * 1000)
        assert answer.status == 200, answer
    return times


def p(times, share):
    ordered = sorted(times)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def figures(times):
    return f"p50 {statistics.median(times):.1f} ms, p99 {p(times, 0.99):.1f} ms"


class Memory:
    """VmRSS of the server sampled every 100 ms while in the block; its highest."""

    def __init__(self, server):
        self.server, self.highest, self.running = server, 0, True

    def __enter__(self):
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
        return self

    def sample(self):
        while self.running and self.server.alive():
            self.highest = max(self.highest, self.server.memory("VmRSS"))
            time.sleep(0.1)

    def __exit__(self, *_):
        self.running = False
        self.thread.join()


def hold(port, count, raw, receive_buffer=None):
    """count connections that have each sent raw and then wait."""
    held = []
    for _ in range(count):
        client = connect(port)
        if receive_buffer:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        client.sendall(raw)
        held.append(client)
    return held


def beside_held(server, held):
    """The times of pages asked for beside the held connections, and the server's VmRSS."""
    beside, rss = page_times(server, "", 200), server.memory("VmRSS")
    for client in held:
        client.close()
    return beside, rss


def slow_headers(tree):
    with Server(tree.files("data", 100), "--max-connections", "4096", *one_client_holds_all(),
                wrapper=PINNED) as server:
        alone = page_times(server, "", 200)
        held = hold(server.port, 1000, b"GET /list.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        beside, rss = beside_held(server, held)
        print(f"1,000 slow-header clients: a page alone {figures(alone)}; beside them "
              f"{figures(beside)}; VmRSS {rss:,} KiB with them held")


def slow_bodies_and_readers(tree):
    big = tree.write("data/big.bin", b"\0" * (64 << 20))
    with Server(os.path.dirname(big), *one_client_holds_all(), wrapper=PINNED) as server:
        request = b"GET /files/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        held = hold(server.port, 300, request + b"Content-Length: 1000000\r\n\r\nx")
        held += hold(server.port, 300, request + b"\r\n", receive_buffer=4096)
        beside, rss = beside_held(server, held)
        print(f"300 slow-body and 300 slow-read clients (64 MiB file, unread): a page beside "
              f"them {figures(beside)}; VmRSS {rss:,} KiB")


def few_descriptors(tree):
    with Server(tree.files("fd-data", 10), "--threads", "1",
                wrapper=PINNED + ["prlimit", "--nofile=64"]) as server:
        held = [connect(server.port) for _ in range(200)]
        statuses = {}
        for _ in range(20):
            try:
                status = server.get("/list.cgi").status
            except (ConnectionResetError, BrokenPipeError, OSError):
                status = "reset"
            statuses[status] = statuses.get(status, 0) + 1
        for client in held:
            client.close()
        while server.get("/files/file00001.txt").status != 200:
            pass
        after = server.page().status
        print(f"64 descriptors, 200 idle connections held: 20 pages answered {statuses}; "
              f"after they closed, a page {after}; the server alive: {server.alive()}")


SMUGGLING = [
    ("CL and TE", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /files/b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    ("two CL", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
     b"Content-Length: 30\r\n\r\nGET /files/b.txt HTTP/1.1\r\n\r\n"),
    ("TE chunked, identity", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n"),
    ("TE with a tab", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding:\tchunked\r\n\r\n0\r\n\r\n"),
    ("space before colon", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n"),
    ("obs-fold", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n fold\r\n\r\n"),
    ("bad chunk size", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n"),
    ("chunk size overflow", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n\r\n"),
    ("chunk size ended by a bare LF", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\n\r\nGET /files/b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    ("TE in HTTP/1.0", b"GET /files/a.txt HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
     b"GET /files/b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    ("two Host", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil\r\n\r\n"),
    ("bare LF", b"GET /files/a.txt HTTP/1.1\nHost: 127.0.0.1\n\n"),
    ("NUL in header", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\0b\r\n\r\n"),
    ("CL negative", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n"),
    ("pipelined after a body", b"GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     b"Content-Length: 3\r\n\r\nabcGET /files/b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
]


def smuggling(tree):
    data = tree.folder("smuggle")
    tree.write("smuggle/a.txt", b"AAAA\n")
    tree.write("smuggle/b.txt", b"BBBB\n")
    with Server(data, wrapper=PINNED) as server:
        for name, raw in SMUGGLING:
            answer, closed = exchange(server.port, raw)
            answers = answer.count(b"HTTP/1.1 ")
            body_b = b"BBBB" in answer
            print(f"smuggling, {name}: status {status_of(answer)}, {answers} answer(s)"
                  f"{', the second request answered' if body_b else ''}"
                  f"{', closed' if closed else ''}")


def truncated_while_sent(tree):
    big = tree.write("cut/big.bin", b"\1" * (256 << 20))
    with Server(os.path.dirname(big), wrapper=PINNED) as server:
        client = connect(server.port)
        client.sendall(b"GET /files/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        received = client.recv(1 << 20)
        os.truncate(big, 1 << 20)
        client.settimeout(60)
        start = time.monotonic()
        while True:
            chunk = client.recv(1 << 20)
            if not chunk:
                break
            received += chunk
        took = time.monotonic() - start
        client.close()
        after = server.get("/files/big.bin")
        print(f"a 256 MiB file cut to 1 MiB while sent: the connection ended after "
              f"{len(received):,} bytes, {took:.2f} s after the cut; the next GET "
              f"{after.status} with {len(after.body):,} bytes; server alive: {server.alive()}")


def minute_of_load(tree):
    folder = tree.files("big", 10000)
    with Server(folder, *one_client_holds_all(), wrapper=PINNED) as server:
        first = server.page()
        assert first.status == 200
        before = server.memory("VmRSS")
        with Memory(server) as during:
            run = wrk(server.port, ["/list.cgi"], LOAD_SECONDS, 512)
        time.sleep(5)
        after = server.memory("VmRSS")
        latency = [line for line in run.output.splitlines() if "Latency" in line]
        print(f"{LOAD_SECONDS:.0f} s at 512 connections on the 10,000-entry listing "
              f"({len(first.body):,} bytes): {run.requests:,} pages ({run.rate:.0f}/s), "
              f"{run.errors} errors; {latency[0].split()[1:3] if latency else ''} "
              f"latency avg/stdev; VmRSS before {before:,} KiB, highest during "
              f"{during.highest:,} KiB, 5 s after {after:,} KiB; VmHWM "
              f"{server.memory('VmHWM'):,} KiB")


def deep_folder(tree):
    deep = tree.folder("deep")
    path = deep
    for _ in range(1500):
        path = os.path.join(path, "a")
        os.mkdir(path)
    query = "f=" + "/a" * 1500
    for options in ([], ["--max-page-bytes", str(8 << 20)]):
        with Server(deep, *options, wrapper=PINNED) as server:
            one = server.page(query)
            with Memory(server) as during:
                run = wrk(server.port, ["/list.cgi?" + query], 20, 128)
            label = " ".join(options) or "the default bound (64 MiB)"
            print(f"1,500-level folder, {label}: one page {one.status}, {len(one.body):,} "
                  f"bytes; 20 s at 128 connections: {run.requests:,} answers, "
                  f"{run.bad_statuses} not 2xx, {run.socket_errors} socket errors; VmRSS "
                  f"highest {during.highest:,} KiB, VmHWM {server.memory('VmHWM'):,} KiB")
    subprocess.run(["rm", "-rf", deep], check=True)  # too deep for shutil.rmtree


def hostile_scripts(tree):
    fifo = tree / "fifo.toml"
    os.mkfifo(fifo)
    dotted = tree.write("dotted.toml", b"a" + b".a" * 50000 + b" = 1\n")
    header = tree.write("header.toml", b"[" + b"a." * 50000 + b"a]\n")
    for script in (dotted, header, fifo, "/dev/zero"):
        start = time.monotonic()
        run = subprocess.run([os.environ["QUORVEL"], "serve", tree.folder("x"), "--config",
                              script, "--port", "1"], capture_output=True, text=True, timeout=60)
        took = (time.monotonic() - start) * 1000
        print(f"serve --config {os.path.basename(script)}: status {run.returncode} in "
              f"{took:.0f} ms: {run.stderr.strip()[:110]}")


def download(port, target, most=None):
    """The bytes of an archive read to its end (or `most`), a MiB at a time, and whether it
    ended whole."""
    connection = http.client.HTTPConnection("127.0.0.1", port)
    try:
        connection.request("GET", target)
        reply = connection.getresponse()
        received = 0
        try:
            while (most is None or received < most) and (block := reply.read(1 << 20)):
                received += len(block)
        except http.client.IncompleteRead:
            return received, False
        return received, reply.isclosed()
    finally:
        connection.close()


def at_once(count, work):
    threads = [threading.Thread(target=work) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def zip_memory(tree):
    """A folder of 200,000 empty files in 400 folders of 500: one tar, one zip, then 16 zips at
    once, each on a fresh server; VmHWM, and VmRSS once they have ended."""
    folder = tree.folder("zipped/many")
    for number in range(200000):
        below = os.path.join(folder, f"d{number // 500:03}")
        if number % 500 == 0:
            os.mkdir(below)
        open(os.path.join(below, f"{number:06}"), "wb").close()
    for kind, count in (("tar", 1), ("zip", 1), ("zip", 16)):
        with Server(os.path.dirname(folder), wrapper=PINNED) as server:
            before = server.memory("VmRSS")
            sizes = []
            at_once(count, lambda: sizes.append(
                download(server.port, f"/archive?f=/many&format={kind}")))
            ended = server.memory("VmRSS")
            time.sleep(5)
            print(f"200,000 empty files, {count} {kind} at once ({sizes[0][0]:,} bytes each, "
                  f"{sum(whole for _, whole in sizes)} whole): VmRSS before {before:,} KiB, "
                  f"VmHWM {server.memory('VmHWM'):,} KiB, VmRSS once ended {ended:,} KiB, "
                  f"5 s after {server.memory('VmRSS'):,} KiB")


def linked_levels(tree):
    """25 levels, each with two links to the next: 2**25 paths through 25 folders. One tar read
    for at most 20 s; then a page's times alone and beside 16 clients that download its zip
    again and again (each read to 64 MiB at most)."""
    root = tree.folder("linked")
    levels = 25
    for level in range(levels):
        os.mkdir(os.path.join(root, f"n{level}"))
        if level + 1 < levels:
            for link in ("x", "y"):
                os.symlink(f"../n{level + 1}", os.path.join(root, f"n{level}", link))
    tree.write(f"linked/n{levels - 1}/end.txt", b"end\n")
    for number in range(100):
        tree.write(f"linked/file{number:03}.txt", b"x" * 100)
    with Server(root, wrapper=PINNED) as server:
        start = time.monotonic()
        sent, whole = download(server.port, "/archive?f=/n0&format=tar", most=1 << 30)
        took = time.monotonic() - start
        alone = page_times(server, "", 200)
        running = [True]

        def downloads():
            while running[0]:
                download(server.port, "/archive?f=/n0&format=zip", most=64 << 20)

        threads = [threading.Thread(target=downloads) for _ in range(16)]
        for thread in threads:
            thread.start()
        beside = page_times(server, "", 200)
        running[0] = False
        for thread in threads:
            thread.join()
        print(f"25 levels of two links each: the tar {sent:,} bytes in {took:.2f} s "
              f"({'whole' if whole else 'not ended'}); a page alone {figures(alone)}, beside 16 "
              f"zips of it {figures(beside)}")


def slow_archive_readers(tree):
    """128 zip downloads of 32 MiB that no longer read, then 200 listing pages and 50 JSON
    listings."""
    data = tree.files("slow-data", 100)
    tree.write("slow-data/random.bin", os.urandom(32 << 20))
    with Server(data, wrapper=PINNED) as server:
        held, begun = [], 0
        for _ in range(128):
            client = connect(server.port)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.sendall(b"GET /archive?f=&format=zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            begun += client.recv(4096).startswith(b"HTTP/1.1 200 ")
            held.append(client)
        pages = [server.get("/list.cgi").status for _ in range(200)]
        listings = [server.get("/list.json").status for _ in range(50)]
        for client in held:
            client.close()
        print(f"128 zip downloads left unread: {begun} begun, {128 - begun} answered 503; "
              f"pages {pages.count(200)} of 200 answered 200, JSON listings "
              f"{listings.count(200)} of 50")


def one_client_connections(tree):
    """4,200 silent connections of one client (127.0.0.1), then a page asked for by it and by
    another client (127.0.0.2)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    with Server(tree.files("many-data", 10), wrapper=PINNED) as server:
        held = [connect(server.port) for _ in range(4200)]

        def page_from(source):
            answer, _ = exchange_from(server.port, source)
            return status_of(answer)

        same, other = page_from("127.0.0.1"), page_from("127.0.0.2")
        for client in held:
            client.close()
        print(f"4,200 silent connections of one client: its next page {same}, another "
              f"client's page {other}; the server alive: {server.alive()}")


def exchange_from(port, source):
    with connect(port, source) as client:
        client.sendall(b"GET /list.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        client.settimeout(30)
        answer = b""
        try:
            while chunk := client.recv(65536):
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return answer, True


MEASURES = (hostile_scripts, slow_headers, slow_bodies_and_readers, few_descriptors, smuggling,
            truncated_while_sent, deep_folder, minute_of_load, zip_memory, linked_levels,
            slow_archive_readers, one_client_connections)

if __name__ == "__main__":
    # Names on the command line run those measures alone.
    chosen = set(sys.argv[1:])
    for measure in MEASURES:
        if not chosen or measure.__name__ in chosen:
            with Tree() as tree:
                measure(tree)
