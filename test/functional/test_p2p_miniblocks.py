"""The mini-block exchange of a real node, black-box through the peer harness
(p2p.py), on a copy of the mini chain (TAVRIN_MINI_CHAIN: the long chain,
whose last three blocks list mini blocks 1 to 3, continued to 305,538, the
last four blocks each listing one more mini block). The
node ("-debug=net") dials the harness's listener as its validator
("-connvalidate"); a harness peer dials the node. askmblk from -1, 0, the tip
and either end of the int32 range is answered at once with the mini blocks
above; getminidata gets one miniblock per pass for blocks of the mini chain
and nothing for an unknown one; a mini block built by "testbuildblock" for
the next mini height goes to the validator as validatereqs and, approved by
one "True", is taken up and becomes the mini tip; height -1 is refused. One
node; all on loopback.
Usage: test_p2p_miniblocks.py <path of tavrin-testnode> [unittest arguments]"""

import json
import os
import re
import struct
import sys
import time
import unittest

import chaintools
import p2p
from testnode import TestNode, free_port, stop_all_cleanly, wait_log_re

BINARY = None
NODE = None
MINI_TIP = 7


def mini_chain_dir():
    root = os.environ.get("TAVRIN_MINI_CHAIN", "")
    path = os.path.join(root, "regtest")
    return path if root and os.path.isdir(os.path.join(path, "blocks")) else None


def rpc_result(node, method, params=None):
    status, _, body, _ = node.rpc(method, params or [])
    if status != 200:
        raise AssertionError("%s: %s %s" % (method, status, body))
    return json.loads(body)["result"]


class Node:
    def __init__(self):
        self.listener = p2p.Listener()
        self.p2p_port = free_port()
        self.node = TestNode(BINARY, ["-debug=net", "-disablewallet", "-txindex"],
                             peer_args=("-listen=1", "-bind=127.0.0.1:%d" % self.p2p_port, "-dnsseed=0",
                                        "-connvalidate=127.0.0.1:%d" % self.listener.port))
        self.node.copy_chain(mini_chain_dir())
        self.validator = None

    def start(self):
        self.node.start()
        self.validator = self.listener.accept()
        self.validator.answer_handshake(user_agent=b"/validator:0.1/")
        wait_log_re(self.node, r"receive version message: /validator:0\.1/: .* peer=\d+\n")

    def cleanup(self):
        self.node.cleanup()
        self.listener.close()


def setUpModule():
    global NODE
    if not mini_chain_dir():
        return
    NODE = Node()
    try:
        NODE.start()
    except BaseException:
        NODE.cleanup()
        raise


def tearDownModule():
    if NODE is None:
        return
    try:
        stop_all_cleanly((NODE.node,))
        if NODE.validator:
            NODE.validator.close()
    finally:
        NODE.cleanup()


def asker(test):
    agent = "/mini-%d:0.1/" % time.monotonic_ns()
    peer = p2p.Peer.connect(NODE.p2p_port)
    test.addCleanup(peer.close)
    since = NODE.node.log_size()
    peer.handshake(user_agent=agent.encode())
    peer.id = wait_log_re(NODE.node, r"receive version message: %s: .* peer=(\d+)\n" % re.escape(agent),
                          since).group(1)
    return peer


def ping_round(peer, nonce):
    """Everything the peer got before the node's "pong" to a "ping" of nonce."""
    peer.send("ping", p2p.msg_pong(nonce))
    before, payload = peer.messages_until("pong")
    assert payload == p2p.msg_pong(nonce)
    return before


@unittest.skipUnless(mini_chain_dir(), "no mini-chain fixture (TAVRIN_MINI_CHAIN)")
class MiniExchange(unittest.TestCase):
    def mini_hashes(self):
        return [rpc_result(NODE.node, "getminiblockhash", [h]) for h in range(1, MINI_TIP + 1)]

    def test_a_askmblk_lists_the_mini_blocks_above(self):
        peer = asker(self)
        hashes = self.mini_hashes()
        parents = [rpc_result(NODE.node, "getminiblock", [h])["parentblockhash"] for h in hashes]
        everything = sorted((h, p, h, i + 1) for i, (h, p) in enumerate(zip(hashes, parents)))
        for height, expected in ((-1, everything), (0, everything), (2, [e for e in everything if e[3] > 2]),
                                 (MINI_TIP, []), (2**31 - 1, []), (-2**31, everything)):
            # Answered as the request is handled: before the ping sent after it.
            peer.send("askmblk", p2p.msg_askmblk(height))
            peer.send("ping", struct.pack("<Q", height & 0xffffffff))
            before, _ = peer.messages_until("pong")
            payloads = [p for cmd, p in before if cmd == "recmblk"]
            self.assertEqual(len(payloads), 1, height)
            payload = payloads[0]
            self.assertEqual(p2p.read_recmblk(payload), (MINI_TIP, expected), height)

    def test_b_getminidata_one_miniblock_per_pass(self):
        peer = asker(self)
        hashes = self.mini_hashes()
        invs = [(p2p.INV_MINI_BLOCK, p2p.hash_bytes(hashes[0])), (p2p.INV_MINI_BLOCK, b"\x5a" * 32),
                (p2p.INV_MINI_BLOCK, p2p.hash_bytes(hashes[1]))]
        peer.send("getminidata", p2p.ser_vector(invs, p2p.ser_inv))
        got = []
        for _ in range(2):
            payload = peer.wait_for("miniblock")
            got.append((struct_height(payload), chaintools.header_hash(payload[4:84])))
        self.assertEqual(got, [(1, hashes[0]), (2, hashes[1])])
        # The unknown one gets no answer and no "notfound". The node's own
        # ask for mini blocks, sent to a peer not yet synced at each trickle
        # of its inventory, may come meanwhile.
        self.assertEqual([cmd for cmd, _ in ping_round(peer, 7) if cmd != "askmblk"], [])

    def test_c_mini_block_validated_and_taken_up(self):
        node = NODE.node
        peer = asker(self)
        tip = node.state()
        self.assertEqual((tip["miniheight"], tip["minihash"]), (MINI_TIP, self.mini_hashes()[-1]))
        raw = bytes.fromhex(rpc_result(node, "testbuildblock", [tip["besthash"], "mini", "c", "Empty"]))
        hash_text = chaintools.header_hash(raw[:80])

        since = node.log_size()
        peer.send("miniblock", p2p.msg_miniblock(-1, raw))
        wait_log_re(node, re.escape("MarkMiniBlockAsReceived hash(%s) nodeid(%s) from(MINIBLOCK  RequestCertificateValidation"
                                    " Not Accepted Empty Message.) End" % (hash_text, peer.id)), since)

        peer.send("miniblock", p2p.msg_miniblock(MINI_TIP + 1, raw))
        request = p2p.read_strings(NODE.validator.wait_for("validatereqs"), 5)
        self.assertRegex(request[0].decode(), r"^_sync_[0-9]+_[0-9]+$")
        self.assertEqual(request[1:], [hash_text.encode(), b"c", b"", b""])
        since = node.log_size()
        NODE.validator.send("validateresp", p2p.msg_validate_response(request[0], request[1], b"0", b"True"))
        ping_round(NODE.validator, 8)
        # Taken up at the next message of any peer.
        ping_round(peer, 9)
        wait_log_re(node, r"ProcessNewMiniBlock %s peer=%s fNewBlock=False tx=\d+\n" % (hash_text, peer.id), since)
        state = node.wait_state(lambda s: s["miniheight"] == MINI_TIP + 1)
        self.assertEqual(state["minihash"], hash_text)


def struct_height(payload):
    return int.from_bytes(payload[:4], "little", signed=True)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
