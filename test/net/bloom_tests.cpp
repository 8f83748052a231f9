// Both bloom filters: the rolling filter's sizes and memory, the connection
// filter's sizes and bits against a python3 model with its own MurmurHash3,
// and which transactions it finds relevant, with the growth its flags ask for.
#include "net/bloom.h"

#include "base/streams.h"
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "script/script.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

namespace {

using namespace test;

// Defines M and murmur for the scripts it is put in front of. It is joined on as a plain string
// and does not pass through strprintf, so a percent sign here would stand for itself, while the
// script that follows it must double its own.
const char* const PY_MURMUR = R"PY(
import sys, math
M = 0xffffffff
def rotl(x, r): return ((x << r) | (x >> (32 - r))) & M
def murmur(seed, data):
    c1, c2, h = 0xcc9e2d51, 0x1b873593, seed & M
    n = len(data) // 4
    for i in range(n):
        k = int.from_bytes(data[4*i:4*i+4], 'little')
        k = rotl((k * c1) & M, 15) * c2 & M
        h = (rotl(h ^ k, 13) * 5 + 0xe6546b64) & M
    tail, k = data[4*n:], 0
    if len(tail) >= 3: k ^= tail[2] << 16
    if len(tail) >= 2: k ^= tail[1] << 8
    if len(tail) >= 1:
        k ^= tail[0]
        h ^= rotl((k * c1) & M, 15) * c2 & M
    h ^= len(data)
    h ^= h >> 16; h = (h * 0x85ebca6b) & M
    h ^= h >> 13; h = (h * 0xc2b2ae35) & M
    return h ^ (h >> 16)
)PY";

// Checks the sizes for three settings, then fills a filter past its capacity to see old keys go
// and the newest 5000 stay, and finally resets it.
TEST(RollingBloomTest, SizesAndMemory)
{
    // The function count is log2(1 / rate), rounded: a rate of 0.001 gives 9.97, so 10, and
    // 0.000001 gives 19.93, so 20. It does not depend on n, whereas the word count does.
    const struct {
        unsigned int n;
        double rate;
        int funcs;
        size_t words;
    } cases[] = {{120000, 0.000001, 20, 161750}, {5000, 0.001, 10, 3370}, {50000, 0.000001, 20, 67396}};
    for (const auto& c : cases) {
        CRollingBloomFilter f(c.n, c.rate);
        EXPECT_EQ(f.GetHashFuncCount(), c.funcs) << c.n;
        EXPECT_EQ(f.GetWordCount(), c.words) << c.n;
    }

    // Three bytes of i and a constant fourth, so keys differ for the whole range used here.
    auto key = [](int i) { return std::vector<unsigned char>{(unsigned char)(i), (unsigned char)(i >> 8), (unsigned char)(i >> 16), 7}; };
    CRollingBloomFilter f(5000, 0.001);
    // One insert more than 7500 matters: keys are dropped in groups of 2500, half the capacity,
    // and it is insert 7501 that pushes out keys 1 to 2500.
    for (int i = 1; i <= 7501; i++) f.insert(key(i));
    int nOldSeen = 0;
    // At a rate of 0.001 about 2.5 of these 2500 forgotten keys still match by chance, so the
    // bound of 25 leaves a tenfold margin.
    for (int i = 1; i <= 2500; i++) nOldSeen += f.contains(key(i));
    EXPECT_LT(nOldSeen, 25); // forgotten, up to the false-positive rate
    // After this the last 5000 inserts are exactly keys 5001 to 10000, the window in which a miss
    // is not allowed.
    for (int i = 7502; i <= 10000; i++) f.insert(key(i));
    EXPECT_TRUE(f.contains(key(5001)));
    for (int i = 5001; i <= 10000; i++) ASSERT_TRUE(f.contains(key(i))) << i;
    // A reset forgets every key, also a reset right after one (which finds
    // the words zero already) followed by inserts.
    for (int nRound = 0; nRound < 2; nRound++) {
        f.reset();
        f.reset();
        int nSeen = 0;
        for (int i = 5001; i <= 10000; i++) nSeen += f.contains(key(i));
        // About 5 chance matches are expected among 5000 keys at this rate; 50 is again ten times
        // that.
        EXPECT_LT(nSeen, 50) << nRound;
        // Refills the filter so that the second round resets one that holds keys, not one that is
        // still empty.
        for (int i = 5001; i <= 10000; i++) f.insert(key(i));
    }
}

TEST(BloomTest, DefaultMatchesEverythingAndLimits)
{
    CBloomFilter all;
    EXPECT_TRUE(all.contains(std::vector<unsigned char>{1, 2, 3}));
    EXPECT_TRUE(all.IsWithinSizeConstraints());

    // From here the test edits the filter's fields directly, so UpdateEmptyFull must run after
    // each edit to bring the two flags in line with the bytes.
    CBloomFilter f(10, 0.01, 0, 0);
    f.filterBytes.clear();
    f.UpdateEmptyFull();
    // With no bytes there is neither a clear bit nor a set one, so both flags hold at once.
    EXPECT_TRUE(f.matchesAll);
    EXPECT_TRUE(f.matchesNone);
    f.filterBytes.assign(3, 0xff);
    f.UpdateEmptyFull();
    EXPECT_TRUE(f.matchesAll && !f.matchesNone);
    f.filterBytes.assign(3, 0);
    f.UpdateEmptyFull();
    EXPECT_TRUE(!f.matchesAll && f.matchesNone);

    // Both limits are inclusive, and each is crossed alone: 36001 bytes with 50 functions, then 51
    // functions with 36000 bytes.
    f.filterBytes.assign(36000, 0);
    f.hashFuncCount = 50;
    EXPECT_TRUE(f.IsWithinSizeConstraints());
    f.filterBytes.assign(36001, 0);
    EXPECT_FALSE(f.IsWithinSizeConstraints());
    f.filterBytes.assign(36000, 0);
    f.hashFuncCount = 51;
    EXPECT_FALSE(f.IsWithinSizeConstraints());
}

// Sizing from no keys or from a rate outside [0, 1) has no real answer: the
// formula divides by zero or casts a value out of range. Such a filter gets no
// bytes and no hash functions; a rate of 0 asks for the largest filter, and a
// normal rate keeps its size.
TEST(BloomTest, DegenerateSizesGiveAnEmptyFilter)
{
    // The NaN case needs care in any range check: NaN compares false with everything, so a test
    // for "below 0 or at least 1" alone would let it through.
    const struct { unsigned int nElements; double nRate; } cases[] = {
        {0, 0.01}, {10, 1.0}, {10, 1.5}, {10, -0.5}, {10, std::nan("")},
    };
    for (const auto& c : cases) {
        CBloomFilter f(c.nElements, c.nRate, 0, 0);
        EXPECT_TRUE(f.filterBytes.empty()) << c.nElements << " " << c.nRate;
        EXPECT_EQ(f.hashFuncCount, 0u) << c.nElements << " " << c.nRate;
        EXPECT_TRUE(f.IsWithinSizeConstraints());
    }
    // log(0) is minus infinity, so both results end at their caps, 36000 bytes and 50 functions.
    CBloomFilter exact(10, 0.0, 0, 0);
    EXPECT_EQ(exact.filterBytes.size(), 36000u);
    EXPECT_EQ(exact.hashFuncCount, 50u);
    // 10 keys at 0.01 ask for 95.85 bits, cut to 95 and then to 11 whole bytes. Those 88 bits give
    // 88 / 10 = 8 per key in integer division, and 8 x 0.693 = 5.5 is cut to 5 functions.
    CBloomFilter normal(10, 0.01, 0, 0);
    EXPECT_EQ(normal.filterBytes.size(), 11u);
    EXPECT_EQ(normal.hashFuncCount, 5u);
}

TEST(BloomTest, SizesAndBitsMatchPythonModel)
{
    // The list reaches the edges of the formula: 20000 keys at 0.001 stay just under the cap of
    // 288000 bits, 1000000 keys hit it and get 288000 / 1000000 = 0 functions, and 2 keys at 0.9
    // need less than one bit, so no bytes.
    const std::vector<std::pair<unsigned int, double>> sizes = {
        {1, 0.0001}, {3, 0.01}, {10, 0.000001}, {1000, 0.5}, {20000, 0.001}, {1000000, 0.0001}, {2, 0.9}};
    std::string in;
    for (const auto& s : sizes) {
        CBloomFilter f(s.first, s.second, 0, 0);
        in += strprintf("%u %.17g %u %u\n", s.first, s.second, (unsigned)f.filterBytes.size(), f.hashFuncCount);
    }
    // This script is passed without strprintf, so its percent signs are single. It prints "ok" or
    // a line with "bad" for each size, and shows the model's own numbers on a mismatch.
    const std::string out = RunPython(R"PY(
import sys, math
LN2SQ = 0.4804530139182014246671025263266649717305529515945455
LN2 = 0.6931471805599453094172321214581765680755001343602552
for line in sys.stdin:
    n, rate, b, k = line.split()
    n, rate = int(n), float(rate)
    nb = min(int(-1 / LN2SQ * n * math.log(rate)), 36000 * 8) // 8
    nk = min(int((nb * 8 // n) * LN2), 50)
    print("ok" if (nb, nk) == (int(b), int(k)) else "bad %s: %d %d" % (line.strip(), nb, nk))
)PY", in);
    EXPECT_EQ(out.find("bad"), std::string::npos) << out;

    // A fixed seed makes the keys the same in each run, so a mismatch can be repeated.
    std::mt19937_64 rng(43);
    // Sized for the 60 keys that follow, 20 rounds of three kinds, which gives 61 bytes and 5
    // functions.
    CBloomFilter f(60, 0.02, 0x12345678, 0);
    std::string keys;
    for (int i = 0; i < 20; i++) {
        const Bytes k = RandomBytes(rng, 1 + rng() % 40);
        f.insert(k);
        keys += HexStr(k) + "\n";
        uint256 h;
        for (auto& c : h) c = static_cast<unsigned char>(rng());
        f.insert(h);
        // The hash goes to the model in memory order; ToString would give the bytes reversed and
        // other bits.
        keys += HexStr(h.begin(), h.end()) + "\n";
        const COutPoint op(h, static_cast<uint32_t>(rng()));
        f.insert(op);
        // An outpoint is hashed as its network serialization, 32 bytes of hash and 4 of index, so
        // the model gets those 36 bytes.
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << op;
        keys += HexStr(ss.begin(), ss.end()) + "\n";
    }
    // Bit p lives in byte p >> 3 under mask 1 << (p & 7): p = 13 sets bit 5 of byte 1. The tweak
    // must equal the one given to the filter above.
    const std::string model = RunPython(std::string(PY_MURMUR) + strprintf(R"PY(
nbytes, nfuncs, tweak = %u, %u, 0x12345678
bits = bytearray(nbytes)
for line in sys.stdin:
    key = bytes.fromhex(line.strip())
    for i in range(nfuncs):
        p = murmur((i * 0xFBA4C795 + tweak) & M, key) %% (nbytes * 8)
        bits[p >> 3] |= 1 << (p & 7)
print(bits.hex())
)PY", (unsigned)f.filterBytes.size(), f.hashFuncCount), keys);
    EXPECT_EQ(model, HexStr(f.filterBytes) + "\n");
}

// IsRelevantAndUpdate

std::vector<unsigned char> Item(unsigned char fill, size_t n) { return std::vector<unsigned char>(n, fill); }

CScript P2PKH(const std::vector<unsigned char>& h160)
{
    // The pushed hash is the script's only data item, so it is what a filter can match; the
    // opcodes around it are not items.
    return CScript() << OP_DUP << OP_HASH160 << h160 << OP_EQUALVERIFY << OP_CHECKSIG;
}

CTransaction Tx(const CScript& out, const COutPoint& prev = COutPoint(uint256S("01"), 0), const CScript& sig = CScript())
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.vin[0].prevout = prev;
    mtx.vin[0].scriptSig = sig;
    mtx.vout.resize(1);
    mtx.vout[0].nValue = 1000;
    mtx.vout[0].scriptPubKey = out;
    return CTransaction(mtx);
}

TEST(BloomTest, RelevantTransactionsAndUpdates)
{
    // 33 bytes starting with 0x02 have the form of a compressed public key, which the
    // pay-to-pubkey and multisig templates need to be recognised.
    std::vector<unsigned char> pubkey = Item(0x11, 33);
    pubkey[0] = 0x02;
    const std::vector<unsigned char> h160 = Item(0x22, 20);
    const CScript p2pk = CScript() << pubkey << OP_CHECKSIG;
    const CScript multisig = CScript() << OP_1 << pubkey << OP_1 << OP_CHECKMULTISIG;

    // fChildMatches tells whether the first match added the output's outpoint to the filter. Only
    // the low two bits of flags choose the update rule, so 5 & 3 = 1 behaves like
    // BLOOM_UPDATE_ALL.
    struct Case {
        const char* name;
        CScript out;
        std::vector<unsigned char> key;
        unsigned char flags;
        bool fChildMatches;
    } cases[] = {
        {"p2pkh, flags 0", P2PKH(h160), h160, BLOOM_UPDATE_NONE, false},
        {"p2pkh, flags 1", P2PKH(h160), h160, BLOOM_UPDATE_ALL, true},
        {"p2pkh, flags 2", P2PKH(h160), h160, BLOOM_UPDATE_P2PUBKEY_ONLY, false},
        {"p2pk, flags 2", p2pk, pubkey, BLOOM_UPDATE_P2PUBKEY_ONLY, true},
        {"multisig, flags 2", multisig, pubkey, BLOOM_UPDATE_P2PUBKEY_ONLY, true},
        {"p2pk, flags 0", p2pk, pubkey, BLOOM_UPDATE_NONE, false},
        {"p2pk, flags 5 (low bits 1)", p2pk, pubkey, 5, true},
    };
    for (const Case& c : cases) {
        CBloomFilter f(10, 0.000001, 5, c.flags);
        f.insert(c.key);
        const CTransaction tx = Tx(c.out);
        EXPECT_TRUE(f.IsRelevantAndUpdate(tx)) << c.name;
        // The child has no data of its own that was inserted, so it can match only through the
        // outpoint added while its parent was checked. The parent must therefore go first.
        const CTransaction child = Tx(CScript() << OP_RETURN, COutPoint(tx.GetHash(), 0));
        EXPECT_EQ(f.IsRelevantAndUpdate(child), c.fChildMatches) << c.name;
    }

    // Each place a match can come from holds a different value: output 0x33, outpoint aa:3,
    // signature items 0x44 and 0x55.
    const CTransaction plain = Tx(P2PKH(Item(0x33, 20)), COutPoint(uint256S("aa"), 3), CScript() << Item(0x44, 71) << Item(0x55, 33));
    struct Match {
        const char* name;
        std::function<void(CBloomFilter&)> load;
        bool fRelevant;
    } matches[] = {
        {"id", [&](CBloomFilter& f) { f.insert(plain.GetHash()); }, true},
        {"input outpoint", [](CBloomFilter& f) { f.insert(COutPoint(uint256S("aa"), 3)); }, true},
        {"signature item", [](CBloomFilter& f) { f.insert(Item(0x55, 33)); }, true},
        {"other outpoint index", [](CBloomFilter& f) { f.insert(COutPoint(uint256S("aa"), 4)); }, false},
        {"opcode bytes", [](CBloomFilter& f) { f.insert(std::vector<unsigned char>{OP_DUP}); }, false},
        {"nothing", [](CBloomFilter& f) { f.insert(Item(0x66, 20)); }, false},
    };
    for (const Match& m : matches) {
        // A fresh filter for each case, since a match with BLOOM_UPDATE_ALL may add to it. The
        // fixed tweak keeps the outcome the same from run to run.
        CBloomFilter f(10, 0.000001, 9, BLOOM_UPDATE_ALL);
        m.load(f);
        EXPECT_EQ(f.IsRelevantAndUpdate(plain), m.fRelevant) << m.name;
    }

    // A push that runs past the end stops the walk; the items before it count.
    CScript truncated = CScript() << Item(0x77, 20);
    // 0x4d is OP_PUSHDATA2 with a little-endian length: 0x10 0x00 announces 16 bytes, but only two
    // follow.
    const unsigned char partial[] = {0x4d, 0x10, 0x00, 0x88, 0x88};
    truncated.insert(truncated.end(), std::begin(partial), std::end(partial));
    CBloomFilter early(10, 0.000001, 1, BLOOM_UPDATE_NONE);
    early.insert(Item(0x77, 20));
    EXPECT_TRUE(early.IsRelevantAndUpdate(Tx(truncated)));
    CBloomFilter late(10, 0.000001, 1, BLOOM_UPDATE_NONE);
    // The two bytes that are present do not become an item of their own, so a filter holding just
    // them finds nothing.
    late.insert(std::vector<unsigned char>{0x88, 0x88});
    EXPECT_FALSE(late.IsRelevantAndUpdate(Tx(truncated)));

    CBloomFilter none(10, 0.000001, 1, 0);
    EXPECT_FALSE(none.IsRelevantAndUpdate(plain)); // nothing inserted: matches none
}

} // namespace
