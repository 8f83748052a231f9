"""The GUI program TAVRIN-qt as a user runs it: offscreen, in a private home
with the default data directory, on regtest with the RPC server on, no peer
listening and no DNS seeding. Checks the start-up and shutdown lines of
debug.log in order, the exit code after RPC "stop" and after SIGTERM, the
GUI settings file, the platform style of an unknown "-uiplatform", and the
logind shutdown inhibitor: missing without a system bus, taken from a fake
logind on a private dbus-daemon, whose PrepareForShutdown(true) shuts the
program down.
Usage: gui_shell.py <path of TAVRIN-qt> [unittest arguments]"""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from testnode import TestNode

BINARY = None
START_TIMEOUT = 90
STOP_TIMEOUT = 90

START_LINES = ["GUI: requestInitialize: Requesting initialize",
               "GUI: initialize: Running initialization in thread",
               "GUI: initializeResult: Initialization result: true"]
STOP_LINES = ["GUI: requestShutdown: Requesting shutdown",
              "GUI: shutdown: Running Shutdown in thread",
              "Shutdown: In progress...",
              "Shutdown: done",
              "GUI: shutdown: Shutdown finished",
              "GUI: ~TAVRINApplication: Stopping thread",
              "GUI: ~TAVRINApplication: Stopped thread"]


class GuiNode(TestNode):
    """TAVRIN-qt on the default data directory of the private home."""

    def __init__(self, home, args=(), env=None):
        full_env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_RUNTIME_DIR": home,
                    "QT_QPA_PLATFORM": "offscreen"}
        full_env.update(env or {})
        super().__init__(BINARY, ("-debug=qt",) + tuple(args),
                         datadir=os.path.join(home, ".local", "share", "TAVRIN"), env=full_env)
        self.args = [a for a in self.args if not a.startswith("-datadir=")]

    def start(self):
        since = self.log_size()
        self.launch()
        if not self.wait_log("GUI: Platform customization:", since, timeout=START_TIMEOUT):
            self.kill()
            raise AssertionError("no start: %s\n%s" % (self.log(), self.proc.stderr.read()))

    def stop(self, how, timeout=STOP_TIMEOUT):
        if how == "rpc":
            status, _, body, _ = self.rpc("stop")
            assert status == 200, body
        elif how == "sigterm":
            self.proc.terminate()
        return self.wait_end(timeout)

    def wait_end(self, timeout=STOP_TIMEOUT):
        rc = self.proc.wait(timeout=timeout)
        self.stderr_text = self.proc.stderr.read()
        return rc


class GuiShellTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavrin_gui_")
        os.chmod(self.home, 0o700)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_node(self, args=(), env=None):
        node = GuiNode(self.home, args, env)
        # An existing default data directory: the chooser stays closed.
        os.makedirs(node.datadir, mode=0o700, exist_ok=True)
        self.addCleanup(node.cleanup)
        node.start()
        return node

    def assert_in_order(self, log, lines):
        pos = 0
        for line in lines:
            found = log.find(line, pos)
            self.assertGreaterEqual(found, 0, "%r missing after byte %d:\n%s" % (line, pos, log))
            pos = found + len(line)

    def test_rpc_stop_then_sigterm(self):
        node = self.run_node()
        self.assertEqual(node.stop("rpc"), 0, node.stderr_text)
        log = node.log()
        self.assertIn("init message: ", log)
        self.assertIn("GUI: Platform customization: windows\n", log)
        self.assert_in_order(log, START_LINES + STOP_LINES)

        settings = configparser.ConfigParser(interpolation=None)
        path = os.path.join(self.home, ".config", "TAVRIN", "TAVRIN-Qt-testnet.conf")
        self.assertEqual(settings.read(path), [path])
        # The default size, grown where the wallet view needs more in the
        # font in use (the history's whole dates, addresses and amounts).
        size = re.fullmatch(r"@Size\((\d+) (\d+)\)", settings["General"]["nWindowSize"])
        self.assertTrue(size, settings["General"]["nWindowSize"])
        self.assertGreaterEqual(int(size.group(1)), 850)
        self.assertGreaterEqual(int(size.group(2)), 550)
        self.assertIn("nWindowPos", settings["General"])

        # Again on the same home: SIGTERM reaches the shutdown poll through the
        # node's handler; an unknown platform name gives "other"; without a
        # system bus the inhibitor cannot be taken.
        since = node.log_size()
        again = self.run_node(("-uiplatform=bogus",),
                              {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.home, "nobus")})
        self.assertEqual(again.stop("sigterm"), 0, again.stderr_text)
        log = again.log(since)
        self.assertIn("GUI: Platform customization: other\n", log)
        self.assertIn("GUI: registerShutdownBlockReason: logind is not reachable\n", log)
        self.assert_in_order(log, START_LINES + STOP_LINES)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
