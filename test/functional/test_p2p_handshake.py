"""The handshake, the gates before it, the control messages, the connection
filter's limits and "getaddr", black-box through the peer harness (p2p.py).
Two nodes serve the file: A ("-banscore=100 -debug=net", bloom service on)
dials the harness's listener; B (the same without bloom service) dials A and
its own listening port. All on loopback.
Usage: test_p2p_handshake.py <path of tavrin-testnode> [unittest arguments]"""

import re
import struct
import sys
import time
import unittest

import p2p
from testnode import TestNode, free_port, listening_args, start_all, stop_all_cleanly, wait_log_re

BINARY = None
NODES = None
# The messages of the handshake and the control branches; an outgoing pass
# may add others of its own, which the cases here leave aside.
HANDSHAKE_COMMANDS = ("version", "verack", "alert", "sendheaders", "sendcmpct", "reject", "pong")


class Nodes:
    def __init__(self):
        self.listener = p2p.Listener()
        self.port_a = free_port()
        self.port_b = free_port()
        common = ["-banscore=100", "-debug=net"]
        self.a = TestNode(BINARY, common + ["-connect=127.0.0.1:%d" % self.listener.port],
                          peer_args=listening_args(self.port_a))
        self.b = TestNode(BINARY, common + ["-peerbloomfilters=0", "-connect=127.0.0.1:%d" % self.port_a,
                                            "-connect=127.0.0.1:%d" % self.port_b],
                          peer_args=listening_args(self.port_b))

    def start(self):
        start_all((self.a, self.b))

    def cleanup(self):
        for n in (self.a, self.b):
            n.cleanup()


def setUpModule():
    global NODES
    NODES = Nodes()
    try:
        NODES.start()
    except BaseException:
        NODES.cleanup()
        raise


def tearDownModule():
    try:
        stop_all_cleanly((NODES.a, NODES.b))
        NODES.listener.close()
    finally:
        NODES.cleanup()


def reject_payload(command, code, reason):
    return p2p.ser_string(command) + bytes([code]) + p2p.ser_string(reason)


def connect(test, port):
    peer = p2p.Peer.connect(port)
    test.addCleanup(peer.close)
    return peer


def handshake_with_id(test, node, port, version=p2p.PROTOCOL_VERSION, services=p2p.NODE_NETWORK):
    """A harness peer through the handshake, with its peer id from the node's log."""
    agent = "/case-%d-%d:0.1/" % (port, time.monotonic_ns())
    peer = connect(test, port)
    since = node.log_size()
    got = peer.handshake(version=version, services=services, user_agent=agent.encode())
    found = wait_log_re(node, r"receive version message: %s: version %d, blocks=\d+, us=\S+, peer=(\d+)\n" % (
        re.escape(agent), version), since)
    return peer, found.group(1), got


def misbehaving(peer, peer_id, old, new):
    return r"Misbehaving: 127\.0\.0\.1:%d peer=%s \(%d -> %d\)%s\n" % (
        peer.local_port(), peer_id, old, new, " BAN THRESHOLD EXCEEDED" if new >= 100 > old else "")


def ping_round(peer, nonce):
    """Sends a ping and returns what came before its pong: everything sent
    earlier has been handled by then."""
    peer.send("ping", struct.pack("<Q", nonce))
    before, payload = peer.messages_until("pong")
    assert payload == struct.pack("<Q", nonce), payload
    return [m for m in before if m[0] in HANDSHAKE_COMMANDS]


class HandshakeTest(unittest.TestCase):
    def test_versions_table(self):
        cmpct = ("sendcmpct", b"\x00" + b"\x00" * 8)
        cases = [
            # (version, the handshake's messages to the peer in order)
            (70015, ["version", "verack", "sendheaders", "sendcmpct", "sendcmpct"]),
            (70014, ["version", "verack", "sendheaders", "sendcmpct", "sendcmpct"]),
            (70013, ["version", "verack", "sendheaders"]),
            (70012, ["version", "verack", "alert", "sendheaders"]),
            (31800, ["version", "verack", "alert"]),
        ]
        for version, expected in cases:
            with self.subTest(version=version):
                peer = connect(self, NODES.port_a)
                got = peer.handshake(version=version)
                if version > p2p.BIP0031_VERSION:
                    got += ping_round(peer, version)
                else:
                    # Such a peer gets no pong: whatever else comes within a moment.
                    with self.assertRaises(TimeoutError):
                        while True:
                            got.append(peer.recv_msg(timeout=1))
                got = [m for m in got if m[0] in HANDSHAKE_COMMANDS]
                self.assertEqual([m[0] for m in got], expected)
                theirs = p2p.read_version(got[0][1])
                self.assertEqual(theirs["version"], p2p.PROTOCOL_VERSION)
                # Regtest offers witness: the same offer twice.
                for cmd, payload in got:
                    if cmd == "sendcmpct":
                        self.assertEqual((cmd, payload), cmpct)
                    if cmd == "alert":
                        self.assertEqual(len(payload), 168)
                    if cmd in ("verack", "sendheaders"):
                        self.assertEqual(payload, b"")

    def test_obsolete_version_rejected_and_dropped(self):
        peer = connect(self, NODES.port_a)
        peer.send("version", p2p.msg_version(version=31799))
        got = peer.recv_msg()
        self.assertEqual(got, ("reject", bytes.fromhex("07") + b"version" + bytes.fromhex("11 20") +
                               b"Version must be 31800 or greater"))
        self.assertTrue(peer.is_closed())

    def test_four_field_version_accepted(self):
        peer = connect(self, NODES.port_a)
        peer.send("version", p2p.msg_version_head())
        before, _ = peer.messages_until("verack")
        self.assertEqual([m[0] for m in before], ["version"])

    def test_two_nodes_complete_the_handshake(self):
        # Each sends "sendheaders" and "sendcmpct" only once the other's verack arrived.
        agent = r"/[A-Za-z]+:\d+\.\d+\.\d+(?:\.\d+)?/"
        for node in (NODES.a, NODES.b):
            peer_id = wait_log_re(node, r"receive version message: %s: version 70015, blocks=\d+, us=\S+, peer=(\d+)\n"
                                  % agent).group(1)
            wait_log_re(node, r"sending sendheaders \(0 bytes\) peer=%s\n" % peer_id)
            wait_log_re(node, r"sending sendcmpct \(9 bytes\) peer=%s\n" % peer_id)

    def test_connection_to_self_dropped_without_verack(self):
        b = NODES.b
        wait_log_re(b, r"connected to self at 127\.0\.0\.1:\d+, disconnecting\n")
        # Every verack B sent answered a version that it took.
        log = b.log()
        taken = set(re.findall(r"receive version message: .* peer=(\d+)\n", log))
        answered = set(re.findall(r"sending verack \(0 bytes\) peer=(\d+)\n", log))
        self.assertEqual(answered, taken)


class GateTest(unittest.TestCase):
    def test_points_before_and_during_the_handshake(self):
        a = NODES.a
        peer = connect(self, NODES.port_a)
        since = a.log_size()
        peer.send("ping", struct.pack("<Q", 1))
        peer_id = wait_log_re(a, misbehaving(peer, r"(\d+)", 0, 1), since).group(1)
        wait_log_re(a, r"ProcessMessages\(ping, 8 bytes\) FAILED peer=%s\n" % peer_id, since)
        peer.send("verack")
        wait_log_re(a, misbehaving(peer, peer_id, 1, 2), since)
        wait_log_re(a, r"ProcessMessages\(verack, 0 bytes\) FAILED peer=%s\n" % peer_id, since)

        # After its version, before its verack.
        peer.send("version", p2p.msg_version())
        peer.messages_until("verack")
        peer.send("ping", struct.pack("<Q", 2))
        wait_log_re(a, misbehaving(peer, peer_id, 2, 3), since)
        since = a.log_size()
        peer.send("reject", p2p.msg_reject("tx", 0x10, "bad", b"\x11" * 32))
        found = wait_log_re(a, misbehaving(peer, peer_id, 3, 4), since)
        logged = a.log(since)[:found.start()]
        self.assertIn("Reject tx code 16: bad: hash %s\n" % ("11" * 32), logged)
        wait_log_re(a, r"ProcessMessages\(reject, %d bytes\) FAILED peer=%s\n" % (3 + 1 + 4 + 32, peer_id), since)

        peer.send("version", p2p.msg_version())
        self.assertEqual(peer.wait_for("reject"), bytes.fromhex("07") + b"version" + bytes.fromhex("12 19") +
                         b"Duplicate version message")
        wait_log_re(a, misbehaving(peer, peer_id, 4, 5), since)


class ControlTest(unittest.TestCase):
    def test_ping_feefilter_pong_and_unknown(self):
        a = NODES.a
        peer, peer_id, _ = handshake_with_id(self, a, NODES.port_a)
        ping_round(peer, 0x0102030405060708)

        since = a.log_size()
        peer.send("ping", b"\x01\x02\x03\x04")
        self.assertEqual(ping_round(peer, 77), [("reject", reject_payload("ping", 0x01, "error parsing message"))])
        found = wait_log_re(a, r"ProcessMessages\(ping, 4 bytes\): Exception '[^']*end of data[^']*' caught, normally "
                            r"caused by a message being shorter than its stated length\n", since)
        wait_log_re(a, r"ProcessMessages\(ping, 4 bytes\) FAILED peer=%s\n" % peer_id, since + found.end())

        since = a.log_size()
        for rate in (250000000000000000, 250000000000000001, -1):
            peer.send("feefilter", p2p.msg_feefilter(rate))
        peer.send("pong", b"\x00" * 7)
        peer.send("notfound", p2p.msg_inv([(p2p.INV_TX, b"\x22" * 32)]))
        peer.send("foo", b"")
        wait_log_re(a, r'Unknown command "foo" from peer=%s\n' % peer_id, since)
        log = a.log(since)
        self.assertEqual(len(re.findall(r"received: feefilter of [^\n]* from peer=%s\n" % peer_id, log)), 1)
        self.assertRegex(log, r"pong peer=%s: Short payload, " % peer_id)
        self.assertNotIn("notfound", log.replace("received: notfound", ""))
        self.assertNotIn("FAILED", log)

    def test_old_peer_gets_no_pong(self):
        a = NODES.a
        peer, peer_id, _ = handshake_with_id(self, a, NODES.port_a, version=p2p.BIP0031_VERSION)
        since = a.log_size()
        peer.send("ping", struct.pack("<Q", 5))
        peer.send("foo", b"")
        wait_log_re(a, r'Unknown command "foo" from peer=%s\n' % peer_id, since)
        got = []
        with self.assertRaises(TimeoutError):
            while True:
                got.append(peer.recv_msg(timeout=0.5))
        self.assertNotIn("pong", [m[0] for m in got])


class FilterTest(unittest.TestCase):
    def test_without_bloom_service(self):
        b = NODES.b
        load = p2p.msg_filterload(b"\x00" * 10, 5)
        peer, peer_id, _ = handshake_with_id(self, b, NODES.port_b, version=70011)
        since = b.log_size()
        peer.send("filterload", load)
        wait_log_re(b, misbehaving(peer, peer_id, 0, 100), since)
        self.assertTrue(peer.is_closed())

        old, old_id, _ = handshake_with_id(self, b, NODES.port_b, version=70010)
        since = b.log_size()
        old.send("filterload", load)
        self.assertTrue(old.is_closed())
        wait_log_re(b, r"ProcessMessages\(filterload, %d bytes\) FAILED peer=%s\n" % (len(load), old_id), since)
        self.assertNotIn("Misbehaving: 127.0.0.1:%d " % old.local_port(), b.log(since))

    def test_limits_with_bloom_service(self):
        a = NODES.a
        peer, peer_id, _ = handshake_with_id(self, a, NODES.port_a)
        since = a.log_size()
        peer.send("filterload", p2p.msg_filterload(b"\x00" * 36000, 50))
        peer.send("filteradd", p2p.msg_filteradd(b"\x01" * 520))
        ping_round(peer, 1)
        self.assertNotIn("Misbehaving: 127.0.0.1:%d " % peer.local_port(), a.log(since))

        for name, cmd, payload in [
                ("36,001 bytes", "filterload", p2p.msg_filterload(b"\x00" * 36001, 50)),
                ("51 functions", "filterload", p2p.msg_filterload(b"\x00" * 36000, 51)),
                ("521-byte item", "filteradd", p2p.msg_filteradd(b"\x01" * 521))]:
            with self.subTest(name):
                bad, bad_id, _ = handshake_with_id(self, a, NODES.port_a)
                since = a.log_size()
                bad.send(cmd, payload)
                wait_log_re(a, misbehaving(bad, bad_id, 0, 100), since)
                self.assertTrue(bad.is_closed())


class GetAddrTest(unittest.TestCase):
    def test_outbound_and_repeated_getaddr_ignored(self):
        a = NODES.a
        dialed = NODES.listener.accept()
        self.addCleanup(dialed.close)
        theirs = p2p.read_version(dialed.wait_for("version"))
        self.assertEqual(theirs["version"], p2p.PROTOCOL_VERSION)
        since = a.log_size()
        dialed.send("version", p2p.msg_version(user_agent=b"/dialed:0.1/"))
        dialed.messages_until("verack")
        dialed.send("verack")
        out_id = wait_log_re(a, r"receive version message: /dialed:0.1/: .* peer=(\d+)\n", since).group(1)
        # The node asks the peer it dialed for addresses.
        dialed.wait_for("getaddr")
        dialed.send("getaddr")
        wait_log_re(a, r'Ignoring "getaddr" from outbound connection\. peer=%s\n' % out_id, since)

        peer, peer_id, _ = handshake_with_id(self, a, NODES.port_a)
        since = a.log_size()
        peer.send("getaddr")
        peer.send("getaddr")
        wait_log_re(a, r'Ignoring repeated "getaddr"\. peer=%s\n' % peer_id, since)
        ping_round(peer, 3)
        self.assertEqual(a.log(since).count('Ignoring repeated "getaddr". peer=%s\n' % peer_id), 1)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
