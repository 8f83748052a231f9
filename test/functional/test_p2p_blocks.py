"""Header, block and mini-block messages between real nodes, black-box
through the peer harness (p2p.py). Node A serves a copy of the short chain
("-banscore=100"); node B starts on an empty regtest directory with
"-addnode" to A and must reach A's tip through "headers" and "block", its
final hash checked against python3's double SHA-256 of the last header in
the block files. A harness peer asks A for its mini blocks from either end
of the int32 range and is answered at once; "miniblock" messages that A
cannot take are closed with their log lines; and a flooding peer (cut
payloads, 50 "recmblk" of 10,000 entries, 1,000 "askmblk", then oversized
"headers") never holds up another peer's "ping" and is disconnected once
its points reach the ban score. The flood runs last, so that nothing else
shares the node with it. At most two nodes; all on loopback.
Usage: test_p2p_blocks.py <path of tavrin-testnode> [unittest arguments]"""

import hashlib
import os
import re
import struct
import sys
import threading
import time
import unittest

import chaintools
import p2p
from testnode import TestNode, free_port, listening_args, short_chain_dir, start_all, stop_all_cleanly, wait_log_re

BINARY = None
NODES = {}
BLOCKS = []


def setUpModule():
    BLOCKS.extend(chaintools.main_chain(chaintools.blk_files(os.path.join(short_chain_dir(), "blocks"))))
    port_a, port_b = free_port(), free_port()
    NODES["a"] = TestNode(BINARY, ["-banscore=100", "-debug=net"], peer_args=listening_args(port_a))
    NODES["b"] = TestNode(BINARY, ["-addnode=127.0.0.1:%d" % port_a], peer_args=listening_args(port_b))
    NODES["a"].p2p_port = port_a
    try:
        NODES["a"].copy_chain(short_chain_dir())
        start_all(list(NODES.values()))
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    try:
        stop_all_cleanly([n for n in NODES.values() if n.proc is not None])
    finally:
        for node in NODES.values():
            node.cleanup()


def connected(test, node, tag):
    peer = p2p.Peer.connect(node.p2p_port)
    test.addCleanup(peer.close)
    agent = "/%s-%d:0.1/" % (tag, time.monotonic_ns())
    since = node.log_size()
    peer.handshake(user_agent=agent.encode())
    peer.id = wait_log_re(node, r"receive version message: %s: .* peer=(\d+)\n" % re.escape(agent), since).group(1)
    return peer


def sync(peer):
    """Waits until the node has handled everything the peer sent before."""
    nonce = int.from_bytes(os.urandom(8), "little")
    peer.send("ping", struct.pack("<Q", nonce))
    while peer.wait_for("pong") != struct.pack("<Q", nonce):
        pass


def mini_block(prev_hash_text, certificate=b"c", miniblocks=b"Empty", nonce=1):
    header = p2p.ser_header(4, p2p.hash_bytes(prev_hash_text), b"\x00" * 32, BLOCKS[-1]["time"] + 1, 0x207fffff, nonce)
    return header, p2p.ser_block(header, [], certificate, miniblocks)


class BlockExchange(unittest.TestCase):
    def test_a_empty_node_syncs_the_chain(self):
        a, b = NODES["a"], NODES["b"]
        tip = a.state()
        self.assertEqual(tip["height"], len(BLOCKS) - 1)
        # The double SHA-256 of the last header of the block files, by python3.
        last = BLOCKS[-1]
        header = p2p.ser_header(last["version"], p2p.hash_bytes(last["prev"]), p2p.hash_bytes(last["merkle"]),
                                last["time"], last["bits"], last["nonce"])
        self.assertEqual(tip["besthash"], chaintools.hash_hex(hashlib.sha256(hashlib.sha256(header).digest()).digest()))
        b.wait_state(lambda s: s["besthash"] == tip["besthash"], timeout=240)

    def test_b_askmblk_answered_at_once_from_either_end(self):
        a = NODES["a"]
        peer = connected(self, a, "ask")
        for height in (-1, 0, 5, 2**31 - 1, -2**31):
            # Answered as the request is handled: before the ping sent after it.
            peer.send("askmblk", p2p.msg_askmblk(height))
            peer.send("ping", struct.pack("<Q", height & 0xffffffff))
            before, _ = peer.messages_until("pong")
            payloads = [p for cmd, p in before if cmd == "recmblk"]
            self.assertEqual(len(payloads), 1, height)
            payload = payloads[0]
            # A has no mini chain: height 0 and nothing listed.
            self.assertEqual(p2p.read_recmblk(payload), (0, []), height)

    def test_c_miniblock_refusals_logged(self):
        a = NODES["a"]
        peer = connected(self, a, "mini")
        cases = [
            ("ab" * 32, "MINIBLOCK pblock->hashPrevBlock not in the mapBlockIndex."),
            # A plain block does not read as a third-layout parent.
            (BLOCKS[-1]["hash"], "MINIBLOCK ReadBlockFromDiskCheck could not read."),
        ]
        for prev, text in cases:
            header, block = mini_block(prev)
            since = a.log_size()
            peer.send("miniblock", p2p.msg_miniblock(1, block))
            hash_text = chaintools.header_hash(header)
            wait_log_re(a, re.escape("Received MINIBLOCK %s" % hash_text), since)
            wait_log_re(a, re.escape("MarkMiniBlockAsReceived hash(%s) nodeid(%s) from(%s) End" % (
                hash_text, peer.id, text)), since)

    def test_z_flood_never_holds_up_another_peer_and_ends_in_a_ban(self):
        a = NODES["a"]
        pinger = connected(self, a, "pinger")
        flooder = connected(self, a, "flooder")
        # The pinger keeps one ping in flight; each pong is counted while the
        # node still works through the flood (from its first message to its
        # last answer). A node that served a flooding peer's queue before
        # the others' would answer none of them in that while.
        flooding = threading.Event()
        pongs_during_flood = []
        failures = []
        stop = threading.Event()

        def ping_loop():
            while not stop.is_set():
                try:
                    sync(pinger)
                except (EOFError, TimeoutError, OSError) as e:
                    failures.append(e)
                    return
                if flooding.is_set():
                    pongs_during_flood.append(1)
                time.sleep(0.001)
        thread = threading.Thread(target=ping_loop)
        thread.start()
        try:
            since = a.log_size()
            flooding.set()
            # Cut payloads: a reject each, no points.
            for command in ("headers", "block", "recmblk", "askmblk", "miniblock"):
                flooder.send(command, b"\x05\x01")
            entries_per_message = 10000
            for n in range(50):
                entries = [("%08x%056x" % (n, i), "", i + 1) for i in range(entries_per_message)]
                flooder.send("recmblk", p2p.msg_recmblk(100000, entries))
            for _ in range(1000):
                flooder.send("askmblk", p2p.msg_askmblk(-2**31))
            answers = 0
            while answers < 1000:
                if p2p.read_recmblk(flooder.wait_for("recmblk")) == (0, []):
                    answers += 1
            flooding.clear()
            wait_log_re(a, r"recmblk: \d+ announcements over the limit of 1000 dropped peer=%s\n" % flooder.id, since)
            # 20 points each: the fifth reaches the ban score.
            for _ in range(5):
                flooder.send("headers", p2p.compact_size(2001) + b"\x00" * 81)
            self.assertTrue(flooder.is_closed())
            wait_log_re(a, re.escape("ERROR: headers message size = 2001"), since)
        finally:
            stop.set()
            thread.join()
        # A loopback peer is disconnected, not banned: the pinger stays.
        self.assertEqual(failures, [])
        self.assertGreaterEqual(len(pongs_during_flood), 5)

if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
