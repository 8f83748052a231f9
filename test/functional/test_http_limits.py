"""Hostile HTTP clients against the test host: under a low descriptor limit a
connection flood of the HTTP port and of the peer port, a client that sends one byte a second and two dozen
wrong-password clients; a 4 MiB batch of empty requests; requests at the
edge of the value budget; and heads at the edges of what the server reads
(many header lines, lengths of zero, a refused HEAD, the largest REST body).
Usage: test_http_limits.py <path of tavrin-testnode> [unittest arguments]"""

import contextlib
import errno
import http.client
import json
import multiprocessing
import os
import random
import re
import socket
import statistics
import sys
import threading
import time
import unittest

from testnode import (EVENT_TIMEOUT, TestNode, basic, free_port, listening_args, raw_exchange, short_chain_dir, wait_log_re,
                      wait_until)

BINARY = None

NOFILE = 128  # the server then holds at most 32 connections
TIMEOUT = 3  # -rpcservertimeout
SLOW_READER_GRACE = 2  # how long the reply of a connection picked to give way may take to be written
SLOT_TENURE = 3  # how long a busy connection without credentials keeps its slot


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


def connecting(port, count):
    """`count` sockets connecting to the port without waiting for it."""
    sockets = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sockets.append(s)
    return sockets


def send_and_read(s, request):
    """Sends request on s and returns what the server sends back until it
    closes the connection (a reset, or a time-out that only a hang meets,
    ends it too)."""
    reply = b""
    try:
        s.sendall(request)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    return reply


def flood_until(port, stop, hold):
    """flood() in rounds of a second until `stop` is set: connections opened
    as fast as they can be, the last `hold` of them held open."""
    while not stop.is_set():
        flood(port, 1.0, hold)


class HostileClientTest(unittest.TestCase):
    def setUp(self):
        self.p2p_port = free_port()
        self.node = self.start_node([], peer_args=listening_args(self.p2p_port))
        self.auth = basic(self.node.cookie())

    def start_node(self, args, **options):
        """A node under the low descriptor limit, with the short time-out."""
        node = TestNode(BINARY, ["-rpcservertimeout=%d" % TIMEOUT] + args, nofile=NOFILE, **options)
        self.addCleanup(node.cleanup)
        node.start()
        return node

    def authenticated_ok(self):
        """Seconds an authenticated call took."""
        status, _, body, elapsed = self.node.rpc("testecho", ["x"], auth=self.auth)
        self.assertEqual((status, json.loads(body)["result"]), (200, ["x"]))
        return elapsed

    def connection_flood(self, port, hold):
        log_size = self.node.log_size()
        flood(port, 2.0, hold)
        # The flood's connections close as the server reads their ends; the
        # server serves again before anything else is checked, so that what
        # follows does not meet the flood's remains.
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            try:
                self.authenticated_ok()
                break
            except (AssertionError, OSError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.authenticated_ok()
        # The next case meets a settled node: none of the flood's connections
        # still held or waiting to be accepted, whose descriptors or slots it
        # would otherwise compete with.
        wait_until(lambda: not [local for state, local, _, queued in self.node.tcp_sockets()
                                if local[1] == port and (state != "0A" or queued)],
                   "the flood's connections closed")
        # Every line the flood made is written by now, those of the
        # connections taken after it too. The node's other lines (its dials
        # of the dead validator port) come and go meanwhile; the flood's are
        # those of the servers' accepts.
        accept_lines = [line for line in self.node.log(log_size).splitlines() if "accept" in line]
        self.assertLessEqual(len(accept_lines), 3, accept_lines)

    def one_byte_a_second(self):
        # The time-out counts from the request's start, not from its last
        # byte: the server closes the connection before the request is whole
        # and without an answer, and logs that its time-out closed it (not
        # that it gave way to others). It has a node of its own, which logs
        # its HTTP connections' closes ("-debug=http"): the shared node's
        # floods count the lines of the default log.
        node = self.start_node(["-debug=http"])
        data = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + b"{" * 100
        since = node.log_size()
        sent = 0
        answer = b""
        closed = False
        # From before the connect: the server's time-out starts after it.
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT) as s:
            client_port = s.getsockname()[1]
            s.settimeout(0.05)
            for byte in data:
                try:
                    s.sendall(bytes([byte]))
                    sent += 1
                    chunk = s.recv(100)
                    answer += chunk
                    if chunk == b"":
                        closed = True
                        break
                except socket.timeout:
                    pass
                except OSError:
                    closed = True
                    break
                time.sleep(0.95)
            elapsed = time.monotonic() - start
            if not closed:
                s.settimeout(EVENT_TIMEOUT)
                try:
                    while True:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                except OSError:
                    pass
        self.assertTrue(closed, "the whole request went through: %r" % answer[:100])
        self.assertLess(sent, len(data))
        self.assertEqual(answer, b"")
        # Each close of a connection logs its reason with the client's
        # address; this one's, once, is the time-out's.
        closing = r"Closing the (?:idle )?connection of 127\.0\.0\.1:%d(?!\d)[^\n]*" % client_port
        wait_log_re(node, closing, since)
        self.assertEqual(re.findall(closing, node.log(since)),
                         ["Closing the connection of 127.0.0.1:%d: its request is not complete after %d seconds"
                          % (client_port, TIMEOUT)])
        # Not before the time-out (a busy machine only makes this later). The
        # server's clock may lag a tick behind this one.
        self.assertGreater(elapsed, TIMEOUT - 0.1, node.log(since))
        status, _, body, _ = node.rpc("testecho", ["x"])
        self.assertEqual((status, json.loads(body)["result"]), (200, ["x"]))
        self.assertEqual(node.stop(), 0)

    def wrong_passwords(self):
        stop = threading.Event()
        statuses = []
        guesses = []

        def guesser():
            conn = self.node.connection()
            try:
                while not stop.is_set():
                    status, _, _, elapsed = self.node.request(body="{}", auth=basic("__cookie__:wrong"), conn=conn)
                    statuses.append(status)
                    guesses.append(elapsed)
            finally:
                conn.close()
        log_size = self.node.log_size()
        start = time.monotonic()
        guessers = [threading.Thread(target=guesser) for _ in range(24)]
        for t in guessers:
            t.start()
        calls = []
        try:
            time.sleep(0.5)
            for _ in range(10):
                calls.append(self.authenticated_ok())
                time.sleep(0.1)
        finally:
            stop.set()
            for t in guessers:
                t.join()
        self.assertEqual(set(statuses), {401})
        # The log takes 100 wrong passwords in 10 s and then one line for the
        # rest of the 10 s (a slow run may span more such windows). Each line
        # is written before its guess is answered.
        windows = 1 + int((time.monotonic() - start) // 10)
        self.assertGreater(len(statuses), 100 * windows)
        lines = self.node.log(log_size).splitlines()
        attempts = [line for line in lines if "incorrect password attempt from" in line]
        unlogged = [line for line in lines if "more incorrect password attempts; the rest of this 10 s are not logged" in line]
        self.assertLessEqual(len(attempts), 100 * windows)
        self.assertIn(len(unlogged), range(1, windows + 1))
        # Each wrong password is answered after a pause. Were the pauses
        # served by the workers, the calls would wait behind the guesses and
        # take about as long as they do: measured against the guesses of the
        # same run, the calls take a fraction of their time.
        self.assertLess(statistics.median(calls), 0.5 * statistics.median(guesses), (calls, guesses[:20]))

    def test_hostile_clients_under_low_descriptor_limit(self):
        cases = [
            ("a 2 s connection flood of the HTTP port logs little and leaves the server serving",
             lambda: self.connection_flood(self.node.port, hold=10000)),
            ("a 2 s connection flood of the peer port logs little and leaves the server serving",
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
        # An eighth of the largest body (32 MiB, which takes the sanitized
        # host a quarter of an hour): 1,398,101 "{}" with commas and brackets.
        # The bound below is per byte of the batch, so a server that keeps
        # more per element than it allows breaks it at this size as at any
        # larger one. In a run here the host grew by about 9 times the body
        # (about 6 times at 8 MiB: some 25 MiB do not depend on the batch).
        count = (33554432 // 8 - 1) // 3
        body = b"[" + b",".join([b"{}"] * count) + b"]"
        self.assertLessEqual(len(body), 33554432 // 8)
        body_bytes = len(body)
        rss_before = node.vmrss_kib()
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
        # The memory the batch takes grows with it, by at most 32 times its
        # size (1 GiB for the largest body).
        grown_kib = node.peak_rss_kib() - rss_before
        self.assertLess(grown_kib * 1024, 32 * body_bytes, (grown_kib, body_bytes))
        self.assertEqual(node.stop(), 0)


class ValueBudgetEdgeTest(unittest.TestCase):
    def test_requests_at_the_edge_of_the_value_budget(self):
        # A request of 2,097,152 values (its object, method, params and id,
        # and the zeros) is read whole, here to find no such method; one value
        # more is refused unread. Alone, and as the element of a batch.
        node = TestNode(BINARY, [])
        self.addCleanup(node.cleanup)
        node.start()
        auth = basic(node.cookie())
        limit = 2097152
        cases = [
            (limit, 404, {"code": -32601, "message": "Method not found"}),
            (limit + 1, 500, {"code": -32700, "message": "Parse error: a request may hold at most %d JSON values" % limit}),
        ]
        for values, status, error in cases:
            request = '{"method":"nosuch","params":[' + ",".join(["0"] * (values - 4)) + '],"id":9}'
            with self.subTest(values=values):
                got_status, _, body, _ = node.request(body=request, auth=auth)
                self.assertEqual((got_status, json.loads(body)["error"]), (status, error))
                got_status, _, body, _ = node.request(body="[" + request + "]", auth=auth)
                self.assertEqual((got_status, [reply["error"] for reply in json.loads(body)]), (200, [error]))
        self.assertEqual(node.stop(), 0)


class ClientsWithoutCredentialsTest(unittest.TestCase):
    """Allowed clients without credentials: their connections, their
    pipelined requests and their log lines cost a bounded share while honest
    calls are served."""
    SERVER_TIMEOUT = 30  # the default -rpcservertimeout

    def start_node(self, args, nofile=NOFILE, chain=None):
        # Under the address sanitizer, a small quarantine of freed memory:
        # the resident set then follows what the node holds.
        asan = os.environ.get("ASAN_OPTIONS", "")
        node = TestNode(BINARY, ["-debug=http", "-rest"] + args, nofile=nofile,
                        env={"ASAN_OPTIONS": asan + ":quarantine_size_mb=16"})
        self.addCleanup(node.cleanup)
        if chain:
            node.copy_chain(chain)
        node.start()
        return node

    def honest_calls(self, node, count):
        """Seconds each of `count` getblockcount calls took."""
        times = []
        for _ in range(count):
            status, _, body, elapsed = node.rpc("getblockcount")
            self.assertEqual((status, json.loads(body)["error"]), (200, None))
            times.append(elapsed)
        return times

    def late_call(self, node, wait):
        """What the server sends back to a call sent `wait` seconds after its
        connection opened, with 64 idle connections opened right behind it."""
        call = b'{"method":"getblockcount","params":[],"id":1}'
        request = (b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n"
                   b"Connection: close\r\n\r\n%s" % (basic(node.cookie()).encode(), len(call), call))
        with socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT) as s:
            opened = time.monotonic()
            behind = connecting(node.port, 64)
            try:
                time.sleep(max(0, opened + wait - time.monotonic()))
                return send_and_read(s, request)
            finally:
                for b in behind:
                    b.close()

    def test_connections_without_a_passed_head_give_way(self):
        node = self.start_node([])
        floods = [
            # A third of a head from loopback, held.
            ("half heads", b"POST / HTTP/1.1\r\nHost: x\r\nAuthor"),
            # A whole head without credentials, its 401 never read nor the
            # connection closed.
            ("refused clients holding on", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"),
        ]
        for name, data in floods:
            with self.subTest(flood=name):
                held = []
                log_size = node.log_size()
                try:
                    # Ten times the server's slots; those the listener's
                    # queue does not take yet connect as the server accepts.
                    held += connecting(node.port, 300)
                    time.sleep(0.5)
                    for s in held:
                        try:
                            s.send(data)
                        except OSError:
                            pass  # not connected yet, or closed already
                    # Each honest call was answered after the whole time-out
                    # when such connections held the slots; now in a small
                    # share of it, however busy the machine, as the flood's
                    # connections give way (not at their head deadline).
                    times = self.honest_calls(node, 4)
                    self.assertLess(max(times), self.SERVER_TIMEOUT / 4, times)
                    flood_ports = {s.getsockname()[1] for s in held}
                    gave_way = [int(port) for port in re.findall(
                        r"Closing the connection of 127\.0\.0\.1:(\d+) to make room: no head of it has passed",
                        node.log(log_size))]
                    self.assertTrue(gave_way)
                    self.assertEqual([port for port in gave_way if port not in flood_ports], [])
                    # A client that sends 30 ms after connecting, with more of
                    # the flood right behind it, is answered: a connection
                    # gives way only once it has been open a while.
                    self.assertTrue(self.late_call(node, 0.03).startswith(b"HTTP/1.1 200 OK\r\n"))
                finally:
                    for s in held:
                        s.close()
        # However many gave way, the slots are as many as ever.
        node.check_rpc_slots()
        self.assertEqual(node.stop(), 0)

    def test_a_call_that_runs_is_answered_under_the_give_way(self):
        # Honest clients connect, wait 95 to 130 ms (about when a connection
        # may be picked to give way) and send a call with a side effect (a
        # new address under a label of the call's own) while a flood of idle
        # connections keeps the slots full and churning: a
        # client whose connection gave way sees a close, and its call must
        # not have run (its client would repeat it). A connection picked to
        # give way whose head passed before it closed is spared; it has been
        # answered 200.
        node = self.start_node([])
        auth = basic(node.cookie()).encode()
        stop = multiprocessing.Event()
        flooder = multiprocessing.Process(target=flood_until, args=(node.port, stop, 100))
        flooder.start()
        outcomes = {}

        def client(n):
            rnd = random.Random(n)
            for i in range(12):
                label = "ev%d_%d" % (n, i)
                body = json.dumps({"method": "getnewaddress", "params": [label], "id": 1}).encode()
                request = (b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n"
                           b"Connection: close\r\n\r\n%s" % (auth, len(body), body))
                try:
                    s = socket.create_connection(("127.0.0.1", node.port), timeout=10)
                except OSError:
                    continue  # never connected: nothing sent
                with s:
                    s.settimeout(EVENT_TIMEOUT)
                    time.sleep(rnd.uniform(0.095, 0.13))
                    outcomes[label] = send_and_read(s, request)
        try:
            time.sleep(0.5)
            clients = [threading.Thread(target=client, args=(n,)) for n in range(16)]
            for t in clients:
                t.start()
            for t in clients:
                t.join()
        finally:
            stop.set()
            flooder.join()
        status, _, body, _ = node.rpc("listaccounts")
        self.assertEqual(status, 200)
        labels = json.loads(body)["result"]
        closed = sorted(label for label, reply in outcomes.items() if reply == b"")
        answered = sorted(label for label, reply in outcomes.items() if reply.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertEqual(sorted(closed + answered), sorted(outcomes), outcomes)
        # The give-way met the honest clients, and some got through.
        self.assertTrue(closed and answered, (len(closed), len(answered)))
        self.assertEqual([label for label in closed if label in labels], [])
        self.assertEqual([label for label in answered if label not in labels], [])
        # However many gave way or were spared, the slots are as many as ever.
        node.check_rpc_slots()
        self.assertEqual(node.stop(), 0)

    def test_idle_connections_after_rest_requests_give_way(self):
        # 1024 descriptors: 256 slots. Four authenticated keep-alive clients
        # and then 252 clients of one REST request each (no credentials
        # needed), all idle, hold them all. Honest calls get in as idle REST
        # connections give way, not when their keep-alive time-out (30 s)
        # ends; the authenticated clients, accepted first, keep theirs.
        node = self.start_node([], nofile=1024)
        held = []
        try:
            for n in range(256):
                conn = node.connection()
                if n < 4:
                    status = node.rpc("getblockcount", conn=conn)[0]
                else:
                    status = node.request("GET", "/rest/chaininfo.json", conn=conn)[0]
                self.assertEqual(status, 200)
                held.append(conn)
            ports = [conn.sock.getsockname()[1] for conn in held]
            log_size = node.log_size()
            times = self.honest_calls(node, 4)
            self.assertLess(max(times), self.SERVER_TIMEOUT / 4, times)
            gave_way = [int(port) for port in re.findall(
                r"Closing the idle connection of 127\.0\.0\.1:(\d+) to make room", node.log(log_size))]
            # Each call's connection, closed after it, leaves its slot to the next.
            self.assertGreaterEqual(len(gave_way), 1)
            self.assertEqual([port for port in gave_way if port not in ports[4:]], [], (gave_way, ports[:4]))
            for conn in held[:4]:
                self.assertEqual(node.rpc("getblockcount", conn=conn)[0], 200)
        finally:
            for conn in held:
                conn.close()
        self.assertEqual(node.stop(), 0)

    def test_a_reply_written_out_lets_its_connection_give_way(self):
        # One worker, held by a call until the test releases it, while 255
        # REST requests, each on a connection of its own, wait for it: all
        # 256 slots are taken by connections with a request running, none may
        # give way, and the server stops accepting. A new client connects
        # then, and the hold is released. Once the replies are written out,
        # their connections are idle, and the new client gets in as one of
        # them gives way, not when one's keep-alive time-out (30 s) ends.
        # Nothing else happens on the server meanwhile: the written replies
        # themselves must let it look again.
        node = self.start_node(["-rpcthreads=1", "-rpcworkqueue=512"], nofile=1024)
        auth = basic(node.cookie()).encode()
        release = os.path.join(node.datadir, "release")
        call = b'{"method":"getblockcount","params":[],"id":1}'
        post = b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s"
        log_size = node.log_size()
        # The hold has the worker before any REST request is queued.
        held = [node.hold_worker(release)]
        try:
            for _ in range(255):
                s = socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
                s.sendall(b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n")
                held.append(s)
            rest_ports = {s.getsockname()[1] for s in held[1:]}
            # Every request has been read before the new client connects: a
            # connection the kernel still held back from accept would take
            # the slot the new client must get by a give-way.
            received = re.compile(r"Received a GET request for /rest/chaininfo\.json from 127\.0\.0\.1:(\d+)")
            deadline = time.monotonic() + EVENT_TIMEOUT
            while {int(port) for port in received.findall(node.log(log_size))} != rest_ports:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            log_size = node.log_size()
            # A connection closed to make room for another ran nothing: sent again.
            request = (post % (auth, len(call), call)).replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n", 1)
            reply = b""
            for attempt in range(5):
                with socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT) as s:
                    s.sendall(request)
                    if attempt == 0:
                        open(release, "w").close()
                    reply = send_and_read(s, b"")
                if reply:
                    break
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
            gave_way = [int(port) for port in re.findall(
                r"Closing the idle connection of 127\.0\.0\.1:(\d+) to make room", node.log(log_size))]
            self.assertTrue(gave_way)
            self.assertEqual([port for port in gave_way if port not in rest_ports], [])
        finally:
            for s in held:
                s.close()
        self.assertEqual(node.stop(), 0)

    def queue_rest(self, node, requests):
        """A connection for each of `requests` (the bytes each sends at
        once: REST requests), returned once the first request of each has
        been read and waits for the worker."""
        log_size = node.log_size()
        connections = []
        for request in requests:
            s = socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
            s.sendall(request)
            connections.append(s)
        ports = {s.getsockname()[1] for s in connections}
        received = re.compile(r"Received a GET request for /rest/chaininfo\.json from 127\.0\.0\.1:(\d+)")
        wait_until(lambda: {int(port) for port in received.findall(node.log(log_size))} == ports,
                   "every REST request read")
        return connections

    def test_a_connection_picked_to_give_way_that_turns_busy_is_spared(self):
        # 32 slots: a call holding the only worker and 30 REST requests
        # queued behind it, each on a connection of its own, take 31 of them;
        # busy, they are picked only after an idle one. The other is C's,
        # idle, which may give way until its request comes. The node is
        # stopped while newcomers connect and C sends, so that its event loop
        # meets them in one pass, in order:
        # - the newcomers first: the first is accepted over the limit and
        #   picks C to give way; C's request, read in the same pass, makes it
        #   a connection that may not, and at its close C is spared and the
        #   newcomer gives way in its place, while the second (a call) waits
        #   to be accepted;
        # - C's whole request first, on a connection old enough to give way:
        #   no connection may give way any longer, and the newcomer waits.
        # Either way the node then holds those 32 connections and no more. A
        # spared C whose body never comes whole is closed at its deadline;
        # every reply of a request at the worker arrives whole, and the
        # waiting call is answered once the worker is free.
        node = self.start_node(["-rpcthreads=1", "-rpcworkqueue=64", "-rpcservertimeout=%d" % TIMEOUT])
        slots, _ = node.http_slots()
        auth = basic(node.cookie()).encode()
        call = b'{"method":"getblockcount","params":[],"id":1}'
        post = b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n%s\r\n%s"
        rest = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"
        rows = [
            # C's bytes, the rest of its body, whether they come after the newcomers
            ("a call whose body is still to come", post % (auth, 20, b"", b"{"), b" " * 18 + b"}", True),
            ("a REST request", rest, b"", True),
            ("a REST request before the newcomer", rest, b"", False),
        ]
        full = "HTTP: %d connections open, accepting more once one closes" % slots
        for n, (name, request, trickled, picked) in enumerate(rows):
            with self.subTest(case=name):
                release = os.path.join(node.datadir, "release%d" % n)
                held = [node.hold_worker(release)]
                newcomers = []
                try:
                    held += self.queue_rest(node, [rest] * (slots - 3))
                    c = socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
                    held.append(c)
                    port = c.getsockname()[1]
                    wait_until(lambda: port in node.rpc_connections(), "C accepted")
                    # The last REST request fills the slots once C is older
                    # than the give-way age (and younger than its head
                    # deadline): the server listens on, C may give way.
                    time.sleep(0.3)
                    held += self.queue_rest(node, [rest])
                    log_size = node.log_size()
                    with node.stopped():
                        if not picked:
                            c.sendall(request)
                        else:
                            newcomers.append(socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT))
                        caller = socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
                        caller.sendall(post % (auth, len(call), b"Connection: close\r\n", call))
                        newcomers.append(caller)
                        if picked:
                            c.sendall(request)
                    wait_log_re(node, full, log_size)
                    if picked:
                        idle = newcomers[0].getsockname()[1]
                        wait_log_re(node, r"Closing the connection of 127\.0\.0\.1:%d to make room" % idle, log_size)
                        wait_until(lambda: idle not in node.rpc_connections(), "the newcomer closed")
                    # C (unless closed meanwhile) and the 31 before it.
                    self.assertEqual(set(node.rpc_connections()) - {s.getsockname()[1] for s in held}, set())
                    if trickled:
                        # A byte every half second: past the time-out, well
                        # before the body is whole.
                        c.settimeout(0.5)
                        closed = False
                        for byte in trickled:
                            try:
                                c.sendall(bytes([byte]))
                                closed = c.recv(100) == b""
                            except socket.timeout:
                                continue
                            except OSError:
                                closed = True
                            if closed:
                                break
                        self.assertTrue(closed)
                        self.assertTrue(node.wait_log("Closing the connection of 127.0.0.1:%d: its request is not "
                                                      "complete after %d seconds" % (port, TIMEOUT), log_size))
                        held.remove(c)
                    open(release, "w").close()
                    self.assertEqual([status for status, _ in read_replies(held[0])], ["HTTP/1.1 200 OK"])
                    for s in held[1:]:
                        self.assertEqual([(status, json.loads(body)["chain"]) for status, body in read_replies(s)],
                                         [("HTTP/1.1 200 OK", "regtest")])
                    replies = split_replies(send_and_read(caller, b""))
                    self.assertEqual([(status, json.loads(body)["error"]) for status, _, body in replies],
                                     [("HTTP/1.1 200 OK", None)])
                finally:
                    open(release, "w").close()
                    for s in held + newcomers:
                        s.close()
                wait_until(lambda: not node.rpc_connections(), "every connection of the case closed")
        self.assertEqual(node.stop(), 0)

    def test_a_connection_giving_way_at_its_reply_ends_after_it_unless_it_shows_credentials(self):
        # 32 slots: 30 idle keep-alive callers with credentials (never to give
        # way), a call holding the only worker and P, whose request waits for
        # the worker; P, busy, may give way once open its tenure. A newcomer
        # with a call connects, and the hold is released either at once (P
        # turns idle at its reply, which lets the newcomer in, well before
        # P's tenure ends) or once the newcomer has got in at the end of P's
        # tenure (P is picked while busy and closes after its reply). Either
        # way P's stream ends right after its reply and the node lets P go
        # within the grace of its lingering close, while the hold's
        # connection, idle since its reply just before P's, is kept to the
        # time-out (30 s); libevent would have read P's next request. A P
        # that has shown valid credentials, in a call sent behind its reply
        # once picked, is spared instead: that call is answered, and P stays.
        tenure = 3  # how long a busy connection without credentials keeps its slot
        node = self.start_node(["-rpcthreads=1"], chain=short_chain_dir())
        slots, _ = node.http_slots()
        large_get, _ = self.large_rest_get(node)
        auth = basic(node.cookie()).encode()
        call = b'{"method":"getblockcount","params":[],"id":1}'
        post = b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n%s\r\n%s"
        rest = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"
        rows = [
            # P's request, what P sends once picked, whether P is picked while busy, P's replies
            ("answered within its tenure", rest, b"", False, 1),
            ("picked at its tenure's end", rest, b"", True, 1),
            ("an HTTP/1.0 client asking for keep-alive",
             b"GET /rest/chaininfo.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", b"", True, 1),
            # The node reads the call once P's reply has started, and P's
            # reply, too large for the kernels' buffers, waits for P to read.
            ("credentials shown once picked", large_get, post % (auth, len(call), b"", call), True, 2),
        ]

        def unread(port):
            """What the node has yet to read of the connection from `port`."""
            return [queued for _, local, remote, queued in node.tcp_sockets()
                    if local == ("127.0.0.1", node.port) and remote[1] == port]

        for n, (name, request, later, picked, count) in enumerate(rows):
            with self.subTest(case=name):
                release = os.path.join(node.datadir, "release%d" % n)
                callers = []
                held = []
                try:
                    for _ in range(slots - 2):
                        callers.append(node.connection())
                        self.assertEqual(node.rpc("getblockcount", conn=callers[-1])[0], 200)
                    held.append(node.hold_worker(release))
                    log_size = node.log_size()
                    opened = time.monotonic()
                    p = self.pipelining_client(node, request)
                    held.append(p)
                    port = p.getsockname()[1]
                    wait_log_re(node, r"Received a GET request for \S+ from 127\.0\.0\.1:%d\n" % port, log_size)
                    newcomer = socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
                    held.append(newcomer)
                    newcomer.sendall(post % (auth, len(call), b"Connection: close\r\n", call))
                    if picked:
                        wait_until(lambda: newcomer.getsockname()[1] in node.rpc_connections(), "the newcomer in")
                    if later:
                        p.sendall(later)
                        wait_until(lambda: unread(port) == [len(later)], "what P sent once picked in the node's socket")
                    open(release, "w").close()
                    if later:
                        wait_until(lambda: unread(port) == [0], "what P sent once picked read")
                    self.assertEqual([status for status, _ in read_replies(held[0])], ["HTTP/1.1 200 OK"])
                    replies = read_replies(p, 2)
                    self.assertEqual([status.split(" ", 1)[1] for status, _ in replies], ["200 OK"] * count)
                    answer = split_replies(send_and_read(newcomer, b""))
                    if not picked:
                        # Not let in by the look the node takes at the end of P's tenure.
                        self.assertLess(time.monotonic() - opened, tenure)
                    self.assertEqual([(status, json.loads(body)["error"]) for status, _, body in answer],
                                     [("HTTP/1.1 200 OK", None)])
                    if count == 2:
                        self.assertIsNone(json.loads(replies[1][1])["error"])
                        p.sendall(post % (auth, len(call), b"", call))
                        self.assertEqual([status for status, _ in read_replies(p)], ["HTTP/1.1 200 OK"])
                    else:
                        self.assertTrue(node.wait_log("Closing the idle connection of 127.0.0.1:%d to make room"
                                                      % port, log_size))
                        holder = held[0].getsockname()[1]
                        wait_until(lambda: not {port, holder} <= set(node.rpc_connections()), "P or the hold closed")
                        self.assertEqual({port, holder} & set(node.rpc_connections()), {holder})
                finally:
                    open(release, "w").close()
                    for s in held:
                        s.close()
                    for conn in callers:
                        conn.close()
                wait_until(lambda: not node.rpc_connections(), "every connection of the case closed")
        self.assertEqual(node.stop(), 0)

    def test_rest_requests_at_a_worker_are_answered_under_the_give_way(self):
        # One worker, held by a call until released, and 16 REST clients
        # whose request waits for it, half of them with a second request,
        # whole, sent with the first. Ten times the slots of idle connections
        # then keep them full and churning, also while the hold is released
        # and the replies leave: a connection without credentials whose
        # request is at the worker is answered whole; the request waiting
        # behind it is answered too, unless the connection, once open its
        # tenure, gave way between the two replies (then the node says so).
        node = self.start_node(["-rpcthreads=1", "-rpcworkqueue=64"])
        release = os.path.join(node.datadir, "release")
        rest = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"
        held = [node.hold_worker(release)]
        flood = []
        try:
            held += self.queue_rest(node, [rest] * 8 + [rest * 2] * 8)
            log_size = node.log_size()
            flood += connecting(node.port, 320)
            wait_log_re(node, r"Closing the connection of 127\.0\.0\.1:\d+ to make room", log_size)
            open(release, "w").close()
            self.assertEqual([status for status, _ in read_replies(held[0])], ["HTTP/1.1 200 OK"])
            for n, s in enumerate(held[1:]):
                count = 1 if n < 8 else 2
                replies = [(status, json.loads(body)["chain"]) for status, body in read_replies(s, count)]
                if len(replies) == 1 and count == 2:
                    self.assertTrue(node.wait_log("Closing the idle connection of 127.0.0.1:%d to make room"
                                                  % s.getsockname()[1], log_size), replies)
                    count = 1
                self.assertEqual(replies, [("HTTP/1.1 200 OK", "regtest")] * count)
        finally:
            open(release, "w").close()
            for s in held + flood:
                s.close()
        node.check_rpc_slots()
        self.assertEqual(node.stop(), 0)

    def honest_caller(self, node):
        """A kept-alive connection of a client with credentials whose call
        has been read; it runs once a worker is free."""
        call = b'{"method":"getblockcount","params":[],"id":1}'
        log_size = node.log_size()
        s = socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s"
                  % (basic(node.cookie()).encode(), len(call), call))
        wait_log_re(node, r"Received a POST request for / from 127\.0\.0\.1:%d\n" % s.getsockname()[1], log_size)
        return s

    def test_busy_connections_give_way_last_and_go_after_their_reply(self):
        # 32 slots, one worker; clients with credentials come when the slots
        # are full, each keeping its connection. The read and write time-out
        # is ten minutes: no case waits for it.
        node = self.start_node(["-rpcthreads=1", "-rpcworkqueue=128", "-rpcservertimeout=600"],
                               chain=short_chain_dir())
        slots, _ = node.http_slots()
        get, large = self.large_rest_get(node)
        rest = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"

        def idle_ones_first(held, release, at_worker, past_tenure):
            # Busy connections without credentials, accepted first, and idle
            # ones accepted after them and open past the give-way age; three
            # callers come one after another. The three oldest idle
            # connections give way (their streams end); every busy one keeps
            # its slot, gets its reply whole and is answered again on the same
            # connection. Busy are REST requests waiting for the worker, held,
            # beside REST requests whose bodies are still to come; or one
            # large REST reply its client does not read yet, beside kept-alive
            # REST clients answered after it.
            newcomers = 3
            if at_worker:
                held.append(node.hold_worker(release))
                busy = self.queue_rest(node, [rest] * (slots - 1 - newcomers))
            else:
                log_size = node.log_size()
                busy = [self.pipelining_client(node, get)]
                wait_log_re(node, r"Received a GET request for /rest/headers/\S+ from 127\.0\.0\.1:%d\n"
                            % busy[0].getsockname()[1], log_size)
            held += busy
            if past_tenure:
                time.sleep(SLOT_TENURE + 0.5)
            if at_worker:
                idle = [socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT)
                        for _ in range(newcomers)]
                for s in idle:
                    s.sendall(b"POST /rest/getutxos/checkmempool.bin HTTP/1.1\r\nHost: x\r\n"
                              b"Content-Length: 100\r\n\r\n")
            else:
                idle = self.queue_rest(node, [rest] * (slots - 1))
                for s in idle:
                    self.assertEqual(read_replies(s)[0][0], "HTTP/1.1 200 OK")
            held += idle
            # Past the give-way age (a busy machine only makes them older).
            time.sleep(0.3)
            callers = [self.honest_caller(node) for _ in range(newcomers)]
            held += callers
            open(release, "w").close()
            if at_worker:
                self.assertEqual([status for status, _ in read_replies(held[0])], ["HTTP/1.1 200 OK"])
            for s in busy:
                self.assertEqual([body == large or json.loads(body)["chain"] == "regtest"
                                  for _, body in read_replies(s)], [True])
                s.sendall(rest)
                self.assertEqual([status for status, _ in read_replies(s)], ["HTTP/1.1 200 OK"])
            for s in idle[:newcomers]:
                self.assertEqual(s.recv(1), b"")
            for s in callers:
                self.assertEqual([status for status, _ in read_replies(s)], ["HTTP/1.1 200 OK"])

        def probed_goes_after_its_reply(held, release, request):
            # The probed client's REST request waits first in the queue behind
            # a call holding the worker, REST requests of other clients fill
            # the other slots, and a caller comes: the probed connection, the
            # oldest busy one, is picked to give way once past its tenure.
            # The worker released, the node lets that connection go right
            # after a small reply, though its client sends nothing more and
            # keeps its end open; when the grace ends, for a large reply its
            # client never reads.
            held.append(node.hold_worker(release))
            log_size = node.log_size()
            probed = self.pipelining_client(node, request)
            held.append(probed)
            port = probed.getsockname()[1]
            wait_log_re(node, r"Received a GET request for /rest/\S+ from 127\.0\.0\.1:%d\n" % port, log_size)
            held += self.queue_rest(node, [rest] * (slots - 2))
            caller = self.honest_caller(node)
            held.append(caller)
            open(release, "w").close()
            wait_until(lambda: port not in node.rpc_connections(), "the probed connection let go")
            try:
                data = b"".join(iter(lambda: probed.recv(65536), b""))
            except ConnectionResetError:
                data = b""
            self.assertEqual(whole_reply(data) is not None, request == rest)
            self.assertEqual([status for status, _ in read_replies(caller)], ["HTTP/1.1 200 OK"])

        cases = [
            ("REST requests at the worker past their tenure give way after idle ones",
             lambda held, release: idle_ones_first(held, release, True, True)),
            ("a large reply not read, within its tenure, gives way after idle ones",
             lambda held, release: idle_ones_first(held, release, False, False)),
            ("a large reply not read, past its tenure, gives way after idle ones",
             lambda held, release: idle_ones_first(held, release, False, True)),
            ("a connection picked while busy goes right after its small reply",
             lambda held, release: probed_goes_after_its_reply(held, release, rest)),
            ("a connection picked while busy, never reading its large reply, goes when the grace ends",
             lambda held, release: probed_goes_after_its_reply(held, release, get)),
        ]
        for n, (name, case) in enumerate(cases):
            with self.subTest(case=name):
                release = os.path.join(node.datadir, "release%d" % n)
                held = []
                try:
                    case(held, release)
                finally:
                    open(release, "w").close()
                    for s in held:
                        s.close()
                wait_until(lambda: not node.rpc_connections(), "every connection of the case closed")
        self.assertEqual(node.stop(), 0)

    def test_pipelining_client_that_never_reads(self):
        node = self.start_node([])
        request = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"
        big_call = b" " * (30 << 20) + b'{"method":"getblockcount","params":[],"id":1}'
        cases = [
            ("from the connection's start", b""),
            # The server reads a body of 30 MiB whole; the requests pipelined
            # right behind it are bounded again once it has been handed over.
            ("after a call of 30 MiB",
             b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s" % (
                 basic(node.cookie()).encode(), len(big_call), big_call)),
        ]
        for name, first in cases:
            with self.subTest(case=name):
                rss_before = node.vmrss_kib()
                # Sends until the server has taken nothing for 3 s, or 64 MiB:
                # the server holds 32 KiB of it, the kernel's buffers of one
                # connection a few MiB (4.4 MiB in a run here).
                limit = 64 << 20
                sent = 0
                with socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT) as s:
                    s.sendall(first)
                    s.setblocking(False)
                    chunk = request * 1000
                    pending = b""
                    last_progress = time.monotonic()
                    while sent < limit and time.monotonic() - last_progress < 3:
                        pending = pending or chunk
                        try:
                            n = s.send(pending)
                        except BlockingIOError:
                            time.sleep(0.05)
                            continue
                        sent += n
                        pending = pending[n:]
                        last_progress = time.monotonic()
                    self.assertLess(sent, 24 << 20)
                    if not first:
                        # The replies the kernel took meanwhile were made and
                        # freed (in a run here the node grew by 32 MiB,
                        # sanitizer caches included).
                        grown_kib = node.vmrss_kib() - rss_before
                        self.assertLess(grown_kib, 48 << 10, grown_kib)
                    # Once the client reads, the requests behind the bound
                    # (32 KiB, some 700 of them) are answered too.
                    s.setblocking(True)
                    marker = b"HTTP/1.1 200 OK\r\n"
                    replies, tail = 0, b""
                    while replies < 1000:
                        data = s.recv(1 << 16)
                        self.assertNotEqual(data, b"")
                        data = tail + data
                        replies += data.count(marker)
                        tail = data[1 - len(marker):]
        self.assertLess(max(self.honest_calls(node, 2)), self.SERVER_TIMEOUT / 4)
        self.assertEqual(node.stop(), 0)

    def large_rest_get(self, node):
        """A GET whose JSON reply is some 200 KB (the short chain's headers,
        from its first block on), and that reply."""
        status, _, body, _ = node.rpc("getblockhash", [1])
        self.assertEqual(status, 200)
        path = "/rest/headers/2000/%s.json" % json.loads(body)["result"]
        status, _, reply, _ = node.request("GET", path)
        self.assertEqual(status, 200)
        self.assertGreater(len(reply), 100000)
        return b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode(), reply.encode()

    def pipelining_client(self, node, data, sndbuf=None):
        """A narrow connection (see narrow_connection) that has sent data."""
        s = narrow_connection(node.port, sndbuf)
        s.sendall(data)
        return s

    def test_slow_readers_of_rest_replies_give_way(self):
        # 32 slots: 31 clients without credentials that each pipeline 10 REST
        # requests of some 200 KB replies and read them slowly or not at all,
        # and, accepted before them, one that showed valid credentials and
        # reads nothing until the end. An honest call on a new connection
        # gets in as a reader without credentials gives way, its reply having
        # waited a short grace; not when the write time-out (30 s) closes
        # one that never reads, nor when a slow one is done. The client with
        # credentials, first in line but never to give way, then reads every
        # reply whole; so does a client without credentials that reads at a
        # normal pace while the slots are not full.
        node = self.start_node(["-rpcworkqueue=64"], chain=short_chain_dir())
        get, reply = self.large_rest_get(node)
        count = 10
        last = get.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n")
        expected = [("HTTP/1.1 200 OK", reply)] * count

        def replies_of(s):
            """The (status line, body) of each reply s gives until the server closes it."""
            data = b"".join(iter(lambda: s.recv(1 << 16), b""))
            return [(status, body) for status, _, body in split_replies(data)]

        with self.pipelining_client(node, get * (count - 1) + last) as s:
            self.assertEqual(replies_of(s), expected)

        def read_slowly(s, stop):
            # 4 KiB every 0.1 s, some 40 KB/s: a reply takes 5 s.
            s.settimeout(0.5)
            while not stop.is_set():
                try:
                    if not s.recv(4096):
                        return
                except socket.timeout:
                    continue
                except OSError:
                    return
                time.sleep(0.1)

        call = b'{"method":"getblockcount","params":[],"id":1}'
        auth = basic(node.cookie()).encode()
        authenticated = (b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s" %
                         (auth, len(call), call))
        received = re.compile(r"Received a GET request for /rest/headers/\S+ from 127\.0\.0\.1:(\d+)")
        for kind in ("never reads", "reads slowly"):
            with self.subTest(readers=kind):
                log_size = node.log_size()
                stop = threading.Event()
                readers = []
                threads = []
                with self.pipelining_client(node, authenticated + get * (count - 1) + last) as keeper:
                    # Its first reply waits past the grace before the readers
                    # come (a busy machine only makes it wait longer): it is
                    # the first that could be picked, but must not be.
                    wait_log_re(node, r"Received a GET request for /rest/headers/\S+ from 127\.0\.0\.1:%d\n"
                                % keeper.getsockname()[1], log_size)
                    time.sleep(SLOW_READER_GRACE + 1)
                    try:
                        for _ in range(31):
                            readers.append(self.pipelining_client(node, get * count))
                            if kind == "reads slowly":
                                threads.append(threading.Thread(target=read_slowly, args=(readers[-1], stop)))
                                threads[-1].start()
                        ports = {s.getsockname()[1] for s in readers}
                        every = ports | {keeper.getsockname()[1]}
                        wait_until(lambda: {int(port) for port in received.findall(node.log(log_size))} == every,
                                   "every client's first request read")
                        times = self.honest_calls(node, 1)
                        self.assertLess(max(times), self.SERVER_TIMEOUT / 4, times)
                        # The call may be answered before the connection that
                        # gives way to it is closed.
                        wait_log_re(node, r"Closing the connection of 127\.0\.0\.1:\d+ to make room: its reply is "
                                    r"still being written", log_size)
                        gave_way = [int(port) for port in re.findall(
                            r"Closing the connection of 127\.0\.0\.1:(\d+) to make room: its reply is still being "
                            r"written after \d+ seconds", node.log(log_size))]
                        self.assertTrue(gave_way)
                        self.assertEqual([port for port in gave_way if port not in ports], [])
                    finally:
                        stop.set()
                        for t in threads:
                            t.join()
                        for s in readers:
                            s.close()
                    kept = replies_of(keeper)
                self.assertEqual(len(kept), count + 1)
                self.assertEqual((kept[0][0], json.loads(kept[0][1])["error"]), ("HTTP/1.1 200 OK", None))
                self.assertEqual(kept[1:], expected)
        self.assertEqual(node.stop(), 0)

    @contextlib.contextmanager
    def busy_clients(self, node, client, count):
        """Runs `count` threads of client(node, stop) and, once the node holds
        as many connections, yields a list for the callers' connections; on
        leaving, stops the threads and closes those connections."""
        stop = threading.Event()
        threads = [threading.Thread(target=client, args=(node, stop)) for _ in range(count)]
        callers = []
        try:
            for t in threads:
                t.start()
            wait_until(lambda: len(node.rpc_connections()) >= count, "every client connected")
            yield callers
        finally:
            stop.set()
            for t in threads:
                if t.ident is not None:
                    t.join()
            for conn in callers:
                conn.close()

    def test_busy_clients_without_credentials_give_way(self):
        # 32 slots, each held by a client without credentials that keeps its
        # connection busy however it paces itself, connecting again when
        # closed. An authenticated call on a new connection is answered
        # within a quarter of the time-out, over and over, as one of them
        # gives way between its replies (and, at one worker and a queue of
        # two places, finds the queue's place kept for it).
        chaininfo = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"

        def bursts(node, stop):
            # Pipelines some 900 KB of small REST requests, which its send
            # buffer holds while the node does not read them, behind a
            # receive buffer of 4 KiB, and reads at most 16 KiB of their
            # replies once a second: more replies than the kernels' buffers
            # take, so the node always has one of it to write.
            while not stop.is_set():
                try:
                    with self.pipelining_client(node, chaininfo * 20000, sndbuf=1 << 21) as s:
                        s.settimeout(0.2)
                        while not stop.is_set():
                            taken, second = 0, time.monotonic() + 1
                            while taken < 16384 and time.monotonic() < second:
                                try:
                                    chunk = s.recv(16384 - taken)
                                except socket.timeout:
                                    continue
                                if not chunk:
                                    raise ConnectionResetError
                                taken += len(chunk)
                            time.sleep(max(0, second - time.monotonic()))
                except OSError:
                    pass

        def one_after_another(node, stop):
            # One small REST GET after another at full speed.
            while not stop.is_set():
                conn = node.connection(timeout=10)
                try:
                    while not stop.is_set():
                        node.request("GET", "/rest/chaininfo.json", conn=conn)
                except (OSError, http.client.HTTPException):
                    pass
                finally:
                    conn.close()

        rows = [
            ("reads 16 KiB of pipelined replies a second", bursts, []),
            ("one GET after another at full speed", one_after_another, ["-rpcthreads=1", "-rpcworkqueue=2"]),
        ]
        for name, client, args in rows:
            with self.subTest(clients=name):
                node = self.start_node(args)
                slots, _ = node.http_slots()
                with self.busy_clients(node, client, slots) as callers:
                    # Each caller keeps its connection: the next takes the
                    # slot of another client without credentials. Its later
                    # calls find the queue's place kept for them too.
                    for _ in range(8):
                        callers.append(node.connection(timeout=self.SERVER_TIMEOUT / 4))
                        for _ in range(4):
                            status, _, body, _ = node.rpc("getblockcount", conn=callers[-1])
                            self.assertEqual(status, 200, body)
                            self.assertIsNone(json.loads(body)["error"])
                self.assertEqual(node.stop(), 0)

    def test_requests_without_credentials_take_half_the_work_queue(self):
        # One worker, held. Four places in the queue: of four REST requests,
        # two wait and two are refused at once; an authenticated call then
        # still finds a place. One place: of two REST requests one waits,
        # the other refused, and so is the call. Every request that waited is
        # answered.
        rest = b"GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\n\r\n"
        for depth, requests, waiting, call_status in ((4, 4, 2, 200), (1, 2, 1, 500)):
            with self.subTest(depth=depth):
                node = self.start_node(["-rpcthreads=1", "-rpcworkqueue=%d" % depth])
                release = os.path.join(node.datadir, "release")
                held = [node.hold_worker(release)]
                try:
                    refused_since = node.log_size()
                    held += self.queue_rest(node, [rest] * requests)
                    log_size = node.log_size()
                    statuses = []
                    caller = threading.Thread(target=lambda: statuses.append(node.rpc("getblockcount")[0]))
                    caller.start()
                    wait_log_re(node, r"Received a POST request for / from", log_size)
                    if call_status == 500:
                        # Refused at once: the request the call found in the
                        # queue is still there, the worker still held.
                        caller.join(EVENT_TIMEOUT)
                    open(release, "w").close()
                    caller.join()
                    self.assertEqual(statuses, [call_status])
                    self.assertEqual([status for status, _ in read_replies(held[0])], ["HTTP/1.1 200 OK"])
                    replies = sorted(read_replies(s)[0] for s in held[1:])
                    self.assertEqual([status for status, _ in replies], ["HTTP/1.1 200 OK"] * waiting +
                                     ["HTTP/1.1 500 Internal Server Error"] * (requests - waiting))
                    self.assertEqual([body for _, body in replies[waiting:]],
                                     [b"Work queue depth exceeded"] * (requests - waiting))
                    self.assertTrue(node.wait_log("WARNING: request rejected because http work queue depth exceeded",
                                                  refused_since))
                finally:
                    open(release, "w").close()
                    for s in held:
                        s.close()
                self.assertEqual(node.stop(), 0)

    def test_readers_at_a_normal_pace_get_every_reply_whole_while_giving_way(self):
        # 32 slots, each held by a client without credentials that keeps a
        # second request of some 60 KB waiting behind the reply it reads, at
        # a normal pace but behind a receive buffer of 4 KiB (the reply waits
        # in the node as it is read), connecting again when closed.
        # Authenticated calls on new connections make them give way: each
        # reply a reader started it gets whole, its connection closing, if
        # at all, between replies, though its next request came unread.
        node = self.start_node(["-rpcworkqueue=64"], chain=short_chain_dir())
        get, _ = self.large_rest_get(node)
        # Some 60 KB of the same headers.
        get = re.sub(rb"/rest/headers/\d+/", b"/rest/headers/600/", get)
        status, _, expected, _ = node.request("GET", get.split(b" ")[1].decode())
        self.assertEqual(status, 200)
        expected = expected.encode()
        slots, _ = node.http_slots()
        whole, cut = [], []
        ports = set()

        def reader(node, stop):
            while not stop.is_set():
                try:
                    s = self.pipelining_client(node, get * 2)
                except OSError:
                    continue
                ports.add(s.getsockname()[1])
                with s:
                    data = b""
                    try:
                        while not stop.is_set():
                            chunk = s.recv(32768)
                            if not chunk:
                                break
                            data += chunk
                            replies = split_replies(data)
                            if replies and len(replies[0][2]) == int(next(
                                    line.split(":")[1] for line in replies[0][1] if line.startswith("Content-Length"))):
                                whole.append(replies[0][2] == expected)
                                data = data[data.index(b"\r\n\r\n") + 4 + len(replies[0][2]):]
                                s.sendall(get)
                            time.sleep(0.01)
                    except OSError:
                        pass
                    if data and not stop.is_set():
                        cut.append(len(data))

        log_size = node.log_size()
        with self.busy_clients(node, reader, slots) as callers:
            # Each caller keeps its connection: the next takes a reader's slot.
            for _ in range(6):
                callers.append(node.connection())
                self.assertEqual(node.rpc("getblockcount", conn=callers[-1])[0], 200)
                time.sleep(0.5)
        self.assertEqual(cut, [], re.findall(r"to make room: [^\n]*", node.log(log_size)))
        self.assertTrue(whole)
        self.assertTrue(all(whole))
        gave_way = [int(port) for port in re.findall(
            r"Closing the idle connection of 127\.0\.0\.1:(\d+) to make room", node.log(log_size))]
        self.assertTrue(gave_way)
        self.assertEqual([port for port in gave_way if port not in ports], [])
        self.assertEqual(node.stop(), 0)

    def test_rest_gets_that_announce_a_body(self):
        # libevent reads no body for a GET: 8 clients that send a REST GET
        # announcing one, then 40 MiB, and never read its reply of some
        # 200 KB, cost the node no more than the same requests without the
        # length. Such a GET, or HEAD, is refused at its head.
        node = self.start_node([], chain=short_chain_dir())
        get, _ = self.large_rest_get(node)
        with_length = get.replace(b"\r\n\r\n", b"\r\nContent-Length: 1\r\n\r\n")

        def send_without_reading(s):
            # Until the server has taken nothing for 3 s, or all of it.
            data = memoryview(b"{" * (40 << 20))
            s.setblocking(False)
            last_progress = time.monotonic()
            while data and time.monotonic() - last_progress < 3:
                try:
                    n = s.send(data[:1 << 20])
                except BlockingIOError:
                    time.sleep(0.05)
                    continue
                except OSError:
                    break  # closed by the server
                data = data[n:]
                last_progress = time.monotonic()

        grown_kib = {}
        for name, head in (("control", get), ("with a length", with_length)):
            rss_before = node.vmrss_kib()
            clients = [self.pipelining_client(node, head) for _ in range(8)]
            try:
                threads = [threading.Thread(target=send_without_reading, args=(s,)) for s in clients]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                grown_kib[name] = node.vmrss_kib() - rss_before
            finally:
                for s in clients:
                    s.close()
        # Were each client's input read up to libevent's body limit (32 MiB)
        # while its reply waits, the node would grow by that much each.
        self.assertLess(grown_kib["with a length"] - grown_kib["control"], 8 * (4 << 10), grown_kib)

        body = b"REST GET and HEAD requests have no body\r\n"
        for method in (b"GET", b"HEAD"):
            reply = raw_exchange(node.port, method + with_length[3:] + b"{", timeout=EVENT_TIMEOUT)
            self.assertEqual(split_replies(reply)[0][:2], ("HTTP/1.1 400 Bad Request",
                                                           ["Content-Length: %d" % len(body), "Connection: close"]))
            self.assertEqual(reply.partition(b"\r\n\r\n")[2], body if method == b"GET" else b"")
        self.assertEqual(node.stop(), 0)

    def test_full_work_queue_lines_are_limited(self):
        node = self.start_node(["-rpcworkqueue=1", "-rpcthreads=1"])
        log_size = node.log_size()
        started = os.path.join(node.datadir, "started")
        holder = threading.Thread(target=node.rpc, args=("testsleep", [5000, "", started]))
        holder.start()
        node.wait_started(started)
        rejected = []

        def client():
            # One request waits in the queue; each of the others is refused
            # at once while the worker sleeps.
            conn = node.connection()
            try:
                while holder.is_alive():
                    status, _, body, _ = node.request(method="GET", path="/rest/chaininfo.json", conn=conn)
                    if status == 500:
                        self.assertEqual(body, "Work queue depth exceeded")
                        rejected.append(status)
            finally:
                conn.close()
        clients = [threading.Thread(target=client) for _ in range(4)]
        for t in clients:
            t.start()
        holder.join()
        for t in clients:
            t.join()
        self.assertGreater(len(rejected), 200)
        # 100 lines a window of 10 s; each window's rest is counted in one
        # line at its end.
        line = "WARNING: request rejected because http work queue depth exceeded"
        note = re.compile(r"WARNING: (\d+) more requests rejected because http work queue depth exceeded "
                          r"in the last 10 s were not logged")
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            log = node.log(log_size)
            lines = log.count(line)
            notes = [int(n) for n in note.findall(log)]
            if lines + sum(notes) >= len(rejected) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(lines + sum(notes), len(rejected), (lines, notes))
        self.assertLessEqual(lines, 100 * len(notes))
        self.assertLessEqual(len(notes), 2)
        self.assertEqual(node.stop(), 0)


def narrow_connection(port, sndbuf=None):
    """A connection with a receive buffer of 4 KiB and segments of 536 bytes:
    the node's kernel then holds some tens of KiB of its replies, and what
    the client does not take waits in the node. A send buffer of sndbuf
    bytes, if given, holds what the node does not read yet."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if sndbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, sndbuf)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    s.settimeout(EVENT_TIMEOUT)
    s.connect(("127.0.0.1", port))
    return s


def split_replies(data):
    """The (status line, header lines, body) of each whole reply in data, in order."""
    replies = []
    while True:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            return replies
        lines = head.decode().split("\r\n")
        length = next((int(line.split(":", 1)[1]) for line in lines[1:]
                       if line.lower().startswith("content-length:")), 0)
        replies.append((lines[0], lines[1:], rest[:length]))
        data = rest[length:]


def read_replies(s, count=1):
    """The (status line, body) of the next `count` replies on s, each read
    whole; fewer when the server closes the connection first."""
    data = b""
    replies = []
    while True:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            lines = head.decode().split("\r\n")
            length = next(int(line.split(":", 1)[1]) for line in lines[1:]
                          if line.lower().startswith("content-length:"))
            if len(rest) >= length:
                replies.append((lines[0], rest[:length]))
                data = rest[length:]
                if len(replies) == count:
                    return replies
                continue
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return replies
        data += chunk


class HeadEdgesTest(unittest.TestCase):
    """Heads at the edges of what the server reads: many header lines,
    lengths of zero, heads after a body, a refused HEAD, and the largest
    REST body."""

    def setUp(self):
        # 1024 descriptors: room for 256 connections. ASan keeps freed
        # blocks in quarantine; a small one lets the resident size show what
        # the node holds.
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.node = TestNode(BINARY, ["-rest", "-debug=http"], nofile=1024,
                             env={"ASAN_OPTIONS": asan + ":quarantine_size_mb=4"})
        self.addCleanup(self.node.cleanup)
        self.node.start()
        self.auth = basic(self.node.cookie())

    def many_header_lines(self):
        # 250 clients without credentials, each with a head of 8,000 empty
        # header lines in its 16 KiB: each is refused at its 401st line, and
        # the node holds next to nothing of them (about 1 MiB each were
        # every line kept).
        head = b"POST / HTTP/1.1\n" + b":\n" * 8000
        self.assertLess(len(head), 16384)
        rss_before = self.node.vmrss_kib()
        socks = []
        try:
            for _ in range(250):
                s = socket.create_connection(("127.0.0.1", self.node.port), timeout=EVENT_TIMEOUT)
                socks.append(s)
                s.sendall(head)
            for s in socks:
                reply = b""
                while b"\r\n\r\n" not in reply:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply[:200])
            grown_kib = self.node.peak_rss_kib() - rss_before
        finally:
            for s in socks:
                s.close()
        self.assertLess(grown_kib, 64 * 1024)
        self.assertEqual(self.node.rpc("testecho")[0], 200)

    def zero_length_gets(self):
        # A GET with a length of zero has no body: the connection is kept
        # alive for the next request.
        get = "GET /rest/chaininfo.json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n%s\r\n"
        data = (get % "") * 2 + get % "Connection: close\r\n"
        replies = split_replies(raw_exchange(self.node.port, data.encode(), timeout=EVENT_TIMEOUT))
        self.assertEqual([status for status, _, _ in replies], ["HTTP/1.1 200 OK"] * 3, replies)
        for _, headers, body in replies[:2]:
            self.assertNotIn("connection: close", [h.lower() for h in headers])
            self.assertIn(b'"chain":"regtest"', body)

    def post_without_length_after_one_with(self):
        # A call, one without a length (and so without a body), and a call:
        # the third head is found right after the second.
        call = '{"method":"testecho","params":["%s"],"id":1}'
        with_length = "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n%s\r\n%s"
        data = (with_length % (self.auth, len(call % "a"), "", call % "a") +
                "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n" % self.auth +
                with_length % (self.auth, len(call % "b"), "Connection: close\r\n", call % "b"))
        replies = split_replies(raw_exchange(self.node.port, data.encode(), timeout=EVENT_TIMEOUT))
        self.assertEqual(len(replies), 3, replies)
        self.assertEqual(json.loads(replies[0][2])["result"], ["a"])
        self.assertEqual(json.loads(replies[1][2])["error"]["code"], -32700)
        self.assertEqual(json.loads(replies[2][2])["result"], ["b"])

    def refused_head(self):
        # The answer to a HEAD request has the refusal's head only.
        reply = raw_exchange(self.node.port, b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", timeout=EVENT_TIMEOUT)
        head, sep, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 405 Method Not Allowed\r\n"), reply)
        self.assertIn(b"\r\nContent-Length: %d\r\n" % len("JSONRPC server handles only POST requests"), head + sep)
        self.assertEqual((sep, body), (b"\r\n\r\n", b""))

    def half_head_closed_at_the_head_deadline(self):
        # A connection whose head is not in after 3 s is closed then, without
        # an answer, by the head deadline (not the whole time-out, 30 s),
        # with no flood about: the log names the deadline that closed it.
        log_size = self.node.log_size()
        with socket.create_connection(("127.0.0.1", self.node.port), timeout=EVENT_TIMEOUT) as s:
            port = s.getsockname()[1]
            start = time.monotonic()
            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthor")
            try:
                data = s.recv(100)
            except ConnectionResetError:
                data = b""
            elapsed = time.monotonic() - start
        self.assertEqual(data, b"")
        self.assertGreater(elapsed, 2)
        self.assertTrue(self.node.wait_log(
            "Closing the connection of 127.0.0.1:%d: its request is not complete after 3 seconds" % port, log_size))

    def trickled_body_after_a_passed_head(self):
        # Once its head has passed, a request has the whole time-out: a body
        # that trickles in over some 5 s, longer than the head's 3 s.
        call = b'{"method":"testecho","params":["slow"],"id":1}'
        with socket.create_connection(("127.0.0.1", self.node.port), timeout=EVENT_TIMEOUT) as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n"
                      b"Connection: close\r\n\r\n" % (self.auth.encode(), len(call)))
            for i in range(0, len(call), 5):
                time.sleep(0.5)
                s.sendall(call[i:i + 5])
            reply = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        replies = split_replies(reply)
        self.assertEqual([status for status, _, _ in replies], ["HTTP/1.1 200 OK"], reply[:200])
        self.assertEqual(json.loads(replies[0][2])["result"], ["slow"])

    def bodies_beyond_the_usual_read_bound(self):
        # The server holds 32 KiB of a connection's input unread, more while
        # a body is to come: libevent takes a body, or a chunk, only once it
        # is whole. Requests whose head and body together pass the usual
        # bound by a byte (with the longest head libevent takes, 8,192 bytes
        # of lines without their line ends, and with a short one), a body
        # that alone passes it, and a chunk three times as long are each
        # answered (not stalled until the time-out).
        def call(size):
            # A call of exactly `size` bytes: spaces, then the request.
            text = b'{"method":"testecho","params":["b"],"id":1}'
            return b" " * (size - len(text)) + text

        bound = 32768

        def request(head_lines, size):
            """A POST with a body of `size` bytes whose head has this many
            bytes of lines (the last, a header of its own, filled up to it)."""
            lines = [b"POST / HTTP/1.1", b"Host: x", b"Authorization: " + self.auth.encode(),
                     b"Connection: close", b"Content-Length: %05d" % size, b"X-Pad: "]
            lines[-1] += b"a" * (head_lines - sum(len(line) for line in lines))
            return b"".join(line + b"\r\n" for line in lines) + b"\r\n" + call(size)

        def past_the_bound(head_lines):
            """A request of that head whose head and body together pass the bound by a byte."""
            head = len(request(head_lines, 100)) - 100
            return request(head_lines, bound + 1 - head)

        chunked = (b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nConnection: close\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n" % (
                       self.auth.encode(), 102400, call(102400)))
        cases = [
            ("the longest head with a body, 32 KiB and a byte", past_the_bound(8192)),
            ("a short head with a body, 32 KiB and a byte", past_the_bound(120)),
            ("a body of 32 KiB and a byte", request(120, bound + 1)),
            ("one chunk of 100 KiB", chunked),
        ]
        for name, data in cases:
            self.assertGreater(len(data), bound, name)
            replies = split_replies(raw_exchange(self.node.port, data, timeout=EVENT_TIMEOUT))
            self.assertEqual([status for status, _, _ in replies], ["HTTP/1.1 200 OK"], name)
            self.assertEqual(json.loads(replies[0][2])["result"], ["b"], name)

    def largest_rest_body(self):
        # A REST body of 4,096 bytes is read (here to find an empty request);
        # one byte more is refused at the head.
        path = "/rest/getutxos/checkmempool.bin"
        status, _, body, _ = self.node.request("POST", path, body=b"\0" * 4096)
        self.assertEqual((status, body), (400, "Error: empty request\r\n"))
        reply = raw_exchange(self.node.port, b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n{"
                             % path.encode(), timeout=EVENT_TIMEOUT)
        self.assertEqual(split_replies(reply), [("HTTP/1.1 413 Payload Too Large",
                                                 ["Content-Length: 44", "Connection: close"],
                                                 b"REST request bodies are at most 4096 bytes\r\n")])

    def test_heads_at_the_edges(self):
        cases = [
            ("250 heads of 8,000 header lines are refused and cost little", self.many_header_lines),
            ("two GETs with a length of zero keep the connection", self.zero_length_gets),
            ("a POST without a length after one with a length", self.post_without_length_after_one_with),
            ("a refused HEAD gets no body", self.refused_head),
            ("the largest REST body passes the head, one byte more does not", self.largest_rest_body),
            ("a half head is closed at the head deadline", self.half_head_closed_at_the_head_deadline),
            ("bodies past the usual read bound are answered", self.bodies_beyond_the_usual_read_bound),
            ("a body trickling in after a passed head has the whole time-out", self.trickled_body_after_a_passed_head),
        ]
        for name, case in cases:
            with self.subTest(case=name):
                case()
        self.assertEqual(self.node.stop(), 0)


def whole_reply(data):
    """The body of the one reply at the start of data, with a length or in
    pieces; None when it was cut short."""
    head, sep, rest = data.partition(b"\r\n\r\n")
    lines = head.decode().lower().split("\r\n")
    if not sep or lines[0] != "http/1.1 200 ok":
        return None
    if "transfer-encoding: chunked" not in lines:
        length = next(int(line.split(":", 1)[1]) for line in lines if line.startswith("content-length:"))
        return rest if len(rest) == length else None
    body = b""
    while True:
        size, sep, rest = rest.partition(b"\r\n")
        if not sep or len(rest) < int(size, 16) + 2:
            return None
        size = int(size, 16)
        body, rest = body + rest[:size], rest[size + 2:]
        if size == 0:
            return body if not rest else None


class RepliesPastTheTimeOutTest(unittest.TestCase):
    TIMEOUT = 2  # -rpcservertimeout

    def start_node(self, args):
        node = TestNode(BINARY, ["-rpcservertimeout=%d" % self.TIMEOUT] + args)
        self.addCleanup(node.cleanup)
        node.start()
        return node

    def post(self, node, calls):
        """An authenticated POST of one call, or of a batch when given a list."""
        body = json.dumps([{"method": m, "params": p, "id": i} for i, (m, p) in enumerate(calls)]
                          if isinstance(calls, list) else {"method": calls[0], "params": calls[1], "id": 0})
        return (b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s"
                % (basic(node.cookie()).encode(), len(body), body.encode()))

    def test_replies_past_the_time_out(self):
        # While a reply is going out, whole or in pieces, only the write
        # time-out applies: a client on a narrow link that reads a reply of
        # 2 MiB steadily at 256 KiB/s, four times the time-out, gets it whole
        # (the batch's maker waits for room all the while), and the
        # kept-alive connection, idle after it, is closed at the read
        # time-out; one that takes nothing of the reply for three times the
        # time-out finds it cut short and the connection closed.
        node = self.start_node([])
        rate = 256 * 1024
        one = ("testecho", ["a" * (2 << 20)])
        batch = [("testecho", ["b" * (1 << 20)]), ("testecho", ["c" * (1 << 20)])]
        for calls, steady in ((one, True), (batch, True), (one, False), (batch, False)):
            with self.subTest(batch=isinstance(calls, list), steady=steady):
                with narrow_connection(node.port) as s:
                    s.sendall(self.post(node, calls))
                    data = s.recv(4096)
                    if not steady:
                        time.sleep(3 * self.TIMEOUT)
                    start = time.monotonic()
                    while True:
                        try:
                            chunk = s.recv(65536)
                        except ConnectionResetError:
                            break
                        except socket.timeout:
                            self.fail("the connection stays open, %d bytes in" % len(data))
                        if not chunk:
                            break
                        data += chunk
                        if steady:
                            time.sleep(max(0.0, start + len(data) / rate - time.monotonic()))
                body = whole_reply(data)
                if not steady:
                    self.assertTrue(body is None, "a reply not taken for three times the time-out came whole")
                    continue
                self.assertIsNotNone(body, "cut short after %d bytes" % len(data))
                results = json.loads(body)
                if isinstance(calls, list):
                    self.assertEqual([r["result"] for r in results], [params for _, params in calls])
                else:
                    self.assertEqual(results["result"], calls[1])
        self.assertEqual(node.stop(), 0)

    def test_a_stalled_batch_reply_holds_no_shutdown(self):
        # A batch reply in pieces whose client stopped reading keeps the only
        # worker waiting for room; SIGTERM, or "stop" from another worker,
        # gives the reply up and the node exits at once (in a few seconds),
        # not at the write time-out of ten minutes. The exit is awaited for
        # 20 s: well above those few seconds on a busy machine, and well
        # below what a shutdown that waited half a minute for room would take.
        for how, threads in (("sigterm", 1), ("rpc", 2)):
            with self.subTest(stop=how):
                node = TestNode(BINARY, ["-rpcservertimeout=600", "-rpcthreads=%d" % threads])
                self.addCleanup(node.cleanup)
                node.start()
                with narrow_connection(node.port) as s:
                    s.sendall(self.post(node, [("testecho", ["a" * (1 << 20)])] * 4))
                    # The reply has started: its maker soon waits for room.
                    self.assertTrue(s.recv(1))
                    self.assertEqual(node.stop(how, timeout=20), 0)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
