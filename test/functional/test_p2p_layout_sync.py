"""Node-to-node sync of third-layout blocks and mini blocks, black-box
through the peer harness (p2p.py). Node A serves a copy of the mini chain
(TAVRIN_MINI_CHAIN: the long chain continued to 305,538, whose last four
blocks each list one mini block); node B starts on a copy of the long chain
("full", tip 305,530, no mini chain) with "-addnode" to A and dials the
harness as its validator, which answers every "validatereqs" with "True".
B must end with A's tip, A's mini tip and A's unspent outputs, every block
and mini block it took having gone through the validator: one request each,
with an id "_sync_<peer>_<n>", the hash text and the fixture's certificate.
Two nodes; all on loopback.
Usage: test_p2p_layout_sync.py <path of tavrin-testnode> [unittest arguments]"""

import json
import os
import re
import sys
import threading
import unittest

import p2p
from testnode import TestNode, free_port, listening_args, start_all, stop_all_cleanly

BINARY = None


def fixture_dir(variable, name):
    root = os.environ.get(variable, "")
    path = os.path.join(root, "regtest") if root else ""
    if path and os.path.isdir(os.path.join(path, "blocks")):
        return path
    root = os.environ.get("TAVRIN_CHAIN_FIXTURE", "")
    path = os.path.join(root, name, "regtest") if root else ""
    return path if path and os.path.isdir(os.path.join(path, "blocks")) else None


def rpc_result(node, method, params=None):
    status, _, body, _ = node.rpc(method, params or [])
    if status != 200:
        raise AssertionError("%s: %s %s" % (method, status, body))
    return json.loads(body)["result"]


class Validator:
    """The harness as B's validator: answers every request with "True" and
    keeps what it was asked."""

    def __init__(self, listener):
        self.listener = listener
        self.requests = []
        self.peer = None
        self.thread = None
        self.error = None

    def start(self):
        self.peer = self.listener.accept(timeout=30)
        self.peer.answer_handshake(user_agent=b"/validator:0.1/")
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while True:
                got = self.peer.recv_msg(timeout=600)
                if got is None:
                    return
                command, payload = got
                if command == "ping":
                    self.peer.send("pong", payload[:8])
                elif command == "validatereqs":
                    request = p2p.read_strings(payload, 5)
                    self.requests.append(request)
                    self.peer.send("validateresp", p2p.msg_validate_response(request[0], request[1], b"0", b"True"))
        except (OSError, EOFError) as e:
            self.error = e


@unittest.skipUnless(fixture_dir("TAVRIN_MINI_CHAIN", "mini") and fixture_dir("", "full"),
                     "no long-chain and mini-chain fixtures")
class LayoutSync(unittest.TestCase):
    def setUp(self):
        self.listener = p2p.Listener()
        self.addCleanup(self.listener.close)
        port_a = free_port()
        self.a = TestNode(BINARY, ["-disablewallet", "-txindex", "-whitelist=127.0.0.1"],
                          peer_args=listening_args(port_a))
        self.b = TestNode(BINARY, ["-disablewallet", "-addnode=127.0.0.1:%d" % port_a],
                          peer_args=("-listen=0", "-dnsseed=0", "-connvalidate=127.0.0.1:%d" % self.listener.port))
        self.addCleanup(self.a.cleanup)
        self.addCleanup(self.b.cleanup)
        self.a.copy_chain(fixture_dir("TAVRIN_MINI_CHAIN", "mini"))
        self.b.copy_chain(fixture_dir("", "full"))
        self.validator = Validator(self.listener)
        start_all((self.a, self.b))
        self.addCleanup(lambda: stop_all_cleanly((self.a, self.b)))
        self.validator.start()
        self.addCleanup(lambda: self.validator.peer.close())

    def test_b_takes_the_third_layout_blocks_and_the_mini_blocks(self):
        target = self.a.state()
        self.assertEqual((target["height"], target["miniheight"]), (305538, 4))
        # B loaded the long chain without mini blocks (it may have moved on since).
        self.assertRegex(self.b.log(), r"LoadBlockIndexDB: hashBestChain=[0-9a-f]{64} height=305530 ")
        state = self.b.wait_state(lambda s: s["besthash"] == target["besthash"] and
                                  s["minihash"] == target["minihash"], timeout=240)
        self.assertEqual(state["miniheight"], 4)
        self.assertEqual(rpc_result(self.b, "testcoins"), rpc_result(self.a, "testcoins"))

        self.assertIsNone(self.validator.error)
        minis = [rpc_result(self.a, "getminiblockhash", [h]) for h in range(1, 5)]
        fulls = [rpc_result(self.a, "getblockhash", [h]) for h in range(305531, 305539)]
        asked = {}
        for request_id, hash_text, part1, part2, part3 in self.validator.requests:
            self.assertRegex(request_id.decode(), r"^_sync_[0-9]+_[0-9]+$")
            self.assertRegex(hash_text.decode(), r"^[0-9a-f]{64}$")
            self.assertEqual((part1, part2, part3), (b"regtest-certificate", b"", b""))
            asked.setdefault(hash_text.decode(), set()).add(request_id)
        for hash_text in minis + fulls:
            self.assertIn(hash_text, asked)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
