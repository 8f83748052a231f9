// Helpers of the fee-estimator and pool tests: transactions of a chosen
// virtual size spending chosen outpoints, and pool entries made from them.
#ifndef TAVRIN_TEST_MEMPOOL_POOL_HELPERS_H
#define TAVRIN_TEST_MEMPOOL_POOL_HELPERS_H

#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "script/script.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace test {

/** A transaction spending `inputs`, with `nOutputs` outputs of 1000 pellards.
 *  `nonce` goes into the lock time so that equal shapes differ in id. With a
 *  `vsize` the first output script is padded until the transaction has exactly
 *  that virtual size (it must be reachable: at least about 100 bytes). */
inline SharedTransaction MakeTx(const std::vector<COutPoint>& inputs, unsigned int nOutputs, uint32_t nonce, int64_t vsize = 0)
{
    CMutableTransaction mtx;
    mtx.nLockTime = nonce;
    for (const COutPoint& prevout : inputs) mtx.vin.emplace_back(CTxIn(prevout, CScript() << OP_TRUE));
    for (unsigned int i = 0; i < nOutputs; i++) mtx.vout.emplace_back(CTxOut(1000, CScript() << OP_TRUE));
    if (vsize > 0) {
        // Every byte of a plain transaction counts once; the script length's
        // own prefix grows from 1 to 3 bytes at 253, so a step can overshoot.
        for (int round = 0; round < 4; round++) {
            const int64_t have = GetVirtualTransactionSize(GetTransactionWeight(CTransaction(mtx)), 0);
            CScript& script = mtx.vout[0].scriptPubKey;
            if (have < vsize) script.insert(script.end(), static_cast<size_t>(vsize - have), OP_NOP);
            if (have > vsize) script.resize(script.size() - static_cast<size_t>(have - vsize));
        }
        EXPECT_EQ(GetVirtualTransactionSize(GetTransactionWeight(CTransaction(mtx)), 0), vsize);
    }
    return MakeSharedTransaction(std::move(mtx));
}

/** An outpoint of a made-up confirmed transaction. */
inline COutPoint ConfirmedOutpoint(uint32_t seed, uint32_t n = 0)
{
    uint256 hash;
    for (int i = 0; i < 4; i++) hash.begin()[i] = static_cast<unsigned char>(seed >> (8 * i));
    hash.begin()[31] = 0xc0;
    return COutPoint(hash, n);
}

inline CTxMemPoolEntry MakeEntry(const SharedTransaction& tx, CAmount fee, unsigned int height = 0, int64_t time = 0, int64_t sigOpCost = 0)
{
    return CTxMemPoolEntry(tx, fee, time, height, false, sigOpCost, LockPoints());
}

} // namespace test

#endif
