"""The key commands against two wallet hosts and a pruning one: the dump file
(dumpwallet, dumpprivkey, importwallet), the single imports, importmulti,
pruned funds with python's merkle proofs, signmessage and the coin locks.
python3 is the oracle: Base58Check, secp256k1 with RFC 6979, BIP32's master
key, the message digest and the partial merkle tree.
Usage: test_rpc_wallet_keys.py <path of tavrin-testnode> [unittest arguments]"""

import base64
import calendar
import errno
import json
import os
import re
import stat
import sys
import time
import unittest

import chaintools
from testnode import SHUTDOWN_TIMEOUT, basic
from walletnodes import (BACKUP_AMONG_NODE_FILES, BACKUP_OF_WALLET_FILE, WalletNode, WalletPair, backup_not_a_file,
                         backup_refused)

BINARY = None

KEY_LINE = re.compile(r"^(\S+) (\S+) (label=\S*|hdmaster=1|reserve=1|inactivehdmaster=1|change=1) # addr=(\S+)"
                      r"( hdkeypath=\S+)?$")


class PyKey:
    """A key of python's own."""

    def __init__(self, secret, compressed=True):
        self.secret = secret
        self.pub = chaintools.pubkey_bytes(chaintools.point_mul(secret), compressed)
        self.id = chaintools.hash160(self.pub)
        self.address = chaintools.address(chaintools.REGTEST_KEY_HASH, self.id)
        self.text = chaintools.secret_text(secret, compressed)


def decode_secret(text):
    payload = chaintools.b58check_decode(text)
    assert payload[0] == chaintools.REGTEST_SECRET_KEY and len(payload) == 34 and payload[33] == 1, text
    return int.from_bytes(payload[1:33], "big")


def dump_time(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def parse_dump(path):
    """(header lines, master key text or None, key lines as dicts, last line)."""
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the file ends with a line end"
    lines = lines[:-1]
    header = lines[:5]
    rest = lines[5:]
    master = None
    if rest and rest[0].startswith("# extended private masterkey: "):
        master = rest[0][len("# extended private masterkey: "):]
        assert rest[1] == ""
        rest = rest[2:]
    assert rest[-2:] == ["", "# End of dump"], rest[-2:]
    keys = []
    for line in rest[:-2]:
        m = KEY_LINE.match(line)
        assert m, line
        keys.append({"secret": m.group(1), "time": m.group(2), "tag": m.group(3), "address": m.group(4),
                     "path": m.group(5)})
    return header, master, keys, rest[-1]


class WalletKeysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = WalletPair(BINARY)
        cls.pruned = WalletNode(BINARY, ["-prune=550"])
        try:
            cls.pair.start(blocks=0)
            cls.blocks = cls.pair.mine(101)
            # A key-hash address of A's wallet.
            cls.address_a = cls.pair.a.call("testmine", 0, "wallet")["address"]
            cls.pruned.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for node in (cls.pair.a, cls.pair.b, cls.pruned):
            try:
                if node.proc is not None and node.proc.poll() is None:
                    rc = node.stop()
                    assert rc == 0 and "Sanitizer" not in node.stderr_text, node.stderr_text[-3000:]
            finally:
                node.cleanup()

    def setUp(self):
        self.a, self.b = self.pair.a, self.pair.b

    def help_error(self, node, method, *params):
        code, message = node.error(method, *params)
        self.assertEqual(code, -1)
        self.assertTrue(message.startswith(method + " "), message)

    def test_all(self):
        # One sequence: B takes A's keys in the later steps.
        self.secrets = set()
        self.check_single_imports()
        self.check_pruned_funds()
        self.check_signmessage()
        self.check_importmulti()
        self.check_coin_locks()
        self.check_dump()
        self.check_importwallet()
        self.check_links()
        self.check_hostile_callers()
        self.check_locked_wallet()

    # Single imports

    def check_single_imports(self):
        a, b = self.a, self.b
        coinbase = self.blocks[0]["tx"][0]
        script = coinbase["vout"][0]["script"]
        # The test host's coinbases pay to the key itself.
        self.assertEqual((script[0], script[-1]), (33, 0xac))
        address = chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(script[1:34]))
        secret = a.call("dumpprivkey", address)
        self.secrets.add(secret)
        self.assertIsNone(b.call("importprivkey", secret))
        coins = [u for u in b.call("listunspent") if u["txid"] == coinbase["txid"]]
        self.assertEqual(len(coins), 1)
        self.assertTrue(coins[0]["spendable"])
        self.assertEqual(coins[0]["address"], address)
        self.assertEqual(coins[0]["account"], "")
        # Again: the label changes, nothing else happens.
        self.assertIsNone(b.call("importprivkey", secret, "again", True))
        coins = [u for u in b.call("listunspent") if u["txid"] == coinbase["txid"]]
        self.assertEqual(coins[0]["account"], "again")

        # The pruning host refuses a rescan before it decodes the key.
        self.assertEqual(self.pruned.error("importprivkey", "xyz"), (-4, "Rescan is disabled in pruned mode"))
        self.assertEqual(self.pruned.error("importprivkey", "xyz", "", False), (-5, "Invalid private key encoding"))
        self.assertEqual(a.error("importprivkey", "xyz"), (-5, "Invalid private key encoding"))
        self.help_error(a, "importprivkey", secret, "", False, 1)

        # importaddress
        self.assertEqual(a.error("importaddress", address, "", False, True),
                         (-5, "Cannot use the p2sh flag with an address - use a script instead"))
        self.assertEqual(a.error("importaddress", "abc"), (-5, "Invalid TAVRIN address or script"))
        self.assertEqual(a.error("importaddress", address, "", False),
                         (-4, "The wallet already contains the private key for this address or script"))
        self.assertEqual(self.pruned.error("importaddress", "abc"), (-4, "Rescan is disabled in pruned mode"))
        redeem = chaintools.multisig_script(1, [PyKey(0x77aa).pub])
        self.assertIsNone(b.call("importaddress", redeem.hex(), "p2sh-label", False, True))

        # importpubkey
        self.assertEqual(a.error("importpubkey", "04" + "11" * 32), (-5, "Pubkey is not a valid public key"))
        self.assertEqual(a.error("importpubkey", "zz"), (-5, "Pubkey must be a hex string"))
        self.watched = PyKey(0x5eed4321)
        self.assertIsNone(b.call("importpubkey", self.watched.pub.hex(), "watched", False, "unused"))

        # Coinbases to both, matured.
        self.pair.mine(1, chaintools.script_address(redeem))
        watched_block = self.pair.mine(1, self.watched.address)
        self.pair.mine(100)
        unspent = {u["txid"]: u for u in b.call("listunspent")}
        watched_coin = unspent[watched_block[0]["tx"][0]["txid"]]
        self.assertEqual(watched_coin["address"], self.watched.address)
        self.assertEqual(watched_coin["account"], "watched")
        self.assertFalse(watched_coin["spendable"])
        self.assertTrue(watched_coin["solvable"])
        p2sh_outputs = [u for u in unspent.values() if u["address"] == chaintools.script_address(redeem)]
        self.assertEqual(len(p2sh_outputs), 1)
        self.assertEqual(p2sh_outputs[0]["redeemScript"], redeem.hex())
        self.assertEqual(p2sh_outputs[0]["account"], "p2sh-label")

    # Pruned funds

    def check_pruned_funds(self):
        a, b = self.a, self.b
        b_address = b.call("testmine", 0, "wallet")["address"]
        txid = a.call("sendtoaddress", b_address, 1)
        raw = a.call("testrawtx", txid)
        outside = PyKey(0x0d0d0d)
        block = self.pair.mine(1, outside.address)[0]
        txids = [tx["txid"] for tx in block["tx"]]
        index = txids.index(txid)
        header = bytes.fromhex(block["hex"])[:80]
        proof = chaintools.merkle_proof(header, txids, {index})
        self.assertIn(txid, [u["txid"] for u in b.call("listunspent")])

        self.assertIsNone(b.call("removeprunedfunds", txid))
        self.assertNotIn(txid, [u["txid"] for u in b.call("listunspent")])
        self.assertEqual(b.error("removeprunedfunds", txid), (-32603, "Transaction does not exist in wallet."))
        self.assertEqual(b.error("removeprunedfunds", "zz"), (-32603, "Transaction does not exist in wallet."))

        # A block the node never saw, with a proof that is right in itself.
        unknown_header = header[:4] + bytes(32) + header[36:80]
        unknown = chaintools.merkle_proof(unknown_header, txids, {index})
        self.assertEqual(b.error("importprunedfunds", raw, unknown.hex()), (-5, "Block not found in chain"))
        other = chaintools.merkle_proof(header, txids, {0})
        self.assertEqual(b.error("importprunedfunds", raw, other.hex()),
                         (-5, "Transaction given doesn't exist in proof"))
        flipped = bytearray(proof)
        flipped[-1] ^= 1
        self.assertEqual(b.error("importprunedfunds", raw, bytes(flipped).hex()),
                         (-5, "Something wrong with merkleblock"))
        code, _ = b.error("importprunedfunds", raw, proof[:-1].hex())
        self.assertEqual(code, -1)
        self.assertEqual(b.error("importprunedfunds", raw, "zz"), (-8, "proof must be hexadecimal string (not 'zz')"))
        self.assertEqual(b.error("importprunedfunds", "zz", proof.hex()), (-22, "TX decode failed"))
        # The coinbase pays python's key only.
        self.assertEqual(b.error("importprunedfunds", self.coinbase_hex(block), other.hex()),
                         (-5, "No addresses in wallet correspond to included transaction"))

        self.assertIsNone(b.call("importprunedfunds", raw, proof.hex()))
        self.assertIn(txid, [u["txid"] for u in b.call("listunspent")])
        # Twice merges.
        self.assertIsNone(b.call("importprunedfunds", raw, proof.hex()))
        self.pruned_funds = (txid, raw, proof)

    def coinbase_hex(self, block):
        """The raw coinbase of a block mined by the test host."""
        raw = bytes.fromhex(block["hex"])
        r = chaintools.Reader(raw, 80)
        layout = chaintools.layout_of_height(block["height"])
        if layout >= 2:
            r.var_bytes()
        if layout == 3:
            r.var_bytes()
        r.compact()
        start = r.pos
        chaintools.parse_transaction(r)
        return raw[start:r.pos].hex()

    # signmessage

    def check_signmessage(self):
        a = self.a
        address = self.address_a
        secret = decode_secret(a.call("dumpprivkey", address))
        for message in (b"hello", b"", "caf\u00e9\n".encode()):
            signature = a.call("signmessage", address, message.decode())
            self.assertEqual(len(signature), 88)
            self.assertEqual(a.call("signmessage", address, message.decode()), signature)
            raw = base64.b64decode(signature)
            self.assertIn(raw[0], range(31, 35))
            digest = chaintools.message_digest(message)
            pub = chaintools.recover_compact(digest, raw)
            self.assertEqual(chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(pub)), address)
            self.assertEqual(raw, chaintools.sign_compact(secret, digest))
        hash20 = chaintools.b58check_decode(address)[1:]
        self.assertEqual(a.error("signmessage", chaintools.address(chaintools.MAIN_KEY_HASH, hash20), "m"),
                         (-3, "Invalid address"))
        self.assertEqual(a.error("signmessage", chaintools.script_address(b"\x51"), "m"),
                         (-3, "Address does not refer to key"))
        self.assertEqual(self.b.error("signmessage", self.watched.address, "m"), (-4, "Private key not available"))

    # importmulti

    def check_importmulti(self):
        b = self.b
        fresh = PyKey(0xfee1)
        request = {"scriptPubKey": {"address": fresh.address}, "keys": [fresh.text], "timestamp": "now"}
        self.assertEqual(b.error("importmulti", [request, dict(request, timestamp="NOW")]),
                         (-3, "Expected number or \"now\" timestamp value for key. got type string"))
        self.assertEqual(b.error("dumpprivkey", fresh.address),
                         (-4, "Private key for address %s is not known" % fresh.address))
        self.assertEqual(b.error("importmulti", [request, 5]), (-3, "Missing required timestamp field for key"))

        other = PyKey(0xfee2)
        script_hex = "76a914" + other.id.hex() + "88ac"
        cases = [
            ({"scriptPubKey": {"address": other.address}, "timestamp": "now", "internal": True, "label": ""},
             {"success": False, "error": {"code": -8, "message": "Incompatibility found between internal and label"}}),
            ({"scriptPubKey": script_hex, "timestamp": "now"},
             {"success": False, "error": {"code": -8, "message": "Internal must be set for hex scriptPubKey"}}),
            ({"scriptPubKey": {"address": other.address}, "timestamp": "now", "label": 5},
             {"success": False, "error": {"code": -1, "message": "Missing required fields"}}),
            ({"scriptPubKey": {"address": self.address_a}, "timestamp": "now", "pubkeys": [other.pub.hex()]},
             {"success": False, "error": {"code": -5, "message": "Consistency check failed"}}),
            ({"scriptPubKey": {"address": other.address}, "timestamp": "now", "watchonly": True,
              "keys": [other.text]},
             {"success": False, "error": {"code": -8, "message": "Incompatibility found between watchonly and keys"}}),
        ]
        result = b.call("importmulti", [c[0] for c in cases], {"rescan": False})
        self.assertEqual(json.dumps(result), json.dumps([c[1] for c in cases]))

        self.assertEqual(b.call("importmulti", [request], {"rescan": False}), [{"success": True}])
        self.assertEqual(b.call("dumpprivkey", fresh.address), fresh.text)
        # A key already held.
        self.assertEqual(b.call("importmulti", [request], {"rescan": False}), [{"success": False}])
        # With a rescan from an old timestamp.
        third = PyKey(0xfee3)
        self.assertEqual(b.call("importmulti", [{"scriptPubKey": {"address": third.address}, "timestamp": 0,
                                                 "pubkeys": [third.pub.hex()], "label": "t"}]),
                         [{"success": True}])

    # Coin locks and unspent outputs

    def check_coin_locks(self):
        a = self.a
        unspent = a.call("listunspent")
        self.assertGreater(len(unspent), 2)
        first, second = ({"txid": u["txid"], "vout": u["vout"]} for u in unspent[:2])
        self.assertTrue(a.call("lockunspent", False, [first]))
        self.assertTrue(a.call("lockunspent", False, [first]))
        self.assertEqual(a.call("listlockunspent"), [first])
        self.assertNotIn(first, [{"txid": u["txid"], "vout": u["vout"]} for u in a.call("listunspent")])
        foreign = {"txid": "ab" * 32, "vout": 3}
        self.assertTrue(a.call("lockunspent", False, [foreign]))
        self.assertEqual(a.error("lockunspent", False, [second, {"txid": "cd" * 32}]), (-3, "Missing vout"))
        locked = a.call("listlockunspent")
        self.assertEqual(sorted(json.dumps(o) for o in locked), sorted(json.dumps(o) for o in (first, second, foreign)))
        self.assertEqual(a.error("lockunspent", False, [{"txid": "ab" * 32, "vout": -1}]),
                         (-8, "Invalid parameter, vout must be positive"))
        self.assertEqual(a.error("lockunspent", False, [{"txid": "zz", "vout": 0}]),
                         (-8, "Invalid parameter, expected hex txid"))
        self.assertEqual(a.error("lockunspent", False, [5]), (-8, "Invalid parameter, expected object"))
        self.assertTrue(a.call("lockunspent", False))
        self.assertEqual(len(a.call("listlockunspent")), 3)
        self.assertTrue(a.call("lockunspent", True))
        self.assertEqual(a.call("listlockunspent"), [])

        # Keys in order; nulls take the defaults.
        status, _, body, _ = a.rpc("listunspent", [0, None])
        self.assertEqual(status, 200)
        entries = json.loads(body, object_pairs_hook=lambda pairs: pairs)[0][1]
        for entry in entries:
            keys = [k for k, _ in entry]
            expected = ["txid", "vout", "address"] + (["account"] if "account" in keys else []) + \
                ["scriptPubKey", "amount", "confirmations", "spendable", "solvable"]
            self.assertEqual(keys, expected)
        self.assertEqual(a.call("listunspent", None, None, None, None), a.call("listunspent"))
        address = self.address_a
        self.assertEqual(a.error("listunspent", 1, 9999999, [address, address]),
                         (-8, "Invalid parameter, duplicated address: " + address))
        self.assertTrue(all(u["address"] == address for u in a.call("listunspent", 1, 9999999, [address])))

        # Locks are not kept over a restart.
        self.assertTrue(a.call("lockunspent", False, [first]))
        a.stop()
        a.start()
        self.assertEqual(a.call("listlockunspent"), [])

    # The dump file

    def check_dump(self):
        a = self.a
        label = "a b%c\u00e9"
        self.labelled = PyKey(0xabc123)
        self.assertIsNone(a.call("importprivkey", self.labelled.text, label, False))
        path = os.path.join(a.datadir, "dump.txt")
        before = int(time.time())
        self.assertIsNone(a.call("dumpwallet", path))
        after = int(time.time())
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        header, master, keys, _ = parse_dump(path)
        self.assertTrue(header[0].startswith("# Wallet dump created by TAVRIN "))
        created = header[1][len("# * Created on "):]
        self.assertIn(created, [dump_time(t) for t in range(before, after + 1)])
        best = self.pair.tip
        self.assertEqual(header[2], "# * Best block at time of backup was %d (%s)," % (best["height"], best["hash"]))
        self.assertEqual(header[3], "#   mined on %s" % dump_time(best["time"]))
        self.assertEqual(header[4], "")

        info = dict(a.wallet_info())
        master_lines = [k for k in keys if k["tag"] == "hdmaster=1"]
        self.assertEqual(len(master_lines), 1)
        master_secret = decode_secret(master_lines[0]["secret"])
        master_id = chaintools.hash160(chaintools.pubkey_bytes(chaintools.point_mul(master_secret)))
        self.assertEqual(info["hdmasterkeyid"], master_id[::-1].hex())
        ext = chaintools.b58check_decode(master)
        self.assertEqual(ext[:4].hex(), "04358394")
        self.assertEqual(ext[4], 0)
        self.assertEqual(ext[5:13], bytes(8))
        key, chain = chaintools.bip32_master(master_secret.to_bytes(32, "big"))
        self.assertEqual(ext[13:45], chain)
        self.assertEqual(ext[45:], b"\0" + key.to_bytes(32, "big"))

        order = []
        for k in keys:
            secret = decode_secret(k["secret"])
            pub = chaintools.pubkey_bytes(chaintools.point_mul(secret))
            self.assertEqual(chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(pub)), k["address"])
            self.assertEqual(a.call("dumpprivkey", k["address"]), k["secret"])
            order.append((k["time"], chaintools.hash160(pub)))
            self.secrets.add(k["secret"])
        self.assertEqual(order, sorted(order))
        self.assertEqual(sum(k["tag"] == "reserve=1" for k in keys), info["keypoolsize"])
        labelled = [k for k in keys if k["address"] == self.labelled.address]
        self.assertEqual(labelled[0]["tag"], "label=a%20b%25c%c3%a9")
        self.assertEqual(labelled[0]["time"], dump_time(1))
        self.dump_a = (path, keys)

    def check_importwallet(self):
        a, b = self.a, self.b
        path, keys_a = self.dump_a
        since = b.log_size()
        self.assertIsNone(b.call("importwallet", path))
        log = b.log(since)
        # The rescan start python finds: the earliest time of a key B lacked.
        rescanned = re.findall(r"Rescanning last (\d+) blocks", log)
        self.assertEqual(len(rescanned), 1)
        imported = [k for k in keys_a if "Importing %s..." % k["address"] in log]
        preheld = {k["secret"] for k in keys_a if k not in imported}
        self.assertEqual(int(rescanned[0]), self.expected_rescan(b, imported))

        def dumped(node, name):
            out = os.path.join(node.datadir, name)
            self.assertIsNone(node.call("dumpwallet", out))
            return {k["secret"]: k for k in parse_dump(out)[2]}

        mapping = {"hdmaster=1": "label=", "reserve=1": "change=1", "change=1": "change=1"}
        for name in ("dump-b.txt", "restart"):
            if name == "restart":
                b.stop()
                b.start()
                name = "dump-b2.txt"
            keys_b = dumped(b, name)
            for k in keys_a:
                got = keys_b[k["secret"]]
                if k["secret"] in preheld:
                    continue
                self.assertEqual(got["time"], k["time"], k)
                self.assertEqual(got["tag"], mapping.get(k["tag"], k["tag"]), k)

        since = b.log_size()
        self.assertIsNone(b.call("importwallet", path))
        log = b.log(since)
        for k in keys_a:
            self.assertIn("Skipping import of %s (key already present)" % k["address"], log)

        # Hand-made lines.
        tab, v128, zero = PyKey(0x1001), PyKey(0x1002), PyKey(0x1003)
        star1, star2, pct = PyKey(0x1004), PyKey(0x1005), PyKey(0x1006)
        lines = [
            "%s\t2017-06-01T12:00:00Z\tlabel=tab" % tab.text,
            "%s 2017-06-01T12:00:00Z label=main" % chaintools.secret_text(0x1002, version=128),
            "%s 2017-06-01T12:00:00Z label=zero" % chaintools.b58check_encode(bytes([239]) + bytes(32) + b"\x01"),
            "%s 2017-06-01T12:00:00Z label=%%2A # addr=x" % star1.text,
            "%s 2017-06-01T12:00:00Z change=1 label=%%2a" % star2.text,
            "%s yesterday label=ab%%" % pct.text,
        ]
        hand = os.path.join(b.datadir, "hand.txt")
        with open(hand, "w") as f:
            f.write("\n".join(lines) + "\n")
        since = b.log_size()
        self.assertIsNone(b.call("importwallet", hand))
        log = b.log(since)
        height = json.loads(b.rpc("getblockcount")[2])["result"]
        self.assertIn("Rescanning last %d blocks" % (height + 1), log)
        keys_b = dumped(b, "dump-b3.txt")
        for key in (tab, v128, zero):
            self.assertNotIn(key.text, keys_b)
        self.assertNotIn(v128.address, log)
        self.assertEqual(keys_b[star1.text]["tag"], "label=*")
        self.assertEqual(keys_b[star2.text]["tag"], "label=*")
        self.assertEqual(keys_b[pct.text]["tag"], "label=ab%25")

        self.assertEqual(self.pruned.error("importwallet", os.path.join(b.datadir, "missing")),
                         (-4, "Importing wallets is disabled in pruned mode"))
        self.assertEqual(b.error("importwallet", os.path.join(b.datadir, "missing")),
                         (-8, "Cannot open wallet dump file"))
        wallet_file = os.path.join(a.netdir(), "wallet.dat")
        block_file = os.path.join(a.netdir(), "blocks", "blk00000.dat")
        with open(block_file, "rb") as f:
            blocks = f.read()
        size = os.path.getsize(wallet_file)
        # Another network's files in the same base folder; a link loop and a
        # name too long for the file system, which cannot be looked at.
        base = os.path.dirname(a.netdir())
        others = [os.path.join(base, "testnet3", "wallet.dat"), os.path.join(base, "testnet3", "blocks", "blk00000.dat")]
        for path in others:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("another network's")
        loop = os.path.join(base, "loop")
        os.symlink(loop, loop)
        refusals = [(wallet_file, BACKUP_OF_WALLET_FILE)] + [(p, BACKUP_AMONG_NODE_FILES) for p in [block_file] + others]
        refusals += [(loop, backup_not_a_file(errno.ELOOP)), (os.path.join(loop, "x"), backup_not_a_file(errno.ELOOP)),
                     (os.path.join(base, "n" * 300), backup_not_a_file(errno.ENAMETOOLONG))]
        for own, why in refusals:
            self.assertEqual(a.error("dumpwallet", own), (-8, "Cannot open wallet dump file"))
            self.assertEqual(a.error("backupwallet", own), (-4, backup_refused(own, why)))
        self.assertEqual(os.path.getsize(wallet_file), size)
        with open(block_file, "rb") as f:
            self.assertEqual(f.read(), blocks)
        for path in others:
            with open(path) as f:
                self.assertEqual(f.read(), "another network's")
        os.remove(loop)
        self.assertGreater(len(a.call("listunspent")), 0)

        # A FIFO with a reader waiting, a link to it and a device like the
        # null device, in a folder of the test's own: each is refused, the
        # reason logged, and stays as it was; the reader gets nothing.
        odd = os.path.join(a.datadir, "odd")
        os.mkdir(odd)
        fifo, link, device = (os.path.join(odd, name) for name in ("fifo", "to-fifo", "null"))
        os.mkfifo(fifo, 0o600)
        os.symlink(fifo, link)
        reasons = {fifo: "a FIFO", link: "a FIFO"}
        # Only root makes a device node, and not the root of a user
        # namespace (a rootless container's): there that case is left out.
        with self.subTest(case="a device"):
            try:
                os.mknod(device, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError as e:
                print("SKIPPED %s (a device): no device node may be made here: %s" % (self.id(), e.strerror),
                      file=sys.stderr, flush=True)
                self.skipTest("no device node may be made here: %s" % e.strerror)
            reasons[device] = "a device"
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        for path, reason in reasons.items():
            before = os.lstat(path)
            since = a.log_size()
            self.assertEqual(a.error("dumpwallet", path), (-8, "Cannot open wallet dump file"))
            self.assertEqual(a.error("backupwallet", path), (-4, backup_refused(path, backup_not_a_file(reason))))
            log = a.log(since)
            self.assertIn("dumpwallet: cannot open %s - %s" % (path, reason), log)
            self.assertIn("error copying wallet.dat to %s - %s" % (path, reason), log)
            after = os.lstat(path)
            self.assertEqual((after.st_mode, after.st_ino, after.st_rdev), (before.st_mode, before.st_ino, before.st_rdev))
        try:
            self.assertEqual(os.read(reader, 4096), b"")
        except BlockingIOError:
            pass
        os.close(reader)
        self.assertEqual(sorted(os.listdir(odd)), sorted(os.path.basename(p) for p in reasons))

    def check_links(self):
        """A dump or backup named by a link (relative, or a chain of two)
        lands in the file the link leads to, in another folder, and the links
        stay; nothing is left beside them. A link leading nowhere is refused,
        the reason logged, and nothing lands where it leads."""
        a = self.a
        kept, named = os.path.join(a.datadir, "kept"), os.path.join(a.datadir, "named")
        os.mkdir(kept)
        os.mkdir(named)
        for method in ("dumpwallet", "backupwallet"):
            target, link = os.path.join(kept, method), os.path.join(named, method)
            os.symlink(os.path.join("..", "kept", method), link)
            os.symlink(link, link + ".chain")
            for path in (link, link + ".chain"):
                with open(target, "wb") as f:
                    f.write(b"old")
                self.assertIsNone(a.call(method, path))
                with open(target, "rb") as f:
                    content = f.read()
                if method == "dumpwallet":
                    self.assertTrue(content.startswith(b"# Wallet dump created by TAVRIN "), content[:80])
                else:
                    # A Berkeley DB btree file: its magic number in the first page.
                    self.assertEqual(content[12:16], (0x053162).to_bytes(4, "little"))
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(kept)), ["backupwallet", "dumpwallet"])
        self.assertEqual(sorted(os.listdir(named)),
                         ["backupwallet", "backupwallet.chain", "dumpwallet", "dumpwallet.chain"])
        for method in ("dumpwallet", "backupwallet"):
            self.assertEqual(os.readlink(os.path.join(named, method)), os.path.join("..", "kept", method))

        dangling, missing = os.path.join(named, "dangling"), os.path.join(kept, "missing")
        os.symlink(missing, dangling)
        since = a.log_size()
        self.assertEqual(a.error("dumpwallet", dangling), (-8, "Cannot open wallet dump file"))
        reason = "a link to %s, which does not exist" % missing
        self.assertEqual(a.error("backupwallet", dangling), (-4, backup_refused(dangling, backup_not_a_file(reason))))
        log = a.log(since)
        self.assertIn("dumpwallet: cannot open %s - %s" % (dangling, reason), log)
        self.assertIn("error copying wallet.dat to %s - %s" % (dangling, reason), log)
        self.assertFalse(os.path.lexists(missing))
        self.assertTrue(os.path.islink(dangling))

    def expected_rescan(self, node, imported):
        """The number of blocks importwallet rescans, by python: from the
        earliest time of an imported key back two hours."""
        tip_hash = json.loads(node.rpc("getbestblockhash")[2])["result"]
        headers = []
        h = tip_hash
        while h:
            header = json.loads(node.rpc("getblockheader", [h])[2])["result"]
            headers.append(header)
            h = header.get("previousblockhash")
        earliest = headers[0]["time"]
        for k in imported:
            earliest = min(earliest, calendar.timegm(time.strptime(k["time"], "%Y-%m-%dT%H:%M:%SZ")))
        start = 0
        while start + 1 < len(headers) and headers[start]["time"] > earliest - 7200:
            start += 1
        return start + 1

    # Hostile callers

    def check_hostile_callers(self):
        a = self.a
        for node in (a, self.b):
            log = node.log()
            for secret in self.secrets:
                self.assertNotIn(secret, log)
                self.assertNotIn("%064x" % decode_secret(secret), log)

        big = os.path.join(a.datadir, "big.txt")
        with open(big, "wb") as f:
            chunk = b"x" * (1 << 20)
            for _ in range(120):
                f.write(chunk)
        peak = a.status_kib("VmHWM")
        self.assertIsNone(a.call("importwallet", big))
        self.assertLess(a.status_kib("VmHWM") - peak, 60 * 1024)
        os.remove(big)

        request = {"scriptPubKey": {"address": self.address_a}, "timestamp": "now",
                   "keys": ["x"] * (5 * 1024 * 1024 // 4)}
        result, error = a.call_raw("importmulti", [[request], {"rescan": False}])
        self.assertIsNone(error)
        self.assertEqual(result[0]["error"]["code"], -8)
        deep = "[" * 100000 + "]" * 100000
        body = '{"method": "importmulti", "params": [%s], "id": 1}' % deep
        status, _, _, _ = a.request(body=body, auth=basic(a.cookie()))
        self.assertNotEqual(status, 200)
        self.assertGreater(len(a.call("listunspent")), 0)

    # Locked wallet

    def check_locked_wallet(self):
        b = self.b
        self.assertEqual(b.call("encryptwallet", "pass")[:16], "wallet encrypted")
        self.assertEqual(b.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
        self.assertTrue(b.wait_line("shutdown done"))
        for stream in (b.proc.stdin, b.proc.stdout, b.proc.stderr):
            stream.close()
        b.start()
        locked = (-13, "Error: Please enter the wallet passphrase with walletpassphrase first.")
        self.assertEqual(b.error("signmessage", "junk", "m"), locked)
        self.assertEqual(b.error("dumpwallet", os.path.join(b.datadir, "x")), locked)
        self.assertEqual(b.error("importmulti", []), locked)
        txid, raw, proof = self.pruned_funds
        self.assertIsNone(b.call("removeprunedfunds", txid))
        self.assertIsNone(b.call("importprunedfunds", raw, proof.hex()))


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
