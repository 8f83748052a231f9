// Independent oracles written in python3 from the definitions, for tests to
// join with a program of their own and run through test::RunPython: the
// secp256k1 group, RFC 6979 deterministic ECDSA with low S, and the legacy
// and BIP143 signature hashes.
#ifndef TAVRIN_TEST_SUPPORT_PYORACLE_H
#define TAVRIN_TEST_SUPPORT_PYORACLE_H

namespace test {

/** secp256k1 in affine coordinates with python3 integers: P, N, G, add, mul, ser. */
const char* const PY_CURVE = R"PY(
import hashlib, hmac, sys
P = 2**256 - 2**32 - 977
N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141
G = (0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798,
     0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8)

def add(a, b):
    if a is None: return b
    if b is None: return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0: return None
    if a == b:
        l = 3 * a[0] * a[0] * pow(2 * a[1], -1, P) % P
    else:
        l = (b[1] - a[1]) * pow(b[0] - a[0], -1, P) % P
    x = (l * l - a[0] - b[0]) % P
    return (x, (l * (a[0] - x) - a[1]) % P)

def mul(k, pt=G):
    r = None
    while k:
        if k & 1: r = add(r, pt)
        pt = add(pt, pt)
        k >>= 1
    return r

def ser(pt, compressed=True):
    if compressed:
        return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, 'big')
    return b'\x04' + pt[0].to_bytes(32, 'big') + pt[1].to_bytes(32, 'big')
)PY";

/** RFC 6979 nonces over HMAC-SHA256 and sign(x, h) -> DER bytes; needs PY_CURVE. */
const char* const PY_ECDSA = R"PY(
def H(k, m): return hmac.new(k, m, hashlib.sha256).digest()

def nonce(x, h):
    xb = x.to_bytes(32, 'big')
    hb = (int.from_bytes(h, 'big') % N).to_bytes(32, 'big')
    V, K = b'\x01' * 32, b'\x00' * 32
    K = H(K, V + b'\x00' + xb + hb); V = H(K, V)
    K = H(K, V + b'\x01' + xb + hb); V = H(K, V)
    while True:
        V = H(K, V)
        k = int.from_bytes(V, 'big')
        if 1 <= k < N: return k
        K = H(K, V + b'\x00'); V = H(K, V)

def der_int(v):
    b = v.to_bytes(32, 'big').lstrip(b'\x00') or b'\x00'
    if b[0] & 0x80: b = b'\x00' + b
    return b'\x02' + bytes([len(b)]) + b

def sign(x, h):
    """The DER signature with low S of the 32-byte hash h by secret x."""
    k = nonce(x, h)
    r = mul(k)[0] % N
    s = pow(k, -1, N) * (int.from_bytes(h, 'big') + r * x) % N
    if s > N // 2: s = N - s
    body = der_int(r) + der_int(s)
    return b'\x30' + bytes([len(body)]) + body
)PY";

/** dsha, cs, legacy(ver, lock, ins, outs, code, n, ht) and
 *  bip143(..., amount): ins are (prev hash, index, sequence), outs (value, script). */
const char* const PY_SIGHASH = R"PY(
import hashlib, struct, sys

def dsha(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()

def cs(n):
    if n < 253: return bytes([n])
    if n <= 0xffff: return b'\xfd' + struct.pack('<H', n)
    return b'\xfe' + struct.pack('<I', n)

def getop(code, pc):
    """(read ok, opcode, position after the read, including a failed one)."""
    if pc >= len(code): return False, None, pc
    op = code[pc]; pc += 1
    if op <= 0x4e:
        if op < 0x4c: size = op
        else:
            width = {0x4c: 1, 0x4d: 2, 0x4e: 4}[op]
            if len(code) - pc < width: return False, None, pc
            size = int.from_bytes(code[pc:pc + width], 'little'); pc += width
        if len(code) - pc < size: return False, None, pc
        pc += size
    return True, op, pc

def legacy_code(code):
    pc, seps = 0, 0
    while True:
        ok, op, pc = getop(code, pc)
        if not ok: break
        if op == 0xab: seps += 1
    out = cs(len(code) - seps)
    pc, start = 0, 0
    while True:
        ok, op, pc = getop(code, pc)
        if not ok: break
        if op == 0xab:
            out += code[start:pc - 1]; start = pc
    if start != len(code): out += code[start:pc]
    return out

def txout(o): return struct.pack('<q', o[0]) + cs(len(o[1])) + o[1]
def outpoint(i): return i[0] + struct.pack('<I', i[1])

def legacy(ver, lock, ins, outs, code, n, ht):
    one = (1).to_bytes(32, 'little')
    base, acp = ht & 0x1f, ht & 0x80
    if n >= len(ins): return one
    if base == 3 and n >= len(outs): return one
    b = struct.pack('<i', ver)
    chosen = [n] if acp else range(len(ins))
    b += cs(len(chosen))
    for j in chosen:
        b += outpoint(ins[j])
        b += legacy_code(code) if j == n else b'\x00'
        seq = 0 if (j != n and base in (2, 3)) else ins[j][2]
        b += struct.pack('<I', seq)
    if base == 2: outs_taken = []
    elif base == 3: outs_taken = [o if k == n else (-1, b'') for k, o in enumerate(outs[:n + 1])]
    else: outs_taken = outs
    b += cs(len(outs_taken)) + b''.join(txout(o) for o in outs_taken)
    b += struct.pack('<I', lock) + struct.pack('<i', ht)
    return dsha(b)

def bip143(ver, lock, ins, outs, code, n, ht, amount):
    base, acp = ht & 0x1f, ht & 0x80
    zero = b'\x00' * 32
    hp = zero if acp else dsha(b''.join(outpoint(i) for i in ins))
    hs = zero if (acp or base in (2, 3)) else dsha(b''.join(struct.pack('<I', i[2]) for i in ins))
    if base not in (2, 3): ho = dsha(b''.join(txout(o) for o in outs))
    elif base == 3 and n < len(outs): ho = dsha(txout(outs[n]))
    else: ho = zero
    b = struct.pack('<i', ver) + hp + hs + outpoint(ins[n]) + cs(len(code)) + code
    b += struct.pack('<q', amount) + struct.pack('<I', ins[n][2]) + ho
    b += struct.pack('<I', lock) + struct.pack('<i', ht)
    return dsha(b)

)PY";

} // namespace test

#endif
