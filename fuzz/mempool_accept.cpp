// Drives memory-pool acceptance over the pool fixture with transactions built
// from the input: inputs from the confirmed coins, from pool transactions'
// outputs or unknown outpoints, with chosen sequences, lock time, output
// values, fee and witness data. After every call the pool's consistency check
// passes, and a refusal leaves the pool and the coins cache as they were.
#include "support/input.h"
#include "support/mempool_fixture.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace fuzz_mempool_accept {

namespace {

// Each input is decoded into a short run of transactions offered one at a time to the global pool.
// Accepted ones are remembered, so later transactions can spend their outputs and form chains or
// conflicts. Sizes taken before and after a call show whether a refusal left anything behind. The
// fixture is set up first and reset last, because pool and coins cache outlive a single run.
struct PoolPicture {
    unsigned long nSize;
    uint64_t nTotalTxSize;
    unsigned int nCacheSize;
    bool operator==(const PoolPicture& o) const
    {
        return nSize == o.nSize && nTotalTxSize == o.nTotalTxSize && nCacheSize == o.nCacheSize;
    }
};

PoolPicture Picture()
{
    return PoolPicture{mempool.size(), mempool.GetTotalTxSize(), pcoinsTip->GetCacheSize()};
}

// Adds the chosen output's value to nValueIn, so the caller zeroes it once per transaction. The
// same outpoint may be returned twice and is then counted twice.
COutPoint PickInput(CFuzzInput& input, const std::vector<COutPoint>& vCoins, const std::vector<CMutableTransaction>& vAccepted,
                    CAmount& nValueIn)
{
    switch (input.IntegralInRange<uint8_t>(0, 3)) {
    case 0:
    case 1: {
        nValueIn += 50 * PELLARDS_PER_COIN;
        return vCoins[input.IntegralInRange<size_t>(0, vCoins.size() - 1)];
    }
    case 2:
        if (!vAccepted.empty()) {
            const CMutableTransaction& parent = vAccepted[input.IntegralInRange<size_t>(0, vAccepted.size() - 1)];
            // Accepted transactions have one to three outputs, so the upper bound cannot wrap
            // below zero.
            const uint32_t n = input.IntegralInRange<uint32_t>(0, parent.vout.size() - 1);
            nValueIn += parent.vout[n].nValue;
            return COutPoint(parent.GetHash(), n);
        }
        break;
    default:
        break;
    }
    // Also reached from case 2 while nothing has been accepted; nValueIn stays unchanged.
    return COutPoint(ArithToUint256(arith_uint256(input.Integral<uint64_t>())), input.IntegralInRange<uint32_t>(0, 3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<COutPoint>& vCoins = SetupMempoolFixture("mempool_accept");
    CFuzzInput input(data, size);
    std::vector<CMutableTransaction> vAccepted;
    const CScript redeem = test::TrueScript();
    for (int nTx = 0; nTx < 12 && !input.empty(); nTx++) {
        CMutableTransaction tx;
        tx.nVersion = input.Bool() ? 2 : 1;
        CAmount nValueIn = 0;
        const int nIn = input.IntegralInRange<int>(1, 3);
        for (int i = 0; i < nIn; i++) {
            tx.vin.emplace_back(PickInput(input, vCoins, vAccepted, nValueIn),
                                CScript() << std::vector<unsigned char>(redeem.begin(), redeem.end()));
            const uint8_t nSeq = input.Integral<uint8_t>();
            // Example: 210 is 0xD2, so 2 and 0x400000 are subtracted, giving 0xffbffffd.
            tx.vin.back().nSequence = nSeq < 128 ? 0xffffffff : nSeq < 192 ? 0xfffffffd : 0xffffffffu - (nSeq & 3) - (nSeq & 0x10 ? 0x400000 : 0);
            if (input.IntegralInRange<uint8_t>(0, 15) == 0) tx.vin.back().scriptWitness.stack.push_back(input.Bytes(2));
        }
        const uint8_t nLock = input.Integral<uint8_t>();
        // Non-zero locks straddle the limit: 200 to 229 give the tip height plus 0 to 3, higher
        // bytes a time from two seconds before FUZZ_MEMPOOL_NOW to one after.
        tx.nLockTime = nLock < 200 ? 0 : nLock < 230 ? static_cast<uint32_t>(chainActive.Height() + (nLock & 3)) : FUZZ_MEMPOOL_NOW + (nLock & 3) - 2;
        const CAmount nFee = input.IntegralInRange<CAmount>(0, 2000000);
        const int nOut = input.IntegralInRange<int>(1, 3);
        // A fee above the input value gives zero outputs, not negative ones. The division's
        // remainder joins the fee: 100 over three outputs pays 33 each and leaves 1.
        const CAmount nEach = std::max<CAmount>(nValueIn - nFee, 0) / nOut;
        for (int i = 0; i < nOut; i++) tx.vout.emplace_back(nEach, test::TrueScriptHash());

        // Held to the end of the iteration, so both pictures and the check see one state.
        LOCK(cs_main);
        const PoolPicture before = Picture();
        CValidationState state;
        bool fMissing = false;
        std::list<SharedTransaction> lReplaced;
        const bool fOk = AcceptToMemoryPool(mempool, state, MakeSharedTransaction(tx), input.Bool(), &fMissing, &lReplaced,
                                            false, input.Bool() ? 1000000 : 0);
        mempool.check(pcoinsTip);
        if (fOk) {
            assert(mempool.exists(tx.GetHash()));
            // Entries are not removed when replaced, so a later parent may already have left the
            // pool.
            vAccepted.push_back(tx);
        } else {
            assert(before == Picture());
            assert(lReplaced.empty());
            // Missing inputs may be reported only while the state carries no rejection.
            assert(!fMissing || state.IsValid());
        }
    }
    ResetMempoolFixture();
    return 0;
}

} // namespace fuzz_mempool_accept
