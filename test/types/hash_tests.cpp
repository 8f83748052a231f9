/*
 * Checks the hash functions and the hashing stream against results obtained in other ways: OpenSSL
 * digests, fixed vectors and small python programs. Random messages come from generators with
 * fixed seeds, so a failing case can be repeated. Where python gives the answer, one loop writes
 * the inputs as lines, a single run hashes them, and a second loop reads the results back in
 * order. Both loops must therefore walk the same list in the same order. The SipHash tests share
 * one key pair, which the reference vectors require.
 */
#include "types/hash.h"

#include "base/prevector.h"
#include "base/streams.h"
#include "support/oracle.h"
#include "types/crypto/hmac_sha512.h"

#include "support/helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;
using test::OpenSSLDigest;
using test::RandomBytes;

// The second pass hashes the 32 raw bytes of the first digest, not its hex text.
Bytes DoubleSha256(const Bytes& data) { return OpenSSLDigest(EVP_sha256(), OpenSSLDigest(EVP_sha256(), data)); }

// Written in digest byte order, which is what Hex prints. The hashing stream is held to the same
// value when nothing was written to it.
const char EMPTY_HASH256[] = "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456";

TEST(Hash256, EmptyMessage)
{
    unsigned char out[CHash256::OUTPUT_SIZE];
    // Finalize is called without any Write, so a fresh hasher must already be in a usable starting
    // state.
    CHash256().Finalize(out);
    EXPECT_EQ(Hex(Bytes(out, out + sizeof(out))), EMPTY_HASH256);

    const Bytes empty;
    EXPECT_EQ(Hex(Hash(empty.begin(), empty.end())), EMPTY_HASH256);
    // Two null pointers form a valid empty range. The hash has to accept it without reading
    // through the pointer.
    const unsigned char* none = nullptr;
    EXPECT_EQ(Hex(Hash(none, none)), EMPTY_HASH256);
    // The value's byte 0 is the digest's byte 0; its hex text runs backwards.
    EXPECT_EQ(Hash(empty.begin(), empty.end()).GetHex(), "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");
}

TEST(Hash256, FinalizeNeedsReset)
{
    const Bytes msg = {'b', 'l', 'o', 'c', 'k'};
    CHash256 hasher;
    unsigned char first[32], second[32], again[32];
    hasher.Write(msg.data(), msg.size()).Finalize(first);
    // The second call carries on from a state the first has already finished, so it gives another
    // digest. CSipHasher differs here: its Finalize can be repeated.
    hasher.Finalize(second);
    EXPECT_NE(Hex(Bytes(first, first + 32)), Hex(Bytes(second, second + 32)));
    // After Reset the same object hashes the message as a new one would, with nothing left over
    // from the two earlier Finalize calls.
    hasher.Reset().Write(msg.data(), msg.size()).Finalize(again);
    EXPECT_EQ(Hex(Bytes(first, first + 32)), Hex(Bytes(again, again + 32)));
    EXPECT_EQ(Hex(Bytes(first, first + 32)), Hex(DoubleSha256(msg)));
}

TEST(Hash256, MatchesDoubleSha256OfOpenSSL)
{
    std::mt19937_64 rng(256);
    // The lengths sit around the 64-byte block of SHA-256. Padding needs at least nine bytes, so
    // 55 is the longest message that fits one block (55 + 9 = 64) and 56 needs a second; 119 is
    // the same limit for two blocks.
    for (size_t len : {1, 32, 55, 56, 63, 64, 65, 80, 119, 128, 1000}) {
        const Bytes msg = RandomBytes(rng, len);
        const std::string want = Hex(DoubleSha256(msg));
        EXPECT_EQ(Hex(Hash(msg.begin(), msg.end())), want) << "length " << len;
        // Two ranges hash as their concatenation (merkle nodes).
        const size_t cut = len / 3;
        EXPECT_EQ(Hex(Hash(msg.begin(), msg.begin() + cut, msg.data() + cut, msg.data() + len)), want) << "length " << len;
        // String iterators yield char, which may be signed. The digest must depend on the bytes
        // alone, whatever the element type.
        const std::string chars(msg.begin(), msg.end());
        EXPECT_EQ(Hex(Hash(chars.begin(), chars.end())), want) << "length " << len;
    }
}

TEST(Hash160, MatchesRipemdOfSha256)
{
    std::mt19937_64 rng(160);
    // 33 and 65 are the sizes of compressed and uncompressed public keys, the usual input of this
    // hash. Zero covers the empty vector.
    for (size_t len : {0, 1, 20, 33, 65, 64, 100}) {
        const Bytes msg = RandomBytes(rng, len);
        const std::string want = Hex(OpenSSLDigest(EVP_ripemd160(), OpenSSLDigest(EVP_sha256(), msg)));
        EXPECT_EQ(Hex(Hash160(msg)), want) << "length " << len;
        EXPECT_EQ(Hex(Hash160(msg.data(), msg.data() + msg.size())), want) << "length " << len;
    }
    // A literal for the empty message, so this check does not rely on OpenSSL.
    EXPECT_EQ(Hex(Hash160(Bytes())), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
    // Script bytes live in an inline-storage vector.
    const Bytes script = {0x76, 0xa9, 0x14};
    // Three bytes fit into the 28 bytes of inline storage, so the hash reads them from inside the
    // object and not from the heap.
    const prevector<28, unsigned char> inlined(script.begin(), script.end());
    EXPECT_EQ(Hash160(inlined), Hash160(script));
}

/** Writes the stream's type and version, so a hash shows which ones it saw. */
struct StreamProbe {
    // The calls need the leading :: because inside this class the member Serialize hides the free
    // function of the same name. The output is eight bytes, the type first and then the version.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, static_cast<int32_t>(s.GetStreamType()));
        ::Serialize(s, static_cast<int32_t>(s.GetStreamVersion()));
    }
};

// Gives the bytes StreamProbe is expected to write, low byte first. For LE32(4, 70015), with 70015
// = 0x0001117f, they are 04 00 00 00 7f 11 01 00.
Bytes LE32(uint32_t a, uint32_t b)
{
    Bytes v;
    for (uint32_t x : {a, b}) {
        for (int i = 0; i < 4; i++) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
    }
    return v;
}

TEST(HashWriter, HashesTheSerialisedBytes)
{
    CHashWriter ss(STREAM_DISK, 12345);
    EXPECT_EQ(ss.GetStreamType(), STREAM_DISK);
    EXPECT_EQ(ss.GetStreamVersion(), 12345);
    ss << uint32_t{0x01020304} << int32_t{-1} << std::string("abc");
    // Integers are four little-endian bytes, so -1 is four times ff. The string is preceded by its
    // length, 03.
    const Bytes want = {0x04, 0x03, 0x02, 0x01, 0xff, 0xff, 0xff, 0xff, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(Hex(ss.GetHash()), Hex(DoubleSha256(want)));

    // The same bytes through a data stream, hashed as a range.
    CDataStream ds(STREAM_DISK, 12345);
    ds << uint32_t{0x01020304} << int32_t{-1} << std::string("abc");
    EXPECT_EQ(Hex(Hash(ds.begin(), ds.end())), Hex(DoubleSha256(want)));

    CHashWriter empty(STREAM_HASH, PROTOCOL_VERSION);
    EXPECT_EQ(Hex(empty.GetHash()), EMPTY_HASH256);
}

TEST(HashWriter, SerializeHashDefaultsToHashStreamAndProtocolVersion)
{
    // The constants are pinned because the expected bytes below are written with the plain numbers
    // 4 and 70015. A change to either constant then shows up here by name, not just as a differing
    // hash.
    EXPECT_EQ(STREAM_HASH, 4);
    EXPECT_EQ(PROTOCOL_VERSION, 70015);
    EXPECT_EQ(Hex(SerializeHash(StreamProbe())), Hex(DoubleSha256(LE32(4, 70015))));
    // Type and version passed by the caller must reach the object being serialized. The probe
    // writes both, so a dropped or swapped argument changes the hash.
    EXPECT_EQ(Hex(SerializeHash(StreamProbe(), STREAM_HASH, 0x40000000)), Hex(DoubleSha256(LE32(4, 0x40000000))));
    EXPECT_EQ(Hex(SerializeHash(StreamProbe(), STREAM_DISK, 160604)), Hex(DoubleSha256(LE32(2, 160604))));
}

// The key bytes 00 to 07 read as a little-endian word; K1 holds 08 to 0f in the same way.
const uint64_t K0 = 0x0706050403020100ull;
const uint64_t K1 = 0x0f0e0d0c0b0a0908ull;

TEST(SipHash, ReferenceVectors)
{
    // The reference vectors of the SipHash paper: key 00..0f, message 00..(n-1).
    static const uint64_t vectors[64] = {
        0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull, 0x85676696d7fb7e2dull,
        0xcf2794e0277187b7ull, 0x18765564cd99a68dull, 0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull,
        0x93f5f5799a932462ull, 0x9e0082df0ba9e4b0ull, 0x7a5dbbc594ddb9f3ull, 0xf4b32f46226bada7ull,
        0x751e8fbc860ee5fbull, 0x14ea5627c0843d90ull, 0xf723ca908e7af2eeull, 0xa129ca6149be45e5ull,
        0x3f2acc7f57c29bdbull, 0x699ae9f52cbe4794ull, 0x4bc1b3f0968dd39cull, 0xbb6dc91da77961bdull,
        0xbed65cf21aa2ee98ull, 0xd0f2cbb02e3b67c7ull, 0x93536795e3a33e88ull, 0xa80c038ccd5ccec8ull,
        0xb8ad50c6f649af94ull, 0xbce192de8a85b8eaull, 0x17d835b85bbb15f3ull, 0x2f2e6163076bcfadull,
        0xde4daaaca71dc9a5ull, 0xa6a2506687956571ull, 0xad87a3535c49ef28ull, 0x32d892fad841c342ull,
        0x7127512f72f27cceull, 0xa7f32346f95978e3ull, 0x12e0b01abb051238ull, 0x15e034d40fa197aeull,
        0x314dffbe0815a3b4ull, 0x027990f029623981ull, 0xcadcd4e59ef40c4dull, 0x9abfd8766a33735cull,
        0x0e3ea96b5304a7d0ull, 0xad0c42d6fc585992ull, 0x187306c89bc215a9ull, 0xd4a60abcf3792b95ull,
        0xf935451de4f21df2ull, 0xa9538f0419755787ull, 0xdb9acddff56ca510ull, 0xd06c98cd5c0975ebull,
        0xe612a3cb9ecba951ull, 0xc766e62cfcadaf96ull, 0xee64435a9752fe72ull, 0xa192d576b245165aull,
        0x0a8787bf8ecb74b2ull, 0x81b3e73d20b49b6full, 0x7fa8220ba3b2eceaull, 0x245731c13ca42499ull,
        0xb78dbfaf3a8d83bdull, 0xea1ad565322a1a0bull, 0x60e61c23a3795013ull, 0x6606d7e446282b93ull,
        0x6ca4ecb15c5f91e1ull, 0x9f626da15c9625f3ull, 0xe51b38608ef25f57ull, 0x958a324ceb064572ull,
    };
    // This one hasher lives through the whole loop. At the top of round n it has taken in the
    // bytes 0 to n-1, so its result must be vector n, and calling Finalize each round must not
    // disturb what follows.
    CSipHasher incremental(K0, K1);
    for (unsigned char n = 0; n < 64; n++) {
        EXPECT_EQ(incremental.Finalize(), vectors[n]) << "byte by byte, length " << int(n);
        // The loop counter is itself the next message byte. It is written after the check, so
        // round 0 tests the empty message.
        incremental.Write(&n, 1);

        Bytes msg(n);
        for (unsigned char i = 0; i < n; i++) msg[i] = i;
        EXPECT_EQ(CSipHasher(K0, K1).Write(msg.data(), msg.size()).Finalize(), vectors[n]) << "one call, length " << int(n);
    }
    // Whole words go in as their little-endian bytes.
    EXPECT_EQ(CSipHasher(K0, K1).Write(0x0706050403020100ull).Write(0x0f0e0d0c0b0a0908ull).Finalize(), vectors[16]);
    // Single bytes may follow whole words. After two words the count is 16, and three more bytes
    // make the 19-byte reference message.
    unsigned char tail[] = {16, 17, 18};
    EXPECT_EQ(CSipHasher(K0, K1).Write(0x0706050403020100ull).Write(0x0f0e0d0c0b0a0908ull).Write(tail, 3).Finalize(), vectors[19]);
}

TEST(SipHash, Uint256MatchesTheHasher)
{
    std::mt19937_64 rng(2);
    for (int round = 0; round < 20; round++) {
        const uint64_t k0 = rng(), k1 = rng();
        const Bytes bytes = RandomBytes(rng, 32);
        const uint256 value(bytes);
        // The one-call form must agree with both ways of feeding the hasher: four 64-bit words in
        // order, and the 32 stored bytes. This also ties the word order of GetWord64 to the byte
        // order in memory.
        const uint64_t got = SipHashUint256(k0, k1, value);
        CSipHasher words(k0, k1);
        for (int i = 0; i < 4; i++) words.Write(value.GetWord64(i));
        EXPECT_EQ(got, words.Finalize());
        EXPECT_EQ(got, CSipHasher(k0, k1).Write(value.begin(), 32).Finalize());
    }
    uint256 counting;
    // Sets the stored bytes directly, since parsing from hex text would reverse them. The value is
    // then the reference message 00 to 1f.
    for (unsigned char i = 0; i < 32; i++) counting.begin()[i] = i;
    EXPECT_EQ(SipHashUint256(K0, K1, counting), 0x7127512f72f27cceull); // the reference vector of 32 bytes
}

// SipHash-2-4 and MurmurHash3 written in python from the published algorithm
// descriptions: independent oracles for lengths beyond the reference vectors.
const char PY_ORACLES[] = R"(
import sys
M = (1 << 64) - 1
def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
def siphash24(k0, k1, m):
    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
    def rnd():
        v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)
    full = len(m) // 8 * 8
    words = [int.from_bytes(m[i:i + 8], 'little') for i in range(0, full, 8)]
    words.append(int.from_bytes(m[full:], 'little') | ((len(m) & 0xff) << 56))
    for w in words:
        v[3] ^= w; rnd(); rnd(); v[0] ^= w
    v[2] ^= 0xff
    for _ in range(4): rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]
def murmur3(seed, data):
    c1, c2, m32 = 0xcc9e2d51, 0x1b873593, 0xffffffff
    r = lambda x, n: ((x << n) | (x >> (32 - n))) & m32
    h = seed
    n = len(data) // 4 * 4
    for i in range(0, n, 4):
        k = r((int.from_bytes(data[i:i + 4], 'little') * c1) & m32, 15) * c2 & m32
        h = (r(h ^ k, 13) * 5 + 0xe6546b64) & m32
    tail = data[n:]
    if tail:
        k = int.from_bytes(tail, 'little')
        h ^= r((k * c1) & m32, 15) * c2 & m32
    h ^= len(data) & m32
    h ^= h >> 16; h = (h * 0x85ebca6b) & m32; h ^= h >> 13; h = (h * 0xc2b2ae35) & m32; h ^= h >> 16
    return h
for line in sys.stdin:
    kind, a, b, data = line.split()
    data = bytes.fromhex(data) if data != '-' else b''
    if kind == 'sip': print(siphash24(int(a), int(b), data))
    else: print(murmur3(int(a), data))
)";

// The python side splits each line at blanks and expects four fields, so an empty message would
// leave one missing. The dash holds its place and is turned back into no bytes there.
std::string HexOrDash(const Bytes& v) { return v.empty() ? "-" : Hex(v); }

TEST(SipHash, LengthByteWrapsAt256)
{
    std::mt19937_64 rng(8);
    const Bytes data = RandomBytes(rng, 600);
    // The last word carries the message length modulo 256 in its top byte: 255 gives ff, 256 gives
    // 00 and 257 gives 01. The other lengths fall on and beside word boundaries, before and after
    // the wrap.
    const std::vector<size_t> lengths = {0, 7, 8, 9, 255, 256, 257, 263, 264, 511, 512, 513, 600};
    std::ostringstream in;
    for (size_t len : lengths) in << "sip " << K0 << ' ' << K1 << ' ' << HexOrDash(Bytes(data.begin(), data.begin() + len)) << '\n';
    std::istringstream out(test::RunPython(PY_ORACLES, in.str()));
    for (size_t len : lengths) {
        uint64_t want = 0;
        // Stops the test if the script printed too few lines; otherwise the remaining cases would
        // be compared with a missing answer.
        ASSERT_TRUE(out >> want);
        EXPECT_EQ(CSipHasher(K0, K1).Write(data.data(), len).Finalize(), want) << "length " << len;
    }
}

TEST(SipHash, FinalizeLeavesTheStateAlone)
{
    const unsigned char a[] = {1, 2, 3, 4, 5}, b[] = {6, 7, 8, 9, 10, 11, 12};
    CSipHasher h(K0, K1);
    // Five bytes leave a word half filled, so Finalize has to add the length and run the last
    // rounds without changing the pending bytes.
    const uint64_t first = h.Write(a, sizeof(a)).Finalize();
    EXPECT_EQ(h.Finalize(), first);
    CSipHasher copy = h;
    // Writing seven bytes after five completes the pending word and starts another. The result
    // must equal an uninterrupted hash of all 12, and the copy taken before must still give the
    // five-byte result.
    EXPECT_EQ(h.Write(b, sizeof(b)).Finalize(), CSipHasher(K0, K1).Write(a, sizeof(a)).Write(b, sizeof(b)).Finalize());
    EXPECT_EQ(copy.Finalize(), first);
}

TEST(SipHash, WordAfterPartialBytesIsAProgrammingError)
{
    const unsigned char byte = 1;
    // Whole words may only be written while the byte count is a multiple of eight; after one byte
    // the assertion ends the process. The test matches the text of that condition, so rewording
    // it, or building without assertions, makes this fail.
    EXPECT_DEATH(CSipHasher(K0, K1).Write(&byte, 1).Write(uint64_t{2}), "count % 8 == 0");
}

TEST(MurmurHash3, PublishedAndIndependentValues)
{
    struct Case { uint32_t seed; Bytes data; uint32_t want; };
    // The data lengths from four down to one cover a full block and each possible tail, and the
    // empty ones show the effect of the seed alone.
    const Case published[] = {
        {0, {}, 0},
        {1, {}, 0x514e28b7},
        {0xffffffff, {}, 0x81f16f39},
        {0, {0, 0, 0, 0}, 0x2362f9de},
        {0, {0x21, 0x43, 0x65, 0x87}, 0xf55b516b},
        {0x5082edee, {0x21, 0x43, 0x65, 0x87}, 0x2362f9de},
        {0, {0x21, 0x43, 0x65}, 0x7e4a8634},
        {0, {0x21, 0x43}, 0xa0f7b07a},
        {0, {0x21}, 0x72661cf4},
        {0, {0xff, 0xff, 0xff, 0xff}, 0x76293b50},
    };
    for (const Case& c : published) EXPECT_EQ(MurmurHash3(c.seed, c.data), c.want) << Hex(c.data) << " seed " << c.seed;

    std::mt19937_64 rng(3);
    std::vector<std::pair<uint32_t, Bytes>> inputs;
    for (uint32_t seed : {0u, 1u, 0xfba4c795u, 0xffffffffu}) {
        // Lengths 0 to 9 give every tail of zero to three bytes after none, one or two blocks, up
        // to a tail of one. The 503 bytes added below are 125 blocks and a tail of three.
        for (size_t len = 0; len <= 9; len++) inputs.emplace_back(seed, RandomBytes(rng, len));
        inputs.emplace_back(seed, RandomBytes(rng, 503));
    }
    std::ostringstream in;
    // The 0 fills the place of the second key, which the script ignores for murmur, so that both
    // kinds of line have four fields.
    for (const auto& input : inputs) in << "murmur " << input.first << " 0 " << HexOrDash(input.second) << '\n';
    std::istringstream out(test::RunPython(PY_ORACLES, in.str()));
    for (const auto& input : inputs) {
        uint32_t want = 0;
        ASSERT_TRUE(out >> want);
        EXPECT_EQ(MurmurHash3(input.first, input.second), want) << Hex(input.second) << " seed " << input.first;
    }
}

TEST(BIP32Hash, IsHmacSha512OfHeaderDataAndChildBigEndian)
{
    std::mt19937_64 rng(32);
    const Bytes chainBytes = RandomBytes(rng, 32);
    const uint256 chainCode(chainBytes);
    const Bytes data = RandomBytes(rng, 32);
    // 0x80000000 is the first hardened index and gets the header byte 0x00; the two ordinary ones
    // get 0x02, as in a compressed public key.
    const std::vector<uint32_t> children = {0x80000000u, 0x00000001u, 0x12345678u};

    // The messages as BIP32 defines them, hashed by python's hmac.
    std::string in;
    for (uint32_t child : children) {
        Bytes msg = {child >= 0x80000000u ? uint8_t{0x00} : uint8_t{0x02}};
        msg.insert(msg.end(), data.begin(), data.end());
        // The child number goes in high byte first: 0x12345678 becomes 12 34 56 78. The shift must
        // be signed, because the loop ends when it reaches -8.
        for (int shift = 24; shift >= 0; shift -= 8) msg.push_back(static_cast<unsigned char>(child >> shift));
        // One header byte, 32 bytes of data and four of child number.
        ASSERT_EQ(msg.size(), 37u);
        if (child == 0x80000000u) {
            EXPECT_EQ(Hex(Bytes(msg.end() - 4, msg.end())), "80000000");
        }
        in += Hex(chainBytes) + " " + Hex(msg) + "\n";
    }
    std::istringstream out(test::RunPython(R"(
import hmac, hashlib, sys
for line in sys.stdin:
    key, msg = (bytes.fromhex(x) for x in line.split())
    print(hmac.new(key, msg, hashlib.sha512).hexdigest())
)", in));

    for (uint32_t child : children) {
        unsigned char got[64];
        // The header byte has to follow the same rule as in the messages built above, or the two
        // sides hash different input. The output buffer must hold 64 bytes.
        BIP32Hash(chainCode, child, child >= 0x80000000u ? 0x00 : 0x02, data.data(), got);
        std::string want;
        ASSERT_TRUE(out >> want);
        EXPECT_EQ(Hex(Bytes(got, got + 64)), want) << "child " << child;
    }
}

} // namespace
