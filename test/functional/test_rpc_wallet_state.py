"""The wallet's command table, encryption, locking and status commands
against the test host: help listings, "-disablewallet" and safe mode, the
exact errors of the encryption commands on a plain and an encrypted wallet,
the timed relock (bounded), getwalletinfo, settxfee, keypoolrefill,
backupwallet, abandontransaction, hostile parameters, and that no passphrase
reaches the log, the host's output or the wallet file.
Usage: test_rpc_wallet_state.py <path of tavrin-testnode> [unittest arguments]"""

import json
import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from testnode import EVENT_TIMEOUT, SHUTDOWN_TIMEOUT, TestNode, basic, start_all, stop_all_cleanly
from walletnodes import BACKUP_AMONG_NODE_FILES, BACKUP_OF_WALLET_FILE, WalletNode, WalletPair, backup_refused

BINARY = None

# The passphrase given to encryptwallet: the wallet is encrypted under the
# part before the NUL only.
PASS = "Octopus-Lantern-7731"
PASS_WITH_TAIL = PASS + "\u0000Tailpiece-Quartz-5102"
WRONG = "Wrong-Harbour-4418"
NEW_PASS = "Violet-Anchor-9260"

WALLET_COMMANDS = [
    "fundrawtransaction", "resendwallettransactions", "abandontransaction", "addmultisigaddress",
    "addwitnessaddress", "backupwallet", "bumpfee", "dumpprivkey", "dumpwallet", "encryptwallet",
    "getaccountaddress", "getaccount", "getaddressesbyaccount", "getbalance", "getnewaddress",
    "getrawchangeaddress", "getreceivedbyaccount", "getreceivedbyaddress", "gettransaction",
    "getunconfirmedbalance", "getwalletinfo", "importmulti", "importprivkey", "importwallet", "importaddress",
    "importprunedfunds", "importpubkey", "keypoolrefill", "listaccounts", "listaddressgroupings",
    "listlockunspent", "listreceivedbyaccount", "listreceivedbyaddress", "listsinceblock", "listtransactions",
    "listunspent", "lockunspent", "move", "sendfrom", "sendmany", "sendtoaddress", "setaccount", "settxfee",
    "signmessage", "walletlock", "walletpassphrasechange", "walletpassphrase", "removeprunedfunds",
]

PLAIN_KEYS = ["walletversion", "balance", "unconfirmed_balance", "immature_balance", "txcount", "keypoololdest",
              "keypoolsize", "paytxfee", "hdmasterkeyid"]
CRYPTED_KEYS = PLAIN_KEYS[:7] + ["unlocked_until"] + PLAIN_KEYS[7:]


def unencrypted_error(name):
    return (-15, "Error: running with an unencrypted wallet, but %s was called." % name)


def dump_records(path):
    """The record lines of a wallet file's "main" database (db5.3_dump -p)."""
    out = subprocess.run(["db5.3_dump", "-p", "-s", "main", path], capture_output=True, text=True,
                         check=True).stdout.split("\n")
    data = out[out.index("HEADER=END") + 1:out.index("DATA=END")]
    return [line.strip() for line in data[0::2]]


class WalletStateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pair = WalletPair(BINARY)
        cls.disabled = TestNode(BINARY, ["-disablewallet"])
        cls.safemode = WalletNode(BINARY, ["-testsafemode"])
        try:
            start_all([cls.disabled, cls.safemode])
            cls.pair.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            stop_all_cleanly([cls.pair.a, cls.pair.b, cls.disabled, cls.safemode])
        finally:
            for node in (cls.pair.a, cls.pair.b, cls.disabled, cls.safemode):
                node.cleanup()

    def setUp(self):
        self.a = self.pair.a

    def wait_locked(self, timeout=EVENT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            info = dict(self.a.wallet_info())
            if info["unlocked_until"] == 0 and self.a.error("keypoolrefill")[0] == -13:
                return
            self.assertLess(time.monotonic(), deadline, "still unlocked: %s" % info)
            time.sleep(0.05)

    def test_all(self):
        # One sequence: the later steps need the wallet the earlier ones left.
        self.check_help_and_table()
        self.check_status_of_mined_wallet()
        self.check_plain_encryption_errors()
        self.check_upkeep()
        self.encrypt_and_restart()
        self.check_encrypted_commands()
        self.check_relock()
        self.check_hostile_caller()
        self.check_no_secret()

    def check_help_and_table(self):
        a = self.a
        text = a.call("help")
        lines = text.split("\n")
        wallet = lines.index("== Wallet ==")
        self.assertTrue(any(line.startswith("getwalletinfo") for line in lines[wallet:]))
        self.assertIn("encryptwallet \"passphrase\"", lines)
        for name in ("resendwallettransactions", "walletpassphrase", "walletlock", "walletpassphrasechange"):
            self.assertFalse(any(line.split(" ")[0] == name for line in lines), name)
        # The hidden ones show no usage either.
        self.assertFalse(a.call("help", "walletlock").startswith("walletlock"))
        self.assertTrue(a.call("help", "resendwallettransactions").startswith("resendwallettransactions"))

        for name in WALLET_COMMANDS:
            self.assertEqual(self.disabled_error(name), (-32601, "Method not found"), name)

        code, message = self.safemode.error("getwalletinfo")
        self.assertEqual((code, message.split(":")[0]), (-2, "Safe mode"))
        self.assertIsNone(self.safemode.call("keypoolrefill"))

        # Named parameters map by the table's names.
        status, _, body, _ = a.request(body=json.dumps({"method": "keypoolrefill", "params": {"newsize": -1}, "id": 1}),
                                       auth=basic(a.cookie()))
        self.assertEqual(json.loads(body)["error"]["code"], -8)
        self.assertIsNone(a.call("keypoolrefill", 5))
        status, _, body, _ = a.request(body=json.dumps({"method": "keypoolrefill", "params": {"newsize": 5}, "id": 1}),
                                       auth=basic(a.cookie()))
        self.assertEqual(json.loads(body), {"result": None, "error": None, "id": 1})

    def disabled_error(self, name):
        status, _, body, _ = self.disabled.rpc(name, [])
        error = json.loads(body)["error"]
        return error["code"], error["message"]

    def check_status_of_mined_wallet(self):
        a, b = self.a, self.pair.b
        self.assertEqual(a.state()["height"], 101)
        self.assertEqual(b.state()["besthash"], a.state()["besthash"])
        info = a.wallet_info()
        self.assertEqual([k for k, _ in info], PLAIN_KEYS)
        info = dict(info)
        self.assertEqual((info["balance"], info["immature_balance"], info["txcount"]), (50.0, 5000.0, 101))
        self.assertEqual(len(info["hdmasterkeyid"]), 40)
        int(info["hdmasterkeyid"], 16)
        self.assertEqual(dict(b.wallet_info())["balance"], 0.0)

        # The frame's own commands: a damaged block is refused with a reason,
        # a block already known is taken again quietly, an unknown id has no
        # pool transaction.
        block = a.call("testmine", 1, "wallet")["blocks"][0]
        self.assertEqual(block["height"], 102)
        damaged = bytearray.fromhex(block["hex"])
        damaged[40] ^= 1
        self.assertIsInstance(b.call("testsubmitblock", damaged.hex()), str)
        self.assertIsNone(b.call("testsubmitblock", block["hex"]))
        self.assertIsNone(b.call("testsubmitblock", block["hex"]))
        self.assertEqual(b.state()["besthash"], block["hash"])
        self.assertIsNone(a.call("testrawtx", "00" * 32))
        self.assertEqual(a.error("testsubmittx", "zz"), (-22, "TX decode failed"))

        status, _, body, _ = a.rpc("settxfee", [0.0001])
        self.assertEqual(json.loads(body)["result"], True)
        status, _, body, _ = a.rpc("getwalletinfo")
        self.assertIn('"paytxfee":0.00010000', body)
        self.assertTrue(a.call("settxfee", 0))
        status, _, body, _ = a.rpc("getwalletinfo")
        self.assertIn('"paytxfee":0.00000000', body)
        self.assertEqual(a.error("settxfee", -1), (-3, "Amount out of range"))
        self.assertEqual(a.call("getunconfirmedbalance"), 0)
        self.assertEqual(a.call("resendwallettransactions"), [])

    def check_plain_encryption_errors(self):
        a = self.a
        for name in ("walletpassphrase", "walletlock", "walletpassphrasechange"):
            for params in ([], ["x"], ["x", 1], ["x", 1, 2]):
                self.assertEqual(a.error(name, *params), unencrypted_error(name), (name, params))
        self.assertEqual(a.error("encryptwallet", ""),
                         (-1, "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>."))

    def check_upkeep(self):
        a = self.a
        for size in (-1, 100001):
            self.assertEqual(a.error("keypoolrefill", size), (-8, "Invalid parameter, expected valid size."))
        self.assertIsNone(a.call("keypoolrefill", 200))
        self.assertGreaterEqual(dict(a.wallet_info())["keypoolsize"], 200)

        with tempfile.TemporaryDirectory() as folder:
            self.assertIsNone(a.call("backupwallet", folder))
            path = os.path.join(folder, "wallet.dat")
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            subprocess.run(["db5.3_verify", path], check=True, capture_output=True)
            pool = [r for r in dump_records(path) if r.startswith("\\04pool")]
            self.assertGreaterEqual(len(pool), 200)
        own = os.path.join(a.netdir(), "wallet.dat")
        for path in (own, a.netdir()):
            self.assertEqual(a.error("backupwallet", path), (-4, backup_refused(path, BACKUP_OF_WALLET_FILE)))
        # Not into the wallet's log folder either, which a clean stop deletes.
        log_folder = os.path.join(a.netdir(), "database")
        self.assertEqual(a.error("backupwallet", log_folder),
                         (-4, backup_refused(log_folder, BACKUP_AMONG_NODE_FILES)))
        self.assertFalse(os.path.exists(os.path.join(log_folder, "wallet.dat")))
        self.assertEqual(dict(a.wallet_info())["txcount"], 102)

        self.assertEqual(a.error("abandontransaction", "11" * 32), (-5, "Invalid or non-wallet transaction id"))
        coinbase = self.pair.mine(1)[0]["tx"][0]["txid"]
        for text in (coinbase, coinbase + "zz"):
            self.assertEqual(a.error("abandontransaction", text), (-5, "Transaction not eligible for abandonment"))

    def encrypt_and_restart(self):
        a = self.a
        self.assertEqual(a.call("encryptwallet", PASS_WITH_TAIL),
                         "wallet encrypted; TAVRIN server stopping, restart to run with encrypted wallet. The keypool "
                         "has been flushed and a new HD seed was generated (if you are using HD). You need to make a "
                         "new backup.")
        self.assertEqual(a.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
        self.assertTrue(a.wait_line("shutdown done"))
        self.stdout_before = "\n".join(a.stdout_lines) + a.proc.stderr.read()
        for stream in (a.proc.stdin, a.proc.stdout, a.proc.stderr):
            stream.close()
        a.start()

    def check_encrypted_commands(self):
        a = self.a
        self.assertEqual(a.error("encryptwallet", PASS), (-15, "Error: running with an encrypted wallet, but "
                                                                "encryptwallet was called."))
        self.assertEqual(a.error("encryptwallet"), (-15, "Error: running with an encrypted wallet, but "
                                                         "encryptwallet was called."))
        info = a.wallet_info()
        self.assertEqual([k for k, _ in info], CRYPTED_KEYS)
        self.assertEqual(dict(info)["unlocked_until"], 0)
        text = a.call("help")
        self.assertNotIn("encryptwallet \"passphrase\"", text.split("\n"))
        self.assertIn("walletlock", text.split("\n"))

        self.assertEqual(a.error("walletpassphrase", "", 60),
                         (-1, "walletpassphrase <passphrase> <timeout>\n"
                              "Stores the wallet decryption key in memory for <timeout> seconds."))
        self.assertEqual(a.error("walletpassphrase", WRONG, 60),
                         (-14, "Error: The wallet passphrase entered was incorrect."))
        self.assertEqual(a.error("keypoolrefill"),
                         (-13, "Error: Please enter the wallet passphrase with walletpassphrase first."))

        now = int(time.time())
        self.assertIsNone(a.call("walletpassphrase", PASS, 60))
        self.assertTrue(now + 59 <= dict(a.wallet_info())["unlocked_until"] <= int(time.time()) + 61)
        now = int(time.time())
        self.assertIsNone(a.call("walletpassphrase", PASS_WITH_TAIL, 600))
        self.assertTrue(now + 599 <= dict(a.wallet_info())["unlocked_until"] <= int(time.time()) + 601)
        self.assertIsNone(a.call("keypoolrefill"))
        self.assertIsNone(a.call("walletlock"))
        self.assertEqual(dict(a.wallet_info())["unlocked_until"], 0)
        self.assertEqual(a.error("keypoolrefill")[0], -13)

        self.assertEqual(a.error("walletpassphrasechange", WRONG, NEW_PASS),
                         (-14, "Error: The wallet passphrase entered was incorrect."))
        self.assertEqual(a.error("walletpassphrase", NEW_PASS, 60)[0], -14)
        self.assertEqual(a.error("walletpassphrasechange", PASS, ""),
                         (-1, "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
                              "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>."))
        # The readers cut at the NUL: the old one here, the new one below.
        self.assertIsNone(a.call("walletpassphrasechange", PASS_WITH_TAIL, NEW_PASS + "\u0000" + WRONG))
        self.assertEqual(a.error("walletpassphrase", PASS, 60)[0], -14)
        self.assertIsNone(a.call("walletpassphrase", NEW_PASS, 60))
        self.assertIsNone(a.call("walletpassphrasechange", NEW_PASS, PASS))
        self.assertIsNone(a.call("walletlock"))
        self.assertEqual(a.error("keypoolrefill")[0], -13)

    def check_relock(self):
        a = self.a
        self.assertIsNone(a.call("walletpassphrase", PASS, 1))
        self.wait_locked()
        for timeout in (0, -5):
            self.assertIsNone(a.call("walletpassphrase", PASS, timeout))
            self.wait_locked()
        now = int(time.time())
        self.assertIsNone(a.call("walletpassphrase", PASS, 9223372036854775807))
        until = dict(a.wallet_info())["unlocked_until"]
        self.assertTrue(now + 99999995 <= until <= int(time.time()) + 100000005, until)
        self.assertIsNone(a.call("walletlock"))
        self.wait_locked()

    def check_hostile_caller(self):
        a = self.a
        huge = "p" * 300000
        cases = [
            ("walletpassphrase", [1, 60], (-1, "JSON value is not a string as expected")),
            ("walletpassphrase", [PASS, 1.5], (-1, "JSON value is not an integer as expected")),
            ("walletpassphrase", [PASS, "60"], (-1, "JSON value is not an integer as expected")),
            ("keypoolrefill", ["5"], (-1, "JSON value is not an integer as expected")),
            ("keypoolrefill", [4294967396], (-8, "Invalid parameter, expected valid size.")),
            ("backupwallet", [{}], (-1, "JSON value is not a string as expected")),
            ("abandontransaction", [[]], (-1, "JSON value is not a string as expected")),
            ("settxfee", ["abc"], (-3, "Invalid amount")),
        ]
        for method, params, expected in cases:
            self.assertEqual(a.error(method, *params), expected, method)
        # Longer than the locked memory for secrets: refused, whatever the reason given.
        self.assertIn(a.error("walletpassphrase", huge, 60)[0], (-1, -14))
        self.assertIsNone(a.call("walletpassphrase", PASS + "\u0000" + huge, 60))
        self.assertIsNone(a.call("walletlock"))
        # Still locked after all of them, and no pool of 100 made meanwhile.
        self.assertEqual(dict(a.wallet_info())["unlocked_until"], 0)
        self.assertEqual(a.error("keypoolrefill")[0], -13)
        code, message = a.error("getwalletinfo", 1)
        self.assertEqual(code, -1)
        self.assertTrue(message.startswith("getwalletinfo\n"), message)

        status, _, body, _ = a.request(body="[" * 10000 + "]" * 10000, auth=basic(a.cookie()))
        self.assertEqual(json.loads(body)["error"]["code"], -32700)
        self.assertEqual(a.state()["height"], 103)

    def check_no_secret(self):
        a = self.a
        a.stop()
        outputs = [self.stdout_before, "\n".join(a.stdout_lines), a.stderr_text]
        files = [os.path.join(a.netdir(), "debug.log"), os.path.join(a.netdir(), "wallet.dat")]
        for secret in (PASS, "Tailpiece-Quartz-5102", WRONG, NEW_PASS):
            for text in outputs:
                self.assertNotIn(secret, text)
            for path in files:
                found = subprocess.run(["grep", "-a", "-c", secret, path], capture_output=True, text=True)
                self.assertEqual(found.stdout.strip(), "0", (secret, path))


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
