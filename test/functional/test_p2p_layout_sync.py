"""Node-to-node sync of third-layout blocks and mini blocks, black-box
through the peer harness (p2p.py). Node A serves a copy of the mini chain
(TAVRIN_MINI_CHAIN: the long chain continued to 305,538, whose last four
blocks each list one mini block, 4 to 7); node B starts on a copy of the long
chain ("full", tip 305,530, mini tip 3) with "-addnode" to A and dials the
harness as its validator, which answers every "validatereqs" with "True".
B must end with A's tip, A's mini tip and A's unspent outputs, every block
and mini block it took having gone through the validator: one request each,
with an id "_sync_<peer>_<n>", the hash text and the fixture's certificate.
The same across the second layout: B on the snapshot of the long chain at
217,990 takes the blocks of A on the one at 218,050. Two nodes at a time;
all on loopback.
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
        self.peer = self.listener.accept()
        # No NODE_NETWORK: B must not pick its validator, which serves no
        # headers, as the one peer it syncs headers from.
        self.peer.answer_handshake(services=0, user_agent=b"/validator:0.1/")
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


def start_pair(test, dir_a, args_a, dir_b, args_b):
    """Starts A listening on a copy of dir_a and B on a copy of dir_b, B
    dialing A ("-addnode") and the harness as its validator; returns A, B and
    the validator."""
    listener = p2p.Listener()
    test.addCleanup(listener.close)
    port_a = free_port()
    a = TestNode(BINARY, ["-disablewallet"] + args_a, peer_args=listening_args(port_a))
    b = TestNode(BINARY, ["-disablewallet", "-addnode=127.0.0.1:%d" % port_a] + args_b,
                 peer_args=("-listen=0", "-dnsseed=0", "-connvalidate=127.0.0.1:%d" % listener.port))
    test.addCleanup(a.cleanup)
    test.addCleanup(b.cleanup)
    a.copy_chain(dir_a)
    b.copy_chain(dir_b)
    validator = Validator(listener)
    start_all((a, b))
    test.addCleanup(lambda: stop_all_cleanly((a, b)))
    validator.start()
    test.addCleanup(lambda: validator.peer.close())
    return a, b, validator


def check_requests(test, validator, hashes):
    """Every request well formed, and each of the hashes asked about."""
    test.assertIsNone(validator.error)
    asked = set()
    for request_id, hash_text, part1, part2, part3 in validator.requests:
        test.assertRegex(request_id.decode(), r"^_sync_[0-9]+_[0-9]+$")
        test.assertRegex(hash_text.decode(), r"^[0-9a-f]{64}$")
        test.assertEqual((part1, part2, part3), (b"regtest-certificate", b"", b""))
        asked.add(hash_text.decode())
    for hash_text in hashes:
        test.assertIn(hash_text, asked)


@unittest.skipUnless(fixture_dir("TAVRIN_MINI_CHAIN", "mini") and fixture_dir("", "full"),
                     "no long-chain and mini-chain fixtures")
class LayoutSync(unittest.TestCase):
    def test_b_takes_the_third_layout_blocks_and_the_mini_blocks(self):
        a, b, validator = start_pair(self, fixture_dir("TAVRIN_MINI_CHAIN", "mini"),
                                     ["-txindex", "-whitelist=127.0.0.1"], fixture_dir("", "full"), [])
        target = a.state()
        self.assertEqual((target["height"], target["miniheight"]), (305538, 7))
        # B loaded the long chain and its three mini blocks (it may have moved on since).
        self.assertRegex(b.log(), r"LoadBlockIndexDB: hashBestChain=[0-9a-f]{64} height=305530 ")
        state = b.wait_state(lambda s: s["besthash"] == target["besthash"] and
                             s["minihash"] == target["minihash"], timeout=240)
        self.assertEqual(state["miniheight"], 7)
        self.assertEqual(rpc_result(b, "testcoins"), rpc_result(a, "testcoins"))
        minis = [rpc_result(a, "getminiblockhash", [h]) for h in range(4, 8)]
        fulls = [rpc_result(a, "getblockhash", [h]) for h in range(305531, 305539)]
        check_requests(self, validator, minis + fulls)


@unittest.skipUnless(fixture_dir("", "217990") and fixture_dir("", "218050"),
                     "no snapshots 217990 and 218050 of the long chain")
class BoundarySync(unittest.TestCase):
    def test_b_crosses_into_the_second_layout(self):
        # A whitelists loopback: in initial download it answers only such peers.
        a, b, validator = start_pair(self, fixture_dir("", "218050"), ["-whitelist=127.0.0.1"],
                                     fixture_dir("", "217990"), [])
        target = a.state()
        self.assertEqual(target["height"], 218050)
        self.assertRegex(b.log(), r"LoadBlockIndexDB: hashBestChain=[0-9a-f]{64} height=217990 ")
        b.wait_state(lambda s: s["besthash"] == target["besthash"], timeout=240)
        self.assertEqual(rpc_result(b, "testcoins"), rpc_result(a, "testcoins"))
        check_requests(self, validator, [rpc_result(a, "getblockhash", [h]) for h in range(218019, 218051)])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
