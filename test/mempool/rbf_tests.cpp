/*
 * Checks when a transaction counts as replaceable, first from its input sequences alone and then
 * with its pool ancestors taken into account. The first test needs no pool and feeds bare
 * transactions to SignalsOptInRBF; the second asks IsRBFOptIn about the same transactions before
 * they enter the pool, while they are in it, and after a block has taken the signalling ancestor.
 */
#include "mempool/rbf.h"
#include "upkeep_helpers.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The inputs all share one null outpoint, which is enough here because the transaction is never
// put into a pool.
CTransaction Spending(const std::vector<uint32_t>& sequences)
{
    CMutableTransaction mtx;
    for (uint32_t nSequence : sequences) mtx.vin.emplace_back(uint256(), 0, CScript(), nSequence);
    mtx.vout.resize(1);
    return CTransaction(mtx);
}

SharedTransaction Tx(const std::vector<COutPoint>& inputs, uint32_t nSequence, uint32_t nonce)
{
    CMutableTransaction mtx(*test::MakeTx(inputs, 1, nonce));
    // Sequences are part of the txid, so they are set before the transaction is shared and
    // children refer to its hash.
    for (CTxIn& txin : mtx.vin) txin.nSequence = nSequence;
    return MakeSharedTransaction(std::move(mtx));
}

class RbfPoolTest : public test::PoolTest
{
};

} // namespace

TEST(RbfTest, SequenceSignals)
{
    struct Case {
        std::vector<uint32_t> sequences;
        bool fSignals;
    };
    // The boundary lies between 0xfffffffd, which signals, and 0xfffffffe, which does not; one
    // signalling input among several is enough.
    const std::vector<Case> cases{
        {{}, false},
        {{0xffffffff}, false},
        {{0xfffffffe}, false},
        {{0xfffffffd}, true},
        {{0}, true},
        {{0xffffffff, 0xfffffffe, 0xfffffffd}, true},
        {{0xfffffffe, 0xffffffff}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignalsOptInRBF(Spending(c.sequences)), c.fSignals) << testing::PrintToString(c.sequences);
    }
}

TEST_F(RbfPoolTest, AncestorsDecide)
{
    const SharedTransaction signalling = Tx({test::ConfirmedOutpoint(1)}, 0xfffffffd, 1);
    const SharedTransaction plain = Tx({test::ConfirmedOutpoint(2)}, 0xfffffffe, 2);
    const auto state = [&](const SharedTransaction& tx) {
        LOCK(pool.cs);
        return IsRBFOptIn(*tx, pool);
    };
    // Outside the pool only the transaction's own signal is known.
    EXPECT_EQ(state(signalling), ReplaceabilityState::REPLACEABLE);
    EXPECT_EQ(state(plain), ReplaceabilityState::UNDETERMINED);

    Add(signalling, 1000);
    Add(plain, 1000);
    const SharedTransaction child = Tx({COutPoint(signalling->GetHash(), 0)}, 0xffffffff, 3);
    // Neither this nor child signals itself, so the verdict has to come from two levels up.
    const SharedTransaction grandchild = Tx({COutPoint(child->GetHash(), 0)}, 0xffffffff, 4);
    const SharedTransaction plainChild = Tx({COutPoint(plain->GetHash(), 0), test::ConfirmedOutpoint(3)}, 0xffffffff, 5);
    Add(child, 1000);
    Add(grandchild, 1000);
    Add(plainChild, 1000);
    EXPECT_EQ(state(signalling), ReplaceabilityState::REPLACEABLE);
    EXPECT_EQ(state(child), ReplaceabilityState::REPLACEABLE);
    EXPECT_EQ(state(grandchild), ReplaceabilityState::REPLACEABLE);
    EXPECT_EQ(state(plain), ReplaceabilityState::FINAL);
    EXPECT_EQ(state(plainChild), ReplaceabilityState::FINAL);

    // Once the signalling parent is confirmed, nothing above the child signals.
    pool.removeForBlock({signalling}, 1);
    EXPECT_EQ(state(child), ReplaceabilityState::FINAL);
    EXPECT_EQ(state(grandchild), ReplaceabilityState::FINAL);
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(ReplaceabilityState::UNDETERMINED), 0);
    EXPECT_EQ(static_cast<int>(ReplaceabilityState::REPLACEABLE), 1);
    EXPECT_EQ(static_cast<int>(ReplaceabilityState::FINAL), 2);
}
