// The wallet's fee settings and the fee it pays for a transaction size.
#include "wallet/wallet.h"

#include "mempool/txmempool.h"
#include "validation/validation.h"

#include <algorithm>
#include <limits>

CFeeRate payTxFee(0);
unsigned int nTxConfirmTarget = DEFAULT_TX_CONFIRM_TARGET;
bool fWalletRbf = DEFAULT_WALLET_RBF;

CFeeRate CWallet::minTxFee = CFeeRate(DEFAULT_TRANSACTION_MINFEE);
CFeeRate CWallet::fallbackFee = CFeeRate(DEFAULT_FALLBACK_FEE);

// The floor under the wallet's fees: the larger of its own minimum and the relay minimum, so a fee
// raised to it falls below neither.
CAmount CWallet::GetRequiredFee(unsigned int nTxBytes)
{
    return std::max(minTxFee.GetFee(nTxBytes), minRelayTxFee.GetFee(nTxBytes));
}

// A targetFee of 0 means no fee was chosen: the estimate is used, then fallbackFee if that gives 0
// too. With a target of 200, a required fee of 1000 and a maxTxFee of 500, the fee rises to 1000
// and ends at 500.
CAmount GetMinimumFeeAtEstimate(unsigned int nTxBytes, const CFeeRate& estimate, CAmount targetFee)
{
    CAmount nFeeNeeded = targetFee;
    if (nFeeNeeded == 0) {
        nFeeNeeded = estimate.GetFee(nTxBytes);
        if (nFeeNeeded == 0) nFeeNeeded = CWallet::fallbackFee.GetFee(nTxBytes);
    }
    nFeeNeeded = std::max(nFeeNeeded, CWallet::GetRequiredFee(nTxBytes));
    // The cap comes last: a maximum below the required fee wins.
    return std::min(nFeeNeeded, maxTxFee);
}

CAmount CWallet::GetMinimumFee(unsigned int nTxBytes, unsigned int nConfirmTarget, const CTxMemPool& pool,
                               CAmount targetFee)
{
    CFeeRate estimate;
    if (targetFee == 0) {
        // Limited before the cast, since a larger unsigned target could turn negative as an int.
        const int nTarget = static_cast<int>(std::min<unsigned int>(nConfirmTarget, std::numeric_limits<int>::max()));
        estimate = pool.estimateSmartFee(nTarget);
    }
    return GetMinimumFeeAtEstimate(nTxBytes, estimate, targetFee);
}

// When payTxFee yields 0, the overload above asks the pool for an estimate.
CAmount CWallet::GetMinimumFee(unsigned int nTxBytes, unsigned int nConfirmTarget, const CTxMemPool& pool)
{
    return GetMinimumFee(nTxBytes, nConfirmTarget, pool, payTxFee.GetFee(nTxBytes));
}
