// Relative lock times of a transaction for the next block of the active
// chain, with its inputs looked up in the memory pool over the chain state,
// and the test whether lock points computed earlier still hold.
#include "validation/validation.h"

#include "base/logging.h"
#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "types/transaction.h"
#include "validation/chain.h"

#include <algorithm>
#include <cassert>

bool CheckSequenceLocks(const CTransaction& tx, int flags, LockPoints* lp, bool useExistingLockPoints)
{
    CBlockIndex* tip = chainActive.Tip();
    // The next block on the active chain, for evaluation only.
    CBlockIndex index;
    index.pprev = tip;
    index.nHeight = tip->nHeight + 1;

    std::pair<int, int64_t> lockPair;
    if (useExistingLockPoints) {
        assert(lp);
        lockPair = std::make_pair(lp->nSeqLockHeight, lp->nSeqLockTime);
    } else {
        CCoinsViewMemPool viewMemPool(pcoinsTip, mempool);
        std::vector<int> prevheights(tx.vin.size());
        for (size_t txinIndex = 0; txinIndex < tx.vin.size(); txinIndex++) {
            CCoins coins;
            if (!viewMemPool.GetCoins(tx.vin[txinIndex].prevout.hash, coins)) {
                return error("%s: Missing input", "CheckSequenceLocks");
            }
            // Pool coins would be confirmed in the next block at the earliest.
            prevheights[txinIndex] = coins.nHeight == POOL_COINS_HEIGHT ? tip->nHeight + 1 : coins.nHeight;
        }
        lockPair = CalculateSequenceLocks(tx, flags, &prevheights, index);
        if (lp) {
            lp->nSeqLockHeight = lockPair.first;
            lp->nSeqLockTime = lockPair.second;
            int maxInputHeight = 0;
            for (int height : prevheights) {
                if (height != tip->nHeight + 1) maxInputHeight = std::max(maxInputHeight, height);
            }
            lp->pMaxInputBlock = tip->GetAncestor(maxInputHeight);
        }
    }
    return EvaluateSequenceLocks(index, lockPair);
}

bool TestLockPointValidity(const LockPoints* lp)
{
    assert(lp);
    // A reorganisation that took away the highest input block changes the locks.
    if (lp->pMaxInputBlock && !chainActive.Contains(lp->pMaxInputBlock)) return false;
    return true;
}

