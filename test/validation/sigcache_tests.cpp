// The signature cache: its sizing for a requested number of MiB, the cuckoo
// table under load and ageing, the choice of victim and the refresh of an
// entry on a two-slot table, and the caching checker against signatures made
// by libsecp256k1 directly.
#include "validation/sigcache.h"

#include "script/pubkey.h"
#include "support/ecc.h"
#include "types/crypto/common.h"
#include "types/transaction.h"

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <array>
#include <random>
#include <vector>

namespace {

struct SizingCase {
    int64_t nMiB;
    uint32_t nSize;
    unsigned int nDepth;
    uint32_t nEpochSize;
    const char* line;
};

TEST(SigCacheTest, SizingForRequestedMiB)
{
    const SizingCase cases[] = {
        {32, 1048576, 20, 471859, "Using 32 MiB out of 32 requested for signature cache, able to store 1048576 elements\n"},
        {0, 2, 1, 1, "Using 0 MiB out of 0 requested for signature cache, able to store 2 elements\n"},
        {-7, 2, 1, 1, "Using 0 MiB out of 0 requested for signature cache, able to store 2 elements\n"},
        {33, 1048576, 20, 471859, "Using 32 MiB out of 33 requested for signature cache, able to store 1048576 elements\n"},
        {1, 32768, 15, 14745, "Using 1 MiB out of 1 requested for signature cache, able to store 32768 elements\n"},
        // 2^29 slots: 45% of them needs 64-bit arithmetic.
        {16384, 536870912, 29, 241591910,
         "Using 16384 MiB out of 16384 requested for signature cache, able to store 536870912 elements\n"},
        {20000, 536870912, 29, 241591910,
         "Using 16384 MiB out of 16384 requested for signature cache, able to store 536870912 elements\n"},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(c.nMiB);
        const CSignatureCacheSizing sizing = ComputeSignatureCacheSizing(c.nMiB);
        EXPECT_EQ(sizing.nSize, c.nSize);
        EXPECT_EQ(sizing.nDepthLimit, c.nDepth);
        EXPECT_EQ(sizing.nEpochSize, c.nEpochSize);
        EXPECT_EQ(sizing.LogLine(), c.line);
    }
}

uint256 RandomEntry(std::mt19937_64& rng)
{
    uint256 entry;
    for (unsigned char& b : entry) b = static_cast<unsigned char>(rng());
    return entry;
}

TEST(SigCacheTest, TableHoldsWhatFitsAndKeepsTheNewestUnderPressure)
{
    CSignatureCache cache;
    cache.Setup(ComputeSignatureCacheSizing(1)); // 32768 slots, epoch 14745
    std::mt19937_64 rng(7);

    // Half full: every entry is found, each in one slot.
    std::vector<uint256> first;
    for (int i = 0; i < 16384; i++) {
        first.push_back(RandomEntry(rng));
        cache.Insert(first.back());
    }
    for (const uint256& e : first) ASSERT_TRUE(cache.Get(e, false));
    unsigned int nCopies = 0, nCollectable = 0;
    cache.CountCopies(first[0], nCopies, nCollectable);
    EXPECT_EQ(nCopies, 1u);
    EXPECT_EQ(nCollectable, 0u);

    // Far more than fit: the epochs age the old entries out, so the newest
    // insertions still find room.
    std::vector<uint256> later;
    for (int i = 0; i < 100000; i++) {
        later.push_back(RandomEntry(rng));
        cache.Insert(later.back());
    }
    for (size_t i = later.size() - 2000; i < later.size(); i++) EXPECT_TRUE(cache.Get(later[i], false)) << i;
    size_t nOldFound = 0;
    for (const uint256& e : first) nOldFound += cache.Get(e, false);
    EXPECT_LT(nOldFound, first.size() / 2);
}

TEST(SigCacheTest, SmallestCacheDropsWhatItCannotPlace)
{
    CSignatureCache cache;
    cache.Setup(ComputeSignatureCacheSizing(0)); // 2 slots, one displacement round
    std::mt19937_64 rng(11);
    std::vector<uint256> entries;
    for (int i = 0; i < 5; i++) {
        entries.push_back(RandomEntry(rng));
        cache.Insert(entries.back());
    }
    int nFound = 0;
    for (const uint256& e : entries) nFound += cache.Get(e, false);
    EXPECT_LE(nFound, 2);
    EXPECT_GE(nFound, 1);
}

/** An entry whose eight locations in a two-slot table are the low bits of
 *  vLocs; nTag sets the bits above them, so that entries differ. */
uint256 TwoSlotEntry(const std::array<uint32_t, 8>& vLocs, uint32_t nTag)
{
    uint256 entry;
    for (int k = 0; k < 8; k++) WriteLE32(entry.begin() + 4 * k, vLocs[k] | (nTag << 1));
    return entry;
}

const std::array<uint32_t, 8> ALL_IN_0 = {0, 0, 0, 0, 0, 0, 0, 0};
const std::array<uint32_t, 8> ALL_IN_1 = {1, 1, 1, 1, 1, 1, 1, 1};

/** A two-slot table (epoch size 1, one displacement round) holding a in
 *  slot 0, already in the old epoch, and b in slot 1, in the current one. */
void FillTwoSlots(CSignatureCache& cache, const uint256& a, const uint256& b)
{
    cache.Setup(ComputeSignatureCacheSizing(0));
    ASSERT_EQ(cache.Size(), 2u);
    cache.Insert(a);
    // The countdown has run out: this insertion starts a new epoch first.
    cache.Insert(b);
    ASSERT_TRUE(cache.Get(a, false));
    ASSERT_TRUE(cache.Get(b, false));
}

TEST(SigCacheTest, FullTableDisplacesTheEntryAtLocationOne)
{
    const uint256 a = TwoSlotEntry(ALL_IN_0, 1);
    const uint256 b = TwoSlotEntry(ALL_IN_1, 2);
    struct Case {
        std::array<uint32_t, 8> vLocs;
        bool fKeepsA;
    };
    // Location 1 decides, whichever slot location 0 names.
    const Case cases[] = {
        {{0, 1, 0, 0, 0, 0, 0, 0}, true},
        {{1, 0, 1, 1, 1, 1, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vLocs[1]);
        CSignatureCache cache;
        FillTwoSlots(cache, a, b);
        const uint256 entry = TwoSlotEntry(c.vLocs, 3);
        cache.Insert(entry);
        // The displaced entry finds no free slot in one round and is dropped.
        EXPECT_TRUE(cache.Get(entry, false));
        EXPECT_EQ(cache.Get(a, false), c.fKeepsA);
        EXPECT_EQ(cache.Get(b, false), !c.fKeepsA);
    }
}

TEST(SigCacheTest, InsertingAHeldEntryMakesItCurrentAgain)
{
    const uint256 a = TwoSlotEntry(ALL_IN_0, 1);
    const uint256 b = TwoSlotEntry(ALL_IN_1, 2);
    // The next insertion starts a new epoch, which frees the slots of the old
    // one; an old entry inserted again has rejoined the current one and stays.
    for (const bool fRefreshA : {true, false}) {
        SCOPED_TRACE(fRefreshA);
        CSignatureCache cache;
        FillTwoSlots(cache, a, b);
        cache.Insert(fRefreshA ? a : b);
        const uint256 entry = TwoSlotEntry({0, 1, 0, 0, 0, 0, 0, 0}, 3);
        cache.Insert(entry);
        EXPECT_TRUE(cache.Get(entry, false));
        EXPECT_EQ(cache.Get(a, false), fRefreshA);
        EXPECT_EQ(cache.Get(b, false), !fRefreshA);
        unsigned int nCopies = 0, nCollectable = 0;
        cache.CountCopies(fRefreshA ? a : b, nCopies, nCollectable);
        EXPECT_EQ(nCopies, 1u);
        EXPECT_EQ(nCollectable, 0u);
    }
}

TEST(SigCacheTest, GetOnAnEmptyCacheMisses)
{
    CSignatureCache cache;
    EXPECT_FALSE(cache.Get(uint256(), false));
    cache.Insert(uint256S("01"));
    EXPECT_FALSE(cache.Get(uint256S("01"), false));
}

/** A key pair and a signature over a hash made with libsecp256k1 alone. */
class SigCacheCheckerTest : public test::ECCTest
{
protected:
    secp256k1_context* ctx = nullptr;
    CPubKey pubkey;
    uint256 sighash = uint256S("7f3a9c1e5d2b4a6f8e0d1c3b5a7f9e2d4c6b8a0f1e3d5c7b9a2f4e6d8c0b1a3f");
    std::vector<unsigned char> vchSig;
    CTransaction tx;
    PrecomputedTransactionData txdata{tx};

    void SetUp() override
    {
        ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        unsigned char seckey[32];
        for (int i = 0; i < 32; i++) seckey[i] = static_cast<unsigned char>(i + 1);
        secp256k1_pubkey pub;
        ASSERT_TRUE(secp256k1_ec_pubkey_create(ctx, &pub, seckey));
        unsigned char ser[33];
        size_t serlen = sizeof(ser);
        secp256k1_ec_pubkey_serialize(ctx, ser, &serlen, &pub, SECP256K1_EC_COMPRESSED);
        pubkey.Set(ser, ser + serlen);
        secp256k1_ecdsa_signature sig;
        ASSERT_TRUE(secp256k1_ecdsa_sign(ctx, &sig, sighash.begin(), seckey, nullptr, nullptr));
        unsigned char der[72];
        size_t derlen = sizeof(der);
        secp256k1_ecdsa_signature_serialize_der(ctx, der, &derlen, &sig);
        vchSig.assign(der, der + derlen);
        signatureCache.Setup(ComputeSignatureCacheSizing(1));
    }

    void TearDown() override { secp256k1_context_destroy(ctx); }

    void Copies(const std::vector<unsigned char>& sig, unsigned int& nCopies, unsigned int& nCollectable)
    {
        signatureCache.CountCopies(signatureCache.ComputeEntry(sighash, sig, pubkey), nCopies, nCollectable);
    }
};

TEST_F(SigCacheCheckerTest, StoresPassesOnlyAndUsesUpHitsWithoutStore)
{
    const CachingTransactionSignatureChecker storing(&tx, 0, 0, true, txdata);
    const CachingTransactionSignatureChecker reading(&tx, 0, 0, false, txdata);
    unsigned int nCopies = 0, nCollectable = 0;

    // A reading checker verifies but stores nothing.
    EXPECT_TRUE(reading.VerifySignature(vchSig, pubkey, sighash));
    Copies(vchSig, nCopies, nCollectable);
    EXPECT_EQ(nCopies, 0u);

    // A damaged signature fails and is never stored.
    std::vector<unsigned char> damaged = vchSig;
    damaged[damaged.size() - 1] ^= 0x01;
    EXPECT_FALSE(storing.VerifySignature(damaged, pubkey, sighash));
    Copies(damaged, nCopies, nCollectable);
    EXPECT_EQ(nCopies, 0u);

    // A pass is stored live.
    EXPECT_TRUE(storing.VerifySignature(vchSig, pubkey, sighash));
    Copies(vchSig, nCopies, nCollectable);
    EXPECT_EQ(nCopies, 1u);
    EXPECT_EQ(nCollectable, 0u);

    // A hit without the store flag uses the entry up.
    EXPECT_TRUE(reading.VerifySignature(vchSig, pubkey, sighash));
    Copies(vchSig, nCopies, nCollectable);
    EXPECT_EQ(nCopies, 1u);
    EXPECT_EQ(nCollectable, 1u);

    // A storing checker's hit returns at once and leaves the slot as it is;
    // inserting the entry again makes it live in the same slot.
    EXPECT_TRUE(storing.VerifySignature(vchSig, pubkey, sighash));
    Copies(vchSig, nCopies, nCollectable);
    EXPECT_EQ(nCollectable, 1u);
    signatureCache.Insert(signatureCache.ComputeEntry(sighash, vchSig, pubkey));
    Copies(vchSig, nCopies, nCollectable);
    EXPECT_EQ(nCopies, 1u);
    EXPECT_EQ(nCollectable, 0u);
}

TEST_F(SigCacheCheckerTest, AHitIsNotVerifiedAgain)
{
    // An entry planted for a signature that would fail: the checker trusts it.
    std::vector<unsigned char> damaged = vchSig;
    damaged[damaged.size() - 1] ^= 0x01;
    signatureCache.Insert(signatureCache.ComputeEntry(sighash, damaged, pubkey));
    const CachingTransactionSignatureChecker reading(&tx, 0, 0, false, txdata);
    EXPECT_TRUE(reading.VerifySignature(damaged, pubkey, sighash));
    // Another hash, key or signature is another entry.
    EXPECT_FALSE(reading.VerifySignature(damaged, pubkey, uint256S("01")));
}

} // namespace
