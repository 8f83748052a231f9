"""The node as a validator of certificates, black-box through the peer harness
(p2p.py): one node ("-debug=net") dials the harness's listener as its
validator ("-connvalidate"); harness peers dial the node and ask it. All on
loopback.
Usage: test_p2p_certificates.py <path of tavrin-testnode> [unittest arguments]"""

import json
import re
import sys
import time
import unittest

import p2p
from testnode import TestNode, free_port, stop_all_cleanly, wait_log_re

BINARY = None
NODE = None


class Node:
    def __init__(self):
        self.listener = p2p.Listener()
        self.p2p_port = free_port()
        self.node = TestNode(BINARY, ["-debug=net"],
                             peer_args=("-listen=1", "-bind=127.0.0.1:%d" % self.p2p_port, "-dnsseed=0",
                                        "-connvalidate=127.0.0.1:%d" % self.listener.port))
        self.validator = None
        self.genesis = None

    def start(self):
        self.node.start()
        self.validator = self.listener.accept()
        self.validator.answer_handshake(user_agent=b"/validator:0.1/")
        wait_log_re(self.node, r"receive version message: /validator:0\.1/: .* peer=\d+\n")
        status, _, body, _ = self.node.rpc("getblockhash", [0])
        if status != 200:
            raise RuntimeError("getblockhash: %s %s" % (status, body))
        self.genesis = json.loads(body)["result"]

    def cleanup(self):
        self.node.cleanup()
        self.listener.close()


def setUpModule():
    global NODE
    NODE = Node()
    try:
        NODE.start()
    except BaseException:
        NODE.cleanup()
        raise


def tearDownModule():
    try:
        stop_all_cleanly((NODE.node,))
        if NODE.validator:
            NODE.validator.close()
    finally:
        NODE.cleanup()


def asker(test):
    """A harness peer through the handshake, with its peer id from the node's log."""
    agent = "/asker-%d:0.1/" % time.monotonic_ns()
    peer = p2p.Peer.connect(NODE.p2p_port)
    test.addCleanup(peer.close)
    since = NODE.node.log_size()
    peer.handshake(user_agent=agent.encode())
    found = wait_log_re(NODE.node, r"receive version message: %s: .* peer=(\d+)\n" % re.escape(agent), since)
    return peer, found.group(1)


def ping_round(peer, nonce):
    """Everything the peer got before the node's "pong" to a "ping" of nonce:
    the node has handled all that was sent before."""
    peer.send("ping", p2p.msg_pong(nonce))
    before, payload = peer.messages_until("pong")
    assert payload == p2p.msg_pong(nonce)
    return before


def of_command(msgs, command):
    return [payload for cmd, payload in msgs if cmd == command]


class ValidatorTest(unittest.TestCase):
    def test_checkpointed_block_answered_at_once(self):
        peer, peer_id = asker(self)
        upper = NODE.genesis.upper()
        peer.send("validatereqs", p2p.msg_validate_request(b"_sync_9_1", upper, b"part"))
        answer = p2p.read_strings(peer.wait_for("validateresp"), 4)
        self.assertEqual(answer, [b"_sync_9_1", upper.encode(), peer_id.encode(), b"True"])
        # The validator is not asked.
        self.assertEqual(of_command(ping_round(NODE.validator, 11), "valreqsbsync"), [])

    def test_unknown_block_forwarded_and_answer_relayed(self):
        peer, peer_id = asker(self)
        unknown = "ab" * 32
        request = p2p.msg_validate_request(b"_sync_9_2", unknown, b"a", b"b", b"c")
        peer.send("validatereqs", request)
        self.assertEqual(NODE.validator.wait_for("valreqsbsync"), request)
        self.assertEqual(of_command(ping_round(peer, 21), "validateresp"), [])

        # The asker answering itself is not relayed; the validator's "True" is.
        yes = p2p.msg_validate_response(b"_sync_9_2", unknown, b"0", b"True")
        peer.send("valressbsync", yes)
        self.assertEqual(of_command(ping_round(peer, 22), "validateresp"), [])
        NODE.validator.send("valressbsync", yes)
        answer = p2p.read_strings(peer.wait_for("validateresp"), 4)
        self.assertEqual(answer, [b"_sync_9_2", unknown.encode(), peer_id.encode(), b"True"])

    def test_answer_after_the_asker_left_sends_nothing(self):
        peer, peer_id = asker(self)
        unknown = "cd" * 32
        request = p2p.msg_validate_request(b"_sync_9_3", unknown, b"a")
        peer.send("validatereqs", request)
        self.assertEqual(NODE.validator.wait_for("valreqsbsync"), request)
        since = NODE.node.log_size()
        peer.close()
        wait_log_re(NODE.node, r"disconnecting peer=%s\n" % peer_id, since)
        other, _ = asker(self)
        NODE.validator.send("valressbsync", p2p.msg_validate_response(b"_sync_9_3", unknown, b"0", b"True"))
        ping_round(NODE.validator, 31)
        self.assertEqual(of_command(ping_round(other, 32), "validateresp"), [])

    def test_commands_without_handler_logged(self):
        peer, peer_id = asker(self)
        for command in ("valreqsbsync", "delmblk", "validreqsbri", "validrespbri"):
            with self.subTest(command):
                since = NODE.node.log_size()
                payload = p2p.msg_validate_request(b"_sync_9_4", NODE.genesis, b"a")
                peer.send(command, payload)
                wait_log_re(NODE.node, r'Unknown command "%s" from peer=%s\n' % (command, peer_id), since)
                self.assertEqual(of_command(ping_round(peer, 41), "validateresp"), [])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
