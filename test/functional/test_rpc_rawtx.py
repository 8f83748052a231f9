"""The raw-transaction commands in the test host, against python's own
serialization, hashing, keys and signatures (chaintools.py): transaction and
script JSON, creating and decoding, sending (with the relay to a peer) and
fetching, signing a 2-of-3 multisignature spend, transaction-output proofs
and hostile parameters. One node on a copy of the long chain ("full", tip
305,530, listening on loopback for one python peer) and one on the mini chain
("mini", with the transaction index). Every transaction is built by python
from mature coinbases paying to the script hash of OP_TRUE.
Usage: test_rpc_rawtx.py <path of tavrin-testnode> [unittest arguments]"""

import json
import os
import struct
import sys
import time
import unittest

import chaintools
import p2p
from test_rpc_chain import long_fixture_dir, mini_fixture_dir
from testnode import TestNode, basic, free_port, listening_args, wait_until

BINARY = None

COIN = 100000000
TIP = 305530
TX_KEYS = ["txid", "hash", "size", "vsize", "version", "locktime", "vin", "vout"]
BLOCK_KEYS = ["blockhash", "confirmations", "time", "blocktime"]
# Keys of the python signers: fixed secrets.
SECRETS = [0x1111 * (i + 1) << 200 | (i + 7) for i in range(3)]
PUBKEYS = [chaintools.pubkey_bytes(chaintools.point_mul(s)) for s in SECRETS]


def p2pkh_script(pubkey):
    return b"\x76\xa9\x14" + chaintools.hash160(pubkey) + b"\x88\xac"


def spend(inputs, outputs, locktime=0, version=1):
    """A transaction dict: inputs (txid, n, script), outputs (value, script)."""
    return {"version": version, "locktime": locktime,
            "vin": [{"prevout": (t, n), "script": s, "sequence": 0xffffffff} for t, n, s in inputs],
            "vout": [{"value": v, "script": s} for v, s in outputs]}


def partial_merkle_matches(proof):
    """(header, root, matched ids) of a proof, as python reads it: header, count,
    hashes, flag bits least significant first, walked depth first."""
    r = chaintools.Reader(proof)
    header = r.take(80)
    count = r.u32()
    hashes = [r.take(32) for _ in range(r.compact())]
    flag_bytes = r.var_bytes()
    bits = [(flag_bytes[i // 8] >> (i % 8)) & 1 for i in range(len(flag_bytes) * 8)]
    height = 0
    while (count + (1 << height) - 1) >> height > 1:
        height += 1
    matched = []
    state = {"bit": 0, "hash": 0}

    def walk(h, pos):
        flag = bits[state["bit"]]
        state["bit"] += 1
        if h == 0 or not flag:
            node = hashes[state["hash"]]
            state["hash"] += 1
            if h == 0 and flag:
                matched.append(chaintools.hash_hex(node))
            return node
        left = walk(h - 1, pos * 2)
        right = walk(h - 1, pos * 2 + 1) if pos * 2 + 1 < (count + (1 << (h - 1)) - 1) >> (h - 1) else left
        return chaintools.dsha256(left + right)

    root = walk(height, 0)
    return header, chaintools.hash_hex(root), matched


class RawNodeCase(unittest.TestCase):
    """One node on a private copy of a fixture for the whole class."""
    FIXTURE = None
    ARGS = ["-disablewallet"]
    LISTEN = False

    @classmethod
    def setUpClass(cls):
        # ASan keeps freed blocks in quarantine; a small one lets the
        # resident size show what the node holds.
        kwargs = {"env": {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                          ":quarantine_size_mb=4:allocator_release_to_os_interval_ms=100"}}
        if cls.LISTEN:
            cls.p2p_port = free_port()
            # A whitelisted peer gets the transactions of every send pass
            # rather than at a random interval of 25 s on average.
            kwargs["peer_args"] = listening_args(cls.p2p_port) + ("-whitelist=127.0.0.1",)
        cls.node = TestNode(BINARY, cls.ARGS, **kwargs)
        cls.node.copy_chain(cls.FIXTURE())
        cls.node.start()
        cls.blocks = {}

    @classmethod
    def tearDownClass(cls):
        cls.node.stop()
        cls.node.cleanup()

    def raw_reply(self, method, params):
        return self.node.rpc(method, params)[2]

    def call(self, method, *params):
        reply = json.loads(self.raw_reply(method, list(params)))
        self.assertIsNone(reply["error"], (method, params))
        return reply["result"]

    def error(self, method, params):
        reply = json.loads(self.raw_reply(method, params))
        self.assertIsNone(reply["result"], (method, str(params)[:100]))
        return reply["error"]["code"], reply["error"]["message"]

    def block(self, height):
        """The block at `height` as python parses its raw form."""
        if height not in self.blocks:
            raw = bytes.fromhex(self.call("getblock", self.call("getblockhash", height), False))
            self.blocks[height] = chaintools.parse_block(raw, 0)
        return self.blocks[height]

    def coinbase_spend(self, height, fee=10000, script=chaintools.TRUE_SCRIPT_HASH):
        """A spend of the coinbase at `height` (50 coins to the script hash of OP_TRUE)."""
        coinbase = self.block(height)["tx"][0]
        return spend([(coinbase["txid"], 0, chaintools.TRUE_SCRIPT_SIG)],
                     [(coinbase["vout"][0]["value"] - fee, script)])


@unittest.skipUnless(long_fixture_dir("full"), "no long-chain fixture (TAVRIN_CHAIN_FIXTURE)")
class FullChainRawTest(RawNodeCase):
    FIXTURE = staticmethod(lambda: long_fixture_dir("full"))
    LISTEN = True

    def test_transaction_json_against_python(self):
        # A spend confirmed at 305,522, found through its unspent outputs.
        block = self.block(305522)
        confirmed = block["tx"][1]
        raw_reply = self.raw_reply("getrawtransaction", [confirmed["txid"], 1])
        self.assertIn('"value":50.00000000', raw_reply)
        reply = json.loads(raw_reply)["result"]
        self.assertEqual(list(reply), ["hex"] + TX_KEYS + BLOCK_KEYS)
        raw = chaintools.serialize_tx(confirmed)
        self.assertEqual(reply["hex"], raw.hex())
        self.assertEqual((reply["txid"], reply["hash"]), (confirmed["txid"], confirmed["txid"]))
        self.assertEqual((reply["size"], reply["vsize"]), (len(raw), len(raw)))
        self.assertEqual((reply["version"], reply["locktime"]), (1, 0))
        self.assertEqual(reply["blockhash"], block["hash"])
        self.assertEqual(reply["confirmations"], TIP - 305522 + 1)
        self.assertEqual((reply["time"], reply["blocktime"]), (block["time"], block["time"]))
        self.assertEqual(reply["vin"], [{"txid": confirmed["vin"][0]["prevout"][0], "vout": 0,
                                         "scriptSig": {"asm": "81", "hex": "0151"}, "sequence": 0xffffffff}])
        self.assertEqual(reply["vout"][0]["scriptPubKey"]["addresses"],
                         [chaintools.script_address(chaintools.OP_TRUE_SCRIPT)])

        # A coinbase input: only "coinbase" and "sequence".
        coinbase = self.call("decoderawtransaction", chaintools.serialize_tx(block["tx"][0]).hex())
        self.assertEqual(list(coinbase), TX_KEYS)
        self.assertEqual(list(coinbase["vin"][0]), ["coinbase", "sequence"])
        self.assertEqual(coinbase["vin"][0]["coinbase"], block["tx"][0]["vin"][0]["script"].hex())

        # Witness items on the second of three inputs; a P2WPKH and a 1-of-2 multisig output.
        keyhash = chaintools.hash160(PUBKEYS[0])
        multisig = chaintools.multisig_script(1, PUBKEYS[:2])
        tx = spend([("11" * 32, 0, b""), ("22" * 32, 1, b"\x01\x51"), ("33" * 32, 2, b"")],
                   [(7, b"\x00\x14" + keyhash), (8, multisig)], locktime=99)
        tx["vin"][1]["witness"] = [b"\x01\x02", b""]
        full, base = chaintools.serialize_tx(tx), chaintools.serialize_tx(tx, with_witness=False)
        decoded = self.call("decoderawtransaction", full.hex())
        self.assertEqual(decoded["txid"], chaintools.txid(tx))
        self.assertEqual(decoded["hash"], chaintools.hash_hex(chaintools.dsha256(full)))
        self.assertNotEqual(decoded["hash"], decoded["txid"])
        self.assertEqual(decoded["size"], len(full))
        self.assertEqual(decoded["vsize"], (3 * len(base) + len(full) + 3) // 4)
        self.assertEqual(decoded["locktime"], 99)
        self.assertEqual([txin["txinwitness"] for txin in decoded["vin"]], [[], ["0102", ""], []])
        self.assertEqual([list(txin) for txin in decoded["vin"]],
                         [["txid", "vout", "scriptSig", "txinwitness", "sequence"]] * 3)
        self.assertEqual(decoded["vout"][0]["scriptPubKey"],
                         {"asm": "0 " + keyhash.hex(), "hex": "0014" + keyhash.hex(), "type": "witness_v0_keyhash"})
        self.assertEqual(decoded["vout"][1]["scriptPubKey"]["reqSigs"], 1)
        self.assertEqual(decoded["vout"][1]["scriptPubKey"]["type"], "multisig")
        self.assertEqual(decoded["vout"][1]["scriptPubKey"]["addresses"],
                         [chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(k)) for k in PUBKEYS[:2]])
        self.assertEqual(decoded["vout"][1]["value"], 0.00000008)

    def test_create_and_decode(self):
        one = chaintools.script_address(chaintools.OP_TRUE_SCRIPT)
        mainnet = chaintools.address(chaintools.MAIN_KEY_HASH, chaintools.hash160(PUBKEYS[0]))
        txid = "ab" * 32
        created = [
            # (inputs, outputs, locktime or None, sequences, output script hex prefix)
            ([{"txid": txid, "vout": 3}], {one: 1}, None, [0xffffffff], "a914"),
            ([{"txid": txid, "vout": 3}, {"txid": txid, "vout": 4, "sequence": 7}], {one: "0.5"}, 1,
             [0xfffffffe, 7], "a914"),
            ([{"txid": txid, "vout": 0, "sequence": "5"}], {"data": ""}, 0, [0xffffffff], "6a00"),
            ([], {"data": "ff" * 76}, None, [], "6a4c4c" + "ff" * 76),
        ]
        for inputs, outputs, locktime, sequences, script in created:
            with self.subTest(outputs=str(outputs)[:30], locktime=locktime):
                params = [inputs, outputs] + ([] if locktime is None else [locktime])
                raw = self.call("createrawtransaction", *params)
                decoded = self.call("decoderawtransaction", raw)
                self.assertEqual([txin["sequence"] for txin in decoded["vin"]], sequences)
                self.assertEqual([txin["vout"] for txin in decoded["vin"]], [i["vout"] for i in inputs])
                self.assertTrue(decoded["vout"][0]["scriptPubKey"]["hex"].startswith(script))
                self.assertEqual(decoded["locktime"], locktime or 0)
                if inputs:  # without inputs the form reads as a witness marker
                    parsed = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(raw)))
                    self.assertEqual(parsed["txid"], decoded["txid"])
                    self.assertTrue(all(txin["script"] == b"" for txin in parsed["vin"]))

        # An object may repeat a key: the second spelling of an address is refused.
        body = '{"method":"createrawtransaction","params":[[],{"%s":1,"%s":2}],"id":1}' % (one, one)
        status, _, text, _ = self.node.request(body=body, auth=basic(self.node.cookie()))
        self.assertEqual(json.loads(text)["error"],
                         {"code": -8, "message": "Invalid parameter, duplicated address: " + one})

        refused = [
            ("createrawtransaction", [[{"txid": txid, "vout": "0"}], {}], -8, "Invalid parameter, missing vout key"),
            ("createrawtransaction", [[{"txid": txid, "vout": -1}], {}], -8, "Invalid parameter, vout must be positive"),
            ("createrawtransaction", [[{"txid": txid, "vout": 0, "sequence": 4294967296}], {}], -8,
             "Invalid parameter, sequence number is out of range"),
            ("createrawtransaction", [[], {}, -1], -8, "Invalid parameter, locktime out of range"),
            ("createrawtransaction", [[], {}, 4294967296], -8, "Invalid parameter, locktime out of range"),
            ("createrawtransaction", [[], {"data": "zz"}], -8, "Data must be hexadecimal string (not 'zz')"),
            ("createrawtransaction", [[], {mainnet: 1}], -5, "Invalid TAVRIN address: " + mainnet),
            ("createrawtransaction", [[], {one: -1}], -3, "Amount out of range"),
            ("createrawtransaction", [None, {}], -8, "Invalid parameter, arguments 1 and 2 must be non-null"),
            ("createrawtransaction", [{}, {}], -3, "Expected type array, got object"),
            ("decodescript", ["0"], -8, "argument must be hexadecimal string (not '0')"),
            ("decoderawtransaction", ["zz"], -22, "TX decode failed"),
            ("decoderawtransaction", [chaintools.serialize_tx(self.block(9)["tx"][0]).hex() + "00"], -22,
             "TX decode failed"),
        ]
        for method, params, code, message in refused:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.error(method, params), (code, message))

        empty = self.call("decodescript", "")
        self.assertEqual(empty, {"asm": "", "type": "nonstandard", "p2sh": chaintools.script_address(b"")})
        p2sh = self.call("decodescript", chaintools.TRUE_SCRIPT_HASH.hex())
        self.assertEqual(list(p2sh), ["asm", "reqSigs", "type", "addresses"])
        self.assertEqual(p2sh["addresses"], [one])
        multisig = chaintools.multisig_script(2, PUBKEYS)
        decoded = self.call("decodescript", multisig.hex())
        self.assertEqual((decoded["type"], decoded["reqSigs"], decoded["p2sh"]),
                         ("multisig", 2, chaintools.script_address(multisig)))

    def test_relay_to_a_peer(self):
        peer = p2p.Peer.connect(self.p2p_port)
        try:
            peer.handshake()
            # The node announces only to peers whose "verack" it has handled;
            # its "pong" comes after that.
            peer.send("ping", p2p.msg_ping(p2p.PROTOCOL_VERSION, 1))
            peer.messages_until("pong")
            tx = self.coinbase_spend(10005)
            txid = self.call("sendrawtransaction", chaintools.serialize_tx(tx).hex())
            # Whitelisted: announced at the next send pass.
            deadline = time.monotonic() + 60
            announced = []
            while txid not in announced and time.monotonic() < deadline:
                payload = peer.wait_for("inv", timeout=max(0.1, deadline - time.monotonic()))
                r = p2p.Reader(payload)
                announced += [chaintools.hash_hex(r.take(36)[4:]) for _ in range(r.compact_size())]
            self.assertIn(txid, announced)
        finally:
            peer.close()

    def test_send_and_fetch(self):
        tx = self.coinbase_spend(10001)
        raw = chaintools.serialize_tx(tx).hex()
        txid = chaintools.txid(tx)
        self.assertEqual(self.call("sendrawtransaction", raw), txid)
        # Already in the pool: announced again, same answer.
        self.assertEqual(self.call("sendrawtransaction", raw, False), txid)

        self.assertEqual(self.call("getrawtransaction", txid), raw)
        self.assertEqual(self.call("getrawtransaction", txid, 0), raw)
        for verbose in (2, True):
            reply = self.call("getrawtransaction", txid, verbose)
            self.assertEqual(list(reply), ["hex"] + TX_KEYS)  # in the pool: no block keys
            self.assertEqual(reply["hex"], raw)
        for verbose in ("true", None):
            self.assertEqual(self.error("getrawtransaction", [txid, verbose]),
                             (-3, "Invalid type provided. Verbose parameter must be a boolean."))
        self.assertEqual(self.error("getrawtransaction", ["00" * 32]),
                         (-5, "No such mempool transaction. Use -txindex to enable blockchain transaction queries. "
                              "Use gettransaction for wallet transactions."))
        self.assertEqual(self.error("getrawtransaction", ["zz"]),
                         (-8, "parameter 1 must be hexadecimal string (not 'zz')"))

        # The fee cap of 0.1 TVN, lifted by allowhighfees.
        costly = chaintools.serialize_tx(self.coinbase_spend(10002, fee=COIN // 10 + 1)).hex()
        self.assertEqual(self.error("sendrawtransaction", [costly]), (-26, "256: absurdly-high-fee"))
        self.assertEqual(self.error("sendrawtransaction", [costly, 1]), (-3, "Expected type bool, got number"))
        self.assertEqual(self.call("sendrawtransaction", costly, True), chaintools.txid(self.coinbase_spend(10002, COIN // 10 + 1)))

        # The coinbase at height 5 was spent at 303,532; the one at 10,000 is unspent in the chain.
        self.assertEqual(self.error("sendrawtransaction", [chaintools.serialize_tx(self.coinbase_spend(5)).hex()]),
                         (-25, "Missing inputs"))
        self.assertEqual(self.error("sendrawtransaction", [chaintools.serialize_tx(self.block(10000)["tx"][0]).hex()]),
                         (-27, "transaction already in block chain"))
        self.assertEqual(self.error("sendrawtransaction", ["zz"]), (-22, "TX decode failed"))

    def signed(self, hexstring, *params):
        return self.call("signrawtransaction", hexstring, *params)

    def test_signing_a_2_of_3_spend(self):
        redeem = chaintools.multisig_script(2, PUBKEYS)
        wifs = [chaintools.secret_text(s) for s in SECRETS]
        # Funding: 2-of-3 P2SH, then two P2PKH outputs of the first key.
        fund = self.coinbase_spend(10003)
        fund["vout"] = [{"value": 20 * COIN, "script": chaintools.p2sh_script(redeem)},
                        {"value": 10 * COIN, "script": p2pkh_script(PUBKEYS[0])},
                        {"value": 20 * COIN - 20000, "script": p2pkh_script(PUBKEYS[0])}]
        fund_id = self.call("sendrawtransaction", chaintools.serialize_tx(fund).hex())
        prevtx = {"txid": fund_id, "vout": 0, "scriptPubKey": chaintools.p2sh_script(redeem).hex(),
                  "redeemScript": redeem.hex(), "amount": 20}

        tx = spend([(fund_id, 0, b"")], [(20 * COIN - 20000, chaintools.TRUE_SCRIPT_HASH)])
        unsigned = chaintools.serialize_tx(tx).hex()
        copies = []
        for wif in wifs:
            result = self.signed(unsigned, [prevtx], [wif])
            self.assertEqual(result["complete"], False)
            copies.append(result["hex"])
        merged = self.signed("".join(copies), None, [])
        self.assertEqual(list(merged), ["hex", "complete"])
        self.assertTrue(merged["complete"])
        script_sig = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(merged["hex"])))["vin"][0]["script"]
        r = chaintools.Reader(script_sig)
        self.assertEqual(r.u8(), 0)  # OP_0 for the multisig dummy
        pushes = []
        while r.pos < len(script_sig):
            n = r.u8()
            pushes.append(r.take(r.u8() if n == 0x4c else n))
        self.assertEqual(pushes[-1], redeem)
        digest = chaintools.legacy_sighash(tx, 0, redeem)
        self.assertEqual(len(pushes), 3)
        for sig, secret, pubkey in zip(pushes[:2], SECRETS, PUBKEYS):
            self.assertEqual(sig[-1], chaintools.SIGHASH_ALL)
            self.assertTrue(chaintools.verify(pubkey, digest, *chaintools.parse_der_signature(sig[:-1])))
            # Deterministic: the same bytes python makes with RFC 6979 and low S.
            r_, s_, _ = chaintools.sign(secret, digest)
            self.assertEqual(sig[:-1], chaintools.der_signature(r_, s_))
        signed_tx = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(merged["hex"])))
        self.assertEqual(self.call("sendrawtransaction", merged["hex"]), signed_tx["txid"])

        # An unknown previous output beside a known one of the first key.
        unknown = spend([("44" * 32, 5, b""), (fund_id, 1, b"")], [(COIN, chaintools.TRUE_SCRIPT_HASH)])
        result = self.signed(chaintools.serialize_tx(unknown).hex(), None, [wifs[0]])
        self.assertEqual(result["complete"], False)
        self.assertEqual(result["errors"], [{"txid": "44" * 32, "vout": 5, "scriptSig": "", "sequence": 0xffffffff,
                                             "error": "Input not found or already spent"}])
        signed_in = chaintools.parse_transaction(chaintools.Reader(bytes.fromhex(result["hex"])))["vin"][1]["script"]
        self.assertEqual(signed_in[-34:], bytes([33]) + PUBKEYS[0])

        # SINGLE with two inputs and one output: the second input stays unsigned.
        single = spend([(fund_id, 1, b""), (fund_id, 2, b"")], [(COIN, chaintools.TRUE_SCRIPT_HASH)])
        result = self.signed(chaintools.serialize_tx(single).hex(), None, [wifs[0]], "SINGLE")
        self.assertEqual([(e["txid"], e["vout"], e["scriptSig"]) for e in result["errors"]], [(fund_id, 2, "")])

        chain_coinbase = self.block(10000)["tx"][0]["txid"]
        refused = [
            ([None, [wifs[0]], "all"], -8, "Invalid sighash param"),
            ([[5]], -22, 'expected object with {"txid\'","vout","scriptPubKey"}'),
            ([[dict(prevtx, redeemScript=None)], [wifs[0]]], -3, "Missing redeemScript"),
            ([[{"txid": fund_id, "vout": 0}]], -3, "Missing scriptPubKey"),
            ([[dict(prevtx, vout=-1)]], -22, "vout must be positive"),
            ([[dict(prevtx, vout=2147483647)]], -22, "vout out of range"),
            ([[dict(prevtx, vout=3472222)]], -22, "vout out of range"),
            ([[dict(prevtx, amount=None)]], -3, "Amount is not a number or string"),
            ([None, ["x"]], -5, "Invalid private key"),
        ]
        for params, code, message in refused:
            with self.subTest(params=str(params)[-90:]):
                self.assertEqual(self.error("signrawtransaction", [unsigned] + params), (code, message))
        # Another script for an unspent output of the chain that the transaction spends.
        chain_spend = chaintools.serialize_tx(self.coinbase_spend(10000)).hex()
        self.assertEqual(self.error("signrawtransaction",
                                    [chain_spend, [{"txid": chain_coinbase, "vout": 0, "scriptPubKey": "51"}]]),
                         (-22, "Previous output scriptPubKey mismatch:\nOP_HASH160 %s OP_EQUAL\nvs:\n1"
                          % chaintools.hash160(chaintools.OP_TRUE_SCRIPT).hex()))
        # The highest index the bound lets through is an output of its own.
        result = self.signed(unsigned, [dict(prevtx, vout=3472221)], [])
        self.assertEqual(result["complete"], False)

    def test_proofs(self):
        block = self.block(305522)
        ids = [tx["txid"] for tx in block["tx"]]
        proof = self.call("gettxoutproof", [ids[3], ids[1]])
        raw = bytes.fromhex(proof)
        header, root, matched = partial_merkle_matches(raw)
        self.assertEqual(chaintools.header_hash(header), block["hash"])
        self.assertEqual(root, block["merkle"])
        self.assertEqual(matched, [ids[1], ids[3]])
        self.assertEqual(struct.unpack("<I", raw[80:84])[0], len(ids))
        self.assertEqual(self.call("verifytxoutproof", proof), [ids[1], ids[3]])
        self.assertEqual(self.call("verifytxoutproof", proof + "00ff"), [ids[1], ids[3]])
        self.assertEqual(self.call("gettxoutproof", [ids[1]], block["hash"]),
                         self.call("gettxoutproof", [ids[1]]))

        # Each layout proves its own transactions (the coinbase unspent, found through its coins).
        for height in (218018, 218019, 305522):
            with self.subTest(height=height):
                coinbase = self.block(height)["tx"][0]["txid"]
                one = self.call("gettxoutproof", [coinbase])
                self.assertEqual(chaintools.header_hash(bytes.fromhex(one)), self.call("getblockhash", height))
                self.assertEqual(self.call("verifytxoutproof", one), [coinbase])

        # A proof of nothing, and a count of 0.
        nothing = self.call("gettxoutproof", [], block["hash"])
        self.assertEqual(self.call("verifytxoutproof", nothing), [])
        zero = raw[:80] + struct.pack("<I", 0) + raw[84:]
        self.assertEqual(self.call("verifytxoutproof", zero.hex()), [])

        pool = self.coinbase_spend(10004)
        self.call("sendrawtransaction", chaintools.serialize_tx(pool).hex())
        other = self.block(305521)["tx"][0]["txid"]
        refused = [
            ("gettxoutproof", [[ids[1], ids[1]]], -8, "Invalid parameter, duplicated txid: " + ids[1]),
            ("gettxoutproof", [[ids[1][:63]]], -8, "Invalid txid " + ids[1][:63]),
            ("gettxoutproof", [["zz" * 32]], -8, "Invalid txid " + "zz" * 32),
            ("gettxoutproof", [[chaintools.txid(pool)]], -5, "Transaction not yet in block"),
            ("gettxoutproof", [[ids[1], other]], -5, "(Not all) transactions not found in specified block"),
            ("gettxoutproof", [[ids[1]], "00" * 32], -5, "Block not found"),
            ("gettxoutproof", [["00" * 32]], -5, "Transaction not yet in block"),
            ("verifytxoutproof", ["zz"], -8, "proof must be hexadecimal string (not 'zz')"),
        ]
        for method, params, code, message in refused:
            with self.subTest(method=method, params=str(params)[:60]):
                self.assertEqual(self.error(method, params), (code, message))
        code, message = self.error("verifytxoutproof", [proof[:2 * 84 + 2 + 64 + 10]])
        self.assertEqual(code, -1)
        self.assertTrue(message.startswith("CDataStream::read(): end of data"), message)

    def test_hostile_caller(self):
        self.assertEqual(self.error("decoderawtransaction", [5]), (-3, "Expected type string, got number"))
        self.assertEqual(self.error("createrawtransaction", [[{}], {}]), (-8, "txid must be hexadecimal string (not '')"))
        rss_before = self.node.vmrss_kib()
        zeros = "00" * (8 * 1024 * 1024)
        # Each request may go to another worker thread: whatever one kept
        # would add up round after round.
        for round_ in range(3):
            self.assertEqual(self.error("decoderawtransaction", [zeros]), (-22, "TX decode failed"))
            self.assertEqual(self.error("signrawtransaction", [zeros]), (-22, "TX decode failed"))
            # The sanitizer's allocator hands freed pages back on its own
            # schedule; the node's own, before it replies.
            wait_until(lambda: self.node.vmrss_kib() - rss_before < 64 * 1024,
                       "resident size within 64 MiB of %d KiB after round %d" % (rss_before, round_))
        for method, params in [("getrawtransaction", ["00" * 32, True, 1]), ("decodescript", []),
                               ("signrawtransaction", ["00", None, None, None, 1])]:
            with self.subTest(method=method):
                code, message = self.error(method, params)
                self.assertEqual(code, -1)
                self.assertEqual(message.split(" ", 1)[0], method)
        self.assertEqual(self.call("getblockcount"), TIP)


@unittest.skipUnless(mini_fixture_dir(), "no mini-chain fixture (TAVRIN_MINI_CHAIN)")
class MiniChainRawTest(RawNodeCase):
    """The long chain continued to 305,538, the last four blocks each listing
    one mini block on the block below; the transaction index on."""
    FIXTURE = staticmethod(mini_fixture_dir)
    ARGS = ["-disablewallet", "-txindex"]
    TIP = 305538

    def test_mini_block_transactions(self):
        count = self.call("getminiblockcount")
        mini_hash = self.call("getminiblockhash", count)
        mini = self.call("getminiblock", mini_hash)
        parent = self.call("getblockheader", mini["parentblockhash"])
        coinbase = mini["tx"][0]
        reply = self.call("getrawtransaction", coinbase, True)
        self.assertEqual(list(reply), ["hex"] + TX_KEYS + BLOCK_KEYS)
        self.assertEqual(reply["blockhash"], mini_hash)
        self.assertEqual(reply["confirmations"], self.TIP - mini["parentblockheight"] + 1)
        self.assertEqual((reply["time"], reply["blocktime"]), (parent["time"], parent["time"]))
        # Its outputs entered the coins at the mini block's own height, so the
        # full block at that height is searched.
        self.assertEqual(self.error("gettxoutproof", [[coinbase]]),
                         (-5, "(Not all) transactions not found in specified block"))
        # A full block's transaction through the index.
        listing = self.block(self.TIP)
        reply = self.call("getrawtransaction", listing["tx"][0]["txid"], True)
        self.assertEqual((reply["blockhash"], reply["confirmations"]), (listing["hash"], 1))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
