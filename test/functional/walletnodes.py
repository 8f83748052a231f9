"""Two wallet hosts for the wallet command tests: A and B run tavrin-testnode
on regtest with a wallet and "-debug=1", each on a private data directory with
loopback-only options. A mines (the test host's "testmine"), and every block
A makes is copied to B with "testsubmitblock"; a transaction B must see
unconfirmed is copied with "testsubmittx". Blocks and transactions are parsed
with chaintools, the oracle for ids, outputs and fees. Standard library only.

A test file starts its pair once (start()), with 101 blocks mined to A so
that A owns one mature coinbase; restarts are for encryption only."""

import json
import os

import chaintools
from testnode import TestNode, start_all, stop_all_cleanly

COIN = 100000000

# What a refused backup says of its destination (backup_refused).
BACKUP_OF_WALLET_FILE = "is the wallet file itself."
BACKUP_AMONG_NODE_FILES = "lies among the node's own files and folders, which the node overwrites or deletes."


def backup_not_a_file(what):
    """Why a backup is refused a destination that is no file to write:
    what is there ("a FIFO", "a folder"...), or an errno the path could not
    be looked at for."""
    return "cannot be written as a file: %s." % (os.strerror(what) if isinstance(what, int) else what)


def backup_refused(path, why, wallet_file="wallet.dat"):
    """The message of "backupwallet" refused for why (one of the texts
    above), as it stands before the call: a folder gets a file of the
    wallet's name, which the message names."""
    if os.path.isdir(path):
        path = os.path.join(path, wallet_file)
    return 'Error: Wallet backup failed! The destination "%s" %s' % (path, why)


class RPCError(Exception):
    def __init__(self, code, message):
        super().__init__("%s %s" % (code, message))
        self.code = code
        self.message = message


class WalletNode(TestNode):
    """A test host with a wallet, called by method name."""

    def __init__(self, binary, args=(), **kw):
        super().__init__(binary, ["-debug=1"] + list(args), **kw)

    def call_raw(self, method, params=None):
        """(result, error) of one call; error is None or {"code", "message"}."""
        status, _, body, _ = self.rpc(method, params if params is not None else [])
        reply = json.loads(body)
        assert status in (200, 400, 404, 500), (status, body)
        return reply["result"], reply["error"]

    def call(self, method, *params):
        """The result; an error object becomes RPCError."""
        result, error = self.call_raw(method, list(params))
        if error is not None:
            raise RPCError(error["code"], error["message"])
        return result

    def error(self, method, *params):
        """(code, message) of a call that must fail."""
        result, error = self.call_raw(method, list(params))
        assert error is not None, "%s%r answered %r" % (method, params, result)
        return error["code"], error["message"]

    def call_pairs(self, method, *params):
        """The result with every object as a list of (key, value) pairs in
        the answer's order, repeated keys kept; an error becomes RPCError."""
        status, _, body, _ = self.rpc(method, list(params))
        reply = json.loads(body, object_pairs_hook=lambda pairs: pairs)
        assert status in (200, 400, 404, 500), (status, body)
        reply = dict(reply)
        if reply["error"] is not None:
            error = dict(reply["error"])
            raise RPCError(error["code"], error["message"])
        return reply["result"]

    def wallet_info(self):
        """getwalletinfo, keys in their order, from the raw body."""
        status, _, body, _ = self.rpc("getwalletinfo")
        assert status == 200, body
        return json.loads(body, object_pairs_hook=lambda pairs: pairs)[0][1]


class WalletPair:
    """Hosts A and B, B following A's chain through copied blocks."""

    def __init__(self, binary, args_a=(), args_b=()):
        self.a = WalletNode(binary, args_a)
        self.b = WalletNode(binary, args_b)
        # Value of every output seen in a mined block or a fetched
        # transaction, by (txid, index): the oracle's view of the inputs.
        self.outputs = {}

    def start(self, blocks=101):
        start_all([self.a, self.b])
        if blocks:
            self.mine(blocks)

    def stop(self):
        stop_all_cleanly([self.a, self.b])

    def cleanup(self):
        self.a.cleanup()
        self.b.cleanup()

    def mine(self, n, address="wallet"):
        """Mines n blocks on A paying to the address ("wallet": a key of A's
        wallet) and copies them to B; the parsed blocks."""
        result = self.a.call("testmine", n, address)
        blocks = []
        for entry in result["blocks"]:
            assert self.b.call("testsubmitblock", entry["hex"]) is None
            block = chaintools.parse_block(bytes.fromhex(entry["hex"]), entry["height"])
            block["hex"] = entry["hex"]
            for tx in block["tx"]:
                self.record(tx)
            blocks.append(block)
            self.tip = block
        self.address_a = result["address"]
        return blocks

    def record(self, tx):
        for n, out in enumerate(tx["vout"]):
            self.outputs[(tx["txid"], n)] = out["value"]

    def pool_tx(self, txid, node=None):
        """A transaction of a host's pool (A's by default), parsed and its
        outputs recorded; None when the pool lacks it."""
        raw = (node or self.a).call("testrawtx", txid)
        if raw is None:
            return None
        tx = parse_tx_hex(raw)
        tx["size"] = len(raw) // 2
        self.record(tx)
        return tx

    def fee(self, tx):
        """Inputs (all seen before) minus outputs, in pellards."""
        return sum(self.outputs[txin["prevout"]] for txin in tx["vin"]) - sum(o["value"] for o in tx["vout"])

    def copy_tx(self, txid, source=None, target=None):
        """Copies a pool transaction from one host to the other (A to B by
        default); the parsed transaction."""
        source = source or self.a
        target = target or self.b
        raw = source.call("testrawtx", txid)
        assert raw is not None, "%s is not in the pool" % txid
        assert target.call("testsubmittx", raw) == txid
        return parse_tx_hex(raw)


def script_of(address):
    """The output script of a regtest key-hash or script-hash address."""
    payload = chaintools.b58check_decode(address)
    if payload[0] == chaintools.REGTEST_SCRIPT_HASH:
        return b"\xa9\x14" + payload[1:] + b"\x87"
    assert payload[0] == chaintools.REGTEST_KEY_HASH, payload[0]
    return b"\x76\xa9\x14" + payload[1:] + b"\x88\xac"


def parse_tx_hex(raw):
    return chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(raw)))
