// The caller's choices for creating one transaction: the coins to spend, where
// change goes and how the fee is set. Filled by the GUI's coin-control page
// and by funding; owned by one thread at a time.
#ifndef TAVRIN_WALLET_COINCONTROL_H
#define TAVRIN_WALLET_COINCONTROL_H

#include "script/standard.h"
#include "types/amount.h"
#include "types/transaction.h"

#include <set>
#include <vector>

class CCoinControl
{
public:
    /** Where change goes; no destination means a fresh key from the pool. */
    CTxDestination changeDest;
    /** With chosen outpoints: whether other coins may be added. */
    bool fAllowUnselected;
    /** Watch-only solvable outputs count as spendable. */
    bool fUseWatchOnly;
    /** Lower bound of the absolute fee, applied when the computed fee is positive. */
    CAmount nMinTotalFee;
    /** The fee comes from fixedFeeRate instead of the wallet's fee rules. */
    bool fFixedFeeRate;
    CFeeRate fixedFeeRate;
    /** Confirmation target of the estimate; 0 or less means the wallet's. */
    int nConfTarget;

    CCoinControl() { SetDefaults(); }

    void SetDefaults()
    {
        changeDest = CNoDestination();
        fAllowUnselected = false;
        fUseWatchOnly = false;
        nMinTotalFee = 0;
        fFixedFeeRate = false;
        fixedFeeRate = CFeeRate(0);
        nConfTarget = 0;
        setChosen.clear();
    }

    bool HasChosen() const { return !setChosen.empty(); }
    bool IsChosen(const COutPoint& output) const { return setChosen.count(output) > 0; }
    void Choose(const COutPoint& output) { setChosen.insert(output); }
    void Unchoose(const COutPoint& output) { setChosen.erase(output); }
    void UnchooseAll() { setChosen.clear(); }
    void ListChosen(std::vector<COutPoint>& vOutpoints) const
    {
        vOutpoints.assign(setChosen.begin(), setChosen.end());
    }

private:
    std::set<COutPoint> setChosen;
};

#endif // TAVRIN_WALLET_COINCONTROL_H
