"""Two wallet hosts for the wallet command tests: A and B run tavrin-testnode
on regtest with a wallet and "-debug=1", each on a private data directory with
loopback-only options. A mines (the test host's "testmine"), and every block
A makes is copied to B with "testsubmitblock"; a transaction B must see
unconfirmed is copied with "testsubmittx". Blocks and transactions are parsed
with chaintools, the oracle for ids, outputs and fees. Standard library only.

A test file starts its pair once (start()), with 101 blocks mined to A so
that A owns one mature coinbase; restarts are for encryption only."""

import json

import chaintools
from testnode import TestNode, start_all, stop_all_cleanly

COIN = 100000000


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
        assert status in (200, 404, 500), (status, body)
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
            blocks.append(chaintools.parse_block(bytes.fromhex(entry["hex"]), entry["height"]))
        self.address_a = result["address"]
        return blocks

    def copy_tx(self, txid, source=None, target=None):
        """Copies a pool transaction from one host to the other (A to B by
        default); the parsed transaction."""
        source = source or self.a
        target = target or self.b
        raw = source.call("testrawtx", txid)
        assert raw is not None, "%s is not in the pool" % txid
        assert target.call("testsubmittx", raw) == txid
        return parse_tx_hex(raw)


def parse_tx_hex(raw):
    return chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(raw)))
