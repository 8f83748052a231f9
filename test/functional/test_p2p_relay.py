"""Transaction relay between two nodes, black-box through the peer harness
(p2p.py): nodes A and B each on a copy of the short chain, both with the
clock set a minute past the tip (out of initial download); B dials A. A
harness peer offers A a spend of a coinbase; a second harness peer on B sees
it announced and fetches it. Loopback peers are whitelisted, so each node
trickles to them on every pass rather than every 25 s on average. The transactions are made in python3 from the
coinbases in the block files, never through the nodes. All on loopback.
Usage: test_p2p_relay.py <path of tavrin-testnode> [unittest arguments]"""

import os
import re
import struct
import sys
import time
import unittest

import chaintools
import p2p
from testnode import TestNode, free_port, listening_args, short_chain_dir, stop_all_cleanly, wait_log_re

BINARY = None
NODES = {}
BLOCKS = []

REJECT_INVALID = 0x10


def setUpModule():
    BLOCKS.extend(chaintools.main_chain(chaintools.blk_files(os.path.join(short_chain_dir(), "blocks"))))
    # Without "-debug=net": what the limits log must show unconditionally.
    common = ["-debug=mempool", "-whitelist=127.0.0.1", "-mocktime=%d" % (BLOCKS[-1]["time"] + 60)]
    port_a, port_b = free_port(), free_port()
    NODES["a"] = TestNode(BINARY, common, peer_args=listening_args(port_a))
    NODES["b"] = TestNode(BINARY, common + ["-connect=127.0.0.1:%d" % port_a], peer_args=listening_args(port_b))
    NODES["a"].p2p_port, NODES["b"].p2p_port = port_a, port_b
    try:
        for node in NODES.values():
            node.copy_chain(short_chain_dir())
            node.start()
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    try:
        stop_all_cleanly([n for n in NODES.values() if n.proc is not None])
    finally:
        for node in NODES.values():
            node.cleanup()


def connected(test, node):
    peer = p2p.Peer.connect(node.p2p_port)
    test.addCleanup(peer.close)
    agent = "/relay-%d:0.1/" % time.monotonic_ns()
    since = node.log_size()
    peer.handshake(user_agent=agent.encode())
    found = wait_log_re(node, r"receive version message: %s: .* peer=(\d+)\n" % re.escape(agent), since)
    peer.id = found.group(1)
    return peer


def inv_entries(n, typ=p2p.INV_TX, salt=0):
    return [(typ, struct.pack("<IIQ", salt, i, 0) + b"\x5a" * 16) for i in range(n)]


def sync(node, peer):
    """Waits until the node has handled everything the peer sent before."""
    nonce = int.from_bytes(os.urandom(8), "little")
    peer.send("ping", struct.pack("<Q", nonce))
    while peer.wait_for("pong", timeout=60) != struct.pack("<Q", nonce):
        pass


def announced_txids(payload):
    r = p2p.Reader(payload)
    entries = [r.take(36) for _ in range(r.compact_size())]
    return [(int.from_bytes(e[:4], "little"), chaintools.hash_hex(e[4:])) for e in entries]


class RelayTest(unittest.TestCase):
    def test_a_transaction_offered_to_a_reaches_a_peer_of_b(self):
        # B's outbound connection to A is through its handshake.
        NODES["b"].wait_log("receive version message: ")
        watcher = connected(self, NODES["b"])
        sender = connected(self, NODES["a"])

        tx = chaintools.coinbase_spend(BLOCKS[1]["tx"][0])
        raw = chaintools.serialize_tx(tx)
        txid = chaintools.txid(tx)
        sender.send("tx", raw)

        deadline = time.monotonic() + 60
        seen = []
        while (p2p.INV_TX, txid) not in seen:
            seen += announced_txids(watcher.wait_for("inv", timeout=max(0.01, deadline - time.monotonic())))
        watcher.send("getdata", p2p.msg_inv([(p2p.INV_TX, bytes.fromhex(txid)[::-1])]))
        self.assertEqual(watcher.wait_for("tx"), raw)

    def test_an_invalid_spend_is_rejected(self):
        peer = connected(self, NODES["b"])
        # Pushes 52 (OP_2) where the coinbase's script hash asks for 51.
        tx = chaintools.coinbase_spend(BLOCKS[2]["tx"][0], script_sig=b"\x01\x52")
        peer.send("tx", chaintools.serialize_tx(tx))
        reject = p2p.read_reject(peer.wait_for("reject"))
        self.assertEqual((reject["message"], reject["code"]), ("tx", REJECT_INVALID))
        self.assertTrue(reject["reason"].startswith("mandatory-script-verify-flag-failed"), reject["reason"])
        self.assertEqual(reject["data"], bytes.fromhex(chaintools.txid(tx))[::-1])


def read_headers(payload):
    r = p2p.Reader(payload)
    entries = [r.take(81) for _ in range(r.compact_size())]
    assert r.left() == 0
    return entries


class GetHeadersTest(unittest.TestCase):
    def test_headers_chain_from_the_locator(self):
        peer = connected(self, NODES["a"])
        start = BLOCKS[100]["hash"]
        peer.send("getheaders", p2p.msg_getheaders(p2p.PROTOCOL_VERSION, [p2p.hash_bytes(start)]))
        entries = read_headers(peer.wait_for("headers"))
        self.assertEqual(len(entries), 300)
        prev = start
        for entry in entries:
            self.assertEqual(entry[80:], b"\x00")
            self.assertEqual(chaintools.parse_header(entry[:80])["prev"], prev)
            prev = chaintools.header_hash(entry[:80])
        self.assertEqual(prev, BLOCKS[-1]["hash"])

    def test_empty_locator(self):
        peer = connected(self, NODES["a"])
        peer.send("getheaders", p2p.msg_getheaders(p2p.PROTOCOL_VERSION, [], p2p.hash_bytes(BLOCKS[7]["hash"])))
        entries = read_headers(peer.wait_for("headers"))
        self.assertEqual([chaintools.header_hash(e[:80]) for e in entries], [BLOCKS[7]["hash"]])
        # An unknown stop hash: no answer before the pong.
        peer.send("getheaders", p2p.msg_getheaders(p2p.PROTOCOL_VERSION, [], b"\x42" * 32))
        peer.send("ping", struct.pack("<Q", 7))
        before, _ = peer.messages_until("pong")
        self.assertNotIn("headers", [cmd for cmd, _ in before])


class LimitTest(unittest.TestCase):
    def test_entry_limits(self):
        node = NODES["a"]
        peer = connected(self, node)
        since = node.log_size()
        peer.send("inv", p2p.msg_inv([(p2p.INV_BLOCK, p2p.hash_bytes(BLOCKS[-1]["hash"]))] * 50000))
        sync(node, peer)
        self.assertNotIn("FAILED peer=%s\n" % peer.id, node.log(since))

        peer.send("inv", p2p.msg_inv(inv_entries(50001)))
        wait_log_re(node, r"ERROR: message inv size\(\) = 50001\n", since)
        start = since
        for command in ("getdata", "getminidata"):
            since = node.log_size()
            peer.send(command, p2p.msg_inv(inv_entries(50001)))
            wait_log_re(node, r"ERROR: message getdata size\(\) = 50001\n", since)
        sync(node, peer)
        # The failure and misbehaviour lines are "net" lines: any peer could
        # write them with every message.
        self.assertNotIn("FAILED peer=%s\n" % peer.id, node.log(start))
        self.assertNotIn("Misbehaving: ", node.log(start))

    def test_getdata_writes_no_line_without_net_debugging(self):
        node = NODES["a"]
        peer = connected(self, node)
        since = node.log_size()
        for i in range(1000):
            peer.send("getdata", p2p.msg_inv(inv_entries(1, salt=i + 1)))
        # Each asks for an unknown transaction: 1,000 "notfound" answers.
        for _ in range(1000):
            peer.wait_for("notfound", timeout=60)
        self.assertNotIn("fPauseSend(", node.log(since))


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
