"""Reading the node's block files with python3 alone: blk-file records (start
bytes, little-endian length, block), the block layouts by height (plain up to
218018, a certificate string from 218019, a mini-block list after it from
305522), transactions (with or without witness data) and block hashes (double
SHA-256 of the 80-byte header, shown byte-reversed). Shared by the functional
tests; later tests add to it."""

import hashlib
import os
import struct

# Start bytes of every record, by network.
MESSAGE_START = {
    "main": bytes.fromhex("f9beb4d9"),
    "test": bytes.fromhex("0b110907"),
    "regtest": bytes.fromhex("fabfb5da"),
}

LAST_PLAIN_HEIGHT = 218018
LAST_SECOND_LAYOUT_HEIGHT = 305521


def dsha256(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def hash_hex(digest):
    """The usual text of a 256-bit hash: its bytes reversed, in hex."""
    return digest[::-1].hex()


def header_hash(header):
    return hash_hex(dsha256(header[:80]))


def layout_of_height(height):
    """1, 2 or 3: the block layout a block of this height has."""
    if height <= LAST_PLAIN_HEIGHT:
        return 1
    if height <= LAST_SECOND_LAYOUT_HEIGHT:
        return 2
    return 3


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("record ends early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]

    def compact(self):
        n = self.u8()
        if n < 253:
            return n
        return struct.unpack({253: "<H", 254: "<I", 255: "<Q"}[n], self.take({253: 2, 254: 4, 255: 8}[n]))[0]

    def var_bytes(self):
        return self.take(self.compact())


def read_records(path, net="regtest"):
    """The blocks of one blk file in file order, as raw bytes. Zero fill after
    the last record (the node pre-allocates) ends the walk."""
    start = MESSAGE_START[net]
    with open(path, "rb") as f:
        data = f.read()
    records = []
    pos = 0
    while pos + 8 <= len(data):
        if data[pos:pos + 4] != start:
            nxt = data.find(start, pos + 1)
            if nxt < 0:
                break
            pos = nxt
            continue
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if pos + 8 + size > len(data):
            break
        records.append(data[pos + 8:pos + 8 + size])
        pos += 8 + size
    return records


def parse_header(raw):
    r = Reader(raw)
    return {
        "version": r.i32(),
        "prev": hash_hex(r.take(32)),
        "merkle": hash_hex(r.take(32)),
        "time": r.u32(),
        "bits": r.u32(),
        "nonce": r.u32(),
        "hash": header_hash(raw),
    }


def parse_transaction(r):
    """One transaction from the reader; its txid is the hash of the form without witness."""
    start = r.pos
    version = r.i32()
    n_in = r.compact()
    flags = 0
    if n_in == 0:
        flags = r.u8()
        n_in = r.compact()
    vin = []
    for _ in range(n_in):
        vin.append({"prevout": (hash_hex(r.take(32)), r.u32()), "script": r.var_bytes(), "sequence": r.u32()})
    vout = []
    for _ in range(r.compact()):
        vout.append({"value": r.i64(), "script": r.var_bytes()})
    after_outputs = r.pos
    if flags & 1:
        for txin in vin:
            txin["witness"] = [r.var_bytes() for _ in range(r.compact())]
    locktime = r.u32()
    if flags:
        # The txid covers version, inputs, outputs and lock time only.
        body = r.data[start:start + 4] + encode_inputs_outputs(vin, vout) + struct.pack("<I", locktime)
    else:
        body = r.data[start:r.pos]
    assert after_outputs <= r.pos
    return {"version": version, "vin": vin, "vout": vout, "locktime": locktime, "txid": hash_hex(dsha256(body))}


def compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xffffffff:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def encode_inputs_outputs(vin, vout):
    out = compact_size(len(vin))
    for txin in vin:
        out += bytes.fromhex(txin["prevout"][0])[::-1] + struct.pack("<I", txin["prevout"][1])
        out += compact_size(len(txin["script"])) + txin["script"] + struct.pack("<I", txin["sequence"])
    out += compact_size(len(vout))
    for txout in vout:
        out += struct.pack("<q", txout["value"]) + compact_size(len(txout["script"])) + txout["script"]
    return out


def parse_block(raw, height):
    """A whole block in the layout of its height."""
    block = parse_header(raw)
    r = Reader(raw, 80)
    layout = layout_of_height(height)
    if layout >= 2:
        block["certificate"] = r.var_bytes().decode("latin-1")
    if layout == 3:
        block["miniblocks"] = r.var_bytes().decode("latin-1")
    block["tx"] = [parse_transaction(r) for _ in range(r.compact())]
    if r.pos != len(raw):
        raise ValueError("bytes after the last transaction")
    block["height"] = height
    return block


def merkle_root(txids):
    """The merkle root (as text) of transaction ids given as text: pairs hashed
    level by level, the last of an odd level paired with itself."""
    level = [bytes.fromhex(t)[::-1] for t in txids]
    if not level:
        return "00" * 32
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [dsha256(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return hash_hex(level[0])


def compact_target(bits):
    """The target a compact form stands for."""
    shift, mantissa = bits >> 24, bits & 0x007fffff
    return mantissa << (8 * (shift - 3)) if shift >= 3 else mantissa >> (8 * (3 - shift))


def block_work(bits):
    return 2 ** 256 // (compact_target(bits) + 1)


def difficulty(bits):
    """The proof-of-work difficulty of a compact target, as the node computes it."""
    shift, d = bits >> 24, 65535.0 / (bits & 0x00ffffff)
    while shift < 29:
        d *= 256.0
        shift += 1
    while shift > 29:
        d /= 256.0
        shift -= 1
    return d


def blk_files(blocks_dir):
    """The node's block files in number order, up to the first gap."""
    files = []
    n = 0
    while os.path.exists(os.path.join(blocks_dir, "blk%05d.dat" % n)):
        files.append(os.path.join(blocks_dir, "blk%05d.dat" % n))
        n += 1
    return files


def chain_tip(paths, genesis_hash, net="regtest"):
    """(height, hash, merkle root) of the highest block that links back to the
    genesis through the records of the files; each block is parsed whole in the
    layout of its height. Among blocks of equal height the first found wins."""
    parents = {}
    raws = {}
    for path in paths:
        for raw in read_records(path, net):
            header = parse_header(raw)
            parents.setdefault(header["hash"], header["prev"])
            raws.setdefault(header["hash"], raw)
    heights = {genesis_hash: 0}
    children = {}
    for h, prev in parents.items():
        children.setdefault(prev, []).append(h)
    order = [genesis_hash]
    for h in order:
        for child in children.get(h, []):
            if child not in heights:
                heights[child] = heights[h] + 1
                order.append(child)
    best = max(order, key=lambda h: heights[h])
    block = parse_block(raws[best], heights[best])
    return heights[best], best, block["merkle"]
