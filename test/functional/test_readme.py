"""The README's local regtest network, run as a user pastes it: the blocks
marked "regtest terminal 1" and "regtest terminal 2" are taken from README.md
as they stand and run by bash in a private home (HOME, the XDG folders) and a
folder that stands for the project folder, where the README's program paths
lead to the programs under test. Terminal 1 stays in the foreground with an
open standard input, as in a terminal; each terminal-2 block must end with
status 0 within a bound that only catches a hang. The README's ports (those
its node commands bind and listen on, which its rpc function calls too) are
replaced, everywhere in the blocks, by free ones, so that a README network
already running on the machine does not stand in the way. The GUI program runs
offscreen. The tests of the rpc function's and the waits' failures shorten the
time limit of its calls, which they wait out on purpose. Before anything runs, every node command of the blocks must keep
the node on loopback (listening on 127.0.0.1 only, connecting only where
"-connect" says, no DNS seeds, no discovery, no UPnP). At the end both nodes
have ended, the block maker with "shutdown done", and the GUI's wallet holds
the 10 TVN sent. The README's command that builds the block maker alone
builds the test host's target where the blocks run it.
Usage: test_readme.py <path of tavrin-testnode> [unittest arguments]
The GUI program is named by TAVRIN_QT."""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from testnode import free_port

BINARY = None
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# The README's program paths, relative to the project folder.
PROGRAM_PATHS = {"build/run/test/host/tavrin-testnode": "testnode", "build/run/src/qt/TAVRIN-qt": "qt"}
STEP_TIMEOUT = 240
# The rpc function's time limit on a call, shortened from the README's where a
# test waits it out on purpose.
CALL_LIMIT = 5
# The README's two minutes of waiting, shortened where a test waits them out.
WAIT_LIMIT = 15
STOP_TIMEOUT = 90
LOOPBACK_OPTIONS = ("-dnsseed=0", "-discover=0", "-upnp=0")


def readme_blocks():
    """[(terminal, text)] of the marked blocks, in the README's order."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(r"<!-- regtest terminal (\d): run by test/functional/test_readme\.py -->\n```sh\n(.*?)```",
                         re.S)
    return [(int(m.group(1)), m.group(2)) for m in pattern.finditer(text)]


def node_commands(block):
    """The argument lists of the block's commands that start a program."""
    joined = block.replace("\\\n", " ")
    commands = []
    for line in joined.splitlines():
        # Only a program's line is split as words: other lines may be parts
        # of a longer quoted text.
        if line.split()[:1] and line.split()[0] in PROGRAM_PATHS:
            commands.append(shlex.split(line, comments=True))
    return commands


def ports_of(block):
    """Every port the block's node commands bind or listen on."""
    ports = []
    for words in node_commands(block):
        for w in words:
            m = re.match(r"-(?:rpcport=|bind=127\.0\.0\.1:)(\d+)$", w)
            if m:
                ports.append(int(m.group(1)))
    return ports


def rpc_ports_of(block):
    """The ports the block's rpc function calls."""
    return [int(p) for p in re.findall(r"\bport=(\d+)\b", block)]


def free_ports(count, avoid):
    """count distinct loopback ports that the harness holds (free_port), none
    of them in avoid."""
    ports = []
    while len(ports) < count:
        port = free_port()
        if port not in avoid:
            ports.append(port)
    return ports


def with_ports(block, mapping):
    """The block with every port number of mapping replaced by its value."""
    if not mapping:
        return block
    pattern = re.compile(r"(?<![0-9])(%s)(?![0-9])" % "|".join(str(p) for p in mapping))
    return pattern.sub(lambda m: str(mapping[int(m.group(1))]), block)


def shell_function(block, name):
    """The definition of the block's shell function name."""
    m = re.search(r"^%s\(\) \{\n.*?^\}\n" % re.escape(name), block, re.S | re.M)
    return m.group(0) if m else None


def with_call_limit(definition, seconds):
    """The rpc function's definition with its calls' time limit (curl's
    --max-time) set to seconds instead of the README's."""
    shortened, count = re.subn(r"--max-time \d+\b", "--max-time %d" % seconds, definition)
    return shortened if count == 1 else None


def with_wait_limit(definition, seconds):
    """The wait_for function's definition with its wait (120 seconds on the
    clock) set to seconds instead of the README's."""
    shortened, count = re.subn(r"\(\(SECONDS \+ 120\)\)", "((SECONDS + %d))" % seconds, definition)
    return shortened if count == 1 else None


class SilentListener:
    """A loopback port that accepts every connection and never answers, as a
    hung node's: the connections stay open until close()."""
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.accepted.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        # shutdown wakes the accepting thread; close alone may not.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        for conn in self.accepted:
            conn.close()


class Unauthorised(BaseHTTPRequestHandler):
    """Answers every call as a node does a wrong credential: 401, no body."""
    def do_POST(self):
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="jsonrpc"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class ReadmeRegtest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavrin_readme_")
        os.chmod(self.root, 0o700)
        self.home = os.path.join(self.root, "home")
        self.project = os.path.join(self.root, "project")
        os.makedirs(self.home)
        for path, program in PROGRAM_PATHS.items():
            target = BINARY if program == "testnode" else os.environ.get("TAVRIN_QT", "")
            self.assertTrue(os.path.isfile(target), "no program for %s: %r" % (path, target))
            os.makedirs(os.path.dirname(os.path.join(self.project, path)), exist_ok=True)
            os.symlink(target, os.path.join(self.project, path))
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"), XDG_RUNTIME_DIR=self.home,
                        QT_QPA_PLATFORM="offscreen")
        self.groups = []

    def tearDown(self):
        for proc in self.groups:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def bash(self, block, stdin):
        proc = subprocess.Popen(["bash", "-e", "-c", block], cwd=self.project, env=self.env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True)
        self.groups.append(proc)
        return proc

    def wait_group_end(self, proc, timeout):
        """Whether every process of proc's group (the bash and what it left
        running in the background) ends within timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                return True
            time.sleep(0.2)
        return False

    def write_cookies(self, cookie):
        """A stale cookie in both nodes' folders, or none."""
        for node in ("maker", "gui"):
            folder = os.path.join(self.home, "tavrin-regtest", node, "regtest")
            if cookie:
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, ".cookie"), "w") as f:
                    f.write("__cookie__:stale")
            else:
                shutil.rmtree(folder, ignore_errors=True)

    def silent_listener(self):
        silent = SilentListener()
        self.addCleanup(silent.close)
        return silent

    def test_rpc_function_says_in_one_line_that_a_node_does_not_answer(self):
        """A node without a cookie, one that refuses the cookie without a
        JSON body, one that is down and one that accepts the connection and
        never answers (the call's time limit, shortened here, ends the wait):
        one line on standard error each, nothing on standard output,
        status 1."""
        block = readme_blocks()[1][1]
        definition = shell_function(block, "rpc")
        self.assertIsNotNone(definition, block)
        definition = with_call_limit(definition, CALL_LIMIT)
        self.assertIsNotNone(definition, "the rpc function sets no time limit (--max-time) on its calls")
        server = ThreadingHTTPServer(("127.0.0.1", 0), Unauthorised)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        silent = self.silent_listener()
        readme_ports = rpc_ports_of(block)
        nobody = free_ports(1, readme_ports + [server.server_address[1], silent.port])[0]
        for port, reason, cookie in ((nobody, "the %s node is not running", False),
                                     (server.server_address[1], "returned error: 401", True),
                                     (nobody, "Failed to connect", True),
                                     (silent.port, "Operation timed out", True)):
            mapping = {p: port for p in readme_ports}
            self.write_cookies(cookie)
            for node in ("maker", "gui"):
                expected = reason.replace("%s", node)
                with self.subTest(node=node, reason=expected):
                    run = subprocess.run(["bash", "-c", with_ports(definition, mapping) + "rpc %s getblockcount" % node],
                                         cwd=self.project, env=self.env, stdin=subprocess.DEVNULL,
                                         capture_output=True, text=True, timeout=STEP_TIMEOUT)
                    self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertIn(expected, run.stderr)

    def test_wait_for_ends_with_its_line_when_a_node_never_answers(self):
        """The README's first wait, on nodes that accept connections and never
        answer: once its time has passed on the clock it says so in one line
        and fails, though every try takes the calls' whole time limit (both
        shortened here)."""
        block = readme_blocks()[1][1]
        definitions = [shell_function(block, name) for name in ("rpc", "wait_for")]
        self.assertNotIn(None, definitions, block)
        definitions[0] = with_call_limit(definitions[0], CALL_LIMIT)
        self.assertIsNotNone(definitions[0], "the rpc function sets no time limit (--max-time) on its calls")
        definitions[1] = with_wait_limit(definitions[1], WAIT_LIMIT)
        self.assertIsNotNone(definitions[1], "wait_for does not count its two minutes on the clock ($SECONDS)")
        wait = re.search(r"^wait_for .*\n", block, re.M)
        self.assertIsNotNone(wait, block)
        silent = self.silent_listener()
        self.write_cookies(True)
        script = with_ports("".join(definitions) + wait.group(0), {p: silent.port for p in rpc_ports_of(block)})
        # WAIT_LIMIT seconds of tries, and one more begun just before they
        # end: a wait that counted tries instead (120 of them, CALL_LIMIT
        # seconds each and more) would run far past the bound.
        bound = 120 * CALL_LIMIT // 2
        try:
            run = subprocess.run(["bash", "-c", script], cwd=self.project, env=self.env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=bound)
        except subprocess.TimeoutExpired:
            self.fail("the wait did not end within %d s" % bound)
        self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
        self.assertEqual(run.stderr.splitlines(), ["no answer from both nodes after two minutes: see the nodes' debug.log"])

    def test_block_maker_is_built_where_the_commands_run_it(self):
        """The README's command that builds the block maker alone names the
        test host's target and makes the program its regtest blocks run."""
        with open(README, encoding="utf-8") as f:
            text = f.read()
        build = re.search(r"^ +cmake --build (\S+) --target (\S+) +# makes (\S+)$", text, re.M)
        self.assertIsNotNone(build, "no command that builds the block maker alone")
        folder, target, program = build.groups()
        with open(os.path.join(os.path.dirname(README), "test", "host", "CMakeLists.txt"), encoding="utf-8") as f:
            self.assertIn("add_executable(%s " % target, f.read())
        self.assertEqual(program, "%s/test/host/%s" % (folder, target))
        self.assertEqual(PROGRAM_PATHS.get(program), "testnode")
        # The line before configures that folder with the tests, of which the test host is one.
        configure = text[:build.start()].rstrip("\n").rsplit("\n", 1)[-1]
        self.assertIn("-B %s " % folder, configure)
        self.assertIn("-DTAVRIN_BUILD_TESTS=ON", configure)

    def test_regtest_commands_run_as_written(self):
        blocks = readme_blocks()
        self.assertEqual([t for t, _ in blocks], [1, 2, 2], "the marked blocks of README.md")
        commands = [c for _, b in blocks for c in node_commands(b)]
        self.assertEqual(sorted(PROGRAM_PATHS[c[0]] for c in commands), ["qt", "testnode"])
        for words in commands:
            binds = [w for w in words if w.startswith("-bind=")]
            self.assertTrue(binds and all(w.startswith("-bind=127.0.0.1:") for w in binds), words)
            self.assertIn("-listen=1", words)
            self.assertTrue([w for w in words if w.startswith("-connect=127.0.0.1:")], words)
            for option in LOOPBACK_OPTIONS:
                self.assertIn(option, words)
            self.assertIn("-regtest", words)
        # The rpc function calls the nodes' RPC ports and no other.
        readme_ports = sorted(set(p for _, b in blocks for p in ports_of(b)))
        rpc_ports = [p for words in commands for w in words for p in re.findall(r"^-rpcport=(\d+)$", w)]
        self.assertEqual(sorted(set(p for _, b in blocks for p in rpc_ports_of(b))), sorted(map(int, rpc_ports)))
        mapping = dict(zip(readme_ports, free_ports(len(readme_ports), readme_ports)))
        blocks = [(t, with_ports(b, mapping)) for t, b in blocks]
        self.assertFalse([p for _, b in blocks for p in ports_of(b) + rpc_ports_of(b) if p in readme_ports], blocks)

        maker = self.bash(blocks[0][1], subprocess.PIPE)
        maker_lines = []
        threading.Thread(target=lambda: maker_lines.extend(maker.stdout), daemon=True).start()
        # The terminal-2 blocks run in one shell, as typed into one terminal.
        gui_session = self.bash(blocks[1][1] + "\n" + blocks[2][1], subprocess.DEVNULL)
        try:
            output, _ = gui_session.communicate(timeout=2 * STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(gui_session.pid, signal.SIGKILL)
            output, _ = gui_session.communicate()
            maker.stdin.close()
            self.fail("the terminal-2 commands did not end:\n%s\nblock maker:\n%s" % (output, "".join(maker_lines)))
        self.assertEqual(gui_session.returncode, 0, "%s\nblock maker:\n%s" % (output, "".join(maker_lines)))
        lines = output.splitlines()
        self.assertIn("10.0", lines, output)
        self.assertTrue(any(re.fullmatch(r'"[0-9a-f]{64}"', line) for line in lines), output)

        self.assertTrue(self.wait_group_end(gui_session, STOP_TIMEOUT), "the GUI program did not end")
        maker.wait(timeout=STOP_TIMEOUT)
        maker.stdin.close()
        maker.stdout.close()
        self.assertTrue(self.wait_group_end(maker, STOP_TIMEOUT), "the block maker did not end")
        self.assertEqual(maker.returncode, 0, "".join(maker_lines))
        self.assertIn("shutdown done\n", maker_lines)
        self.assertIn("init ok\n", maker_lines)
        with open(os.path.join(self.home, "tavrin-regtest", "gui", "regtest", "debug.log"), encoding="utf-8") as log:
            self.assertIn("Shutdown: done", log.read().splitlines()[-1])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
