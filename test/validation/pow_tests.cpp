// The proof-of-work rule against the compact target and the network's limit.
#include "validation/pow.h"

#include "types/arith_uint256.h"
#include "types/chainparams.h"

#include <gtest/gtest.h>

namespace {

uint256 HashOf(const arith_uint256& n)
{
    return ArithToUint256(n);
}

} // namespace

TEST(PowTest, CompactTargetCases)
{
    const Consensus::Params& main = Params("main").Consensus();
    const Consensus::Params& regtest = Params("regtest").Consensus();
    arith_uint256 mainLimit;
    mainLimit.SetCompact(0x1d00ffff);
    const uint256 zero;

    struct Case {
        const char* name;
        uint256 hash;
        unsigned int nBits;
        const Consensus::Params* params;
        bool fExpected;
    };
    const Case cases[] = {
        {"zero target", zero, 0, &main, false},
        {"negative target", zero, 0x1d80ffff, &main, false},
        {"sign bit with zero mantissa decodes to zero", zero, 0x1d800000, &main, false},
        {"overflowing exponent", zero, 0xff123456, &main, false},
        {"limit itself, zero hash", zero, 0x1d00ffff, &main, true},
        {"hash equal to the target", HashOf(mainLimit), 0x1d00ffff, &main, true},
        {"hash one above the target", HashOf(mainLimit + 1), 0x1d00ffff, &main, false},
        {"target above the main limit", zero, 0x1e00ffff, &main, false},
        {"the same target within regtest's limit", zero, 0x1e00ffff, &regtest, true},
        {"regtest's easiest compact target", HashOf(arith_uint256(1) << 254), 0x207fffff, &regtest, true},
        {"hash above regtest's easiest target", HashOf(~arith_uint256()), 0x207fffff, &regtest, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckProofOfWork(c.hash, c.nBits, *c.params), c.fExpected) << c.name;
    }
}

TEST(PowTest, GenesisBlocksPass)
{
    for (const char* chain : {"main", "test", "regtest"}) {
        const CChainParams& params = Params(chain);
        EXPECT_TRUE(CheckProofOfWork(params.Genesis().GetHash(), params.Genesis().nBits, params.Consensus())) << chain;
    }
}
