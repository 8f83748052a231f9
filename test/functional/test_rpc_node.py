"""The node information, utility, address, signed-message, peer, network and
ban commands, black-box in the test host, against python's own Base58Check,
HASH160 and secp256k1 (chaintools.py) and the peer harness (p2p.py). Node W
runs on a copy of the short chain with its wallet and listens on loopback for
one python peer; node N runs without a wallet, with "-proxy=127.0.0.1:9050"
and no listening socket. A third node on the mini chain checks "miniblocks"
when that fixture is present.
Usage: test_rpc_node.py <path of tavrin-testnode> [unittest arguments]"""

import base64
import json
import sys
import time
import unittest

import chaintools
import p2p
from test_rpc_chain import mini_fixture_dir
from testnode import EVENT_TIMEOUT, TestNode, free_port, listening_args, short_chain_dir, start_all, stop_all_cleanly

BINARY = None
NODES = None
P2P_DISABLED = [-31, "Error: Peer-to-peer functionality missing or disabled"]
MAGIC = b"TAVRIN Signed Message:\n"
# Keys of the python signers: fixed secrets.
SECRETS = [0x5151 * (i + 3) << 190 | (i + 11) for i in range(3)]
PUBKEYS = [chaintools.pubkey_bytes(chaintools.point_mul(s)) for s in SECRETS]


class Nodes:
    def __init__(self):
        self.port_w = free_port()
        self.w = TestNode(BINARY, ["-debug=net"], peer_args=listening_args(self.port_w))
        self.w.copy_chain(short_chain_dir())
        self.n = TestNode(BINARY, ["-disablewallet", "-proxy=127.0.0.1:9050"])

    def cleanup(self):
        for node in (self.w, self.n):
            node.cleanup()


def setUpModule():
    global NODES
    NODES = Nodes()
    try:
        start_all((NODES.w, NODES.n))
    except BaseException:
        NODES.cleanup()
        raise


def tearDownModule():
    try:
        stop_all_cleanly((NODES.w, NODES.n))
    finally:
        NODES.cleanup()


def call(node, method, *params):
    """(result, error) of one call; error as [code, message]."""
    status, _, body, _ = node.rpc(method, list(params))
    reply = json.loads(body)
    error = reply["error"]
    return reply["result"], (None if error is None else [error["code"], error["message"]])


def result(node, method, *params):
    res, err = call(node, method, *params)
    assert err is None, (method, params, err)
    return res


def raw_result(node, method, *params):
    """The reply's "result" as JSON text, to see how numbers are written."""
    _, _, body, _ = node.rpc(method, list(params))
    start = body.index('"result":') + len('"result":')
    return body[start:body.rindex(',"error"')]


def message_digest(message):
    def varstr(b):
        return chaintools.compact_size(len(b)) + b
    return chaintools.dsha256(varstr(MAGIC) + varstr(message))


class NodeInfoTest(unittest.TestCase):
    def test_getinfo_keys_and_values(self):
        base = ["version", "protocolversion", "blocks", "miniblocks", "timeoffset", "connections", "proxy",
                "difficulty", "testnet", "paytxfee", "relayfee", "errors"]
        with_wallet = (base[:2] + ["walletversion", "balance"] + base[2:9] + ["keypoololdest", "keypoolsize"] +
                       base[9:])
        for node, keys, proxy in ((NODES.w, with_wallet, ""), (NODES.n, base, "127.0.0.1:9050")):
            info = result(node, "getinfo")
            self.assertEqual(list(info), keys)
            self.assertEqual((info["version"], info["protocolversion"], info["timeoffset"], info["proxy"],
                              info["testnet"], info["errors"]), (160604, 70015, 0, proxy, False, ""))
            self.assertEqual(info["connections"], result(node, "getconnectioncount"))
            text = raw_result(node, "getinfo")
            self.assertIn('"paytxfee":0.00000000', text)
            self.assertIn('"relayfee":0.00001000', text)
        info = result(NODES.w, "getinfo")
        self.assertEqual((info["blocks"], info["miniblocks"]), (NODES.w.state()["height"], -1))
        self.assertGreater(info["blocks"], 0)
        self.assertEqual(info["difficulty"], result(NODES.w, "getdifficulty"))
        self.assertEqual(info["keypoolsize"] > 0, True)
        self.assertEqual(raw_result(NODES.w, "getinfo").count('"balance":0.00000000'), 1)
        res, err = call(NODES.n, "getinfo", None)
        self.assertEqual((res, err[0], err[1].split("\n")[0]), (None, -1, "getinfo"))

    @unittest.skipUnless(mini_fixture_dir(), "no mini-chain fixture")
    def test_getinfo_on_the_mini_chain(self):
        node = TestNode(BINARY, ["-disablewallet", "-txindex"])
        try:
            node.copy_chain(mini_fixture_dir())
            node.start()
            miniblocks = result(node, "getinfo")["miniblocks"]
            self.assertEqual(miniblocks, result(node, "getminiblockcount"))
            self.assertGreater(miniblocks, 0)
            node.stop()
        finally:
            node.cleanup()

    def test_getmemoryinfo(self):
        locked = result(NODES.w, "getmemoryinfo")["locked"]
        self.assertEqual(list(locked), ["used", "free", "total", "locked", "chunks_used", "chunks_free"])
        self.assertEqual(locked["used"] + locked["free"], locked["total"])
        self.assertLessEqual(locked["locked"], locked["total"])
        self.assertGreater(locked["used"], 0)
        res, err = call(NODES.w, "getmemoryinfo", "stats")
        self.assertEqual((err[0], err[1].split("\n")[0]), (-1, "getmemoryinfo"))

    def test_setmocktime_sets_the_node_clock(self):
        self.assertEqual(call(NODES.n, "setmocktime", "x"), (None, [-3, "Expected type number, got string"]))
        self.assertEqual(call(NODES.n, "setmocktime", 1500000000), (None, None))
        try:
            # A ban records the node's time of creation.
            result(NODES.n, "setban", "10.9.8.7", "add")
            entry = result(NODES.n, "listbanned")[0]
            self.assertEqual((entry["ban_created"], entry["banned_until"]), (1500000000, 1500000000 + 86400))
        finally:
            result(NODES.n, "setmocktime", 0)
            result(NODES.n, "clearbanned")
        self.assertGreater(result(NODES.n, "getnettotals")["timemillis"], 1500000000 * 1000)

    def test_echo_and_help(self):
        for method in ("echo", "echojson"):
            self.assertEqual(result(NODES.n, method), [])
            value = [1, "a", {"b": [True]}, None]
            self.assertEqual(result(NODES.n, method, *value), value)
        listing = result(NODES.n, "help")
        for hidden in ("echo", "echojson", "setmocktime", "invalidateblock", "waitforblock", "testecho"):
            self.assertNotRegex(listing, r"(?m)^" + hidden + r"\b")
        for shown in ("getinfo", "getmemoryinfo", "validateaddress", "createmultisig", "verifymessage",
                      "signmessagewithprivkey", "getpeerinfo", "setban", "setnetworkactive"):
            self.assertRegex(listing, r"(?m)^" + shown + r"\b")
        self.assertTrue(result(NODES.n, "help", "echo").startswith('echo|echojson "message" ...\n'))
        self.assertTrue(result(NODES.n, "help", "setmocktime").startswith("setmocktime timestamp\n"))


class AddressTest(unittest.TestCase):
    def test_validateaddress_against_python(self):
        key_hash = chaintools.hash160(PUBKEYS[0])
        addr = chaintools.address(chaintools.REGTEST_KEY_HASH, key_hash)
        for node in (NODES.w, NODES.n):
            self.assertEqual(result(node, "validateaddress", addr),
                             {"isvalid": True, "address": addr, "scriptPubKey": "76a914" + key_hash.hex() + "88ac",
                              "ismine": False, "iswatchonly": False, "isscript": False})
        script = chaintools.multisig_script(1, PUBKEYS[:1])
        p2sh = chaintools.script_address(script)
        answer = result(NODES.w, "validateaddress", p2sh)
        self.assertEqual(list(answer.items())[-1], ("isscript", True))
        self.assertEqual(answer["scriptPubKey"], chaintools.p2sh_script(script).hex())
        for text in (chaintools.address(chaintools.MAIN_KEY_HASH, key_hash), "x", "", addr[:-1]):
            self.assertEqual(result(NODES.w, "validateaddress", text), {"isvalid": False})

    def test_createmultisig_against_python(self):
        script = chaintools.multisig_script(2, PUBKEYS)
        for node in (NODES.w, NODES.n):
            self.assertEqual(result(node, "createmultisig", 2, [k.hex() for k in PUBKEYS]),
                             {"address": chaintools.script_address(script), "redeemScript": script.hex()})
        keys = [k.hex() for k in PUBKEYS]
        cases = [
            ((0, []), "a multisignature address must require at least one key to redeem"),
            ((2, keys[:1]), "not enough keys supplied (got 1 keys, but need at least 2 to redeem)"),
            ((1, keys[:1] * 17), "Number of addresses involved in the multisignature address creation > 16\n"
                                 "Reduce the number"),
            ((1, keys[:1] * 16), "redeemScript exceeds size limit: 547 > 520"),
            ((1, ["02" + "0" * 64]), " Invalid public key: 02" + "0" * 64),
        ]
        for params, message in cases:
            self.assertEqual(call(NODES.n, "createmultisig", *params), (None, [-1, message]), params)
        fifteen = result(NODES.n, "createmultisig", 1, keys[:1] * 15)["redeemScript"]
        self.assertEqual(len(bytes.fromhex(fifteen)), 513)
        addr = chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(PUBKEYS[0]))
        self.assertEqual(call(NODES.n, "createmultisig", 1, [addr]), (None, [-1, " Invalid public key: " + addr]))
        p2sh = chaintools.script_address(chaintools.multisig_script(1, PUBKEYS[:1]))
        self.assertEqual(call(NODES.w, "createmultisig", 1, [p2sh]), (None, [-1, p2sh + " does not refer to a key"]))


class SignedMessageTest(unittest.TestCase):
    def test_sign_and_verify_against_python(self):
        since = NODES.w.log_size()
        secret = SECRETS[1]
        wif = chaintools.secret_text(secret)
        message = "a message to sign %d" % secret
        addr = chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(PUBKEYS[1]))
        signature = result(NODES.w, "signmessagewithprivkey", wif, message)
        sig = base64.b64decode(signature)
        self.assertEqual(len(sig), 65)
        self.assertIn(sig[0], range(31, 35))
        digest = message_digest(message.encode())
        self.assertEqual(chaintools.recover_compact(digest, sig), PUBKEYS[1])
        self.assertTrue(result(NODES.w, "verifymessage", addr, signature, message))

        # A python signature verifies; another key's, a changed message and 64 bytes do not.
        b64 = base64.b64encode
        own = b64(chaintools.sign_compact(SECRETS[0], message_digest(b"python"))).decode()
        addr0 = chaintools.address(chaintools.REGTEST_KEY_HASH, chaintools.hash160(PUBKEYS[0]))
        self.assertIs(result(NODES.n, "verifymessage", addr0, own, "python"), True)
        self.assertIs(result(NODES.n, "verifymessage", addr, own, "python"), False)
        self.assertIs(result(NODES.n, "verifymessage", addr0, own, "pythoN"), False)
        self.assertIs(result(NODES.n, "verifymessage", addr0, b64(sig[:64]).decode(), message), False)
        # The decoder stops without complaint at a character outside the
        # alphabet that starts a group: nothing decoded, nothing recovered.
        self.assertIs(result(NODES.n, "verifymessage", addr0, "%%%", "python"), False)

        p2sh = chaintools.script_address(chaintools.multisig_script(1, PUBKEYS[:1]))
        errors = [
            ("verifymessage", (addr0, "Zg", "python"), [-5, "Malformed base64 encoding"]),
            ("verifymessage", (addr0, own[:-2] + "B=", "python"), [-5, "Malformed base64 encoding"]),
            ("verifymessage", (p2sh, own, "python"), [-3, "Address does not refer to key"]),
            ("verifymessage", ("x", own, "python"), [-3, "Invalid address"]),
            ("signmessagewithprivkey", (chaintools.secret_text(secret, version=128), message),
             [-5, "Invalid private key"]),
            ("signmessagewithprivkey", (chaintools.secret_text(0), message), [-5, "Private key outside allowed range"]),
            ("signmessagewithprivkey", (chaintools.secret_text(chaintools.SECP_N), message),
             [-5, "Private key outside allowed range"]),
        ]
        for method, params, error in errors:
            self.assertEqual(call(NODES.w, method, *params), (None, error), (method, params))
        log = NODES.w.log(since)
        self.assertNotIn(wif, log)
        self.assertNotIn(message, log)


class PeerTest(unittest.TestCase):
    def test_peer_info_ping_and_disconnect(self):
        peer = p2p.Peer.connect(NODES.port_w)
        try:
            version_payload = p2p.msg_version()
            peer.send("version", version_payload)
            peer.messages_until("verack")
            peer.send("verack")
            port = peer.local_port()
            deadline = time.monotonic() + EVENT_TIMEOUT
            mine = []
            # The node sends its verack before it records the version it
            # answers: the peer is seen whole once its version is in.
            while (not mine or "synced_headers" not in mine[0] or "verack" not in mine[0]["bytesrecv_per_msg"]
                   or mine[0]["version"] == 0):
                self.assertLess(time.monotonic(), deadline, mine)
                mine = [p for p in result(NODES.w, "getpeerinfo") if p["addr"] == "127.0.0.1:%d" % port]
                time.sleep(0.05)
            info = mine[0]
            keys = ["id", "addr", "addrlocal", "services", "relaytxes", "lastsend", "lastrecv", "bytessent",
                    "bytesrecv", "conntime", "timeoffset", "version", "subver", "inbound", "addnode",
                    "startingheight", "banscore", "synced_headers", "synced_blocks", "inflight", "whitelisted",
                    "bytessent_per_msg", "bytesrecv_per_msg"]
            self.assertEqual([k for k in info if k not in ("addrlocal", "pingwait")],
                             [k for k in keys if k != "addrlocal"])
            self.assertRegex(info["services"], r"^[0-9a-f]{16}$")
            self.assertEqual((info["inbound"], info["addnode"], info["version"], info["subver"]),
                             (True, False, 70015, "/p2p.py:0.1/"))
            self.assertEqual(info["bytesrecv_per_msg"]["version"], 24 + len(version_payload))
            self.assertEqual(info["bytesrecv_per_msg"]["verack"], 24)
            for table in ("bytessent_per_msg", "bytesrecv_per_msg"):
                self.assertNotIn(0, info[table].values())
                self.assertEqual(list(info[table]), sorted(info[table]))
            self.assertNotIn("pingtime", info)
            self.assertNotIn("minping", info)

            self.assertIsNone(result(NODES.w, "ping"))
            # A ping of the node's own may come just before the one asked
            # for, which then replaces it: each ping is answered, and the
            # answer to the last one ends the wait.
            deadline = time.monotonic() + EVENT_TIMEOUT
            while "minping" not in info:
                self.assertLess(time.monotonic(), deadline, info)
                try:
                    got = peer.recv_msg(0.05)
                except TimeoutError:
                    got = ()
                self.assertIsNotNone(got, "the node closed the connection")
                if got and got[0] == "ping":
                    peer.send("pong", got[1])
                info = [p for p in result(NODES.w, "getpeerinfo") if p["addr"] == "127.0.0.1:%d" % port][0]
            self.assertGreater(info["pingtime"], 0)
            self.assertEqual(info["pingtime"], info["minping"])

            self.assertEqual(call(NODES.w, "disconnectnode", "127.0.0.1:1"),
                             (None, [-29, "Node not found in connected nodes"]))
            self.assertIsNone(result(NODES.w, "disconnectnode", info["addr"]))
            self.assertTrue(peer.is_closed())
        finally:
            peer.close()

    def test_added_nodes(self):
        node = NODES.w
        closed = "127.0.0.1:%d" % free_port()
        first = "[::1]:%d" % free_port()
        self.assertIsNone(result(node, "addnode", first, "add"))
        self.assertIsNone(result(node, "addnode", closed, "add"))
        try:
            self.assertEqual(call(node, "addnode", closed, "add"), (None, [-23, "Error: Node already added"]))
            # The second of two added nodes, alone.
            self.assertEqual(result(node, "getaddednodeinfo", closed),
                             [{"addednode": closed, "connected": False, "addresses": []}])
            self.assertEqual([n["addednode"] for n in result(node, "getaddednodeinfo")], [first, closed])
            self.assertEqual(call(node, "getaddednodeinfo", "127.0.0.1:2"),
                             (None, [-24, "Error: Node has not been added."]))
        finally:
            self.assertIsNone(result(node, "addnode", closed, "remove"))
            self.assertIsNone(result(node, "addnode", first, "remove"))
        self.assertEqual(call(node, "addnode", closed, "remove"), (None, [-24, "Error: Node has not been added."]))
        for params in ((closed, "Add"), (closed, "add", "x"), (closed,)):
            res, err = call(node, "addnode", *params)
            self.assertEqual((err[0], err[1].split("\n")[0]), (-1, 'addnode "node" "add|remove|onetry"'), params)
        onetry = "127.0.0.1:%d" % free_port()
        self.assertEqual(call(node, "addnode", onetry, "onetry"), (None, None))
        self.assertEqual(result(node, "getaddednodeinfo"), [])

    def test_network_info(self):
        info = result(NODES.n, "getnetworkinfo")
        self.assertEqual(list(info), ["version", "subversion", "protocolversion", "localservices", "localrelay",
                                      "timeoffset", "networkactive", "connections", "networks", "relayfee",
                                      "incrementalfee", "localaddresses", "warnings"])
        self.assertEqual([n["name"] for n in info["networks"]], ["ipv4", "ipv6", "onion"])
        self.assertEqual(info["networks"][0]["proxy"], "127.0.0.1:9050")
        self.assertRegex(info["localservices"], r"^[0-9a-f]{16}$")
        self.assertEqual(int(info["localservices"], 16), NODES.n.state()["localservices"])
        totals = result(NODES.n, "getnettotals")
        self.assertEqual(list(totals), ["totalbytesrecv", "totalbytessent", "timemillis", "uploadtarget"])
        self.assertEqual(list(totals["uploadtarget"]), ["timeframe", "target", "target_reached",
                                                        "serve_historical_blocks", "bytes_left_in_cycle",
                                                        "time_left_in_cycle"])

    def test_setnetworkactive_drops_every_peer(self):
        # A node of its own, so that the other tests keep their peers.
        port = free_port()
        node = TestNode(BINARY, ["-disablewallet"], peer_args=listening_args(port))
        try:
            node.start()
            peer = p2p.Peer.connect(port)
            peer.handshake()
            deadline = time.monotonic() + EVENT_TIMEOUT
            while result(node, "getconnectioncount") == 0:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            self.assertIs(result(node, "setnetworkactive", False), False)
            self.assertIs(result(node, "getnetworkinfo")["networkactive"], False)
            deadline = time.monotonic() + EVENT_TIMEOUT
            while result(node, "getconnectioncount") != 0:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            self.assertTrue(peer.is_closed())
            peer.close()
            self.assertIs(result(node, "setnetworkactive", True), True)
            res, err = call(node, "setnetworkactive", "false")
            self.assertEqual(err[0], -1)
            stop_all_cleanly((node,))
        finally:
            node.cleanup()


class BanTest(unittest.TestCase):
    def tearDown(self):
        result(NODES.n, "clearbanned")

    def test_setban_listbanned_clearbanned(self):
        node = NODES.n
        before = int(time.time())
        self.assertIsNone(result(node, "setban", "192.168.0.6", "add"))
        after = int(time.time())
        bans = result(node, "listbanned")
        self.assertEqual(len(bans), 1)
        self.assertEqual(list(bans[0]), ["address", "banned_until", "ban_created", "ban_reason"])
        self.assertEqual((bans[0]["address"], bans[0]["ban_reason"]), ("192.168.0.6/32", "manually added"))
        self.assertTrue(before <= bans[0]["ban_created"] <= after)
        self.assertEqual(bans[0]["banned_until"] - bans[0]["ban_created"], 86400)
        self.assertEqual(call(node, "setban", "192.168.0.6", "add"), (None, [-23, "Error: IP/Subnet already banned"]))
        # Inside a banned subnet counts as banned too.
        self.assertIsNone(result(node, "setban", "192.168.0.0/24", "add", 3600))
        self.assertEqual(call(node, "setban", "192.168.0.7", "add"), (None, [-23, "Error: IP/Subnet already banned"]))

        self.assertIsNone(result(node, "setban", "10.0.0.1", "add", 2000000000, True))
        self.assertIsNone(result(node, "setban", "10.0.0.2", "add", 1000, 1))
        self.assertIsNone(result(node, "setban", "10.0.0.3", "add", 1000, True, "x"))
        self.assertIsNone(result(node, "setban", "10.0.0.4", "add", None))
        bans = {b["address"]: b for b in result(node, "listbanned")}
        self.assertEqual(sorted(bans), ["10.0.0.1/32", "10.0.0.2/32", "10.0.0.3/32", "10.0.0.4/32",
                                        "192.168.0.0/24", "192.168.0.6/32"])
        self.assertEqual(bans["192.168.0.0/24"]["banned_until"] - bans["192.168.0.0/24"]["ban_created"], 3600)
        self.assertEqual(bans["10.0.0.1/32"]["banned_until"], 2000000000)
        for relative in ("10.0.0.2/32", "10.0.0.3/32"):
            self.assertEqual(bans[relative]["banned_until"] - bans[relative]["ban_created"], 1000)
        self.assertEqual(bans["10.0.0.4/32"]["banned_until"] - bans["10.0.0.4/32"]["ban_created"], 86400)

        self.assertIsNone(result(node, "setban", "10.0.0.1", "remove"))
        self.assertEqual(call(node, "setban", "10.0.0.1", "remove"), (None, [-1, "Error: Unban failed"]))
        self.assertEqual(call(node, "setban", "1.2.3.4", "remove"), (None, [-1, "Error: Unban failed"]))
        for text in ("example", "192.168.0.0/33", "", "1.2.3.4\u0000x"):
            self.assertEqual(call(node, "setban", text, "add"), (None, [-23, "Error: Invalid IP/Subnet"]), text)
        for params in (("1.2.3.4", "ADD"), ("1.2.3.4",)):
            res, err = call(node, "setban", *params)
            self.assertEqual((err[0], err[1].split("\n")[0]), (-1, 'setban "subnet" "add|remove" (bantime) (absolute)'))
        self.assertIsNone(result(node, "clearbanned"))
        self.assertEqual(result(node, "listbanned"), [])
        self.assertEqual(NODES.n.banlist(), [])


class HostileTest(unittest.TestCase):
    def test_wrong_types_and_large_parameters(self):
        deep = []
        for _ in range(499):
            deep = [deep]
        cases = [("setban", (5, "add")), ("setban", ("1.2.3.4", "add", "x")), ("setnetworkactive", ("false",)),
                 ("createmultisig", ("2", [k.hex() for k in PUBKEYS])), ("createmultisig", (2, "x")),
                 ("createmultisig", (1, [5])), ("validateaddress", (deep,)), ("verifymessage", (1, 2, 3)),
                 ("signmessagewithprivkey", ([], "m")), ("addnode", (1, "add")), ("disconnectnode", (None,))]
        for node in (NODES.w, NODES.n):
            for method, params in cases:
                res, err = call(node, method, *params)
                self.assertEqual((res, err[0]), (None, -1), (method, params, err))
            many = list(range(10000))
            self.assertEqual(result(node, "echo", *many), many)
            self.assertEqual(result(node, "getinfo")["version"], 160604)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
