"""What the node sends a new peer on its own, black-box through the peer
harness (p2p.py): one node ("-debug=net") on a copy of the short chain,
listening on P for ordinary peers and on W for whitelisted ones. All on
loopback.
Usage: test_p2p_scheduler.py <path of tavrin-testnode> [unittest arguments]"""

import json
import re
import struct
import sys
import time
import unittest

import p2p
from testnode import TestNode, free_port, listening_args, short_chain_dir, stop_all_cleanly, wait_log_re

BINARY = None
NODE = None


class Node:
    def __init__(self):
        self.port = free_port()
        self.white_port = free_port()
        self.node = TestNode(BINARY, ["-debug=net"], peer_args=listening_args(
            self.port, extra_binds=("-whitebind=127.0.0.1:%d" % self.white_port,)))
        self.node.copy_chain(short_chain_dir())

    def rpc(self, method, params=None):
        status, _, body, _ = self.node.rpc(method, params)
        if status != 200:
            raise RuntimeError("%s: %s %s" % (method, status, body))
        return json.loads(body)["result"]


def setUpModule():
    global NODE
    NODE = Node()
    try:
        NODE.node.start()
    except BaseException:
        NODE.node.cleanup()
        raise


def tearDownModule():
    try:
        stop_all_cleanly((NODE.node,))
    finally:
        NODE.node.cleanup()


def connected(test, port, version=p2p.PROTOCOL_VERSION):
    agent = "/sched-%d:0.1/" % time.monotonic_ns()
    peer = p2p.Peer.connect(port)
    test.addCleanup(peer.close)
    since = NODE.node.log_size()
    peer.handshake(version=version, user_agent=agent.encode())
    found = wait_log_re(NODE.node, r"receive version message: %s: .* peer=(\d+)\n" % re.escape(agent), since)
    return peer, found.group(1), since


def collect(peer, seconds):
    """The (command, payload) pairs received within the time."""
    got = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            msg = peer.recv_msg(max(0.01, deadline - time.monotonic()))
        except TimeoutError:
            break
        if msg is None:
            break
        got.append(msg)
    return got


def of(msgs, command):
    return [payload for cmd, payload in msgs if cmd == command]


class SchedulerTest(unittest.TestCase):
    def test_first_pass_of_a_new_peer(self):
        peer, peer_id, since = connected(self, NODE.port)
        msgs = collect(peer, 3)
        pings = of(msgs, "ping")
        self.assertEqual(len(pings), 1)
        self.assertNotEqual(struct.unpack("<Q", pings[0])[0], 0)

        height = NODE.rpc("getblockcount")
        parent = NODE.rpc("getblockhash", [height - 1])
        wait_log_re(NODE.node, r"initial getheaders \(%d\) to peer=%s " % (height - 1, peer_id), since)
        getheaders = of(msgs, "getheaders")
        self.assertEqual(len(getheaders), 1)
        r = p2p.Reader(getheaders[0])
        r.unpack("<i")
        locator = [r.take(32) for _ in range(r.compact_size())]
        self.assertEqual(locator[0], p2p.hash_bytes(parent))
        self.assertEqual(r.take(32), b"\0" * 32)

        # Asked again at each inventory trickle while no mini block is in
        # flight (a second one may fall within the window): each carries the
        # mini tip height.
        asks = of(msgs, "askmblk")
        self.assertGreaterEqual(len(asks), 1)
        mini_tip = max(NODE.rpc("getminiblockcount"), 0)
        self.assertEqual([struct.unpack("<i", a)[0] for a in asks], [mini_tip] * len(asks))
        # An empty pool: the minimum relay fee.
        self.assertEqual([struct.unpack("<q", p)[0] for p in of(msgs, "feefilter")], [1000])

    def test_whitelisted_peer_gets_no_fee_filter(self):
        peer, _, _ = connected(self, NODE.white_port)
        msgs = collect(peer, 3)
        self.assertEqual(len(of(msgs, "ping")), 1)
        self.assertEqual(of(msgs, "feefilter"), [])

    def test_old_peer_gets_an_empty_ping(self):
        peer, _, _ = connected(self, NODE.port, version=60000)
        self.assertEqual(peer.wait_for("ping"), b"")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
