"""Hostile HTTP clients against the test host: under a low descriptor limit a
connection flood of the HTTP port and of the peer port, a client that sends one byte a second and two dozen
wrong-password clients; and a 32 MiB batch of empty requests.
Usage: test_http_limits.py <path of tavrin-testnode> [unittest arguments]"""

import errno
import json
import os
import socket
import sys
import threading
import time
import unittest

from testnode import TestNode, basic, free_port, listening_args

BINARY = None

NOFILE = 128  # the server then holds at most 32 connections
TIMEOUT = 3  # -rpcservertimeout


def flood(port, seconds, hold):
    """Opens connections as fast as it can for `seconds`, holding the last
    `hold` of them open, and closes them all at the end. (Each connection the
    peer port takes costs a peer's set-up, so the peer port's flood holds all
    of its connections: it shows the server at its limits, not the cost of
    peers coming and going.)"""
    held = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", port))
        if err not in (0, errno.EINPROGRESS, errno.EAGAIN):
            s.close()
            time.sleep(0.01)
            continue
        held.append(s)
        if len(held) > hold:
            held.pop(0).close()
    for s in held:
        s.close()


class HostileClientTest(unittest.TestCase):
    def setUp(self):
        self.p2p_port = free_port()
        self.node = TestNode(BINARY, ["-rpcservertimeout=%d" % TIMEOUT], nofile=NOFILE,
                             peer_args=listening_args(self.p2p_port))
        self.addCleanup(self.node.cleanup)
        self.node.start()
        self.auth = basic(self.node.cookie())

    def authenticated_ok(self, within):
        status, _, body, elapsed = self.node.rpc("testecho", ["x"], auth=self.auth)
        self.assertEqual((status, json.loads(body)["result"]), (200, ["x"]))
        self.assertLess(elapsed, within)

    def connection_flood(self, port, hold):
        log_size = self.node.log_size()
        cpu = self.node.cpu_seconds()
        flood(port, 2.0, hold)
        self.assertLess(self.node.cpu_seconds() - cpu, 0.2)
        # The node's other lines (its dials of the dead validator port) come
        # and go meanwhile; the flood's are those of the servers' accepts.
        accept_lines = [line for line in self.node.log(log_size).splitlines() if "accept" in line]
        self.assertLessEqual(len(accept_lines), 3, accept_lines)
        # The flood's connections close as the server reads their ends.
        deadline = time.monotonic() + 10
        while True:
            try:
                self.authenticated_ok(within=2.0)
                break
            except (AssertionError, OSError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.authenticated_ok(within=1.0)

    def one_byte_a_second(self):
        data = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + b"{" * 100
        with socket.create_connection(("127.0.0.1", self.node.port)) as s:
            s.settimeout(0.05)
            start = time.monotonic()
            closed = None
            for byte in data:
                try:
                    s.sendall(bytes([byte]))
                    if s.recv(100) == b"":
                        closed = time.monotonic() - start
                        break
                except socket.timeout:
                    pass
                except OSError:
                    closed = time.monotonic() - start
                    break
                time.sleep(0.95)
                if time.monotonic() - start > 3 * TIMEOUT:
                    break
        self.assertIsNotNone(closed, "still open after %d s" % (3 * TIMEOUT))
        self.assertGreater(closed, TIMEOUT - 0.5)
        self.assertLess(closed, TIMEOUT + 2.5)
        self.authenticated_ok(within=1.0)

    def wrong_passwords(self):
        stop = threading.Event()
        statuses = []

        def guesser():
            conn = self.node.connection()
            try:
                while not stop.is_set():
                    statuses.append(self.node.request(body="{}", auth=basic("__cookie__:wrong"), conn=conn)[0])
            finally:
                conn.close()
        guessers = [threading.Thread(target=guesser) for _ in range(24)]
        for t in guessers:
            t.start()
        try:
            time.sleep(0.5)
            for _ in range(10):
                self.authenticated_ok(within=1.0)
                time.sleep(0.1)
        finally:
            stop.set()
            for t in guessers:
                t.join()
        self.assertEqual(set(statuses), {401})

    def test_hostile_clients_under_low_descriptor_limit(self):
        cases = [
            ("a 2 s connection flood of the HTTP port costs little and leaves the server serving",
             lambda: self.connection_flood(self.node.port, hold=10000)),
            ("a 2 s connection flood of the peer port costs little and leaves the server serving",
             lambda: self.connection_flood(self.p2p_port, hold=100000)),
            ("a client sending one byte a second is closed after the time-out", self.one_byte_a_second),
            ("24 wrong-password clients leave the workers free", self.wrong_passwords),
        ]
        for name, case in cases:
            with self.subTest(case=name):
                case()
        self.assertEqual(self.node.stop(), 0)


class LargeBatchTest(unittest.TestCase):
    def test_batch_of_empty_requests_within_memory(self):
        # The batch makes tens of millions of allocations: under the address
        # sanitizer they keep no allocation traces and a small quarantine, as
        # the long-chain generator's do (bounds and use-after-free checks stay).
        asan = os.environ.get("ASAN_OPTIONS", "")
        node = TestNode(BINARY, [], env={"ASAN_OPTIONS": asan + ":malloc_context_size=0:quarantine_size_mb=16"})
        self.addCleanup(node.cleanup)
        node.start()
        count = (33554432 - 1) // 3  # 11,184,810 "{}" with commas and brackets: 33,554,431 bytes
        body = b"[" + b",".join([b"{}"] * count) + b"]"
        self.assertLessEqual(len(body), 33554432)
        one = b'{"result":null,"error":{"code":-32600,"message":"Missing method"},"id":null}'

        conn = node.connection(timeout=600)
        conn.request("POST", "/", body=body, headers={"Authorization": basic(node.cookie())})
        del body
        resp = conn.getresponse()
        self.assertEqual((resp.status, resp.getheader("Content-Type")), (200, "application/json"))
        total, head, tail = 0, b"", b""
        while True:
            chunk = resp.read(1 << 20)
            if not chunk:
                break
            if len(head) < 200:
                head += chunk[:200]
            tail = (tail + chunk)[-200:]
            total += len(chunk)
        conn.close()
        self.assertEqual(total, 1 + count * len(one) + (count - 1) + 2)
        self.assertTrue(head.startswith(b"[" + one + b"," + one), head[:100])
        self.assertTrue(tail.endswith(b"," + one + b"]\n"), tail[-100:])
        self.assertLess(node.peak_rss_kib(), 1 << 20)
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
