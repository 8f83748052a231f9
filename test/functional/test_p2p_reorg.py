"""A reorganisation between two real nodes, black-box through the peer
harness (p2p.py): nodes A and B start on empty regtest directories; each
gets a branch of plain blocks of its own (3 on A, 2 on B), built by the
test host's "testbuildblock" and pushed by a harness peer as "block"
messages. B is then restarted with "-addnode" to A and must switch to A's
longer branch, ending with A's tip and A's unspent outputs ("testcoins").
Two nodes; all on loopback.
Usage: test_p2p_reorg.py <path of tavrin-testnode> [unittest arguments]"""

import json
import sys
import time
import unittest

import chaintools
import p2p
from testnode import TestNode, free_port, listening_args, start_all, stop_all_cleanly

BINARY = None


def rpc_result(node, method, params=None):
    status, _, body, _ = node.rpc(method, params or [])
    if status != 200:
        raise AssertionError("%s: %s %s" % (method, status, body))
    return json.loads(body)["result"]


def push_branch(node, length):
    """Builds `length` plain blocks on the node's tip and pushes each as a
    "block"; returns the hashes."""
    peer = p2p.Peer.connect(node.p2p_port)
    try:
        peer.handshake()
        hashes = []
        for _ in range(length):
            parent = node.state()["besthash"]
            raw = bytes.fromhex(rpc_result(node, "testbuildblock", [parent, "full", "", ""]))
            peer.send("block", raw)
            hashes.append(chaintools.header_hash(raw[:80]))
            node.wait_state(lambda s, h=hashes[-1]: s["besthash"] == h, timeout=60)
        return hashes
    finally:
        peer.close()


class Reorganisation(unittest.TestCase):
    def setUp(self):
        port_a, port_b = free_port(), free_port()
        # Both stay in initial download (their blocks are as old as the
        # genesis block): only a whitelisted peer gets headers from them.
        self.a = TestNode(BINARY, ["-whitelist=127.0.0.1"], peer_args=listening_args(port_a))
        self.b = TestNode(BINARY, ["-whitelist=127.0.0.1"], peer_args=listening_args(port_b))
        self.a.p2p_port, self.b.p2p_port = port_a, port_b
        self.addCleanup(self.a.cleanup)
        self.addCleanup(self.b.cleanup)
        start_all((self.a, self.b))
        self.addCleanup(lambda: stop_all_cleanly((self.a, self.b)))

    def test_shorter_branch_switches_to_the_longer_one(self):
        branch_a = push_branch(self.a, 3)
        branch_b = push_branch(self.b, 2)
        self.assertNotEqual(branch_a[:2], branch_b)
        self.assertEqual(self.a.state()["height"], 3)
        self.assertEqual(self.b.state()["height"], 2)

        self.assertEqual(self.b.stop(), 0)
        self.b.args.append("-addnode=127.0.0.1:%d" % self.a.p2p_port)
        self.b.start()
        self.b.wait_state(lambda s: s["besthash"] == branch_a[-1], timeout=120)
        self.assertEqual(self.b.state()["height"], 3)
        coins_a = rpc_result(self.a, "testcoins")
        self.assertEqual(rpc_result(self.b, "testcoins"), coins_a)
        # The genesis output is never spendable; each block adds its coinbase's.
        self.assertGreaterEqual(coins_a["count"], 3)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
