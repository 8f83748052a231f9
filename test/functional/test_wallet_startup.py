"""The wallet at the node's start-up in the test host: the wallet file made on
the first start and its records, no rescan on the next start, "-rescan",
"-disablewallet", the downgrade refusal, the refusals of the wallet's
options, a wallet file the database refuses to open (a plain error, then
an orderly stop), a wallet file kept elsewhere through a link that leads
nowhere (refused, the link kept), the names the node writes in its data
folder, as the wallet or a backup (refused, nothing made), backups, dumps
and wallets linked to the node's folders kept on another disk through
links or to its log folder (refused, the node's files whole), starts
refused after a kill, which keep the log the wallet still needs, runs with
other wallets, salvages, kills, moves and failures after a kill, which
leave the wallet whole or refuse to start while a file the log names
cannot be reached (copies of the wallet made before the kill among them,
which keep their own records), a copy of the wallet made while the node
ran, which opens only through a salvage, a backup restored over the wallet
after a kill, which opens as it was made, a salvage killed half-way (what
it left removed at the next start, so that an encryption leaves no plain
key), and what that clean-up spares: the wallet's own file named like a
saved original, and a name whose removal fails, which is not said to be removed,
and a salvage whose rename over the wallet file was done but not synced,
which is a salvage whose original stays under its saved name. Nodes start
on copies of the short generated chain (TAVRIN_SHORT_CHAIN). A kill or a
failure at one system call of the host is strace's, which answers that
call with a SIGKILL or an error before the kernel makes it.
Usage: test_wallet_startup.py <path of tavrin-testnode> [unittest arguments]"""

import collections
import concurrent.futures
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

import chaintools
from testnode import SHUTDOWN_TIMEOUT, TestNode, short_chain_dir
from walletnodes import BACKUP_AMONG_NODE_FILES, WalletNode, backup_refused

BINARY = None
SHORT_HEIGHT = 400


def dump_keys(path):
    """The keys of the records of the wallet file's "main" database, as
    db5.3_dump -p prints them."""
    out = subprocess.run(["db5.3_dump", "-p", "-s", "main", path], capture_output=True, text=True,
                         check=True).stdout.split("\n")
    data = out[out.index("HEADER=END") + 1:out.index("DATA=END")]
    return [line.strip() for line in data[0::2]]


RENAMES = ["rename", "renameat", "renameat2"]


def at_call(calls, path, action, when=1, threads=True):
    """A wrapper that runs the host under strace, which gives the first of
    the system calls `calls` whose first path argument (or descriptor) is
    `path` (or one of them, given a list; or the ones `when` says: 2 for the
    second, "3+" for the third and every later one) the action:
    "signal=KILL" or "error=EIO", say.
    strace counts the calls of each thread apart; without `threads`, only
    the main thread's are watched (the start's, not the RPC calls'). The
    sanitizers' leak check cannot run under a tracer: it is off in the
    traced host."""
    names = ",".join(calls)
    paths = [arg for one in ([path] if isinstance(path, str) else path) for arg in ("-P", one)]
    return ["strace"] + (["-f"] if threads else []) + [
        "-qq", "-o", "/dev/null"] + paths + ["-e", "trace=" + names,
        "-e", "inject=%s:%s:when=%s" % (names, action, when), "env", "LSAN_OPTIONS=detect_leaks=0"]


def zero_a_leaf_page(path, spared):
    """Zeroes the last B-tree leaf page of the wallet file that does not
    hold the bytes `spared`: the library's verify finds the file damaged,
    and its salvage the records of the other pages."""
    with open(path, "r+b") as f:
        data = f.read()
        size = int.from_bytes(data[20:24], "little")
        for page in range(len(data) // size - 1, 1, -1):
            content = data[page * size:(page + 1) * size]
            # Byte 25 of a page's header is its type; 5 is a B-tree leaf.
            if content[25] == 5 and spared not in content:
                f.seek(page * size)
                f.write(bytes(size))
                return
    raise AssertionError("no leaf page to zero in %s" % path)


def page_positions(path):
    """The log position (file, offset) each page of a database file carries."""
    with open(path, "rb") as f:
        data = f.read()
    size = int.from_bytes(data[20:24], "little")
    return [(int.from_bytes(data[i:i + 4], "little"), int.from_bytes(data[i + 4:i + 8], "little"))
            for i in range(0, len(data) - size + 1, size)]


def secrets_in(path):
    """The private keys of a dump file (dumpwallet), as 32 bytes each."""
    with open(path) as f:
        wifs = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
    return {chaintools.b58check_decode(wif)[1:33] for wif in wifs}


def log_files(node):
    """The files of the wallet's log folder ("database") of the host."""
    folder = os.path.join(node.netdir(), "database")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def files_holding(folder, secrets):
    """The files under `folder` that hold one of the byte strings."""
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            if any(secret in data for secret in secrets):
                found.append(os.path.relpath(os.path.join(root, name), folder))
    return found


class WalletStartupTest(unittest.TestCase):
    def node(self, args=(), cls=TestNode, **kw):
        node = cls(BINARY, args, **kw)
        self.addCleanup(node.cleanup)
        return node

    def copy_of(self, node, args=(), **kw):
        """A wallet host on a copy of the node's data folder, without its
        FIFOs, which hold no bytes to copy."""
        copy = tempfile.TemporaryDirectory()
        self.addCleanup(copy.cleanup)

        def fifos(folder, names):
            return [name for name in names if stat.S_ISFIFO(os.lstat(os.path.join(folder, name)).st_mode)]

        shutil.copytree(node.datadir, copy.name, dirs_exist_ok=True, ignore=fifos)
        return self.node(args, cls=WalletNode, datadir=copy.name, **kw)

    def test_first_start_next_start_and_rescan(self):
        node = self.node()
        node.copy_chain(short_chain_dir())
        node.start()
        self.assertTrue(node.state()["wallet"])
        self.assertEqual(node.stop(), 0)
        log = node.log()
        path = os.path.join(node.netdir(), "wallet.dat")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        pool = int(re.search(r"setKeyPool\.size\(\) = (\d+)\n", log).group(1))
        self.assertGreater(pool, 0)
        self.assertNotIn("Rescanning", log)
        keys = dump_keys(path)
        self.assertEqual(sum(1 for k in keys if "defaultkey" in k), 1)
        self.assertEqual(sum(1 for k in keys if "hdchain" in k), 1)
        self.assertEqual(sum(1 for k in keys if k.startswith("\\04pool")), pool)
        self.assertIn("mapAddressBook.size() = 1\n", log)

        # The recorded best block is the tip: nothing to rescan.
        since = node.log_size()
        node.start()
        self.assertEqual(node.stop(), 0)
        self.assertNotIn("Rescanning", node.log(since))

        since = node.log_size()
        node.args.append("-rescan")
        node.start()
        self.assertEqual(node.stop(), 0)
        self.assertIn("Rescanning last %d blocks (from block 0)...\n" % SHORT_HEIGHT, node.log(since))

    def test_disabled_wallet_makes_no_file(self):
        node = self.node(["-disablewallet"])
        node.start()
        self.assertFalse(node.state()["wallet"])
        self.assertEqual(node.stop(), 0)
        self.assertIn("Wallet disabled!\n", node.log())
        self.assertFalse(os.path.exists(os.path.join(node.netdir(), "wallet.dat")))

    def test_refusals(self):
        cases = [
            (["-upgradewallet=10000"], "Cannot downgrade wallet"),
            (["-wallet=a\\b.dat"], "-wallet parameter must only specify a filename (not a path)"),
            (["-wallet=w*.dat"], "Invalid characters in -wallet filename"),
            (["-paytxfee=0.000001"],
             "Invalid amount for -paytxfee=<amount>: '0.000001' (must be at least 0.00001000 TVN/kB)"),
            (["-mintxfee=0"], "Invalid amount for -mintxfee=<amount>: '0'"),
            (["-prune=550", "-zapwallettxes=1"],
             "Rescans are not possible in pruned mode. You will need to use -reindex which will download the "
             "whole blockchain again."),
        ]
        nodes = [(self.node(args), text) for args, text in cases]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(lambda case: (case[0].start(expect_ready=False), case[0].proc.stderr.read()),
                                     nodes))
        for (node, text), (rc, stderr) in zip(nodes, outcomes):
            with self.subTest(args=node.args[-1]):
                self.assertEqual(rc, 1)
                self.assertIn("Error: %s\n" % text, stderr)
                # A refused start leaves no log it made behind.
                self.assertEqual(log_files(node), [])

    def test_file_the_database_refuses_is_a_plain_error(self):
        # Killed with its file tied to the log (never detached), then the log
        # is lost: the file's pages are newer than the fresh log the next
        # start makes, and the database throws as the wallet loads.
        node = self.node(["-flushwallet=0"])
        node.copy_chain(short_chain_dir())
        node.start()
        node.proc.send_signal(signal.SIGKILL)
        node.proc.wait(timeout=60)
        shutil.rmtree(os.path.join(node.netdir(), "database"))
        wallet = os.path.join(node.netdir(), "wallet.dat")
        with open(wallet, "rb") as f:
            before = f.read()
        since = node.log_size()
        rc = node.start(expect_ready=False)
        stderr = node.proc.stderr.read()
        self.assertEqual(rc, 1, stderr)
        self.assertIn("init failed", node.stdout_lines)
        self.assertNotIn("init ok", node.stdout_lines)
        # The error says what the file lacks, and what it needs.
        self.assertRegex(stderr, r"Error: Error loading wallet\.dat: CDB: can.t open database wallet\.dat\. "
                                 r"The wallet file \S+wallet\.dat\" was last written with a wallet log that is not in "
                                 r".* Or start with -salvagewallet, which keeps only the file's keys, not its labels\.\n")
        log = node.log(since)
        self.assertIn("Shutdown: done\n", log)
        self.assertNotIn("EXCEPTION", stderr + log)
        # Refused before anything was written to it.
        with open(wallet, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_a_link_leading_nowhere_is_refused_and_kept(self):
        # The wallet kept elsewhere through a link, the disk holding it not
        # mounted: the start is refused with one error naming the link and
        # where it leads, also with -salvagewallet; the link stays and no
        # wallet is made in its place. With the file there again, the start
        # loads the wallet it was.
        node = self.node()
        node.start()
        address = json.loads(node.rpc("getnewaddress")[2])["result"]
        self.assertEqual(node.stop(), 0)
        elsewhere = tempfile.TemporaryDirectory()
        self.addCleanup(elsewhere.cleanup)
        kept = os.path.join(elsewhere.name, "disk", "kept.dat")
        link = os.path.join(node.netdir(), "wallet.dat")
        with open(link, "rb") as f:
            wallet = f.read()
        os.remove(link)
        os.symlink(kept, link)
        text = ('The wallet file "%s" is a symbolic link leading to "%s", which does not exist (is the disk holding '
                'it not mounted?). The link was left as it is and no new wallet was made; make the file it leads to '
                'available, then restart.' % (link, kept))
        for args in ([], ["-salvagewallet"]):
            with self.subTest(args=args):
                node.args += args
                rc = node.start(expect_ready=False)
                stderr = node.proc.stderr.read()
                self.assertEqual(rc, 1, stderr)
                self.assertEqual(stderr, "Error: %s\n" % text)
                self.assertEqual(os.readlink(link), kept)
                self.assertEqual(os.listdir(elsewhere.name), [])
        node.args.remove("-salvagewallet")
        os.mkdir(os.path.dirname(kept))
        with open(kept, "wb") as f:
            f.write(wallet)
        node.start()
        self.assertTrue(json.loads(node.rpc("validateaddress", [address])[2])["result"]["ismine"])
        self.assertEqual(node.stop(), 0)
        self.assertEqual(os.readlink(link), kept)

    def test_names_the_node_writes_are_no_wallet_and_no_backup(self):
        # Each name the node or its wallet gives a file or folder at the top
        # of the data folder, present or not. As -wallet, the start is
        # refused with the name before anything is made: the data folder
        # keeps its listing (no wallet, no "database"), its files their
        # bytes. As the target of a backup, it is refused and nothing is
        # written there.
        names = ["blocks", "chainstate", "database", "mini", "db.log", ".lock", ".cookie", "debug.log",
                 "debug.log.tmp", "peers.dat", "banlist.dat", "mempool.dat", "fee_estimates.dat", "onion_private_key",
                 "bootstrap.dat", "bootstrap.dat.old", "__db.001", "wallet.1700000000.bak", "database.1700000000.bak",
                 "wallet.dat.rewrite", "wallet.dat.salvage", "other.dat.salvage", "peers.dat.0badcafe.tmp"]
        node = self.node(["-disablewallet"])
        node.start()
        self.assertEqual(node.stop(), 0)
        node.args.remove("-disablewallet")

        def listing():
            return sorted(os.path.relpath(os.path.join(root, name), node.netdir())
                          for root, dirs, files in os.walk(node.netdir()) for name in dirs + files)

        def contents():
            # Every start writes on the log and a new cookie.
            found = {}
            for name in names:
                path = os.path.join(node.netdir(), name)
                if name not in ("debug.log", ".cookie") and os.path.isfile(path):
                    with open(path, "rb") as f:
                        found[name] = f.read()
            return found

        before, before_bytes = listing(), contents()
        self.assertNotIn("database", before)
        for name in names:
            with self.subTest(wallet=name):
                node.args.append("-wallet=" + name)
                rc = node.start(expect_ready=False)
                stderr = node.proc.stderr.read()
                node.args.pop()
                self.assertEqual(rc, 1, stderr)
                self.assertEqual(stderr, "Error: Wallet %s is a name the node gives its own files in data directory "
                                         "%s; nothing was made. Choose another name for -wallet.\n"
                                 % (name, node.netdir()))
                self.assertEqual(listing(), before)
                self.assertEqual(contents(), before_bytes)

        node.start()
        top = sorted(os.listdir(node.netdir()))
        for name in names:
            with self.subTest(backup=name):
                path = os.path.join(node.netdir(), name)
                kept = os.lstat(path).st_ino if os.path.lexists(path) else None
                self.assertEqual(json.loads(node.rpc("backupwallet", [path])[2])["error"],
                                 {"code": -4, "message": backup_refused(path, BACKUP_AMONG_NODE_FILES)})
                self.assertEqual(os.lstat(path).st_ino if os.path.lexists(path) else None, kept)
                if os.path.isdir(path):
                    self.assertNotIn("wallet.dat", os.listdir(path))
        self.assertEqual(sorted(os.listdir(node.netdir())), top)
        self.assertEqual(node.stop(), 0)

    def test_no_backup_dump_or_wallet_lands_in_node_folders_kept_behind_links(self):
        # "blocks" and "chainstate" kept on another disk through links (there
        # is no option to place them): a backup or a dump to their files,
        # named through the data folder or through the other disk, is refused
        # as when the folders are real, and so is a -wallet linked to one.
        # Each file keeps its bytes, a name not there stays absent, nothing
        # is left beside them, and the node starts again at the same height.
        node = self.node()
        node.copy_chain(short_chain_dir())
        disk = tempfile.TemporaryDirectory()
        self.addCleanup(disk.cleanup)
        folders = ("blocks", "chainstate")
        for folder in folders:
            shutil.move(os.path.join(node.netdir(), folder), disk.name)
            os.symlink(os.path.join(disk.name, folder), os.path.join(node.netdir(), folder))
        node.start()
        self.assertEqual(node.state()["height"], SHORT_HEIGHT)
        names = [os.path.join("blocks", "blk00000.dat"), os.path.join("blocks", "rev00000.dat"),
                 os.path.join("blocks", "index", "CURRENT"), os.path.join("chainstate", "CURRENT"),
                 os.path.join("blocks", "blk00001.dat")]

        def contents():
            found = {}
            for name in names:
                path = os.path.join(disk.name, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        found[name] = hashlib.sha256(f.read()).hexdigest()
            return found

        def listing():
            return {folder: sorted(os.listdir(os.path.join(disk.name, folder))) for folder in folders}

        before, before_listing = contents(), listing()
        self.assertEqual(len(before), len(names) - 1)
        for name in names:
            for path in (os.path.join(node.netdir(), name), os.path.join(disk.name, name)):
                with self.subTest(path=path):
                    reply = json.loads(node.rpc("backupwallet", [path])[2])
                    self.assertEqual((reply["error"] or {}).get("code"), -4, reply)
                    self.assertEqual(json.loads(node.rpc("dumpwallet", [path])[2])["error"],
                                     {"code": -8, "message": "Cannot open wallet dump file"})
        self.assertEqual(contents(), before)
        self.assertEqual(listing(), before_listing)
        self.assertEqual(node.stop(), 0)

        # As -wallet, a link to a file in them, or in the wallet's log folder
        # "database" (a copy of the wallet put there, which a clean stop
        # would remove with the folder): the start is refused before
        # anything is made, and the file keeps its bytes.
        logged = os.path.join(node.netdir(), "database", "kept.dat")
        os.mkdir(os.path.dirname(logged))
        shutil.copyfile(os.path.join(node.netdir(), "wallet.dat"), logged)
        link = os.path.join(node.netdir(), "w.dat")
        for target in (logged, os.path.join(disk.name, "blocks", "blk00000.dat")):
            with self.subTest(wallet=target):
                with open(target, "rb") as f:
                    kept = f.read()
                os.symlink(target, link)
                node.args.append("-wallet=w.dat")
                try:
                    rc = node.start(expect_ready=False)
                    stderr = node.proc.stderr.read()
                finally:
                    node.kill()
                    node.args.pop()
                    os.remove(link)
                self.assertEqual(rc, 1, stderr)
                self.assertEqual(stderr, 'Error: Wallet w.dat is a link leading to "%s", among the node\'s own files '
                                         'and folders; nothing was made. Choose a wallet file outside them for '
                                         '-wallet.\n' % os.path.realpath(target))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), kept)
        self.assertEqual(contents(), before)
        self.assertEqual(listing(), before_listing)
        shutil.rmtree(os.path.dirname(logged))
        node.start()
        self.assertEqual(node.state()["height"], SHORT_HEIGHT)
        self.assertEqual(node.stop(), 0)

    def killed_while_the_wallet_needs_its_log(self, earlier=None):
        """A wallet host killed while wallet.dat needs its log (-flushwallet=0,
        labelled addresses handed out, a block paid to one): the host, the
        labels by address and the payment's txid. With `earlier` (a folder),
        an address labelled "in the backup" is handed out first, then copies
        of the wallet are put there: "backupwallet" the node's backup, "file
        copy" a copy of the file the backup left detached."""
        node = self.node(["-flushwallet=0"], cls=WalletNode)
        node.start()
        if earlier:
            node.call("getnewaddress", "in the backup")
            node.call("backupwallet", os.path.join(earlier, "backupwallet"))
            shutil.copy(os.path.join(node.netdir(), "wallet.dat"), os.path.join(earlier, "file copy"))
        labels = {node.call("getnewaddress", "label %d" % i): "label %d" % i for i in range(3)}
        paid = sorted(labels)[0]
        coinbase = node.call("testmine", 1, paid)["blocks"][0]["hex"]
        txid = chaintools.txid(chaintools.parse_block(bytes.fromhex(coinbase), 1)["tx"][0])
        # The file grows last: its first page then carries a position far
        # into the log, past the end of any shorter log that replaces it.
        node.call("keypoolrefill", 400)
        node.proc.send_signal(signal.SIGKILL)
        node.proc.wait(timeout=60)
        self.assertNotEqual(log_files(node), [])
        return node, labels, txid

    def assert_whole(self, node, labels, txid):
        """The running host's wallet has every labelled address and the payment."""
        for address, label in labels.items():
            self.assertEqual(node.call("getaccount", address), label)
        self.assertEqual(node.call("gettransaction", txid)["txid"], txid)

    def test_a_refused_start_leaves_a_killed_wallet_whole(self):
        # Killed while wallet.dat needs its log: a start refused before the
        # database opened leaves the log; one refused after it opened had
        # brought wallet.dat up to date and detached it first. The next start
        # with the wallet has every labelled address and the payment, and
        # leaves no log at its clean shutdown.
        node, labels, txid = self.killed_while_the_wallet_needs_its_log()

        def notes(folder):
            with open(os.path.join(folder, "notes.txt"), "w") as f:
                f.write("not a wallet\n" * 1000)

        # Each case: its name, options, a wrapper given the network's folder,
        # what is put in that folder first, and what the refusal says besides
        # "Error: ".
        cases = [
            ("a node file", ["-wallet=peers.dat"], None, None, ()),
            ("a node folder", ["-wallet=blocks"], None, None, ()),
            ("a file of the user's that is no wallet", ["-wallet=notes.txt"], None, notes, ()),
            ("a folder of the user's", ["-wallet=letters"], None,
             lambda folder: os.mkdir(os.path.join(folder, "letters")), ('letters" is no file but a folder.',)),
            # Whose open would wait for a writer for good.
            ("a FIFO of the user's", ["-wallet=w.fifo"], None,
             lambda folder: os.mkfifo(os.path.join(folder, "w.fifo"), 0o600), ('w.fifo" is no file but a FIFO.',)),
            ("a link of the user's to a device", ["-wallet=null.dat"], None,
             lambda folder: os.symlink(os.devnull, os.path.join(folder, "null.dat")),
             ('"%s" (linked from "' % os.devnull, 'null.dat") is no file but a device.')),
            ("a salvage whose rename fails", ["-salvagewallet"],
             lambda folder: at_call(RENAMES, os.path.join(folder, "wallet.dat.salvage"), "error=EIO"), None, ()),
        ]
        for name, args, wrapper, prepare, says in cases:
            with self.subTest(case=name):
                copy = self.copy_of(node, args)
                if wrapper:
                    copy.wrapper = wrapper(copy.netdir())
                if prepare:
                    prepare(copy.netdir())
                rc = copy.start(expect_ready=False)
                stderr = copy.proc.stderr.read()
                self.assertEqual(rc, 1, stderr)
                self.assertIn("Error: ", stderr)
                for text in says:
                    self.assertIn(text, stderr)
                if "wallet.dat, which the log found at the open names, is detached from it" not in copy.log():
                    self.assertNotEqual(log_files(copy), [])
                right = self.copy_of(copy)
                right.start()
                self.assert_whole(right, labels, txid)
                self.assertEqual(right.stop(), 0)
                self.assertEqual(log_files(right), [])

    def test_clean_runs_with_other_wallets_keep_a_killed_wallet_whole(self):
        # Killed while wallet.dat needs its log, then runs with other
        # wallets, salvages, kills, moves and failures: the open of each run
        # that finds the log detaches every file it names from it, or refuses
        # to start while one cannot be reached. Then the wallet has every
        # labelled address and the payment, and every clean shutdown that
        # could detach every file (the wallet's own first among them) leaves
        # no log. B.dat may be a copy of wallet.dat made before the kill,
        # which carries the wallet file's identity unless the node's backup
        # gave it one of its own: its run hands out an address with a label
        # of its own, which stays B.dat's alone.
        earlier = tempfile.TemporaryDirectory()
        self.addCleanup(earlier.cleanup)
        node, labels, txid = self.killed_while_the_wallet_needs_its_log(earlier.name)
        # A key pool of 2000 writes several log files: the first, which named
        # wallet.dat, is removed while the run goes on.
        B, C, BIG = ["-wallet=B.dat"], ["-wallet=C.dat"], ["-wallet=B.dat", "-keypool=2000"]

        def away(copy):
            os.rename(os.path.join(copy.netdir(), "wallet.dat"), os.path.join(copy.datadir, "away.dat"))

        def back(copy):
            os.rename(os.path.join(copy.datadir, "away.dat"), os.path.join(copy.netdir(), "wallet.dat"))

        def unmounted(copy):
            os.rename(os.path.join(copy.datadir, "disk"), os.path.join(copy.datadir, "unmounted"))

        def mounted(copy):
            os.rename(os.path.join(copy.datadir, "unmounted"), os.path.join(copy.datadir, "disk"))

        def loop(copy):
            wallet = os.path.join(copy.netdir(), "wallet.dat")
            os.rename(wallet, os.path.join(copy.datadir, "away.dat"))
            os.symlink(wallet + ".loop", wallet)
            os.symlink(wallet, wallet + ".loop")

        def unlooped(copy):
            wallet = os.path.join(copy.netdir(), "wallet.dat")
            os.remove(wallet + ".loop")
            os.remove(wallet)
            back(copy)

        def original_as_kept(copy):
            # The salvage's kept original, put back under another name.
            saved = [n for n in os.listdir(copy.netdir()) if re.fullmatch(r"wallet\.\d+\.bak", n)]
            self.assertEqual(len(saved), 1, os.listdir(copy.netdir()))
            os.rename(os.path.join(copy.netdir(), saved[0]), os.path.join(copy.netdir(), "kept.dat"))

        def log_says(*words):
            # The log must stay: encryption and backup of B say why, rather
            # than blame the disk.
            def check(copy):
                for method, param in [("encryptwallet", "Ferry-Orchard-3371"),
                                      ("backupwallet", os.path.join(copy.datadir, "b.bak"))]:
                    _, message = copy.error(method, param)
                    for word in words:
                        self.assertIn(word, message)
                    self.assertNotIn("disk full", message)
            return check

        # The detach of wallet.dat failed, or the found log's files could not be listed.
        log_must_stay = log_says("must stay for", "wallet.dat")
        log_unlisted = log_says("could not be listed")

        # B.dat's own label, handed out in one run and looked up in a later one.
        b_label = {}

        def label_b(copy):
            b_label[copy.datadir] = copy.call("getnewaddress", "B.dat's own")

        def b_whole(copy):
            self.assertEqual(copy.call("getaccount", b_label[copy.datadir]), "B.dat's own")

        def b_away(copy):
            os.remove(os.path.join(copy.netdir(), "B.dat"))

        def b_on_its_disk(copy):
            disk = os.path.join(copy.datadir, "diskB")
            os.mkdir(disk)
            os.rename(os.path.join(copy.netdir(), "B.dat"), os.path.join(disk, "B.dat"))
            os.symlink(os.path.join(disk, "B.dat"), os.path.join(copy.netdir(), "B.dat"))

        def b_unmounted(copy):
            os.rename(os.path.join(copy.datadir, "diskB"), os.path.join(copy.datadir, "diskB.unmounted"))

        def log_aside(copy):
            os.rename(os.path.join(copy.netdir(), "database"), os.path.join(copy.datadir, "database.aside"))

        def log_back(copy):
            # As the error advises: only while there is no log folder.
            self.assertFalse(os.path.exists(os.path.join(copy.netdir(), "database")))
            os.rename(os.path.join(copy.datadir, "database.aside"), os.path.join(copy.netdir(), "database"))

        def text_in_place(copy):
            away(copy)
            with open(os.path.join(copy.netdir(), "wallet.dat"), "w") as f:
                f.write("my notes, not a wallet\n" * 100)

        def own_file_gone(copy):
            os.remove(os.path.join(copy.netdir(), "wallet.dat"))
            back(copy)

        def fifo_in_place(copy):
            away(copy)
            os.mkfifo(os.path.join(copy.netdir(), "wallet.dat"))

        def link_the_log(copy):
            # A second name of the found log's first file shows its bytes
            # once the log's own name is gone.
            os.link(os.path.join(copy.netdir(), "database", "log.0000000001"), os.path.join(copy.datadir, "old-log"))

        def log_wiped(copy):
            # The log no file needs any more may hold plain keys: its bytes
            # are overwritten, not only its name removed.
            with open(os.path.join(copy.datadir, "old-log"), "rb") as f:
                data = f.read()
            self.assertTrue(data)
            self.assertEqual(data.count(0), len(data))

        b_keys = {}

        def dump_b(copy):
            dump = os.path.join(earlier.name, "b-keys-%d" % len(b_keys))
            copy.call("dumpwallet", dump)
            b_keys[copy.datadir] = secrets_in(dump)
            os.remove(dump)

        def no_plain_b_key(copy):
            self.assertTrue(b_keys[copy.datadir])
            self.assertEqual(files_holding(copy.datadir, b_keys[copy.datadir]), [])

        # The library writes its pages with plain writes. A run with B.dat,
        # traced on a copy alike, shows how many the recovery makes to
        # wallet.dat before the detach writes every page of it.
        traced = self.copy_of(node, B)
        trace = os.path.join(traced.datadir, "trace")
        wallet = os.path.join(traced.netdir(), "wallet.dat")
        traced.wrapper = ["strace", "-f", "-qq", "-o", trace, "-P", wallet, "-e", "trace=write", "env",
                          "LSAN_OPTIONS=detect_leaks=0"]
        traced.start()
        self.assertEqual(traced.stop(), 0)
        with open(trace) as f:
            writes = sum(1 for line in f if re.search(r"\bwrite\(", line))
        with open(wallet, "rb") as f:
            pages = os.path.getsize(wallet) // int.from_bytes(f.read(24)[20:24], "little")
        self.assertGreaterEqual(writes, pages)

        def every_write_of_the_detach(path):
            return at_call(["write"], path, "error=EIO", when="%d+" % (writes - pages + 1))

        def fail_the_detachs_opens(copy, only=False):
            # Every open of wallet.dat from its detach's own on (or, only, that
            # one) fails in this start. The detach opens it last in a start: after the check that
            # it can be read and written, the library's own open, counted on
            # a traced start of a copy alike.
            dry = self.copy_of(copy)
            dry.args = [{"-datadir": "-datadir=" + dry.datadir, "-rpcport": "-rpcport=%d" % dry.port}.get(
                arg.split("=")[0], arg) for arg in copy.args]
            path = os.path.realpath(os.path.join(dry.netdir(), "wallet.dat"))
            opens_trace = os.path.join(dry.datadir, "opens")
            dry.wrapper = ["strace", "-f", "-qq", "-o", opens_trace, "-P", path, "-e", "trace=open,openat", "env",
                           "LSAN_OPTIONS=detect_leaks=0"]
            dry.start()
            self.assertEqual(dry.stop(), 0)
            # The start's thread opens it first; strace counts each thread's calls apart.
            with open(opens_trace) as f:
                lines = [line for line in f if re.search(r"\bopen(at)?\(", line)]
            opens = [line for line in lines if line.split()[0] == lines[0].split()[0]]
            checks = [i for i, line in enumerate(opens) if "O_RDWR|O_CLOEXEC" in line]
            self.assertGreaterEqual(len(opens), checks[-1] + 2, opens)
            # The detach's own open is the library's first plain one right
            # after a check (a wallet the start loads is opened after others).
            detach = next(i for i in range(1, len(opens))
                          if "O_RDWR|O_CLOEXEC" in opens[i - 1] and re.search(r"O_RDWR\)", opens[i]))
            copy.wrapper = at_call(["open", "openat"], os.path.realpath(os.path.join(copy.netdir(), "wallet.dat")),
                                   "error=EIO", when="%d" % (detach + 1) if only else "%d+" % (checks[-1] + 2))

        def read_only(path):
            # The file bound read-only over itself, for the host alone.
            return ["unshare", "-m", "sh", "-c", 'p=$1; shift; mount --bind "$p" "$p" && '
                    'mount -o remount,bind,ro "$p" "$p" && exec "$@"', "sh", path]

        def write_bits(copy, on):
            path = os.path.realpath(os.path.join(copy.netdir(), "wallet.dat"))
            mode = stat.S_IMODE(os.stat(path).st_mode)
            os.chmod(path, mode | stat.S_IWUSR if on else mode & ~0o222)

        def first_read_of_the_log(path):
            return at_call(["openat", "open"], os.path.join(os.path.dirname(path), "database", "log.0000000001"),
                           "error=EIO", threads=False)

        row_starts = {}

        def keep_the_row_start(copy):
            kept = tempfile.TemporaryDirectory()
            self.addCleanup(kept.cleanup)
            shutil.copytree(copy.netdir(), kept.name, symlinks=True, dirs_exist_ok=True)
            row_starts[copy.datadir] = kept.name

        def first_page_detached(copy):
            # A clean run, then one killed whose writes reached later pages
            # of wallet.dat only: its first page carries no log position.
            # A write that takes a new page (a leaf split) notes it on the
            # first page, and whether the killed run's records split a leaf
            # is fixed by the keys the wallet derives next. Until none did,
            # both runs are done again from the row's first folder, the clean
            # one handing out one more address each time.
            killed = copy.args
            for extra in range(1, 21):
                positions = page_positions(os.path.join(copy.netdir(), "wallet.dat"))
                if positions[0][0] == 0 and max(positions)[0] > 0:
                    return
                shutil.rmtree(copy.netdir())
                shutil.copytree(row_starts[copy.datadir], copy.netdir(), symlinks=True)
                copy.args = [arg for arg in killed if arg != "-flushwallet=0"]
                copy.start()
                for _ in range(extra):
                    copy.call("getnewaddress")
                self.assertEqual(copy.stop(), 0)
                self.assertEqual(log_files(copy), [])
                copy.args = killed
                copy.start()
                pay_a_label(copy)
                copy.kill_host()
            self.fail("the killed run wrote the first page in each of 20 tries: %s" % positions)

        paid_later = {}

        def pay_a_label(copy):
            address = copy.call("getnewaddress", "paid later")
            coinbase = copy.call("testmine", 1, address)["blocks"][0]["hex"]
            paid_later[copy.datadir] = (address, chaintools.txid(chaintools.parse_block(bytes.fromhex(coinbase),
                                                                                        1)["tx"][0]))

        def paid_label_whole(copy):
            address, paid_txid = paid_later[copy.datadir]
            self.assertEqual(copy.call("getaccount", address), "paid later")
            self.assertEqual(copy.call("gettransaction", paid_txid)["txid"], paid_txid)

        unchanged = {}

        def log_aside_noting_the_wallet(copy):
            log_aside(copy)
            with open(os.path.join(copy.netdir(), "wallet.dat"), "rb") as f:
                unchanged[copy.datadir] = f.read()

        def untouched(copy):
            # The refusal came before any write to the file.
            with open(os.path.join(copy.netdir(), "wallet.dat"), "rb") as f:
                self.assertEqual(f.read(), unchanged[copy.datadir])

        def untouched_then_log_back(copy):
            untouched(copy)
            log_back(copy)

        def log_file_names(copy):
            return [os.path.join(copy.netdir(), folder, "log.%010d" % i)
                    for folder in ("database", "database.wiping") for i in range(1, 10)]

        def killed_in_the_wipe(copy):
            # Its first file overwritten, the kill comes as it is removed.
            copy.wrapper = at_call(["unlink", "unlinkat"], log_file_names(copy), "signal=KILL")

        def no_log_aside(copy):
            # Nothing of the old log is left where nothing names it.
            self.assertEqual([n for n in os.listdir(copy.netdir()) if n.startswith("database.")], [])

        def salvaged_original_as(name):
            def rename(copy):
                saved = [n for n in os.listdir(copy.netdir()) if re.fullmatch(r"wallet\.\d+\.bak", n)]
                self.assertEqual(len(saved), 1, os.listdir(copy.netdir()))
                os.rename(os.path.join(copy.netdir(), saved[0]), os.path.join(copy.netdir(), name))
            return rename

        def original_home_with_its_log(copy):
            # As the refusal says: the original under the name the log knows,
            # and the log kept aside back as the log folder.
            kept = [n for n in os.listdir(copy.netdir()) if re.fullmatch(r"database\.\d+\.bak", n)]
            self.assertEqual(len(kept), 1, os.listdir(copy.netdir()))
            self.assertFalse(os.path.exists(os.path.join(copy.netdir(), "database")))
            os.rename(os.path.join(copy.netdir(), "wallet.dat"), os.path.join(copy.datadir, "salvaged.dat"))
            os.rename(os.path.join(copy.netdir(), "orig.dat"), os.path.join(copy.netdir(), "wallet.dat"))
            os.rename(os.path.join(copy.netdir(), kept[0]), os.path.join(copy.netdir(), "database"))

        def cut_short(copy):
            # A copy of the wallet interrupted: its first pages only.
            away(copy)
            with open(os.path.join(copy.datadir, "away.dat"), "rb") as f:
                data = f.read()
            size = int.from_bytes(data[20:24], "little")
            with open(os.path.join(copy.netdir(), "wallet.dat"), "wb") as f:
                f.write(data[:size * (len(data) // size // 2)])

        as_found = {}

        def contents(copy):
            # The bytes of the log folder's files and of wallet.dat.
            folder = os.path.join(copy.netdir(), "database")
            paths = [os.path.join(folder, name) for name in log_files(copy)] + [
                os.path.join(copy.netdir(), "wallet.dat")]
            found = {}
            for path in paths:
                with open(path, "rb") as f:
                    found[path] = f.read()
            return found

        def cut_short_as_found(copy):
            cut_short(copy)
            as_found[copy.datadir] = contents(copy)

        def no_room_for_the_copy_of(path):
            # The copy of the file that checks whether the log completes it.
            return at_call(["write"], os.path.join(os.path.dirname(path), "database.wiping", "wallet.dat"),
                           "error=ENOSPC")

        def unchanged_and_no_copy_left(copy):
            self.assertEqual(contents(copy), as_found[copy.datadir])
            self.assertFalse(os.path.exists(os.path.join(copy.netdir(), "database.wiping")))

        def killed_recovering_the_copy_of(path):
            # The library's open of the copy, after the one that made it.
            return at_call(["open", "openat"], os.path.join(os.path.dirname(path), "database.wiping", "wallet.dat"),
                           "signal=KILL", when=2)

        def copies_left(copy):
            self.assertIn("wallet.dat", os.listdir(os.path.join(copy.netdir(), "database.wiping")))

        def unchanged_then_whole_back(copy):
            # The refusal changed nothing: the whole file put back gets every record.
            self.assertEqual(contents(copy), as_found[copy.datadir])
            own_file_gone(copy)

        def label_b_then_grow(copy):
            # B.dat grows last: its pages then carry positions far into the log.
            label_b(copy)
            copy.call("keypoolrefill", 400)

        def records_overwritten(fill):
            # 4 KiB of the log's records, past the log file's header, as a bad sector leaves them.
            def damage(copy):
                self.assertEqual(log_files(copy), ["log.0000000001"])
                self.assertGreater(max(page_positions(os.path.join(copy.netdir(), "B.dat"))), (1, 8192))
                with open(os.path.join(copy.netdir(), "database", "log.0000000001"), "r+b") as f:
                    f.seek(4096)
                    f.write(fill)
            return damage

        def last_log_file_ending_inside_its_last_record(copy):
            # As a kill between two writes of one record leaves a log file
            # the library could not make at its full size (a full disk): the
            # record's header whole, its body cut, nothing after.
            path = os.path.join(copy.netdir(), "database", log_files(copy)[-1])
            with open(path, "rb") as f:
                data = f.read()
            offset = last = 0
            while offset + 12 <= len(data) and int.from_bytes(data[offset + 4:offset + 8], "little"):
                last, offset = offset, offset + int.from_bytes(data[offset + 4:offset + 8], "little")
            length = int.from_bytes(data[last + 4:last + 8], "little")
            self.assertGreater(length, 13)
            os.truncate(path, last + 12 + (length - 12) // 2)

        def one_log_kept_aside(copy):
            kept = [n for n in os.listdir(copy.netdir()) if re.fullmatch(r"database\.\d+\.bak", n)]
            self.assertEqual(len(kept), 1, os.listdir(copy.netdir()))
            self.assertIn(kept[0], copy.stderr_text)
            return os.path.join(copy.netdir(), kept[0])

        def records(data):
            # The (offset, length) of each record of a log file, from its
            # first, read by their headers (the offset of the one before,
            # the length, a checksum), up to the first that is none.
            found, offset = [], 0
            while offset + 12 <= len(data):
                length = int.from_bytes(data[offset + 4:offset + 8], "little")
                if length < 12 or offset + length > len(data):
                    break
                found.append((offset, length))
                offset += length
            return found

        def digests(folder):
            found = {}
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    found[name] = hashlib.sha256(f.read()).hexdigest()
            return found

        def killed_at_the_third_log_files_writes(path):
            # Each commit writes what the log holds past the last: the kill
            # comes with some KiB of records in the third file.
            return at_call(["write", "pwrite64"], os.path.join(os.path.dirname(path), "database", "log.0000000003"),
                           "signal=KILL", when=100)

        def label_b_then_killed_refilling(copy):
            label_b(copy)
            with self.assertRaises((OSError, http.client.HTTPException)):
                copy.call("keypoolrefill", 3000)

        def last_files_first_block_zeroed(copy):
            # A lost block at the start of the last of several log files.
            names = log_files(copy)
            self.assertGreaterEqual(len(names), 3, names)
            with open(os.path.join(copy.netdir(), "database", names[-1]), "r+b") as f:
                self.assertTrue(any(f.read()[4096:]))
                f.seek(0)
                f.write(bytes(4096))
            as_found[copy.datadir] = digests(os.path.join(copy.netdir(), "database"))

        def kept_as_found(copy):
            # The warning names the copy, which holds each log file as it
            # was before the recovery; nothing else of the log is kept.
            kept = one_log_kept_aside(copy)
            self.assertIn('kept aside, as it was found, as "%s"' % kept, copy.stderr_text)
            self.assertEqual(digests(kept), as_found[copy.datadir])

        def no_room_for_the_copy_as_found(path):
            return at_call(["write"], os.path.join(os.path.dirname(path), "database.wiping", "log.0000000002"),
                           "error=ENOSPC")

        def log_as_found_and_no_copy_left(copy):
            self.assertEqual(digests(os.path.join(copy.netdir(), "database")), as_found[copy.datadir])
            self.assertEqual([n for n in os.listdir(copy.netdir()) if n.startswith("database.")], [])

        def label_b_grow_then_relabel(copy):
            # After the refill, writes that change one record in place (no
            # page taken, so the first page, which notes that, stays as the
            # refill left it), each completed in the file by the checkpoint
            # that follows it.
            label_b_then_grow(copy)
            for i in range(100):
                copy.call("setaccount", b_label[copy.datadir], "relabelled %s" % "ab"[i % 2])

        def log_cut_before_bs_last_writes(copy):
            # The log's tail lost at the end of a transaction's commit
            # record, 8 KiB before the furthest position B.dat's pages carry,
            # past the one its first page carries: it ends cleanly, before
            # what last wrote B.dat, and its recovery undoes nothing.
            positions = page_positions(os.path.join(copy.netdir(), "B.dat"))
            last = max(positions)
            path = os.path.join(copy.netdir(), "database", "log.%010d" % last[0])
            with open(path, "r+b") as f:
                data = f.read()
                # A record's type is the first word after its header; 10 is a commit.
                cut = max(offset + length for offset, length in records(data)
                          if (last[0], offset) >= positions[0] and offset + length <= last[1] - 8192 and
                          data[offset + 12:offset + 16] == (10).to_bytes(4, "little"))
                f.seek(cut)
                f.write(bytes(len(data) - cut))
            self.assertEqual(log_files(copy)[-1], os.path.basename(path))
            as_found[copy.datadir] = digests(os.path.join(copy.netdir(), "database"))

        def records_zeroed_before_bs_first_page(copy):
            # A lost block of the log before the position B.dat's first page
            # carries: its recovery, which stops at the damage, cannot open
            # B.dat, and fails.
            first = page_positions(os.path.join(copy.netdir(), "B.dat"))[0]
            self.assertEqual(log_files(copy)[-1], "log.%010d" % first[0])
            self.assertGreater(first[1], 3 * 4096)
            with open(os.path.join(copy.netdir(), "database", log_files(copy)[-1]), "r+b") as f:
                f.seek((first[1] // 4096 - 1) * 4096)
                f.write(bytes(4096))
            as_found[copy.datadir] = digests(os.path.join(copy.netdir(), "database"))

        def b_refused_for_the_log_kept(copy):
            kept = one_log_kept_aside(copy)
            self.assertIn('B.dat" was last written with a wallet log that a start could not recover from whole and '
                          'kept aside as "%s"' % kept, copy.stderr_text)
            return kept

        def b_refused_naming_the_log_kept(copy):
            b_refused_for_the_log_kept(copy)
            kept_as_found(copy)

        def bytes_past_the_last_record(copy):
            # 4 KiB of other bytes from the first 4 KiB boundary past the
            # last record's header room, as a bad sector leaves them.
            path = os.path.join(copy.netdir(), "database", log_files(copy)[-1])
            with open(path, "r+b") as f:
                data = f.read()
                end = sum(records(data)[-1])
                f.seek((end + 12 + 4095) // 4096 * 4096)
                f.write(hashlib.sha256(b"bad sector").digest() * 128)

        def b_keys_kept(copy):
            self.assertTrue(copy.call("validateaddress", b_label[copy.datadir])["ismine"])

        def detached_late_then_grown(copy):
            # The open could not detach wallet.dat; the run's backup, which
            # writes the file out whole first, does. From then on the library
            # removes the log files no recovery needs, the found log's among
            # them, as the log grows.
            self.assertIn("detaching wallet.dat, which the log found at the open names", copy.log())
            found = log_files(copy)[0]
            copy.call("backupwallet", os.path.join(copy.datadir, "late.bak"))
            self.assertIn("wallet.dat, which the log found at the open names, is detached from it by its write-out",
                          copy.log())
            copy.call("keypoolrefill", 3000)
            self.assertNotIn(found, log_files(copy))

        def encrypted_until_the_wipe_of_its_log(copy):
            # The encryption's rewrite is renamed over wallet.dat; the kill
            # comes as the wipe of the log, which holds the old plain keys,
            # begins (its rename).
            dump_b(copy)
            encryption_killed(copy)

        def encryption_killed(copy):
            # The wrapper kills the host before the encryption answers.
            with self.assertRaises((OSError, http.client.HTTPException)):
                copy.call("encryptwallet", "Ferry-Orchard-3371")

        def killed_at_the_log_folders_rename(path):
            return at_call(RENAMES, os.path.join(os.path.dirname(path), "database"), "signal=KILL")

        def killed_at_the_rewrites_rename(path):
            # The rename of the rewrite's new file over wallet.dat (the
            # library creates that file under a name of its own, renamed
            # to the rewrite's first).
            return at_call(RENAMES, path + ".rewrite", "signal=KILL")

        def encryptions_log_kept_aside_with_plain_keys(copy):
            kept = [n for n in os.listdir(copy.netdir()) if re.fullmatch(r"database\.\d+\.bak", n)]
            self.assertEqual(len(kept), 1, os.listdir(copy.netdir()))
            self.assertTrue(files_holding(os.path.join(copy.netdir(), kept[0]), b_keys[copy.datadir]))
            self.assertTrue(os.path.exists(os.path.join(copy.netdir(), "wallet.dat.rewrite")))

        def a_folder_under_the_wipes_working_name(copy):
            os.makedirs(os.path.join(copy.netdir(), "database.wiping", "b-folder", "mine"))

        def a_folder_in_the_log(copy):
            os.makedirs(os.path.join(copy.netdir(), "database", "a-folder", "mine"))
            link_the_log(copy)

        def folders_in_the_log_and_its_working_name(copy):
            # The log folder cannot be renamed to wipe it: it is wiped where
            # it is, and what is left there is no log a start loops on.
            a_folder_in_the_log(copy)
            os.makedirs(os.path.join(copy.netdir(), "database.wiping", "b-folder", "mine"))

        def a_fifo_in_the_log(copy):
            # A FIFO holds no bytes to wipe, and no writer its open could wait for.
            os.mkfifo(os.path.join(copy.netdir(), "database", "a-fifo"))

        def odd_page_size(copy):
            # wallet.dat's first page as it was, but for a page size the
            # library never makes.
            away(copy)
            with open(os.path.join(copy.datadir, "away.dat"), "rb") as f:
                data = bytearray(f.read())
            data[20:24] = (3000).to_bytes(4, "little")
            with open(os.path.join(copy.netdir(), "wallet.dat"), "wb") as f:
                f.write(data)
            unchanged[copy.datadir] = bytes(data)

        copied_address = {}

        def backup_then_copy_as_a_file_manager_would(copy):
            # The node's backup, then a labelled address handed out and the
            # file copied at once, while the run's log holds what it wrote.
            copy.call("backupwallet", os.path.join(copy.datadir, "node.bak"))
            copied_address[copy.datadir] = copy.call("getnewaddress", "copied")
            shutil.copy(os.path.join(copy.netdir(), "wallet.dat"), os.path.join(copy.datadir, "copied.dat"))

        def copy_put_back(copy):
            shutil.copy(os.path.join(copy.datadir, "copied.dat"), os.path.join(copy.netdir(), "wallet.dat"))

        def copied_key_without_its_label(copy):
            address = copied_address[copy.datadir]
            self.assertTrue(copy.call("validateaddress", address)["ismine"])
            self.assertEqual(copy.call("getaccount", address), "")

        def backup_put_back(copy):
            shutil.copy(os.path.join(copy.datadir, "node.bak"), os.path.join(copy.netdir(), "wallet.dat"))

        # Each step: options, how the run ends ("stop", "encrypt", "kill",
        # "refused": the start is refused naming wallet.dat, and the log is
        # left as it was, "fails": the start fails, "dies": the wrapper
        # kills the host before it is ready, "dies running": while it runs,
        # "dies at stop": at its clean stop, or "salvage": a salvage of a file
        # that may meet damage, then a stop), what is done to the files
        # before it starts, while it runs and after it ended (a refused or
        # failed start's stderr_text is what it said), a wrapper given
        # wallet.dat's path, whether the log stays after a clean stop, and
        # what a refused or failed start says besides, and does not say.
        Step = collections.namedtuple("Step", "args end before during after wrapper log_stays says says_not",
                                      defaults=("stop", None, None, None, None, False, (), ()))
        # Root writes a file whatever its mode: for root the file is bound
        # read-only (EROFS), for a normal user its mode allows only reading
        # (EACCES).
        read_only_step = (Step(B, "refused", wrapper=read_only, says=("make the file writable",)) if os.geteuid() == 0
                          else Step(B, "refused", before=lambda copy: write_bits(copy, False),
                                    after=lambda copy: write_bits(copy, True), says=("make the file writable",)))
        # What the refusal's way out costs, and what a file it cost says.
        COST = ("move the folder", "then lacks them for good", "only through a salvage (-salvagewallet)")
        LOG_AWAY = ("Error loading wallet.dat", "was last written with a wallet log that is not in",
                    "put the folder that was moved aside back", "-salvagewallet")
        # A log kept aside that the start could not recover whole, and what
        # the file it could not complete needs.
        UNRECOVERED = ("could not be recovered whole", "only a salvage", "-salvagewallet")
        # A salvage of a file whose pages are as a kill or a running node left
        # them may meet damage it cannot read past (it depends on where the
        # random keys fell): it then fails the start, and says what replaced
        # the file and where the original is.
        SALVAGED_PAST_DAMAGE = ("corrupt, salvage failed. The salvage met damage it could not read past; what it "
                                "could read replaced ", ", which the next start opens. Original ", " saved as wallet.")
        COPIED_WHILE_RUNNING = LOG_AWAY[:2] + ("or is this file a copy made while the node ran?",
                                               "put a backup the node made", "-salvagewallet")
        cases = [
            ("the wallet's own run", [], False, []),
            ("one run with B.dat", [Step(B, before=link_the_log, after=log_wiped)], False, []),
            ("two runs with B.dat", [Step(B), Step(B)], False, []),
            ("B.dat, then C.dat", [Step(B), Step(C)], False, []),
            ("one run with B.dat, which it encrypts", [Step(B, "encrypt")], False, []),
            ("one run with B.dat that outgrows a log file", [Step(BIG)], False, []),
            ("one run with B.dat, the wallet kept elsewhere through a link", [Step(B)], True, []),
            ("an earlier backup run as another wallet after a kill", [Step(B)], False, [], "backupwallet"),
            ("an earlier file copy run as another wallet after a kill", [Step(B)], False, [], "file copy"),
            ("a killed run with B.dat that outgrows a log file, then a clean one",
             [Step(BIG, "kill"), Step(B)], False, []),
            # The log's ordinary end, where a kill cut its last record short:
            # nothing is kept aside.
            ("the killed run's last log file ending inside its last record",
             [Step([], before=last_log_file_ending_inside_its_last_record, after=no_log_aside,
                   says_not=("Warning", "kept aside"))], False, []),
            ("a salvage, then its kept original as the wallet",
             [Step(["-salvagewallet"]), Step(["-wallet=kept.dat"], before=original_as_kept)], False,
             ["-wallet=kept.dat"]),
            ("wallet.dat away at B's open", [Step(B, "refused", before=away), Step(B, before=back)], False, []),
            ("wallet.dat away during B's run", [Step(B, before=None, during=away), Step(B, before=back)], False, []),
            ("wallet.dat's disk not mounted at B's open",
             [Step(B, "refused", before=unmounted), Step(B, before=mounted)], True, []),
            ("wallet.dat a loop of links at B's open",
             [Step(B, "refused", before=loop), Step(B, before=unlooped)], False, []),
            ("wallet.dat a FIFO at B's open",
             [Step(B, "refused", before=fifo_in_place, says=("is no file",) + COST), Step(B, before=own_file_gone)],
             False, []),
            ("wallet.dat read-only at B's open", [read_only_step], False, []),
            ("a text file of the user's at wallet.dat's name at B's open, then B encrypted",
             [Step(B, "refused", before=text_in_place, says=("is not the wallet file the log holds records for",)),
              Step(B, "encrypt", before=own_file_gone, during=dump_b, after=no_plain_b_key)], False, []),
            ("every write of wallet.dat failing in B's run",
             [Step(B, during=log_must_stay, wrapper=every_write_of_the_detach, log_stays=True)], False, []),
            # Then the encryption's rewrite, tried again at the next start,
            # says why it cannot be done.
            ("every open of wallet.dat from its detach's own on failing at B's open, then wallet.dat away",
             [Step(B, before=fail_the_detachs_opens, during=lambda copy: (away(copy), log_must_stay(copy)),
                   after=back, log_stays=True),
              Step(B, before=fail_the_detachs_opens, log_stays=True,
                   says=("Warning: The wallet is encrypted", "must stay for", "wallet.dat"))], False, []),
            ("the log unreadable when B's open first lists its files",
             [Step(B, during=log_unlisted, wrapper=first_read_of_the_log, log_stays=True)], False, []),
            # Killed runs with different wallets: each open that detached
            # every file the log it found names began a fresh log, so a
            # file no later run wrote never holds a start up.
            ("a killed run with B.dat, then wallet.dat away at B's next start",
             [Step(B, "kill", during=label_b), Step(B, before=away, during=b_whole, after=back)], False, []),
            ("a killed run with B.dat, then wallet.dat's disk not mounted at B's next start",
             [Step(B, "kill", during=label_b), Step(B, before=unmounted, during=b_whole, after=mounted)], True, []),
            ("a killed run with B.dat, a killed run with the wallet, then B.dat deleted",
             [Step(B, "kill", during=label_b), Step([], "kill", after=b_away)], False, []),
            ("a killed run with B.dat, a killed run with the wallet, then B.dat's disk not mounted",
             [Step(B), Step(B, "kill", before=b_on_its_disk, during=label_b), Step([], "kill", after=b_unmounted)],
             False, []),
            # A log that names files of two runs: the way out costs both.
            ("a killed run with B.dat whose open could not detach wallet.dat, then wallet.dat away",
             [Step(B, "kill", before=fail_the_detachs_opens, during=label_b),
              Step(B, "refused", before=away, says=COST + ("and so does", "B.dat\", which the log holds records of")),
              Step(B, before=back, during=b_whole)], False, []),
            # A file the log names that a clean stop detached lacks nothing:
            # the way out does not cost it.
            ("a run with B.dat whose open could not detach wallet.dat, then wallet.dat away",
             [Step(B, before=fail_the_detachs_opens, log_stays=True),
              Step(B, "refused", before=away, says=COST, says_not=("and so does",)), Step(B, before=back)],
             False, []),
            # The refusal's way out, followed, and the way back it then gives.
            ("wallet.dat's disk not mounted at B's open, the log moved aside, then put back",
             [Step(B, "refused", before=unmounted, says=COST), Step(B, before=log_aside, after=mounted),
              Step([], "fails", says=LOG_AWAY, after=log_back)], True, []),
            # Only later pages of the file written with the log moved aside:
            # refused before any write, and whole with the log put back.
            ("a clean run, a killed one writing later pages only, then the log moved aside and put back",
             [Step([], before=keep_the_row_start),
              Step(["-flushwallet=0"], "kill", during=pay_a_label, after=first_page_detached),
              Step([], "fails", before=log_aside_noting_the_wallet, says=LOG_AWAY, after=untouched_then_log_back),
              Step([], during=paid_label_whole)], False, []),
            # A kill in the wipe of the log no file needs any more: the next
            # start finishes it, and an encryption leaves no plain key.
            ("a kill in the wipe of the found log at B's open, then the wallet encrypted",
             [Step(B, "dies", before=killed_in_the_wipe),
              Step([], "encrypt", during=lambda copy: (no_log_aside(copy), dump_b(copy)), after=no_plain_b_key)],
             False, []),
            ("a kill in the wipe of the log at B's clean stop, then the wallet encrypted",
             [Step(B), Step(B, "dies at stop", before=killed_in_the_wipe),
              Step([], "encrypt", during=lambda copy: (no_log_aside(copy), dump_b(copy)), after=no_plain_b_key)],
             False, []),
            # The log then names wallet.dat under the identity of the file the
            # rewrite replaced: its records are spent, not left out.
            ("an encryption killed as the wipe of its log begins",
             [Step([]), Step([], "dies running", wrapper=killed_at_the_log_folders_rename,
                             during=encrypted_until_the_wipe_of_its_log),
              Step([], during=no_log_aside, after=no_plain_b_key)], False, []),
            # A wipe that cannot finish is told, and spares no file it can wipe.
            ("a folder of the user's in the log folder at B's open",
             [Step(B, before=a_folder_in_the_log, after=log_wiped, says=("could not be wiped whole",
                                                                         "database.wiping"))], False, []),
            ("a folder of the user's in the log folder and under its wipe's working name at B's open",
             [Step(B, before=folders_in_the_log_and_its_working_name, after=log_wiped,
                   says=("could not be wiped whole", "database.wiping", "moved aside to"))], False, []),
            # The salvage's way out, the kept original, the log put back:
            # the records for the original are kept aside, not destroyed, and
            # the original under its logged name with them is whole.
            ("the log moved aside, a salvage, its original opened under a new name, then the log put back",
             [Step([], "fails", before=log_aside, says=LOG_AWAY), Step(["-salvagewallet"], "salvage"),
              Step(["-wallet=orig.dat"], "fails", before=salvaged_original_as("orig.dat"),
                   says=("Error loading orig.dat",) + LOG_AWAY[1:], after=log_back),
              Step(["-wallet=orig.dat"], "fails", says=("This start kept the log it found aside as",
                                                        "was kept aside as", "wallet.dat\" that were written for"),
                   after=original_home_with_its_log)], False, []),
            ("the open's detach of wallet.dat failing once, then the wallet's own run",
             [Step([], before=lambda copy: fail_the_detachs_opens(copy, only=True), during=detached_late_then_grown)],
             False, []),
            ("wallet.dat cut short at B's open",
             [Step(B, "refused", before=cut_short, says=("it lacks pages (a copy cut short?)",)),
              Step(B, before=own_file_gone)], False, []),
            # Its records are in the log only: the refusal leaves the log and
            # the file as they were, and the whole file put back gets them.
            ("a payment mined last in a killed run, then wallet.dat cut short at the next start, then put back whole",
             [Step(["-flushwallet=0"], "kill", during=pay_a_label),
              Step([], "refused", before=cut_short_as_found, after=unchanged_then_whole_back,
                   says=("it lacks pages (a copy cut short?)", "Nothing was changed")),
              Step([], during=paid_label_whole)], False, []),
            # A copy without room is the disk's to blame, not the file's.
            ("wallet.dat cut short at B's open, with no room for the copy that checks it",
             [Step(B, "fails", before=cut_short_as_found, wrapper=no_room_for_the_copy_of,
                   says=("is full", "Nothing was moved or deleted"), says_not=("lacks pages",),
                   after=unchanged_and_no_copy_left),
              Step(B, "refused", says=("it lacks pages (a copy cut short?)",), after=unchanged_then_whole_back),
              Step(B)], False, []),
            # What the kill left, keys in the clear among it, the next start wipes.
            ("wallet.dat cut short at B's open, killed while the copy that checks it is recovered",
             [Step(B, "dies", before=cut_short_as_found, wrapper=killed_recovering_the_copy_of),
              Step(B, "refused", before=copies_left, says=("it lacks pages (a copy cut short?)",),
                   after=lambda copy: (unchanged_and_no_copy_left(copy), unchanged_then_whole_back(copy))),
              Step(B)], False, []),
            # The log kept aside then holds the encryption's spent records,
            # the plain keys among them: whichever start finishes the rewrite
            # wipes it, and the keep-aside blames no backup.
            ("an encryption killed as the wipe of its log begins, then the next start killed at its rewrite's rename",
             [Step([]), Step([], "dies running", wrapper=killed_at_the_log_folders_rename,
                             during=encrypted_until_the_wipe_of_its_log),
              Step([], "dies", wrapper=killed_at_the_rewrites_rename,
                   says=("the encryption of", "spent records, which hold keys in the clear"),
                   says_not=("a backup or a salvaged file",), after=encryptions_log_kept_aside_with_plain_keys),
              Step([], during=no_log_aside, after=no_plain_b_key)], False, []),
            # The log kept aside then holds the records the next start wrote
            # in the file its rewrite replaced: spent too, told so, and wiped.
            ("an encryption killed in the wipe of its log, then the next start killed as the wipe of its log begins",
             [Step([]), Step([], "dies running", before=killed_in_the_wipe, during=encrypted_until_the_wipe_of_its_log),
              Step([], "dies", wrapper=killed_at_the_log_folders_rename),
              Step([], says=("an earlier start wrote in", "before the rewrite that finishes its encryption",
                             "spent records"),
                   says_not=("a backup or a salvaged file",),
                   after=lambda copy: (no_log_aside(copy), no_plain_b_key(copy)))], False, []),
            # A leftover the encryption's wipe cannot finish is named, not
            # blamed on the disk.
            ("a folder of the user's under the wipe's working name, then B encrypted",
             [Step(B, "encrypt", before=a_folder_under_the_wipes_working_name,
                   says=("Old unencrypted keys may remain in", "database.wiping"))], False, []),
            # A salvage asked for names the whole plain original it keeps,
            # and so does the encryption that follows.
            ("a salvage, the wallet encrypted, then its kept original as the wallet",
             [Step(["-salvagewallet"], says=("Wallet file salvaged, as -salvagewallet asked!", "saved as wallet.")),
              Step([], "encrypt", says=("Unencrypted keys remain in", ".bak\", the original wallet files that "
                                        "salvages saved")),
              Step(["-wallet=kept.dat"], before=original_as_kept)], False, ["-wallet=kept.dat"]),
            # So does the start that finishes an encryption a kill cut short
            # before it answered.
            ("a salvage, then an encryption killed at its rewrite's rename",
             [Step(["-salvagewallet"]),
              Step([], "dies running", wrapper=killed_at_the_rewrites_rename, during=encryption_killed),
              Step([], says=("The wallet's encryption, which a stop had cut short, is now finished.",
                             "Unencrypted keys remain in", ".bak\", the original wallet files that salvages saved")),
              Step(["-wallet=kept.dat"], before=original_as_kept)], False, ["-wallet=kept.dat"]),
            # The log of the run itself, which no file needs after its clean stop.
            ("one run with B.dat, its own log linked",
             [Step(B, during=link_the_log, after=log_wiped)], False, []),
            # Neither the open's wipe of the found log nor the clean stop's waits.
            ("a FIFO in the log folder at B's open and at its clean stop",
             [Step(B, before=a_fifo_in_the_log, during=a_fifo_in_the_log)], False, []),
            ("wallet.dat beginning as a wallet database of a page size the library never makes at B's open",
             [Step(B, "refused", before=odd_page_size, after=untouched,
                   says=("is not the wallet file the log holds records for: no wallet database begins it",)),
              Step(B, before=own_file_gone)], False, []),
            # README's restore: a copy made while the node ran is refused and
            # opens only through a salvage, with its keys; the node's backup
            # restores the wallet whole.
            ("a copy of wallet.dat made while the node ran, put back, salvaged, then the node's backup put back",
             [Step(["-flushwallet=0"], during=backup_then_copy_as_a_file_manager_would, after=copy_put_back),
              Step([], "fails", says=COPIED_WHILE_RUNNING),
              Step(["-salvagewallet"], "salvage", during=copied_key_without_its_label, after=backup_put_back)],
             False, []),
        ] + [
            # The log is kept, not wiped; B.dat, whose pages went past the
            # damage, opens through a salvage, with its keys.
            ("a killed run with B.dat, then 4 KiB of its log's records overwritten with %s" % name,
             [Step(B + ["-flushwallet=0"], "kill", during=label_b_then_grow, after=records_overwritten(fill)),
              Step(B, "fails", says=UNRECOVERED, says_not=("Was that folder moved aside", "that was moved aside back"),
                   after=one_log_kept_aside),
              Step(B + ["-salvagewallet"], "salvage", during=b_keys_kept)], False, [])
            for name, fill in [("zeros", bytes(4096)), ("other bytes", hashlib.sha256(b"bad sector").digest() * 128)]
        ] + [
            # The recovery changes what lies past the damage: the log is
            # copied aside first, as found, and a full disk that fails the
            # copy fails the start, the log as it was.
            ("a run with B.dat killed refilling 3000 keys, then the last log file's first 4 KiB zeroed",
             [Step(B + ["-flushwallet=0"], "dies running", wrapper=killed_at_the_third_log_files_writes,
                   during=label_b_then_killed_refilling),
              Step([], "fails", before=last_files_first_block_zeroed, wrapper=no_room_for_the_copy_as_found,
                   says=("is full", "Nothing was moved or deleted"), after=log_as_found_and_no_copy_left),
              Step([], says=("could not be recovered whole", "kept aside, as it was found, as"),
                   after=kept_as_found)], False, []),
            # B.dat, past the end of the log, is not detached: refused at
            # that start and the next, each naming the log kept aside.
            ("a killed run with B.dat, then its log cut at a record's end before B.dat's last writes",
             [Step(B + ["-flushwallet=0"], "kill", during=label_b_grow_then_relabel,
                   after=log_cut_before_bs_last_writes),
              Step(B, "fails", says=UNRECOVERED + ('B.dat" was last written with records it could not give',),
                   after=b_refused_naming_the_log_kept),
              Step(B, "fails", says=("only a salvage remains",), says_not=("Was that folder moved aside",),
                   after=b_refused_for_the_log_kept),
              Step(B + ["-salvagewallet"], "salvage", during=b_keys_kept)], False, []),
            # The recovery fails: the log it may have changed goes, and the
            # copy made as found is the one folder kept, and named.
            ("a killed run with B.dat, then 4 KiB of its log zeroed before the position B.dat's first page carries",
             [Step(B + ["-flushwallet=0"], "kill", during=label_b_grow_then_relabel,
                   after=records_zeroed_before_bs_first_page),
              Step(B, "fails", says=("could not be recovered from", "only a salvage"), after=kept_as_found),
              Step(B + ["-salvagewallet"], "salvage", during=b_keys_kept)], False, []),
            # Nothing past the last record was lost: B.dat opens whole, and
            # no salvage is spoken of.
            ("a killed run with B.dat, then 4 KiB of other bytes past its log's last record",
             [Step(B + ["-flushwallet=0"], "kill", during=label_b, after=bytes_past_the_last_record),
              Step(B, during=b_whole, says=("could not be recovered whole",
                                            "Each wallet file it names before the damage opens without those"),
                   says_not=("salvage",))], False, []),
        ]
        def told(step, text):
            # What a step's start says, and does not say.
            for words in step.says:
                self.assertIn(words, text)
            for words in step.says_not:
                self.assertNotIn(words, text)

        for name, steps, linked, final, *copied in cases:
            copied = copied[0] if copied else None
            with self.subTest(case=name):
                copy = self.copy_of(node)
                wallet = os.path.join(copy.netdir(), "wallet.dat")
                disk = os.path.join(copy.datadir, "disk")
                if linked:
                    os.mkdir(disk)
                    os.rename(wallet, os.path.join(disk, "kept.dat"))
                    os.symlink(os.path.join(disk, "kept.dat"), wallet)
                if copied:
                    shutil.copy(os.path.join(earlier.name, copied), os.path.join(copy.netdir(), "B.dat"))
                own = copy.args
                for step in steps:
                    copy.args = own + step.args
                    copy.wrapper = step.wrapper(os.path.realpath(wallet)) if step.wrapper else []
                    if step.before:
                        step.before(copy)
                    if step.end == "dies":
                        self.assertNotEqual(copy.start(expect_ready=False), 0)
                        self.assertNotIn("init ok", copy.stdout_lines)
                        told(step, copy.proc.stderr.read())
                        if step.after:
                            step.after(copy)
                        continue
                    if step.end in ("refused", "fails"):
                        logs = log_files(copy)
                        self.assertEqual(copy.start(expect_ready=False), 1)
                        stderr = copy.stderr_text = copy.proc.stderr.read()
                        told(step, stderr)
                        if step.end == "refused":
                            self.assertIn("Error: The wallet's log", stderr)
                            self.assertIn("wallet.dat", stderr)
                            self.assertEqual(log_files(copy), logs)
                        if step.after:
                            step.after(copy)
                        continue
                    if step.end != "salvage":
                        copy.start()
                    elif copy.start_either() is not None:
                        # The next start opens what it read.
                        told(Step([], says=SALVAGED_PAST_DAMAGE), copy.proc.stderr.read())
                        copy.args = own + [arg for arg in step.args if arg != "-salvagewallet"]
                        copy.start()
                    if step.during:
                        step.during(copy)
                    if step.args is BIG:
                        self.assertNotIn("log.0000000001", log_files(copy))
                    if copied:
                        address = copy.call("getnewaddress", "B.dat's own")
                    if step.end == "dies running":
                        self.assertNotEqual(copy.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
                        continue
                    if step.end == "dies at stop":
                        copy.proc.stdin.write("stop\n")
                        copy.proc.stdin.flush()
                        self.assertNotEqual(copy.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
                        self.assertNotIn("shutdown done", copy.stdout_lines)
                        continue
                    if step.end == "kill":
                        copy.kill_host()
                        if step.after:
                            step.after(copy)
                        continue
                    answer = ""
                    if step.end == "encrypt":
                        answer = copy.call("encryptwallet", "Ferry-Orchard-3371")
                        self.assertTrue(answer.startswith("wallet encrypted;"), answer)
                        self.assertEqual(copy.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
                    else:
                        self.assertEqual(copy.stop(), 0)
                    self.assertEqual(log_files(copy) != [], step.log_stays)
                    # An encryption says it in its answer.
                    for words in step.says:
                        self.assertIn(words, copy.stderr_text + answer)
                    if step.after:
                        step.after(copy)
                copy.args = own + final
                copy.wrapper = []
                copy.start()
                self.assert_whole(copy, labels, txid)
                if copied:
                    self.assertEqual(copy.call("getaccount", address), labels.get(address, ""))
                self.assertEqual(copy.stop(), 0)
                self.assertEqual(log_files(copy), [])
                if linked:
                    self.assertEqual(os.readlink(wallet), os.path.join(disk, "kept.dat"))
                if copied:
                    copy.args = own + B
                    copy.start()
                    self.assertEqual(copy.call("getaccount", address), "B.dat's own")
                    self.assertEqual(copy.stop(), 0)

    def test_a_log_the_node_cannot_recover_from_is_named(self):
        # Killed while wallet.dat needs its log, then the log is damaged: the
        # start moves it aside and names where; wallet.dat, which lacks what
        # only that log held, is told that only a salvage remains. A FIFO
        # among the log's files holds up neither the read of every file for
        # the disk's error nor the move. The encryption of another wallet
        # names the folder too, as it holds keys in the clear. The library
        # loses the regions of an open that failed on a damaged log: that
        # known loss is suppressed.
        node, _, _ = self.killed_while_the_wallet_needs_its_log()
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wallet", "lsan_damaged_log.supp")
        copy = self.copy_of(node, env={
            "ASAN_OPTIONS": "detect_leaks=1:strict_string_checks=1:fast_unwind_on_malloc=0",
            "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % supp})
        for name in log_files(copy):
            with open(os.path.join(copy.netdir(), "database", name), "r+b") as f:
                f.write(b"\x5a" * 4096)
        os.mkfifo(os.path.join(copy.netdir(), "database", "a-fifo"))
        self.assertEqual(copy.start(expect_ready=False), 1)
        stderr = copy.proc.stderr.read()
        aside = [n for n in os.listdir(copy.netdir()) if re.fullmatch(r"database\.\d+\.bak", n)]
        self.assertEqual(len(aside), 1, os.listdir(copy.netdir()))
        for words in ["so it was moved aside to", "could not recover from whole and kept aside as",
                      "only a salvage remains", aside[0]]:
            self.assertIn(words, stderr)
        copy.args.append("-wallet=B.dat")
        copy.start()
        answer = copy.call("encryptwallet", "Ferry-Orchard-3371")
        self.assertTrue(answer.startswith("wallet encrypted;"), answer)
        self.assertIn("Old unencrypted keys may remain in", answer)
        self.assertIn(aside[0], answer)
        self.assertEqual(copy.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)

    def test_a_backup_restored_over_a_killed_wallet_is_the_backup(self):
        # The README's restore after a node that did not stop cleanly: the
        # node's backup, made before the kill, is copied over the wallet
        # file. The log's records are for the file it replaced: the wallet
        # opens as the backup was made, without a salvage, and takes none of
        # them (no label handed out after the backup, nor the payment: the
        # block that paid went with the kill, so no rescan finds it).
        earlier = tempfile.TemporaryDirectory()
        self.addCleanup(earlier.cleanup)
        node, labels, txid = self.killed_while_the_wallet_needs_its_log(earlier.name)
        shutil.copy(os.path.join(earlier.name, "backupwallet"), os.path.join(node.netdir(), "wallet.dat"))
        since = node.log_size()
        node.start()
        self.assertNotIn("corrupt", node.log(since))
        self.assertEqual(node.call("getblockcount"), 0)
        self.assertEqual(len(node.call("getaddressesbyaccount", "in the backup")), 1)
        for address in labels:
            self.assertEqual(node.call("getaccount", address), "")
        self.assertEqual(node.error("gettransaction", txid), (-5, "Invalid or non-wallet transaction id"))
        self.assertEqual(node.stop(), 0)
        self.assertEqual(log_files(node), [])

    def test_a_salvage_killed_half_way_leaves_no_plain_key(self):
        # A salvage killed as its file is made, or at the rename over the
        # wallet, leaves its file (every key in the clear) and a second name
        # of the wallet file; the next start removes both, so that a later
        # encryption leaves no plain key in any file of the data folder.
        node = self.node(cls=WalletNode)
        node.start()
        for i in range(3):
            node.call("getnewaddress", "label %d" % i)
        dumps = tempfile.TemporaryDirectory()
        self.addCleanup(dumps.cleanup)
        node.call("dumpwallet", os.path.join(dumps.name, "before"))
        secrets = secrets_in(os.path.join(dumps.name, "before"))
        self.assertEqual(node.stop(), 0)
        # The library makes the file under a name of its own, renames it to
        # the salvage's, then opens it there to write the records.
        cases = [
            ("as the library makes the salvage's file", RENAMES, "__db.wallet.dat.salvage"),
            ("as the salvage's file is opened", ["open", "openat"], "wallet.dat.salvage"),
            ("at the rename over the wallet", RENAMES, "wallet.dat.salvage"),
        ]
        for name, calls, target in cases:
            with self.subTest(case=name):
                copy = self.copy_of(node, ["-salvagewallet"])
                netdir = copy.netdir()
                copy.wrapper = at_call(calls, os.path.join(netdir, target), "signal=KILL")
                wallet = os.path.join(netdir, "wallet.dat")
                self.assertEqual(copy.start(expect_ready=False), -signal.SIGKILL)
                backups = [n for n in os.listdir(netdir) if re.fullmatch(r"wallet\.\d+\.bak", n)]
                self.assertEqual(len(backups), 1)
                self.assertTrue(os.path.samefile(os.path.join(netdir, backups[0]), wallet))
                self.assertTrue(os.path.exists(os.path.join(netdir, target)))

                copy.args.remove("-salvagewallet")
                copy.wrapper = []
                since = copy.log_size()
                copy.start()
                log = copy.log(since)
                self.assertFalse(os.path.exists(os.path.join(netdir, target)))
                # The library's open of the database removes every name in
                # the data folder that starts as its own do ("__db").
                if not target.startswith("__db."):
                    self.assertIn("Removed %s, left by an unfinished salvage\n" % os.path.join(netdir, target), log)
                self.assertIn("Removed %s, a second name of %s left by an unfinished salvage\n"
                              % (os.path.join(netdir, backups[0]), wallet), log)
                self.assertTrue(copy.call("encryptwallet", "Ferry-Orchard-3371").startswith("wallet encrypted;"))
                self.assertEqual(copy.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0)
                self.assertEqual(files_holding(netdir, secrets), [])
                self.assertEqual([n for n in os.listdir(netdir) if n.startswith("wallet.")], ["wallet.dat"])

                copy.start()
                copy.call("walletpassphrase", "Ferry-Orchard-3371", 60)
                copy.call("dumpwallet", os.path.join(dumps.name, name))
                self.assertLessEqual(secrets, secrets_in(os.path.join(dumps.name, name)))
                self.assertEqual(copy.stop(), 0)

    def test_the_wallets_own_file_named_like_a_saved_original_stays(self):
        # The wallet's own file bears a name like that of an original a
        # salvage saved, and the data folder names it through a link: beside
        # it, in another folder, or under another -wallet name. It is no
        # second name of itself: the start keeps it, and the wallet loads
        # with its key. A second name of it still goes.
        node = self.node(cls=WalletNode)
        node.start()
        address = node.call("getnewaddress")
        self.assertEqual(node.stop(), 0)
        other = tempfile.TemporaryDirectory()
        self.addCleanup(other.cleanup)
        cases = [
            ("beside it in the data folder", "wallet.dat", None, "wallet.1797000001.bak"),
            ("in another folder", "wallet.dat", "another", "wallet.20261217.bak"),
            ("under another -wallet name", "orig.dat", "orig", "wallet.20261217.bak"),
        ]
        for name, wallet, folder, filename in cases:
            with self.subTest(case=name):
                copy = self.copy_of(node, ["-wallet=" + wallet])
                netdir = copy.netdir()
                kept_dir = os.path.join(other.name, folder) if folder else netdir
                os.makedirs(kept_dir, exist_ok=True)
                kept = os.path.join(kept_dir, filename)
                os.rename(os.path.join(netdir, "wallet.dat"), kept)
                link = os.path.join(netdir, wallet)
                os.symlink(kept if folder else filename, link)
                second = os.path.join(kept_dir, "wallet.1700000000.bak")
                os.link(kept, second)
                since = copy.log_size()
                copy.start()
                self.assertTrue(copy.call("validateaddress", address)["ismine"])
                self.assertEqual(copy.stop(), 0)
                self.assertTrue(os.path.samefile(link, kept))
                self.assertEqual(os.stat(kept).st_nlink, 1)
                self.assertFalse(os.path.lexists(second))
                self.assertIn("Removed %s, a second name of %s left by an unfinished salvage\n" % (second, kept),
                              copy.log(since))

    def test_a_name_that_cannot_be_removed_is_not_said_to_be_removed(self):
        # The unlink of one name the start removes is refused (EPERM): the
        # file a salvage cut short left (overwritten all the same), a second
        # name of the wallet file, the second name a failed salvage gave the
        # wallet file, which its error then names, and, for a wallet kept
        # elsewhere through a link, the data folder's link to that second
        # name, which goes all the same: the error names no second name. The
        # name stays, and nothing says it was removed.
        node = self.node(cls=WalletNode)
        node.start()
        self.assertEqual(node.stop(), 0)
        with open(os.path.join(node.netdir(), "wallet.dat"), "rb") as f:
            wallet = f.read()
        other = tempfile.TemporaryDirectory()
        self.addCleanup(other.cleanup)
        folder = os.path.realpath(other.name)

        def salvage_file(path):
            with open(path, "wb") as f:
                f.write(wallet)

        def notes(path):
            with open(os.path.join(os.path.dirname(path), "notes.dat"), "wb") as f:
                f.write(b"x" * 8192)

        def notes_kept_elsewhere(path):
            notes(os.path.join(folder, "x"))
            os.symlink(os.path.join(folder, "notes.dat"), os.path.join(os.path.dirname(path), "notes.dat"))

        salvage = ["-wallet=notes.dat", "-salvagewallet", "-mocktime=1797000009"]
        # The last column: the second name a failed salvage gave the wallet
        # file, where it goes while the data folder's link to it stays.
        cases = [
            ("the salvage's file", [], "wallet.dat.salvage", salvage_file, None),
            ("a second name of the wallet file", [], "wallet.1700000000.bak",
             lambda path: os.link(os.path.join(os.path.dirname(path), "wallet.dat"), path), None),
            ("the second name a failed salvage gave", salvage, "wallet.1797000009.bak", notes, None),
            ("the link to the second name a failed salvage gave", salvage, "wallet.1797000009.bak",
             notes_kept_elsewhere, os.path.join(folder, "wallet.1797000009.bak")),
        ]
        for name, args, filename, prepare, gone in cases:
            with self.subTest(case=name):
                copy = self.copy_of(node, args)
                path = os.path.join(copy.netdir(), filename)
                prepare(path)
                copy.wrapper = at_call(["unlink", "unlinkat"], path, "error=EPERM")
                since = copy.log_size()
                refused = "-salvagewallet" in args
                if refused:
                    self.assertEqual(copy.start(expect_ready=False), 1)
                    stderr = copy.proc.stderr.read()
                else:
                    copy.start()
                    self.assertEqual(copy.stop(), 0)
                log = copy.log(since)
                self.assertTrue(os.path.lexists(path))
                self.assertIn("Cannot remove %s: " % path, log)
                self.assertNotIn("Removed %s" % path, log)
                self.assertNotIn("Removed %s" % filename, log)
                if filename.endswith(".salvage"):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), bytes(len(wallet)))
                if refused:
                    if gone is None:
                        self.assertTrue(os.path.samefile(path, os.path.join(copy.netdir(), "notes.dat")))
                        told = ('. The salvage could not remove the second name "%s" it gave the wallet file; '
                                'that name is no copy of the wallet.' % path)
                    else:
                        self.assertFalse(os.path.lexists(gone))
                        self.assertEqual(os.stat(os.path.join(folder, "notes.dat")).st_nlink, 1)
                        told = ""
                    self.assertEqual(stderr, "Error: notes.dat corrupt, salvage failed%s\n" % told)

    def test_a_salvage_whose_rename_was_not_synced_is_a_salvage(self):
        # The salvage of a damaged wallet kept elsewhere through a link is
        # renamed over the wallet file, and the sync of that folder after
        # the rename fails (EIO): the rename is done all the same, only less
        # durable. The start goes on with the salvage's warning, which names
        # where the original is saved: under the name the salvage gave it,
        # now its only one. The log names the failed sync; the next start
        # loads the salvage.
        node = self.node(cls=WalletNode)
        node.start()
        address = node.call("getnewaddress")
        pubkey = bytes.fromhex(node.call("validateaddress", address)["pubkey"])
        self.assertEqual(node.stop(), 0)
        other = tempfile.TemporaryDirectory()
        self.addCleanup(other.cleanup)
        folder = os.path.realpath(other.name)
        copy = self.copy_of(node, ["-mocktime=1797000009"])
        kept = os.path.join(folder, "kept.dat")
        os.rename(os.path.join(copy.netdir(), "wallet.dat"), kept)
        os.symlink(kept, os.path.join(copy.netdir(), "wallet.dat"))
        zero_a_leaf_page(kept, pubkey)
        with open(kept, "rb") as f:
            original = f.read()
        # The folder's first sync makes the second name last; its second, the rename.
        copy.wrapper = at_call(["fsync"], folder, "error=EIO", when=2)
        copy.start()
        self.assertTrue(copy.call("validateaddress", address)["ismine"])
        self.assertEqual(copy.stop(), 0)
        log = copy.log()
        saved = os.path.join(folder, "wallet.1797000009.bak")
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(os.stat(saved).st_nlink, 1)
        self.assertFalse(os.path.samefile(saved, kept))
        self.assertIn("fsync of directory %s failed" % folder, log)
        self.assertIn("The salvage of wallet.dat replaced it, but the rename may not survive a crash\n", log)
        self.assertIn('Warning: Wallet file corrupt, data salvaged! Original wallet.dat saved as "%s" (linked from '
                      '"%s"); if your balance or transactions are incorrect you should restore from a backup. To '
                      'open the original, copy it into the data folder under a new name ending in .dat and start '
                      'with -wallet=<new name>.\n'
                      % (saved, os.path.join(copy.netdir(), "wallet.1797000009.bak")), log)

        copy.wrapper = []
        since = copy.log_size()
        copy.start()
        self.assertTrue(copy.call("validateaddress", address)["ismine"])
        self.assertEqual(copy.stop(), 0)
        self.assertNotIn("corrupt", copy.log(since))
        self.assertTrue(os.path.exists(saved))

if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
