"""The node frame in the test host: the data-directory lock (util-linux flock(1)
as oracle), the ways to stop a node, reopening the log on SIGHUP, and the
host's refusals before start-up.
Usage: test_init.py <path of tavrin-testnode> [unittest arguments]"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from testnode import TestNode

BINARY = None
O_CLOEXEC = 0o2000000


def flock_free(path):
    """Whether flock(1) can take the lock on path at once."""
    return subprocess.run(["flock", "-n", path, "true"]).returncode == 0


def snapshot(folder, skip=()):
    """(size, mtime) of every file below folder, by relative path, less those in skip."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if os.path.relpath(path, folder) in skip:
                continue
            st = os.stat(path)
            found[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return found


class LockTest(unittest.TestCase):
    def test_second_node_refused_and_lock_dies_with_the_process(self):
        first = TestNode(BINARY)
        self.addCleanup(first.cleanup)
        first.start()
        lock = os.path.join(first.netdir(), ".lock")
        inode = os.stat(lock).st_ino
        self.assertFalse(flock_free(lock))

        # The descriptor holding the lock is not inherited by children.
        fds = [fd for fd in os.listdir("/proc/%d/fd" % first.proc.pid)
               if os.path.realpath("/proc/%d/fd/%s" % (first.proc.pid, fd)) == os.path.realpath(lock)]
        self.assertEqual(len(fds), 1)
        with open("/proc/%d/fdinfo/%s" % (first.proc.pid, fds[0])) as f:
            flags = int(next(l for l in f if l.startswith("flags:")).split()[1], 8)
        self.assertTrue(flags & O_CLOEXEC)

        # The running node goes on logging (its dials, its Tor control
        # attempts); the refused one must write nothing, its log line included.
        own_log = os.path.join("regtest", "debug.log")
        before = snapshot(first.datadir, skip=(own_log,))
        second = TestNode(BINARY, datadir=first.datadir)
        self.addCleanup(second.cleanup)
        self.assertEqual(second.start(expect_ready=False), 1)
        self.assertIn("Error: Cannot obtain a lock on data directory %s. TAVRIN Core is probably already running.\n"
                      % first.netdir(), second.proc.stderr.read())
        self.assertEqual(second.stdout_lines, ["init failed", "shutdown done"])
        self.assertEqual(snapshot(first.datadir, skip=(own_log,)), before)
        self.assertEqual(first.log().count("TAVRIN version"), 1)
        self.assertEqual(os.stat(lock).st_size, 0)
        self.assertEqual(os.stat(lock).st_ino, inode)

        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
        self.assertTrue(flock_free(lock))
        third = TestNode(BINARY, datadir=first.datadir)
        self.addCleanup(third.cleanup)
        third.start()
        self.assertEqual(third.stop("rpc"), 0)
        self.assertEqual(os.stat(lock).st_ino, inode)


class StopTest(unittest.TestCase):
    def test_stop_paths(self):
        for how in ("rpc", "sigterm", "sigint"):
            with self.subTest(how=how):
                node = TestNode(BINARY)
                self.addCleanup(node.cleanup)
                node.start()
                self.assertEqual(node.stop(how), 0)
                log = node.log()
                self.assertIn("Shutdown: In progress...\n", log)
                self.assertTrue(log.endswith("Shutdown: done\n"), log[-200:])

    def test_sighup_reopens_the_log(self):
        node = TestNode(BINARY)
        self.addCleanup(node.cleanup)
        node.start()
        old = os.path.join(node.netdir(), "debug.log")
        moved = old + ".1"
        os.rename(old, moved)
        node.proc.send_signal(signal.SIGHUP)
        time.sleep(0.3)
        self.assertEqual(node.stop("rpc"), 0)
        with open(moved) as f:
            self.assertNotIn("Shutdown:", f.read())
        self.assertIn("Shutdown: done\n", node.log())
        self.assertEqual(os.stat(old).st_mode & 0o777, 0o600)


class HostErrorTest(unittest.TestCase):
    def run_host(self, args, home=None):
        """Runs the host to its end; home: its HOME, so that a default data
        directory it wrongly takes lies in the test's own folder."""
        env = None if home is None else dict(os.environ, HOME=home)
        proc = subprocess.run([BINARY] + args, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                              env=env)
        return proc.returncode, proc.stdout, proc.stderr

    def test_refusals_before_start_up(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, "missing")
            bad_conf = os.path.join(tmp, "bad")
            os.mkdir(bad_conf)
            with open(os.path.join(bad_conf, "TAVRIN.conf"), "w") as f:
                f.write("server=1\nnoequalsign\n")
            no_datadir = "Error: tavrin-testnode needs -datadir=<dir>; it does not use the default data directory.\n"
            cases = [
                ([], no_datadir),
                (["-version"], no_datadir),
                (["-regtest", "-datadir="], no_datadir),
                (["-datadir=" + missing], 'Error: Specified data directory "%s" does not exist.\n' % missing),
                (["-datadir=" + bad_conf], "Error: Cannot parse configuration file: "),
                (["-datadir=" + tmp, "-regtest", "-testnet"], "Error: Invalid combination of -regtest and -testnet.\n"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    rc, out, err = self.run_host(args, home=tmp)
                    self.assertEqual(rc, 1)
                    self.assertTrue(err.startswith(message), err)
                    self.assertEqual(out, "")
                    # Nothing was written before the refusal.
                    self.assertEqual(os.listdir(tmp), ["bad"])
                    self.assertEqual(os.listdir(bad_conf), ["TAVRIN.conf"])

    def test_help(self):
        for opt in ("-?", "-h", "-help"):
            rc, out, _ = self.run_host([opt])
            self.assertEqual(rc, 0)
            self.assertTrue(out.startswith("Usage: tavrin-testnode [options]\n\nOptions:\n\n  -?\n"), out[:100])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
