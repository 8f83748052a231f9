// Block checks on builder blocks of the three layouts: the context-free
// checks (proof of work, merkle root and its mutation, lengths, coinbase
// placement, transaction form, signature operations, the checked flag) and
// the contextual ones on index chains (times, versions, finality and its
// lock-time cutoff, coinbase height, witness commitment, weight, the script
// flags of a height).
#include "validation/validation.h"

#include "base/serialize.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "script/script.h"
#include "support/oracle.h"
#include "types/chainparams.h"
#include "types/merkle.h"
#include "util/blockbuilder.h"
#include "util/indextree.h"
#include "validation/pow.h"
#include "validation/validationstate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace {

// Looks the parameters up by network name, so a test can use another network's rules next to
// these, as the coinbase height test does.
const Consensus::Params& Regtest()
{
    return Params("regtest").Consensus();
}

// An invented parent with no index entry behind it. That is enough for the context-free checks,
// which judge a block without its chain; the height still matters to the builder, which writes it
// into the coinbase.
test::BlockParent SomeParent(int nHeight)
{
    test::BlockParent parent;
    parent.hash = uint256S("00000000000000000000000000000000000000000000000000000000000abcde");
    parent.nHeight = nHeight;
    parent.nTime = 1600000000;
    return parent;
}

/** A spend of an arbitrary outpoint into one OP_TRUE output. */
CMutableTransaction AnySpend(uint32_t n, const CScript& scriptPubKey = test::TrueScript())
{
    // The spent coin does not exist. None of the checks here looks coins up, so only the form of
    // the transaction counts; n keeps the inputs of several spends distinct.
    return test::SpendTrue(COutPoint(uint256S("5151515151515151515151515151515151515151515151515151515151515151"), n), 1000,
                           scriptPubKey);
}

/** A copy that has not been checked (copies keep the checked flag). */
template <typename Block>
Block Unchecked(const Block& block)
{
    Block copy = block;
    // CheckBlock returns early for a block whose flag is set, so a changed copy of a block that
    // already passed would pass as well, whatever was done to it.
    copy.fBlockChecked = false;
    return copy;
}

// Holds the result of one check by value, so the tests can compare it after the validation state
// is gone.
struct Verdict {
    bool fOk = false;
    std::string strReason;
    int nDoS = 0;
    bool fCorruption = false;
    std::string strDebug;
};

/** What a check returned and left in its state; `nDoS` stays `nDoSUnset` when the state is not invalid. */
Verdict VerdictOf(bool fOk, const CValidationState& state, int nDoSUnset = 0)
{
    Verdict v;
    v.fOk = fOk;
    v.strReason = state.GetRejectReason();
    v.nDoS = nDoSUnset;
    // Writes the score only when the state is invalid; otherwise the preset value remains.
    state.IsInvalid(v.nDoS);
    v.fCorruption = state.CorruptionPossible();
    v.strDebug = state.GetDebugMessage();
    return v;
}

// Runs the context-free checks on regtest. Tests switch off proof of work or the merkle root when
// their change to a block would trip those rules before the one under test is reached.
template <typename Block>
Verdict Check(const Block& block, bool fCheckPOW = true, bool fCheckMerkleRoot = true)
{
    CValidationState state;
    const bool fOk = CheckBlock(block, state, Regtest(), fCheckPOW, fCheckMerkleRoot);
    return VerdictOf(fOk, state);
}

template <typename Block>
class CheckBlockTest : public ::testing::Test
{
};

using Layouts = ::testing::Types<CBlock, CBlock2, CBlock3>;
// Runs each typed test below once per layout, so a rule has to hold for all three unless a test
// says otherwise.
TYPED_TEST_SUITE(CheckBlockTest, Layouts);

TYPED_TEST(CheckBlockTest, HeaderAndCoinbaseRules)
{
    using Block = TypeParam;
    test::BlockContents contents;
    contents.vtx = {AnySpend(0), AnySpend(1)};
    const Block good = test::BuildBlock<Block>(SomeParent(10), contents);
    // This pass also sets the checked flag on good, which is why the copies below go through
    // Unchecked.
    EXPECT_TRUE(Check(good).fOk);

    // No transactions under an all-zero root.
    Block empty = Unchecked(good);
    empty.vtx.clear();
    test::FinishBlock(empty, true);
    const Verdict vEmpty = Check(empty);
    EXPECT_FALSE(vEmpty.fOk);
    // The first layout reports an empty block as one without a coinbase, while the other two
    // already refuse it for its length.
    EXPECT_EQ(vEmpty.strReason, (std::is_same<Block, CBlock>::value ? "bad-cb-missing" : "bad-blk-length"));
    EXPECT_EQ(vEmpty.nDoS, 100);

    // A nonce that misses the target.
    Block weak = Unchecked(good);
    while (CheckProofOfWork(weak.GetHash(), weak.nBits, Regtest())) weak.nNonce++;
    const Verdict vWeak = Check(weak);
    EXPECT_EQ(vWeak.strReason, "high-hash");
    EXPECT_EQ(vWeak.nDoS, 50);
    EXPECT_EQ(vWeak.strDebug, "proof of work failed");
    // With proof of work left out the same block passes, so the nonce was its only error.
    EXPECT_TRUE(Check(weak, false, true).fOk);

    // A root that does not match.
    Block wrongRoot = Unchecked(good);
    // Removing the last transaction leaves the header as it was, so the stored root no longer
    // matches. This is marked as possible corruption because the same header may still belong to
    // an intact block.
    wrongRoot.vtx.pop_back();
    const Verdict vRoot = Check(wrongRoot, false, true);
    EXPECT_EQ(vRoot.strReason, "bad-txnmrklroot");
    EXPECT_TRUE(vRoot.fCorruption);

    // The tail repeated: same root, refused as damaged.
    Block repeated = Unchecked(good);
    // An odd merkle level pairs its last hash with itself, so the leaves a, b, c and a, b, c, c
    // give the same root. The root alone cannot tell the two blocks apart, and the repetition has
    // to be detected separately.
    repeated.vtx.push_back(repeated.vtx.back());
    ASSERT_EQ(BlockMerkleRoot(repeated), repeated.hashMerkleRoot);
    const Verdict vRepeated = Check(repeated);
    EXPECT_EQ(vRepeated.strReason, "bad-txns-duplicate");
    EXPECT_EQ(vRepeated.nDoS, 100);
    EXPECT_TRUE(vRepeated.fCorruption);

    // Coinbase not first, and a second coinbase.
    Block noCoinbase = Unchecked(good);
    // Swapping and appending change the merkle root, so both header checks are off in these two
    // cases and the coinbase rule is what answers.
    std::swap(noCoinbase.vtx[0], noCoinbase.vtx[1]);
    EXPECT_EQ(Check(noCoinbase, false, false).strReason, "bad-cb-missing");
    Block twoCoinbases = Unchecked(good);
    twoCoinbases.vtx.push_back(twoCoinbases.vtx[0]);
    EXPECT_EQ(Check(twoCoinbases, false, false).strReason, "bad-cb-multiple");
}

TYPED_TEST(CheckBlockTest, TransactionFailureKeepsItsReason)
{
    using Block = TypeParam;
    CMutableTransaction dup = AnySpend(0);
    // The same input twice in one transaction is an error of the transaction itself. The builder
    // still makes a matching root and proof, so the block gets as far as the transaction checks.
    dup.vin.push_back(dup.vin[0]);
    test::BlockContents contents;
    contents.vtx = {AnySpend(1), dup};
    const Block block = test::BuildBlock<Block>(SomeParent(10), contents);
    const Verdict v = Check(block);
    EXPECT_FALSE(v.fOk);
    EXPECT_EQ(v.strReason, "bad-txns-inputs-duplicate");
    EXPECT_EQ(v.nDoS, 100);
    // The root matches these transactions, so the block really is invalid and not a damaged copy
    // of a good one.
    EXPECT_FALSE(v.fCorruption);
    // The coinbase is at index 0 and the valid spend at 1, so the faulty transaction is at index
    // 2.
    EXPECT_EQ(v.strDebug, "Transaction check failed (tx hash " + block.vtx[2]->GetHash().ToString() + ") ");
    EXPECT_FALSE(block.fBlockChecked);
}

TYPED_TEST(CheckBlockTest, LegacySignatureOperationLimit)
{
    using Block = TypeParam;
    // 5,000,000 multisig opcodes count 100,000,000: exactly the limit.
    CScript script;
    // A bare multisig opcode with no key count before it is charged as 20 operations, so 5,000,000
    // of them give 100,000,000. The single OP_CHECKSIG added below counts one and takes the block
    // over.
    script.resize(5000000);
    std::fill(script.begin(), script.end(), OP_CHECKMULTISIG);
    test::BlockContents contents;
    contents.vtx = {AnySpend(0, script)};
    const Block atLimit = test::BuildBlock<Block>(SomeParent(10), contents);
    EXPECT_TRUE(Check(atLimit).fOk);

    contents.vtx.push_back(AnySpend(1, CScript() << OP_CHECKSIG));
    const Block over = test::BuildBlock<Block>(SomeParent(10), contents);
    const Verdict v = Check(over);
    EXPECT_EQ(v.strReason, "bad-blk-sigops");
    EXPECT_EQ(v.strDebug, "out-of-bounds SigOpCount");
}

TYPED_TEST(CheckBlockTest, CheckedFlagOnlyAfterAFullPass)
{
    using Block = TypeParam;
    const Block block = test::BuildBlock<Block>(SomeParent(10));
    // A pass with either check switched off proves too little to be remembered, so the flag is set
    // only when both ran. It is set through a const reference, which makes even a read-only block
    // change here.
    EXPECT_TRUE(Check(block, false, true).fOk);
    EXPECT_FALSE(block.fBlockChecked);
    EXPECT_TRUE(Check(block, true, false).fOk);
    EXPECT_FALSE(block.fBlockChecked);
    EXPECT_TRUE(Check(block).fOk);
    EXPECT_TRUE(block.fBlockChecked);

    // Once checked, the same object passes without being looked at again.
    Block changed = block;
    // Without transactions this block would fail, so its pass below shows that the flag alone
    // decides. Code that changes a checked block has to clear the flag itself.
    changed.vtx.clear();
    changed.fBlockChecked = true;
    EXPECT_TRUE(Check(changed).fOk);
}

TEST(CheckBlockLengthTest, StringsCountTowardsTheStrippedSize)
{
    CBlock3 block3 = test::BuildBlock<CBlock3>(SomeParent(BLOCK3_START_HEIGHT));
    // The strings alone push the block past 250,000,000 bytes.
    block3.strCertificate.assign(125000000, 'c');
    // The strings are covered neither by the proof of work nor by the merkle root, so they can be
    // filled in after building without touching the header.
    block3.strMiniBlocks.assign(125000000, 'm');
    const Verdict v = Check(block3);
    EXPECT_EQ(v.strReason, "bad-blk-length");
    EXPECT_EQ(v.strDebug, "size limits failed");
    EXPECT_EQ(v.nDoS, 100);

    // The same header and transactions in the first layout pass.
    CBlock block(block3.GetBlockHeader());
    // The header and transactions are the same ones, so the refusal above was due to the strings.
    block.vtx = block3.vtx;
    EXPECT_TRUE(Check(block).fOk);

    // The second layout: the certificate alone.
    CBlock2 block2(block3.GetBlockHeader());
    block2.vtx = block3.vtx;
    // Swapping moves the 125,000,000 bytes without copying them, and the mini block string is then
    // dropped because it is no longer needed.
    block2.strCertificate.swap(block3.strCertificate);
    block3.strMiniBlocks.clear();
    EXPECT_TRUE(Check(block2).fOk);
    block2.strCertificate.append(125000000, 'c');
    // The pass just before set the flag, which would let the longer block through unseen.
    block2.fBlockChecked = false;
    EXPECT_EQ(Check(block2).strReason, "bad-blk-length");
}

template <typename Block>
void CheckStrippedSizeEdge(Block block)
{
    SCOPED_TRACE(typeid(Block).name());
    // A quarter of the length cost passes; one byte more does not. The
    // certificate's length prefix keeps its five bytes from 65,536 on.
    const uint64_t nLimit = MAX_BLOCK_LENGTH_COST / WITNESS_WEIGHT_FACTOR;
    // Measured anew at each call, since the block changes in between. Witness data is left out of
    // this size, while the strings of the later layouts are included.
    auto stripped = [&] {
        return ::GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    };
    // A quarter of a gigabyte: one allocation holds it and the byte past
    // the limit, instead of a copy into twice the room for that byte.
    block.strCertificate.reserve(nLimit + 1);
    // The first 100,000 bytes bring the length prefix to its full five bytes. After that each
    // appended byte adds exactly one to the size, so the missing amount can be added in one step;
    // started from an empty string, the prefix would grow from one byte to five and overshoot by
    // four.
    block.strCertificate.assign(100000, 'c');
    block.strCertificate.append(nLimit - stripped(), 'c');
    ASSERT_EQ(stripped(), nLimit);
    EXPECT_TRUE(Check(block).fOk);
    block.strCertificate.push_back('c');
    // The pass at the limit set the flag; left set, it would hide the extra byte.
    block.fBlockChecked = false;
    EXPECT_EQ(Check(block).strReason, "bad-blk-length");
}

TEST(CheckBlockLengthTest, StrippedSizeAtTheLimitPasses)
{
    // Only the layouts with a certificate are used, since the string is what fills the block up to
    // the limit.
    CheckStrippedSizeEdge(test::BuildBlock<CBlock2>(SomeParent(10)));
    CheckStrippedSizeEdge(test::BuildBlock<CBlock3>(SomeParent(BLOCK3_START_HEIGHT)));
}

TEST(WitnessCommitmentIndexTest, LastMatchingOutputCounts)
{
    // One opcode, one length byte and 36 bytes of data make 38 bytes, the least a commitment
    // output can have. The data starts as zeros, so this script has the right length and the wrong
    // prefix.
    const CScript commitment = CScript() << OP_RETURN << std::vector<unsigned char>(36, 0);
    CScript wrongPrefix = commitment;
    ASSERT_EQ(commitment.size(), 38u);
    CScript good = commitment;
    // Bytes 0 and 1 are the opcode and the push length, so the four marker bytes sit at 2 to 5 and
    // the hash follows from 6.
    good[2] = 0xaa;
    good[3] = 0x21;
    good[4] = 0xa9;
    good[5] = 0xed;
    // At 37 bytes this one is too short to count even though its marker is right, while the longer
    // one at 39 bytes does count: extra bytes at the end are allowed.
    CScript shorter(good.begin(), good.end() - 1);
    CScript longer = good;
    longer.push_back(0x00);

    struct Case {
        std::vector<CScript> outputs;
        int nIndex;
    };
    const Case cases[] = {
        {{test::TrueScript()}, -1},
        {{test::TrueScript(), good}, 1},
        {{good, test::TrueScript(), longer}, 2},
        {{good, shorter}, 0},
        {{wrongPrefix}, -1},
    };
    for (const Case& c : cases) {
        test::BlockContents contents;
        for (const CScript& s : c.outputs) contents.vCoinbaseOut.emplace_back(0, s);
        // The lookup reads only the coinbase outputs, so no time is spent on finding a proof of
        // work.
        contents.fGrind = false;
        EXPECT_EQ(GetWitnessCommitmentIndex(test::BuildBlock<CBlock>(SomeParent(1), contents)), c.nIndex);
        EXPECT_EQ(GetWitnessCommitmentIndex(test::BuildBlock<CBlock3>(SomeParent(1), contents)), c.nIndex);
    }
    // A block without any transactions gives -1 as well; there is no coinbase to read.
    EXPECT_EQ(GetWitnessCommitmentIndex(CBlock2()), -1);
}

/** Contextual checks under cs_main on index chains; the version-bits cache
 *  is emptied around each test, since its keys are entry addresses. */
class ContextualTest : public ::testing::Test
{
public:
    // Holds the index entries of a test. As a member it is destroyed after TearDown, so the
    // version-bits cache is emptied while the addresses it uses as keys still belong to this tree.
    test::IndexTree tree;

    void SetUp() override
    {
        LOCK(cs_main);
        versionbitscache.Clear();
    }
    void TearDown() override
    {
        LOCK(cs_main);
        versionbitscache.Clear();
    }

    // Judges the block as the child of pindexPrev, whatever parent it was built on. Proof of work
    // and the merkle root are not looked at here, so these tests can use blocks that were not
    // ground or whose coinbase was replaced later.
    template <typename Block>
    Verdict Contextual(const Block& block, const CBlockIndex* pindexPrev, const Consensus::Params& params = Regtest())
    {
        LOCK(cs_main);
        CValidationState state;
        const bool fOk = ContextualCheckBlock(block, state, params, pindexPrev);
        return VerdictOf(fOk, state);
    }

    // The caller supplies the current time, so the limit on future times can be tested to the
    // second without the clock.
    Verdict Header(const CBlockHeader& header, const CBlockIndex* pindexPrev, int64_t nAdjustedTime, unsigned int* pnCode = nullptr)
    {
        LOCK(cs_main);
        CValidationState state;
        const bool fOk = ContextualCheckBlockHeader(header, state, Regtest(), pindexPrev, nAdjustedTime);
        if (pnCode) *pnCode = state.GetRejectCode();
        // The preset of -1 separates two cases that would otherwise look alike: a score of 0 in
        // the tests then means the header was really marked invalid without a penalty.
        return VerdictOf(fOk, state, -1);
    }
};

TEST_F(ContextualTest, HeaderTimesAndVersions)
{
    const CBlockIndex* tip = tree.Extend(nullptr, 20);
    CBlockHeader header;
    header.nVersion = 0x20000000;
    // A block must be later than the median time past, and being equal to it is not enough; one
    // second more passes.
    header.nTime = static_cast<uint32_t>(tip->GetMedianTimePast());
    const int64_t nNow = tip->GetBlockTime() + 100;

    Verdict v = Header(header, tip, nNow);
    EXPECT_EQ(v.strReason, "time-too-old");
    EXPECT_EQ(v.nDoS, 0);
    EXPECT_EQ(v.strDebug, "block's timestamp is too early");
    header.nTime++;
    EXPECT_TRUE(Header(header, tip, nNow).fOk);

    // Two hours ahead of the adjusted time is still allowed, and 7201 seconds is not.
    header.nTime = static_cast<uint32_t>(nNow + 7200);
    EXPECT_TRUE(Header(header, tip, nNow).fOk);
    header.nTime++;
    v = Header(header, tip, nNow);
    EXPECT_EQ(v.strReason, "time-too-new");
    EXPECT_EQ(v.nDoS, 0);

    // Regtest: BIP66 from 1251, BIP65 from 1351.
    const CBlockIndex* tip1350 = tree.Extend(const_cast<CBlockIndex*>(tip), 1350 - 19);
    ASSERT_EQ(tip1350->nHeight, 1350);
    header.nTime = tip1350->nTime + 1;
    header.nVersion = 3;
    unsigned int nCode = 0;
    // The header's own time is passed as the current time, so it cannot be too far ahead and only
    // the version is judged.
    v = Header(header, tip1350, header.nTime, &nCode);
    EXPECT_EQ(v.strReason, "bad-version(0x00000003)");
    EXPECT_EQ(v.strDebug, "rejected nVersion=0x00000003 block");
    EXPECT_EQ(nCode, REJECT_OBSOLETE);
    EXPECT_EQ(v.nDoS, 0);
    // The rule follows the height of the new block: on 1350 it would be 1351 and needs version 4,
    // while on the entry before it the same version 3 block would be 1350 and is still accepted.
    EXPECT_TRUE(Header(header, tip1350->pprev, header.nTime).fOk);
    header.nVersion = 2;
    EXPECT_EQ(Header(header, tip1350->pprev, header.nTime).strReason, "bad-version(0x00000002)");
    header.nVersion = 4;
    EXPECT_TRUE(Header(header, tip1350, header.nTime).fOk);
}

TEST_F(ContextualTest, ScriptFlagsFollowTheActivationHeights)
{
    // Regtest: strict signature encoding from 1251, the lock-time opcode from 1351.
    const CBlockIndex* tip = tree.Extend(nullptr, 1352);
    struct Case {
        int nHeight;
        bool fStrictDer;
        bool fLockTimeOpcode;
    };
    const Case cases[] = {{1250, false, false}, {1251, true, false}, {1350, true, false}, {1351, true, true}};
    LOCK(cs_main);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nHeight);
        // Preset to a value the function does not return here, so the zero below shows that it was
        // written.
        int nLockTimeFlags = -1;
        // The entry passed is the block being judged, not its parent, so the heights in the table
        // are those at which each rule starts.
        const unsigned int flags = GetBlockScriptFlags(tip->GetAncestor(c.nHeight), Regtest(), nLockTimeFlags);
        EXPECT_EQ((flags & SCRIPT_VERIFY_STRICT_DER) != 0, c.fStrictDer);
        EXPECT_EQ((flags & SCRIPT_VERIFY_LOCKTIME_OPCODE) != 0, c.fLockTimeOpcode);
        EXPECT_EQ(nLockTimeFlags, 0);
    }
}

TEST_F(ContextualTest, FinalityAndCoinbaseHeight)
{
    const CBlockIndex* tip = tree.Extend(nullptr, 10);
    CMutableTransaction locked = AnySpend(0);
    locked.nLockTime = 10; // the next block's height: not final
    // A lock time is ignored when all inputs carry the final sequence number, so the input gets
    // another one.
    locked.vin[0].nSequence = 0;
    test::BlockContents contents;
    contents.vtx = {locked};
    const Verdict v = Contextual(test::BuildBlock<CBlock>(test::BlockParent::Of(tip), contents), tip);
    EXPECT_EQ(v.strReason, "bad-txns-nonfinal");
    EXPECT_EQ(v.nDoS, 10);
    // The tip is at height 9 and the new block at 10. A lock height has to be below the block's
    // height: 10 is not below 10, while 9 is.
    contents.vtx[0].nLockTime = 9;
    EXPECT_TRUE(Contextual(test::BuildBlock<CBlock>(test::BlockParent::Of(tip), contents), tip).fOk);

    // The test network asks for the height push from 121111: 03 17 d9 01.
    const Consensus::Params& testnet = Params("test").Consensus();
    ASSERT_EQ(testnet.nBIP34Height, 121111);
    const CBlockIndex* tip121110 = tree.Extend(nullptr, 121111);
    ASSERT_EQ(tip121110->nHeight, 121110);
    test::BlockContents plain;
    plain.fGrind = false;
    const CBlock right = test::BuildBlock<CBlock>(test::BlockParent::Of(tip121110), plain);
    // 121111 is 0x01d917, written as a push of three bytes, lowest first: 03, then 17 d9 01.
    ASSERT_EQ(HexStr(right.vtx[0]->vin[0].scriptSig.begin(), right.vtx[0]->vin[0].scriptSig.begin() + 4), "0317d901");
    EXPECT_TRUE(Contextual(right, tip121110, testnet).fOk);
    // Built one block lower, its coinbase carries 121110. Checked as the child of the tip it would
    // be 121111, and the heights disagree.
    const CBlock wrong = test::BuildBlock<CBlock>(test::BlockParent::Of(tip121110->pprev), plain);
    const Verdict vWrong = Contextual(wrong, tip121110, testnet);
    EXPECT_EQ(vWrong.strReason, "bad-cb-height");
    EXPECT_EQ(vWrong.nDoS, 100);
}

TEST_F(ContextualTest, LockTimesCountAgainstMedianTimePastOnceSequenceLocksAreActive)
{
    // Regtest's sequence-lock deployment, signalled from the start, is active
    // from 432; the other chain never signals it. Both share their times.
    const CBlockIndex* active = tree.Extend(nullptr, 432, 0x20000001);
    const CBlockIndex* inactive = tree.Extend(nullptr, 432, 0x20000000);
    {
        LOCK(cs_main);
        ASSERT_EQ(VersionBitsState(active, Regtest(), Consensus::DEPLOYMENT_CSV, versionbitscache), THRESHOLD_ACTIVE);
        ASSERT_NE(VersionBitsState(inactive, Regtest(), Consensus::DEPLOYMENT_CSV, versionbitscache), THRESHOLD_ACTIVE);
    }
    const int64_t nMedian = active->GetMedianTimePast();
    // With equal medians the two chains differ only in their signalling, so a different verdict on
    // the same lock time comes from the deployment.
    ASSERT_EQ(nMedian, inactive->GetMedianTimePast());
    // The block's own time lies well after the median time past.
    const uint32_t nBlockTime = active->nTime + 1000;

    struct Case {
        int64_t nLockTime;
        bool fFinalActive, fFinalInactive;
    };
    // A time lock is final when it lies below the cutoff, which is the median time past on the
    // active chain and the block's own time on the other. nMedian is not below itself but is below
    // nBlockTime, so only the inactive chain accepts it; nBlockTime is below neither.
    const Case cases[] = {
        {nMedian - 1, true, true},
        {nMedian, false, true}, // between the two cutoffs
        {nBlockTime - 1, false, true},
        {nBlockTime, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLockTime - nMedian);
        CMutableTransaction locked = AnySpend(0);
        locked.nLockTime = static_cast<uint32_t>(c.nLockTime);
        locked.vin[0].nSequence = 0;
        test::BlockContents contents;
        contents.vtx = {locked};
        contents.nTime = nBlockTime;
        contents.fGrind = false;
        for (const CBlockIndex* tip : {active, inactive}) {
            const Verdict v = Contextual(test::BuildBlock<CBlock>(test::BlockParent::Of(tip), contents), tip);
            const bool fFinal = tip == active ? c.fFinalActive : c.fFinalInactive;
            EXPECT_EQ(v.fOk, fFinal) << (tip == active ? "active" : "inactive");
            EXPECT_EQ(v.strReason, fFinal ? "" : "bad-txns-nonfinal");
        }
    }
}

// Fills a block to exactly the weight limit and then adds one byte, which costs four units. Being
// a free function, it can take the layout as a template argument, and it relies on the fixture's
// Contextual being public.
template <typename Block>
void CheckWeightEdge(ContextualTest& t, const CBlockIndex* tip, bool fGrowString)
{
    SCOPED_TRACE(typeid(Block).name());
    // Without witness data a block's weight is four times its size.
    test::BlockContents contents;
    contents.fGrind = false;
    CScript script;
    // Starts large so that the script's length prefix already has its final size. Growing the
    // script then adds four units of weight per byte and nothing else, and the missing weight
    // divided by four is the number of bytes to add.
    script.resize(1000000);
    contents.vtx = {AnySpend(0, script)};
    Block block = test::BuildBlock<Block>(test::BlockParent::Of(tip), contents);
    const int64_t nMissing = (MAX_BLOCK_WEIGHT - GetBlockWeight(block)) / 4;
    contents.vtx[0].vout[0].scriptPubKey.resize(script.size() + nMissing);
    block = test::BuildBlock<Block>(test::BlockParent::Of(tip), contents);
    ASSERT_EQ(GetBlockWeight(block), MAX_BLOCK_WEIGHT);
    EXPECT_TRUE(t.Contextual(block, tip).fOk);

    if (fGrowString) {
        // The first layout has no certificate member, so the branch must be dropped at compile
        // time for it. The string was empty, and its length prefix stays one byte long when it
        // becomes one character.
        if constexpr (!std::is_same<Block, CBlock>::value) block.strCertificate.push_back('x');
    } else {
        contents.vtx[0].vout[0].scriptPubKey.push_back(OP_TRUE);
        block = test::BuildBlock<Block>(test::BlockParent::Of(tip), contents);
    }
    const Verdict v = t.Contextual(block, tip);
    EXPECT_EQ(v.strReason, "bad-blk-weight");
    EXPECT_EQ(v.strDebug, "ContextualCheckBlock : weight limit failed");
}

TEST_F(ContextualTest, WeightLimitInEveryLayout)
{
    const CBlockIndex* tip = tree.Extend(nullptr, 10);
    CheckWeightEdge<CBlock>(*this, tip, false);
    CheckWeightEdge<CBlock2>(*this, tip, true);
    CheckWeightEdge<CBlock3>(*this, tip, true);
}

/** The commitment output for a block, from python3's hashlib over the
 *  block's bytes: double SHA-256 of the witness merkle root and the nonce. */
std::string CommitmentFromPython(const CBlock& block)
{
    // Written with witness data, which the script needs for the witness hashes and the nonce.
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << block;
    // The script starts behind the 80-byte header and walks through the transactions, taking a
    // zero and a one after the version as the sign of witness data. Each transaction is hashed
    // over its full bytes, the coinbase's hash is replaced by zeros, and the nonce is the
    // coinbase's witness item. The result is printed in plain byte order, ready to go into a
    // script.
    static const char* code = R"PY(
import hashlib, sys
data = bytes.fromhex(sys.stdin.read().strip())
pos = 80
def dsha(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()
def varint():
    global pos
    n = data[pos]; pos += 1
    if n < 0xfd: return n
    size = {0xfd: 2, 0xfe: 4, 0xff: 8}[n]
    v = int.from_bytes(data[pos:pos + size], 'little'); pos += size
    return v
def skip(n):
    global pos
    pos += n
wtxids, nonce = [], None
for t in range(varint()):
    start = pos
    skip(4)
    extended = data[pos] == 0 and data[pos + 1] == 1
    if extended: skip(2)
    nin = varint()
    for i in range(nin):
        skip(36); skip(varint()); skip(4)
    for o in range(varint()):
        skip(8); skip(varint())
    if extended:
        for i in range(nin):
            for k in range(varint()):
                n = varint(); item = data[pos:pos + n]; skip(n)
                if t == 0 and i == 0: nonce = item
    skip(4)
    wtxids.append(dsha(data[start:pos]))
wtxids[0] = bytes(32)
level = wtxids
while len(level) > 1:
    if len(level) % 2: level = level + [level[-1]]
    level = [dsha(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
print(dsha(level[0] + nonce).hex())
)PY";
    std::string out = test::RunPython(code, HexStr(ss.begin(), ss.end()));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

/** The block with its coinbase changed by f. */
CBlock WithCoinbase(const CBlock& block, const std::function<void(CMutableTransaction&)>& f)
{
    CBlock out = block;
    // A transaction in a block is immutable and shared, so the change is made on a mutable copy
    // that replaces the pointer in the new block only. The header's merkle root is left as it was,
    // which the contextual checks do not mind.
    CMutableTransaction cb(*block.vtx[0]);
    f(cb);
    out.vtx[0] = MakeSharedTransaction(cb);
    return out;
}

CScript CommitmentScript(const std::vector<unsigned char>& hash)
{
    // OP_RETURN, a push of 36 bytes and the four marker bytes; with a 32-byte hash behind them the
    // script has the required 38 bytes.
    std::vector<unsigned char> bytes = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
    bytes.insert(bytes.end(), hash.begin(), hash.end());
    return CScript(bytes.begin(), bytes.end());
}

TEST_F(ContextualTest, WitnessCommitment)
{
    // Regtest deployments signalled from the start are active from 432.
    const CBlockIndex* tip = tree.Extend(nullptr, 432, 0x20000003);
    ASSERT_TRUE(IsWitnessEnabled(tip, Regtest()));

    test::BlockContents contents;
    contents.fGrind = false;
    contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, test::TrueScript()),
                             CTxOut(0, CommitmentScript(std::vector<unsigned char>(32, 0)))};
    CMutableTransaction spend = AnySpend(0);
    // Witness data in an ordinary spend makes the commitment matter: a block without any could do
    // without one.
    spend.vin[0].scriptWitness.stack = {{1, 2, 3}, {4}};
    contents.vtx = {spend, AnySpend(1)};
    const CBlock draft = WithCoinbase(test::BuildBlock<CBlock>(test::BlockParent::Of(tip), contents),
                                      [](CMutableTransaction& cb) { cb.vin[0].scriptWitness.stack = {std::vector<unsigned char>(32, 7)}; });
    // The commitment leaves the witness root alone (the coinbase counts as zero).
    const std::vector<unsigned char> right = ParseHex(CommitmentFromPython(draft));
    ASSERT_EQ(right.size(), 32u);
    std::vector<unsigned char> wrong = right;
    // A single changed bit in the last byte must be enough for a mismatch.
    wrong[31] ^= 1;

    // Keeps the payout, drops the placeholder output and adds one commitment for each hash in the
    // given order. An empty list leaves a block with witness data and no commitment.
    auto commit = [&](const std::vector<std::vector<unsigned char>>& hashes) {
        return WithCoinbase(draft, [&](CMutableTransaction& cb) {
            cb.vout.resize(1);
            for (const auto& h : hashes) cb.vout.emplace_back(0, CommitmentScript(h));
        });
    };
    EXPECT_TRUE(Contextual(commit({right}), tip).fOk);
    Verdict v = Contextual(commit({wrong}), tip);
    EXPECT_EQ(v.strReason, "bad-witness-merkle-match");
    EXPECT_EQ(v.strDebug, "ContextualCheckBlock : witness merkle commitment mismatch");
    EXPECT_TRUE(v.fCorruption);
    // Of two commitments the later one counts.
    EXPECT_TRUE(Contextual(commit({wrong, right}), tip).fOk);
    EXPECT_EQ(Contextual(commit({right, wrong}), tip).strReason, "bad-witness-merkle-match");

    // The nonce must be one item of 32 bytes.
    const CBlock shortNonce = WithCoinbase(commit({right}), [](CMutableTransaction& cb) {
        // The commitment is still the right one for the original nonce, but the size of the nonce
        // is tested before the hashes are compared, so this reason comes first.
        cb.vin[0].scriptWitness.stack = {std::vector<unsigned char>(31, 7)};
    });
    v = Contextual(shortNonce, tip);
    EXPECT_EQ(v.strReason, "bad-witness-nonce-size");
    EXPECT_EQ(v.strDebug, "ContextualCheckBlock : invalid witness nonce size");
    EXPECT_TRUE(v.fCorruption);

    // Witness data without a commitment, or without the deployment.
    v = Contextual(commit({}), tip);
    EXPECT_EQ(v.strReason, "unexpected-witness");
    EXPECT_TRUE(v.fCorruption);
    EXPECT_EQ(v.strDebug, "ContextualCheckBlock : unexpected witness data found");
    const CBlockIndex* early = tip->GetAncestor(100);
    ASSERT_FALSE(IsWitnessEnabled(early, Regtest()));
    // The commitment itself is correct, yet on a parent at height 100 the deployment is not
    // active. The commitment is then not considered, and any witness data is unexpected.
    EXPECT_EQ(Contextual(commit({right}), early).strReason, "unexpected-witness");
}

} // namespace
