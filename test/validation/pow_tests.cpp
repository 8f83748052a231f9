// The proof-of-work rule against the compact target and the network's limit,
// and the two work measures of index entries.
#include "validation/pow.h"

#include "base/strformat.h"
#include "support/oracle.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "validation/chain.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lets the cases write a hash as arithmetic on a target, such as the limit plus one.
uint256 HashOf(const arith_uint256& n)
{
    return ArithToUint256(n);
}

} // namespace

// A hash passes when the target decodes to a positive number within the network's limit and the
// hash is not above it. The zero hash is below every positive target, so where it fails the target
// itself was refused.
TEST(PowTest, CompactTargetCases)
{
    const Consensus::Params& main = Params("main").Consensus();
    const Consensus::Params& regtest = Params("regtest").Consensus();
    // Decodes to 0xffff shifted left by 8 * (0x1d - 3) = 208 bits, the target that the two
    // boundary cases sit on and just above.
    arith_uint256 mainLimit;
    mainLimit.SetCompact(0x1d00ffff);
    const uint256 zero;

    // The network is a pointer in each row so that one table can put the same nBits, 0x1e00ffff,
    // to both limits.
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

// Ties each genesis header's hash to its own nBits and to its own chain's limit, so a change to
// any of the three can show here.
TEST(PowTest, GenesisBlocksPass)
{
    for (const char* chain : {"main", "test", "regtest"}) {
        const CChainParams& params = Params(chain);
        EXPECT_TRUE(CheckProofOfWork(params.Genesis().GetHash(), params.Genesis().nBits, params.Consensus())) << chain;
    }
}

TEST(PowTest, NamedCompactValues)
{
    const Consensus::Params& main = Params("main").Consensus();
    const Consensus::Params& regtest = Params("regtest").Consensus();
    // 2^224: one above the main limit, inside regtest's.
    const uint256 zero;
    EXPECT_FALSE(CheckProofOfWork(zero, 0x1d010000, main));
    EXPECT_TRUE(CheckProofOfWork(zero, 0x1d010000, regtest));
    // The first three decode to zero, since a size byte of 0 shifts the whole mantissa out. The
    // last has size 0x23 = 35, so its 1 would move left by 8 * 32 = 256 bits, just past the top.
    for (unsigned int nBits : {0x00000000u, 0x00800001u, 0x00800000u, 0x23000001u}) {
        EXPECT_FALSE(CheckProofOfWork(zero, nBits, regtest)) << std::hex << nBits;
    }
}

namespace {

/** 2^256 // (target + 1), or 0 for a zero, negative or overflowing target,
 *  computed by python3 from the compact form with its own integers. */
const char* const PY_PROOF = R"(
import sys
for line in sys.stdin.read().split():
    c = int(line, 16)
    size = c >> 24
    word = c & 0x007fffff
    if size <= 3:
        target = word >> (8 * (3 - size))
    else:
        target = word << (8 * (size - 3))
    negative = word != 0 and (c & 0x00800000) != 0
    overflow = word != 0 and (size > 34 or (word > 0xff and size > 33) or (word > 0xffff and size > 32))
    if negative or overflow or target == 0 or target >= 2**256:
        print(0)
    else:
        print(2**256 // (target + 1))
)";

// Only nBits is set; the chain work stays as constructed.
CBlockIndex EntryWithBits(unsigned int nBits)
{
    CBlockIndex entry;
    entry.nBits = nBits;
    return entry;
}

} // namespace

// The expected proofs come from Python's unbounded integers, so they share no arithmetic with
// arith_uint256.
TEST(PowTest, BlockProofAgainstPythonIntegers)
{
    std::vector<unsigned int> vBits = {0x1d00ffff, 0x207fffff, 0x1b0404cb, 0x00000000, 0x00800001, 0x01003456,
                                       0x01123456, 0x02008000, 0x03123456, 0x04923456, 0x05009234, 0x20123456,
                                       0x21010000, 0x22000100, 0x23000001, 0xff123456, 0x217fffff, 0x03000001};
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 1000; i++) {
        // Exponents around the interesting range, random mantissas and sign bits.
        const unsigned int exponent = rng() % 36;
        // The exponent is drawn in its own statement because the operands of | have no fixed
        // order, and two draws in one expression could swap. The mask keeps bit 23, the sign bit.
        vBits.push_back(exponent << 24 | (rng() & 0x00ffffff));
    }
    std::string input;
    for (unsigned int nBits : vBits) input += strprintf("%08x\n", nBits);
    std::istringstream out(test::RunPython(PY_PROOF, input));
    for (unsigned int nBits : vBits) {
        std::string expected;
        // Python prints one number per input in input order, which keeps the two in step; a
        // missing line ends the test here.
        ASSERT_TRUE(out >> expected);
        arith_uint256 want;
        // Read digit by digit because a proof can need 256 bits: 0x03000001 is target 1, whose
        // proof is 2^255.
        for (char c : expected) want = want * 10 + static_cast<uint64_t>(c - '0');
        EXPECT_EQ(GetBlockProof(EntryWithBits(nBits)), want) << std::hex << nBits;
        // The same question twice running is answered from the last one.
        EXPECT_EQ(GetBlockProof(EntryWithBits(nBits)), want) << std::hex << nBits;
    }
    // A fixed value that does not depend on Python: 2^256 / (0xffff * 2^208) is about 2^48 /
    // 65535, which rounds down to 2^32 + 2^16 + 1.
    EXPECT_EQ(GetBlockProof(EntryWithBits(0x1d00ffff)), arith_uint256(4295032833ULL));
}

// The work difference is turned into seconds at the tip's proof per target spacing, positive when
// the first entry has more work.
TEST(PowTest, ProofEquivalentTime)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    CBlockIndex tip = EntryWithBits(0x207fffff); // proof 2
    CBlockIndex a;
    CBlockIndex b;
    a.nChainWork = 1000;
    b.nChainWork = 1100;
    EXPECT_EQ(GetBlockProofEquivalentTime(a, a, tip, params), 0);
    EXPECT_EQ(GetBlockProofEquivalentTime(b, a, tip, params), 100 * params.nTargetSpacing / 2);
    EXPECT_EQ(GetBlockProofEquivalentTime(a, b, tip, params), -100 * params.nTargetSpacing / 2);

    // A difference near 2^200 cannot fit in 64 bits, so the result is clamped. The negative end is
    // minus the maximum, not the type's minimum, which keeps both directions symmetric.
    b.nChainWork = arith_uint256(1) << 200;
    EXPECT_EQ(GetBlockProofEquivalentTime(b, a, tip, params), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(GetBlockProofEquivalentTime(a, b, tip, params), -std::numeric_limits<int64_t>::max());
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), 9223372036854775807LL);
}
