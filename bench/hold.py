#!/usr/bin/env python3
"""Holds connections to a server open as idle or slow clients do: hold.py MODE COUNT PORT PATH.

MODE is one of
  idle      a complete request, its answer read, then the connection kept open and silent;
  slowhead  the request head sent a byte every 2 s;
  slowbody  a complete head announcing a 1 MB body, then the body a byte every 2 s;
  slowread  a request for PATH (a large file), then 1 KiB of the answer read every 2 s.
A connection the server closes is opened again, so that COUNT stay open. Once all COUNT are
open and a first slow step has passed, so that the server is past their first burst, it prints
"holding COUNT"; it runs until it is stopped. Everything goes to 127.0.0.1.
"""
import resource
import socket
import sys
import time

STEP_SECONDS = 2.0
SLOW_READ_BYTES = 1024


def raise_file_limit():
    """Up to the hard limit, for the sockets of this process and of those it starts."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def request(path, body=False):
    head = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: hold\r\n"
    if body:
        head += "Content-Length: 1000000\r\n"
    return (head + "\r\n").encode()


class Client:
    def __init__(self, mode, port, path):
        self.mode = mode
        self.socket = socket.socket()
        if mode == "slowread":
            # A small receive window, so that the server's writes stall as a slow reader's do.
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.socket.connect(("127.0.0.1", port))
        self.socket.setblocking(False)
        self.head = request(path, body=(mode == "slowbody"))
        self.sent = 0
        if mode in ("idle", "slowread"):
            self.socket.sendall(self.head)
            self.sent = len(self.head)
        elif mode == "slowbody":
            self.socket.sendall(self.head)

    def step(self):
        """One slow move; False once the server has closed the connection."""
        try:
            if self.mode == "slowhead":
                if self.sent < len(self.head):
                    self.socket.send(self.head[self.sent:self.sent + 1])
                    self.sent += 1
                return self._alive()
            if self.mode == "slowbody":
                self.socket.send(b"x")
                return self._alive()
            if self.mode == "slowread":
                return self.socket.recv(SLOW_READ_BYTES) != b""
            return self._alive()
        except BlockingIOError:
            return True
        except OSError:
            return False

    def _alive(self):
        """Reads and drops whatever came (an idle client's answer, an error page)."""
        try:
            while True:
                data = self.socket.recv(65536)
                if not data:
                    return False
        except BlockingIOError:
            return True

    def close(self):
        self.socket.close()


def open_client(mode, port, path):
    while True:
        try:
            return Client(mode, port, path)
        except OSError:
            time.sleep(0.01)  # the listen queue is full for a moment


def main(mode, count, port, path):
    raise_file_limit()
    count, port = int(count), int(port)
    clients = []
    announced = False
    while True:
        started = time.monotonic()
        alive = []
        for client in clients:
            if client.step():
                alive.append(client)
            else:
                client.close()
        clients = alive
        while len(clients) < count:
            clients.append(open_client(mode, port, path))
        time.sleep(max(0.0, STEP_SECONDS - (time.monotonic() - started)))
        if not announced:
            print(f"holding {count}", flush=True)
            announced = True

if __name__ == "__main__":
    main(*sys.argv[1:5])
