"""A small model of the address book's two tables (new and tried), written
from the book's rules alone, to be run against the node's own book.

It reads a call log on standard input and replays it:
  K <key hex>                                       the bucket key
  A <now> <ip> <port> <services> <time> <src> <penalty> <result> | <draws>
  V <now> <src> <penalty> <result> <ip:port:services:time>... | <draws>
  G <now> <ip> <port> | <draws>                     a connection succeeded
  T <now> <ip> <port> <count failure> | <draws>     a connection was tried
  C <now> <ip> <port> | <draws>                     a connection ended
  S <now> <ip> <port> <services> | <draws>          the services changed
  R <now> <ip:port:services:time>... | <draws>      a "getaddr" sample
  X                                                 a checkpoint
Addresses and the key are hex; <now> is the adjusted clock at the call; the
draws are the book's random draws during the call as <bound>:<value>. The
model takes its draws from the log and checks every bound it asks for, every
result and every sample. At each checkpoint it prints "X <hex>": the table in
the "peers.dat" body layout. On the first disagreement it prints
"E <line number>: <what>" and stops.
"""
import hashlib
import struct
import sys

NEW_BUCKETS = 1024
TRIED_BUCKETS = 256
SLOTS = 64
NEW_PER_SOURCE_GROUP = 64
TRIED_PER_GROUP = 8
MAX_REFS = 8
WRITER_VERSION = 160604
IPV4_PREFIX = bytes(10) + b'\xff\xff'


class Mismatch(Exception):
    pass


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def cheap(b):
    return int.from_bytes(dsha(b)[:8], 'little')


def vec(b):
    return bytes([len(b)]) + b


def in_net(v4, net, bits):
    return int.from_bytes(v4, 'big') >> (32 - bits) == int.from_bytes(bytes(net), 'big') >> (32 - bits)


UNROUTABLE_V4 = [([10, 0, 0, 0], 8), ([192, 168, 0, 0], 16), ([172, 16, 0, 0], 12), ([198, 18, 0, 0], 15),
                 ([169, 254, 0, 0], 16), ([100, 64, 0, 0], 10), ([192, 0, 2, 0], 24), ([198, 51, 100, 0], 24),
                 ([203, 0, 113, 0], 24), ([0, 0, 0, 0], 8), ([127, 0, 0, 0], 8)]


def routable(ip):
    if ip[:12] == IPV4_PREFIX:
        v4 = ip[12:]
        if v4 == b'\xff' * 4:
            return False
        return not any(in_net(v4, net, bits) for net, bits in UNROUTABLE_V4)
    # The log holds plain global IPv6 only (2000::/3 outside the special ranges).
    if ip[0] & 0xe0 != 0x20 or ip[:2] in (b'\x20\x02', b'\x20\x01'):
        raise Mismatch('address outside the model: ' + ip.hex())
    return True


def group(ip):
    if not routable(ip):
        return b'\x00'
    if ip[:12] == IPV4_PREFIX:
        return b'\x01' + ip[12:14]
    return b'\x02' + ip[:4]


def net_key(ip, port):
    return ip + struct.pack('>H', port)


class Entry:
    def __init__(self, ip, port, services, time, src):
        self.ip, self.port, self.services, self.time, self.src = ip, port, services, time, src
        self.last_try = 0
        self.counted_try = 0
        self.last_success = 0
        self.tries = 0
        self.refs = {}          # new bucket -> slot
        self.in_tried = False
        self.rnd = -1

    def terrible(self, now):
        if self.last_try and self.last_try >= now - 60:
            return False
        if self.time == 0 or self.time > now + 600:
            return True
        if now - self.time > 30 * 86400:
            return True
        if self.last_success == 0 and self.tries >= 3:
            return True
        if now - self.last_success > 7 * 86400 and self.tries >= 10:
            return True
        return False

    def record(self):
        return (struct.pack('<iIQ', WRITER_VERSION, self.time, self.services) + net_key(self.ip, self.port) +
                self.src + struct.pack('<qi', self.last_success, self.tries))


class Book:
    def __init__(self, key):
        self.key = key
        self.next_id = 0
        self.info = {}
        self.by_ip = {}
        self.random = []
        self.new_slots = {}     # (bucket, slot) -> id
        self.tried_slots = {}
        self.n_new = 0
        self.n_tried = 0
        self.last_good = 1
        self.draws = []

    # Hashing.
    def tried_bucket(self, e):
        h1 = cheap(self.key + vec(net_key(e.ip, e.port)))
        return cheap(self.key + vec(group(e.ip)) + struct.pack('<Q', h1 % TRIED_PER_GROUP)) % TRIED_BUCKETS

    def new_bucket(self, e, src):
        sg = group(src)
        h1 = cheap(self.key + vec(group(e.ip)) + vec(sg))
        return cheap(self.key + vec(sg) + struct.pack('<Q', h1 % NEW_PER_SOURCE_GROUP)) % NEW_BUCKETS

    def slot(self, e, new, bucket):
        tag = b'N' if new else b'K'
        return cheap(self.key + tag + struct.pack('<i', bucket) + vec(net_key(e.ip, e.port))) % SLOTS

    def draw(self, bound):
        if not self.draws:
            raise Mismatch('the model wants a draw below %d the book did not make' % bound)
        asked, value = self.draws.pop(0)
        if asked != bound:
            raise Mismatch('draw bound %d, the book asked %d' % (bound, asked))
        return value

    # Upkeep.
    def find(self, ip, port=None):
        nid = self.by_ip.get(ip)
        if nid is None:
            return None, None
        e = self.info[nid]
        if port is not None and e.port != port:
            return None, None
        return nid, e

    def create(self, ip, port, services, time, src):
        nid = self.next_id
        self.next_id += 1
        e = Entry(ip, port, services, time, src)
        self.info[nid] = e
        self.by_ip[ip] = nid
        e.rnd = len(self.random)
        self.random.append(nid)
        return nid, e

    def swap(self, i, j):
        if i == j:
            return
        a, b = self.random[i], self.random[j]
        self.random[i], self.random[j] = b, a
        self.info[a].rnd, self.info[b].rnd = j, i

    def delete(self, nid):
        e = self.info[nid]
        assert not e.in_tried and not e.refs
        self.swap(e.rnd, len(self.random) - 1)
        self.random.pop()
        del self.by_ip[e.ip]
        del self.info[nid]
        self.n_new -= 1

    def clear_new(self, bucket, pos):
        nid = self.new_slots.pop((bucket, pos), None)
        if nid is None:
            return
        e = self.info[nid]
        del e.refs[bucket]
        if not e.refs:
            self.delete(nid)

    def make_tried(self, nid, e):
        for bucket, pos in e.refs.items():
            del self.new_slots[(bucket, pos)]
        e.refs = {}
        self.n_new -= 1
        k = self.tried_bucket(e)
        q = self.slot(e, False, k)
        old_id = self.tried_slots.pop((k, q), None)
        if old_id is not None:
            old = self.info[old_id]
            old.in_tried = False
            self.n_tried -= 1
            u = self.new_bucket(old, old.src)
            v = self.slot(old, True, u)
            self.clear_new(u, v)
            old.refs = {u: v}
            self.new_slots[(u, v)] = old_id
            self.n_new += 1
        self.tried_slots[(k, q)] = nid
        self.n_tried += 1
        e.in_tried = True

    # Operations.
    def add(self, now, ip, port, services, time, src, penalty):
        if not routable(ip):
            return False
        if ip == src:
            penalty = 0
        nid, e = self.find(ip)
        created = False
        if e is not None:
            if time != 0:
                interval = 3600 if now - time < 86400 else 86400
                if e.time == 0 or e.time < time - interval - penalty:
                    e.time = max(0, time - penalty)
            e.services |= services
            if time == 0 or (e.time != 0 and time <= e.time) or e.in_tried or len(e.refs) == MAX_REFS:
                return False
            if e.refs and self.draw(1 << len(e.refs)) != 0:
                return False
        else:
            nid, e = self.create(ip, port, services, time, src)
            e.time = max(0, time - penalty)
            self.n_new += 1
            created = True
        bucket = self.new_bucket(e, src)
        pos = self.slot(e, True, bucket)
        holder = self.new_slots.get((bucket, pos))
        if holder == nid:
            return created
        take = holder is None
        if not take:
            other = self.info[holder]
            take = other.terrible(now) or (len(other.refs) > 1 and not e.refs)
        if take:
            self.clear_new(bucket, pos)
            e.refs[bucket] = pos
            self.new_slots[(bucket, pos)] = nid
        elif not e.refs:
            self.delete(nid)
        return created

    def good(self, now, ip, port):
        self.last_good = now
        nid, e = self.find(ip, port)
        if e is None:
            return
        e.last_success = now
        e.last_try = now
        e.tries = 0
        if e.in_tried:
            return
        self.draw(NEW_BUCKETS)  # where the search for its new bucket starts
        if e.refs:
            self.make_tried(nid, e)

    def attempt(self, now, ip, port, count):
        _, e = self.find(ip, port)
        if e is None:
            return
        e.last_try = now
        if count and e.counted_try < self.last_good:
            e.tries += 1
            e.counted_try = now

    def connected(self, now, ip, port):
        _, e = self.find(ip, port)
        if e is not None and now - e.time > 1200:
            e.time = now

    def set_services(self, ip, port, services):
        _, e = self.find(ip, port)
        if e is not None:
            e.services = services

    def get_addr(self, now):
        out = []
        if not self.random:
            return out
        want = min(23 * len(self.random) // 100, 2500)
        i = 0
        while i < len(self.random) and len(out) < want:
            self.swap(i, i + self.draw(len(self.random) - i))
            e = self.info[self.random[i]]
            if not e.terrible(now):
                out.append((e.ip, e.port, e.services, e.time))
            i += 1
        return out

    def serialise(self):
        news = [nid for nid in sorted(self.info) if self.info[nid].refs]
        trieds = [nid for nid in sorted(self.info) if self.info[nid].in_tried]
        if len(news) != self.n_new or len(trieds) != self.n_tried:
            raise Mismatch('counts %d/%d, entries %d/%d' % (self.n_new, self.n_tried, len(news), len(trieds)))
        index = {nid: n for n, nid in enumerate(news)}
        out = bytearray([1, 32]) + self.key + struct.pack('<iii', self.n_new, self.n_tried, NEW_BUCKETS ^ 0x40000000)
        for nid in news + trieds:
            out += self.info[nid].record()
        buckets = [[] for _ in range(NEW_BUCKETS)]
        for (bucket, pos), nid in self.new_slots.items():
            buckets[bucket].append((pos, nid))
        for held in buckets:
            out += struct.pack('<i', len(held))
            for _, nid in sorted(held):
                out += struct.pack('<i', index[nid])
        return bytes(out)


def record(text):
    ip, port, services, time = text.split(':')
    return bytes.fromhex(ip), int(port), int(services), int(time)


def replay(lines, out):
    book = None
    for number, line in enumerate(lines, 1):
        try:
            head, _, tail = line.partition('|')
            f = head.split()
            if not f:
                continue
            op = f[0]
            if op == 'K':
                book = Book(bytes.fromhex(f[1]))
                continue
            if op == 'X':
                out.write('X ' + book.serialise().hex() + '\n')
                continue
            book.draws = [tuple(int(v) for v in d.split(':')) for d in tail.split()]
            now = int(f[1])
            if op == 'A':
                got = book.add(now, bytes.fromhex(f[2]), int(f[3]), int(f[4]), int(f[5]), bytes.fromhex(f[6]), int(f[7]))
                if int(got) != int(f[8]):
                    raise Mismatch('Add gives %d, the book %s' % (got, f[8]))
            elif op == 'V':
                src, penalty = bytes.fromhex(f[2]), int(f[3])
                got = False
                for item in f[5:]:
                    ip, port, services, time = record(item)
                    got = book.add(now, ip, port, services, time, src, penalty) or got
                if int(got) != int(f[4]):
                    raise Mismatch('Add of a list gives %d, the book %s' % (got, f[4]))
            elif op == 'G':
                book.good(now, bytes.fromhex(f[2]), int(f[3]))
            elif op == 'T':
                book.attempt(now, bytes.fromhex(f[2]), int(f[3]), f[4] == '1')
            elif op == 'C':
                book.connected(now, bytes.fromhex(f[2]), int(f[3]))
            elif op == 'S':
                book.set_services(bytes.fromhex(f[2]), int(f[3]), int(f[4]))
            elif op == 'R':
                got = book.get_addr(now)
                theirs = [record(item) for item in f[2:]]
                if got != theirs:
                    raise Mismatch('getaddr sample of %d differs from the book\'s %d' % (len(got), len(theirs)))
            else:
                raise Mismatch('unknown call ' + op)
            if book.draws:
                raise Mismatch('the book drew %d more times than the model' % len(book.draws))
        except (Mismatch, AssertionError, KeyError) as e:
            out.write('E %d: %s %r\n' % (number, line[:80], e))
            return


if __name__ == '__main__':
    replay(sys.stdin.read().splitlines(), sys.stdout)
