"""The peer logic against hostile and broken peers, black-box through the
peer harness (p2p.py): the "version" a node sends when it dials out and the
silence towards an inbound peer, the framing checks of the receive step, the
handshake gates with misbehaviour scoring and bans, a flood of garbage,
idle connections and a dribbled giant message that the node must survive
with bounded memory, and a table of attacks on what the peer logic holds
(orphans, header requests, certificate records, log lines), each measured by
what the node reports or the harness sees. One node ("-debug=net") serves
the file, a second one without "-debug" the log case; the cases that need an
address other than loopback run as root in a network namespace of their own.
Usage: test_p2p_hostile.py <path of tavrin-testnode> [unittest arguments]"""

import json
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import unittest

import p2p
from testnode import TestNode, free_port, listening_args, short_chain_dir, start_all, stop_all_cleanly, wait_log_re

BINARY = None
BANSCORE = 3
NODE = None
# The first half of a header: start bytes and part of the command.
HALF_HEADER = p2p.REGTEST_MAGIC + b"ping\0\0\0\0"


class HostileNode:
    """The file's node: "-banscore=3", listening on P for ordinary peers and on
    W for whitelisted ones (so that a long flood is never cut off by a ban),
    dialing the harness's listener L ("-connect"), on a copy of the short
    chain. A second node under "-blocksonly" dials its own listener."""

    def __init__(self):
        self.listener = p2p.Listener()
        self.blocksonly_listener = p2p.Listener()
        self.port = free_port()
        self.white_port = free_port()
        # ASan keeps freed blocks in quarantine for a while; a small one keeps
        # the resident size a measure of what the node itself holds.
        env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4:allocator_release_to_os_interval_ms=100"}
        self.node = TestNode(BINARY, ["-banscore=%d" % BANSCORE, "-debug=net",
                                      "-connect=127.0.0.1:%d" % self.listener.port],
                             peer_args=listening_args(self.port, extra_binds=(
                                 "-whitebind=127.0.0.1:%d" % self.white_port,)), env=env)
        self.node.copy_chain(short_chain_dir())
        self.blocksonly_port = free_port()
        self.blocksonly = TestNode(BINARY, ["-blocksonly", "-connect=127.0.0.1:%d" % self.blocksonly_listener.port],
                                   peer_args=listening_args(self.blocksonly_port))

    def start(self):
        self.launched = time.time()
        start_all((self.node, self.blocksonly))

    def cleanup(self):
        for n in (self.node, self.blocksonly):
            n.cleanup()


def setUpModule():
    global NODE
    NODE = HostileNode()
    try:
        NODE.start()
    except BaseException:
        NODE.cleanup()
        raise


def tearDownModule():
    try:
        stop_all_cleanly((NODE.node, NODE.blocksonly))
        for listener in (NODE.listener, NODE.blocksonly_listener):
            listener.close()
    finally:
        NODE.cleanup()


def misbehaving_line(addr, old, new, peer_id=r"\d+"):
    return re.compile(r"Misbehaving: %s peer=(%s) \(%d -> %d\)%s\n" % (
        re.escape(addr), peer_id, old, new, " BAN THRESHOLD EXCEEDED" if new >= BANSCORE > old else ""))


def peer_addr(peer, host="127.0.0.1"):
    return "%s:%d" % (host, peer.local_port())


def assert_processed_first(node, peer, since, host="127.0.0.1"):
    """The connection is open: a message sent now costs its first point."""
    peer.send("ping", struct.pack("<Q", 1))
    return wait_log_re(node, misbehaving_line(peer_addr(peer, host), 0, 1), since).group(1)


class OutboundVersionTest(unittest.TestCase):
    def check_version(self, node, listener, relay):
        peer = listener.accept()
        self.addCleanup(peer.close)
        cmd, payload = peer.recv_msg()
        now = time.time()
        self.assertEqual(cmd, "version")
        v = p2p.read_version(payload)
        state = node.state()
        self.assertRegex(v["user_agent"].decode(), r"^/[A-Za-z]+:\d+\.\d+\.\d+(\.\d+)?/$")
        self.assertEqual(len(payload), 86 + len(v["user_agent"]))
        self.assertEqual(v["version"], p2p.PROTOCOL_VERSION)
        self.assertEqual(v["services"], state["localservices"])
        # Stamped when the node dialed, some time between its launch and now.
        self.assertTrue(NODE.launched - 1 <= v["time"] <= now + 1, (NODE.launched, v["time"], now))
        # 127.0.0.1 is not routable: the node tells the harness nothing of its
        # address, only the services it knows of it (none, dialed by name).
        self.assertEqual(v["addr_recv"], {"time": None, "services": 0, "ip": b"\0" * 16, "port": 0})
        self.assertEqual(v["addr_from"], {"time": None, "services": state["localservices"], "ip": b"\0" * 16,
                                          "port": 0})
        self.assertEqual(v["start_height"], state["height"])
        self.assertEqual(v["relay"], relay)
        return v

    def test_dialed_harness_gets_version_first(self):
        v = self.check_version(NODE.node, NODE.listener, 1)
        self.assertEqual(v["start_height"], 400)
        w = self.check_version(NODE.blocksonly, NODE.blocksonly_listener, 0)
        self.assertEqual(w["start_height"], 0)

    def test_inbound_peer_hears_nothing_before_its_version(self):
        peer = p2p.Peer.connect(NODE.port)
        self.addCleanup(peer.close)
        with self.assertRaises(TimeoutError):
            peer.recv_msg(timeout=2)


class FramingTest(unittest.TestCase):
    def test_header_faults(self):
        node = NODE.node
        payload = struct.pack("<Q", 0x0123456789abcdef)
        bad_check = bytes(a ^ 0x5a for a in p2p.checksum(payload))
        cases = [
            # (name, bytes, log line or None, closed)
            ("wrong start", p2p.frame("ping", payload, magic=bytes.fromhex("0badcafe")),
             r"PROCESSMESSAGE: INVALID MESSAGESTART ping peer=\d+\n", True),
            ("bad checksum", p2p.frame("ping", payload, check=bad_check),
             r"ProcessMessages\(ping, 8 bytes\): CHECKSUM ERROR expected %s was %s\n" % (
                 p2p.checksum(payload).hex(), bad_check.hex()), False),
            ("command byte 0x01", p2p.frame(b"pi\x01ng", payload),
             r"PROCESSMESSAGE: ERRORS IN HEADER ping peer=\d+\n", False),
            ("size above the limit", p2p.frame("block", size=p2p.MAX_SIZE + 1), None, True),
            ("size at the limit, no data yet", p2p.frame("block", size=p2p.MAX_SIZE), None, False),
        ]
        for name, data, line, closed in cases:
            with self.subTest(name):
                peer = p2p.Peer.connect(NODE.port)
                self.addCleanup(peer.close)
                since = node.log_size()
                peer.send_raw(data)
                if line:
                    wait_log_re(node, re.compile(line), since)
                if closed:
                    self.assertTrue(peer.is_closed())
                elif name.startswith("size"):
                    self.assertFalse(peer.is_closed(timeout=1))
                else:
                    # Dropped without a point; the next message is the first to cost one.
                    assert_processed_first(node, peer, since)
        self.assertIsNone(node.proc.poll())


class GateAndBanTest(unittest.TestCase):
    PRE_VERSION = [("verack", b""), ("ping", struct.pack("<Q", 7)), ("inv", p2p.msg_inv([(p2p.INV_TX, b"\1" * 32)]))]

    def misbehave_to_threshold(self, node, peer, host="127.0.0.1"):
        """Sends the pre-version commands; checks each one's two lines. Returns the peer id."""
        since = node.log_size()
        addr = peer_addr(peer, host)
        peer_id = r"\d+"
        for n, (cmd, payload) in enumerate(self.PRE_VERSION):
            peer.send(cmd, payload)
            peer_id = wait_log_re(node, misbehaving_line(addr, n, n + 1, peer_id), since).group(1)
            wait_log_re(node, re.compile(r"ProcessMessages\(%s, %d bytes\) FAILED peer=%s\n" % (
                cmd, len(payload), peer_id)), since)
        return since, addr, peer_id

    def test_local_peer_disconnected_not_banned(self):
        node = NODE.node
        peer = p2p.Peer.connect(NODE.port)
        self.addCleanup(peer.close)
        since, addr, _ = self.misbehave_to_threshold(node, peer)
        wait_log_re(node, re.compile(re.escape("Warning: not banning local peer %s!\n" % addr)), since)
        self.assertTrue(peer.is_closed())

        again = p2p.Peer.connect(NODE.port)
        self.addCleanup(again.close)
        assert_processed_first(node, again, node.log_size())

    def test_whitelisted_peer_kept(self):
        node = NODE.node
        peer = p2p.Peer.connect(NODE.white_port)
        self.addCleanup(peer.close)
        since, addr, peer_id = self.misbehave_to_threshold(node, peer)
        wait_log_re(node, re.compile(re.escape("Warning: not punishing whitelisted peer %s!\n" % addr)), since)
        peer.send("ping", struct.pack("<Q", 8))
        wait_log_re(node, misbehaving_line(addr, BANSCORE, BANSCORE + 1, peer_id), since)
        self.assertFalse(peer.is_closed(timeout=0.5))


class NetnsBanTest(unittest.TestCase):
    def test_non_loopback_peer_banned_unless_whitelisted(self):
        reason = p2p.netns_unavailable()
        if reason:
            self.skipTest(reason)
        done = p2p.run_in_own_netns([sys.executable, os.path.abspath(__file__), BINARY, "--netns-cases"], timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("OK", done.stderr)


def netns_cases():
    """The cases from NETNS_PEER_ADDR to a node on NETNS_NODE_ADDR; they run
    only in the namespace that NetnsBanTest makes."""

    class NetnsCases(unittest.TestCase):
        def node(self, args):
            port = free_port()
            # "-debug=net": a refused connection's line is a "net" line.
            node = TestNode(BINARY, ["-banscore=%d" % BANSCORE, "-debug=net"] + args,
                            peer_args=listening_args(port, host=p2p.NETNS_NODE_ADDR))
            self.addCleanup(node.cleanup)
            return node, port

        def connect(self, port):
            peer = p2p.Peer.connect(port, host=p2p.NETNS_NODE_ADDR, source=p2p.NETNS_PEER_ADDR)
            self.addCleanup(peer.close)
            return peer

        def test_ban_and_whitelist(self):
            banning, ban_port = self.node([])
            white, white_port = self.node(["-whitelist=%s" % p2p.NETNS_PEER_ADDR])
            start_all((banning, white))

            gates = GateAndBanTest()
            peer = self.connect(ban_port)
            since, addr, _ = gates.misbehave_to_threshold(banning, peer, host=p2p.NETNS_PEER_ADDR)
            self.assertTrue(peer.is_closed())
            self.assertNotIn("Warning:", banning.log(since))
            since = banning.log_size()
            again = self.connect(ban_port)
            wait_log_re(banning, re.compile(r"connection from %s:%d dropped \(banned\)\n" % (
                re.escape(p2p.NETNS_PEER_ADDR), again.local_port())), since)
            self.assertTrue(again.is_closed())
            self.assertEqual(banning.stop(), 0)
            mapped = b"\0" * 10 + b"\xff\xff" + socket.inet_aton(p2p.NETNS_PEER_ADDR)
            entries = banning.banlist()
            self.assertEqual([(e["network"], e["netmask"], e["reason"], e["until"] - e["created"]) for e in entries],
                             [(mapped, b"\xff" * 16, 1, 24 * 60 * 60)])

            peer = self.connect(white_port)
            since, addr, peer_id = gates.misbehave_to_threshold(white, peer, host=p2p.NETNS_PEER_ADDR)
            wait_log_re(white, re.compile(re.escape("Warning: not punishing whitelisted peer %s!\n" % addr)), since)
            peer.send("ping", struct.pack("<Q", 9))
            wait_log_re(white, misbehaving_line(addr, BANSCORE, BANSCORE + 1, peer_id), since)
            self.assertFalse(peer.is_closed(timeout=0.5))
            self.assertEqual(white.stop(), 0)

    return unittest.defaultTestLoader.loadTestsFromTestCase(NetnsCases)


class FloodTest(unittest.TestCase):
    PRE_VERSION_MESSAGES = 50000
    RANDOM_BYTES = 20 << 20
    RANDOM_CHUNK = 64 << 10
    HALF_OPEN = 200
    DRIBBLE_SECONDS = 4

    def test_node_survives_with_bounded_memory(self):
        node = NODE.node
        warm = p2p.Peer.connect(NODE.port)
        assert_processed_first(node, warm, node.log_size())
        warm.close()
        rss_before = node.vmrss_kib()

        # Pre-version messages, each one point, from a peer that is never cut off.
        flooder = p2p.Peer.connect(NODE.white_port)
        self.addCleanup(flooder.close)
        since = node.log_size()
        ping = p2p.frame("ping", struct.pack("<Q", 3))
        sender = threading.Thread(target=flooder.send_raw, args=(ping * self.PRE_VERSION_MESSAGES,))
        sender.start()

        # Seeded random bytes, a fresh connection for every chunk, each sent
        # until the node hangs up.
        rng = random.Random(61)
        for _ in range(self.RANDOM_BYTES // self.RANDOM_CHUNK):
            chunk = rng.randbytes(self.RANDOM_CHUNK)
            with socket.create_connection(("127.0.0.1", NODE.port), timeout=10) as s:
                try:
                    s.sendall(chunk)
                except OSError:
                    pass

        # Connections that stay silent after half a header.
        idle = []
        try:
            for _ in range(self.HALF_OPEN):
                s = socket.create_connection(("127.0.0.1", NODE.port), timeout=10)
                idle.append(s)
                s.sendall(HALF_HEADER)
            # Once the node took them all in (evicting as it must), the
            # youngest connection is the fresh one below.
            before, now = None, node.state()["connections"]
            while now != before:
                time.sleep(0.2)
                before, now = now, node.state()["connections"]
            fresh = p2p.Peer.connect(NODE.port)
            self.addCleanup(fresh.close)
            assert_processed_first(node, fresh, node.log_size())
        finally:
            for s in idle:
                s.close()

        # A message of the largest size, dribbled at 1 KiB/s for a few seconds.
        dribbler = p2p.Peer.connect(NODE.port)
        self.addCleanup(dribbler.close)
        dribbler.send_raw(p2p.frame("block", size=p2p.MAX_SIZE))
        for _ in range(self.DRIBBLE_SECONDS):
            dribbler.send_raw(rng.randbytes(1024))
            time.sleep(1)
        self.assertFalse(dribbler.is_closed(timeout=0.1))

        sender.join(timeout=60)
        self.assertFalse(sender.is_alive())
        wait_log_re(node, misbehaving_line(peer_addr(flooder), self.PRE_VERSION_MESSAGES - 1,
                                           self.PRE_VERSION_MESSAGES), since, timeout=120)
        self.assertFalse(flooder.is_closed(timeout=0.1))

        self.assertIsNone(node.proc.poll())
        after = p2p.Peer.connect(NODE.port)
        self.addCleanup(after.close)
        assert_processed_first(node, after, node.log_size())
        self.assertEqual(node.state()["height"], 400)
        grown = node.vmrss_kib() - rss_before
        self.assertLess(grown, 64 * 1024, "VmRSS grew by %d KiB" % grown)


def peer_bounds(node):
    """The node's answer to "testpeerbounds"."""
    status, _, body, _ = node.rpc("testpeerbounds")
    assert status == 200, body
    return json.loads(body)["result"]


def handshaken(test, port):
    peer = p2p.Peer.connect(port)
    test.addCleanup(peer.close)
    peer.handshake()
    return peer


def round_trip(peer, nonce):
    """The messages the node sent before answering a ping sent now: it has
    handled everything the peer sent before."""
    peer.send("ping", struct.pack("<Q", nonce))
    while True:
        before, payload = peer.messages_until("pong", timeout=120)
        if payload == struct.pack("<Q", nonce):
            return before


class BoundsTest(unittest.TestCase):
    ORPHANS = 16
    ORPHAN_INPUTS = 100000
    INV_BLOCKS = 50000
    CERT_CONNECTIONS = 17
    CERT_PER_CONNECTION = 128
    LOG_MESSAGES = 10000

    def orphans(self):
        """Orphans of many inputs: 4 MB on the wire, seven times that in memory each."""
        node = NODE.node
        peer = handshaken(self, NODE.port)
        before = peer_bounds(node)
        p2sh = b"\xa9\x14" + b"\x5a" * 20 + b"\x87"
        for k in range(self.ORPHANS):
            parent = struct.pack("<I", 0x0badf00d + k) + b"\x11" * 28
            vin = [(parent, i, b"", 0xffffffff) for i in range(self.ORPHAN_INPUTS)]
            peer.send("tx", p2p.ser_tx(1, vin, [(100000000, p2sh)]))
        round_trip(peer, 11)
        after = peer_bounds(node)
        # Some are kept, as many as the bound of their memory allows.
        self.assertLessEqual(after["orphanusage"], 100 << 20)
        self.assertGreater(after["orphans"], before["orphans"])
        self.assertLess(after["orphans"], before["orphans"] + self.ORPHANS)
        self.assertEqual(after["extratxn"], before["extratxn"])

    def inv_of_unknown_blocks(self):
        """One "inv" of 50,000 unknown blocks is answered by one "getheaders"."""
        peer = handshaken(self, NODE.port)
        round_trip(peer, 20)
        invs = [(p2p.INV_BLOCK, struct.pack("<I", i) + b"\x3c" * 28) for i in range(self.INV_BLOCKS)]
        peer.send("inv", p2p.msg_inv(invs))
        sent = round_trip(peer, 21)
        self.assertEqual([cmd for cmd, _ in sent].count("getheaders"), 1)

    def certificate_records(self):
        """Requests to forward (kept while their askers stay) from many
        connections: each within its share, all within the bound of the process."""
        node = NODE.node
        for c in range(self.CERT_CONNECTIONS):
            peer = handshaken(self, NODE.port)
            for i in range(self.CERT_PER_CONNECTION):
                peer.send("validatereqs", p2p.msg_validate_request(
                    b"_sync_%d_%d" % (c, i), b"%064x" % (0xc0ffee + c * 1000 + i), b"part"))
            round_trip(peer, 30 + c)
        self.assertEqual(peer_bounds(node)["certrecords"], 2048)

    def log_lines(self):
        """Bad checksums and pre-version messages write no line without "-debug=net"."""
        node = NODE.blocksonly
        peer = p2p.Peer.connect(NODE.blocksonly_port)
        self.addCleanup(peer.close)
        since = node.log_size()
        payload = struct.pack("<Q", 5)
        bad_check = bytes(a ^ 0x5a for a in p2p.checksum(payload))
        peer.send_raw(p2p.frame("ping", payload, check=bad_check) * self.LOG_MESSAGES +
                      p2p.frame(b"pi\x01ng", payload) * self.LOG_MESSAGES +
                      p2p.frame("ping", payload) * self.LOG_MESSAGES)
        peer.handshake()
        round_trip(peer, 40)
        grown = node.log_size() - since
        self.assertLess(grown, 64 << 10, node.log(since)[-2000:])

    def test_attacks_stay_bounded(self):
        for name, attack in [("orphans", self.orphans), ("inv of unknown blocks", self.inv_of_unknown_blocks),
                             ("certificate records", self.certificate_records), ("log lines", self.log_lines)]:
            with self.subTest(name):
                attack()
        self.assertIsNone(NODE.node.proc.poll())
        self.assertIsNone(NODE.blocksonly.proc.poll())


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    if sys.argv[1:] == ["--netns-cases"]:
        if not p2p.in_own_netns():
            sys.exit("--netns-cases runs only in the namespace the test makes")
        result = unittest.TextTestRunner(verbosity=2).run(netns_cases())
        sys.exit(0 if result.wasSuccessful() else 1)
    unittest.main(verbosity=2)
