"""JSON-RPC over HTTP against the test host: binding, statuses, credentials,
reply bodies, the work queue, shutdown, load and malformed input.
Usage: test_rpc_http.py <path of tavrin-testnode> [unittest arguments]"""

import hashlib
import hmac
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

from test_http_limits import split_replies
from testnode import (EVENT_TIMEOUT, PRIVATE_NETWORK_MARK, SHUTDOWN_TIMEOUT, TestNode, basic, has_ipv6_loopback,
                      loopback_hosts, raw_exchange, wait_log_re, wait_until)

BINARY = None


class NodeCase(unittest.TestCase):
    ARGS = []
    ENV = None
    node = None

    @classmethod
    def setUpClass(cls):
        cls.node = TestNode(BINARY, cls.ARGS, env=cls.ENV)
        cls.node.start()

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.node.proc.poll() is None:
                assert cls.node.stop() == 0
                stderr = cls.node.proc.stderr.read() if not cls.node.proc.stderr.closed else ""
                assert "LeakSanitizer" not in stderr, stderr
        finally:
            cls.node.cleanup()


class BindingTest(unittest.TestCase):
    def run_node(self, args, **kw):
        node = TestNode(BINARY, args, **kw)
        self.addCleanup(node.cleanup)
        return node

    def test_default_listeners_and_stop_paths(self):
        for how in ("stdin", "sigterm"):
            node = self.run_node([])
            node.start()
            self.assertEqual(node.listeners(), {(host, node.port) for host in loopback_hosts()})
            self.assertEqual(node.stop(how), 0)
            for host in loopback_hosts():
                with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM) as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    s.bind((host, node.port))  # the port is free again

    def test_stop_command(self):
        node = self.run_node([])
        node.start()
        status, _, body, _ = node.rpc("stop")
        self.assertEqual((status, json.loads(body)["result"]), (200, "TAVRIN server stopping"))
        self.assertEqual(node.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)

    def test_failed_ipv6_bind_logs_only_its_line(self):
        if not has_ipv6_loopback():
            print("SKIPPED %s: the loopback has no ::1 here" % self.id(), file=sys.stderr, flush=True)
            self.skipTest("the loopback has no ::1 here")
        node = self.run_node(["-debug=http"])
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as taken:
            # The harness holds the port until the test ends: a socket takes
            # it beside the harness's, listening where the node is to bind.
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("::1", node.port))
            taken.listen(1)
            node.start()
            self.assertEqual(node.listeners(), {("127.0.0.1", node.port)})
            self.assertEqual(node.rpc("testecho")[0], 200)
            self.assertEqual(node.stop(), 0)
        log = node.log()
        self.assertIn("Binding RPC on address ::1 port %d failed.\n" % node.port, log)
        # Only the HTTP server's lines count: the rest of the node logs its
        # own missing files and refused validator connections.
        http_lines = [l for l in log.splitlines() if any(w in l for w in ("RPC", "HTTP", "http", "libevent"))]
        bad = [l for l in http_lines if ("fail" in l.lower() or "error" in l.lower() or "libevent" in l)]
        self.assertEqual(len(bad), 1, bad)

    def test_rpcbind_without_allowip_is_ignored(self):
        node = self.run_node(["-rpcbind=127.0.0.2"])
        node.start()
        self.assertEqual(node.listeners(), {(host, node.port) for host in loopback_hosts()})
        self.assertEqual(node.stop(), 0)
        self.assertIn("WARNING: option -rpcbind was ignored because -rpcallowip was not specified, "
                      "refusing to allow everyone to connect\n", node.log())

    def test_refused_options(self):
        cases = [
            ("-rpcallowip=1.2.3.4/33", "Invalid -rpcallowip subnet specification: 1.2.3.4/33. Valid are a single IP "
             "(e.g. 1.2.3.4), a network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24)."),
            ("-rpcallowip=notanip", "Invalid -rpcallowip subnet specification: notanip. Valid are a single IP"),
            ("-rpcssl", "SSL mode for RPC (-rpcssl) is no longer supported."),
        ]
        for arg, message in cases:
            with self.subTest(arg=arg):
                node = self.run_node([arg])
                self.assertEqual(node.start(expect_ready=False), 1)
                self.assertIn(message, node.proc.stderr.read())
                self.assertNotIn("READY", "\n".join(node.stdout_lines))


class StatusTest(NodeCase):
    ARGS = ["-debug=http", "-rest"]
    # ASan keeps freed blocks in quarantine; a small one lets the peak
    # resident size show what the node holds.
    ENV = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4"}

    def test_statuses(self):
        cookie = basic(self.node.cookie())
        wrong = basic("__cookie__:wrong")
        cases = [
            # method, path, auth, status, body
            ("GET", "/", cookie, 405, "JSONRPC server handles only POST requests"),
            ("DELETE", "/", cookie, 405, ""),
            ("POST", "/x", cookie, 404, ""),
            ("POST", "/?a=1", cookie, 404, ""),
            ("POST", "/", None, 401, ""),
            ("POST", "/", "basic " + cookie[6:], 401, ""),
            # REST carries no credentials.
            ("POST", "/rest/getutxos.json", None, 400, "Error: empty request\r\n"),
        ]
        for method, path, auth, status, body in cases:
            with self.subTest(method=method, path=path, auth=auth):
                got = self.node.request(method, path, body="{}", auth=auth)
                self.assertEqual((got[0], got[2]), (status, body))
                if status == 401:
                    self.assertEqual(got[1].getheader("WWW-Authenticate"), 'Basic realm="jsonrpc"')

    def test_missing_and_wrong_credentials(self):
        # No credentials: answered without the wrong password's delay. Timed
        # against that delay in the same run, the quickest of three at most.
        missing = []
        for _ in range(3):
            status, resp, _, elapsed = self.node.request(body="{}")
            self.assertEqual(status, 401)
            missing.append(elapsed)
        self.assertNotIn("incorrect password", self.node.log())

        conn = self.node.connection()
        conn.connect()
        port = conn.sock.getsockname()[1]
        status, resp, _, elapsed = self.node.request(body="{}", auth=basic("__cookie__:wrong"), conn=conn)
        conn.close()
        self.assertEqual(status, 401)
        # The 250 ms delay, less the timer's coarse clock.
        self.assertGreaterEqual(elapsed, 0.2)
        self.assertLess(min(missing), elapsed)
        self.assertEqual(resp.getheader("WWW-Authenticate"), 'Basic realm="jsonrpc"')
        self.assertIn("ThreadRPCServer incorrect password attempt from 127.0.0.1:%d\n" % port, self.node.log())

    def test_refused_before_the_body(self):
        # Every request the server refuses is answered as soon as its head is
        # in, and the connection closed: the 32 MiB announced, of which one
        # byte comes, are never awaited.
        cookie = basic(self.node.cookie())
        length = "Content-Length: 33554432\r\n"
        cases = [
            # head, status, body
            ("PUT / HTTP/1.1\r\n" + length, 405, "JSONRPC server handles only POST requests"),
            ("PATCH / HTTP/1.1\r\n" + length, 405, ""),
            ("POST /nohandler HTTP/1.1\r\n" + length, 404, ""),
            ("POST /wallet/x HTTP/1.1\r\n" + length, 404, ""),
            ("POST http://x/ HTTP/1.1\r\n" + length, 404, ""),
            ("POST / HTTP/1.1\r\nContent-Length: +33554432\r\n", 400, ""),
            ("POST / HTTP/1.1\r\nContent-Length:\t33554432\r\n", 400, ""),
            ("POST / HTTP/1.1\r\nContent-Length: 0000000000000000000033554432\r\n", 400, ""),
            ("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n", 400, ""),
            ("POST / HTTP/1.1 \r\n" + length, 400, ""),
            ("POST / HTTP/1.2\r\n" + length, 400, ""),
            ("POST / HTTP/1.1\r\nX-A: a\r\n b\r\n" + length, 400, ""),
            ("POST / HTTP/1.1\r\n" + length + ":\r\n" * 5600, 400, ""),
            # REST takes no credentials: no body longer than its requests need.
            ("POST /rest/getutxos/checkmempool.bin HTTP/1.1\r\n" + length, 413,
             "REST request bodies are at most 4096 bytes\r\n"),
            ("POST /rest/getutxos.hex HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 411,
             "REST requests announce their body's length\r\n"),
        ]
        for head, status, body in cases:
            for auth in (None, cookie):
                with self.subTest(head=head[:60], auth=auth):
                    line = "Authorization: %s\r\n" % auth if auth else ""
                    with socket.create_connection(("127.0.0.1", self.node.port), timeout=20) as s:
                        s.sendall((head + line + "\r\n").encode() + b"{")
                        reply = raw_reply(s).decode()
                    got_head, _, got_body = reply.partition("\r\n\r\n")
                    self.assertTrue(got_head.startswith("HTTP/1.1 %d " % status), reply[:200])
                    self.assertIn("Content-Length: %d\r\n" % len(body), got_head + "\r\n")
                    self.assertEqual(got_body, body)
        # The server is still there for a caller with credentials.
        self.assertEqual(self.node.rpc("testecho")[0], 200)

        # Without credentials, or with wrong ones: 401 at the head.
        head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n%s\r\n"
        for auth, logged in ((None, False), (basic("__cookie__:wrong"), True)):
            with self.subTest(auth=auth):
                since = self.node.log_size()
                line = "Authorization: %s\r\n" % auth if auth else ""
                with socket.create_connection(("127.0.0.1", self.node.port), timeout=20) as s:
                    s.sendall((head % line).encode() + b"{")
                    reply = b""
                    while b"\r\n\r\n" not in reply:
                        chunk = s.recv(4096)
                        self.assertNotEqual(chunk, b"", reply)
                        reply += chunk
                status, _, headers = reply.decode().partition("\r\n")
                self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
                self.assertIn('WWW-Authenticate: Basic realm="jsonrpc"\r\n', headers)
                self.assertIn("Content-Length: 0\r\n", headers)
                self.assertEqual("incorrect password attempt" in self.node.log(since), logged)

        # On a kept-alive connection the next head is found after the body
        # before it, whatever its line ends.
        with socket.create_connection(("127.0.0.1", self.node.port), timeout=20) as s:
            first = '{"method":"testecho","params":["\\r\\n\\r\\n"],"id":1}'
            s.sendall(("POST / HTTP/1.1\nHost: x\nAuthorization: %s\nContent-Length: %d\n\n%s"
                       % (basic(self.node.cookie()), len(first), first)).encode())
            reply = b""
            while not reply.endswith(b"}\n"):
                chunk = s.recv(4096)
                self.assertNotEqual(chunk, b"", reply)
                reply += chunk
            self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply)
            s.sendall((head % "").encode())
            self.assertTrue(raw_reply(s).startswith(b"HTTP/1.1 401 Unauthorized\r\n"))

        # Clients without credentials sending whole bodies, or all of them
        # but the last byte: the node holds none of them.
        peak = self.node.peak_rss_kib()
        body = b"x" * 33554432

        def send_body(request, results):
            try:
                with socket.create_connection(("127.0.0.1", self.node.port), timeout=60) as s:
                    s.sendall(request)
                    s.shutdown(socket.SHUT_WR)
                    results.append(raw_reply(s)[:12])
            except OSError as e:  # noqa: BLE001 - reported below
                results.append(repr(e))
        for request, status in (((head % "").encode() + body, b"HTTP/1.1 401"),
                                ((head % "").replace("POST", "PUT").encode() + body[:-1], b"HTTP/1.1 405")):
            results = []
            senders = [threading.Thread(target=send_body, args=(request, results)) for _ in range(8)]
            for t in senders:
                t.start()
            for t in senders:
                t.join()
            self.assertEqual(results, [status] * 8)
        self.assertLess(self.node.peak_rss_kib() - peak, 64 * 1024)

        # With credentials the body is read and served as ever.
        status, _, body_text, _ = self.node.request(body='{"method":"testecho","params":["a"],"id":1}',
                                                    auth=basic(self.node.cookie()))
        self.assertEqual((status, json.loads(body_text)["result"]), (200, ["a"]))

    def test_pipelined_calls_before_a_refused_one(self):
        # Calls and then a head refused without running, on one connection:
        # each call is answered, in order, then the refusal, and the
        # connection closes; what follows the refused head is never read
        # (nor run: a new address under a label of its own), and no reply of
        # a call that ran is cut short.
        auth = basic(self.node.cookie())

        def call(*params, padding=0, method="testecho"):
            body = " " * padding + json.dumps({"method": method, "params": list(params), "id": 1})
            return "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s" % (
                auth, len(body), body)
        refused = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
        # A call that runs until the test releases it, once the case's
        # packets have been sent.
        release = os.path.join(self.node.datadir, "release-pipelined")
        running = call(EVENT_TIMEOUT * 1000, release, method="testsleep")

        def replies(data):
            """(status, result or None) of each reply in data."""
            return [(status.split(" ")[1], json.loads(body)["result"] if body else None)
                    for status, _, body in split_replies(data)]
        cases = [
            ("a call and the refused head in one packet", [call("p1") + refused], [("200", ["p1"]), ("401", None)]),
            # The second call's body is longer than what the server reads
            # ahead of it; the call behind the refused head is not answered.
            ("two calls, the refused head and a call after it",
             [call("p1") + call("p2", padding=100000) + refused + call("p3")],
             [("200", ["p1"]), ("200", ["p2"]), ("401", None)]),
            # The refusal waits for the call that runs and for the whole call
            # behind it, which is answered once the first has been.
            ("a running call, a call and the refused head in one packet", [running + call("p2") + refused],
             [("200", None), ("200", ["p2"]), ("401", None)]),
            # A call that comes while the refusal waits is dropped unread.
            ("a running call and the refused head, then a call in a packet of its own",
             [running + refused, call("after", method="getnewaddress")], [("200", None), ("401", None)]),
        ]
        for name, packets, expected in cases:
            with self.subTest(case=name):
                if os.path.exists(release):
                    os.remove(release)
                with socket.create_connection(("127.0.0.1", self.node.port), timeout=EVENT_TIMEOUT) as s:
                    for packet in packets:
                        s.sendall(packet.encode())
                        time.sleep(0.2)
                    open(release, "w").close()
                    self.assertEqual(replies(raw_reply(s)), expected)
        status, _, body, _ = self.node.rpc("listaccounts")
        self.assertEqual(status, 200)
        self.assertNotIn("after", json.loads(body)["result"])

        # A batch whose reply (8 MiB, more than the kernel holds for a client
        # that reads nothing) leaves in pieces while the client reads none of
        # it; a head with a wrong password (answered late) comes meanwhile:
        # the batch's reply leaves whole, then the refusal.
        batch = json.dumps([{"method": "testecho", "params": ["%d" % i * (1 << 20)], "id": i} for i in range(8)])
        with socket.create_connection(("127.0.0.1", self.node.port), timeout=EVENT_TIMEOUT) as s:
            s.sendall(("POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s"
                       % (auth, len(batch), batch)).encode())
            start = s.recv(64)
            self.assertTrue(start.startswith(b"HTTP/1.1 200 OK\r\n"), start)
            s.sendall(("POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: 2\r\n\r\n{}"
                       % basic("__cookie__:wrong")).encode())
            reply = start + raw_reply(s)
        head, body, rest = chunked_reply(reply)
        self.assertIn(b"\r\nTransfer-Encoding: chunked", head)
        self.assertIsNotNone(body, "the batch's reply is cut short")
        self.assertEqual([element["result"] for element in json.loads(body)],
                         [["%d" % i * (1 << 20)] for i in range(8)])
        self.assertEqual(replies(rest), [("401", None)])

    def test_request_value_budget(self):
        # 4 million values in 8 MiB: refused before a value is built, alone
        # or as an element of a batch, while the rest of a batch is served.
        auth = basic(self.node.cookie())
        many = '{"method":"testecho","params":[' + ",".join(["0"] * (4 * 1024 * 1024)) + '],"id":7}'
        message = "Parse error: a request may hold at most 2097152 JSON values"
        peak = self.node.peak_rss_kib()
        status, _, body, _ = self.node.request(body=many, auth=auth)
        self.assertEqual((status, json.loads(body)),
                         (500, {"result": None, "error": {"code": -32700, "message": message}, "id": None}))
        status, _, body, _ = self.node.request(body='[' + many + ',{"method":"testecho","id":8}]', auth=auth)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), [{"result": None, "error": {"code": -32700, "message": message}, "id": None},
                                            {"result": [], "error": None, "id": 8}])
        self.assertLess(self.node.peak_rss_kib() - peak, 64 * 1024)
        # Within the budget a request is read whole: here to find no such method.
        fits = '{"method":"nosuch","params":[' + ",".join(["1"] * 300000) + '],"id":9}'
        status, _, body, _ = self.node.request(body=fits, auth=auth)
        self.assertEqual((status, json.loads(body)["error"]["code"]), (404, -32601))

    def test_replies(self):
        cases = [
            ('{"method":"testecho","params":[1,"a"],"id":1}', 200, '{"result":[1,"a"],"error":null,"id":1}\n'),
            ("not json", 500, '{"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null}\n'),
            ('"x"', 500,
             '{"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null}\n'),
            ('{"id":3}', 400, None),
            ('{"method":"nosuch","id":4}', 404, None),
            ('{"method":"testfail","params":[-5,"gone"],"id":5}', 500,
             '{"result":null,"error":{"code":-5,"message":"gone"},"id":5}\n'),
            ("[]", 200, "[]\n"),
        ]
        auth = basic(self.node.cookie())
        for body, status, reply in cases:
            with self.subTest(body=body):
                got_status, resp, got_body, _ = self.node.request(body=body, auth=auth)
                self.assertEqual(got_status, status)
                self.assertEqual(resp.getheader("Content-Type"), "application/json")
                if reply is not None:
                    self.assertEqual(got_body, reply)
                else:
                    code = {400: -32600, 404: -32601}[status]
                    self.assertEqual(json.loads(got_body)["error"]["code"], code)


def raw_reply(sock):
    """Everything the server sends on a socket until it closes."""
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def chunked_reply(data):
    """(head, body, what follows) of the reply sent in pieces at the start
    of data; the body is None when the reply was cut short."""
    head, _, rest = data.partition(b"\r\n\r\n")
    body = b""
    while True:
        size, sep, rest = rest.partition(b"\r\n")
        if not sep or len(rest) < int(size, 16) + 2:
            return head, None, b""
        size = int(size, 16)
        body, rest = body + rest[:size], rest[size + 2:]
        if size == 0:
            return head, body, rest


def own_outside_address():
    """An IPv4 address of this machine outside the loopback network, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # no packet is sent
        except OSError:
            return None
        address = s.getsockname()[0]
    return None if address.startswith("127.") else address


# The address outside the loopback network that a network namespace of the
# test's own carries on its loopback interface.
NETNS_ADDRESS = "10.11.12.1"
NETNS_MARK = "TAVRIN_TEST_OWN_NETNS"


def netns_command():
    """The command that runs a program in a network namespace of its own:
    unshare -n for root, for a normal user within a user namespace of its
    own (as its root) where the machine allows one; None where neither may
    be made (or unshare or ip is missing)."""
    if not shutil.which("unshare") or not shutil.which("ip"):
        return None
    command = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-U", "-r", "-n"]
    return command if subprocess.run(command + ["true"], capture_output=True).returncode == 0 else None


class OutsideClientTest(unittest.TestCase):
    # Long, so that a connection held until it runs out holds it for the
    # whole test; outsiders must be gone long before.
    ARGS = ["-rpcallowip=127.0.0.1/32", "-rpcbind=127.0.0.1", "-rpcservertimeout=600"]
    # Under this descriptor limit the server holds 32 connections and 4
    # outsiders at once; "-debug=http" logs both bounds.
    LOW_LIMIT = {"nofile": 128, "args": ["-debug=http"]}

    def outside_node(self, nofile=None, args=()):
        """A node listening on loopback and on an address outside the allowed
        subnets, and that address; (None, None) when the test has run in a
        network namespace of its own instead, made where the machine lets it,
        with that address on its loopback interface (no traffic leaves it,
        and no other program's connection comes in). Else the machine's own
        address is that one, and other programs may connect to the node.
        nofile: the node's limit of open descriptors; args: more options."""
        if os.environ.get(NETNS_MARK):
            address = NETNS_ADDRESS
        elif netns := netns_command():
            script = 'ip link set lo up && ip addr add %s/32 dev lo && exec "$@"' % NETNS_ADDRESS
            proc = subprocess.run(netns + ["sh", "-c", script, "sh", sys.executable, os.path.abspath(__file__),
                                   BINARY, "OutsideClientTest." + self._testMethodName],
                                  env=dict(os.environ, **{NETNS_MARK: "1", PRIVATE_NETWORK_MARK: "1"}),
                                  capture_output=True, text=True, timeout=SHUTDOWN_TIMEOUT + 3 * EVENT_TIMEOUT)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertNotIn("skipped", proc.stderr)
            return None, None
        else:
            address = own_outside_address()
            if address is None:
                print("SKIPPED %s: no address outside the loopback network, and no network namespace may be made"
                      % self.id(), file=sys.stderr, flush=True)
                self.skipTest("no address outside the loopback network")
        node = TestNode(BINARY, self.ARGS + ["-rpcbind=" + address] + list(args), nofile=nofile)
        self.addCleanup(node.cleanup)
        node.start()
        return node, address

    def test_outside_the_allowed_subnets_gets_403_unread(self):
        node, address = self.outside_node()
        if node is None:
            return
        requests = [
            # A body announced and never sent: the answer does not wait for it.
            b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n{",
            b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}",
            b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        ]
        for request in requests:
            with self.subTest(request=request[:20]):
                with socket.create_connection((address, node.port), timeout=20, source_address=(address, 0)) as s:
                    s.sendall(request)
                    reply = raw_reply(s).decode()
                head, _, body = reply.partition("\r\n\r\n")
                self.assertTrue(head.startswith("HTTP/1.1 403 "), reply)
                self.assertIn("Content-Length: 0", head)
                self.assertEqual(body, "")
        # From the loopback network the same node answers.
        self.assertEqual(node.rpc("testecho")[0], 200)
        self.assertEqual(node.stop(), 0)

    def test_outsiders_never_hold_the_slots(self):
        node, address = self.outside_node()
        if node is None:
            return
        # More outsiders than the server holds connections, half of them
        # with half a head, half with a whole one.
        outsiders = []
        for i in range(300):
            s = socket.create_connection((address, node.port), timeout=EVENT_TIMEOUT, source_address=(address, 0))
            outsiders.append(s)
            try:
                s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthor" if i % 2 else
                          b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n{")
            except OSError:
                pass  # refused at once for their number
        for _ in range(5):
            self.assertEqual(node.rpc("testecho")[0], 200)
        # Each is closed long before the server's time-out; the whole heads
        # answered 403, unless refused with no answer for their number.
        for i, s in enumerate(outsiders):
            reply = raw_reply(s)
            s.close()
            if i % 2:
                self.assertEqual(reply, b"")
            else:
                self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 403 "), reply)
        self.assertEqual(node.rpc("testecho")[0], 200)
        self.assertEqual(node.stop(), 0)

    def test_outsiders_past_their_own_bound_closed_unanswered(self):
        node, address = self.outside_node(**self.LOW_LIMIT)
        if node is None:
            return
        slots, bound = node.http_slots()
        self.assertLess(bound, slots)
        # All connect before any sends a head: those held past the bound
        # would be answered as the first ones are.
        outsiders = [socket.create_connection((address, node.port), timeout=EVENT_TIMEOUT, source_address=(address, 0))
                     for _ in range(slots - 4)]
        for s in outsiders:
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            except OSError:
                pass  # closed already for their number
        replies = []
        for s in outsiders:
            replies.append(raw_reply(s))
            s.close()
        answered = [reply for reply in replies if reply]
        self.assertLessEqual(len(answered), bound, answered)
        for reply in answered:
            self.assertTrue(reply.startswith(b"HTTP/1.1 403 "), reply)
        self.assertEqual(node.stop(), 0)

    def test_closing_outsiders_leave_the_slots_counted(self):
        node, address = self.outside_node(**self.LOW_LIMIT)
        if node is None:
            return
        slots, bound = node.http_slots()
        for _ in range(bound):
            with socket.create_connection((address, node.port), timeout=EVENT_TIMEOUT, source_address=(address, 0)) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(raw_reply(s).startswith(b"HTTP/1.1 403 "))
        # As many kept-alive callers as there are slots: the last one fills
        # them, whatever outsiders came and went before.
        node.check_rpc_slots()
        self.assertEqual(node.stop(), 0)

    def test_outsiders_met_by_the_give_way_leave_the_slots_counted(self):
        # Outsiders meet the give-way while the slots are full; afterwards
        # the slots are as many as ever. 32 slots: 30 kept-alive callers and
        # a call holding the only worker take 31 of them and never give way.
        node, address = self.outside_node(nofile=self.LOW_LIMIT["nofile"],
                                          args=self.LOW_LIMIT["args"] + ["-rest", "-rpcthreads=1"])
        if node is None:
            return
        slots, _ = node.http_slots()
        release = os.path.join(node.datadir, "release")
        rest_post = b"POST /rest/getutxos/checkmempool.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n\0"
        callers, held = [], []

        def connect(host=None):
            s = socket.create_connection((host or "127.0.0.1", node.port), timeout=EVENT_TIMEOUT,
                                         source_address=(host, 0) if host else None)
            held.append(s)
            return s

        def own_ports():
            return {s.getsockname()[1] for s in held} | {conn.sock.getsockname()[1] for conn in callers}
        try:
            for _ in range(slots - 2):
                conn = node.connection()
                callers.append(conn)
                self.assertEqual(node.rpc("testecho", conn=conn)[0], 200)
            held.append(node.hold_worker(release))
            # An outsider with half a head, then an allowed connection that
            # may give way: the newcomer that finds the slots full closes the
            # allowed one, never the older outsider, which holds no slot.
            # Outside a network of the test's own, another program may have
            # connected to the node too, and be picked as the older one: the
            # allowed connection is made once the node holds no other
            # program's, and only the closes of the test's own count.
            connect(address).sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthor")
            wait_until(lambda: set(node.rpc_connections()) <= own_ports(), "no other program's connection held")
            since = node.log_size()
            allowed = connect()
            wait_until(lambda: allowed.getsockname()[1] in node.rpc_connections(), "the allowed connection accepted")
            time.sleep(0.3)  # past the give-way age
            newcomer = connect()
            found = wait_log_re(node, r"Closing the connection of 127\.0\.0\.1:(%s) to make room"
                                % "|".join(str(port) for port in own_ports()), since)
            self.assertEqual(int(found.group(1)), allowed.getsockname()[1])
            # The newcomer, past the give-way age, sends a REST request: with
            # its body still to come, it may give way, and the server listens.
            # Once its body is whole, it waits for the worker and no
            # connection may give way, yet nothing looked again at the slots:
            # an outsider is accepted, picked to give way as the newest
            # connection, and only then known as an outsider, which holds no
            # slot. It is answered as one.
            time.sleep(0.3)
            newcomer.sendall(rest_post)
            time.sleep(0.1)
            newcomer.sendall(b"\0")
            wait_log_re(node, r"Received a POST request for /rest/getutxos/checkmempool\.bin from 127\.0\.0\.1:%d"
                        % newcomer.getsockname()[1], since)
            outsider = connect(address)
            outsider.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(raw_reply(outsider).startswith(b"HTTP/1.1 403 "))
        finally:
            open(release, "w").close()
            for s in callers + held:
                s.close()
        node.check_rpc_slots()
        self.assertEqual(node.stop(), 0)


class CredentialTest(unittest.TestCase):
    def node_with(self, args, datadir=None):
        node = TestNode(BINARY, args, datadir=datadir)
        self.addCleanup(node.cleanup)
        node.start()
        return node

    def status(self, node, user_pass):
        return node.request(body='{"method":"testecho","id":1}', auth=basic(user_pass))[0]

    def test_cookie_of_this_run_only(self):
        first = self.node_with([])
        old = first.cookie()
        self.assertEqual(self.status(first, old), 200)
        self.assertEqual(first.stop(), 0)
        second = self.node_with([], datadir=first.datadir)
        self.assertNotEqual(second.cookie(), old)
        self.assertEqual(self.status(second, second.cookie()), 200)
        self.assertEqual(self.status(second, old), 401)
        self.assertEqual(second.stop(), 0)

    def test_rpcauth_forms(self):
        salt, password = "c0ffee5a1t", "secret pw"
        digest = hmac.new(salt.encode(), password.encode(), hashlib.sha256).hexdigest()
        cases = [
            ("u:%s$%s" % (salt, digest), 200),
            ("u:%s:%s" % (salt, digest), 200),
            ("u$%s$%s" % (salt, digest), 200),
            ("u:%s$%s$x" % (salt, digest), 401),
            ("v:%s$%s" % (salt, digest), 401),
        ]
        for entry, status in cases:
            with self.subTest(entry=entry):
                node = self.node_with(["-rpcauth=" + entry])
                self.assertEqual(self.status(node, "u:" + password), status)
                self.assertEqual(self.status(node, "u:" + password + "x"), 401)
                self.assertEqual(node.stop(), 0)

    def test_user_without_password_and_password_without_user(self):
        digest = hmac.new(b"s", b"pw", hashlib.sha256).hexdigest()
        node = self.node_with(["-rpcuser=alice", "-rpcauth=bob:s$" + digest])
        self.assertEqual(self.status(node, node.cookie()), 200)
        self.assertEqual(self.status(node, "bob:pw"), 200)
        self.assertEqual(self.status(node, "alice:"), 401)
        self.assertEqual(self.status(node, ":"), 401)
        self.assertEqual(node.stop(), 0)

        node = self.node_with(["-rpcpassword=p"])
        self.assertEqual(self.status(node, ":p"), 200)
        self.assertEqual(self.status(node, "x:p"), 401)
        self.assertFalse(os.path.exists(os.path.join(node.netdir(), ".cookie")))
        self.assertEqual(node.stop(), 0)


class QueueAndShutdownTest(unittest.TestCase):
    def test_huge_queue_depth_stays_within_int(self):
        node = TestNode(BINARY, ["-rpcworkqueue=4294967297"])
        self.addCleanup(node.cleanup)
        node.start()
        self.assertIn("HTTP: creating work queue of depth 2147483647\n", node.log())
        self.assertEqual(node.rpc("testecho", ["x"])[0], 200)
        self.assertEqual(node.stop(), 0)

    def test_queue_depth_and_threads_floor(self):
        node = TestNode(BINARY, ["-rpcworkqueue=0", "-rpcthreads=-3", "-debug=http"])
        self.addCleanup(node.cleanup)
        node.start()
        log = node.log()
        self.assertIn("HTTP: creating work queue of depth 1\n", log)
        self.assertIn("HTTP: starting 1 worker threads\n", log)

        results = {}

        def call(name, method, params):
            results[name] = node.rpc(method, params)

        release, started = os.path.join(node.datadir, "release"), os.path.join(node.datadir, "started")
        holder = threading.Thread(target=call, args=("holder", "testsleep", [EVENT_TIMEOUT * 1000, release, started]))
        holder.start()
        node.wait_started(started)
        since = node.log_size()
        waiter = threading.Thread(target=call, args=("waiter", "testecho", ["w"]))
        waiter.start()
        # Read, and so queued before the next request is read.
        wait_log_re(node, r"Received a POST request for / from", since)
        status, _, body, _ = node.rpc("testecho", ["x"])
        self.assertEqual((status, body), (500, "Work queue depth exceeded"))
        # Refused at once, not once a worker is free: the holder still holds it.
        self.assertTrue(holder.is_alive())
        open(release, "w").close()
        holder.join()
        waiter.join()
        self.assertEqual(results["holder"][0], 200)
        self.assertEqual((results["waiter"][0], json.loads(results["waiter"][2])["result"]), (200, ["w"]))
        # The worker, free again, is woken for the next call, whatever the
        # queue went through before (a hang, were it not).
        status, _, body, _ = node.rpc("testecho", ["n"], conn=node.connection(timeout=30))
        self.assertEqual((status, json.loads(body)["result"]), (200, ["n"]))
        self.assertEqual(node.stop(), 0)

    def test_a_batch_answered_in_pieces_past_the_time_out(self):
        # A batch whose reply leaves in pieces (its first element alone is
        # more than the server holds back) while its later calls run for
        # longer than the time-out: its reply arrives whole, whether its
        # pieces keep coming meanwhile, with a call pipelined behind it that
        # is answered next, or a call between two pieces outlasts the
        # time-out alone; then the kept-alive connection, idle, is closed
        # at the time-out.
        node = TestNode(BINARY, ["-rpcservertimeout=2"])
        self.addCleanup(node.cleanup)
        node.start()
        auth = basic(node.cookie())
        post = "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n%s\r\n%s"
        first = ("testecho", ["a" * (1 << 20)])
        behind = json.dumps({"method": "testecho", "params": ["behind"], "id": 1})
        cases = [
            ("a piece every quarter second for 3 s, a call behind",
             [first] + [("testsleep", [250]), ("testecho", ["b" * (64 << 10)])] * 12, True),
            ("a call of 3 s between two pieces", [first, ("testsleep", [3000]), ("testecho", ["c"])], False),
        ]
        for name, elements, pipelined in cases:
            with self.subTest(case=name):
                batch = json.dumps([{"method": method, "params": params, "id": i}
                                    for i, (method, params) in enumerate(elements)])
                with socket.create_connection(("127.0.0.1", node.port), timeout=EVENT_TIMEOUT) as s:
                    s.sendall((post % (auth, len(batch), "", batch)).encode())
                    start = s.recv(64)
                    if pipelined:
                        s.sendall((post % (auth, len(behind), "", behind)).encode())
                    _, body, rest = chunked_reply(start + raw_reply(s))
                self.assertIsNotNone(body, "the batch's reply is cut short")
                self.assertEqual([element["result"] for element in json.loads(body)],
                                 [params if method == "testecho" else None for method, params in elements])
                self.assertEqual([(status, json.loads(reply)["result"]) for status, _, reply in split_replies(rest)],
                                 [("HTTP/1.1 200 OK", ["behind"])] if pipelined else [])
        self.assertEqual(node.stop(), 0)

    def test_interrupt_with_kept_alive_client(self):
        node = TestNode(BINARY, ["-debug=http"])
        self.addCleanup(node.cleanup)
        node.start()
        kept, idle = node.connection(), node.connection()
        self.assertEqual(node.rpc("testecho", conn=kept)[0], 200)
        self.assertEqual(node.rpc("testecho", conn=idle)[0], 200)
        results = []
        release, started = os.path.join(node.datadir, "release"), os.path.join(node.datadir, "started")
        holder = threading.Thread(
            target=lambda: results.append(node.rpc("testsleep", [EVENT_TIMEOUT * 1000, release, started])[0]))
        holder.start()
        node.wait_started(started)
        node.proc.stdin.write("stop\n")
        node.proc.stdin.flush()
        time.sleep(0.3)  # interrupted; the worker still sleeps
        status, _, _, _ = node.request(body="{}", auth=basic(node.cookie()), conn=kept)
        self.assertEqual(status, 503)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", node.port), timeout=2).close()
        open(release, "w").close()
        holder.join()
        self.assertEqual(results, [200])  # the item a worker ran is still answered
        start = time.monotonic()
        self.assertEqual(node.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
        self.assertGreater(time.monotonic() - start, 1.0)  # the 2 s wait on the idle client
        kept.close()
        idle.close()
        self.assertIn("HTTP event loop did not exit within allotted time, sending loopbreak\n", node.log())


class LoadAndFaultTest(NodeCase):
    # The time-out is long enough for a 32 MiB body to arrive on a busy
    # machine, and long against the calls that must not wait for it.
    ARGS = ["-rpcservertimeout=30", "-rpcthreads=4", "-rpcworkqueue=64"]

    def test_load_faults_and_recovery(self):
        node = self.node
        auth = basic(node.cookie())
        fd_start = node.own_fd_count()

        # Many keep-alive clients, each gets its own ids back.
        errors = []

        def client(n):
            conn = node.connection()
            try:
                for i in range(200):
                    rid = n * 1000 + i
                    status, _, body, _ = node.rpc("testecho", [rid], id_=rid, auth=auth, conn=conn)
                    reply = json.loads(body)
                    if status != 200 or reply["id"] != rid or reply["result"] != [rid]:
                        errors.append((n, i, status, body))
                        return
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append((n, repr(e)))
            finally:
                conn.close()
        threads = [threading.Thread(target=client, args=(n,)) for n in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])

        # Slow clients holding half a header do not delay others and are closed.
        slow = []
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", node.port))
            s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthor")
            slow.append(s)
        opened = time.monotonic()
        for _ in range(3):
            status, _, _, _ = node.rpc("testecho", auth=auth)
            self.assertEqual(status, 200)
        # The calls were answered before the slow clients' time-out: every
        # one of them is still open.
        for s in slow:
            s.setblocking(False)
            with self.assertRaises(BlockingIOError):
                s.recv(100)
            s.setblocking(True)
        for s in slow:
            s.settimeout(max(0.1, opened + EVENT_TIMEOUT - time.monotonic()))
            try:
                self.assertEqual(s.recv(100), b"")
            except ConnectionResetError:
                pass
            s.close()

        # Bodies at and over the limit.
        limit = 33554432
        conn = node.connection()
        conn.putrequest("POST", "/")
        conn.putheader("Authorization", auth)
        conn.putheader("Content-Length", str(limit + 1))
        conn.endheaders()
        self.assertEqual(conn.getresponse().status, 413)
        conn.close()
        status, _, body, _ = node.request(body=b"x" * limit, auth=auth)
        self.assertEqual((status, json.loads(body)["error"]["message"]), (500, "Parse error"))

        # Header blocks: 16 KiB refused, 4 KiB served.
        big = raw_exchange(node.port, b"POST / HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 16384 + b"\r\n\r\n")
        self.assertFalse(big.startswith(b"HTTP/1.1 200"))
        status, _, _, _ = node.request(body='{"method":"testecho","id":1}', auth=auth, headers={"X-Pad": "a" * 4096})
        self.assertEqual(status, 200)

        # Malformed requests get 400 or a close.
        for raw in (b"GARBAGE\r\n\r\n",
                    b"POST / HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n",
                    b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n{}",
                    b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n{}"):
            with self.subTest(raw=raw):
                reply = raw_exchange(node.port, raw)
                self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 400"), reply[:80])

        # Still serving, and the descriptors are back.
        self.assertEqual(node.rpc("testecho", auth=auth)[0], 200)
        deadline = time.monotonic() + EVENT_TIMEOUT
        # No more than at the start: a descriptor still closing when the
        # start was counted may be gone by now. Connections other programs
        # hold open to the node are theirs, not the test's.
        while node.own_fd_count() > fd_start and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(node.own_fd_count(), fd_start)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
