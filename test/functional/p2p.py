"""The hostile-peer harness: speaks the node's peer protocol from python3's
standard library alone, so that tests can play a well-behaved or a broken
peer against a running node (tavrin-testnode, started through testnode.py).

- Framing: frame() builds a message (regtest start bytes fa bf b5 da, command
  padded to 12 bytes, payload size, the first four bytes of the payload's
  double SHA-256); every field can be overridden to build broken headers.
- Payload coding: the integers, CompactSize counts, strings, inventory
  entries, address records, block headers, transactions and blocks of the
  three layouts, and the payloads of the messages the node sends and reads.
- Peers: Peer.connect() plays an inbound peer that dials the node; Listener
  accepts the connections a node dials ("-connect=127.0.0.1:P"). Both talk
  only to loopback addresses, or, inside a network namespace of the test's
  own (run_in_own_netns), to the two addresses it puts on that namespace's lo.
"""

import os
import shutil
import socket
import struct
import subprocess
import time

from chaintools import compact_size, dsha256
from testnode import EVENT_TIMEOUT

REGTEST_MAGIC = bytes.fromhex("fabfb5da")
HEADER_SIZE = 24
MAX_SIZE = 0x02000000
PROTOCOL_VERSION = 70015
INIT_PROTO_VERSION = 209
CADDR_TIME_VERSION = 31402
BIP0031_VERSION = 60000
SERIALIZE_WITHOUT_WITNESS = 0x40000000

NODE_NETWORK = 1
NODE_BLOOM = 4
NODE_WITNESS = 8

INV_TX = 1
INV_BLOCK = 2
INV_FILTERED_BLOCK = 3
INV_CMPCT_BLOCK = 4
INV_MINI_BLOCK = 5
INV_WITNESS_FLAG = 1 << 30

REJECT_MALFORMED = 0x01


def checksum(payload):
    return dsha256(payload)[:4]


# Framing

def frame(command, payload=b"", magic=REGTEST_MAGIC, size=None, check=None):
    """One message; size and check replace the true payload size and checksum."""
    cmd = command.encode() if isinstance(command, str) else command
    if len(cmd) > 12:
        raise ValueError("command longer than 12 bytes")
    return (magic + cmd.ljust(12, b"\0") + struct.pack("<I", len(payload) if size is None else size) +
            (checksum(payload) if check is None else check) + payload)


def parse_header(header):
    """(magic, command, size, checksum) of 24 header bytes."""
    if len(header) != HEADER_SIZE:
        raise ValueError("a header is 24 bytes")
    magic, cmd, size, check = struct.unpack("<4s12sI4s", header)
    return magic, cmd.rstrip(b"\0").decode("latin-1"), size, check


def unframe(data):
    """Splits whole messages off data: ([(command, payload)], rest). Raises on a
    wrong start, a size above MAX_SIZE or a wrong checksum."""
    msgs = []
    while len(data) >= HEADER_SIZE:
        magic, cmd, size, check = parse_header(data[:HEADER_SIZE])
        if magic != REGTEST_MAGIC:
            raise ValueError("wrong message start %s" % magic.hex())
        if size > MAX_SIZE:
            raise ValueError("payload size %d too large" % size)
        if len(data) < HEADER_SIZE + size:
            break
        payload = data[HEADER_SIZE:HEADER_SIZE + size]
        if checksum(payload) != check:
            raise ValueError("checksum mismatch of %s" % cmd)
        msgs.append((cmd, payload))
        data = data[HEADER_SIZE + size:]
    return msgs, data


# Payload coding

def ser_string(b):
    if isinstance(b, str):
        b = b.encode()
    return compact_size(len(b)) + b


def ser_vector(items, ser):
    return compact_size(len(items)) + b"".join(ser(i) for i in items)


def hash_bytes(text):
    """The stored bytes of a hash given in its text form (reversed hex)."""
    return bytes.fromhex(text)[::-1]


class Reader:
    """Reads payload fields in order; reading past the end raises EOFError."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError("end of data")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]

    def compact_size(self):
        first = self.take(1)[0]
        if first < 253:
            return first
        return self.unpack({253: "<H", 254: "<I", 255: "<Q"}[first])

    def string(self):
        return self.take(self.compact_size())

    def left(self):
        return len(self.data) - self.pos


def ser_inv(inv):
    typ, h = inv
    return struct.pack("<I", typ) + h


def ser_net_addr(services, ip=b"\0" * 16, port=0, ntime=None):
    """An address record; ntime None leaves the time field out (below version 31402)."""
    if len(ip) == 4:
        ip = b"\0" * 10 + b"\xff\xff" + ip
    head = b"" if ntime is None else struct.pack("<I", ntime)
    return head + struct.pack("<Q", services) + ip + struct.pack(">H", port)


def read_net_addr(r, with_time):
    ntime = r.unpack("<I") if with_time else None
    services = r.unpack("<Q")
    ip = r.take(16)
    port = r.unpack(">H")
    return {"time": ntime, "services": services, "ip": ip, "port": port}


def ser_header(version, prev, merkle, ntime, bits, nonce):
    return struct.pack("<i", version) + prev + merkle + struct.pack("<III", ntime, bits, nonce)


def ser_tx(version, vin, vout, locktime=0, witness=None, with_witness=True):
    """vin: (prev hash bytes, index, script, sequence); vout: (amount, script);
    witness: one list of stack items per input, written when some item exists
    and with_witness holds."""
    body_in = ser_vector(vin, lambda i: i[0] + struct.pack("<I", i[1]) + ser_string(i[2]) + struct.pack("<I", i[3]))
    body_out = ser_vector(vout, lambda o: struct.pack("<q", o[0]) + ser_string(o[1]))
    has_witness = with_witness and witness is not None and any(len(s) for s in witness)
    if not has_witness:
        return struct.pack("<i", version) + body_in + body_out + struct.pack("<I", locktime)
    wit = b"".join(ser_vector(stack, ser_string) for stack in witness)
    return struct.pack("<i", version) + b"\x00\x01" + body_in + body_out + wit + struct.pack("<I", locktime)


def ser_block(header, txs, certificate=None, miniblocks=None):
    """A block of the first layout, or the second with a certificate, or the
    third with a certificate and a mini-block list; txs already serialised."""
    out = header
    if certificate is not None:
        out += ser_string(certificate)
    if miniblocks is not None:
        out += ser_string(miniblocks)
    return out + compact_size(len(txs)) + b"".join(txs)


# The payloads of messages

def msg_version(services=NODE_NETWORK, ntime=None, addr_recv=None, addr_from=None, nonce=0,
                user_agent=b"/p2p.py:0.1/", start_height=0, relay=True, version=PROTOCOL_VERSION):
    if ntime is None:
        ntime = int(time.time())
    addr_recv = addr_recv or ser_net_addr(0)
    addr_from = addr_from or ser_net_addr(services)
    return (struct.pack("<iQq", version, services, ntime) + addr_recv + addr_from + struct.pack("<Q", nonce) +
            ser_string(user_agent) + struct.pack("<i", start_height) + bytes([1 if relay else 0]))


def msg_version_head(version=PROTOCOL_VERSION, services=NODE_NETWORK, ntime=None):
    """Only the four fields every "version" carries: version, services, time and
    the receiver's address."""
    if ntime is None:
        ntime = int(time.time())
    return struct.pack("<iQq", version, services, ntime) + ser_net_addr(0)


def read_version(payload):
    r = Reader(payload)
    v = {"version": r.unpack("<i"), "services": r.unpack("<Q"), "time": r.unpack("<q"),
         "addr_recv": read_net_addr(r, False)}
    v["addr_from"] = read_net_addr(r, False)
    v["nonce"] = r.unpack("<Q")
    v["user_agent"] = r.string()
    v["start_height"] = r.unpack("<i")
    v["relay"] = r.unpack("<B")
    if r.left():
        raise ValueError("%d bytes after the version fields" % r.left())
    return v


def msg_ping(send_version, nonce):
    """Empty to peers up to BIP0031_VERSION, else the 8-byte nonce."""
    return b"" if send_version <= BIP0031_VERSION else struct.pack("<Q", nonce)


def msg_pong(nonce):
    return struct.pack("<Q", nonce)


def msg_sendcmpct(announce, version):
    return bytes([1 if announce else 0]) + struct.pack("<Q", version)


def msg_feefilter(rate):
    return struct.pack("<q", rate)


def msg_filterload(data, hash_funcs, tweak=0, flags=0):
    return ser_string(data) + struct.pack("<IIB", hash_funcs, tweak, flags)


def msg_filteradd(data):
    return ser_string(data)


def msg_inv(invs):
    """Also the payload of "getdata", "notfound" and "getminidata"."""
    return ser_vector(invs, ser_inv)


def msg_getheaders(send_version, locator, stop=b"\0" * 32):
    return struct.pack("<i", send_version) + ser_vector(locator, lambda h: h) + stop


def msg_addr(addrs, send_version=PROTOCOL_VERSION):
    """addrs: (time, services, ip, port); the time is left out below 31402."""
    with_time = send_version >= CADDR_TIME_VERSION
    return ser_vector(addrs, lambda a: ser_net_addr(a[1], a[2], a[3], a[0] if with_time else None))


def msg_reject(command, code, reason, data=b""):
    return ser_string(command) + bytes([code]) + ser_string(reason) + data


def read_reject(payload):
    r = Reader(payload)
    out = {"message": r.string().decode("latin-1"), "code": r.unpack("<B"), "reason": r.string().decode("latin-1")}
    out["data"] = r.take(r.left())
    return out


def msg_headers(headers):
    """Each entry an 80-byte header and a zero transaction count."""
    return ser_vector(headers, lambda h: h + b"\x00")


def msg_validate_request(request_id, hash_text, part1, part2=b"", part3=b""):
    """The payload of "validatereqs" and "valreqsbsync": five strings."""
    return b"".join(ser_string(f) for f in (request_id, hash_text, part1, part2, part3))


def msg_validate_response(request_id, hash_text, node_id, answer):
    """The payload of "validateresp" and "valressbsync": four strings."""
    return b"".join(ser_string(f) for f in (request_id, hash_text, node_id, answer))


def read_strings(payload, count):
    """count strings that fill the payload exactly, as bytes."""
    r = Reader(payload)
    out = [r.string() for _ in range(count)]
    if r.left():
        raise ValueError("%d bytes after the strings" % r.left())
    return out


def msg_askmblk(height):
    """The payload of "askmblk": the asker's mini height."""
    return struct.pack("<i", height)


def msg_recmblk(height, entries):
    """The payload of "recmblk": the sender's mini height and its entries,
    (hash text, parent hash text, height) each, written in key order."""
    parts = [struct.pack("<i", height), compact_size(len(entries))]
    for hash_text, parent_text, entry_height in sorted(entries):
        parts += [ser_string(hash_text), b"\x00\x00", ser_string(parent_text), ser_string(hash_text),
                  struct.pack("<i", entry_height)]
    return b"".join(parts)


def read_recmblk(payload):
    """(height, [(key, parent hash text, hash text, height)]) of a "recmblk";
    the two flag bytes must be 0."""
    r = Reader(payload)
    height = r.unpack("<i")
    entries = []
    for _ in range(r.compact_size()):
        key = r.string().decode()
        if r.take(2) != b"\x00\x00":
            raise ValueError("flag bytes of a recmblk entry are not 0")
        parent, hash_text = r.string().decode(), r.string().decode()
        entries.append((key, parent, hash_text, r.unpack("<i")))
    if r.left():
        raise ValueError("%d bytes after the recmblk entries" % r.left())
    return height, entries


def msg_miniblock(height, block):
    """The payload of "miniblock": the announced mini height and a
    third-layout block, already serialised."""
    return struct.pack("<i", height) + block


def msg_getblocktxn(block_hash, indexes):
    out = block_hash + compact_size(len(indexes))
    prev = -1
    for i in indexes:
        out += compact_size(i - prev - 1)
        prev = i
    return out


# Own network namespace

NETNS_NODE_ADDR = "10.99.0.1"
NETNS_PEER_ADDR = "10.99.0.2"
LOOPBACK_HOSTS = ("127.0.0.1", "::1", "localhost")


def netns_unavailable():
    """Why a namespace of the test's own cannot be made here; None when it can."""
    if os.geteuid() != 0:
        return "a network namespace of its own needs root (unshare -n)"
    for tool in ("unshare", "ip"):
        if shutil.which(tool) is None:
            return "%s not found" % tool
    return None


def in_own_netns():
    """Whether this process runs in a network namespace with nothing but lo,
    carrying the two namespace addresses."""
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout.splitlines()
    if [line.split(":")[1].strip() for line in links] != ["lo"]:
        return False
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "lo"], capture_output=True, text=True).stdout
    return all(" %s/32 " % a in out for a in (NETNS_NODE_ADDR, NETNS_PEER_ADDR))


def run_in_own_netns(argv, timeout):
    """Runs argv in a new network namespace whose only interface, lo, is up
    and carries NETNS_NODE_ADDR/32 and NETNS_PEER_ADDR/32 beside 127.0.0.1:
    traffic to those addresses never leaves the namespace. Returns the
    CompletedProcess (output captured as text)."""
    script = ("ip link set lo up && ip addr add %s/32 dev lo && ip addr add %s/32 dev lo && exec \"$@\"" %
              (NETNS_NODE_ADDR, NETNS_PEER_ADDR))
    return subprocess.run(["unshare", "-n", "sh", "-c", script, "sh"] + list(argv), capture_output=True, text=True,
                          timeout=timeout)


def allowed_host(host):
    """Loopback always; the namespace addresses only inside the own namespace."""
    if host in LOOPBACK_HOSTS:
        return True
    return host in (NETNS_NODE_ADDR, NETNS_PEER_ADDR) and in_own_netns()


# Peers

class Peer:
    """One connection to or from the node, with its unread bytes."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    @classmethod
    def connect(cls, port, host="127.0.0.1", timeout=EVENT_TIMEOUT, source=None):
        """Dials the node at host:port, from the address source when given."""
        for addr in (host, source or host):
            if not allowed_host(addr):
                raise ValueError("the harness talks to loopback only (or inside its own namespace)")
        return cls(socket.create_connection((host, port), timeout=timeout,
                                            source_address=(source, 0) if source else None))

    def local_port(self):
        return self.sock.getsockname()[1]

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, command, payload=b""):
        self.send_raw(frame(command, payload))

    def recv_msg(self, timeout=EVENT_TIMEOUT):
        """The next (command, payload); None when the node closed the connection."""
        deadline = time.monotonic() + timeout
        while True:
            msgs, rest = unframe(self.buf)
            if msgs:
                cmd, payload = msgs[0]
                consumed = HEADER_SIZE + len(payload)
                self.buf = self.buf[consumed:]
                return cmd, payload
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message within %s s" % timeout)
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError("no message within %s s" % timeout)
            if not data:
                return None
            self.buf += data

    def wait_for(self, command, timeout=EVENT_TIMEOUT):
        """Payload of the next message of that command; others are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.recv_msg(max(0.01, deadline - time.monotonic()))
            if got is None:
                raise EOFError("connection closed while waiting for %s" % command)
            if got[0] == command:
                return got[1]

    def messages_until(self, command, timeout=EVENT_TIMEOUT):
        """The (command, payload) pairs received before the next message of
        that command, and that message's payload."""
        deadline = time.monotonic() + timeout
        before = []
        while True:
            got = self.recv_msg(max(0.01, deadline - time.monotonic()))
            if got is None:
                raise EOFError("connection closed while waiting for %s" % command)
            if got[0] == command:
                return before, got[1]
            before.append(got)

    def handshake(self, version=PROTOCOL_VERSION, services=NODE_NETWORK, nonce=0, user_agent=b"/p2p.py:0.1/"):
        """Sends "version", reads up to the node's "verack", sends "verack";
        returns the messages received up to and including the verack."""
        self.send("version", msg_version(version=version, services=services, nonce=nonce, user_agent=user_agent))
        before, payload = self.messages_until("verack")
        self.send("verack")
        return before + [("verack", payload)]

    def answer_handshake(self, version=PROTOCOL_VERSION, services=NODE_NETWORK, user_agent=b"/p2p.py:0.1/"):
        """The dialled side of the handshake: reads the node's "version",
        answers with ours, reads up to its "verack" and sends ours; returns
        the node's version fields."""
        theirs = read_version(self.wait_for("version"))
        self.send("version", msg_version(version=version, services=services, user_agent=user_agent))
        self.messages_until("verack")
        self.send("verack")
        return theirs

    def is_closed(self, timeout=EVENT_TIMEOUT):
        """Whether the node closes the connection within timeout (messages are read and dropped)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.recv_msg(max(0.01, deadline - time.monotonic())) is None:
                    return True
            except TimeoutError:
                return False
            except (ConnectionResetError, BrokenPipeError):
                return True
        return False

    def close(self):
        self.sock.close()


class Listener:
    """A loopback listening socket for the node to dial."""

    def __init__(self, host="127.0.0.1", port=0):
        if host not in ("127.0.0.1", "::1"):
            raise ValueError("the harness listens on loopback only")
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeout=EVENT_TIMEOUT):
        self.sock.settimeout(timeout)
        conn, _ = self.sock.accept()
        conn.settimeout(None)
        return Peer(conn)

    def close(self):
        self.sock.close()
