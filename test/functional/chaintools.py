"""Reading the node's block files with python3 alone: blk-file records (start
bytes, little-endian length, block), the block layouts by height (plain up to
218018, a certificate string from 218019, a mini-block list after it from
305522), transactions (with or without witness data) and block hashes (double
SHA-256 of the 80-byte header, shown byte-reversed). Shared by the functional
tests; later tests add to it."""

import hashlib
import hmac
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


def main_chain(paths, net="regtest"):
    """The blocks of the files from the genesis (the record whose parent is all
    zeros) to the highest block that links back to it, parsed whole in the
    layout of each height; element i is the block at height i."""
    parents = {}
    raws = {}
    genesis = None
    for path in paths:
        for raw in read_records(path, net):
            header = parse_header(raw)
            parents.setdefault(header["hash"], header["prev"])
            raws.setdefault(header["hash"], raw)
            if header["prev"] == "00" * 32 and genesis is None:
                genesis = header["hash"]
    if genesis is None:
        raise ValueError("no genesis block in the files")
    height, best, _ = chain_tip(paths, genesis, net)
    hashes = [best]
    while hashes[-1] != genesis:
        hashes.append(parents[hashes[-1]])
    hashes.reverse()
    return [parse_block(raws[h], i) for i, h in enumerate(hashes)]


def coinbase_spend(coinbase, fee=10000, script_sig=None, script=None):
    """A transaction dict spending output 0 of a generated coinbase (paid to
    the script hash of OP_TRUE, so script_sig 01 51 spends it) whole, less
    the fee, to `script` (by default the script hash of OP_TRUE again)."""
    return {"version": 1, "locktime": 0,
            "vin": [{"prevout": (coinbase["txid"], 0), "sequence": 0xffffffff,
                     "script": TRUE_SCRIPT_SIG if script_sig is None else script_sig}],
            "vout": [{"value": coinbase["vout"][0]["value"] - fee,
                      "script": TRUE_SCRIPT_HASH if script is None else script}]}


# Keys, addresses and signatures, as oracles of the node's own: hashes of
# scripts and keys, Base58Check, secp256k1 signing (RFC 6979 nonces, low S,
# DER and compact recoverable forms) and the legacy SIGHASH_ALL digest.

def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


B58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"

# Version bytes of the regtest network.
REGTEST_KEY_HASH = 111
REGTEST_SCRIPT_HASH = 196
REGTEST_SECRET_KEY = 239
MAIN_KEY_HASH = 0


def b58check_encode(payload):
    data = payload + dsha256(payload)[:4]
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58_ALPHABET[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def b58check_decode(text):
    n = 0
    for c in text:
        n = n * 58 + B58_ALPHABET.index(c)
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    data = b"\0" * (len(text) - len(text.lstrip("1"))) + body
    payload, check = data[:-4], data[-4:]
    if dsha256(payload)[:4] != check:
        raise ValueError("bad checksum")
    return payload


def address(version, hash20):
    return b58check_encode(bytes([version]) + hash20)


def script_address(script, version=REGTEST_SCRIPT_HASH):
    """The pay-to-script-hash address of a script."""
    return address(version, hash160(script))


def secret_text(secret, compressed=True, version=REGTEST_SECRET_KEY):
    """The Base58Check text of a private key."""
    return b58check_encode(bytes([version]) + secret.to_bytes(32, "big") + (b"\x01" if compressed else b""))


# secp256k1 (SEC 2): y^2 = x^3 + 7 over the field of P, group order N.
SECP_P = 2 ** 256 - 2 ** 32 - 977
SECP_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
SECP_G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
          0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def point_add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % SECP_P == 0:
        return None
    if a == b:
        lam = 3 * a[0] * a[0] * pow(2 * a[1], -1, SECP_P) % SECP_P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], -1, SECP_P) % SECP_P
    x = (lam * lam - a[0] - b[0]) % SECP_P
    return (x, (lam * (a[0] - x) - a[1]) % SECP_P)


def point_mul(k, point=SECP_G):
    result = None
    while k:
        if k & 1:
            result = point_add(result, point)
        point = point_add(point, point)
        k >>= 1
    return result


def pubkey_bytes(point, compressed=True):
    if compressed:
        return bytes([2 + (point[1] & 1)]) + point[0].to_bytes(32, "big")
    return b"\x04" + point[0].to_bytes(32, "big") + point[1].to_bytes(32, "big")


def pubkey_point(data):
    if len(data) == 33 and data[0] in (2, 3):
        x = int.from_bytes(data[1:], "big")
        y = pow((x ** 3 + 7) % SECP_P, (SECP_P + 1) // 4, SECP_P)
        if (y & 1) != (data[0] & 1):
            y = SECP_P - y
        return (x, y)
    if len(data) == 65 and data[0] == 4:
        return (int.from_bytes(data[1:33], "big"), int.from_bytes(data[33:], "big"))
    raise ValueError("not a public key")


def rfc6979_nonce(secret, digest):
    """The deterministic nonce of RFC 6979 section 3.2 with HMAC-SHA256."""
    x = secret.to_bytes(32, "big")
    h1 = (int.from_bytes(digest, "big") % SECP_N).to_bytes(32, "big")
    v, k = b"\x01" * 32, b"\x00" * 32
    k = hmac.new(k, v + b"\x00" + x + h1, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    k = hmac.new(k, v + b"\x01" + x + h1, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    while True:
        v = hmac.new(k, v, hashlib.sha256).digest()
        candidate = int.from_bytes(v, "big")
        if 1 <= candidate < SECP_N:
            return candidate
        k = hmac.new(k, v + b"\x00", hashlib.sha256).digest()
        v = hmac.new(k, v, hashlib.sha256).digest()


def sign(secret, digest):
    """(r, s, recovery id) of a low-S signature of a 32-byte digest."""
    z = int.from_bytes(digest, "big")
    k = rfc6979_nonce(secret, digest)
    R = point_mul(k)
    r = R[0] % SECP_N
    s = pow(k, -1, SECP_N) * (z + r * secret) % SECP_N
    recid = (R[1] & 1) | (2 if R[0] >= SECP_N else 0)
    if s > SECP_N // 2:
        s = SECP_N - s
        recid ^= 1
    return r, s, recid


def verify(pubkey, digest, r, s):
    if not (1 <= r < SECP_N and 1 <= s < SECP_N):
        return False
    z = int.from_bytes(digest, "big")
    w = pow(s, -1, SECP_N)
    point = point_add(point_mul(z * w % SECP_N), point_mul(r * w % SECP_N, pubkey_point(pubkey)))
    return point is not None and point[0] % SECP_N == r


def der_signature(r, s):
    def integer(v):
        b = v.to_bytes((v.bit_length() + 8) // 8, "big")
        return b"\x02" + bytes([len(b)]) + b
    body = integer(r) + integer(s)
    return b"\x30" + bytes([len(body)]) + body


def parse_der_signature(sig):
    """(r, s) of a strict DER signature (without a hash-type byte)."""
    if sig[0] != 0x30 or sig[1] != len(sig) - 2 or sig[2] != 2:
        raise ValueError("not DER")
    r_len = sig[3]
    r = int.from_bytes(sig[4:4 + r_len], "big")
    if sig[4 + r_len] != 2:
        raise ValueError("not DER")
    s_len = sig[5 + r_len]
    return r, int.from_bytes(sig[6 + r_len:6 + r_len + s_len], "big")


def sign_compact(secret, digest, compressed=True):
    """The 65-byte recoverable signature: header 27 + recovery id (+ 4 for a
    compressed key), r, s."""
    r, s, recid = sign(secret, digest)
    return bytes([27 + recid + (4 if compressed else 0)]) + r.to_bytes(32, "big") + s.to_bytes(32, "big")


def recover_compact(digest, sig):
    """The public key (bytes) that made a compact signature."""
    header = sig[0] - 27
    compressed, recid = header >= 4, header & 3
    r, s = int.from_bytes(sig[1:33], "big"), int.from_bytes(sig[33:65], "big")
    x = r + (SECP_N if recid & 2 else 0)
    y = pow((x ** 3 + 7) % SECP_P, (SECP_P + 1) // 4, SECP_P)
    if (y & 1) != (recid & 1):
        y = SECP_P - y
    z = int.from_bytes(digest, "big")
    rinv = pow(r, -1, SECP_N)
    point = point_add(point_mul(s * rinv % SECP_N, (x, y)), point_mul((-z * rinv) % SECP_N))
    return pubkey_bytes(point, compressed)


def push_data(data):
    """The shortest push of `data` in a script."""
    n = len(data)
    if n < 0x4c:
        return bytes([n]) + data
    if n <= 0xff:
        return b"\x4c" + bytes([n]) + data
    if n <= 0xffff:
        return b"\x4d" + struct.pack("<H", n) + data
    return b"\x4e" + struct.pack("<I", n) + data


OP_TRUE_SCRIPT = b"\x51"
# The output script every generated coinbase pays to, and the signature script that spends it.
TRUE_SCRIPT_HASH = b"\xa9\x14" + hash160(OP_TRUE_SCRIPT) + b"\x87"
TRUE_SCRIPT_SIG = push_data(OP_TRUE_SCRIPT)


def p2sh_script(script):
    return b"\xa9\x14" + hash160(script) + b"\x87"


def multisig_script(required, pubkeys):
    return (bytes([0x50 + required]) + b"".join(push_data(k) for k in pubkeys) +
            bytes([0x50 + len(pubkeys), 0xae]))


def serialize_tx(tx, with_witness=True):
    """A transaction in the form parse_transaction returns, serialized (with
    the witness marker when some input has witness items)."""
    witness = with_witness and any(txin.get("witness") for txin in tx["vin"])
    out = struct.pack("<i", tx["version"])
    if witness:
        out += b"\x00\x01"
    out += encode_inputs_outputs(tx["vin"], tx["vout"])
    if witness:
        for txin in tx["vin"]:
            items = txin.get("witness", [])
            out += compact_size(len(items)) + b"".join(compact_size(len(i)) + i for i in items)
    return out + struct.pack("<I", tx["locktime"])


def txid(tx):
    return hash_hex(dsha256(serialize_tx(tx, with_witness=False)))


SIGHASH_ALL = 1


def legacy_sighash(tx, index, script_code, hash_type=SIGHASH_ALL):
    """The SIGHASH_ALL digest of input `index`: every signature script emptied
    but that input's, which is the script code; the hash type appended."""
    vin = [dict(txin, script=(script_code if i == index else b""), witness=[]) for i, txin in enumerate(tx["vin"])]
    body = serialize_tx(dict(tx, vin=vin), with_witness=False)
    return dsha256(body + struct.pack("<I", hash_type))


# Merkle proofs of the form "gettxoutproof" writes: the 80-byte header, then
# the partial merkle tree (transaction count, hashes, flag bits).

def _tree_width(n_tx, height):
    return (n_tx + (1 << height) - 1) >> height


def _tree_hash(height, pos, leaves):
    if height == 0:
        return leaves[pos]
    left = _tree_hash(height - 1, pos * 2, leaves)
    right = _tree_hash(height - 1, pos * 2 + 1, leaves) if pos * 2 + 1 < _tree_width(len(leaves), height - 1) \
        else left
    return dsha256(left + right)


def merkle_proof(header, txids, matched):
    """The proof bytes for the transactions of a block (ids as text) whose
    indexes are in `matched`, under the block's 80-byte header."""
    leaves = [bytes.fromhex(t)[::-1] for t in txids]
    height = 0
    while _tree_width(len(leaves), height) > 1:
        height += 1
    bits, hashes = [], []

    def walk(h, pos):
        parent_of_match = any(pos << h <= i < (pos + 1) << h for i in matched)
        bits.append(parent_of_match)
        if h == 0 or not parent_of_match:
            hashes.append(_tree_hash(h, pos, leaves))
        else:
            walk(h - 1, pos * 2)
            if pos * 2 + 1 < _tree_width(len(leaves), h - 1):
                walk(h - 1, pos * 2 + 1)

    walk(height, 0)
    flags = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        flags[i // 8] |= bit << (i % 8)
    return (header[:80] + struct.pack("<I", len(leaves)) + compact_size(len(hashes)) + b"".join(hashes)
            + compact_size(len(flags)) + bytes(flags))


# The signed-message digest and the BIP32 master key of a seed.

MESSAGE_MAGIC = b"TAVRIN Signed Message:\n"


def message_digest(message):
    """Double SHA-256 of the prefix and the message, each with its compact-size length."""
    return dsha256(compact_size(len(MESSAGE_MAGIC)) + MESSAGE_MAGIC + compact_size(len(message)) + message)


def bip32_master(seed):
    """(secret, chain code) of the BIP32 master key of a seed."""
    digest = hmac.new(b"Bitcoin seed", seed, hashlib.sha512).digest()
    return int.from_bytes(digest[:32], "big"), digest[32:]
