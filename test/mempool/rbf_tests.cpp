#include "mempool/rbf.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CTransaction Spending(const std::vector<uint32_t>& sequences)
{
    CMutableTransaction mtx;
    for (uint32_t nSequence : sequences) mtx.vin.emplace_back(uint256(), 0, CScript(), nSequence);
    mtx.vout.resize(1);
    return CTransaction(mtx);
}

} // namespace

TEST(RbfTest, SequenceSignals)
{
    struct Case {
        std::vector<uint32_t> sequences;
        bool fSignals;
    };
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
