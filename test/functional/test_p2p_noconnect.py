"""The options "-connect=0" alone and "-noconnect" turn the automatic
connections off: the outbound thread dials neither "0" (0.0.0.0, that is
this machine, on the network's port) nor the validator endpoints, and still
takes the one-shot addresses ("-seednode"), one per pass over its list.
Beside an address ("connect=0" in the configuration file, "-connect=<a>" on
the command line), "0" is no address either: only <a> is dialled.
Each node gets three seed listeners: the third one's connection shows that
the thread has been through its list twice. By then a listener on 127.0.0.1
at the regtest port has been dialled by no node, nor, in a network
namespace of the test's own, have listeners at the validator endpoints
(elsewhere the machine's other nodes dial those), and each node's log
("-debug=net") names no dial but its seeds' and its address's. Where a namespace can be made
(root), the test runs in one, so that nothing else holds or dials these
ports.
Usage: test_p2p_noconnect.py <path of tavrin-testnode> [unittest arguments]"""

import os
import re
import sys
import unittest

import p2p
from testnode import TestNode, start_all, stop_all_cleanly

BINARY = None
REGTEST_PORT = 18444
VALIDATOR_PORTS = (16676, 16677, 16678)
SEEDS = 3
# The namespace's whole run: two nodes' start-up and stop, with room for a busy machine.
NETNS_TIMEOUT = 600


class NoConnect(unittest.TestCase):
    def listener(self, port=0):
        try:
            listener = p2p.Listener(port=port)
        except OSError as e:
            self.skipTest("cannot listen on 127.0.0.1:%d here: %s" % (port, e))
        self.addCleanup(listener.close)
        return listener

    def test_no_spelling_dials_anything_but_the_seeds_and_addresses(self):
        own = p2p.netns_unavailable() is None and p2p.in_own_netns()
        watched = [REGTEST_PORT] + (list(VALIDATOR_PORTS) if own else [])
        listeners = {port: self.listener(port) for port in watched}
        address = self.listener()
        # Each node's options, its configuration file, and the address it dials.
        spellings = [(["-connect=0"], "", None), (["-noconnect"], "", None),
                     (["-connect=127.0.0.1:%d" % address.port], "connect=0\n", "127.0.0.1:%d" % address.port)]
        nodes = []
        for args, conf, target in spellings:
            seeds = [self.listener() for _ in range(SEEDS)]
            node = TestNode(BINARY, ["-debug=net"] + args + ["-seednode=127.0.0.1:%d" % s.port for s in seeds])
            self.addCleanup(node.cleanup)
            with open(os.path.join(node.datadir, "TAVRIN.conf"), "w") as f:
                f.write(conf)
            nodes.append((args + [conf], node, seeds, target))
        start_all([node for _, node, _, _ in nodes])
        try:
            for spelling, node, seeds, target in nodes:
                with self.subTest(spelling):
                    for seed in seeds:
                        self.addCleanup(seed.accept().close)
                    dials = re.findall(r"trying connection (\S+) lastseen=", node.log())
                    if target is not None:
                        self.assertIn(target, dials)
                    self.assertEqual([dial for dial in dials if dial != target],
                                     ["127.0.0.1:%d" % s.port for s in seeds])
            for port, listener in listeners.items():
                with self.subTest(port=port):
                    listener.sock.setblocking(False)
                    with self.assertRaises(BlockingIOError, msg="a connection came to 127.0.0.1:%d" % port):
                        listener.sock.accept()[0].close()
        finally:
            stop_all_cleanly([node for _, node, _, _ in nodes])

if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    if p2p.netns_unavailable() is None and not p2p.in_own_netns():
        done = p2p.run_in_own_netns([sys.executable, os.path.abspath(__file__), BINARY] + sys.argv[1:],
                                    timeout=NETNS_TIMEOUT)
        sys.stdout.write(done.stdout)
        sys.stderr.write(done.stderr)
        sys.exit(done.returncode)
    unittest.main(verbosity=2)
