// The pool's memory accounting and its rolling minimum fee.
#include "mempool/txmempool.h"

#include "base/memusage.h"
#include "base/utiltime.h"
#include "mempool/policy.h"

#include <algorithm>
#include <cmath>

uint64_t CTxMemPool::GetTotalTxSize() const
{
    LOCK(cs);
    return totalTxSize;
}

// Spare capacity of vWitnessHashes holds memory too, so it is counted rather than the size. Ten
// entries with ten links records and 15 spent outputs come to 3040 + 1600 + 960 = 5600 before the
// witness and inner terms.
size_t CTxMemPool::DynamicMemoryUsage() const
{
    LOCK(cs);
    // Fixed accounted costs: an entry with its five index nodes, a
    // spent-output record, a fee-delta record, a links record.
    return 304 * mapTx.size() + 64 * mapNextTx.size() + 96 * mapDeltas.size() + 160 * mapLinks.size() +
           memusage::MallocUsage(40 * vWitnessHashes.capacity()) + cachedInnerUsage;
}

CFeeRate CTxMemPool::GetMinFee(size_t sizelimit) const
{
    LOCK(cs);
    if (!fBlockSinceFeeBump || dRollingMinFeeRate == 0) return CFeeRate(static_cast<CAmount>(dRollingMinFeeRate));

    const int64_t now = GetTime();
    if (now > nLastFeeDecayTime + 10) {
        double halflife = static_cast<double>(FEE_DECAY_HALF_LIFE);
        const size_t usage = DynamicMemoryUsage();
        // An emptier pool decays faster: below a quarter of the limit, one FEE_DECAY_HALF_LIFE
        // cuts the rate by 2^4, say from 16000 to 1000.
        if (usage < sizelimit / 4) {
            halflife /= 4;
        } else if (usage < sizelimit / 2) {
            halflife /= 2;
        }
        dRollingMinFeeRate = dRollingMinFeeRate / std::pow(2.0, static_cast<double>(now - nLastFeeDecayTime) / halflife);
        nLastFeeDecayTime = now;
        // Halving alone would approach zero without a clear end. With an incremental fee of 1000,
        // a rate of 499 becomes 0, while 500 is still returned as 1000.
        if (dRollingMinFeeRate < static_cast<double>(incrementalRelayFee.GetFeePerKB()) / 2) {
            dRollingMinFeeRate = 0;
            return CFeeRate(0);
        }
    }
    return std::max(CFeeRate(static_cast<CAmount>(dRollingMinFeeRate)), incrementalRelayFee);
}

void CTxMemPool::trackPackageRemoved(const CFeeRate& rate)
{
    // Raising the floor also halts its decay, because GetMinFee returns early while the flag is
    // false.
    if (static_cast<double>(rate.GetFeePerKB()) > dRollingMinFeeRate) {
        dRollingMinFeeRate = static_cast<double>(rate.GetFeePerKB());
        fBlockSinceFeeBump = false;
    }
}
