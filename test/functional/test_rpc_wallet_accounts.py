"""The address, account, balance and listing commands against two wallet
hosts: A ("-walletrbf=1") mines and pays; B ("-keypool=1",
"-walletprematurewitness") receives. python3 decodes every address and parses
every transaction and block: it is the oracle for vouts, fees, positions and
times.
Usage: test_rpc_wallet_accounts.py <path of tavrin-testnode> [unittest arguments]"""

import sys
import unittest

import chaintools
from walletnodes import COIN, RPCError, WalletPair, parse_tx_hex, script_of
from testnode import SHUTDOWN_TIMEOUT

BINARY = None

# Keys of python's own, outside every wallet.
OUTSIDE_KEY = chaintools.pubkey_bytes(chaintools.point_mul(0x71a2b3))
OUTSIDE_ADDRESS = chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(OUTSIDE_KEY))
OTHER_ADDRESS = chaintools.address(chaintools.REGTEST_KEY_HASH,
                                   chaintools.hash160(chaintools.pubkey_bytes(chaintools.point_mul(0x71a2b4))))

KEYPOOL_RAN_OUT = (-12, "Error: Keypool ran out, please call keypoolrefill first")


def pellards(amount):
    return int(round(amount * COIN))


def keys(pairs):
    return [k for k, _ in pairs]


def address_of_script(script):
    """The address of a key-hash or pay-to-key script."""
    if script[:3] == b"\x76\xa9\x14":
        return chaintools.address(chaintools.REGTEST_KEY_HASH, script[3:23])
    assert script[-1:] == b"\xac" and script[0] in (33, 65), script.hex()
    return chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(script[1:-1]))


def txid_of_hex(raw):
    return chaintools.hash_hex(chaintools.dsha256(bytes.fromhex(raw)))


class WalletAccountsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = WalletPair(BINARY, args_a=["-walletrbf=1"], args_b=["-keypool=1", "-walletprematurewitness"])
        try:
            cls.pair.start()
            cls.pair.mine(10)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for node in (cls.pair.a, cls.pair.b):
            try:
                if node.proc is not None and node.proc.poll() is None:
                    rc = node.stop()
                    assert rc == 0 and "Sanitizer" not in node.stderr_text, node.stderr_text[-3000:]
            finally:
                node.cleanup()

    def setUp(self):
        self.a, self.b = self.pair.a, self.pair.b

    def pay_b(self, address, amount):
        """A pays B's address; the transaction is copied to B unconfirmed."""
        txid = self.a.call("sendtoaddress", address, amount)
        tx = self.pair.pool_tx(txid)
        self.pair.copy_tx(txid)
        self.b_payments += [(address, o["value"]) for o in tx["vout"] if o["script"] == script_of(address)]
        return txid

    def test_all(self):
        # One sequence: later steps read what earlier ones left.
        self.b_payments = []
        self.check_addresses()
        self.check_received_and_balances()
        self.check_accounts()
        self.check_listtransactions()
        self.check_gettransaction()
        self.check_listsinceblock()
        self.check_coinbase_categories()
        self.check_hostile_caller()
        self.check_locked_keypool()

    def check_addresses(self):
        a, b = self.a, self.b
        self.assertEqual(b.call("listaddressgroupings"), [])
        addr = b.call("getnewaddress")
        payload = chaintools.b58check_decode(addr)
        self.assertEqual((payload[0], len(payload)), (111, 21))
        self.assertEqual(b.call("getaccount", addr), "")
        self.assertEqual(b.error("getnewaddress", "*"), (-11, "Invalid account name"))
        odd = b.call("getnewaddress", "a b%c")
        self.assertEqual(b.call("getaccount", odd), "a b%c")
        self.assertEqual(b.call("getaddressesbyaccount", "a b%c"), [odd])
        self.unused = odd

        change = b.call("getrawchangeaddress", 7)
        self.assertEqual(chaintools.b58check_decode(change)[0], 111)
        self.assertNotIn(change, [e["address"] for e in b.call("listreceivedbyaddress", 0, True)])

        first = b.call("getaccountaddress", "acct")
        self.assertEqual(b.call("getaccountaddress", "acct"), first)
        self.pay_b(first, 1)
        second = b.call("getaccountaddress", "acct")
        self.assertNotEqual(second, first)
        self.assertEqual(b.call("getaccountaddress", "acct"), second)

        self.assertEqual(b.error("setaccount", OUTSIDE_ADDRESS), (-1, "setaccount can only be used with own address"))
        self.assertIsNone(b.call("setaccount", second, "b"))
        self.assertEqual(b.call("getaccount", second), "b")
        self.assertIn(second, b.call("getaddressesbyaccount", "b"))
        third = b.call("getaccountaddress", "acct")
        self.assertNotIn(third, (first, second))

        pubkey = bytes.fromhex(dict(b.call("validateaddress", addr))["pubkey"])
        self.assertEqual(chaintools.hash160(pubkey), payload[1:])
        multisig = b.call("addmultisigaddress", 2, [OUTSIDE_KEY.hex(), addr], "ms")
        script = b"\x52" + chaintools.push_data(OUTSIDE_KEY) + chaintools.push_data(pubkey) + b"\x52\xae"
        self.assertEqual(multisig, chaintools.script_address(script))
        self.assertEqual(b.call("getaccount", multisig), "ms")
        self.assertEqual(b.error("addmultisigaddress", 0, [OUTSIDE_KEY.hex(), addr]),
                         (-1, "a multisignature address must require at least one key to redeem"))

        self.assertEqual(a.error("addwitnessaddress", a.call("getnewaddress")),
                         (-4, "Segregated witness not enabled on network"))
        witness = b.call("addwitnessaddress", addr)
        self.assertEqual(witness, chaintools.script_address(b"\x00\x14" + chaintools.hash160(pubkey)))
        self.assertEqual(b.call("addwitnessaddress", witness), witness)

    def check_received_and_balances(self):
        a, b = self.a, self.b
        labelled = b.call("getnewaddress", "recv")
        txid = self.pay_b(labelled, 1)
        self.assertEqual(b.call("getreceivedbyaddress", labelled, 0), 1.0)
        self.assertEqual(b.call("getreceivedbyaddress", labelled, 1), 0)
        self.assertEqual(b.call("getreceivedbyaddress", labelled), 0)
        self.pair.mine(1, OUTSIDE_ADDRESS)
        self.assertEqual(b.call("getreceivedbyaddress", labelled, 1), 1.0)
        self.assertEqual(b.call("getreceivedbyaddress", OUTSIDE_ADDRESS, "x"), 0)
        self.assertEqual(b.call("getreceivedbyaccount", "recv"), 1.0)
        self.assertEqual(b.error("getreceivedbyaccount", "*"), (-11, "Invalid account name"))

        mined_to = b.call("getnewaddress", "cb")
        block = self.pair.mine(1, mined_to)[0]
        self.b_payments += [(mined_to, o["value"]) for o in block["tx"][0]["vout"]
                            if o["script"] == script_of(mined_to)]
        # Mature now, and still no received amount.
        self.pair.mine(100, OUTSIDE_ADDRESS)
        self.assertEqual(b.call("getreceivedbyaddress", mined_to, 0), 0)
        self.assertEqual(b.call("getreceivedbyaccount", "cb", 0), 0)

        rows = {dict(row)["address"]: row for row in b.call_pairs("listreceivedbyaddress", 0, True)}
        row = rows[labelled]
        self.assertEqual(keys(row), ["address", "account", "amount", "confirmations", "label", "txids"])
        self.assertEqual(dict(row)["amount"], 1.0)
        self.assertEqual(dict(row)["txids"], [txid])
        self.assertEqual(dict(row)["confirmations"], 102)
        self.assertEqual([v for k, v in rows[self.unused] if k in ("amount", "confirmations", "txids")], [0, 0, []])
        self.assertEqual(dict(rows[mined_to])["txids"], [])
        accounts = {dict(row)["account"]: row for row in b.call_pairs("listreceivedbyaccount", 0, True)}
        self.assertEqual(keys(accounts["recv"]), ["account", "amount", "confirmations"])
        self.assertEqual(dict(accounts["recv"])["amount"], 1.0)

        # The oracle: what A's transactions paid to B, by B's label.
        total = sum(value for _, value in self.b_payments)
        by_label = {}
        for address, value in self.b_payments:
            label = b.call("getaccount", address)
            by_label[label] = by_label.get(label, 0) + value
        self.assertEqual(pellards(b.call("getbalance")), total)
        self.assertEqual(pellards(b.call("getbalance", "*")), total)
        self.assertEqual(sorted(by_label), ["acct", "cb", "recv"])
        for label in ("", "acct", "b", "cb", "recv"):
            self.assertEqual(pellards(b.call("getbalance", label)), by_label.get(label, 0), label)
        self.assertEqual(b.call("getbalance", "never"), 0)

    def check_accounts(self):
        a, b = self.a, self.b
        self.assertEqual(b.error("move", "", "x", 0), (-3, "Invalid amount for send"))
        before = b.call("listaccounts")
        self.assertIs(b.call("move", "", "x", 5), True)
        after = b.call("listaccounts")
        self.assertEqual(after["x"], 5.0)
        self.assertEqual(pellards(after[""]), pellards(before[""]) - 5 * COIN)
        self.assertIs(b.call("move", "y", "z", 1000), True)
        self.assertEqual(b.call("listaccounts")["y"], -1000.0)
        _, _, body, _ = b.rpc("listaccounts", [])
        self.assertIn('"y":-1000.00000000', body)
        self.assertEqual(b.error("move", "", "x", 1, "x"), (-1, "JSON value is not an integer as expected"))
        names = keys(b.call_pairs("listaccounts"))
        self.assertEqual(names, sorted(names, key=lambda name: name.encode()))
        self.assertIn("a b%c", names)

        # A's payments grouped the coins they spent with their change.
        for txid in self.a_sends():
            tx = parse_tx_hex(a.call("gettransaction", txid)["hex"])
            spent = set()
            for txin in tx["vin"]:
                prev = parse_tx_hex(a.call("gettransaction", txin["prevout"][0])["hex"])
                spent.add(address_of_script(prev["vout"][txin["prevout"][1]]["script"]))
            change = [address_of_script(o["script"]) for o in tx["vout"]
                      if a.call("getaccount", address_of_script(o["script"])) == ""
                      and dict(a.call("validateaddress", address_of_script(o["script"])))["ismine"]]
            self.assertEqual(len(change), 1)
            groupings = a.call("listaddressgroupings")
            for grouping in groupings:
                for element in grouping:
                    self.assertIn(len(element), (2, 3))
            members = [{element[0] for element in grouping} for grouping in groupings]
            self.assertTrue(any(spent | set(change) <= group for group in members), (spent, change, members))

    def a_sends(self):
        return [line["txid"] for line in self.a.call("listtransactions", "*", 1000) if line["category"] == "send"]

    def check_listtransactions(self):
        a = self.a
        own = a.call("getnewaddress", "own")
        txid = a.call("sendmany", "", {OUTSIDE_ADDRESS: 1, OTHER_ADDRESS: 2, own: 3})
        tx = self.pair.pool_tx(txid)
        vout_of = {addr: [n for n, o in enumerate(tx["vout"]) if o["script"] == script_of(addr)][0]
                   for addr in (OUTSIDE_ADDRESS, OTHER_ADDRESS, own)}
        self.assertEqual(len(tx["vout"]), 4)
        expected = [("receive", vout_of[own])] + [("send", n) for n in sorted(vout_of.values(), reverse=True)]
        lines = a.call_pairs("listtransactions", "*", 4)
        self.assertEqual([(dict(l)["category"], dict(l)["vout"]) for l in lines], expected)
        fee = self.pair.fee(tx)
        for line in lines[1:]:
            self.assertEqual(pellards(dict(line)["fee"]), -fee)
        tx_keys = ["confirmations", "trusted", "txid", "walletconflicts", "time", "timereceived",
                   "bip125-replaceable"]
        self.assertEqual(keys(lines[0]), ["account", "address", "category", "amount", "label", "vout"] + tx_keys)
        outside_send = [l for l in lines[1:] if dict(l)["vout"] == vout_of[OUTSIDE_ADDRESS]][0]
        self.assertEqual(keys(outside_send), ["account", "address", "category", "amount", "vout", "fee"] + tx_keys
                         + ["abandoned"])
        own_send = [l for l in lines[1:] if dict(l)["vout"] == vout_of[own]][0]
        self.assertEqual(keys(own_send)[:7], ["account", "address", "category", "amount", "label", "vout", "fee"])
        self.assertEqual(dict(lines[0])["amount"], 3.0)
        self.assertEqual(dict(own_send)["amount"], -3.0)

        everything = a.call("listtransactions", "*", 2147483647, 0)
        self.assertEqual(len(everything), len(a.call("listsinceblock")["transactions"]))
        for count, skip in ((4, 0), (2, 1), (3, 2), (1, 3)):
            n = len(everything)
            self.assertEqual(a.call("listtransactions", "*", count, skip), everything[n - skip - count:n - skip])
        cases = [
            ((0,), []),
            ((2147483647, 2147483647), []),
        ]
        for args, result in cases:
            self.assertEqual(a.call("listtransactions", "*", *args), result)
        self.assertEqual(a.error("listtransactions", "*", -1), (-8, "Negative count"))
        self.assertEqual(a.error("listtransactions", "*", 1, -1), (-8, "Negative from"))
        mine = a.call("listtransactions", "own")
        self.assertEqual({l["account"] for l in mine}, {"own"})
        self.assertEqual([(l["category"], l["txid"]) for l in mine], [("receive", txid)])

        self.assertIs(a.call("move", "", "m", 1, 0, "note"), True)
        move = a.call_pairs("listtransactions", "m")[-1]
        self.assertEqual(keys(move), ["account", "category", "time", "amount", "otheraccount", "comment"])
        self.assertEqual([v for k, v in move if k != "time"], ["m", "move", 1.0, "", "note"])

        with_comment = a.call("sendtoaddress", OUTSIDE_ADDRESS, 0.5, "c", "t")
        line = a.call_pairs("listtransactions", "*", 1)[0]
        self.assertEqual(dict(line)["txid"], with_comment)
        self.assertEqual(keys(line)[-4:], ["bip125-replaceable", "comment", "to", "abandoned"])
        self.assertEqual([v for k, v in line if k in ("comment", "to")], ["c", "t"])
        a.call("sendtoaddress", OUTSIDE_ADDRESS, 0.5, "", "")
        line = a.call_pairs("listtransactions", "*", 1)[0]
        self.assertEqual(keys(line)[-2:], ["bip125-replaceable", "abandoned"])
        self.pair.mine(1, OUTSIDE_ADDRESS)

    def check_gettransaction(self):
        a = self.a
        txid = a.call("sendtoaddress", OUTSIDE_ADDRESS, 0.25, "c", "t")
        tx = self.pair.pool_tx(txid)
        tail = ["txid", "walletconflicts", "time", "timereceived", "bip125-replaceable", "comment", "to", "details",
                "hex"]
        pending = a.call_pairs("gettransaction", txid)
        self.assertEqual(keys(pending), ["amount", "fee", "confirmations", "trusted"] + tail)
        self.assertEqual(dict(pending)["bip125-replaceable"], "yes")
        self.assertEqual(pellards(dict(pending)["fee"]), -self.pair.fee(tx))
        self.assertEqual(dict(pending)["amount"], -0.25)
        self.assertEqual(txid_of_hex(dict(pending)["hex"]), txid)

        block = self.pair.mine(1, OUTSIDE_ADDRESS)[0]
        mined = a.call_pairs("gettransaction", txid)
        self.assertEqual(keys(mined), ["amount", "fee", "confirmations", "blockhash", "blockindex", "blocktime"]
                         + tail)
        got = dict(mined)
        self.assertEqual((got["confirmations"], got["blockhash"], got["blocktime"]), (1, block["hash"], block["time"]))
        self.assertEqual(got["blockindex"], [t["txid"] for t in block["tx"]].index(txid))
        self.assertEqual(got["bip125-replaceable"], "no")
        self.assertEqual(a.error("gettransaction", "00" * 32), (-5, "Invalid or non-wallet transaction id"))

        coinbase = a.call_pairs("gettransaction", a.call("listtransactions", "*", 1000)[0]["txid"])
        self.assertEqual(keys(coinbase)[:4], ["amount", "confirmations", "generated", "blockhash"])

        original = a.call("sendtoaddress", OUTSIDE_ADDRESS, 0.3)
        bumped = a.call("bumpfee", original)["txid"]
        self.pair.mine(1, OUTSIDE_ADDRESS)
        replaced = a.call_pairs("gettransaction", original)
        got = dict(replaced)
        self.assertLess(got["confirmations"], 0)
        self.assertIn("trusted", keys(replaced))
        self.assertNotIn("blockhash", keys(replaced))
        self.assertEqual(got["walletconflicts"], [bumped])
        self.assertEqual({dict(line)["category"] for line in got["details"]}, {"send"})

    def check_listsinceblock(self):
        a = self.a
        def line_ids(result):
            return sorted((l["txid"], l["category"], l["vout"]) for l in result["transactions"])
        everything = line_ids(a.call("listsinceblock"))
        self.assertTrue(everything)
        for args in (("",), ("f" * 64,), ("z" * 10000,)):
            self.assertEqual(line_ids(a.call("listsinceblock", *args)), everything)
        pending = a.call("sendtoaddress", OUTSIDE_ADDRESS, 0.1)
        tip = a.call("getbestblockhash")
        since_tip = a.call("listsinceblock", tip)
        self.assertTrue(since_tip["transactions"])
        self.assertTrue(all(l["confirmations"] <= 0 for l in since_tip["transactions"]))
        self.assertIn(pending, {l["txid"] for l in since_tip["transactions"]})
        self.assertEqual(since_tip["lastblock"], tip)
        self.assertEqual(list(since_tip), ["transactions", "lastblock"])
        height = a.call("getblockcount")
        self.assertEqual(a.call("listsinceblock", "", height + 2)["lastblock"], "0" * 64)
        self.assertEqual(a.call("listsinceblock", "", height + 1)["lastblock"], a.call("getblockhash", 0))
        self.assertEqual(a.error("listsinceblock", "", 0), (-8, "Invalid parameter"))
        self.pair.mine(1, OUTSIDE_ADDRESS)

    def check_coinbase_categories(self):
        a = self.a
        first = self.pair.a.call("getblockhash", 1)
        lines = a.call("listsinceblock")["transactions"]
        coinbases = [l for l in lines if l.get("generated")]
        oldest = min(coinbases, key=lambda l: -l["confirmations"])
        self.assertGreaterEqual(oldest["confirmations"], 101)
        self.assertEqual(oldest["category"], "generate")
        self.assertEqual(oldest["blockhash"], first)

        block = self.pair.mine(1)[0]
        coinbase = block["tx"][0]["txid"]
        self.assertEqual(a.call("gettransaction", coinbase)["details"][0]["category"], "immature")
        # A longer branch from below the block leaves it off the chain.
        branch = a.call("testmine", 2, OUTSIDE_ADDRESS, block["prev"])["blocks"]
        self.assertEqual(a.call("getbestblockhash"), branch[1]["hash"])
        got = a.call("gettransaction", coinbase)
        self.assertEqual(got["confirmations"], 0)
        self.assertEqual(got["details"][0]["category"], "orphan")
        # The stale block's hash lists from the fork: its parent.
        since = a.call("listsinceblock", block["hash"])["transactions"]
        self.assertIn(coinbase, {l["txid"] for l in since})
        self.assertTrue(all(l["confirmations"] < 3 for l in since))
        self.assertLess(len(since), len(a.call("listsinceblock")["transactions"]))
        # Refusing the branch brings the block back.
        self.assertIsNone(a.call("invalidateblock", branch[0]["hash"]))
        self.assertEqual(a.call("getbestblockhash"), block["hash"])
        self.assertEqual(a.call("gettransaction", coinbase)["details"][0]["category"], "immature")

    def check_hostile_caller(self):
        a = self.a
        cases = [
            (("listtransactions", "*", "10"), -1, "JSON value is not an integer as expected"),
            (("listtransactions", "*", 1e10), -1, None),
            (("listtransactions", "*", 10, -2147483648), -8, "Negative from"),
            (("getbalance", "*", "1"), -1, "JSON value is not an integer as expected"),
            (("listaccounts", 1, "yes"), -1, "JSON value is not a boolean as expected"),
            # Too many digits for the amount reader; the range check is the next case.
            (("move", "", "x", 1e30), -3, "Invalid amount"),
            (("move", "", "x", 2500000001), -3, "Amount out of range"),
            (("gettransaction", ["x"]), -1, None),
            (("getreceivedbyaddress", "x" * 10240), -5, "Invalid TAVRIN address"),
        ]
        for call, code, message in cases:
            got = a.error(*call)
            self.assertEqual(got[0], code, (call[0], got))
            if message is not None:
                self.assertEqual(got[1], message)
        self.assertEqual(len(a.call("listsinceblock", "z" * 10000)["transactions"]),
                         len(a.call("listsinceblock")["transactions"]))
        self.assertIn("balance", dict(a.wallet_info()))

    def check_locked_keypool(self):
        b = self.b
        self.assertTrue(b.call("encryptwallet", "Quarry-Lantern-8812").startswith("wallet encrypted;"))
        self.assertEqual(b.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
        for stream in (b.proc.stdin, b.proc.stdout, b.proc.stderr):
            stream.close()
        b.start()
        for _ in range(5):
            try:
                b.call("getnewaddress")
            except RPCError as error:
                self.assertEqual((error.code, error.message), KEYPOOL_RAN_OUT)
                break
        else:
            self.fail("the key pool of a locked wallet never ran out")
        self.assertEqual(b.error("getrawchangeaddress"), KEYPOOL_RAN_OUT)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
