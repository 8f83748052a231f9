"""The memory-pool, unspent-output, chain-maintenance and wait commands in the
test host, against python: pool entries of a lone transaction and a chain of
three, single outputs, the unspent-output set of the short chain rebuilt and
hashed by python, verification, invalidation and pruning, the waits, and
hostile parameters. Nodes on copies of the long chain ("full", tip 305,530)
and of the short chain; python builds every transaction from mature coinbases
paying to the script hash of OP_TRUE and sendrawtransaction enters them.
Usage: test_rpc_pool_utxo.py <path of tavrin-testnode> [unittest arguments]"""

import concurrent.futures
import json
import os
import struct
import sys
import time
import unittest

import chaintools
import test_rpc_rawtx
from test_rpc_chain import long_fixture_dir
from test_rpc_rawtx import RawNodeCase, spend
from testnode import EVENT_TIMEOUT, SHUTDOWN_TIMEOUT, TestNode, short_chain_dir

COIN = 100000000
TIP = 305530
ENTRY_KEYS = ["size", "fee", "modifiedfee", "time", "height", "descendantcount", "descendantsize",
              "descendantfees", "ancestorcount", "ancestorsize", "ancestorfees", "depends"]
TXOUT_KEYS = ["bestblock", "confirmations", "value", "scriptPubKey", "version", "coinbase"]


def by_stored_bytes(ids):
    """Ids sorted as the node orders uint256: by their stored (reversed) bytes."""
    return sorted(ids, key=lambda t: bytes.fromhex(t)[::-1])


def var_int(n):
    """The node's var-int: base-128 digits, most significant first, one
    subtracted from every digit but the last."""
    out = [n & 0x7f]
    while n > 0x7f:
        n = (n >> 7) - 1
        out.append((n & 0x7f) | 0x80)
    return bytes(reversed(out))


@unittest.skipUnless(long_fixture_dir("full"), "no long-chain fixture (TAVRIN_CHAIN_FIXTURE)")
class FullChainPoolTest(RawNodeCase):
    FIXTURE = staticmethod(lambda: long_fixture_dir("full"))

    def send(self, tx):
        return self.call("sendrawtransaction", chaintools.serialize_tx(tx).hex())

    def test_a_pool_json_against_python(self):
        # Empty at the start (the test names run in order).
        self.assertEqual(self.call("getrawmempool"), [])
        self.assertEqual(self.call("getrawmempool", True), {})
        info = self.call("getmempoolinfo")
        self.assertEqual((info["size"], info["bytes"], info["maxmempool"]), (0, 0, 6000000000))

        d = self.coinbase_spend(20001, fee=1000)
        a = self.coinbase_spend(20002)
        a["vout"] = [{"value": 25 * COIN, "script": chaintools.TRUE_SCRIPT_HASH},
                     {"value": 25 * COIN - 10000, "script": chaintools.TRUE_SCRIPT_HASH}]
        a_id = chaintools.txid(a)
        b = spend([(a_id, 0, chaintools.TRUE_SCRIPT_SIG), (a_id, 1, chaintools.TRUE_SCRIPT_SIG)],
                  [(50 * COIN - 30000, chaintools.TRUE_SCRIPT_HASH)])
        b_id = chaintools.txid(b)
        c = spend([(b_id, 0, chaintools.TRUE_SCRIPT_SIG)], [(50 * COIN - 50000, chaintools.TRUE_SCRIPT_HASH)])
        ids = {name: self.send(tx) for name, tx in (("d", d), ("a", a), ("b", b), ("c", c))}
        sizes = {name: len(chaintools.serialize_tx(tx)) for name, tx in (("d", d), ("a", a), ("b", b), ("c", c))}

        self.assertEqual(sorted(self.call("getrawmempool")), sorted(ids.values()))
        raw = self.raw_reply("getrawmempool", [True])
        self.assertIn('"fee":0.00001000', raw)
        verbose = json.loads(raw)["result"]
        self.assertEqual(sorted(verbose), sorted(ids.values()))
        for entry in verbose.values():
            self.assertEqual(list(entry), ENTRY_KEYS)
        entry_d = verbose[ids["d"]]
        self.assertEqual((entry_d["fee"], entry_d["ancestorfees"], entry_d["descendantfees"]), (0.00001, 1000, 1000))
        self.assertEqual((entry_d["size"], entry_d["depends"], entry_d["ancestorcount"]), (sizes["d"], [], 1))
        self.assertEqual(entry_d["height"], TIP)
        self.assertEqual(verbose[ids["b"]]["depends"], [ids["a"]])
        entry_c = verbose[ids["c"]]
        self.assertEqual((entry_c["ancestorcount"], entry_c["ancestorsize"]), (3, sizes["a"] + sizes["b"] + sizes["c"]))
        self.assertEqual(entry_c["ancestorfees"], 10000 + 20000 + 20000)
        self.assertEqual(verbose[ids["a"]]["descendantcount"], 3)
        self.assertEqual(self.call("getmempoolentry", ids["c"]), entry_c)

        self.assertEqual(self.call("getmempoolancestors", ids["c"]), by_stored_bytes([ids["a"], ids["b"]]))
        ancestors = self.call("getmempoolancestors", ids["c"], True)
        self.assertEqual(list(ancestors), by_stored_bytes([ids["a"], ids["b"]]))
        self.assertEqual(ancestors[ids["b"]], verbose[ids["b"]])
        self.assertEqual(self.call("getmempoolancestors", ids["d"]), [])
        self.assertEqual(self.call("getmempooldescendants", ids["a"]), by_stored_bytes([ids["b"], ids["c"]]))
        self.assertEqual(self.call("getmempooldescendants", ids["c"]), [])
        self.assertEqual(self.call("getmempooldescendants", ids["a"], True)[ids["c"]], entry_c)

        info = self.call("getmempoolinfo")
        self.assertEqual(list(info), ["size", "bytes", "usage", "maxmempool", "mempoolminfee"])
        self.assertEqual((info["size"], info["bytes"]), (4, sum(sizes.values())))

    def test_b_single_outputs(self):
        coinbase = self.block(10000)["tx"][0]
        tip_hash = self.call("getbestblockhash")
        raw = self.raw_reply("gettxout", [coinbase["txid"], 0])
        self.assertIn('"value":50.00000000', raw)
        out = json.loads(raw)["result"]
        self.assertEqual(list(out), TXOUT_KEYS)
        self.assertEqual((out["bestblock"], out["confirmations"], out["version"], out["coinbase"]),
                         (tip_hash, TIP - 10000 + 1, 1, True))
        self.assertEqual(out["scriptPubKey"]["type"], "scripthash")
        self.assertEqual(out["scriptPubKey"]["hex"], chaintools.TRUE_SCRIPT_HASH.hex())
        self.assertEqual(out["scriptPubKey"]["addresses"],
                         [chaintools.b58check_encode(bytes([196]) + chaintools.hash160(b"\x51"))])

        spender = self.coinbase_spend(10000)
        spender["vout"].append({"value": 0, "script": b"\x6a"})
        spender_id = self.call("sendrawtransaction", chaintools.serialize_tx(spender).hex())
        self.assertIsNone(self.call("gettxout", coinbase["txid"], 0))
        self.assertEqual(self.call("gettxout", coinbase["txid"], 0, False), out)
        pool_out = self.call("gettxout", spender_id, 0)
        self.assertEqual((pool_out["confirmations"], pool_out["coinbase"]), (0, False))
        for params in ([spender_id, 0, False], [spender_id, 2], [spender_id, -1], ["zz", 0],
                       [coinbase["txid"], 1, False]):
            with self.subTest(params=params):
                self.assertIsNone(self.call("gettxout", *params))

    def test_c_maintenance(self):
        self.assertTrue(self.call("verifychain"))
        help_text = self.call("help", "verifychain")
        self.assertIn("default=3", help_text)
        self.assertIn("default=6", help_text)
        h = {height: self.call("getblockhash", height) for height in (305520, 305521, 305522, TIP)}
        self.assertIsNone(self.call("invalidateblock", h[305522]))
        self.assertEqual(self.call("getblockcount"), 305521)
        self.assertIsNone(self.call("invalidateblock", h[305521]))
        self.assertEqual(self.call("getblockcount"), 305520)
        self.assertIsNone(self.call("reconsiderblock", h[305521]))
        self.assertEqual((self.call("getblockcount"), self.call("getbestblockhash")), (TIP, h[TIP]))
        self.assertIsNone(self.call("reconsiderblock", h[305520]))
        self.assertEqual(self.error("reconsiderblock", ["00" * 32]), (-5, "Block not found"))
        self.assertEqual(self.error("invalidateblock", ["zz"]), (-5, "Block not found"))
        self.assertEqual(self.error("pruneblockchain", [100]),
                         (-32601, "Cannot prune blocks because node is not in prune mode."))
        code, message = self.error("invalidateblock", [self.call("getblockhash", 0)])
        self.assertEqual((code, message), (-20, "the genesis block cannot be invalidated"))

    def test_d_waits(self):
        tip = {"hash": self.call("getbestblockhash"), "height": TIP}
        start = time.monotonic()
        self.assertEqual(self.call("waitfornewblock", 1000), tip)
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        self.assertEqual(self.call("waitforblock", tip["hash"]), tip)
        self.assertEqual(self.call("waitforblockheight", 5), tip)
        self.assertEqual(self.call("waitfornewblock", -5), tip)
        # Without a time-out the first two would never return (the HTTP
        # connection's bound catches that).
        start = time.monotonic()
        self.assertEqual(self.call("waitforblock", "zz", 500), tip)
        self.assertGreaterEqual(time.monotonic() - start, 0.45)

        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            waiting = pool.submit(self.call, "waitfornewblock")
            time.sleep(0.5)
            self.assertFalse(waiting.done())
            self.call("invalidateblock", tip["hash"])
            self.assertEqual(waiting.result(timeout=EVENT_TIMEOUT),
                             {"hash": self.call("getblockhash", TIP - 1), "height": TIP - 1})
        self.call("reconsiderblock", tip["hash"])
        self.assertEqual(self.call("getbestblockhash"), tip["hash"])

    def test_e_hostile_parameters(self):
        cases = [
            # 63 digits are an odd count, which the hash parser takes for no hex at all.
            ("getmempoolentry", ["ab" * 31 + "a"], -8,
             "parameter 1 must be hexadecimal string (not '%s')" % ("ab" * 31 + "a")),
            ("getmempoolentry", ["ab" * 31], -8, "parameter 1 must be of length 64 (not 62)"),
            ("getmempoolentry", ["zz" * 32], -8, "parameter 1 must be hexadecimal string (not '%s')" % ("zz" * 32)),
            ("getmempoolentry", ["ab" * 32], -5, "Transaction not in mempool"),
            ("getmempoolancestors", ["ab" * 32], -5, "Transaction not in mempool"),
            ("getmempooldescendants", ["ab" * 32, True], -5, "Transaction not in mempool"),
            ("getrawmempool", ["yes"], -1, None),
            ("gettxout", ["x", 2147483648], -1, None),
            ("waitfornewblock", ["x"], -1, None),
            ("waitfornewblock", [1e18], -1, None),
            ("waitforblockheight", [2147483648], -1, None),
            ("verifychain", [1, 2, 3], -1, "verifychain ( checklevel nblocks )"),
            ("gettxoutsetinfo", [1], -1, "gettxoutsetinfo"),
            ("waitforblock", [], -1, "waitforblock <blockhash> (timeout)"),
        ]
        for method, params, code, message in cases:
            with self.subTest(method=method, params=params):
                got_code, got_message = self.error(method, params)
                self.assertEqual(got_code, code)
                if message is not None:
                    self.assertEqual(got_message.split("\n", 1)[0], message)
        self.assertTrue(self.call("verifychain", 4, 1))
        self.assertEqual(self.call("getblockcount"), TIP)


@unittest.skipUnless(long_fixture_dir("full"), "no long-chain fixture (TAVRIN_CHAIN_FIXTURE)")
class PruneAndStopTest(unittest.TestCase):
    """Manual pruning on a pruning node, and waits ended by a stop."""

    def node(self, args):
        node = TestNode(test_rpc_rawtx.BINARY, ["-disablewallet"] + args)
        node.copy_chain(long_fixture_dir("full"))
        node.start()
        self.addCleanup(node.cleanup)
        return node

    @staticmethod
    def reply(node, method, *params):
        return json.loads(node.rpc(method, list(params))[2])

    def test_manual_pruning(self):
        node = self.node(["-prune=550"])
        cases = [
            ([-1], (-8, "Negative block height.")),
            ([1000000000], (-8, "Blockchain is shorter than the attempted prune height.")),
            ([2000000000], (-32603, "Could not find block with at least the specified timestamp.")),
        ]
        for params, error in cases:
            with self.subTest(params=params):
                reply = self.reply(node, "pruneblockchain", *params)
                self.assertEqual((reply["error"]["code"], reply["error"]["message"]), error)
        # A time before every block: the genesis block, height 0.
        self.assertEqual(self.reply(node, "pruneblockchain", 1000000001)["result"], 0)
        self.assertEqual(self.reply(node, "pruneblockchain", TIP - 100)["result"], TIP - 288)
        self.assertEqual(self.reply(node, "getblockcount")["result"], TIP)
        self.assertEqual(node.stop(), 0)

    def test_waits_end_at_a_stop(self):
        node = self.node(["-rpcthreads=4"])
        tip = {"hash": self.reply(node, "getbestblockhash")["result"], "height": TIP}
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            calls = [("waitfornewblock",), ("waitforblock", "00" * 32), ("waitforblockheight", TIP + 5),
                     ("waitfornewblock", 0)]
            waits = [pool.submit(self.reply, node, *call) for call in calls]
            time.sleep(1)
            self.assertFalse(any(w.done() for w in waits))
            # Two of them would wait for ever: they end because of the stop.
            node.proc.terminate()
            for w in waits:
                self.assertEqual(w.result(timeout=SHUTDOWN_TIMEOUT)["result"], tip)
            self.assertEqual(node.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)


class ShortChainUtxoTest(unittest.TestCase):
    """The unspent-output set of the short chain against python's rebuild."""

    def test_utxo_set_against_python(self):
        node = TestNode(test_rpc_rawtx.BINARY, ["-disablewallet", "-checklevel=1", "-checkblocks=2"])
        node.copy_chain(short_chain_dir())
        node.start()
        try:
            def call(method, *params):
                reply = json.loads(node.rpc(method, list(params))[2])
                self.assertIsNone(reply["error"], method)
                return reply["result"]

            height = call("getblockcount")
            utxo = {}
            # The genesis block's outputs never enter the set.
            for h in range(1, height + 1):
                raw = bytes.fromhex(call("getblock", call("getblockhash", h), False))
                for tx in chaintools.parse_block(raw, 0)["tx"]:
                    for txin in tx["vin"]:
                        if txin["prevout"][0] != "00" * 32:
                            utxo[txin["prevout"][0]].pop(txin["prevout"][1])
                    utxo[tx["txid"]] = {i: out for i, out in enumerate(tx["vout"])}
            utxo = {t: outs for t, outs in utxo.items() if outs}
            best = call("getbestblockhash")
            data = bytes.fromhex(best)[::-1]
            total = 0
            for t in by_stored_bytes(list(utxo)):
                data += bytes.fromhex(t)[::-1]
                for i in sorted(utxo[t]):
                    out = utxo[t][i]
                    data += var_int(i + 1) + struct.pack("<q", out["value"]) + \
                        chaintools.compact_size(len(out["script"])) + out["script"]
                    total += out["value"]
                data += var_int(0)
            info = call("gettxoutsetinfo")
            self.assertEqual(list(info), ["height", "bestblock", "transactions", "txouts", "bytes_serialized",
                                          "hash_serialized", "total_amount"])
            self.assertEqual((info["height"], info["bestblock"]), (height, best))
            self.assertEqual((info["transactions"], info["txouts"]),
                             (len(utxo), sum(len(o) for o in utxo.values())))
            self.assertEqual(info["total_amount"] * COIN, total)
            self.assertEqual(info["hash_serialized"], chaintools.hash_hex(chaintools.dsha256(data)))

            # An unspent spend in the pool changes nothing of the set's figures.
            coinbase = chaintools.parse_block(bytes.fromhex(call("getblock", call("getblockhash", 50), False)), 0)["tx"][0]
            pool_tx = spend([(coinbase["txid"], 0, chaintools.TRUE_SCRIPT_SIG)],
                            [(coinbase["vout"][0]["value"] - 10000, chaintools.TRUE_SCRIPT_HASH)])
            call("sendrawtransaction", chaintools.serialize_tx(pool_tx).hex())
            self.assertEqual(call("gettxoutsetinfo"), info)

            help_text = call("help", "verifychain")
            self.assertIn("default=1", help_text)
            self.assertIn("default=2", help_text)
            self.assertTrue(call("verifychain"))
            # Level 4 over every block, then the node still answers.
            self.assertTrue(call("verifychain", 4, 0))
            self.assertEqual(call("getblockcount"), height)
        finally:
            node.stop()
            node.cleanup()


if __name__ == "__main__":
    test_rpc_rawtx.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
