"""The sending, funding and fee-bumping commands against two wallet hosts:
A (replace-by-fee on) pays B (off); python3 parses every transaction and is
the oracle for ids, outputs and fees. A third host C, on a chain of its own
with "-incrementalrelayfee=0", shows the refused bump that would not raise
the fee, and a spent change.
Usage: test_rpc_wallet_send.py <path of tavrin-testnode> [unittest arguments]"""

import hashlib
import json
import re
import sys
import unittest

import chaintools
from testnode import SHUTDOWN_TIMEOUT, basic
from walletnodes import COIN, WalletNode, WalletPair, script_of

BINARY = None

# A key of python's own, outside every wallet.
OUTSIDE_KEY = chaintools.pubkey_bytes(chaintools.point_mul(0x5eed1234))
OUTSIDE_SCRIPT = b"\x76\xa9\x14" + chaintools.hash160(OUTSIDE_KEY) + b"\x88\xac"
OUTSIDE_ADDRESS = chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(OUTSIDE_KEY))


def placeholder_size(tx):
    """The size of a transaction of key-hash spends with every signature
    72 bytes long (hash type included), as the wallet estimates it."""
    return tx["size"] + sum(72 - txin["script"][0] for txin in tx["vin"])


def format_money(n):
    """Pellards as TVN text with trailing zeros cut, two decimals kept."""
    text = "%d.%08d" % divmod(n, COIN)
    while text.endswith("0") and len(text.split(".")[1]) > 2:
        text = text[:-1]
    return text


def pellards(amount):
    return int(round(amount * COIN))


class WalletSendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = WalletPair(BINARY, args_a=["-walletrbf=1"])
        cls.c = WalletNode(BINARY, ["-walletrbf=1", "-incrementalrelayfee=0"])
        try:
            cls.pair.start()
            # Twenty more mature coinbases for A.
            cls.pair.mine(20)
            cls.c.start()
            cls.c.call("testmine", 116, "wallet")
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for node in (cls.pair.a, cls.pair.b, cls.c):
            try:
                if node.proc is not None and node.proc.poll() is None:
                    rc = node.stop()
                    assert rc == 0 and "Sanitizer" not in node.stderr_text, node.stderr_text[-3000:]
            finally:
                node.cleanup()

    def setUp(self):
        self.a, self.b = self.pair.a, self.pair.b

    def balance(self, node):
        return pellards(dict(node.wallet_info())["balance"])

    def new_b_address(self):
        return self.b.call("testmine", 0, "wallet")["address"]

    def test_all(self):
        # One sequence: later steps spend what earlier ones left.
        self.check_sendtoaddress()
        self.check_send_errors()
        self.check_sendmany()
        self.check_fundrawtransaction()
        self.check_bumpfee()
        self.check_bumpfee_refusals()
        self.check_hostile_caller()
        self.check_locked_wallet()

    def check_sendtoaddress(self):
        a, b = self.a, self.b
        self.b1 = self.new_b_address()
        before = self.balance(a)
        txid = a.call("sendtoaddress", self.b1, 1.5)
        self.assertRegex(txid, "^[0-9a-f]{64}$")
        raw = bytes.fromhex(a.call("testrawtx", txid))
        self.assertEqual(hashlib.sha256(hashlib.sha256(raw).digest()).digest()[::-1].hex(), txid)
        tx = self.pair.pool_tx(txid)
        paying = [o for o in tx["vout"] if o["script"] == script_of(self.b1)]
        self.assertEqual([o["value"] for o in paying], [150000000])
        fee = self.pair.fee(tx)
        self.assertGreater(fee, 0)
        self.assertEqual(self.balance(a), before - 150000000 - fee)
        self.pair.copy_tx(txid)
        self.pair.mine(1, OUTSIDE_ADDRESS)
        self.assertEqual(dict(b.wallet_info())["balance"], 1.5)
        # The block matured one more of A's coinbases.
        self.assertEqual(self.balance(a), before - 150000000 - fee + 50 * COIN)

        txid = a.call("sendtoaddress", self.b1, 1.5, "", "", True)
        tx = self.pair.pool_tx(txid)
        paying = [o["value"] for o in tx["vout"] if o["script"] == script_of(self.b1)]
        self.assertEqual(paying, [150000000 - self.pair.fee(tx)])

    def check_send_errors(self):
        a = self.a
        b1 = self.b1
        cases = [
            (("sendtoaddress", "x", 1), (-5, "Invalid TAVRIN address")),
            (("sendtoaddress", b1, 0), (-3, "Invalid amount for send")),
            (("sendtoaddress", b1, 0.000000001), (-3, "Invalid amount")),
            (("sendtoaddress", b1, 2500000001), (-3, "Amount out of range")),
            (("sendtoaddress", b1, 1000000), (-6, "Insufficient funds")),
            (("sendfrom", "*", b1, 1), (-11, "Invalid account name")),
            (("sendfrom", "empty", b1, 1), (-6, "Account has insufficient funds")),
            (("sendfrom", "", b1, 0), (-3, "Invalid amount for send")),
            (("sendmany", "", {}), (-6, "Transaction must have at least one recipient")),
            (("sendmany", "", {"nope": 1}), (-5, "Invalid TAVRIN address: nope")),
            (("sendmany", "", {b1: 0}), (-3, "Invalid amount for send")),
        ]
        for call, expected in cases:
            self.assertEqual(a.error(*call), expected, call)
        whole = dict(a.wallet_info())["balance"]
        code, message = a.error("sendtoaddress", b1, whole)
        self.assertEqual(code, -4)
        prefix = "Error: This transaction requires a transaction fee of at least "
        self.assertTrue(message.startswith(prefix), message)
        self.assertGreater(float(message[len(prefix):]), 0)
        body = '{"method": "sendmany", "params": ["", {"%s": 1, "%s": 1}], "id": 1}' % (b1, b1)
        _, _, reply, _ = a.request(body=body, auth=basic(a.cookie()))
        self.assertEqual(json.loads(reply)["error"],
                         {"code": -8, "message": "Invalid parameter, duplicated address: " + b1})

    def check_sendmany(self):
        a = self.a
        b2 = self.new_b_address()
        txid = a.call("sendmany", "", {self.b1: 1, b2: 2}, 1, "c", [b2, "elsewhere"])
        tx = self.pair.pool_tx(txid)
        fee = self.pair.fee(tx)
        by_script = {o["script"]: o["value"] for o in tx["vout"]}
        self.assertEqual(by_script.pop(script_of(self.b1)), 1 * COIN)
        self.assertEqual(by_script.pop(script_of(b2)), 2 * COIN - fee)
        self.assertEqual(len(by_script), 1)

    def check_fundrawtransaction(self):
        a = self.a
        base = {"version": 1, "locktime": 0, "vin": [],
                "vout": [{"value": 1 * COIN, "script": script_of(self.b1)}, {"value": 2 * COIN, "script": OUTSIDE_SCRIPT}]}
        raw = chaintools.serialize_tx(base).hex()
        _, _, body, _ = a.request(body=json.dumps({"method": "fundrawtransaction", "params": [raw], "id": 1}),
                                  auth=basic(a.cookie()))
        pairs = json.loads(body, object_pairs_hook=lambda p: p)[0][1]
        self.assertEqual([k for k, _ in pairs], ["hex", "changepos", "fee"])
        result = dict(pairs)
        funded = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(result["hex"])))
        changepos = result["changepos"]
        outs = [o for i, o in enumerate(funded["vout"]) if i != changepos]
        self.assertEqual(outs, base["vout"])
        self.assertEqual(len(funded["vout"]), 3)
        self.assertTrue(all(txin["script"] == b"" for txin in funded["vin"]))
        self.assertEqual(self.pair.fee(funded), pellards(result["fee"]))

        self.assertEqual(a.call("fundrawtransaction", raw, {"changePosition": 2})["changepos"], 2)
        self.assertIn("hex", a.call("fundrawtransaction", raw, True))
        errors = [
            ({"changePosition": 3}, (-8, "changePosition out of bounds")),
            ({"subtractFeeFromOutputs": [0, 0]}, (-8, "Invalid parameter, duplicated position: 0")),
            ({"subtractFeeFromOutputs": [2]}, (-8, "Invalid parameter, position too large: 2")),
            ({"subtractFeeFromOutputs": [-1]}, (-8, "Invalid parameter, negative position: -1")),
            ({"foo": 1}, (-3, "Unexpected key foo")),
            ({"changeAddress": "x"}, (-8, "changeAddress must be a valid TAVRIN address")),
        ]
        for options, expected in errors:
            self.assertEqual(a.error("fundrawtransaction", raw, options), expected, options)
        self.assertEqual(a.error("fundrawtransaction", "zz"), (-22, "TX decode failed"))
        no_outputs = chaintools.serialize_tx(dict(base, vout=[])).hex()
        self.assertEqual(a.error("fundrawtransaction", no_outputs), (-8, "TX must have at least one output"))

        # Locked outputs are no longer offered to a later funding.
        whole = self.balance(a)
        big = dict(base, vout=[{"value": whole - 10 * COIN, "script": OUTSIDE_SCRIPT}])
        big_raw = chaintools.serialize_tx(big).hex()
        self.assertIn("hex", a.call("fundrawtransaction", big_raw))
        a.call("fundrawtransaction", raw, {"lockUnspents": True})
        self.assertEqual(a.error("fundrawtransaction", big_raw)[0], -32603)

    def check_bumpfee(self):
        a = self.a
        old_id = a.call("sendtoaddress", self.b1, 1)
        old = self.pair.pool_tx(old_id)
        result = a.call("bumpfee", old_id)
        self.assertEqual(list(result), ["txid", "origfee", "fee", "errors"])
        self.assertEqual(result["errors"], [])
        new = self.pair.pool_tx(result["txid"])
        self.assertIsNone(a.call("testrawtx", old_id))
        self.assertEqual(sorted(i["prevout"] for i in new["vin"]), sorted(i["prevout"] for i in old["vin"]))
        origfee, fee = pellards(result["origfee"]), pellards(result["fee"])
        self.assertEqual((self.pair.fee(old), self.pair.fee(new)), (origfee, fee))
        change_old = [o["value"] for o in old["vout"] if o["script"] != script_of(self.b1)]
        change_new = [o["value"] for o in new["vout"] if o["script"] != script_of(self.b1)]
        self.assertEqual(change_old[0] - change_new[0], fee - origfee)
        # The new rate is at least the old one plus 1 plus 5000 per kB, its
        # fee taken (rounded down) for the size with placeholder signatures.
        old_rate = origfee * 1000 // old["size"]
        self.assertGreaterEqual(fee, (old_rate + 5001) * placeholder_size(new) // 1000)
        self.assertEqual(a.error("bumpfee", old_id),
                         (-32600, "Cannot bump transaction %s which was already bumped by transaction %s"
                          % (old_id, result["txid"])))

        old_id = a.call("sendtoaddress", self.b1, 1)
        new = self.pair.pool_tx(a.call("bumpfee", old_id, {"replaceable": False})["txid"])
        self.assertTrue(all(i["sequence"] >= 0xfffffffe for i in new["vin"]))

        old_id = a.call("sendtoaddress", self.b1, 49.95)
        old = self.pair.pool_tx(old_id)
        self.assertEqual(len(old["vin"]), 1)
        old_fee = self.pair.fee(old)
        change = [o["value"] for o in old["vout"] if o["script"] != script_of(self.b1)][0]
        result = a.call("bumpfee", old_id, {"totalFee": old_fee + change - 100})
        new = self.pair.pool_tx(result["txid"])
        self.assertEqual([o["script"] for o in new["vout"]], [script_of(self.b1)])
        self.assertEqual(pellards(result["fee"]), old_fee + change)

    def check_bumpfee_refusals(self):
        a, b, c = self.a, self.b, self.c
        b_send = b.call("sendtoaddress", OUTSIDE_ADDRESS, 0.5)
        self.assertEqual(b.error("bumpfee", b_send), (-5, "Transaction is not BIP 125 replaceable"))
        self.assertEqual(a.error("bumpfee", "11" * 32), (-5, "Invalid or non-wallet transaction id"))
        txid = a.call("sendtoaddress", self.b1, 1)
        self.assertEqual(a.error("bumpfee", txid, {"confTarget": 1, "totalFee": 100000}),
                         (-8, "confTarget and totalFee options should not both be set. Please provide either a "
                              "confirmation target for fee estimation or an explicit total fee for the "
                              "transaction."))
        self.assertEqual(a.error("bumpfee", txid, {"confTarget": 0}), (-8, "Invalid confTarget (cannot be <= 0)"))
        code, message = a.error("bumpfee", txid, {"totalFee": 1})
        self.assertEqual(code, -8)
        self.assertTrue(message.startswith("Insufficient totalFee (cannot be less than required fee "), message)
        # Once mined, neither can be bumped.
        self.pair.copy_tx(b_send, source=b, target=a)
        self.pair.mine(1, OUTSIDE_ADDRESS)
        mined = (-5, "Transaction has been mined, or is conflicted with a mined transaction")
        self.assertEqual(b.error("bumpfee", b_send), mined)
        self.assertEqual(a.error("bumpfee", txid), mined)

        # On C, without an incremental relay fee, a total equal to the old
        # fee raises nothing: refused, and nothing changes. The placeholder
        # signature is as long as the longer real one, so a send whose
        # signature has that length is taken.
        c_address = OUTSIDE_ADDRESS
        for _ in range(14):
            txid = c.call("sendtoaddress", c_address, 1)
            tx = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(c.call("testrawtx", txid))))
            if len(tx["vin"]) == 1 and tx["vin"][0]["script"][0] == 72:
                break
        else:
            self.fail("no send with a signature of the placeholder's length")
        c_balance = dict(c.wallet_info())["balance"]
        old_raw = c.call("testrawtx", txid)
        old_tx = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(old_raw)))
        # The old fee from C's own report of the spent coinbase: 50 TVN.
        old_fee = 50 * COIN - sum(o["value"] for o in old_tx["vout"])
        self.assertEqual(c.error("bumpfee", txid, {"totalFee": old_fee}),
                         (-8, "Insufficient totalFee (cannot be less than or equal to the old fee %s)"
                          % format_money(old_fee)))
        self.assertEqual(c.call("testrawtx", txid), old_raw)
        self.assertEqual(dict(c.wallet_info())["balance"], c_balance)
        bumped = c.call("bumpfee", txid, {"confTarget": 2})
        self.assertEqual(bumped["errors"], [])

        # A spend of the replacement's change: a descendant in the wallet.
        replacement = chaintools.parse_transaction(
            chaintools.Reader(bytes.fromhex(c.call("testrawtx", bumped["txid"]))))
        n, change = next((n, o["value"]) for n, o in enumerate(replacement["vout"]) if o["script"] != OUTSIDE_SCRIPT)
        spend = {"version": 1, "locktime": 0,
                 "vin": [{"prevout": (bumped["txid"], n), "script": b"", "sequence": 0xffffffff}],
                 "vout": [{"value": change - 100000, "script": OUTSIDE_SCRIPT}]}
        signed = c.call("signrawtransaction", chaintools.serialize_tx(spend).hex())
        self.assertTrue(signed["complete"])
        c.call("sendrawtransaction", signed["hex"])
        self.assertEqual(c.error("bumpfee", bumped["txid"]), (-1, "Transaction has descendants in the wallet"))

    def check_hostile_caller(self):
        a = self.a
        pending = a.call("sendtoaddress", self.b1, 1)
        before = self.balance(a)
        big = "00" * 2000000
        cases = [
            (("sendtoaddress", self.b1, "1e400"), -3, None),
            (("sendmany", "", [1]), -1, "JSON value is not an object as expected"),
            (("sendmany", "", {self.b1: 1}, 1, "", [1]), -1, "JSON value is not a string as expected"),
            (("fundrawtransaction", big), -22, "TX decode failed"),
            (("fundrawtransaction", "00", {"changePosition": 2147483648}), -1, None),
            (("bumpfee", pending, {"confTarget": 1.5}), -1, None),
            (("sendmany", "", {"bad%d" % i: 1 for i in range(10000)}), -5, "Invalid TAVRIN address: bad0"),
        ]
        for call, code, message in cases:
            got = a.error(*call)
            self.assertEqual(got[0], code, (call[0], got))
            if message is not None:
                self.assertEqual(got[1], message)
        self.assertEqual(self.balance(a), before)

    def check_locked_wallet(self):
        b = self.b
        self.assertTrue(b.call("encryptwallet", "Lantern-Harbour-5521").startswith("wallet encrypted;"))
        self.assertEqual(b.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
        for stream in (b.proc.stdin, b.proc.stdout, b.proc.stderr):
            stream.close()
        b.start()
        self.assertEqual(b.error("sendtoaddress", "x", 1), (-5, "Invalid TAVRIN address"))
        locked = (-13, "Error: Please enter the wallet passphrase with walletpassphrase first.")
        self.assertEqual(b.error("sendtoaddress", OUTSIDE_ADDRESS, 0.1), locked)
        self.assertEqual(b.error("sendmany", "", {"nope": 1}), (-5, "Invalid TAVRIN address: nope"))
        self.assertEqual(b.error("sendmany", "", {OUTSIDE_ADDRESS: 0.1}), locked)
        self.assertEqual(b.error("sendfrom", "", OUTSIDE_ADDRESS, 0.1), locked)
        self.assertEqual(b.error("bumpfee", "11" * 32), locked)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
