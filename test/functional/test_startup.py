"""The node's start-up in the test host: the start-up log and the cache
budget, one table of every start-up refusal (option checks, the network
options, the servers and the load loop's failures, each without a sanitizer
report), the warnings, the help text, reindexing (also after a kill, and with
the block-file clean-up of prune mode), importing block files, and a start on
a full disk (as root, on a tmpfs over the data directory or over a blocks
folder of its own). Nodes start
on copies of the short generated chain (TAVRIN_SHORT_CHAIN); the python
block-file reader is the oracle of every tip.
Usage: test_startup.py <path of tavrin-testnode> [unittest arguments]"""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

import chaintools
from testnode import SHUTDOWN_TIMEOUT, TestNode, short_chain_dir

BINARY = None
SHORT_HEIGHT = 400


def short_tip():
    """(height, hash, merkle root) of the short chain, read from its blk files."""
    blocks = os.path.join(short_chain_dir(), "blocks")
    genesis = chaintools.header_hash(chaintools.read_records(os.path.join(blocks, "blk00000.dat"))[0])
    return chaintools.chain_tip(chaintools.blk_files(blocks), genesis)


def loaded_to(height):
    """A "teststate" predicate: no reindex or import under way and the tip at
    height (the import thread's last activation follows the flags' end)."""
    return lambda s: not s["reindexing"] and not s["importing"] and s["height"] == height


def tip_line(height, hash_, merkle):
    return re.compile(r"\*\*\* chainActive\.Tip\(\) CBlockIndex\(pprev=0x[0-9a-f]+, nHeight=%d, merkle=%s, "
                      r"hashBlock=%s\)\n" % (height, merkle, hash_))


class NodeTestCase(unittest.TestCase):
    def node(self, args=(), **kw):
        node = TestNode(BINARY, args, **kw)
        self.addCleanup(node.cleanup)
        return node

    def assert_in_order(self, text, lines):
        pos = 0
        for line in lines:
            found = line.search(text, pos) if hasattr(line, "search") else None
            at = found.start() if found else text.find(line, pos)
            self.assertGreaterEqual(at, 0, "%r missing after byte %d" % (line, pos))
            pos = at + 1

    def assert_refused(self, node, text):
        self.assertEqual(node.start(expect_ready=False), 1)
        stderr = node.proc.stderr.read()
        self.assertIn("Error: %s\n" % text, stderr)
        self.assertEqual(node.stdout_lines, ["init failed", "shutdown done"])
        return stderr


class StartLogTest(NodeTestCase):
    def test_fresh_start_log_services_and_no_wallet(self):
        node = self.node(["-par=1", "-disablewallet"])
        node.start()
        state = node.state()
        self.assertEqual((state["height"], state["localservices"], state["wallet"]), (0, 13, False))
        self.assertEqual(node.stop(), 0)
        self.assert_in_order(node.log(), [
            re.compile(r"Using at most 125 automatic connections \(\d+ file descriptors available\)\n"),
            "Using 0 threads for script verification\n",
            "* Using 2.0MiB for block index database\n",
            "* Using 8.0MiB for chain state database\n",
            "* Using 990.0MiB for in-memory UTXO set (plus up to 5722.0MiB of unused mempool space)\n",
            "mapBlockIndex.size() = 1\n",
            "nBestHeight = 0\n",
        ])
        self.assertIn("Wallet disabled!\n", node.log())
        wallets = [name for _, _, files in os.walk(node.datadir) for name in files if name == "wallet.dat"]
        self.assertEqual(wallets, [])

        # The genesis block written on the first start is the best block of the next.
        first = chaintools.read_records(os.path.join(node.netdir(), "blocks", "blk00000.dat"))[0]
        since = node.log_size()
        node.start()
        self.assertEqual(node.stop(), 0)
        self.assertIn("LoadBlockIndexDB: hashBestChain=%s height=0 " % chaintools.header_hash(first),
                      node.log(since))

    def test_cache_budget_is_clamped(self):
        cases = {
            "-dbcache=0": ("0.5", "1.8", "1.8"),
            "-dbcache=20000": ("2.0", "8.0", "16374.0"),
        }
        nodes = {arg: self.node([arg]) for arg in cases}
        with concurrent.futures.ThreadPoolExecutor(len(nodes)) as pool:
            list(pool.map(lambda n: n.start(), nodes.values()))
        for arg, (index, coins, utxo) in cases.items():
            node = nodes[arg]
            self.assertEqual(node.stop(), 0)
            self.assert_in_order(node.log(), [
                "* Using %sMiB for block index database\n" % index,
                "* Using %sMiB for chain state database\n" % coins,
                "* Using %sMiB for in-memory UTXO set (plus up to 5722.0MiB of unused mempool space)\n" % utxo,
            ])


def started_once(node):
    """A set-up that runs the node once and stops it cleanly."""
    node.start()
    return node.stop() == 0


def with_short_chain(change=None):
    """A set-up that copies the short chain in, then changes its files."""
    def setup(node):
        node.copy_chain(short_chain_dir())
        if change:
            change(os.path.join(node.netdir(), "blocks"))
        return True
    return setup


def with_side_branch(node):
    """A set-up that copies the short chain in and adds a block on the genesis
    block beside it, with less work than the chain's tip."""
    node.copy_chain(short_chain_dir())
    node.start()
    genesis = json.loads(node.rpc("getblockhash", [0])[2])["result"]
    status, _, body, _ = node.rpc("testmine", [1, "wallet", genesis])
    return node.stop() == 0 and status == 200 and json.loads(body)["result"]["blocks"][0]["height"] == 1


def break_tip_block(blocks):
    """Changes the last byte of the tip's block (its last transaction's lock
    time), so that its merkle root no longer matches."""
    _, tip_hash, _ = short_tip()
    path = os.path.join(blocks, "blk00000.dat")
    raw = next(r for r in chaintools.read_records(path) if chaintools.header_hash(r) == tip_hash)
    with open(path, "r+b") as f:
        pos = f.read().find(raw) + len(raw) - 1
        f.seek(pos)
        last = f.read(1)
        f.seek(pos)
        f.write(bytes([last[0] ^ 0x01]))


def bind_to_taken_port(node):
    """A set-up that binds the node to a loopback port held by the test until
    the node has ended."""
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.bind(("127.0.0.1", 0))
    held.listen(1)
    node.held = held
    node.args.append("-bind=127.0.0.1:%d" % held.getsockname()[1])
    return True


# The non-interactive answer to the rebuild question of the load loop.
RESTART = ".\nPlease restart with -reindex or -reindex-chainstate to recover."
LISTEN = ("-listen=1", "-dnsseed=0")


class Refusal:
    """One start-up that must fail: the node's options, the network, a set-up
    run first (False when it failed), the error text (or a pattern), the
    peer options and, for the load loop, whether the rebuild was declined."""

    def __init__(self, args, text, chain="regtest", setup=None, peer_args=None, declined=False):
        self.args, self.text, self.chain, self.setup = list(args), text, chain, setup
        self.peer_args, self.declined = peer_args, declined


REFUSALS = [
    # Option checks.
    Refusal(["-prune=549"], "Prune configured below the minimum of 550 MiB.  Please use a higher number."),
    Refusal(["-prune=-1"], "Prune cannot be configured with a negative value."),
    Refusal(["-prune=1", "-txindex"], "Prune mode is incompatible with -txindex."),
    Refusal(["-maxmempool=3"], "-maxmempool must be at least 5 MB"),
    Refusal(["-dustrelayfee=0"], "Invalid amount for -dustrelayfee=<amount>: '0'"),
    Refusal(["-bip9params=csv:1"], "BIP9 parameters malformed, expecting deployment:start:end"),
    Refusal(["-bip9params=csv:x:2"], "Invalid nStartTime (x)"),
    Refusal(["-bip9params=foo:1:2"], "Invalid deployment (foo)"),
    Refusal(["-bip9params=csv:1:2"], "BIP9 parameters may only be overridden on regtest.", chain="test"),
    Refusal(["-port=99999"], "Invalid port for -port=<port>: '99999' (a number from 1 to 65535)"),
    Refusal(["-rpcport=abc"], "Invalid port for -rpcport=<port>: 'abc' (a number from 1 to 65535)"),
    # The main step's network options. Names end in ".invalid" and are
    # resolved with DNS off or as numbers only: nothing leaves the machine.
    Refusal(["-uacomment=a<b"], "User Agent comment (a<b) contains unsafe characters."),
    Refusal(["-uacomment=" + "a" * 300],
            re.compile(r"Total length of network version string \(3\d\d\) exceeds maximum length \(256\)\. "
                       r"Reduce the number or size of uacomments\.")),
    Refusal(["-onlynet=foo"], "Unknown network specified in -onlynet: 'foo'"),
    Refusal(["-whitelist=1.2.3.4/99"], "Invalid netmask specified in -whitelist: '1.2.3.4/99'"),
    Refusal(["-dns=0", "-proxy=proxy.invalid"], "Invalid -proxy address or hostname: 'proxy.invalid'"),
    Refusal(["-dns=0", "-onion=onion.invalid:9050"], "Invalid -onion address or hostname: 'onion.invalid:9050'"),
    Refusal(["-bind=host.invalid"], "Cannot resolve -bind address: 'host.invalid'", peer_args=LISTEN),
    Refusal(["-whitebind=host.invalid:1"], "Cannot resolve -whitebind address: 'host.invalid:1'", peer_args=LISTEN),
    Refusal(["-whitebind=127.0.0.1"], "Need to specify a port with -whitebind: '127.0.0.1'", peer_args=LISTEN),
    Refusal([], "Failed to listen on any port. Use -listen=0 if you want this.", setup=bind_to_taken_port,
            peer_args=LISTEN),
    Refusal(["-dns=0", "-externalip=host.invalid"], "Cannot resolve -externalip address: 'host.invalid'"),
    # The cookie's folder does not exist.
    Refusal(["-rpccookiefile=nofolder/.cookie"], "Unable to start HTTP server. See debug log for details."),
    # The load loop; the rebuild question is declined. With the clock at 1970
    # on the second start, the genesis block is from the future.
    Refusal(["-mocktime=1"], "The block database contains a block which appears to be from the future. This may be "
            "due to your computer's date and time being set incorrectly. Only rebuild the block database if you are "
            "sure that your computer's date and time are correct" + RESTART, setup=started_once, declined=True),
    # The index holds a block off the active chain, which only the freeing
    # of the index at shutdown reaches: the leak check sees it if it stays.
    Refusal(["-txindex"], "You need to rebuild the database using -reindex-chainstate to change -txindex" + RESTART,
            setup=with_side_branch, declined=True),
    Refusal([], "Corrupted block database detected" + RESTART, setup=with_short_chain(break_tip_block),
            declined=True),
    Refusal([], "Error loading block database" + RESTART,
            setup=with_short_chain(lambda blocks: os.remove(os.path.join(blocks, "blk00000.dat"))), declined=True),
]


class OptionTest(NodeTestCase):
    def test_refusals(self):
        """Each start-up fails with its error, exits 1 after a clean shutdown
        and leaves no sanitizer report (no leak on any of these paths)."""
        def run(case):
            kw = {} if case.peer_args is None else {"peer_args": case.peer_args}
            node = self.node(chain=case.chain, **kw)
            if case.setup and not case.setup(node):
                return node, None, "set-up failed: " + node.stderr_text[-2000:]
            node.args.extend(case.args)
            rc = node.start(expect_ready=False)
            if hasattr(node, "held"):
                node.held.close()
            return node, rc, node.proc.stderr.read()

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(run, REFUSALS))
        for case, (node, rc, stderr) in zip(REFUSALS, outcomes):
            with self.subTest(args=case.args, setup=case.setup is not None):
                self.assertEqual(rc, 1, stderr[-4000:])
                if hasattr(case.text, "search"):
                    self.assertRegex(stderr, case.text)
                else:
                    self.assertIn("Error: %s\n" % case.text, stderr)
                # Texts with their own prefix (the cookie's fatal error) get no second one.
                self.assertNotIn("Error: Error:", stderr)
                self.assertNotIn("Sanitizer", stderr)
                self.assertEqual(node.stdout_lines, ["init failed", "shutdown done"])
                self.assertEqual("Aborted block database rebuild. Exiting.\n" in node.log(), case.declined)

    def test_warnings_and_soft_sets_let_start_up_go_on(self):
        # Loopback only: the one outbound target is 127.0.0.1:1; "-connect"
        # itself turns listening and DNS seeding off.
        node = self.node(["-debugnet", "-maxconnections=2000", "-connect=127.0.0.1:1"], peer_args=(),
                         wrapper=["prlimit", "--nofile=200:200"])
        node.start()
        self.assertEqual(node.stop(), 0)
        log = node.log()
        for warning in ("Unsupported argument -debugnet ignored, use -debug=net.",
                        "Reducing -maxconnections from 2000 to 192, because of system limitations."):
            self.assertIn(warning, log)
        self.assertIn("Using at most 192 automatic connections (200 file descriptors available)\n", log)
        self.assert_in_order(log, ["InitParameterInteraction: parameter interaction: %s\n" % line for line in (
            "-connect set -> setting -dnsseed=0",
            "-connect set -> setting -listen=0",
            "-listen=0 -> setting -upnp=0",
            "-listen=0 -> setting -discover=0",
            "-listen=0 -> setting -listenonion=0",
        )])


class HelpTest(NodeTestCase):
    HEADINGS = ["Options:", "Connection options:", "Wallet options:", "ZeroMQ notification options:",
                "Debugging/Testing options:", "Chain selection options:", "Node relay options:",
                "Block creation options:", "RPC server options:"]

    def help_text(self, *args):
        proc = subprocess.run([BINARY, "-help"] + list(args), capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        usage, blank, *lines = proc.stdout.split("\n")
        self.assertEqual((usage, blank), ("Usage: tavrin-testnode [options]", ""))
        return lines

    @staticmethod
    def entries(lines):
        """Option text -> its description unwrapped, in order."""
        found = {}
        current = None
        for line in lines:
            if line.startswith("  -"):
                current = line.strip()
                found[current] = []
            elif line.startswith("       ") and current:
                found[current].append(line.strip())
            elif line and not line.startswith(" "):
                current = None
        return {opt: " ".join(words) for opt, words in found.items()}

    def test_help_groups_entries_and_layout(self):
        short = self.help_text()
        debug = self.help_text("-help-debug")
        debug_headings = self.HEADINGS[:3] + ["Wallet debugging/testing options:"] + self.HEADINGS[3:]
        for lines, headings in ((short, self.HEADINGS), (debug, debug_headings)):
            self.assertEqual([l for l in lines if l and not l.startswith(" ")], headings)
            for line in lines:
                self.assertTrue(len(line) <= 79 or " " not in line.strip(), line)
        self.assertEqual(len(self.entries(short)), 99)
        self.assertEqual(len(self.entries(debug)), 132)
        self.assertEqual(list(self.entries(debug))[-1], "-rpcservertimeout=<n>")
        self.assertEqual(self.entries(short)["-dbcache=<n>"],
                         "Set database cache size in megabytes (4 to 16384, default: 1000)")
        self.assertTrue(self.entries(short)["-debug=<category>"].endswith(", tor, zmq."))
        self.assertNotIn("-regtest", self.entries(short))


class ReindexTest(NodeTestCase):
    def test_reindex_reaches_the_files_tip(self):
        height, hash_, merkle = short_tip()
        node = self.node(["-reindex"])
        node.copy_chain(short_chain_dir())
        node.start()
        state = node.wait_state(loaded_to(height))
        self.assertEqual((state["height"], state["besthash"]), (height, hash_))
        self.assertEqual(node.stop(), 0)
        log = node.log()
        self.assertIn("Reindexing block file blk00000.dat...\n", log)
        self.assertNotIn("Reindexing block file blk00001.dat", log)
        loaded = int(re.search(r"Reindexing finished\. Total Blocks Loaded: (\d+)\n", log).group(1))
        self.assertIn(loaded, (height, height + 1))
        self.assertRegex(log, tip_line(height, hash_, merkle))

    def test_killed_reindex_continues_at_the_next_start(self):
        height, hash_, merkle = short_tip()
        node = self.node(["-reindex"])
        node.copy_chain(short_chain_dir())
        # The import thread waits on the empty pipe named as the next block
        # file, so the kill always lands inside the reindex.
        fifo = os.path.join(node.netdir(), "blocks", "blk00001.dat")
        os.mkfifo(fifo, 0o600)
        node.launch()
        self.assertTrue(node.wait_log("Reindexing block file "), node.log()[-2000:])
        node.proc.send_signal(signal.SIGSTOP)
        node.proc.send_signal(signal.SIGKILL)
        node.proc.wait()
        os.remove(fifo)

        node.args.remove("-reindex")
        since = node.log_size()
        node.start()
        state = node.wait_state(loaded_to(height))
        self.assertEqual((state["height"], state["besthash"]), (height, hash_))
        self.assertEqual(node.stop(), 0)
        log = node.log(since)
        self.assertIn("Reindexing block file blk00000.dat...\n", log)
        self.assertRegex(log, tip_line(height, hash_, merkle))

        since = node.log_size()
        node.start()
        self.assertEqual(node.state()["besthash"], hash_)
        self.assertEqual(node.stop(), 0)
        self.assertNotIn("Reindexing", node.log(since))

    def test_prune_reindex_keeps_the_unbroken_run_and_foreign_names(self):
        height, hash_, _ = short_tip()
        node = self.node(["-reindex", "-prune=550"])
        node.copy_chain(short_chain_dir())
        blocks = os.path.join(node.netdir(), "blocks")
        for name in ("blk00002.dat", "blk+0000.dat", "blk0000.dat"):
            shutil.copyfile(os.path.join(blocks, "blk00000.dat"), os.path.join(blocks, name))
        node.start()
        state = node.wait_state(loaded_to(height))
        self.assertEqual((state["height"], state["besthash"]), (height, hash_))
        self.assertEqual(state["localservices"] & 1, 0)
        self.assertEqual(node.stop(), 0)
        names = set(os.listdir(blocks))
        self.assertNotIn("blk00002.dat", names)
        self.assertTrue({"blk00000.dat", "blk+0000.dat", "blk0000.dat"} <= names, names)
        self.assertIn("Removing unusable blk?????.dat and rev?????.dat files for -reindex with -prune\n", node.log())


class ImportTest(NodeTestCase):
    def test_loadblock_imports_a_copy(self):
        height, hash_, merkle = short_tip()
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "copy.dat")
            shutil.copyfile(os.path.join(short_chain_dir(), "blocks", "blk00000.dat"), copy)
            node = self.node(["-loadblock=" + copy])
            node.start()
            state = node.wait_state(loaded_to(height))
            self.assertEqual((state["height"], state["besthash"]), (height, hash_))
            self.assertEqual(node.stop(), 0)
        log = node.log()
        self.assertIn("Importing blocks file %s...\n" % copy, log)
        self.assertRegex(log, tip_line(height, hash_, merkle))

    def test_bootstrap_is_imported_once(self):
        height, hash_, _ = short_tip()
        node = self.node()
        os.makedirs(node.netdir())
        bootstrap = os.path.join(node.netdir(), "bootstrap.dat")
        shutil.copyfile(os.path.join(short_chain_dir(), "blocks", "blk00000.dat"), bootstrap)
        node.start()
        state = node.wait_state(loaded_to(height))
        self.assertEqual((state["height"], state["besthash"]), (height, hash_))
        self.assertEqual(node.stop(), 0)
        self.assertIn("Importing bootstrap.dat...\n", node.log())
        self.assertFalse(os.path.exists(bootstrap))
        self.assertTrue(os.path.exists(bootstrap + ".old"))

        since = node.log_size()
        node.start()
        node.wait_state(lambda s: not s["importing"])
        self.assertEqual(node.stop(), 0)
        self.assertNotIn("Importing bootstrap.dat", node.log(since))

    def test_stop_after_block_import_writes_no_mempool(self):
        node = self.node(["-stopafterblockimport"])
        node.copy_chain(short_chain_dir())
        node.launch()
        self.assertEqual(node.proc.wait(timeout=SHUTDOWN_TIMEOUT), 0, node.proc.stderr.read())
        self.assertTrue(node.wait_line("shutdown done"))
        self.assertIn(node.stdout_lines[0], ("init ok", "init stopped"))
        self.assertIn("Stopping after block import\n", node.log())
        self.assertFalse(os.path.exists(os.path.join(node.netdir(), "mempool.dat")))


class LoadFailureTest(NodeTestCase):
    def test_other_networks_index_is_refused_without_question(self):
        # The test network's index (its own genesis block) under regtest,
        # whose proof-of-work limit every test-network header meets.
        testnet = self.node(chain="test")
        testnet.start()
        self.assertEqual(testnet.stop(), 0)
        node = self.node()
        node.copy_chain(testnet.netdir())
        stderr = self.assert_refused(node, "Incorrect or no genesis block found. Wrong datadir for network?")
        self.assertNotIn("Please restart", stderr)
        self.assertNotIn("Aborted block database rebuild", node.log())


def can_mount_tmpfs():
    """Whether this process may mount a tmpfs in a mount namespace of its own (root, with unshare)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


# Runs the node (the script's arguments) on a tmpfs mounted over its data
# directory in a mount namespace of its own (gone with the node), holding a
# copy of what the directory held and filled up until $FREE bytes are free.
ON_A_FULL_TMPFS = """set -e
cp -a "$DIR/." "$STAGE/"
mount -t tmpfs -o size="$SIZE",mode=0700 tmpfs "$DIR"
cp -a "$STAGE/." "$DIR/"
dd if=/dev/zero of="$DIR/filler" bs=65536 2>/dev/null || true
truncate -s -"$FREE" "$DIR/filler"
exec "$@"
"""


class FullDiskTest(NodeTestCase):
    def setUp(self):
        if not can_mount_tmpfs():
            print("SKIPPED %s: mounting a tmpfs needs root and unshare" % self.id(), file=sys.stderr, flush=True)
            self.skipTest("mounting a tmpfs needs root and unshare")

    def refused_on_a_full_tmpfs(self, free, needed_mib, with_chain=False, blocks_alone=False):
        """Starts a node whose data directory (with blocks_alone: only its
        blocks folder, a disk of its own) is a tmpfs with `free` bytes left
        and checks that it is refused with the full-disk text naming that
        folder and `needed_mib`, and no other advice."""
        stage = tempfile.TemporaryDirectory()
        self.addCleanup(stage.cleanup)
        node = self.node(wrapper=["unshare", "-m", "sh", "-c", ON_A_FULL_TMPFS, "sh"])
        if with_chain:
            node.copy_chain(short_chain_dir())
        full = os.path.join(node.netdir(), "blocks") if blocks_alone else node.datadir
        os.makedirs(full, exist_ok=True)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(full) for f in files)
        node.env = dict(os.environ, DIR=full, STAGE=stage.name, SIZE=str(size + free + (8 << 20)), FREE=str(free))
        named = full if blocks_alone else node.netdir()
        stderr = self.assert_refused(node, 'The disk holding "%s" is full: the node needs %d MiB free to run. '
                                     'Free some disk space and restart.' % (named, needed_mib))
        for advice in ("reindex", "redownload", "fatal internal error", "HTTP server", "Disk space is low"):
            self.assertNotIn(advice, stderr)
        self.assertNotIn("Sanitizer", stderr)

    def test_a_full_disk_is_named_and_no_rebuild_advised(self):
        """Whatever the start writes first (the cookie, the block databases,
        the rewind of a chain), a full disk is told as one."""
        for free, with_chain in [(0, False), (12 << 10, False), (2 << 20, True)]:
            with self.subTest(free=free, with_chain=with_chain):
                self.refused_on_a_full_tmpfs(free, 50, with_chain)

    def test_a_fresh_start_is_told_the_room_of_its_first_block_file(self):
        """Room to run (50 MiB) but not for the genesis block's file, which
        grows by a 16 MiB chunk: the figure told is the room needed then."""
        self.refused_on_a_full_tmpfs(58 << 20, 66)

    def test_a_full_blocks_disk_of_its_own_is_named(self):
        """The blocks folder a disk of its own, full, the data directory's
        disk with room: the blocks folder's disk is named."""
        for free, needed_mib, with_chain in [(0, 50, False), (2 << 20, 50, True), (58 << 20, 66, False)]:
            with self.subTest(free=free, with_chain=with_chain):
                self.refused_on_a_full_tmpfs(free, needed_mib, with_chain, blocks_alone=True)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
