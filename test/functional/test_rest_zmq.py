"""The REST interface and the ZeroMQ publishers in the test host, against
python: the error table, blocks of every layout beside their records in the
blk files, header runs, unspent outputs decoded from the raw reply, and the
transaction topics read by a python3-zmq subscriber (Debian's /usr/bin/python3
carries the module). One node on a copy of the long chain ("full", tip
305,530) with "-rest" and all four "-zmqpub..." options on loopback; small
nodes on the short chain for the switches and the failed publishers.
Usage: test_rest_zmq.py <path of tavrin-testnode> [unittest arguments]"""

import http.client
import json
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

import chaintools
from test_rpc_chain import long_fixture_dir
from test_rpc_rawtx import RawNodeCase, spend
import test_rpc_rawtx
from testnode import TestNode, free_port, short_chain_dir

BINARY = None
ZMQ_PYTHON = "/usr/bin/python3"
TIP = 305530
COIN = 100000000
POOL_HEIGHT = 2147483647
FORMATS = "output format not found (available: .bin, .hex, .json)"
NO_COUNT = "No header count specified. Use /rest/headers/<count>/<hash>.<ext>."

# Prints each message of the endpoints as one JSON line: topic, body hex,
# sequence number; "READY" once subscribed.
SUBSCRIBER = r"""
import json, sys, zmq
ctx = zmq.Context()
sock = ctx.socket(zmq.SUB)
sock.setsockopt(zmq.SUBSCRIBE, b"")
sock.setsockopt(zmq.RCVTIMEO, int(float(sys.argv[1]) * 1000))
for endpoint in sys.argv[2:]:
    sock.connect(endpoint)
print("READY", flush=True)
while True:
    try:
        frames = sock.recv_multipart()
    except zmq.Again:
        break
    print(json.dumps([f.hex() for f in frames]), flush=True)
sock.close(0)
ctx.term()
"""


def have_zmq_python():
    return os.path.exists(ZMQ_PYTHON) and subprocess.run(
        [ZMQ_PYTHON, "-c", "import zmq"], capture_output=True).returncode == 0


class Subscriber:
    """A python3-zmq SUB process on the endpoints, kept until `idle` seconds pass without a message."""

    def __init__(self, endpoints, idle=3.0):
        self.proc = subprocess.Popen([ZMQ_PYTHON, "-c", SUBSCRIBER, str(idle)] + list(endpoints),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "READY"
        time.sleep(0.5)  # let the subscriptions reach the publishers

    def messages(self):
        """Every message as (topic, body bytes, frame count, sequence) once the process ends."""
        out, err = self.proc.communicate(timeout=60)
        assert self.proc.returncode == 0, err
        found = []
        for line in out.splitlines():
            frames = [bytes.fromhex(f) for f in json.loads(line)]
            seq = struct.unpack("<I", frames[2])[0] if len(frames) == 3 and len(frames[2]) == 4 else None
            found.append((frames[0].decode(), frames[1], len(frames), seq))
        return found


def rest(node, path, method="GET", body=None):
    """(status, content type, body bytes) of one REST request."""
    conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=60)
    conn.request(method, path, body=body)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, resp.getheader("Content-Type"), data


def block_records(blocks_dir, hashes):
    """The records of the blk files whose header hashes are in `hashes`, by hash."""
    found = {}
    for path in chaintools.blk_files(blocks_dir):
        for record in chaintools.read_records(path):
            h = chaintools.header_hash(record[:80])
            if h in hashes:
                found[h] = record
    return found


def parse_utxos_reply(raw):
    r = chaintools.Reader(raw)
    height = r.i32()
    tip = r.take(32)[::-1].hex()
    bitmap = r.take(r.compact())
    coins = []
    for _ in range(r.compact()):
        coins.append((r.u32(), r.u32(), r.i64(), r.var_bytes()))
    return height, tip, bitmap, coins


def utxos_body(mempool_flag, outpoints):
    body = bytes([mempool_flag]) + chaintools.compact_size(len(outpoints))
    for txid, n in outpoints:
        body += bytes.fromhex(txid)[::-1] + struct.pack("<I", n)
    return body


@unittest.skipUnless(long_fixture_dir("full"), "no long-chain fixture (TAVRIN_CHAIN_FIXTURE)")
@unittest.skipUnless(have_zmq_python(), "no python3-zmq for " + ZMQ_PYTHON)
class FullChainRestTest(RawNodeCase):
    FIXTURE = staticmethod(lambda: long_fixture_dir("full"))
    TX_PORT = free_port()
    BLOCK_PORT = free_port()
    TX_ENDPOINT = "tcp://127.0.0.1:%d" % TX_PORT
    BLOCK_ENDPOINT = "tcp://127.0.0.1:%d" % BLOCK_PORT
    ARGS = ["-disablewallet", "-rest", "-debug=zmq",
            "-zmqpubhashblock=" + BLOCK_ENDPOINT, "-zmqpubrawblock=" + BLOCK_ENDPOINT,
            "-zmqpubhashtx=" + TX_ENDPOINT, "-zmqpubrawtx=" + TX_ENDPOINT]

    def get(self, path, **kwargs):
        return rest(self.node, path, **kwargs)

    def send(self, tx):
        return self.call("sendrawtransaction", chaintools.serialize_tx(tx).hex())

    def test_a_transaction_topics(self):
        # First, so the sequence numbers start at 0.
        log = self.node.log()
        for kind, endpoint in (("pubhashblock", self.BLOCK_ENDPOINT), ("pubhashtx", self.TX_ENDPOINT),
                               ("pubrawblock", self.BLOCK_ENDPOINT), ("pubrawtx", self.TX_ENDPOINT)):
            self.assertEqual(log.count("  Notifier %s ready (address = %s)\n" % (kind, endpoint)), 1)
        for endpoint in (self.BLOCK_ENDPOINT, self.TX_ENDPOINT):
            self.assertEqual(log.count("zmq: Reusing socket for address %s\n" % endpoint), 1)
        listening = self.node.listeners()
        self.assertIn(("127.0.0.1", self.TX_PORT), listening)
        self.assertIn(("127.0.0.1", self.BLOCK_PORT), listening)

        sub = Subscriber([self.TX_ENDPOINT, self.BLOCK_ENDPOINT])
        txs = [self.coinbase_spend(30001 + i) for i in range(3)]
        for tx in txs:
            self.send(tx)
        messages = sub.messages()
        expected = []
        for seq, tx in enumerate(txs):
            expected.append(("hashtx", bytes.fromhex(chaintools.txid(tx)), 3, seq))
            expected.append(("rawtx", chaintools.serialize_tx(tx), 3, seq))
        # Blocks: no new tip here, so nothing on the block topics.
        self.assertEqual(messages, expected)

    def test_errors(self):
        tip_hash = self.call("getblockhash", TIP)
        pool_tx = self.coinbase_spend(30101)
        pool_id = self.send(pool_tx)
        unknown = "ab" * 32
        cases = [
            ("/rest/chaininfo", 404, "output format not found (available: json)"),
            ("/rest/chaininfo.bin", 404, "output format not found (available: json)"),
            ("/rest/mempool/info.hex", 404, "output format not found (available: json)"),
            ("/rest/block/%s.xml" % tip_hash, 400, "Invalid hash: %s.xml" % tip_hash),
            ("/rest/block/%s." % tip_hash, 404, FORMATS),
            ("/rest/block/notxdetails/%s" % tip_hash, 404, FORMATS),
            ("/rest/block/%s.bin" % unknown, 404, unknown + " not found"),
            ("/rest/tx/%s" % pool_id, 404, FORMATS),
            ("/rest/tx/%s.json" % unknown, 404, unknown + " not found"),
            ("/rest/tx/%s" % unknown, 404, unknown + " not found"),
            ("/rest/tx/xyz.json", 400, "Invalid hash: xyz"),
            ("/rest/headers/0/%s.bin" % tip_hash, 400, "Header count out of range: 0"),
            ("/rest/headers/2001/%s.bin" % tip_hash, 400, "Header count out of range: 2001"),
            ("/rest/headers/%s.bin" % tip_hash, 400, NO_COUNT),
            ("/rest/headers/1/2/%s.bin" % tip_hash, 400, NO_COUNT),
            ("/rest/headers/5/%s" % tip_hash, 404, FORMATS),
        ]
        for path, status, message in cases:
            with self.subTest(path=path):
                self.assertEqual(self.get(path), (status, "text/plain", (message + "\r\n").encode()))

        for path in ("/rest/chaininfo.json", "/rest/chaininfoXYZ.json"):
            status, ctype, body = self.get(path)
            self.assertEqual((status, ctype), (200, "application/json"))
            self.assertTrue(body.endswith(b"}\n"))
            summary = json.loads(body)
            self.assertEqual((summary["blocks"], summary["bestblockhash"]), (TIP, tip_hash))
            self.assertEqual(summary, self.call("getblockchaininfo") | {"verificationprogress": summary["verificationprogress"]})

        status, _, body = self.get("/rest/mempool/contents.json")
        self.assertIn(pool_id, json.loads(body))
        status, _, body = self.get("/rest/mempool/info.json")
        self.assertGreaterEqual(json.loads(body)["size"], 1)
        status, ctype, body = self.get("/rest/tx/%s.hex" % pool_id)
        self.assertEqual((status, ctype, body), (200, "text/plain", chaintools.serialize_tx(pool_tx).hex().encode() + b"\n"))
        status, _, body = self.get("/rest/tx/%s.json" % pool_id)
        self.assertEqual(json.loads(body)["txid"], pool_id)

    def test_headers(self):
        start = self.call("getblockhash", 218016)
        status, ctype, raw = self.get("/rest/headers/5abc/%s.bin" % start)
        self.assertEqual((status, ctype, len(raw)), (200, "application/octet-stream", 400))
        hashes = [chaintools.header_hash(raw[i:i + 80]) for i in range(0, 400, 80)]
        self.assertEqual(hashes, [self.call("getblockhash", h) for h in range(218016, 218021)])
        self.assertEqual(self.get("/rest/headers/5/%s.hex" % start)[2], raw.hex().encode() + b"\n")
        status, _, body = self.get("/rest/headers/2/%s.json" % start)
        self.assertEqual([h["hash"] for h in json.loads(body)], hashes[:2])
        self.assertEqual(json.loads(body)[0], self.call("getblockheader", hashes[0]))

        near_tip = self.call("getblockhash", TIP - 2)
        self.assertEqual(len(self.get("/rest/headers/2000/%s.bin" % near_tip)[2]), 3 * 80)
        unknown = "cd" * 32
        for ext, empty in (("bin", b""), ("hex", b"\n"), ("json", b"[]\n")):
            self.assertEqual(self.get("/rest/headers/3/%s.%s" % (unknown, ext))[::2], (200, empty))

    def test_blocks_of_each_layout(self):
        heights = (218018, 218019, 305521, 305522)
        hashes = {self.call("getblockhash", h): h for h in heights}
        records = block_records(os.path.join(self.node.netdir(), "blocks"), set(hashes))
        self.assertEqual(set(records), set(hashes))
        for block_hash, height in hashes.items():
            with self.subTest(height=height):
                status, ctype, raw = self.get("/rest/block/%s.bin" % block_hash)
                self.assertEqual((status, ctype), (200, "application/octet-stream"))
                self.assertEqual(raw, records[block_hash])
                self.assertEqual(chaintools.dsha256(raw[:80])[::-1].hex(), block_hash)
                self.assertEqual(self.get("/rest/block/notxdetails/%s.hex" % block_hash),
                                 (200, "text/plain", raw.hex().encode() + b"\n"))
                parsed = chaintools.parse_block(raw, height)
                _, ctype, ids = self.get("/rest/block/notxdetails/%s.json" % block_hash)
                self.assertEqual(ctype, "application/json")
                self.assertEqual(json.loads(ids)["tx"], [tx["txid"] for tx in parsed["tx"]])
                full = json.loads(self.get("/rest/block/%s.json" % block_hash)[2])
                self.assertEqual([tx["txid"] for tx in full["tx"]], [tx["txid"] for tx in parsed["tx"]])
                self.assertEqual(full["tx"][0]["vout"][0]["value"], parsed["tx"][0]["vout"][0]["value"] / COIN)

    def test_getutxos(self):
        tip_hash = self.call("getblockhash", TIP)
        # Unspent coinbases at places 0 and 9, misses between (no such index).
        hit0 = self.block(30201)["tx"][0]["txid"]
        hit9 = self.block(30202)["tx"][0]["txid"]
        outs = [(hit0, 0)] + [(hit0, 5 + i) for i in range(8)] + [(hit9, 0)]
        path = "/rest/getutxos/" + "/".join("%s-%d" % o for o in outs)
        status, ctype, raw = self.get(path + ".bin")
        self.assertEqual((status, ctype), (200, "application/octet-stream"))
        height, tip, bitmap, coins = parse_utxos_reply(raw)
        self.assertEqual((height, tip, bitmap), (TIP, tip_hash, b"\x01\x02"))
        expected = []
        for h in (30201, 30202):
            coinbase = self.block(h)["tx"][0]
            expected.append((coinbase["version"], h, coinbase["vout"][0]["value"], coinbase["vout"][0]["script"]))
        self.assertEqual(coins, expected)
        self.assertEqual(self.get(path + ".hex")[2], raw.hex().encode() + b"\n")
        self.assertEqual(self.get("/rest/getutxos.bin", method="POST", body=utxos_body(0, outs))[2], raw)
        reply = json.loads(self.get(path + ".json")[2])
        self.assertEqual(list(reply), ["chainHeight", "chaintipHash", "bitmap", "utxos"])
        self.assertEqual((reply["chainHeight"], reply["chaintipHash"], reply["bitmap"]), (TIP, tip_hash, "1000000001"))
        self.assertEqual([list(u) for u in reply["utxos"]], [["txvers", "height", "value", "scriptPubKey"]] * 2)
        self.assertEqual(reply["utxos"][0]["scriptPubKey"]["hex"], coins[0][3].hex())

        # A pool spend: its output is a hit only with the flag, the output it spends a miss either way.
        spent = self.block(30203)["tx"][0]["txid"]
        tx = self.coinbase_spend(30203)
        pool_id = self.send(tx)
        for flag in ("", "checkmempool/"):
            reply = json.loads(self.get("/rest/getutxos/%s%s-0/%s-0/%s--1.json" % (flag, pool_id, spent, hit0))[2])
            self.assertEqual(reply["bitmap"], "100" if flag else "000")
            if flag:
                self.assertEqual((reply["utxos"][0]["height"], reply["utxos"][0]["txvers"]), (POOL_HEIGHT, 1))
        height, _, bitmap, coins = parse_utxos_reply(
            self.get("/rest/getutxos.bin", method="POST", body=utxos_body(1, [(pool_id, 0)]))[2])
        self.assertEqual((bitmap, coins[0][1]), (b"\x01", POOL_HEIGHT))

        sixteen = "/".join("%s-%d" % (hit0, i) for i in range(16))
        body = utxos_body(0, outs)
        cases = [
            ("GET", "/rest/getutxos/%s.json" % sixteen, None, 400, "Error: max outpoints exceeded (max: 15, tried: 16)"),
            ("POST", "/rest/getutxos/%s-0.bin" % hit0, body, 400,
             "Combination of URI scheme inputs and raw post data is not allowed"),
            ("POST", "/rest/getutxos.bin", body[:-3], 400, "Parse error"),
            ("GET", "/rest/getutxos/checkmempool.json", None, 400, "Error: empty request"),
            ("GET", "/rest/getutxos.json", None, 400, "Error: empty request"),
            ("GET", "/rest/getutxos/%s-0" % hit0, None, 404, FORMATS),
        ]
        for method, path, body, status, message in cases:
            with self.subTest(path=path[:60]):
                self.assertEqual(self.get(path, method=method, body=body),
                                 (status, "text/plain", (message + "\r\n").encode()))
        height, tip, bitmap, coins = parse_utxos_reply(
            bytes.fromhex(self.get("/rest/getutxos.hex", method="POST", body=b"zz")[2].decode()))
        self.assertEqual((height, tip, bitmap, coins), (TIP, tip_hash, b"", []))


@unittest.skipUnless(have_zmq_python(), "no python3-zmq for " + ZMQ_PYTHON)
class SwitchesTest(unittest.TestCase):
    def node(self, args):
        node = TestNode(BINARY, ["-disablewallet", "-debug=zmq"] + args)
        self.addCleanup(node.cleanup)
        node.copy_chain(short_chain_dir())
        node.start()
        return node

    def test_rest_only_with_the_option(self):
        for args, status in (([], 404), (["-rest"], 200)):
            node = self.node(args)
            self.assertEqual(rest(node, "/rest/chaininfo.json")[0], status)
            self.assertEqual(node.stop(), 0)

    def test_failed_publishers_leave_the_node_running(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        self.addCleanup(busy.close)
        busy_endpoint = "tcp://127.0.0.1:%d" % busy.getsockname()[1]
        free = "tcp://127.0.0.1:%d" % free_port()
        cases = [
            (["-zmqpubhashtx="], "  Notifier pubhashtx failed (address = )\n"),
            (["-zmqpubhashblock=" + free, "-zmqpubrawtx=" + busy_endpoint],
             "  Notifier pubrawtx failed (address = %s)\n" % busy_endpoint),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                node = self.node(args)
                log = node.log()
                self.assertIn("zmq: Error: Failed to bind address, errno=", log)
                self.assertIn(line, log)
                self.assertEqual(json.loads(node.rpc("getblockcount")[2])["result"], 400)
                # The socket the first notifier bound is closed again.
                self.assertNotIn(("127.0.0.1", int(free.rsplit(":", 1)[1])), node.listeners())
                self.assertEqual(node.stop(), 0)
                self.assertIn("Shutdown: done\n", node.log())
                self.assertNotIn("ERROR: AddressSanitizer", node.stderr_text)

    def test_no_option_no_interface(self):
        node = self.node([])
        self.assertEqual(node.stop(), 0)
        self.assertNotIn("zmq: Initialize notification interface", node.log())


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    test_rpc_rawtx.BINARY = BINARY
    unittest.main()
