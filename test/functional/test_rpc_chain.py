"""The chain RPC commands in the test host: the command table and its help,
block and header JSON against python's own hashing and parsing of the raw
forms, chain numbers, the mini-block commands, the chain summary and tips, and
hostile parameters. One node on a copy of the short chain; with the long-chain
fixture (TAVRIN_CHAIN_FIXTURE), one on "full" for the three block layouts and
one on "mini" for mini blocks.
Usage: test_rpc_chain.py <path of tavrin-testnode> [unittest arguments]"""

import json
import math
import os
import re
import sys
import time
import unittest

import chaintools
from testnode import EVENT_TIMEOUT, TestNode, short_chain_dir

BINARY = None

CHAIN_COMMANDS = {
    "getblockchaininfo": "getblockchaininfo",
    "getbestblockhash": "getbestblockhash",
    "getbestminiblockhash": "getbestminiblockhash",
    "getblockcount": "getblockcount",
    "getminiblockcount": "getminiblockcount",
    "getblock": 'getblock "blockhash" ( verbose )',
    "getminiblock": 'getminiblock "blockhash" ( verbose )',
    "getminiblock2": 'getminiblock "blockhash" ( verbose )',
    "getblockhash": "getblockhash height",
    "getminiblockhash": "getminiblockhash height",
    "getblockheader": 'getblockheader "hash" ( verbose )',
    "getchaintips": "getchaintips",
    "getdifficulty": "getdifficulty",
    "getmempoolancestors": "getmempoolancestors txid (verbose)",
    "getmempooldescendants": "getmempooldescendants txid (verbose)",
    "getmempoolentry": "getmempoolentry txid",
    "getmempoolinfo": "getmempoolinfo",
    "getrawmempool": "getrawmempool ( verbose )",
    "gettxout": 'gettxout "txid" n ( include_mempool )',
    "gettxoutsetinfo": "gettxoutsetinfo",
    "pruneblockchain": "pruneblockchain",
    "verifychain": "verifychain ( checklevel nblocks )",
    "preciousblock": 'preciousblock "blockhash"',
}
# Rows of the chain table that "help" does not list; their own help works.
HIDDEN_CHAIN_COMMANDS = {
    "invalidateblock": 'invalidateblock "blockhash"',
    "reconsiderblock": 'reconsiderblock "blockhash"',
    "waitfornewblock": "waitfornewblock (timeout)",
    "waitforblock": "waitforblock <blockhash> (timeout)",
    "waitforblockheight": "waitforblockheight <height> (timeout)",
}

# Commands of other tables listed under "Blockchain" as well.
OTHER_BLOCKCHAIN_COMMANDS = {
    "gettxoutproof": 'gettxoutproof ["txid",...] ( blockhash )',
    "verifytxoutproof": 'verifytxoutproof "proof"',
}

TAIL_KEYS = ["time", "mediantime", "nonce", "bits", "difficulty", "chainwork"]
FLAT_KEYS = (["hash", "confirmations", "strippedsize", "size", "weight", "height", "version", "versionHex",
              "merkleroot", "tx"] + TAIL_KEYS)
THIRD_KEYS = (["hash", "confirmations", "tx", "strippedsize", "size", "weight", "txsize", "height", "version",
               "versionHex", "merkleroot", "miniblks"] + TAIL_KEYS)
MINI_KEYS = (["hash", "confirmations", "strippedsize", "size", "weight", "height", "version", "versionHex",
              "merkleroot", "tx", "miniblks"] + TAIL_KEYS)
HEADER_KEYS = ["hash", "confirmations", "height", "version", "versionHex", "merkleroot"] + TAIL_KEYS
SUMMARY_KEYS = ["chain", "blocks", "headers", "bestblockhash", "difficulty", "mediantime", "verificationprogress",
                "chainwork", "pruned", "softforks", "bip9_softforks"]
# Bytes of the strings a block of each layout carries beyond the first form:
# the 19-byte certificate, then the list "none", each with its length byte.
LAYOUT_EXTRA = {1: 0, 2: 20, 3: 25}


def long_fixture_dir(name):
    root = os.environ.get("TAVRIN_CHAIN_FIXTURE", "")
    path = os.path.join(root, name, "regtest")
    return path if root and os.path.isdir(os.path.join(path, "blocks")) else None


class ChainNodeCase(unittest.TestCase):
    """One node on a private copy of a fixture for the whole class."""
    FIXTURE = None

    @classmethod
    def setUpClass(cls):
        cls.node = TestNode(BINARY, ["-disablewallet"])
        cls.node.copy_chain(cls.FIXTURE())
        cls.node.start()

    @classmethod
    def tearDownClass(cls):
        cls.node.stop()
        cls.node.cleanup()

    def reply(self, method, params=None):
        status, _, body, _ = self.node.rpc(method, params)
        return json.loads(body)

    def call(self, method, *params):
        reply = self.reply(method, list(params))
        self.assertIsNone(reply["error"], (method, params))
        return reply["result"]

    def error(self, method, params):
        reply = self.reply(method, params)
        self.assertIsNone(reply["result"], (method, params))
        return reply["error"]["code"], reply["error"]["message"]

    def hash_at(self, height):
        return self.call("getblockhash", height)

    def check_header_chain(self, heights):
        """Header and block numbers against python: raw forms, difficulty,
        median time, chain work, confirmations and the neighbours."""
        tip = self.call("getblockcount")
        for h in heights:
            with self.subTest(height=h):
                block_hash = self.hash_at(h)
                header = self.call("getblockheader", block_hash)
                raw_header = self.call("getblockheader", block_hash, False)
                self.assertEqual(raw_header, self.call("getblock", block_hash, False)[:160])
                self.assertEqual(chaintools.header_hash(bytes.fromhex(raw_header)), block_hash)
                parsed = chaintools.parse_header(bytes.fromhex(raw_header))
                expected_keys = HEADER_KEYS + (["previousblockhash"] if h > 0 else []) + \
                    (["nextblockhash"] if h < tip else [])
                self.assertEqual(list(header), expected_keys)
                self.assertEqual(header["bits"], "%08x" % parsed["bits"])
                # The reply prints 16 significant digits.
                self.assertTrue(math.isclose(header["difficulty"], chaintools.difficulty(parsed["bits"]),
                                             rel_tol=1e-15))
                self.assertEqual(header["time"], parsed["time"])
                self.assertEqual(header["versionHex"], "%08x" % (parsed["version"] & 0xffffffff))
                self.assertEqual(header["confirmations"], tip - h + 1)
                times = [self.call("getblockheader", self.hash_at(k))["time"] for k in range(max(0, h - 10), h + 1)]
                self.assertEqual(header["mediantime"], sorted(times)[len(times) // 2])
                if h == 0:
                    self.assertEqual(parsed["prev"], "0" * 64)
                else:
                    self.assertEqual(header["previousblockhash"], parsed["prev"])
                    below = self.call("getblockheader", parsed["prev"])
                    self.assertEqual(int(header["chainwork"], 16) - int(below["chainwork"], 16),
                                     chaintools.block_work(parsed["bits"]))
                if h < tip:
                    self.assertEqual(header["nextblockhash"], self.hash_at(h + 1))

    def check_block(self, height, listed=()):
        """getblock of the block at `height` in both forms; `listed` are the
        mini blocks it lists (as the replies of getminiblock)."""
        layout = chaintools.layout_of_height(height)
        block_hash = self.hash_at(height)
        block = self.call("getblock", block_hash)
        raw = bytes.fromhex(self.call("getblock", block_hash, False))
        tip = self.call("getblockcount")
        keys = (THIRD_KEYS if layout == 3 else FLAT_KEYS) + (["previousblockhash"] if height > 0 else []) + \
            (["nextblockhash"] if height < tip else [])
        self.assertEqual(list(block), keys)
        self.assertEqual(chaintools.header_hash(raw), block["hash"])
        parsed = chaintools.parse_block(raw, 0)  # the first form, every byte used
        txids = [tx["txid"] for tx in parsed["tx"]]
        self.assertEqual(txids, block["tx"])
        self.assertEqual(chaintools.merkle_root(txids), parsed["merkle"])
        self.assertEqual(block["merkleroot"], parsed["merkle"])
        self.assertEqual(block["weight"], 3 * block["strippedsize"] + block["size"])
        own_size = len(raw) + LAYOUT_EXTRA[layout]
        if listed:  # the list of hashes in place of "none"
            own_size += len("|".join(m["hash"] for m in listed)) - len("none")
        self.assertEqual(block["size"], own_size + sum(m["size"] for m in listed))
        if layout == 3:
            self.assertEqual(block["txsize"], len(block["tx"]) + sum(len(m["tx"]) for m in listed))
            self.assertEqual(block["miniblks"], [m["hash"] for m in listed] or ["none"])
        return block


def short_fixture():
    return short_chain_dir()


class ShortChainTest(ChainNodeCase):
    FIXTURE = staticmethod(short_fixture)
    HEIGHT = 400

    def test_help_lists_the_table(self):
        listing = self.call("help")
        section = listing.split("== Blockchain ==\n", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(sorted(section.split("\n")),
                         sorted(list(CHAIN_COMMANDS.values()) + list(OTHER_BLOCKCHAIN_COMMANDS.values())))
        for name, usage in list(CHAIN_COMMANDS.items()) + list(HIDDEN_CHAIN_COMMANDS.items()):
            self.assertEqual(self.call("help", name).split("\n", 1)[0], usage)
        self.assertNotIn("invalidateblock", listing)
        self.assertTrue(self.call("help", "getminiblock2").startswith('getminiblock "blockhash" ( verbose )\n'))

    def test_named_and_positional_calls_agree(self):
        block_hash = self.hash_at(7)
        cases = [
            ("getblock", [block_hash, False], {"blockhash": block_hash, "verbose": False}),
            ("getblock", [block_hash], {"blockhash": block_hash}),
            ("getblockheader", [block_hash, True], {"verbose": True, "blockhash": block_hash}),
            ("getblockhash", [12], {"height": 12}),
            ("getminiblock", [block_hash, True], {"blockhash": block_hash, "verbose": True}),
            ("getminiblock2", [block_hash], {"blockhash": block_hash}),
            ("getminiblockhash", [0], {"height": 0}),
        ]
        for method, positional, named in cases:
            with self.subTest(method=method, named=named):
                self.assertEqual(self.reply(method, positional), self.reply(method, named))

    def test_headers_and_numbers_against_python(self):
        self.check_header_chain([0, 1, 3, 10, 11, 250, self.HEIGHT])
        tip_hash = self.hash_at(self.HEIGHT)
        self.assertEqual(self.call("getbestblockhash"), tip_hash)
        self.assertEqual(self.call("getblockcount"), self.HEIGHT)
        self.assertEqual(self.call("getdifficulty"), self.call("getblockheader", tip_hash)["difficulty"])
        self.assertEqual(chaintools.difficulty(0x1d00ffff), 1.0)
        self.check_block(0)
        self.check_block(self.HEIGHT)

    def test_no_mini_chain(self):
        self.assertEqual(self.call("getminiblockcount"), -1)
        self.assertEqual(self.error("getminiblockhash", [0]), (-8, "MiniBlock height out of range"))
        self.assertEqual(self.error("getbestminiblockhash", []), (-5, "Mini block not found"))
        self.assertEqual(self.error("getminiblock", [self.hash_at(5)]), (-5, "Mini block not found"))

    def test_chain_summary_and_tips(self):
        info = self.call("getblockchaininfo")
        self.assertEqual(list(info), SUMMARY_KEYS)
        self.assertEqual((info["chain"], info["blocks"], info["headers"]), ("regtest", self.HEIGHT, self.HEIGHT))
        self.assertEqual(info["bestblockhash"], self.hash_at(self.HEIGHT))
        header = self.call("getblockheader", info["bestblockhash"])
        for key in ("difficulty", "mediantime", "chainwork"):
            self.assertEqual(info[key], header[key])
        self.assertFalse(info["pruned"])
        self.assertTrue(0 <= info["verificationprogress"] <= 1)
        self.assertEqual([(f["id"], f["version"], list(f["reject"])) for f in info["softforks"]],
                         [("bip34", 2, ["status"]), ("bip66", 3, ["status"]), ("bip65", 4, ["status"])])
        self.assertEqual(list(info["bip9_softforks"]), ["csv", "segwit"])
        for name, fork in info["bip9_softforks"].items():
            keys = ["status"] + (["bit"] if fork["status"] == "started" else []) + ["startTime", "timeout", "since"]
            self.assertEqual(list(fork), keys, name)
            self.assertEqual(fork["timeout"], 999999999999)
        self.assertEqual(self.call("getchaintips"),
                         [{"height": self.HEIGHT, "hash": info["bestblockhash"], "branchlen": 0, "status": "active"}])

    def test_hostile_parameters(self):
        tip = self.HEIGHT
        deep = []
        for _ in range(500):
            deep = [deep]
        cases = [
            ("getblock", ["11" * 32], -5, "Block not found"),
            ("getblock", ["zz"], -5, "Block not found"),
            ("getblock", [""], -5, "Block not found"),
            ("getblockheader", ["zz"], -5, "Block not found"),
            ("getblock", [5], -1, None),
            ("getblock", [deep], -1, None),
            ("getblockhash", [-1], -8, "Block height out of range"),
            ("getblockhash", [tip + 1], -8, "Block height out of range"),
            ("getblockhash", [2147483648], -1, None),
            ("getblockhash", [1.5], -1, None),
            ("getblockhash", ["1"], -1, None),
            ("getminiblockhash", [-1], -8, "MiniBlock height out of range"),
        ]
        for method, params, code, message in cases:
            with self.subTest(method=method, params=str(params)[:40]):
                got_code, got_message = self.error(method, params)
                self.assertEqual(got_code, code)
                if message is not None:
                    self.assertEqual(got_message, message)
        for method, params in [("getblock", [self.hash_at(1), True, 1]), ("getblockhash", [1, 2]),
                               ("getblockcount", [1]), ("getminiblock", [self.hash_at(1), True, 1])]:
            with self.subTest(method=method, params=params):
                code, message = self.error(method, params)
                self.assertEqual(code, -1)
                self.assertEqual(message.split("\n", 1)[0], CHAIN_COMMANDS[method])
        self.assertEqual(self.call("getblockcount"), tip)


@unittest.skipUnless(long_fixture_dir("full"), "no long-chain fixture (TAVRIN_CHAIN_FIXTURE)")
class FullChainTest(ChainNodeCase):
    FIXTURE = staticmethod(lambda: long_fixture_dir("full"))

    def test_blocks_of_each_layout(self):
        for height in (0, 218018, 218019, 305521, 305522, 305527):
            with self.subTest(height=height):
                self.check_block(height)

    def test_headers_across_the_boundaries(self):
        self.check_header_chain([218018, 218019, 305521, 305522])

    def test_summary_on_the_long_chain(self):
        info = self.call("getblockchaininfo")
        self.assertEqual((info["blocks"], info["headers"]), (305530, 305530))
        self.assertEqual([f["reject"]["status"] for f in info["softforks"]], [False, True, True])
        self.assertNotIn("pruneheight", info)
        self.assertEqual(self.call("getchaintips"),
                         [{"height": 305530, "hash": info["bestblockhash"], "branchlen": 0, "status": "active"}])


def mini_fixture_dir():
    root = os.environ.get("TAVRIN_MINI_CHAIN", "")
    path = os.path.join(root, "regtest")
    return path if root and os.path.isdir(os.path.join(path, "blocks")) else long_fixture_dir("mini")


MINI_LOG_LINE = re.compile(r"^(?:.* )?(getminiblock2? \(\w+\): .*)$", re.M)
MINI_LOG_LINES = ["hash", "tracking", "nVersion", "hashPrevBlock", "hashMerkleRoot", "nTime", "nBits", "nNonce"]


@unittest.skipUnless(mini_fixture_dir(), "no mini-chain fixture (TAVRIN_MINI_CHAIN)")
class MiniChainTest(ChainNodeCase):
    """The long chain continued to 305,538: the last four blocks each list one
    mini block, which hangs on the block below its listing block; the long
    chain's own last three blocks list mini blocks 1 to 3."""
    FIXTURE = staticmethod(mini_fixture_dir)
    TIP = 305538
    LISTING = [305535, 305536, 305537, 305538]
    MINI_BELOW = 3

    @classmethod
    def setUpClass(cls):
        cls.node = TestNode(BINARY, ["-disablewallet", "-txindex"])
        cls.node.copy_chain(cls.FIXTURE())
        cls.node.start()

    def log_lines(self, since, count):
        """The texts of the mini-block lines logged after byte `since`, once
        `count` are there (the log is written behind the reply)."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            lines = MINI_LOG_LINE.findall(self.node.log(since))
            if len(lines) >= count or time.monotonic() > deadline:
                return lines
            time.sleep(0.01)

    def test_mini_chain_numbers(self):
        count = self.call("getminiblockcount")
        self.assertEqual(count, self.MINI_BELOW + len(self.LISTING))
        self.assertEqual(self.call("getminiblockhash", count), self.call("getbestminiblockhash"))
        self.assertNotIn("previousblockhash", self.call("getminiblock", self.call("getminiblockhash", 1)))
        for height in (-1, count + 1):
            self.assertEqual(self.error("getminiblockhash", [height]), (-8, "MiniBlock height out of range"))
        self.assertEqual(self.error("getminiblock", [self.hash_at(self.TIP)]), (-5, "Mini block not found"))

    def test_mini_blocks_and_their_listing_blocks(self):
        count = self.call("getminiblockcount")
        hashes = [self.call("getminiblockhash", h) for h in range(count - len(self.LISTING), count + 1)]
        below, hashes = hashes[0], hashes[1:]
        for index, (mini_hash, listing) in enumerate(zip(hashes, self.LISTING)):
            with self.subTest(mini=mini_hash):
                since = self.node.log_size()
                mini = self.call("getminiblock", mini_hash)
                lines = self.log_lines(since, 8)
                self.assertEqual([line.split(": ", 1)[0] for line in lines],
                                 ["getminiblock (%s)" % name for name in MINI_LOG_LINES])
                self.assertEqual(lines[0], "getminiblock (hash): " + mini_hash)
                self.assertEqual(lines[1], "getminiblock (tracking): Empty")
                keys = MINI_KEYS + ["previousblockhash"] + \
                    ["parentblockhash", "parentblockheight"] + (["nextblockhash"] if index < len(hashes) - 1 else [])
                self.assertEqual(list(mini), keys)
                self.assertEqual((mini["hash"], mini["difficulty"], mini["miniblks"]), (mini_hash, -1, ["Empty"]))
                self.assertEqual((mini["parentblockhash"], mini["parentblockheight"]),
                                 (self.hash_at(listing - 1), listing - 1))
                self.assertEqual(mini["confirmations"], self.TIP - (listing - 1) + 1)
                self.assertEqual(mini["previousblockhash"], hashes[index - 1] if index > 0 else below)

                since = self.node.log_size()
                self.assertEqual(self.call("getminiblock2", mini_hash), mini)
                lines = self.log_lines(since, 10)
                self.assertEqual(len(lines), 10)
                self.assertEqual(lines[:2], ["getminiblock2 (hash): " + mini_hash] * 2)
                self.assertEqual([line.split(": ", 1)[0] for line in lines[2:]],
                                 ["getminiblock (%s)" % name for name in MINI_LOG_LINES])

                raw = bytes.fromhex(self.call("getminiblock", mini_hash, False))
                self.assertEqual(self.call("getminiblock2", mini_hash, False), raw.hex())
                self.assertEqual(chaintools.header_hash(raw), mini_hash)
                parsed = chaintools.parse_block(raw, 0)
                self.assertEqual([tx["txid"] for tx in parsed["tx"]], mini["tx"])
                # The two strings ("regtest-certificate" and "Empty") are left out of the raw form.
                self.assertEqual(mini["size"], len(raw) + 20 + 6)
                self.check_block(listing, [mini])

    def test_blocks_before_the_listing_ones(self):
        self.check_block(self.LISTING[0] - 1)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
