"""Driver of the headless test host: starts tavrin-testnode on a private
temporary data directory and a free loopback port, waits for "READY <port>",
talks HTTP to it and stops it. Standard library only."""

import base64
import http.client
import json
import os
import socket
import subprocess
import tempfile
import threading
import time

READY_TIMEOUT = 30


def free_port():
    """A port free on both loopback addresses at the time of asking."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s4:
            s4.bind(("127.0.0.1", 0))
            port = s4.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                    s6.bind(("::1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def basic(user_pass):
    return "Basic " + base64.b64encode(user_pass.encode()).decode()


class TestNode:
    def __init__(self, binary, args=(), port=None, datadir=None):
        self.binary = binary
        self.tmp = None
        if datadir is None:
            self.tmp = tempfile.TemporaryDirectory()
            datadir = self.tmp.name
        self.datadir = datadir
        self.port = port or free_port()
        self.args = ["-datadir=" + datadir, "-regtest", "-rpcport=%d" % self.port] + list(args)
        self.proc = None
        self.stdout_lines = []

    # Life cycle

    def start(self, expect_ready=True):
        self.proc = subprocess.Popen([self.binary] + self.args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready = threading.Event()

        def reader():
            for line in self.proc.stdout:
                self.stdout_lines.append(line.rstrip("\n"))
                if line.startswith("READY "):
                    ready.set()
        threading.Thread(target=reader, daemon=True).start()
        if not expect_ready:
            self.proc.wait(timeout=READY_TIMEOUT)
            return self.proc.returncode
        deadline = time.monotonic() + READY_TIMEOUT
        while not ready.wait(0.05):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.kill()
                raise RuntimeError("test node did not get ready: %s" % self.proc.stderr.read())
        assert "READY %d" % self.port in self.stdout_lines
        return None

    def stop(self, how="stdin", timeout=30):
        if how == "stdin":
            self.proc.stdin.write("stop\n")
            self.proc.stdin.flush()
        else:
            self.proc.terminate()
        rc = self.proc.wait(timeout=timeout)
        self.proc.stdin.close()
        self.proc.stderr.close()
        return rc

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def cleanup(self):
        self.kill()
        if self.proc:
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                if stream and not stream.closed:
                    stream.close()
        if self.tmp:
            self.tmp.cleanup()

    # Files

    def netdir(self):
        return os.path.join(self.datadir, "regtest")

    def log(self):
        path = os.path.join(self.netdir(), "debug.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def cookie(self):
        with open(os.path.join(self.netdir(), ".cookie")) as f:
            return f.read()

    def fd_count(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def listeners(self):
        """The (address, port) pairs this process listens on over TCP."""
        inodes = set()
        for fd in os.listdir("/proc/%d/fd" % self.proc.pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (self.proc.pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        found = set()
        for name, family in (("tcp", socket.AF_INET), ("tcp6", socket.AF_INET6)):
            with open("/proc/net/" + name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] != "0A" or fields[9] not in inodes:
                        continue
                    addr_hex, port_hex = fields[1].split(":")
                    raw = bytes.fromhex(addr_hex)
                    raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                    found.add((socket.inet_ntop(family, raw), int(port_hex, 16)))
        return found

    # HTTP

    def connection(self, host="127.0.0.1", timeout=30):
        return http.client.HTTPConnection(host, self.port, timeout=timeout)

    def request(self, method="POST", path="/", body=None, auth=None, headers=None, conn=None):
        """(status, headers, body text, seconds taken) of one request."""
        own = conn is None
        conn = conn or self.connection()
        hdrs = dict(headers or {})
        if auth is not None:
            hdrs["Authorization"] = auth
        start = time.monotonic()
        conn.request(method, path, body=body, headers=hdrs)
        resp = conn.getresponse()
        data = resp.read().decode("utf-8", errors="replace")
        elapsed = time.monotonic() - start
        if own:
            conn.close()
        return resp.status, resp, data, elapsed

    def rpc(self, method, params=None, id_=1, auth=None, conn=None):
        body = json.dumps({"method": method, "params": params or [], "id": id_})
        return self.request(body=body, auth=auth or basic(self.cookie()), conn=conn)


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
