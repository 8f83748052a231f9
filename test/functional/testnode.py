"""Driver of the headless test host: starts tavrin-testnode on a private
temporary data directory and a free loopback port (RPC server on, no peer
listening, no DNS seeding), waits for "init ok" and "READY <port>", talks HTTP
to it, stops it and waits for "shutdown done". Standard library only.

A test may pick the network ("regtest", "test", "main"), replace the default
loopback-only peer options by others that keep every connection on loopback
(listening_args: a listening node for the peer harness p2p.py), add to the
host's environment, and run the host under a wrapper command (such as
prlimit). The short generated chain of the test fixture is named by
TAVRIN_SHORT_CHAIN.

Every test runs in a network of its own where the machine lets it (root):
importing this module enters it (enter_private_network), so that a test's
nodes and clients (threads, child processes) meet no other test's. In either
network a port the harness picks stays held by it until the test lets it go
(free_port): no other program that asks for a port of its own takes it
before the node binds it (one that binds it on purpose may). Where the
machine's loopback lacks IPv6, ports are held and nodes serve on 127.0.0.1
alone."""

import atexit
import base64
import concurrent.futures
import contextlib
import ctypes
import errno
import fcntl
import functools
import hashlib
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Bounds on waits that only catch a hang: a sanitized node on the long
# generated chains, on a machine whose cores are busy, takes minutes to get
# ready. Each stays well inside the functional tests' CTest time-out
# (test/CMakeLists.txt). A wait ends at once when the host has exited.
READY_TIMEOUT = 300
SHUTDOWN_TIMEOUT = 120
# The bound on any other event a test waits for (a line, a message, a state).
EVENT_TIMEOUT = 120


# The ports free_port() handed out: {port: the sockets that hold it}.
HELD_PORTS = {}


@functools.lru_cache(maxsize=None)
def has_ipv6_loopback():
    """Whether this machine's loopback has ::1: one without IPv6 (common in
    containers) has 127.0.0.1 alone, and a node there listens on that."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
    except OSError as e:
        if e.errno not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            raise
        return False
    return True


def loopback_hosts():
    """The loopback addresses a node's RPC server listens on by default:
    127.0.0.1, and ::1 where the machine has it."""
    return ("127.0.0.1", "::1") if has_ipv6_loopback() else ("127.0.0.1",)


def free_port():
    """A loopback port held for the test until release_port(): bound with
    SO_REUSEADDR on 127.0.0.1 and, where the machine has it, on ::1, never
    listening. The kernel gives a bound port to no other socket that asks
    for a port of its own (an outgoing connection, a bind to port 0), nor to
    a bind without SO_REUSEADDR; a node's listener, which sets it, binds the
    port beside the held sockets and alone listens there. So no program that
    asks for a port takes this one between the pick and the node's bind, nor
    between a node's stop and its restart; a socket of the test that is to
    take it on purpose sets SO_REUSEADDR too. A program that binds the port
    with SO_REUSEADDR itself and listens there before the node does still
    takes it: the node's bind of that address then fails, the node serves
    on the other loopback address alone and says READY all the same, and
    the test's calls to that address reach the other program."""
    families = [(socket.AF_INET, "127.0.0.1")] + ([(socket.AF_INET6, "::1")] if has_ipv6_loopback() else [])
    for _ in range(50):
        sockets = [socket.socket(family, socket.SOCK_STREAM) for family, _ in families]
        try:
            for s in sockets:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sockets[0].bind(("127.0.0.1", 0))
            port = sockets[0].getsockname()[1]
            for s, (_, host) in zip(sockets[1:], families[1:]):
                s.bind((host, port))
        except OSError as e:
            for s in sockets:
                s.close()
            if e.errno != errno.EADDRINUSE:
                raise
            continue
        HELD_PORTS[port] = tuple(sockets)
        return port
    raise RuntimeError("no free port")


def release_port(port):
    """Lets a port free_port() held go (once no node is to bind it again)."""
    for s in HELD_PORTS.pop(port, ()):
        s.close()


# The ports a test never let go (its peer ports) are let go as it ends.
atexit.register(lambda: [release_port(port) for port in list(HELD_PORTS)])


CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


PRIVATE_NETWORK_MARK = "TAVRIN_TEST_PRIVATE_NETWORK"


def enter_private_network():
    """Moves this process into a network namespace of its own, where only
    loopback is up, and returns True: the nodes it starts and the clients it
    runs (threads, child processes) meet no other test's, however many run
    beside it and whatever ports they pick. Called before any thread is
    started, as the namespace is the calling thread's and those it starts
    later: this module calls it as it is imported. A process that is already
    in one (its parent's, or one its parent made, marked in the environment)
    stays in it. Needs root (CI runs the tests as root); where the namespace
    is refused, says so on standard error and returns False, leaving the
    process in the machine's network."""
    if os.environ.get(PRIVATE_NETWORK_MARK):
        return True
    assert threading.active_count() == 1, "enter_private_network() after a thread was started"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        print("no private network here (%s): the nodes share the machine's loopback" % os.strerror(err),
              file=sys.stderr, flush=True)
        return False
    # A new namespace's loopback is down: up, it has 127.0.0.0/8 and ::1.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = bytearray(40)  # struct ifreq: the name, then the flags
        ifreq[:2] = b"lo"
        fcntl.ioctl(s, SIOCGIFFLAGS, ifreq)
        struct.pack_into("H", ifreq, 16, struct.unpack_from("H", ifreq, 16)[0] | IFF_UP)
        fcntl.ioctl(s, SIOCSIFFLAGS, ifreq)
    os.environ[PRIVATE_NETWORK_MARK] = "1"
    return True


enter_private_network()


def basic(user_pass):
    return "Basic " + base64.b64encode(user_pass.encode()).decode()


NETWORK_OPTION = {"regtest": ["-regtest"], "test": ["-testnet"], "main": []}
NETWORK_SUBDIR = {"regtest": "regtest", "test": "testnet3", "main": ""}
LOOPBACK_ONLY = ("-listen=0", "-dnsseed=0")


def listening_args(p2p_port, host="127.0.0.1", extra_binds=()):
    """Peer options of a node that takes connections on host:p2p_port (and on
    the "-bind"/"-whitebind" options in extra_binds), seeds from no DNS and
    whose validator dials go to a loopback port where nothing listens."""
    return (("-listen=1", "-bind=%s:%d" % (host, p2p_port), "-dnsseed=0",
             "-connvalidate=127.0.0.1:%d" % free_port()) + tuple(extra_binds))


def short_chain_dir():
    """The regtest folder of the short generated chain (400 blocks)."""
    root = os.environ.get("TAVRIN_SHORT_CHAIN", "")
    if not root or not os.path.isdir(os.path.join(root, "regtest", "blocks")):
        raise RuntimeError("no short chain: TAVRIN_SHORT_CHAIN does not name the fixture")
    return os.path.join(root, "regtest")


def tcp_sockets(pid):
    """(state, (local address, port), (remote address, port), bytes or
    connections queued) of each TCP socket process `pid` holds a descriptor
    of, from /proc (state as the kernel gives it in hex: "0A" listening, "01"
    established; a listener's queue holds the connections waiting to be
    accepted). The kernel hands its socket table out a page at a time, and
    other sockets coming and going between pages can show one of the
    process's twice or not at all: the table is read until two readings
    agree, each socket once."""
    def endpoint(text, family):
        addr_hex, port_hex = text.split(":")
        raw = bytes.fromhex(addr_hex)
        raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
        return socket.inet_ntop(family, raw), int(port_hex, 16)

    def reading():
        inodes = set()
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        found = {}
        for name, family in (("tcp", socket.AF_INET), ("tcp6", socket.AF_INET6)):
            with open("/proc/net/" + name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[9] in inodes:
                        found[fields[9]] = (fields[3], endpoint(fields[1], family),
                                            endpoint(fields[2], family), int(fields[4].split(":")[1], 16))
        return found
    last = reading()
    for _ in range(20):
        again = reading()
        if again == last:
            break
        last = again
    return list(last.values())


class TestNode:
    def __init__(self, binary, args=(), port=None, datadir=None, chain="regtest", peer_args=LOOPBACK_ONLY,
                 wrapper=(), env=None, nofile=None):
        """env: variables added to the host's environment; nofile: the soft
        and hard limit of open descriptors the host gets."""
        self.binary = binary
        self.env = None if env is None else dict(os.environ, **env)
        self.nofile = nofile
        self.tmp = None
        if datadir is None:
            self.tmp = tempfile.TemporaryDirectory()
            datadir = self.tmp.name
        self.datadir = datadir
        self.chain = chain
        self.own_port = port is None
        self.port = port or free_port()
        self.wrapper = list(wrapper)
        self.args = (["-datadir=" + datadir] + NETWORK_OPTION[chain] + ["-server"] + list(peer_args) +
                     ["-rpcport=%d" % self.port] + list(args))
        self.proc = None
        self.stderr_text = ""
        self.stdout_lines = []
        self.line_seen = threading.Condition()

    # Life cycle

    def launch(self):
        """Starts the process and the reader of its standard output."""
        limit = None
        if self.nofile is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, self.nofile))
        proc = subprocess.Popen(self.wrapper + [self.binary] + self.args, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=self.env, preexec_fn=limit)
        with self.line_seen:
            earlier, self.proc = self.proc, proc
            self.stdout_lines = []
            self.stdout_eof = False
        # An ended run's pipes (its standard output is its reader's to close);
        # closing a live one's standard input would stop it.
        for stream in (earlier.stdin, earlier.stderr) if earlier and earlier.poll() is not None else ():
            with contextlib.suppress(OSError):
                stream.close()

        def reader():
            # The reader of a killed process may still be draining its pipe
            # after the next launch: it then leaves that launch's state alone.
            for line in proc.stdout:
                with self.line_seen:
                    if self.proc is proc:
                        self.stdout_lines.append(line.rstrip("\n"))
                        self.line_seen.notify_all()
            with self.line_seen:
                if self.proc is proc:
                    self.stdout_eof = True
                    self.line_seen.notify_all()
            proc.stdout.close()
        threading.Thread(target=reader, daemon=True).start()

    def start(self, expect_ready=True):
        """Starts the host; with expect_ready, waits until it serves RPC, else
        waits for it to end and returns its exit status. A start that is to
        end but gets ready ("init ok") instead, or neither ends nor gets
        ready within READY_TIMEOUT, is killed, and raises AssertionError
        saying so."""
        self.launch()
        if not expect_ready:
            rc = self.ready_or_ended("init ok")
            if rc is None:
                self.kill_host()
                raise AssertionError("the host's start was to end, but it got ready: %s\nstandard error ends:\n%s"
                                     % (self.stdout_lines, self.proc.stderr.read()[-4000:]))
            self.wait_line("shutdown done", timeout=EVENT_TIMEOUT)
            return rc
        ready = "READY %d" % self.port if "-server" in self.args else "init ok"
        if not self.wait_line(ready, timeout=READY_TIMEOUT):
            exited = self.proc.poll()
            self.kill()
            how = ("exited with status %d" % exited if exited is not None
                   else "still not ready after %d s" % READY_TIMEOUT)
            raise RuntimeError("test node did not get ready (%s): %s\nstandard error ends:\n%s"
                               % (how, self.stdout_lines, self.proc.stderr.read()[-4000:]))
        assert "init ok" in self.stdout_lines
        return None

    def start_either(self):
        """Starts the host, for a start the test cannot tell ahead whether it
        gets ready or ends: None once it serves RPC, else its exit status.
        One that does neither within READY_TIMEOUT is killed, and raises
        AssertionError saying so."""
        self.launch()
        return self.ready_or_ended("READY %d" % self.port if "-server" in self.args else "init ok")

    def ready_or_ended(self, ready):
        """Waits for the launched host to print the line `ready` (None) or to
        end (its exit status); one that does neither within READY_TIMEOUT is
        killed, and raises AssertionError saying so."""
        if self.wait_line(ready, timeout=READY_TIMEOUT):
            return None
        rc = None
        if self.stdout_eof:
            with contextlib.suppress(subprocess.TimeoutExpired):
                rc = self.proc.wait(timeout=EVENT_TIMEOUT)
        if rc is None:
            self.kill_host()
            raise AssertionError("the host's start neither ended nor got ready in %d s: %s\nstandard error ends:\n%s"
                                 % (READY_TIMEOUT, self.stdout_lines, self.proc.stderr.read()[-4000:]))
        return rc

    def wait_line(self, text, timeout=EVENT_TIMEOUT):
        """Whether the host printed the line `text` within `timeout` seconds;
        False at once when its standard output has ended."""
        deadline = time.monotonic() + timeout
        with self.line_seen:
            while text not in self.stdout_lines:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                if self.stdout_eof:
                    return False
                self.line_seen.wait(min(left, 0.1))
            return True

    def stop(self, how="stdin", timeout=SHUTDOWN_TIMEOUT):
        """Asks the host to stop ("stdin", "sigterm", "sigint" or "rpc"), waits
        for "shutdown done" and its exit, and returns the exit status."""
        if how == "stdin":
            self.proc.stdin.write("stop\n")
            self.proc.stdin.flush()
        elif how == "sigterm":
            self.proc.terminate()
        elif how == "sigint":
            self.proc.send_signal(signal.SIGINT)
        elif how == "rpc":
            status, _, body, _ = self.rpc("stop")
            assert (status, json.loads(body)["result"]) == (200, "TAVRIN server stopping"), body
        rc = self.proc.wait(timeout=timeout)
        assert self.wait_line("shutdown done"), self.stdout_lines
        self.proc.stdin.close()
        self.stderr_text = self.proc.stderr.read()
        self.proc.stderr.close()
        return rc

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def kill_host(self, timeout=60):
        """SIGKILL to the host itself, also under a wrapper (strace, which
        a SIGKILL of its own would leave the host running under), then waits
        for the wrapper, which ends with it."""
        pids = [self.proc.pid]
        for pid in pids:
            tasks = "/proc/%d/task" % pid
            for tid in (os.listdir(tasks) if os.path.isdir(tasks) else []):
                with contextlib.suppress(OSError), open("%s/%s/children" % (tasks, tid)) as f:
                    pids += [int(child) for child in f.read().split()]
        for pid in reversed(pids):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        return self.proc.wait(timeout=timeout)

    def cleanup(self):
        self.kill()
        if self.proc:
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                if stream and not stream.closed:
                    stream.close()
        if self.tmp:
            self.tmp.cleanup()
        if self.own_port:
            release_port(self.port)

    # Files

    def netdir(self):
        return os.path.join(self.datadir, NETWORK_SUBDIR[self.chain])

    def copy_chain(self, source):
        """Copies a network folder's blocks and chain state in before the start."""
        os.makedirs(self.netdir(), exist_ok=True)
        for name in ("blocks", "chainstate"):
            shutil.copytree(os.path.join(source, name), os.path.join(self.netdir(), name))

    def state(self):
        """The node's answer to "teststate"."""
        status, _, body, _ = self.rpc("teststate")
        assert status == 200, body
        return json.loads(body)["result"]

    def log(self, since=0):
        """debug.log from byte `since` on (see log_size)."""
        path = os.path.join(self.netdir(), "debug.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            f.seek(since)
            return f.read().decode("utf-8", errors="replace")

    def log_size(self):
        path = os.path.join(self.netdir(), "debug.log")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def exited(self):
        """Whether the host was started and has ended."""
        return self.proc is not None and self.proc.poll() is not None

    def wait_log(self, text, since=0, timeout=EVENT_TIMEOUT, poll=0.005):
        """Whether debug.log shows `text` after byte `since` within `timeout`
        seconds, or by the time the host has exited."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self.exited():
            if text in self.log(since):
                return True
            time.sleep(poll)
        return text in self.log(since)

    def wait_state(self, pred, timeout=EVENT_TIMEOUT):
        """The first "teststate" answer that pred accepts; fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            if self.exited():
                raise AssertionError("host exited with status %d while waiting for a state" % self.proc.returncode)
            state = self.state()
            if pred(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError("state never reached: %s" % state)
            time.sleep(0.05)

    def banlist(self):
        """The entries of banlist.dat, checked against its start bytes and
        checksum: [{"network", "netmask" (16 bytes each), "created", "until",
        "reason"}]."""
        with open(os.path.join(self.netdir(), "banlist.dat"), "rb") as f:
            data = f.read()
        body, check = data[:-32], data[-32:]
        assert hashlib.sha256(hashlib.sha256(body).digest()).digest() == check, "banlist.dat checksum"
        assert body[:4] == bytes.fromhex("fabfb5da") or self.chain != "regtest", body[:4].hex()
        pos = 4
        count = body[pos]
        assert count < 253, "more ban entries than this reader takes"
        pos += 1
        entries = []
        for _ in range(count):
            network, netmask, valid = body[pos:pos + 16], body[pos + 16:pos + 32], body[pos + 32]
            pos += 33
            version, created, until, reason = struct.unpack("<iqqB", body[pos:pos + 21])
            pos += 21
            assert (valid, version) == (1, 1), (valid, version)
            entries.append({"network": network, "netmask": netmask, "created": created, "until": until,
                            "reason": reason})
        assert pos == len(body), "%d bytes after the ban entries" % (len(body) - pos)
        return entries

    def cookie(self):
        with open(os.path.join(self.netdir(), ".cookie")) as f:
            return f.read()

    def status_kib(self, field):
        """A memory field of the host's /proc/<pid>/status ("VmRSS", "VmHWM"...), KiB."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(next(line for line in f if line.startswith(field + ":")).split()[1])

    def vmrss_kib(self):
        """The host's resident set, KiB."""
        return self.status_kib("VmRSS")

    def fd_count(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def tcp_sockets(self):
        """The TCP sockets the host holds a descriptor of, as tcp_sockets()
        gives them."""
        return tcp_sockets(self.proc.pid)

    def own_fd_count(self):
        """The host's descriptors less the connections other programs hold
        open to its ports: where the tests share the machine's loopback,
        another program may connect to them at any time. A connection whose
        other end is a socket of this process is the test's own; so is one
        whose other end is closed (the host has yet to close it)."""
        ours = {local for _, local, _, _ in tcp_sockets(os.getpid())}
        sockets = self.tcp_sockets()
        ports = {local[1] for state, local, _, _ in sockets if state == "0A"}
        strangers = [remote for state, local, remote, _ in sockets
                     if state == "01" and local[1] in ports and remote not in ours]
        return self.fd_count() - len(strangers)

    def listeners(self):
        """The (address, port) pairs this process listens on over TCP."""
        return {local for state, local, _, _ in self.tcp_sockets() if state == "0A"}

    def rpc_connections(self, host="127.0.0.1"):
        """The client ports of the connections the host holds open on its RPC
        port at `host` (those it has accepted, not yet closed)."""
        return [remote[1] for state, local, remote, _ in self.tcp_sockets()
                if state != "0A" and local == (host, self.port)]

    def rpc_backlog(self):
        """Connections to the RPC port the host has yet to accept."""
        return sum(queued for state, local, _, queued in self.tcp_sockets()
                   if state == "0A" and local[1] == self.port)

    def thread_states(self):
        """The state letter of each of the host's threads ("S" sleeping, "R"
        running, "T" stopped...)."""
        states = []
        for tid in os.listdir("/proc/%d/task" % self.proc.pid):
            try:
                with open("/proc/%d/task/%s/stat" % (self.proc.pid, tid)) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                continue  # ended meanwhile
        return states

    @contextlib.contextmanager
    def stopped(self):
        """The host stopped (SIGSTOP) for the block: what the kernel takes
        for it meanwhile (connections to accept, bytes to read) meets its
        event loop at once when it goes on, in the order it came."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        try:
            # Each thread stops as it next runs: none is to take what comes.
            wait_until(lambda: set(self.thread_states()) == {"T"}, "every thread of the host stopped")
            yield
        finally:
            os.kill(self.proc.pid, signal.SIGCONT)

    # HTTP

    def connection(self, host="127.0.0.1", timeout=EVENT_TIMEOUT):
        return http.client.HTTPConnection(host, self.port, timeout=timeout)

    def request(self, method="POST", path="/", body=None, auth=None, headers=None, conn=None):
        """(status, headers, body text, seconds taken) of one request."""
        own = conn is None
        conn = conn or self.connection()
        hdrs = dict(headers or {})
        if auth is not None:
            hdrs["Authorization"] = auth
        start = time.monotonic()
        try:
            conn.request(method, path, body=body, headers=hdrs)
            resp = conn.getresponse()
            data = resp.read().decode("utf-8", errors="replace")
            elapsed = time.monotonic() - start
        finally:
            if own:
                conn.close()
        return resp.status, resp, data, elapsed

    def cpu_seconds(self):
        """User plus system CPU time the host has used so far."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_rss_kib(self):
        """The host's peak resident memory, KiB."""
        return self.status_kib("VmHWM")

    def rpc(self, method, params=None, id_=1, auth=None, conn=None):
        body = json.dumps({"method": method, "params": params or [], "id": id_})
        return self.request(body=body, auth=auth or basic(self.cookie()), conn=conn)

    def hold_worker(self, release):
        """A connection whose call holds a worker until the file `release`
        (a name not used before) exists, returned once that worker runs the
        call: the call no longer waits in the work queue. Its reply is the
        caller's to read."""
        started = release + "-started"
        sleep = json.dumps({"method": "testsleep", "params": [EVENT_TIMEOUT * 1000, release, started],
                            "id": 1}).encode()
        s = socket.create_connection(("127.0.0.1", self.port), timeout=EVENT_TIMEOUT)
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n%s"
                  % (basic(self.cookie()).encode(), len(sleep), sleep))
        self.wait_started(started)
        return s

    def wait_started(self, started):
        """Waits until a "testsleep" call given `started` as the file it
        creates runs on a worker; fails once the host has exited."""
        wait_until(lambda: os.path.exists(started) or self.exited(), "a worker running the call that creates %s"
                   % started)
        if not os.path.exists(started):
            raise AssertionError("host exited with status %d before a worker ran the call" % self.proc.returncode)

    def http_slots(self):
        """(allowed clients' connections, outsiders') the RPC server holds
        at most, as it logs them with "-debug=http"."""
        found = wait_log_re(self, r"HTTP: at most (\d+) connections at once, and (\d+) more from outside")
        return int(found.group(1)), int(found.group(2))

    def check_rpc_slots(self):
        """Fills the RPC server's slots with kept-alive callers, one after
        another, each answered: the host ("-debug=http") logs its slots full
        at the last of them, and holds those connections then, no other.
        Once they close, a new call is answered. Run when no client is
        connected; raises AssertionError otherwise."""
        slots, _ = self.http_slots()
        wait_until(lambda: not self.rpc_connections() and not self.rpc_backlog(), "no client connected")
        since = self.log_size()
        full = "HTTP: %d connections open, accepting more once one closes" % slots
        callers = []
        try:
            for i in range(slots):
                conn = self.connection()
                callers.append(conn)
                status = self.rpc("testecho", conn=conn)[0]
                if status != 200 or (full in self.log(since)) != (i == slots - 1):
                    raise AssertionError("caller %d of %d: status %d, slots full: %s"
                                         % (i + 1, slots, status, full in self.log(since)))
            ports = sorted(conn.sock.getsockname()[1] for conn in callers)
            held = sorted(self.rpc_connections())
            if held != ports:
                raise AssertionError("connections held: %s; the callers': %s" % (held, ports))
        finally:
            for conn in callers:
                conn.close()
        status, _, body, _ = self.rpc("testecho", ["after"])
        if (status, json.loads(body)["result"]) != (200, ["after"]):
            raise AssertionError("a new call after the callers: %d %s" % (status, body))


def raw_exchange(port, data, timeout=10):
    """Sends raw bytes and returns everything the server sends until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def wait_until(predicate, what, timeout=EVENT_TIMEOUT):
    """Waits until predicate() is true; fails after timeout seconds, saying
    what was awaited."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("not after %d s: %s" % (timeout, what))
        time.sleep(0.01)


def wait_log_re(node, pattern, since=0, timeout=EVENT_TIMEOUT):
    """The first match of pattern (a text or a compiled expression) in the
    node's debug.log after byte since; fails after timeout seconds, or once
    the node has exited without it."""
    if isinstance(pattern, str):
        pattern = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while True:
        ended = node.exited()
        found = pattern.search(node.log(since))
        if found:
            return found
        if ended or time.monotonic() > deadline:
            raise AssertionError("%r not logged: %s" % (pattern.pattern, node.log(since)[-3000:]))
        time.sleep(0.01)


def start_all(nodes):
    """Starts the nodes at once and waits until each serves."""
    with concurrent.futures.ThreadPoolExecutor(len(nodes)) as pool:
        list(pool.map(lambda n: n.start(), nodes))


def stop_all_cleanly(nodes):
    """Stops the nodes still running; fails unless each exits 0 without a
    sanitizer report."""
    for n in nodes:
        if n.proc is not None and n.proc.poll() is None:
            rc = n.stop()
            if rc != 0 or "Sanitizer" in n.stderr_text:
                raise AssertionError("unclean shutdown (%s): %s" % (rc, n.stderr_text[-4000:]))
