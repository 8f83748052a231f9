"""The harness's ports (testnode.free_port): a port it picked stays the
test's until the test lets it go. Meanwhile no other socket binds it
without sharing it, on either loopback address; a node started on it serves
there, its RPC on both addresses (on 127.0.0.1 alone where the machine's
loopback lacks IPv6) and its peer port, also beside a socket
that shares the port (the most another program can still do) and again
when restarted on the same ports.
Usage: test_harness_ports.py <path of tavrin-testnode> [unittest arguments]"""

import contextlib
import errno
import os
import socket
import sys
import unittest

import p2p
from testnode import TestNode, free_port, listening_args, loopback_hosts, release_port

BINARY = None

LOOPBACK = tuple((socket.AF_INET6 if ":" in host else socket.AF_INET, host) for host in loopback_hosts())


def bind(family, host, port, shared=False):
    """A socket bound to host:port, not listening (with SO_REUSEADDR when shared)."""
    s = socket.socket(family, socket.SOCK_STREAM)
    try:
        if shared:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
    except OSError:
        s.close()
        raise
    return s


class PortTest(unittest.TestCase):
    def test_a_picked_port_is_the_tests_until_let_go(self):
        port = free_port()
        for family, host in LOOPBACK:
            with self.subTest(host=host):
                with self.assertRaises(OSError) as refused:
                    bind(family, host, port).close()
                self.assertEqual(refused.exception.errno, errno.EADDRINUSE)
        release_port(port)
        for family, host in LOOPBACK:
            bind(family, host, port).close()

    def test_a_node_serves_on_its_ports_beside_a_sharing_socket_and_after_a_restart(self):
        p2p_port = free_port()
        node = TestNode(BINARY, ["-disablewallet"], peer_args=listening_args(p2p_port))
        self.addCleanup(node.cleanup)
        with contextlib.ExitStack() as others:
            for port in (node.port, p2p_port):
                others.enter_context(bind(socket.AF_INET, "127.0.0.1", port, shared=True))
            for start in ("first", "restart"):
                with self.subTest(start=start):
                    node.start()
                    self.assertEqual(node.listeners(), {(host, node.port) for host in loopback_hosts()} |
                                     {("127.0.0.1", p2p_port)})
                    for host in loopback_hosts():
                        with contextlib.closing(node.connection(host)) as conn:
                            self.assertEqual(node.rpc("testecho", conn=conn)[0], 200)
                    peer = p2p.Peer.connect(p2p_port)
                    peer.close()
                    self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
