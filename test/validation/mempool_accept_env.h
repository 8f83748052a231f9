// Test fixture of memory-pool acceptance: the connect fixture with four
// confirmed coins paying to the script hash of OP_TRUE, spends of them with a
// chosen fee and sequence, and one acceptance call reporting all it returns.
#ifndef TAVRIN_TEST_VALIDATION_MEMPOOL_ACCEPT_ENV_H
#define TAVRIN_TEST_VALIDATION_MEMPOOL_ACCEPT_ENV_H

#include "connect_env.h"

#include "base/utiltime.h"

#include <list>

namespace test {

static const CAmount COIN_ = PELLARDS_PER_COIN;

/** A spend of a 50-coin fixture coin to the script hash of OP_TRUE, paying nFee. */
inline CMutableTransaction Spend(const COutPoint& prevout, CAmount nFee, uint32_t nSequence = 0xffffffff)
{
    CMutableTransaction tx = SpendTrueScriptHash(prevout, 50 * COIN_ - nFee, TrueScriptHash());
    tx.vin[0].nSequence = nSequence;
    return tx;
}

struct Outcome {
    bool fOk;
    bool fMissing;
    CValidationState state;
};

/** Acceptance into `mempool` with the free limit on; nTime 0 is now. */
inline Outcome Accept(const CMutableTransaction& tx, CAmount nAbsurdFee = 0, int64_t nTime = 0,
                      std::list<SharedTransaction>* plReplaced = nullptr)
{
    LOCK(cs_main);
    Outcome r;
    r.fOk = AcceptToMemoryPoolWithTime(mempool, r.state, MakeSharedTransaction(tx), true, &r.fMissing,
                                       nTime ? nTime : GetTime(), plReplaced, false, nAbsurdFee);
    return r;
}

class MempoolAcceptTest : public ConnectTest
{
protected:
    std::vector<COutPoint> coins;
    void SetUp() override
    {
        ConnectTest::SetUp();
        coins = MakeCoins(4);
    }
};

} // namespace test

#endif
