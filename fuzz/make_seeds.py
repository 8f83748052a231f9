#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets that are generated rather than
written by hand. Run from anywhere; rewrites fuzz/corpus/<target>/seed-*."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def compact(n):
    if n < 253:
        return bytes([n])
    if n <= 0xffff:
        return b'\xfd' + struct.pack('<H', n)
    if n <= 0xffffffff:
        return b'\xfe' + struct.pack('<I', n)
    return b'\xff' + struct.pack('<Q', n)


def field(b):
    """A string of CFuzzInput::String: ended by a lone backslash, backslashes doubled."""
    return b.replace(b'\\', b'\\\\') + b'\\'


def vec(b):
    return compact(len(b)) + b


def txin(prev=b'\x11' * 32, n=0, script=b'\x51', seq=0xffffffff):
    return prev + struct.pack('<I', n) + vec(script) + struct.pack('<I', seq)


def txout(value=5000000000, script=b'\x76\xa9\x14' + b'\x22' * 20 + b'\x88\xac'):
    return struct.pack('<q', value) + vec(script)


def tx(ins, outs, wit=None, version=1, locktime=0, flag=1):
    body = compact(len(ins)) + b''.join(ins) + compact(len(outs)) + b''.join(outs)
    head = struct.pack('<i', version)
    if wit is None:
        return head + body + struct.pack('<I', locktime)
    stacks = b''.join(compact(len(s)) + b''.join(vec(x) for x in s) for s in wit)
    return head + b'\x00' + bytes([flag]) + body + stacks + struct.pack('<I', locktime)


def transactions():
    coinbase = tx([txin(b'\x00' * 32, 0xffffffff, b'\x03\x01\x02\x03')], [txout()])
    plain = tx([txin(), txin(b'\x33' * 32, 7, b'', 0xfffffffe)], [txout(1), txout(0, b'\x6a')], locktime=499999999)
    witness = tx([txin(script=b''), txin()], [txout()], wit=[[b'\x30' * 71, b'\x02' * 33], []], version=2)
    return {
        'coinbase': coinbase,
        'plain': plain,
        'witness': witness,
        'no-inputs': tx([], [txout()]),
        'empty-witness': tx([txin()], [txout()], wit=[[]]),
        'unknown-flag': tx([txin()], [txout()], wit=[[b'\x01']], flag=3),
        'truncated': witness[:-3],
        'trailing': plain + b'\x00\x01',
    }


def write(target, seeds):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        assert len(data) <= 4096, (target, name)
        with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
            f.write(data)


def arith():
    return {
        'one': struct.pack('<I', 0x01003456) + b'\x01' + b'\x00' * 31 + b'\x03' + b'\x00' * 31 + b'\x08',
        'limit': struct.pack('<I', 0x1d00ffff) + b'\xff' * 64 + b'\xff',
        'negative': struct.pack('<I', 0x04923456) + b'\x00' * 32 + b'\x00' * 31 + b'\x80' + b'\x01',
        'overflow': struct.pack('<I', 0xff123456) + bytes(range(64)) + b'\x40',
        'zero-exponent': struct.pack('<I', 0x00123456),
        'squares': struct.pack('<I', 0x03000003) + b'\x03' + b'\x00' * 31 + b'\x01\x00\x00\x00\x01' + b'\x00' * 27 + b'\x07',
    }


def header(nbits=0x1d00ffff, nonce=2083236893):
    return (struct.pack('<i', 1) + b'\x00' * 32 + bytes(range(32)) +
            struct.pack('<III', 1231006505, nbits, nonce))


def blocks():
    txs = transactions()
    body = compact(2) + txs['coinbase'] + txs['witness']
    cert = vec(b'certificate')
    return {
        'header': b'\x00' + header(),
        'header-short': b'\x00' + header()[:79],
        'block': b'\x01' + header() + body,
        'block-empty': b'\x01' + header() + compact(0),
        'block-empty-witness': b'\x01' + header() + compact(1) + txs['empty-witness'],
        'block2': b'\x02' + header() + cert + body,
        'block3': b'\x03' + header() + cert + vec(b'\x01' * 40) + body,
        'block3-truncated': b'\x03' + header() + cert + vec(b'\x01' * 40)[:10],
    }


def serialize():
    # Each step: a choice byte, then the value (see fuzz/serialize.cpp).
    return {
        'compactsizes': b'\x00\x05' + b'\x00\xfd\xfd\x00' + b'\x00\xfe\x00\x00\x01\x00' + b'\x00\xfe\x01\x00\x00\x02',
        'noncanonical': b'\x00\xfd\x10\x00',
        'too-large': b'\x06\xfe\x01\x00\x00\x02',
        'huge-vector': b'\x07\xfe\x00\x00\x00\x02' + b'\x00' * 64,
        'varints': b'\x01\x00\x01\x80\x00\x01\xff\x7f\x02\x80\x80\x00\x01' + b'\xff' * 10 + b'\x00',
        'strings': b'\x03' + vec(b'hello') + b'\x04' + vec(b'sixteen bytes ok') + b'\x04' + vec(b'seventeen bytes!!'),
        'limited': b'\x05' + vec(b'x' * 200) + b'\x05' + compact(257) + b'y' * 257,
        'vectors': b'\x06' + vec(b'\x01\x02') + b'\x07' + compact(1) + b'\x11' * 32 + b'\x08' + compact(2) + vec(b'a') + vec(b''),
        'strings-vector': b'\x09' + compact(3) + vec(b'a') + vec(b'bc') + vec(b''),
        'prevectors': b'\x0a' + vec(b'\x51' * 30) + b'\x0b' + compact(9) + struct.pack('<9i', *range(-4, 5)),
        'map-set': b'\x0c' + compact(2) + vec(b'k') + struct.pack('<q', -1) + vec(b'k') + struct.pack('<q', 2) +
                   b'\x0d' + compact(2) + b'\x02' * 32 + b'\x01' * 32,
        'pair-ints': b'\x0e' + compact(2) + struct.pack('<hhI', -1, 7, 9) + b'\x0f' + b'\x01' * 16,
    }


def buffered_file():
    # Buffer size, rewind size, the file as an escaped string, then the steps.
    def head(buf, rewind, content):
        return struct.pack('<HQ', buf - 1, rewind) + content.replace(b'\\', b'\\\\') + b'\\x'
    content = bytes(range(256)) * 2
    return {
        'reads': head(64, 16, content) + b'\x00\x10\x00\x00\x00\x00\x00\x00\x00\x01\x30' + b'\x00' * 7,
        'rewind': head(32, 20, content) + b'\x00\x18' + b'\x00' * 7 + b'\x03\x10' + b'\x00' * 7 + b'\x01\x08' + b'\x00' * 7,
        'limit': head(100, 40, content) + b'\x04\x00\x05\x00' + b'\x00\x08' + b'\x00' * 7 + b'\x05' + b'\x07',
        'skip': head(16, 4, b'\xf9\xbe\xb4\xd9' * 10 + b'marker') + b'\x06m' + b'\x07' + b'\x06z',
        'positions': head(50, 10, content) + b'\x02\x10\x00' + b'\x02\xf0\xff' + b'\x00\x28' + b'\x00' * 7 + b'\x02\x00\x80',
        'empty-file': head(8, 0, b'') + b'\x00\x01' + b'\x00' * 7 + b'\x06\x00',
    }


def scripts():
    return {
        'p2pkh': b'\x76\xa9\x14' + b'\x22' * 20 + b'\x88\xac',
        'p2sh': b'\xa9\x14' + b'\x33' * 20 + b'\x87',
        'p2wsh': b'\x00\x20' + b'\x44' * 32,
        'multisig': b'\x52' + (b'\x21' + b'\x02' * 33) * 3 + b'\x53\xae',
        'pushdata': b'\x4c\x02ab\x4d\x03\x00abc\x4e\x01\x00\x00\x00a\x00\x4f\x51\x60',
        'truncated': b'\x4d\xff\xff\x00',
        'numbers': b'\x01\x80\x01\x00\x02\x00\x80\x02\xff\x00\x05\x01\x02\x03\x04\x05',
        'p2sh-spend': b'\x00\x47' + b'\x30' * 71 + b'\x25\x51\x21' + b'\x02' * 33 + b'\x51\xae',
        'op-return': b'\x6a\x04\xde\xad\xbe\xef',
        'codeseparators': b'\xab\xac\xab\xab\xad',
        'heap-sized': b'\x4c\x26' + b'\x55' * 38,
    }


def script_verifies():
    import hashlib

    def case(flags, sig, pub, items=()):
        return struct.pack('<I', flags) + field(sig) + field(pub) + b''.join(field(x) for x in items)

    def push(b):
        assert len(b) < 76
        return bytes([len(b)]) + b

    def hash160(b):
        return hashlib.new('ripemd160', hashlib.sha256(b).digest()).digest()

    standard = 0xffdf
    one = b'\x51'
    p2sh_one = b'\xa9\x14' + hash160(one) + b'\x87'
    p2wsh_one = b'\x00\x20' + hashlib.sha256(one).digest()
    key = b'\x02' + b'\x79' * 32
    p2wpkh = b'\x00\x14' + hash160(key)
    return {
        'p2sh': case(0x1, push(one), p2sh_one),
        'p2wsh': case(standard, b'', p2wsh_one, [one]),
        'p2sh-p2wsh': case(standard, push(p2wsh_one), b'\xa9\x14' + hash160(p2wsh_one) + b'\x87', [one]),
        'p2wpkh-bad-signature': case(standard, b'', p2wpkh, [b'\x30\x06\x02\x01\x01\x02\x01\x01\x01', key]),
        'p2pkh-unexpected-witness': case(standard, push(b'\x30' * 9) + push(key),
                                         b'\x76\xa9\x14' + hash160(key) + b'\x88\xac', [b'\x01']),
        'multisig-0-of-0': case(0x10, b'\x00', b'\x00\x00\xae'),
        'branches': case(0, b'\x51\x00', b'\x63\x00\x63\x67\x6a\x68\x67\x51\x68\x51'),
        'locktimes': case(0x600, b'', b'\x05\x00\x00\x00\x80\x00\xb2\x75\x03\x00\x27\x09\xb1'),
        'numbers': case(0x40, b'\x04\xff\xff\xff\x7f\x04\xff\xff\xff\x7f', b'\x93\x8b'),
        'version-1': case(standard & ~0x1000, b'', b'\x51\x20' + b'\x07' * 32, [b'']),
        'hashes': case(0, b'\x03abc', b'\xa6\xa7\xa8\xa9\xaa\x82\x75\x74\x87'),
    }


def texts():
    return {
        'hex': b'00ff10Ab',
        'hex-spaced': b' 01 23 4 5',
        'base64': b'SGVsbG8gd29ybGQ=',
        'base64-bits': b'SGVsbG8gd29ybGR=',
        'base64-bad': b'SGVsbG8=d29y',
        'base32': b'nbswy3dpeb3w64tmmq======',
        'base32-upper': b'NBSWY3DP',
        'int': b'-2147483648',
        'int-plus': b'+0042',
        'int64': b'9223372036854775807',
        'too-big': b'18446744073709551616',
        'fixed': b'-1.23456789e-3',
        'fixed-exp': b'12345.6789e+4',
        'money': b'  21000000.00000001 ',
        'money-big': b'9999999999.99999999',
        'double': b'1e308',
        'uint256': b'0x000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f',
        'sanitize': b'Satoshi:0.16.6/(x; y)\x00\x7f<>',
    }


def configs():
    def args(*items):
        out = bytes([len(items)])
        for a in items:
            out += a.replace(b'\\', b'\\\\') + b'\\x'
        return out
    return {
        'plain': args(b'-testnet', b'-datadir=x') + b'# comment\nrpcuser=alice\nrpcpassword=correct horse battery\nlisten=1\n',
        'sections': args(b'--Debug=net', b'/nolisten') + b'[test]\naddnode=1.2.3.4\naddnode=5.6.7.8\nnodebug\n',
        'command-line-wins': args(b'-port=1') + b'port=2\nnoport=1\n',
        'syntax-error': args() + b'this is not a setting\n',
        'empty-value': args(b'-x=', b'notanoption', b'-y') + b'a=\n=b\n  spaced = out  \n',
        'rpcauth': args() + b'rpcauth=user:salt$0123456789abcdef\nrpcpassword=hunter2hunter2\n',
    }


ORDER = bytes.fromhex('fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141')
GX = bytes.fromhex('79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798')
GY = bytes.fromhex('483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8')


def der_sig(r, s, hashtype=b'\x01'):
    body = b'\x02' + bytes([len(r)]) + r + b'\x02' + bytes([len(s)]) + s
    return b'\x30' + bytes([len(body)]) + body + hashtype


def signatures():
    # Flags (4 bytes, little-endian), then the signature with its hash type.
    high = (int.from_bytes(ORDER, 'big') - 1).to_bytes(32, 'big')
    return {
        'shortest': struct.pack('<I', 0x0e) + der_sig(b'\x01', b'\x01'),
        'high-s': struct.pack('<I', 0x08) + der_sig(GX, b'\x00' + high),
        'r-at-order': struct.pack('<I', 0x0c) + der_sig(b'\x00' + ORDER, b'\x00' + high),
        'padded-r': struct.pack('<I', 0x04) + der_sig(b'\x00\x80', b'\x01'),
        'hash-type-84': struct.pack('<I', 0x02) + der_sig(GX[:31], b'\x05', b'\x84'),
        'lax-long-form': struct.pack('<I', 0) + bytes.fromhex('30000281010102800101'),
        'lax-trailing': struct.pack('<I', 0) + der_sig(GX, GY) + b'\xde\xad',
        'empty': struct.pack('<I', 0xffffffff),
    }


def pubkeys():
    # A 32-byte hash, then the bytes read as a key, a stream and a compact signature.
    h = bytes(range(32))
    return {
        'compressed': h + b'\x02' + GX,
        'uncompressed': h + b'\x04' + GX + GY,
        'hybrid': h + b'\x06' + GX + GY,
        'off-curve': h + b'\x02' + b'\x00' * 31 + b'\x05',
        'stream-compressed': h + vec(b'\x02' + GX),
        'stream-70': h + vec(b'\x04' * 70),
        'stream-short': h + compact(65) + b'\x04' + GX,
        'compact-signature': h + b'\x20' + GX + b'\x00' * 31 + b'\x01',
        'compact-uncompressed': h + b'\x1c' + GX + GY,
    }


def privkeys():
    middle = bytes.fromhex(
        'a08185308182020101302c06072a8648ce3d0101022100'
        'fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f'
        '300604010004010704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798022100'
        + ORDER.hex() + '020101a124032200')
    secret = b'\x00' * 31 + b'\x01'
    full = bytes.fromhex('3081d30201010420') + secret + middle + b'\x02' + GX
    return {
        'key-one': full,
        'two-length-bytes': b'\x30\x82\x00\xd3' + full[3:],
        'short-octet': bytes.fromhex('308108020101040201ab00'),
        'short-form-length': b'\x30\x7f' + full[3:],
        'octet-33': bytes.fromhex('3081d4020101042100') + full[8:],
        'secret-at-order': bytes.fromhex('3081d30201010420') + ORDER + full[40:],
        'truncated': full[:100],
    }


def standardness():
    """A transaction and the outputs its inputs spend, one per input."""
    p2pkh = b'\x76\xa9\x14' + b'\x22' * 20 + b'\x88\xac'
    redeem = b'\xac' * 15
    p2sh = b'\xa9\x14' + b'\x44' * 20 + b'\x87'
    p2wsh = b'\x00\x20' + b'\x55' * 32
    wrapped = b'\x00\x20' + b'\x66' * 32
    sig = b'\x48' + b'\x30' * 72 + b'\x21' + b'\x02' * 33
    spend = tx([txin(script=sig)], [txout(1000)])
    return {
        'key-hash': spend + txout(5000, p2pkh),
        'script-hash': tx([txin(script=vec(redeem))], [txout(1000)]) + txout(5000, p2sh),
        'witness-script-hash': tx([txin(script=b'')], [txout(1000), txout(0, b'\x6a\x04abcd')],
                                  wit=[[b'\x01' * 80, b'\x51' * 100]], version=2) + txout(5000, p2wsh),
        'wrapped-witness': tx([txin(script=vec(wrapped))], [txout(294, b'\x00\x14' + b'\x77' * 20)],
                              wit=[[b'\x01' * 81, b'\x51']]) + txout(5000, p2sh),
        'multisig': tx([txin(script=sig), txin(b'\x12' * 32, 3, b'')],
                       [txout(546, b'\x51\x21' + b'\x02' * 33 + b'\x51\xae')]) + txout(1, p2pkh) + txout(2, p2wsh),
        'coinbase': tx([txin(b'\x00' * 32, 0xffffffff, b'\x03\x01\x02\x03')], [txout()]),
        'no-spent-output': spend,
    }


def combinations():
    def side(sig, items=()):
        return field(sig) + bytes([len(items)]) + b''.join(field(x) for x in items)

    def push(b):
        return bytes([len(b)]) + b if len(b) < 76 else b'\x4c' + bytes([len(b)]) + b

    import hashlib

    def hash160(b):
        return hashlib.new('ripemd160', hashlib.sha256(b).digest()).digest()

    keys = [bytes([2 + i % 2]) + bytes([0x79 + i]) * 32 for i in range(3)]
    sig = b'\x30\x06\x02\x01\x01\x02\x01\x01\x01'
    multisig = b'\x52' + b''.join(push(k) for k in keys) + b'\x53\xae'
    p2sh = b'\xa9\x14' + hash160(multisig) + b'\x87'
    p2wsh = b'\x00\x20' + hashlib.sha256(multisig).digest()
    p2pkh = b'\x76\xa9\x14' + hash160(keys[0]) + b'\x88\xac'
    p2wpkh = b'\x00\x14' + hash160(keys[0])

    def shaped(tag, n):
        """A script shaped like a pay-to-script-hash output, of a made-up hash."""
        return b'\xa9\x14' + struct.pack('<I', n) + bytes([tag]) * 16 + b'\x87'

    nested_script = shaped(0, 0)
    return {
        'multisig': field(multisig) + side(b'\x00' + push(sig)) + side(b'\x00' + push(sig + b'\x02')),
        'p2sh': field(p2sh) + side(b'\x00' + push(sig) + push(multisig)) + side(b'\x00' + push(multisig)),
        'p2sh-side2-empty-last': field(p2sh) + side(b'\x00' + push(multisig)) + side(b'\x00\x00'),
        'p2wsh': field(p2wsh) + side(b'', [b'', sig, multisig]) + side(b'', [b'', multisig]),
        'p2sh-p2wsh': field(b'\xa9\x14' + hash160(p2wsh) + b'\x87') + side(push(p2wsh), [b'', sig, multisig])
                      + side(push(p2wsh), [b'', multisig]),
        'p2pkh': field(p2pkh) + side(b'') + side(push(sig) + push(keys[0])),
        'p2wpkh': field(p2wpkh) + side(b'', [sig, keys[0]]) + side(b''),
        'version-1': field(b'\x51\x20' + b'\x07' * 32) + side(b'\x51') + side(b'\x51\x52'),
        'non-push': field(b'\x61') + side(b'\x52\x76\x93') + side(b''),
        # Every item shaped like one more redeem script.
        'nested-p2wsh': field(b'\x00\x20' + hashlib.sha256(nested_script).digest())
                        + side(b'', [shaped(1, i) for i in range(6)] + [nested_script])
                        + side(b'', [shaped(2, i) for i in range(6)] + [nested_script]),
        'nested-p2sh': field(b'\xa9\x14' + hash160(nested_script) + b'\x87')
                       + side(b''.join(push(shaped(1, i)) for i in range(60)) + push(nested_script))
                       + side(b''.join(push(shaped(2, i)) for i in range(61)) + push(nested_script)),
    }


def watches():
    g = bytes.fromhex('0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798')
    gu = bytes.fromhex('0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798'
                       '483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8')
    p2pk = bytes([33]) + g + b'\xac'
    return {
        'add-remove': b'\x01' + field(p2pk) + b'\x00' + field(p2pk),
        'two-forms': b'\x01' + field(p2pk) + b'\x01' + field(b'\x4c\x21' + g + b'\xac') + b'\x00' + field(p2pk),
        'uncompressed': b'\x01' + field(bytes([65]) + gu + b'\xac'),
        'trailing-pushdata1': b'\x01' + field(p2pk + b'\x4c'),
        'key-hash': b'\x01' + field(b'\x76\xa9\x14' + b'\x22' * 20 + b'\x88\xac'),
    }


def fee_estimates(height=77, decay=0.998, bounds=None, rows=25, need=139900, fill=0.0, rate=1000.0):
    if bounds is None:
        bounds, x = [], 1000.0
        while x <= 1e7:
            bounds.append(x)
            x *= 1.1
        bounds.append(2.5e17)

    def dvec(values):
        return compact(len(values)) + b''.join(struct.pack('<d', v) for v in values)
    n = len(bounds)
    body = struct.pack('<iiId', need, 160604, height, decay) + dvec(bounds)
    body += dvec([fill * rate] * n) + dvec([fill] * n)
    return body + compact(rows) + b''.join(dvec([fill * (r + 1) / rows] * n) for r in range(rows))


def fee_estimates_files():
    fed = fee_estimates(bounds=[1000.0 * 1.1 ** i for i in range(29)] + [2.5e17], rows=10, fill=3.0)
    return {
        'default-bounds-one-row': fee_estimates(height=0, rows=1),
        'fed': fed,
        'small': fee_estimates(decay=0.5, bounds=[1000.0, 2000.0, 5000.0], rows=4, fill=2.0),
        'top-at-1e7': fee_estimates(bounds=[1e7 * (i + 1) / 50 for i in range(50)], rows=5, fill=1.0),
        'unsorted-bounds': fee_estimates(bounds=[5000.0, 1000.0, 5000.0, float('nan')], rows=3, fill=1.0),
        'up-version': fee_estimates(need=160605, rows=1),
        'height-top': fee_estimates(height=0xffffffff, decay=0.5, bounds=[1000.0, 2000.0, 5000.0], rows=4, fill=2.0),
        'decay-one': fee_estimates(decay=1.0, bounds=[1000.0, 2000.0], rows=1),
        'rate-sums-too-large': fee_estimates(decay=0.5, bounds=[1000.0, 2000.0, 5000.0], rows=4, fill=2.0, rate=1e300),
        'rate-sums-nan': fee_estimates(decay=0.5, bounds=[1000.0, 2000.0, 5000.0], rows=4, fill=2.0, rate=float('nan')),
        'cut': fed[:1500],
    }


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def merkle(hashes):
    level = list(hashes)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [dsha(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0] if level else b'\x00' * 32


def regtest_block(selector, txs, strings=b'', root_txs=None, time=1600000100):
    """A block on nothing in particular whose nonce meets the regtest target."""
    root = merkle([dsha(t) for t in (root_txs or txs)])
    target = 0x7fffff << (8 * (0x20 - 3))
    for nonce in range(1 << 16):
        head = struct.pack('<i', 0x20000000) + b'\x00' * 32 + root + struct.pack('<III', time, 0x207fffff, nonce)
        if int.from_bytes(dsha(head), 'little') <= target:
            break
    return bytes([selector]) + head + strings + compact(len(txs)) + b''.join(txs)


def block_rules():
    # The first byte picks the layout: 0 the first, 1 the second, 2 the third.
    coinbase = tx([txin(b'\x00' * 32, 0xffffffff, b'\x01\x1f\x07\x07')], [txout(5000000000, b'\x51')])
    spend = tx([txin(b'\x44' * 32, 0, b'')], [txout(1000, b'\x51')])
    other = tx([txin(b'\x55' * 32, 1, b'')], [txout(1000, b'\x51')])
    dup = tx([txin(b'\x44' * 32, 0, b''), txin(b'\x44' * 32, 0, b'')], [txout(1000, b'\x51')])
    nonfinal = tx([txin(b'\x66' * 32, 0, b'', 0)], [txout(1000, b'\x51')], locktime=40)
    witness_stripped = tx([txin(b'\x77' * 32, 0, b'')], [txout(1000, b'\x51')])
    witness = tx([txin(b'\x77' * 32, 0, b'')], [txout(1000, b'\x51')], wit=[[b'\x01\x02']])
    cert = vec(b'regtest-certificate')
    return {
        'block': regtest_block(0, [coinbase, spend]),
        'block2': regtest_block(1, [coinbase, spend], cert),
        'block3': regtest_block(2, [coinbase, spend], cert + vec(b'none')),
        'block3-no-transactions': regtest_block(2, [], cert + vec(b'none')),
        'duplicate-inputs': regtest_block(0, [coinbase, dup]),
        'repeated-tail': regtest_block(0, [coinbase, spend, other, other], root_txs=[coinbase, spend, other]),
        'nonfinal': regtest_block(1, [coinbase, nonfinal], cert),
        'unexpected-witness': regtest_block(2, [coinbase, witness], cert + vec(b'none'),
                                            root_txs=[coinbase, witness_stripped]),
        'two-coinbases': regtest_block(0, [coinbase, coinbase]),
    }


B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'


def b58check(b):
    b += hashlib.sha256(hashlib.sha256(b).digest()).digest()[:4]
    n, s = int.from_bytes(b, 'big'), ''
    while n:
        n, r = divmod(n, 58)
        s = B58[r] + s
    return ('1' * (len(b) - len(b.lstrip(b'\0'))) + s).encode()


def base58_texts():
    ext_prv = bytes.fromhex('0488ade4')
    ext_pub = bytes.fromhex('0488b21e')
    tree = bytes([3]) + b'\xaa' * 4 + struct.pack('>I', 0x80000001) + b'\x33' * 32
    addr = b58check(b'\x00' + b'\x11' * 20)
    return {
        'key-hash-main': addr,
        'script-hash-test': b58check(bytes([196]) + b'\x22' * 20),
        'address-21-bytes': b58check(b'\x05' + b'\x22' * 21),
        'secret-compressed': b58check(b'\x80' + b'\x01' * 32 + b'\x01'),
        'secret-uncompressed-test': b58check(bytes([239]) + b'\x02' * 32),
        'secret-zero': b58check(b'\x80' + bytes(32) + b'\x01'),
        'secret-flag-02': b58check(b'\x80' + b'\x01' * 32 + b'\x02'),
        # The BIP32 document's first test vector, master key.
        'xprv': b'xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi',
        'xpub': b'xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8',
        'ext-normal-child': b58check(ext_prv + tree[:5] + b'\x00\x00\x00\x07' + tree[9:] + b'\x00' + b'\x01' * 32),
        'ext-hardened-child': b58check(ext_prv + tree + b'\x00' + b'\x01' * 32),
        'ext-depth-255': b58check(ext_prv + b'\xff' + tree[1:] + b'\x00' + b'\x01' * 32),
        'ext-byte41-01': b58check(ext_prv + tree + b'\x01' + b'\x01' * 32),
        'ext-pub-generator': b58check(ext_pub + tree[:5] + b'\x00\x00\x00\x02' + tree[9:] + b'\x02' + GX),
        'ext-pub-04': b58check(ext_pub + tree + b'\x04' + GX),
        'ext-pub-off-curve': b58check(ext_pub + tree + b'\x03' + bytes(32)),
        'padded': b'  \t' + addr + b'\r\n',
        'nul': addr + b'\x00zz',
        'bad-char': b'1A0',
        'split': b'1A B',
        'empty': b'',
        'ones': b'111',
        'high-byte': b'1A\x80',
        'longest': b' ' * (200 - len(addr)) + addr,
        'too-long': b' ' * (201 - len(addr)) + addr,
    }


REGTEST_GENESIS = bytes.fromhex('00000000ea6f4df6619b9eb0fdd6cea749ed94bac5b9ee42ce9c12a3c7325cc2')[::-1]
REGTEST_GENESIS_TIME = 1422568487


def ground(version, prev, merkle_root, time, nbits=0x207fffff):
    """An 80-byte header meeting its own compact target, nonce counted up from 0."""
    target = (nbits & 0xffffff) << (8 * ((nbits >> 24) - 3))
    nonce = 0
    while True:
        h = struct.pack('<i', version) + prev + merkle_root + struct.pack('<III', time, nbits, nonce)
        if int.from_bytes(dsha(h), 'little') <= target:
            return h
        nonce += 1


def header_lists():
    """Headers over the target's index: the genesis block and four headers on it, the last failed."""
    base, prev = [], REGTEST_GENESIS
    for i in range(4):
        h = ground(0x20000000, prev, bytes(32), REGTEST_GENESIS_TIME + 1 + i)
        base.append(h)
        prev = dsha(h)
    chain, prev = b'', REGTEST_GENESIS
    for i in range(3):
        h = ground(0x20000000, prev, bytes([1]) + bytes(31), REGTEST_GENESIS_TIME + 1 + i)
        chain += h
        prev = dsha(h)
    bad_pow = bytearray(ground(0x20000000, REGTEST_GENESIS, bytes([2]) + bytes(31), REGTEST_GENESIS_TIME + 1))
    while int.from_bytes(dsha(bytes(bad_pow)), 'little') <= 0x7fffff << 232:
        bad_pow[79] = (bad_pow[79] + 1) % 256
    return {
        'chain': chain,
        'known-and-failed': b''.join(base) + ground(0x20000000, dsha(base[3]), bytes(32), REGTEST_GENESIS_TIME + 9),
        'bad-pow-then-valid': bytes(bad_pow) + chain[:80],
        'unknown-parent': ground(0x20000000, b'\x77' * 32, bytes(32), REGTEST_GENESIS_TIME + 1),
        'time-too-old': ground(0x20000000, REGTEST_GENESIS, bytes([3]) + bytes(31), REGTEST_GENESIS_TIME),
        'short': bytes(100),
    }


def varint(n):
    out = [n & 0x7f]
    while n > 0x7f:
        n = (n >> 7) - 1
        out.insert(0, (n & 0x7f) | 0x80)
    return bytes(out)


def mini_record(height, status=2, ntx=0, nfile=0, datapos=0, prev=bytes(32), prevmini=bytes(32), nonce=0):
    v = varint(160604) + varint(height) + varint(status) + varint(ntx)
    if status & 24:
        v += varint(nfile)
    if status & 8:
        v += varint(datapos)
    hdr = (struct.pack('<i', 0x20000000), prev, bytes(32), struct.pack('<III', 1600000000, 0x207fffff, nonce))
    value = v + hdr[0] + hdr[1] + prevmini + hdr[2] + hdr[3]
    return value, dsha(b''.join(hdr))


def mini_values():
    """Length-prefixed "miniindex" values."""
    r1, h1 = mini_record(1, nonce=1)
    r2, h2 = mini_record(2, status=11, ntx=2, nfile=0, datapos=8, prevmini=h1, nonce=2)
    r3, h3 = mini_record(3, prevmini=h2, nonce=3)
    c1, k1 = mini_record(7, nonce=4, prevmini=dsha(b'other'))
    c2, k2 = mini_record(5, nonce=5, prevmini=k1)
    high, _ = mini_record(90000, nonce=6, prevmini=h3)
    pref = lambda *vs: b''.join(bytes([len(v)]) + v for v in vs)
    return {
        'chain': pref(r1, r2, r3),
        'damaged-heights': pref(c1, c2, mini_record(6, nonce=7, prevmini=k2)[0]),
        'far-height': pref(r1, r2, r3, high),
        'cut': pref(r1, r2[:40]),
    }


def crypted_keys():
    """Entries for the key-store half (first byte even) and inputs of the cipher half (odd)."""
    def genuine(secret, flip=0xff):
        return b'\x01' + secret + bytes([flip])

    def raw(pub, cipher):
        return b'\x00' + field(pub) + field(cipher)

    s1, s2 = bytes(range(1, 33)), hashlib.sha256(b'two').digest()
    pub = b'\x02' + hashlib.sha256(b'x').digest()
    words = lambda *ns: b''.join(struct.pack('<I', n) for n in ns)
    return {
        'genuine': b'\x00' + genuine(s1) + genuine(s2, 0xfe),
        'flipped-last-block': b'\x00' + genuine(s1) + genuine(s2, 2 * 40 + 1),
        'flipped-first-block': b'\x00' + genuine(s1, 2 * 3) + genuine(s2),
        'raw': b'\x00' + raw(pub, b'\x55' * 48) + raw(b'', b''),
        'mixed': b'\x00' + genuine(s1) + raw(pub, b'\xaa' * 300),
        'cipher': b'\x01' + field(b'saltsalt') + words(3, 0) + field(b'pass') + b'\x10' * 48,
        'cipher-method-1': b'\x01' + field(b'saltsalt') + words(3, 1) + field(b'pass') + b'\x10' * 32,
        'cipher-bad-salt': b'\x01' + field(b'salt') + words(0, 0) + field(b'') + b'\x01' * 17,
    }


def inventory_messages_seeds():
    """Inputs of inventory_messages: a relay byte, two whitelist bytes, then
    messages: a choice (command in bits 0-2, peer in bit 3, raw payload in
    bit 7) and its fields."""
    u16 = lambda n: struct.pack('<H', n)
    head = bytes([1, 0, 0])
    # "tx": mode (odd holds back / sends the held one), then for a new one the
    # output it spends (0-15 the fixture's coins, on from there the outputs of
    # the transactions made so far), outputs less one, fee byte, script byte
    # (below 32 breaks the signature script).
    hold_parent = bytes([0x00, 0x01, 0, 0, 0x10, 0xff])
    child = bytes([0x08, 0x00, 16, 1, 0x20, 0xff])
    bad_child = bytes([0x08, 0x00, 16, 0, 0x20, 0x00])
    send_held = bytes([0x00, 0x01])
    def invs(choice, entries):
        return bytes([choice]) + u16(len(entries)) + b''.join(bytes([t, i]) for t, i in entries)
    def locator(choice, idx, stop):
        return bytes([choice, len(idx)]) + bytes(idx) + bytes([stop])
    return {
        'orphan-then-parent': head + hold_parent + child + send_held + invs(1, [(1, 2), (2, 0), (5, 1)]),
        'invalid-orphan': head + hold_parent + bad_child + child + send_held,
        'announce-and-ask': head + bytes([0x00, 0x00, 3, 0, 1, 0xff]) + invs(1, [(1, 2), (0x41, 3), (2, 1), (2, 0)]) +
                            invs(2, [(1, 2), (2, 0), (4, 0), (3, 1)]) + invs(3, [(5, 0), (5, 1)]),
        'locators': head + locator(4, [1], 0) + locator(5, [], 0) + locator(0x0d, [0, 1], 1) + locator(5, [], 7),
        'mempool-and-raw': bytes([0, 1, 0]) + bytes([6, 0x0e]) + bytes([0x80]) + u16(3) + b'\x01\x02\x03' +
                           bytes([0x00, 0x00, 5, 2, 9, 0xff]),
    }


def fixture_coin(i):
    """The outpoint hash of the pool fixture's confirmed coin i (two outputs each)."""
    return (0xc01000 + i).to_bytes(32, 'little')


TRUE_P2SH = b'\xa9\x14' + hashlib.new('ripemd160', hashlib.sha256(b'\x51').digest()).digest() + b'\x87'


def pool_spend(i, n, fee, seq=0xffffffff):
    return tx([txin(fixture_coin(i), n, b'\x01\x51', seq)], [txout(5000000000 - fee, TRUE_P2SH)])


def mempool_files():
    now = 1700000000
    one = pool_spend(0, 0, 10000)
    two = pool_spend(1, 1, 20000, 0xfffffffd)
    records = one + struct.pack('<qq', now - 100, 0) + two + struct.pack('<qq', now - 1209600, 500)
    deltas = compact(2) + b'\x01' * 32 + struct.pack('<q', 7) + b'\x02' * 32 + struct.pack('<q', -7)
    good = struct.pack('<QQ', 1, 2) + records + deltas
    return {
        'empty': struct.pack('<QQ', 1, 0) + b'\x00',
        'two-with-deltas': good,
        'version-2': struct.pack('<QQ', 2, 0) + b'\x00',
        'cut': good[:16 + len(one) + 16 + 5],
        'huge-count': struct.pack('<QQ', 1, 1 << 62) + one,
    }


def mempool_accepts():
    # Per transaction: version, input count, per input (kind, index bytes, sequence,
    # witness choice), lock time, fee (8 bytes), output count, free limit, absurd fee.
    def txn(ins, fee, lock=0, outs=1):
        b = bytes([0, len(ins) - 1])
        for kind, idx, seq in ins:
            b += bytes([kind]) + idx + bytes([seq, 1])
        return b + bytes([lock]) + struct.pack('<Q', fee) + bytes([outs - 1, 0, 0])
    def coin(k): return struct.pack('<Q', k)
    return {
        'one': txn([(0, coin(0), 0)], 10000),
        'chain': txn([(0, coin(1), 200)], 10000, outs=2) + txn([(2, b'\x00' + b'\x00' * 4, 0)], 20000),
        'replace': txn([(0, coin(2), 150)], 10000) + txn([(0, coin(2), 0)], 50000),
        'unknown': txn([(3, coin(5) + b'\x01', 0)], 1000),
    }


def block_imports():
    """Block files in blk format on the regtest genesis block (which is the
    main network's): the genesis record and three blocks on it among garbage,
    a child before its parent, an impossible size and a cut record."""
    magic = bytes.fromhex('fabfb5da')
    pubkey = bytes.fromhex('04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61de'
                           'b649f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5f')
    genesis_cb = tx([txin(b'\x00' * 32, 0xffffffff, bytes.fromhex('04ffff001d0104') + vec(b'Mtgox is down'))],
                    [txout(5000000000, vec(pubkey) + b'\xac')])
    root = dsha(genesis_cb)
    head = struct.pack('<i', 1) + b'\x00' * 32 + root + struct.pack('<III', 1422568487, 0x1d00ffff, 1236100547)
    assert dsha(head)[::-1].hex() == '00000000ea6f4df6619b9eb0fdd6cea749ed94bac5b9ee42ce9c12a3c7325cc2'
    genesis = head + compact(1) + genesis_cb

    def child(prev, n):
        cb = tx([txin(b'\x00' * 32, 0xffffffff, b'\x01' + bytes([n]) + b'\x08' + bytes([n]) * 8)],
                [txout(5000000000, b'\x51')])
        target = 0x7fffff << (8 * (0x20 - 3))
        for nonce in range(1 << 16):
            h = (struct.pack('<i', 0x20000000) + dsha(prev[:80]) + dsha(cb) +
                 struct.pack('<III', 1422568487 + n, 0x207fffff, nonce))
            if int.from_bytes(dsha(h), 'little') <= target:
                return h + compact(1) + cb

    def record(block):
        return magic + struct.pack('<I', len(block)) + block

    b1 = child(genesis, 1)
    b2 = child(b1, 2)
    b3 = child(b2, 3)
    return {
        'chain': b'\x00garbage' + record(genesis) + b'\xfa\xbf' + record(b1) + b'noise' + record(b2) +
                 record(b3) + b'\xfa',
        'out-of-order': record(b2) + record(b3) + record(b1),
        'size-79': magic + struct.pack('<I', 79) + record(b1),
        'cut': record(b1) + record(b2)[:-7],
    }


# Peer messages: the command indexes of getAllNetMessageTypes.
PEER_COMMANDS = ['version', 'verack', 'addr', 'inv', 'getdata', 'merkleblock', 'getblocks', 'getheaders', 'tx',
                 'headers', 'block', 'getaddr', 'mempool', 'ping', 'pong', 'notfound', 'filterload', 'filteradd',
                 'filterclear', 'reject', 'sendheaders', 'feefilter', 'sendcmpct', 'cmpctblock', 'getblocktxn',
                 'blocktxn', 'miniblock', 'recmblk', 'askmblk', 'delmblk', 'getminidata']


def net_addr(services, ip4, port, ntime=None):
    head = b'' if ntime is None else struct.pack('<I', ntime)
    return head + struct.pack('<Q', services) + b'\x00' * 10 + b'\xff\xff' + bytes(ip4) + struct.pack('>H', port)


def version_payload(version=70015, services=9, ntime=1700000000, fields=8):
    """A "version" of its first four fields and, with fields 8, all of them."""
    out = struct.pack('<iQq', version, services, ntime) + net_addr(0, [0, 0, 0, 0], 0)
    if fields == 8:
        out += net_addr(services, [0, 0, 0, 0], 0) + struct.pack('<Q', 0x1122334455667788) + vec(b'/seed:0.1/')
        out += struct.pack('<i', 400) + b'\x01'
    return out


def control_payloads():
    """(command, payload) of the handshake, control, filter and address messages."""
    return {
        'version': [('version', version_payload()), ('verack', b'')],
        'version-short': [('version', version_payload(70012, 1, -2**63, fields=4)), ('verack', b'')],
        'version-obsolete': [('version', version_payload(31799))],
        'addr': [('addr', compact(2) + net_addr(1, [5, 6, 7, 8], 18444, 1700000000) +
                  net_addr(8, [5, 6, 7, 9], 18444, 100000000))],
        'sendcmpct': [('sendcmpct', b'\x01' + struct.pack('<Q', 1)), ('sendcmpct', b'\x00' + struct.pack('<Q', 2))],
        'pong': [('pong', b'\x00' * 7), ('pong', struct.pack('<Q', 5))],
        'feefilter': [('feefilter', struct.pack('<q', 250000000000000000)), ('feefilter', struct.pack('<q', -1))],
        'reject': [('reject', vec(b'tx') + b'\x10' + vec(b'bad') + b'\x11' * 32), ('reject', vec(b'block') + b'\x10')],
        'filters': [('filterload', vec(b'\x00' * 16) + struct.pack('<IIB', 5, 7, 1)), ('filteradd', vec(b'\x01' * 20)),
                    ('filterclear', b''), ('filterload', vec(b'\x00' * 3) + struct.pack('<IIB', 51, 0, 0))],
        'getaddr': [('getaddr', b''), ('getaddr', b'')],
        'compact': [('cmpctblock', b'\x04\x00\x00\x00' + b'\x33' * 64 + struct.pack('<III', 1700000000, 0x207fffff, 1) +
                     struct.pack('<Q', 7) + vec(b'cert') + compact(1) + b'\x01\x02\x03\x04\x05\x06' + compact(0)),
                    ('getblocktxn', b'\x44' * 32 + compact(2) + compact(0) + compact(3)),
                    ('blocktxn', b'\x44' * 32 + vec(b'') + compact(0))],
    }


def block_message_payloads():
    """(command, payload) of the header, block and mini-block messages."""
    header = struct.pack('<i', 4) + b'\x21' * 64 + struct.pack('<III', 1700000000, 0x207fffff, 3)
    hash_text = vec(b'ab' * 32)
    entry = hash_text + b'\x00\x00' + vec(b'') + hash_text + struct.pack('<i', 1)
    return {
        'headers': [('headers', compact(1) + header + compact(0)), ('headers', compact(0)),
                    ('headers', compact(2001))],
        'block': [('block', header + compact(0)), ('block', header[:40])],
        'mini': [('askmblk', struct.pack('<i', -2**31)), ('askmblk', struct.pack('<i', 2**31 - 1)),
                 ('recmblk', struct.pack('<i', 1) + compact(2) + entry + entry),
                 ('getminidata', compact(2) + struct.pack('<I', 5) + b'\xab' * 32 + struct.pack('<I', 1) + b'\x01' * 32),
                 ('miniblock', struct.pack('<i', -1) + header + vec(b'c') + vec(b'none') + compact(0))],
    }


def process_messages_seeds():
    """For the receive loop: the handshake state (0 for the version seeds, else
    fully connected), then per message the command, a payload and no spoiling."""
    seeds = {}
    for name, msgs in list(control_payloads().items()) + list(block_message_payloads().items()):
        out = bytes([0 if name.startswith('version') else 2])
        for cmd, payload in msgs:
            out += bytes([PEER_COMMANDS.index(cmd)]) + struct.pack('<H', len(payload)) + payload + b'\x00'
        seeds['control-' + name] = out
    return seeds


def peer_handshake_seeds():
    """The local services, one "version", then messages of a connected peer."""
    seeds = {}
    for name, msgs in control_payloads().items():
        if name.startswith('version'):
            continue
        out = bytes([0x0d]) + bytes([len(version_payload())]) + version_payload()
        for cmd, payload in msgs:
            out += bytes([PEER_COMMANDS.index(cmd)]) + struct.pack('<H', len(payload)) + payload
        seeds[name] = out
    seeds['short-version'] = bytes([0x01, 46]) + version_payload(70012, 1, -2**63, fields=4)
    seeds['obsolete'] = bytes([0x09, len(version_payload(31799))]) + version_payload(31799)
    seeds['truncated'] = bytes([0x09, 30]) + version_payload()[:30]
    return seeds


def certificate_messages_seeds():
    """Per message: a byte of command (low bits: recmblk, miniblock,
    validatereqs, validateresp, valressbsync), sender (next bits: validator A,
    validator B, the deliverer), time step (0x40) and record answer (0x80),
    then either the record's index and two choices, or a payload."""
    def raw(choice, payload):
        return bytes([choice]) + struct.pack('<H', len(payload)) + payload
    def strings(*items):
        return b''.join(vec(i) for i in items)
    # The hash text of the regtest genesis block (src/types/chainparams.cpp).
    genesis = b'00000000ea6f4df6619b9eb0fdd6cea749ed94bac5b9ee42ce9c12a3c7325cc2'
    mini_entry = vec(b'k1') + b'\x01\x00' + vec(b'') + vec(b'k1') + struct.pack('<i', 4)
    header = struct.pack('<i', 4) + b'\x22' * 32 + b'\x00' * 32 + struct.pack('<III', 1700000009, 0x207fffff, 9)
    return {
        'approve': bytes([0x83, 0, 1, 0]),
        'refuse-all': bytes([0x83, 1, 1, 1]) + bytes([0x8b, 1, 1, 1]) + bytes([0x83, 1, 1, 1]) + bytes([0x8b, 1, 1, 1]),
        'wrong-hash': bytes([0x83, 0, 0]) + b'abc\\' + bytes([0]),
        'from-deliverer': bytes([0x93, 2, 1, 0]),
        'validatereqs-genesis': raw(2, strings(b'_sync_5_1', genesis, b'a', b'', b'')),
        'validatereqs-bridge': raw(0x12, strings(b'_sync_5_2', b'ab' * 32, b'a', b'b', b'c')) +
                               bytes([0x84, 0, 1, 0]),
        'valressbsync': raw(4, strings(b'_sync_5_2', b'ab' * 32, b'0', b'True')),
        'resend-forced': bytes([0x43, 0x3d, 0x00, 1]) + raw(3, b''),
        'resend-late': bytes([0x43, 0xb1, 0x04, 0]) + raw(3, strings(b'x')),
        'recmblk': raw(0, struct.pack('<i', 9) + b'\x02' + mini_entry + mini_entry),
        'miniblock': raw(1, struct.pack('<i', 1) + header + vec(b'a|b|c') + vec(b'none') + b'\x00'),
        'truncated': raw(3, strings(b'_sync_1_2', b'ab')[:-1]),
    }


def getdata_queue_seeds():
    """The last mempool request's time, then (type and witness bit, hash index) pairs."""
    return {
        'every-type': bytes([0, 1, 0, 2, 0, 3, 1, 4, 2, 5, 3, 0x41, 4, 0x42, 0]),
        'unknown': bytes([9, 2, 200, 1, 201, 4, 250]),
        'transactions': bytes([1]) + bytes([1, 7, 0x41, 8]) * 20,
    }


def string(b):
    return vec(b)


def smap(items):
    return compact(len(items)) + b''.join(string(k) + string(v) for k, v in sorted(items))


def wallet_tx_value(t, items, block=b'\xab' * 32, index=3, branch=0, prev=0, trailing=b''):
    """A "tx" record's value: the merkle part, the legacy lists, the map,
    the order form and the four trailing fields."""
    return (t + block + compact(branch) + b'\x77' * 32 * branch + struct.pack('<i', index) +
            compact(prev) + smap(items) + smap([(b'Message', b'm')]) + struct.pack('<II', 1, 1234567890) +
            b'\x01\x00' + trailing)


def acentry_value(comment, other=b'other'):
    return struct.pack('<iqq', 160604, -7, 99) + string(other) + string(comment)


def wallet_tx_records():
    """Values of the transaction, accounting-entry and account records."""
    plain = tx([txin()], [txout(5000), txout(1000)])
    witness = tx([txin(script=b'')], [txout()], wit=[[b'\x30' * 71, b'\x02' * 33]], version=2)
    return {
        'tx-plain': wallet_tx_value(plain, [(b'fromaccount', b'')]),
        'tx-witness-positioned': wallet_tx_value(witness, [(b'fromaccount', b'acct'), (b'n', b'5'),
                                                           (b'timesmart', b'4294967297')]),
        'tx-legacy-lists': wallet_tx_value(plain, [(b'spent', b'1'), (b'version', b'3')], branch=2, prev=1)[:-20],
        'acentry-plain': acentry_value(b'c'),
        'acentry-map-extra': acentry_value(b'c\x00' + smap([(b'n', b'5'), (b'k', b'v')]) + b'xy'),
        'acentry-bad-map': acentry_value(b'a\x00\x05'),
        'acc': struct.pack('<i', 160604) + vec(b'\x02' + b'\x11' * 32),
    }


def wallet_load_records():
    """Runs of (kind, key after the type, value) for the loader's reader."""
    plain = tx([txin()], [txout(5000), txout(1000)])
    txid = dsha(plain)
    vals = wallet_tx_records()
    addr = b'some-address-text'
    return {
        'tx': bytes([0]) + field(txid) + field(vals['tx-plain']),
        'tx-wrong-id': bytes([0]) + field(b'\x01' * 32) + field(vals['tx-plain']),
        'tx-old-layout': bytes([0]) + field(txid) + field(
            wallet_tx_value(plain, [(b'fromaccount', b'')])[:-10] + struct.pack('<II', 31500, 5) + b'\x00\x00' +
            b'\xfb\x00' + string(b'acct')),
        'acentry': bytes([1]) + field(string(b'a') + struct.pack('<Q', 256)) + field(vals['acentry-map-extra']) +
                   bytes([1]) + field(string(b'') + struct.pack('<Q', 1)) + field(vals['acentry-plain']),
        'book': bytes([2]) + field(string(addr)) + field(string(b'label')) +
                bytes([3]) + field(string(addr)) + field(string(b'send')) +
                bytes([4]) + field(string(addr) + string(b'rr0')) + field(string(b'payload')),
        'orderposnext-acc': bytes([5]) + field(b'') + field(struct.pack('<q', 4)) + bytes([6]) + field(string(b'x')) +
                            field(vals['acc']),
    }


def wallet_rpc_commands():
    """The names of the live wallet command table, in its order."""
    import re
    with open(os.path.join(HERE, '..', 'src', 'wallet', 'rpchelpers.cpp')) as f:
        text = f.read()
    table = text[text.index('vWalletCommands[] = {'):]
    table = table[:table.index('};')]
    return re.findall(r'\{"[a-z]+", "([a-z]+)", &', table)


def wallet_rpc_args_seeds():
    """Inputs of wallet_rpc_args: the first byte picks the command by its
    index in the live table (high bit: an encrypted, locked wallet), so the
    seeds are written again whenever rows join the table."""
    fund_tx = ('01000000000200e1f505000000001976a914' + '11' * 20 + '88ac00c2eb0b00000000015100000000')
    txid = 'cd' * 32
    seeds = {
        'abandon': ('abandontransaction', False, '["%szz"]' % ('ab' * 32)),
        'backup-object': ('backupwallet', False, '[{}]'),
        'bump-both': ('bumpfee', False, '["%s", {"totalFee": 1, "confTarget": 1.5}]' % txid),
        'bump-options': ('bumpfee', False, '["%s", {"confTarget": 2, "replaceable": false}]' % txid),
        'bump-total': ('bumpfee', False, '["%s", {"totalFee": 100000}]' % txid),
        'change': ('walletpassphrasechange', False, '["a", "b"]'),
        'crypted-bump': ('bumpfee', True, '["%s"]' % txid),
        'crypted-change': ('walletpassphrasechange', True, '{"oldpassphrase": "pw", "newpassphrase": "p2"}'),
        'crypted-encrypt': ('encryptwallet', True, '["again"]'),
        'crypted-keypool': ('keypoolrefill', True, '[]'),
        'crypted-lock': ('walletlock', True, '[]'),
        'crypted-passphrase-max': ('walletpassphrase', True, '["pw\\u0000x", 9223372036854775807]'),
        'crypted-passphrase-string-timeout': ('walletpassphrase', True, '["pw", "60"]'),
        'crypted-passphrase-types': ('walletpassphrase', True, '[1, 1.5]'),
        'crypted-sendmany': ('sendmany', True, '["", []]'),
        'crypted-walletinfo': ('getwalletinfo', True, '[]'),
        'encrypt-empty': ('encryptwallet', False, '[""]'),
        'encrypt-nul': ('encryptwallet', False, '["pw\\u0000junk"]'),
        'fund-bad-options': ('fundrawtransaction', False,
                             '["%s", {"subtractFeeFromOutputs": [0, 0], "changePosition": 3, "foo": 1}]' % fund_tx),
        'fund-change-address': ('fundrawtransaction', False, '["%s", {"changeAddress": "x"}]' % fund_tx),
        'fund-no-outputs': ('fundrawtransaction', False, '["01000000000000000000"]'),
        'fund-options': ('fundrawtransaction', False,
                         '["%s", {"changePosition": 2, "lockUnspents": true, "reserveChangeKey": false, '
                         '"feeRate": "0.0002", "subtractFeeFromOutputs": [0, 1], "includeWatching": false}]' % fund_tx),
        'fund-plain': ('fundrawtransaction', False, '["%s"]' % fund_tx),
        'fund-watching': ('fundrawtransaction', False, '["%s", true]' % fund_tx),
        'keypool-huge': ('keypoolrefill', False, '[4294967396]'),
        'keypool-named': ('keypoolrefill', False, '{"newsize": 5}'),
        'keypool-string': ('keypoolrefill', False, '["5"]'),
        'not-json': ('walletpassphrase', False, '[[['),
        'passphrase-max': ('walletpassphrase', False, '["pw", 9223372036854775807]'),
        'passphrase-types': ('walletpassphrase', False, '[1, 1.5]'),
        'resend': ('resendwallettransactions', False, '[]'),
        'sendfrom-star': ('sendfrom', False, '["*", "x", 1]'),
        'sendmany': ('sendmany', False, '["", {"nope": 1, "x": 2}, 1, "c", ["nope"]]'),
        'sendmany-empty': ('sendmany', False, '["", {}]'),
        'sendtoaddress': ('sendtoaddress', False, '["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef", "1e400", "c", null, true]'),
        'settxfee': ('settxfee', False, '["0.0001"]'),
        'settxfee-negative': ('settxfee', False, '[-1]'),
        'unconfirmed': ('getunconfirmedbalance', False, '[]'),
        'walletinfo-extra': ('getwalletinfo', False, '[1]'),
        'walletlock-args': ('walletlock', False, '[1, 2, 3]'),
        # Addresses, accounts, balances and listings.
        'newaddress-star': ('getnewaddress', False, '["*"]'),
        'crypted-newaddress': ('getnewaddress', True, '["a b%c"]'),
        'crypted-changeaddress': ('getrawchangeaddress', True, '[7]'),
        'accountaddress': ('getaccountaddress', False, '["acct"]'),
        'multisig-zero': ('addmultisigaddress', False, '[0, ["02' + '11' * 32 + '"], "ms"]'),
        'multisig-keys': ('addmultisigaddress', False, '[1, ["02' + '11' * 32 + '", "x"]]'),
        'witness': ('addwitnessaddress', False, '["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"]'),
        'setaccount-foreign': ('setaccount', False, '["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef", "b"]'),
        'getaccount': ('getaccount', False, '["x"]'),
        'addresses-named': ('getaddressesbyaccount', False, '{"account": ""}'),
        'move-huge': ('move', False, '["", "x", 1e30]'),
        'move-minconf': ('move', False, '["y", "z", 1000, "x", "c"]'),
        'listaccounts-types': ('listaccounts', False, '[1, "yes"]'),
        'groupings-extra': ('listaddressgroupings', False, '[1, 2]'),
        'received-address': ('getreceivedbyaddress', False, '["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef", "x"]'),
        'received-account-star': ('getreceivedbyaccount', False, '["*", 0]'),
        'listreceived-address': ('listreceivedbyaddress', False, '[0, true, true]'),
        'listreceived-account': ('listreceivedbyaccount', False, '[-1, true]'),
        'balance-star': ('getbalance', False, '["*", 0, true]'),
        'balance-minconf-string': ('getbalance', False, '["*", "1"]'),
        'list-window': ('listtransactions', False, '["*", 2147483647, 2147483647]'),
        'list-negative': ('listtransactions', False, '["*", 10, -2147483648]'),
        'since-junk': ('listsinceblock', False, '["zzzz", 1, true, 4]'),
        'since-target': ('listsinceblock', False, '["", 0]'),
        'gettransaction-array': ('gettransaction', False, '[["x"]]'),
        'gettransaction-unknown': ('gettransaction', False, '["%s", true]' % txid),
        # Key dumps, imports, message signing and coin locks.
        'crypted-dumpprivkey': ('dumpprivkey', True, '["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"]'),
        'crypted-signmessage': ('signmessage', True, '["x", "m"]'),
        'dumpprivkey': ('dumpprivkey', False, '["2N2JD6wb56AfK4tfmM6PwdVmoYk2dCKf4Br"]'),
        'importaddress-odd': ('importaddress', False, '["abc"]'),
        'importaddress-p2sh': ('importaddress', False, '["5121021111111111111111111111111111111111111111111111111111111111111151ae", "l", false, true]'),
        'importmulti': ('importmulti', False, '[[{"scriptPubKey": {"address": "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"}, "timestamp": "now", "pubkeys": ["02"], "keys": ["x"]}, {"scriptPubKey": "51", "internal": true, "timestamp": 0, "redeemscript": "51"}, 5], {"rescan": true}]'),
        'importmulti-now': ('importmulti', False, '[[{"timestamp": "NOW"}]]'),
        'importprivkey': ('importprivkey', False, '["cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN8oJfDUm7bo", "label", false]'),
        'importprivkey-bad': ('importprivkey', False, '["xyz", 5]'),
        'importprunedfunds': ('importprunedfunds', False, '["0100000000010000000000000000000000000000", "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001000000010000000000000000000000000000000000000000000000000000000000000000010100"]'),
        'importpubkey': ('importpubkey', False, '["0411", "", false, 1]'),
        'listlockunspent': ('listlockunspent', False, '[]'),
        'listunspent': ('listunspent', False, '[null, 9999999, ["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef", "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"], false]'),
        'lockunspent': ('lockunspent', False, '[false, [{"txid": "abab", "vout": 0}, {"txid": "zz", "vout": -1}, 5]]'),
        'lockunspent-all': ('lockunspent', False, '[true]'),
        'removeprunedfunds': ('removeprunedfunds', False, '["zz"]'),
        'signmessage': ('signmessage', False, '["mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef", ""]'),
    }
    names = wallet_rpc_commands()
    return {name: bytes([names.index(command) | (0x80 if crypted else 0)]) + payload.encode()
            for name, (command, crypted, payload) in seeds.items()}


def message_verify_seeds():
    """Signed messages made and judged by python3's own secp256k1 signing and
    key recovery (test/functional/chaintools.py), independent of the node's:
    {name: (seed, verdict)}, a seed being address, message (CFuzzInput
    strings) and the Base64 signature."""
    import base64
    import binascii
    import sys
    sys.path.insert(0, os.path.join(HERE, '..', 'test', 'functional'))
    import chaintools as ct

    def key(secret, compressed=True):
        pub = ct.pubkey_bytes(ct.point_mul(secret), compressed)
        return ct.address(ct.REGTEST_KEY_HASH, ct.hash160(pub))

    def signed(secret, message, compressed=True):
        sig = ct.sign_compact(secret, ct.message_digest(message), compressed)
        return base64.b64encode(sig).decode()

    def verdict(address, message, text):
        try:
            payload = ct.b58check_decode(address)
        except ValueError:
            return 'ERR_INVALID_ADDRESS'
        if len(payload) != 21 or payload[0] not in (ct.REGTEST_KEY_HASH, ct.REGTEST_SCRIPT_HASH):
            return 'ERR_INVALID_ADDRESS'
        if payload[0] == ct.REGTEST_SCRIPT_HASH:
            return 'ERR_ADDRESS_NO_KEY'
        try:
            sig = base64.b64decode(text, validate=True)
        except binascii.Error:
            return 'ERR_MALFORMED_SIGNATURE'
        if len(sig) != 65 or not 27 <= sig[0] <= 34:
            return 'ERR_PUBKEY_NOT_RECOVERED'
        digest = ct.message_digest(message)
        pub = ct.recover_compact(digest, sig)
        assert ct.verify(pub, digest, int.from_bytes(sig[1:33], 'big'), int.from_bytes(sig[33:], 'big'))
        return 'OK' if ct.hash160(pub) == payload[1:] else 'ERR_NOT_SIGNED'

    alice, bob = 0x5eed0001c0ffee, 0x5eed0002beef
    hello = signed(alice, b'hello')
    cases = {
        'compressed': (key(alice), b'hello', hello),
        'uncompressed': (key(bob, False), b'uncompressed key', signed(bob, b'uncompressed key', False)),
        # (A field cannot be empty after another: its end would read as a doubled backslash.)
        'blank-message': (key(bob), b' ', signed(bob, b' ')),
        'long-message': (key(alice), b'x' * 300, signed(alice, b'x' * 300)),
        'utf8-trailing-blank': (key(bob), 'ü\n '.encode(), signed(bob, 'ü\n '.encode())),
        'backslashes': (key(alice), b'a\\b\\\\', signed(alice, b'a\\b\\\\')),
        'changed-message': (key(alice), b'hellp', hello),
        'other-address': (key(bob), b'hello', hello),
        'uncompressed-flag': (key(alice), b'hello', signed(alice, b'hello', False)),
        'script-hash-address': (ct.address(ct.REGTEST_SCRIPT_HASH, ct.hash160(b'\x51')), b'hello', hello),
        'main-address': (ct.address(ct.MAIN_KEY_HASH, ct.hash160(b'\x02' * 33)), b'hello', hello),
        'bad-checksum': (key(alice)[:-1] + ('2' if key(alice)[-1] != '2' else '3'), b'hello', hello),
        'bad-base64': (key(alice), b'hello', hello[:85]),
        'empty-signature': (key(alice), b'hello', ''),
        'short-signature': (key(alice), b'hello', base64.b64encode(base64.b64decode(hello)[:64]).decode()),
    }
    return {name: (field(address.encode()) + field(message) + text.encode(), verdict(address, message, text))
            for name, (address, message, text) in cases.items()}


def write_message_verify():
    """The seeds, and the verdicts the target holds them to (support/message_verify_verdicts.h)."""
    seeds = message_verify_seeds()
    write('message_verify', {name: seed for name, (seed, _) in seeds.items()})
    lines = ['// Generated by fuzz/make_seeds.py: the seeds of corpus/message_verify/ and the',
             '// verdict each gets from python3\'s own signing and key recovery. Do not edit.',
             '#ifndef TAVRIN_FUZZ_SUPPORT_MESSAGE_VERIFY_VERDICTS_H',
             '#define TAVRIN_FUZZ_SUPPORT_MESSAGE_VERIFY_VERDICTS_H',
             '',
             '#include "validation/messagesign.h"',
             '',
             'struct CPinnedVerdict {',
             '    const char* pszName;',
             '    const char* pszSeedHex;',
             '    MessageVerifyResult expected;',
             '};',
             '',
             'static const CPinnedVerdict PINNED_VERDICTS[] = {']
    for name, (seed, result) in seeds.items():
        lines.append('    {"seed-%s", "%s", MessageVerifyResult::%s},' % (name, seed.hex(), result))
    lines += ['};', '', '#endif', '']
    with open(os.path.join(HERE, 'support', 'message_verify_verdicts.h'), 'w') as f:
        f.write('\n'.join(lines))


def rest_getutxos_seeds():
    """The mode (format: 0 bin, 1 hex, 2 json, 3 a raw path and body; 4 the
    pool flag; 8 the outputs in the body), the count, then per output a
    choice (0-3 confirmed, 4 the coin the pool spends, 5 a pool output, 6 an
    index past the end, 7 any id) and an index."""
    txid = bytes(range(32))
    mixed = bytes([0, 0, 4, 0, 5, 0, 5, 1, 6, 3, 9, 7, 1]) + txid
    return {
        'json': bytes([2, 6]) + mixed,
        'json-pool': bytes([2 | 4, 6]) + mixed,
        'bin-path': bytes([0, 6]) + mixed,
        'bin-body-pool': bytes([0 | 4 | 8, 6]) + mixed,
        'hex-body': bytes([1 | 8, 6]) + mixed,
        'hex-body-none': bytes([1 | 8, 0]),
        'json-none': bytes([2 | 4, 0]),
        'too-many': bytes([2, 16]) + bytes([0, 1]) * 16,
        'too-many-body': bytes([0 | 8, 17]) + bytes([5, 1]) * 17,
        'raw-path': bytes([3]) + field(b'/checkmempool/' + b'ab' * 32 + b'-1/' + b'cd' * 32 + b'-0.json'),
        'raw-body': bytes([3]) + field(b'.bin') + b'\x01\x01' + txid + b'\x00\x00\x00\x00',
        'raw-format': bytes([3]) + field(b'/' + b'ab' * 32 + b'-1.xml'),
    }


if __name__ == '__main__':
    write('transaction', transactions())
    write('arith_uint256', arith())
    write('block', blocks())
    write('serialize', serialize())
    write('buffered_file', buffered_file())
    write('script', scripts())
    write('script_verify', script_verifies())
    write('text', texts())
    write('config', configs())
    write('signature', signatures())
    write('pubkey', pubkeys())
    write('privkey_der', privkeys())
    write('standardness', standardness())
    write('combine_signatures', combinations())
    write('keystore_watch', watches())
    write('fee_estimates_file', fee_estimates_files())
    write('block_rules', block_rules())
    write('base58_text', base58_texts())
    write('headers', header_lists())
    write('miniindex_load', mini_values())
    write('wallet_crypted_keys', crypted_keys())
    write('mempool_load', mempool_files())
    write('mempool_accept', mempool_accepts())
    write('block_import', block_imports())
    write('process_messages', process_messages_seeds())
    write('peer_handshake', peer_handshake_seeds())
    write('certificate_messages', certificate_messages_seeds())
    write('getdata_queue', getdata_queue_seeds())
    write('inventory_messages', inventory_messages_seeds())
    write('wallet_records', wallet_tx_records())
    write('wallet_load_records', wallet_load_records())
    write('wallet_rpc_args', wallet_rpc_args_seeds())
    write('rest_getutxos', rest_getutxos_seeds())
    write_message_verify()
