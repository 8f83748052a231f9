/*
 * Checks the hash classes, the SHA-256 compression functions and the HMAC classes against OpenSSL
 * and printed test vectors. The digest tests are written once and run for each hash through small
 * types that pair our hasher with OpenSSL's algorithm. Messages go in whole, byte by byte and cut
 * at chosen points, since buffering between writes must not change the result. The compression
 * functions are also called directly, with the padding done here, so the portable one and the one
 * using processor extensions are tested apart from the class that picks between them. Random data
 * comes from fixed seeds, so a failing case can be repeated.
 */
#include "types/crypto/hmac_sha256.h"
#include "types/crypto/hmac_sha512.h"
#include "types/crypto/ripemd160.h"
#include "types/crypto/sha1.h"
#include "types/crypto/sha256.h"
#include "types/crypto/sha256_transform.h"
#include "types/crypto/sha512.h"

#include "support/helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace crypto_tests {

namespace {

using test::Bytes;
using test::Hex;
using test::OpenSSLDigest;
using test::RandomBytes;

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads digits in pairs, so a last single digit is dropped. Anything that doesn't start as a hex
// number makes stoi throw.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

/** Our digest of `data`, written in the pieces between the sorted cut points. */
template <typename H>
Bytes Digest(const Bytes& data, const std::vector<size_t>& cuts = {})
{
    H hasher;
    size_t pos = 0;
    // Cuts must be in rising order and no larger than the data, because cut - pos is unsigned and
    // would wrap. Equal cuts are fine and give a write of length zero.
    for (size_t cut : cuts) {
        hasher.Write(data.data() + pos, cut - pos);
        pos = cut;
    }
    // Writes what lies after the last cut. Without cuts this is the whole message in one call.
    hasher.Write(data.data() + pos, data.size() - pos);
    Bytes out(H::OUTPUT_SIZE);
    hasher.Finalize(out.data());
    return out;
}

template <typename H>
Bytes DigestByteByByte(const Bytes& data)
{
    std::vector<size_t> cuts;
    // Three bytes give the cuts 1 and 2, hence three writes of one byte. An empty message or a
    // single byte gives no cuts and one write.
    for (size_t i = 1; i < data.size(); i++) cuts.push_back(i);
    return Digest<H>(data, cuts);
}

// Each of these pairs one of our hashers with OpenSSL's algorithm for the same digest. A further
// hash needs such a pair and an entry in Digests to be run through all the typed tests.
struct Sha1 { using Hasher = CSHA1; static const EVP_MD* Md() { return EVP_sha1(); } };
struct Sha256 { using Hasher = CSHA256; static const EVP_MD* Md() { return EVP_sha256(); } };
struct Sha512 { using Hasher = CSHA512; static const EVP_MD* Md() { return EVP_sha512(); } };
struct Ripemd160 { using Hasher = CRIPEMD160; static const EVP_MD* Md() { return EVP_ripemd160(); } };

template <typename T>
class DigestTest : public ::testing::Test
{
};
using Digests = ::testing::Types<Sha1, Sha256, Sha512, Ripemd160>;
TYPED_TEST_SUITE(DigestTest, Digests);

TYPED_TEST(DigestTest, StandardMessagesMatchOpenSSL)
{
    using H = typename TypeParam::Hasher;
    const EVP_MD* md = TypeParam::Md();
    ASSERT_NE(md, nullptr);
    // The million bytes run through thousands of blocks, and the last message is 56 bytes long,
    // one too many for its padding to fit in a single 64-byte block.
    for (const Bytes& msg : {FromString(""), FromString("abc"), Bytes(1000000, 'a'),
             FromString("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")}) {
        const Bytes want = OpenSSLDigest(md, msg);
        EXPECT_EQ(Hex(Digest<H>(msg)), Hex(want)) << "length " << msg.size();
    }
    // One million "a" written in uneven pieces that straddle block boundaries.
    const Bytes million(1000000, 'a');
    std::vector<size_t> cuts;
    // The step depends on the position, giving the cuts 1, 3, 7, 15 and so on, with pieces of at
    // most 997 bytes. It is at least 1, so the cuts rise and the loop ends.
    for (size_t pos = 1; pos < million.size(); pos += 1 + (pos % 997)) cuts.push_back(pos);
    EXPECT_EQ(Hex(Digest<H>(million, cuts)), Hex(OpenSSLDigest(md, million)));
}

TYPED_TEST(DigestTest, EveryLengthUpTo300MatchesOpenSSL)
{
    // Covers the padding boundaries 55, 56, 63, 64 and 111, 112, 127, 128.
    using H = typename TypeParam::Hasher;
    std::mt19937_64 rng(300);
    const Bytes data = RandomBytes(rng, 300);
    // All messages are prefixes of the same random data, so neighbouring lengths differ by a
    // single byte at the end.
    for (size_t len = 0; len <= 300; len++) {
        const Bytes msg(data.begin(), data.begin() + len);
        const std::string want = Hex(OpenSSLDigest(TypeParam::Md(), msg));
        EXPECT_EQ(Hex(Digest<H>(msg)), want) << "one call, length " << len;
        EXPECT_EQ(Hex(DigestByteByByte<H>(msg)), want) << "byte by byte, length " << len;
    }
}

TYPED_TEST(DigestTest, RandomMessagesSplitAtRandomPoints)
{
    using H = typename TypeParam::Hasher;
    std::mt19937_64 rng(0x5eed);
    for (int round = 0; round < 200; round++) {
        const Bytes msg = RandomBytes(rng, rng() % 4000);
        const std::string want = Hex(OpenSSLDigest(TypeParam::Md(), msg));
        std::vector<size_t> cuts;
        const size_t pieces = rng() % 12;
        // A cut may be 0, the full length or a repeat of another, so empty writes at the start, in
        // the middle and at the end are covered too.
        for (size_t i = 0; i < pieces && !msg.empty(); i++) cuts.push_back(rng() % (msg.size() + 1));
        // Digest needs its cuts in rising order, and they were drawn at random.
        std::sort(cuts.begin(), cuts.end());
        EXPECT_EQ(Hex(Digest<H>(msg)), want) << "one call, length " << msg.size();
        EXPECT_EQ(Hex(Digest<H>(msg, cuts)), want) << "split, length " << msg.size();
        // Writing up to 3999 single bytes is slow, so only 10 of the 200 rounds do it.
        if (round % 20 == 0) {
            EXPECT_EQ(Hex(DigestByteByByte<H>(msg)), want) << "byte by byte, length " << msg.size();
        }
    }
}

TYPED_TEST(DigestTest, ResetStartsAFreshMessage)
{
    using H = typename TypeParam::Hasher;
    const Bytes msg = FromString("The quick brown fox jumps over the lazy dog");
    H hasher;
    Bytes first(H::OUTPUT_SIZE), second(H::OUTPUT_SIZE), again(H::OUTPUT_SIZE);
    // Write and Reset return the hasher, which is what allows these chains.
    hasher.Write(msg.data(), msg.size()).Finalize(first.data());
    // No Reset in between: the second call pads and hashes on from the finished state, so its
    // output is not the digest of the message. A hasher must be reset before it is used again.
    hasher.Finalize(second.data());
    EXPECT_NE(first, second) << "Finalize leaves the padding in the state";
    hasher.Reset().Write(msg.data(), msg.size()).Finalize(again.data());
    EXPECT_EQ(first, again);
    EXPECT_EQ(Hex(first), Hex(OpenSSLDigest(TypeParam::Md(), msg)));
}

// These values are fixed in the text and don't depend on the OpenSSL library, so an error common
// to both sides of the other tests would show here.
TEST(Digest, PublishedVectors)
{
    // Test vectors printed with the standards themselves.
    const Bytes abc = FromString("abc");
    EXPECT_EQ(Hex(Digest<CSHA1>(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(Digest<CSHA256>(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(Digest<CSHA512>(abc)),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(Hex(Digest<CRIPEMD160>(abc)), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    EXPECT_EQ(Hex(Digest<CSHA256>({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Digest<CRIPEMD160>({})), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
    EXPECT_EQ(Hex(Digest<CSHA256>(Bytes(1000000, 'a'))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

/** SHA-256 of msg through one compression function, padded here as the
 *  standard says. */
Bytes Sha256With(sha256::TransformFunc transform, const Bytes& msg)
{
    // The starting state that the standard sets for SHA-256. The transform updates it in place,
    // block after block.
    uint32_t s[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    Bytes padded = msg;
    // One byte 80, zeros up to 56 modulo 64, then the length in bits as eight big-endian bytes.
    // For abc that is 3 + 1 + 52 + 8 = 64 bytes, one block. A message of 56 bytes is already past
    // the mark after the 80, so the zeros run on to 120 and it takes two blocks.
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    // Widened to 64 bits before multiplying, as the length field is eight bytes on every platform.
    const uint64_t nBits = uint64_t{msg.size()} * 8;
    for (int i = 7; i >= 0; i--) padded.push_back(static_cast<unsigned char>(nBits >> (8 * i)));
    for (size_t pos = 0; pos < padded.size(); pos += 64) transform(s, padded.data() + pos);
    Bytes out;
    // The digest is the eight state words written high byte first, whatever the byte order of the
    // processor.
    for (uint32_t word : s) {
        for (int i = 3; i >= 0; i--) out.push_back(static_cast<unsigned char>(word >> (8 * i)));
    }
    return out;
}

/** The compression functions this processor runs, by name. */
std::vector<std::pair<std::string, sha256::TransformFunc>> Sha256Transforms()
{
    std::vector<std::pair<std::string, sha256::TransformFunc>> transforms{{"portable", &sha256::TransformPortable}};
    // A null pointer means the processor can't run this version. Calling it there would be an
    // illegal instruction, so it is left off the list.
    if (sha256::TransformShaNi()) transforms.emplace_back("sha-ni", sha256::TransformShaNi());
    return transforms;
}

TEST(Sha256Transform, EachMatchesPublishedVectorsAndOpenSSL)
{
    std::mt19937_64 rng(7);
    for (const auto& [name, transform] : Sha256Transforms()) {
        // Adds the name of the function to each failure message, since the same checks run for all
        // of them.
        SCOPED_TRACE(name);
        EXPECT_EQ(Hex(Sha256With(transform, FromString("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_EQ(Hex(Sha256With(transform, {})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(Hex(Sha256With(transform, FromString("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(Hex(Sha256With(transform, FromString("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                                                       "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"))),
                  "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
        EXPECT_EQ(Hex(Sha256With(transform, Bytes(1000000, 'a'))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
        // Steps of 7 still hit 56 and 63, where padding needs an additional block, and 119, the
        // longest message that fits in two.
        for (size_t len = 0; len <= 300; len += 7) {
            const Bytes msg = RandomBytes(rng, len);
            EXPECT_EQ(Hex(Sha256With(transform, msg)), Hex(OpenSSLDigest(EVP_sha256(), msg))) << "length " << len;
        }
    }
}

/** Whether the kernel lists the SHA extensions and the two vector sets the
 *  transform also uses for this processor: an oracle apart from our CPUID
 *  reading. */
bool CpuInfoListsShaExtensions()
{
    // If the file can't be opened, reading a line fails at once and the answer is false.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // A search from the end limited to position 0 tests whether the line starts with the word.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        // A set of whole words is needed, as searching the line for a piece of text would also
        // match longer flag names.
        std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // The first flags line decides, and the lines of further processors are not read.
        return flags.count("sha_ni") && flags.count("ssse3") && flags.count("sse4_1");
    }
    return false;
}

TEST(Sha256Transform, ExtensionsUsedExactlyWhenPresentAndAgreeWithPortable)
{
    const bool fShaNi = CpuInfoListsShaExtensions();
    // Stops here on a mismatch, because the code below would call a null function if the kernel
    // lists the extensions and we don't find them.
    ASSERT_EQ(sha256::TransformShaNi() != nullptr, fShaNi);
    EXPECT_EQ(sha256::SelectedTransform(), fShaNi ? sha256::TransformShaNi() : &sha256::TransformPortable);
    // Without the extensions there is no second function to compare with.
    if (!fShaNi) return;
    std::mt19937_64 rng(11);
    for (int i = 0; i < 10000; i++) {
        uint32_t sPortable[8], sShaNi[8];
        // Starts from random states rather than the standard one, as later blocks of a message do.
        for (uint32_t& word : sPortable) word = static_cast<uint32_t>(rng());
        std::copy(sPortable, sPortable + 8, sShaNi);
        // Unaligned blocks too: the block is read wherever the caller's bytes lie.
        const Bytes block = RandomBytes(rng, 64 + i % 16);
        // The offset runs from 0 to 15 and the buffer grows with it, so exactly 64 bytes remain.
        // For i = 21 the offset is 5 in a buffer of 69 bytes.
        sha256::TransformPortable(sPortable, block.data() + i % 16);
        sha256::TransformShaNi()(sShaNi, block.data() + i % 16);
        // An assertion ends the test at the first difference instead of reporting thousands of
        // them.
        ASSERT_TRUE(std::equal(sPortable, sPortable + 8, sShaNi)) << "case " << i;
    }
}

// Serves both HMAC classes, which take the key in the constructor and state their output length in
// OUTPUT_SIZE.
template <typename M>
Bytes Hmac(const Bytes& key, const Bytes& msg)
{
    M mac(key.data(), key.size());
    mac.Write(msg.data(), msg.size());
    Bytes out(M::OUTPUT_SIZE);
    mac.Finalize(out.data());
    return out;
}

TEST(Hmac, Rfc4231Vectors)
{
    struct Case {
        Bytes key, msg;
        std::string sha256, sha512; // case 5 is truncated to 128 bits
    };
    // The key of the fourth case is the 25 bytes 01 to 19 in hex.
    std::vector<unsigned char> key4;
    for (int i = 1; i <= 25; i++) key4.push_back(i);
    const Case cases[] = {
        {Bytes(20, 0x0b), FromString("Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {FromString("Jefe"), FromString("what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
            "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {key4, Bytes(50, 0xcd),
            "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
            "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {Bytes(20, 0x0c), FromString("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b", "415fad6271580a531d4179bc891d87a6"},
        {Bytes(131, 0xaa), FromString("Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {Bytes(131, 0xaa),
            FromString("This is a test using a larger than block-size key and a larger than block-size data. "
                       "The key needs to be hashed before being used by the HMAC algorithm."),
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
            "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        // Cuts our result to the length of the expected text. That shortens only case 5, to 32
        // digits or 128 bits, and the other cases compare in full. The keys of 131 bytes in the
        // last two cases are longer than the block of either hash, so both have to hash them
        // first.
        EXPECT_EQ(Hex(Hmac<CHMAC_SHA256>(c.key, c.msg)).substr(0, c.sha256.size()), c.sha256) << "case " << n;
        EXPECT_EQ(Hex(Hmac<CHMAC_SHA512>(c.key, c.msg)).substr(0, c.sha512.size()), c.sha512) << "case " << n;
    }
}

TEST(Hmac, KeysAroundTheBlockSizeMatchOpenSSL)
{
    // A key of exactly one block is used as it is; one byte more and it is hashed first.
    std::mt19937_64 rng(4231);
    const Bytes msg = RandomBytes(rng, 200);
    // The lengths surround 32, 64 and 128: the SHA-256 output, its block and the SHA-512 block. A
    // key of 65 bytes is hashed first for SHA-256 but used directly for SHA-512.
    for (size_t keylen : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 300}) {
        const Bytes key = RandomBytes(rng, keylen);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int outlen = 0;
        // The buffer has room for the largest digest OpenSSL knows, and outlen receives the length
        // really written, so both calls can share it.
        ASSERT_NE(HMAC(EVP_sha256(), key.data(), key.size(), msg.data(), msg.size(), out, &outlen), nullptr);
        EXPECT_EQ(Hex(Hmac<CHMAC_SHA256>(key, msg)), Hex(Bytes(out, out + outlen))) << "key length " << keylen;
        ASSERT_NE(HMAC(EVP_sha512(), key.data(), key.size(), msg.data(), msg.size(), out, &outlen), nullptr);
        EXPECT_EQ(Hex(Hmac<CHMAC_SHA512>(key, msg)), Hex(Bytes(out, out + outlen))) << "key length " << keylen;
    }
    // The message may arrive in pieces.
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
    CHMAC_SHA256 mac(key.data(), key.size());
    // Writes the 200 bytes singly, so the message crosses block boundaries inside the inner hash.
    for (unsigned char c : msg) mac.Write(&c, 1);
    Bytes pieces(32);
    mac.Finalize(pieces.data());
    // Compared with the result of a single write, which the loop above has already checked against
    // OpenSSL for other keys.
    EXPECT_EQ(pieces, Hmac<CHMAC_SHA256>(key, msg));
}

} // namespace

} // namespace crypto_tests
