// What transactions are worth to the wallet: ownership, credit and debit,
// change, spent-ness, trust, the balances, locked coins and address groups.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "validation/validation.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

// Works out from mapWallet and mapTxSpends which outputs the wallet owns, which of them are spent
// and what the rest is worth. An output is judged by its script, an input by the output it names,
// which must be found in mapWallet. Sums per transaction are kept in the CWalletTx cache until
// their flags are reset, and the balance methods add them up for the transactions that trust,
// depth or maturity selects. Methods that need both locks take cs_main before cs_wallet. The
// switch below decides whether IsTrusted may accept unconfirmed transactions of the wallet's own.
bool bSpendZeroConfChange = DEFAULT_SPEND_ZEROCONF_CHANGE;

namespace {

/** Adds an amount to a running sum, throwing "<strWhat>: value out of range"
 *  once the sum leaves the range. */
void AddInRange(CAmount& nSum, CAmount nValue, const char* pszWhat)
{
    // Tested after each addition, so a sum that leaves the range is caught before a later value
    // could bring it back.
    nSum += nValue;
    if (!InMoneyRange(nSum)) throw std::runtime_error(std::string(pszWhat) + ": value out of range");
}

/** Whether a wallet transaction spends the outputs its inputs name, as
 *  IsSpent counts it: confirmed, or unconfirmed and not abandoned. Only a
 *  transaction marked conflicted (position -1 with a block) can have a
 *  negative depth, so the others need no look-up of their block. */
bool SpendsItsInputs(const CWalletTx& wtx)
{
    if (wtx.isAbandoned()) return false;
    return wtx.nIndex != -1 || wtx.GetDepthInMainChain() >= 0;
}

/** IsSpent for one walk over mapWallet in id order, outputs in order within
 *  each transaction. While few transactions need their spent outputs, it
 *  reads mapTxSpends beside the walk (both are ordered by id) and searches
 *  mapWallet for each spender. Once many do, as after MarkDirty, one walk of
 *  mapWallet gathers the inputs of every transaction that spends them,
 *  sorted: on a large wallet a search per spender costs more than that walk.
 *  Both give the same answer, as mapTxSpends holds exactly the inputs of the
 *  wallet's transactions (and the spenders it names may have left mapWallet,
 *  which IsSpent ignores). The caller holds cs_main and cs_wallet. */
class CSpentWalk
{
public:
    // Neither itSpends nor nNext moves backwards. A transaction or output asked about out of order
    // would have its spends already passed and be reported unspent.
    explicit CSpentWalk(const CWallet& walletIn) : wallet(walletIn), itSpends(walletIn.mapTxSpends.begin()) {}

    /** Moves to the transaction hashTx, whose outputs are asked next. */
    void Seek(const uint256& hashTx)
    {
        // Only transactions without a cached sum get this far. With 1600 wallet transactions the
        // limit is 100, so the 101st call gathers; with fewer than 16 the limit is 0 and the first
        // call does.
        if (!fGathered && ++nSought > wallet.mapWallet.size() / GATHER_FRACTION) Gather();
        // Right after gathering, nNext is still 0, so this loop also catches up from the start of
        // vSpent to the current transaction.
        if (fGathered) {
            while (nNext < vSpent.size() && vSpent[nNext].hash < hashTx) ++nNext;
        } else {
            while (itSpends != wallet.mapTxSpends.end() && itSpends->first.hash < hashTx) ++itSpends;
        }
    }

    bool IsSpent(const uint256& hashTx, unsigned int n)
    {
        // itSpends is passed by reference and moves on past the spends of output n, ready for the
        // next output.
        if (!fGathered) return wallet.IsSpentFrom(itSpends, hashTx, n);
        const COutPoint outpoint(hashTx, n);
        while (nNext < vSpent.size() && vSpent[nNext] < outpoint) ++nNext;
        // Two wallet transactions may spend the same output, which puts it in vSpent twice. That
        // does no harm: nNext rests on the first copy, and the next question skips both.
        return nNext < vSpent.size() && vSpent[nNext] == outpoint;
    }

private:
    /** The share of the wallet's transactions sought before the spends are
     *  gathered: 1 in GATHER_FRACTION. */
    static const size_t GATHER_FRACTION = 16;

    const CWallet& wallet;
    CWallet::TxSpends::const_iterator itSpends;
    size_t nSought = 0;
    bool fGathered = false;
    std::vector<COutPoint> vSpent;
    size_t nNext = 0;

    void Gather()
    {
        // An upper bound: the inputs of conflicted and abandoned transactions are in mapTxSpends
        // but are not gathered.
        vSpent.reserve(wallet.mapTxSpends.size());
        for (const auto& item : wallet.mapWallet) {
            const CWalletTx& wtx = item.second;
            // The input of a coinbase names no earlier output, so it spends nothing.
            if (wtx.IsCoinBase() || !SpendsItsInputs(wtx)) continue;
            for (const CTxIn& txin : wtx.tx->vin) vSpent.push_back(txin.prevout);
        }
        // Sorted by hash and then index, the order in which the walk asks, which is what lets
        // nNext run one way.
        std::sort(vSpent.begin(), vSpent.end());
        fGathered = true;
    }
};

/** GetAvailableCredit (fWatchOnly false) or GetAvailableWatchOnlyCredit,
 *  reading spent-ness through *pwalk when given. */
CAmount AvailableCredit(const CWalletTx& wtx, bool fUseCache, bool fWatchOnly, CSpentWalk* pwalk = nullptr)
{
    const CWallet* pwallet = wtx.pwallet;
    if (pwallet == nullptr) return 0;
    // An immature coinbase is not available yet.
    if (wtx.IsCoinBase() && wtx.GetBlocksToMaturity() > 0) return 0;
    // References into the cache, so one body serves both kinds and the assignments at the end land
    // in the right pair of fields.
    bool& fCached = fWatchOnly ? wtx.cache.fAvailableWatchCreditCached : wtx.cache.fAvailableCreditCached;
    CAmount& nCached = fWatchOnly ? wtx.cache.nAvailableWatchCreditCached : wtx.cache.nAvailableCreditCached;
    // Returns before Seek, so transactions with a cached sum do not count towards gathering.
    if (fUseCache && fCached) return nCached;

    const OwnershipFilter filter = fWatchOnly ? (WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE) : SPENDABLE;
    const uint256& hashTx = wtx.GetHash();
    CWallet::TxSpends::const_iterator it;
    if (pwalk) {
        pwalk->Seek(hashTx);
    } else {
        // The first spend of any output of this transaction. As i rises, IsSpentFrom carries on
        // from there, so one search serves all the outputs.
        it = pwallet->mapTxSpends.lower_bound(COutPoint(hashTx, 0));
    }
    CAmount nCredit = 0;
    for (unsigned int i = 0; i < wtx.tx->vout.size(); i++) {
        if (pwalk ? pwalk->IsSpent(hashTx, i) : pwallet->IsSpentFrom(it, hashTx, i)) continue;
        nCredit += pwallet->GetCredit(wtx.tx->vout[i], filter);
        if (!InMoneyRange(nCredit)) throw std::runtime_error("CWalletTx::GetAvailableCredit() : value out of range");
    }
    // Stored only once the loop is complete, so a throw leaves no partial sum marked as cached. A
    // call with fUseCache false also ends here and refreshes the cache.
    nCached = nCredit;
    fCached = true;
    return nCredit;
}

} // namespace

OwnershipType CWallet::IsMine(const CTxOut& txout) const
{
    return ::IsMine(*this, txout.scriptPubKey, SIGVERSION_LEGACY);
}

bool CWallet::IsMine(const CTransaction& tx) const
{
    for (const CTxOut& txout : tx.vout) {
        if (IsMine(txout) != NOT_MINE) return true;
    }
    return false;
}

// An input does not say whose it is, so the output it spends is looked up. An unknown transaction
// or an index beyond its outputs gives NOT_MINE.
OwnershipType CWallet::IsMine(const CTxIn& txin) const
{
    LOCK(cs_wallet);
    const auto mi = mapWallet.find(txin.prevout.hash);
    if (mi == mapWallet.end()) return NOT_MINE;
    const CTransaction& prev = *mi->second.tx;
    if (txin.prevout.n >= prev.vout.size()) return NOT_MINE;
    return IsMine(prev.vout[txin.prevout.n]);
}

// One owned input of any kind is enough, unlike IsAllFromMe, but its value must be above zero.
bool CWallet::IsFromMe(const CTransaction& tx) const
{
    return GetDebit(tx, SPENDABLE | WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE) > 0;
}

// Fails at the first input whose previous output is unknown or does not match the filter. A
// transaction without inputs passes.
bool CWallet::IsAllFromMe(const CTransaction& tx, const OwnershipFilter& filter) const
{
    LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        const auto mi = mapWallet.find(txin.prevout.hash);
        if (mi == mapWallet.end()) return false;
        const CTransaction& prev = *mi->second.tx;
        if (txin.prevout.n >= prev.vout.size()) return false;
        if (!(IsMine(prev.vout[txin.prevout.n]) & filter)) return false;
    }
    return true;
}

CAmount CWallet::GetDebit(const CTxIn& txin, const OwnershipFilter& filter) const
{
    LOCK(cs_wallet);
    const auto mi = mapWallet.find(txin.prevout.hash);
    if (mi == mapWallet.end()) return 0;
    const CTransaction& prev = *mi->second.tx;
    if (txin.prevout.n >= prev.vout.size()) return 0;
    const CTxOut& txout = prev.vout[txin.prevout.n];
    return (IsMine(txout) & filter) ? txout.nValue : 0;
}

// Inputs that are not the wallet's add 0, so for a jointly funded transaction this is the wallet's
// share alone.
CAmount CWallet::GetDebit(const CTransaction& tx, const OwnershipFilter& filter) const
{
    CAmount nDebit = 0;
    for (const CTxIn& txin : tx.vin) AddInRange(nDebit, GetDebit(txin, filter), "GetDebit");
    return nDebit;
}

CAmount CWallet::GetCredit(const CTxOut& txout, const OwnershipFilter& filter) const
{
    // The range is tested before ownership, so a bad value throws even in an output that belongs
    // to someone else.
    if (!InMoneyRange(txout.nValue)) throw std::runtime_error("GetCredit: value out of range");
    return (IsMine(txout) & filter) ? txout.nValue : 0;
}

CAmount CWallet::GetCredit(const CTransaction& tx, const OwnershipFilter& filter) const
{
    CAmount nCredit = 0;
    for (const CTxOut& txout : tx.vout) AddInRange(nCredit, GetCredit(txout, filter), "GetCredit");
    return nCredit;
}

bool CWallet::IsChange(const CTxOut& txout) const
{
    if (IsMine(txout) == NOT_MINE) return false;
    // An address the user labelled or paid to is never change.
    CTxDestination address;
    // An own script with no address form cannot be in the address book, so it counts as change.
    if (!ExtractDestination(txout.scriptPubKey, address)) return true;
    LOCK(cs_wallet);
    return !mapAddressBook.count(address);
}

CAmount CWallet::GetChange(const CTxOut& txout) const
{
    if (!InMoneyRange(txout.nValue)) throw std::runtime_error("GetChange: value out of range");
    return IsChange(txout) ? txout.nValue : 0;
}

CAmount CWallet::GetChange(const CTransaction& tx) const
{
    CAmount nChange = 0;
    for (const CTxOut& txout : tx.vout) AddInRange(nChange, GetChange(txout), "GetChange");
    return nChange;
}

bool CWallet::IsSpent(const uint256& hash, unsigned int n) const
{
    // Starts right at output n, which leaves the skipping loop in IsSpentFrom nothing to do.
    TxSpends::const_iterator it = mapTxSpends.lower_bound(COutPoint(hash, n));
    return IsSpentFrom(it, hash, n);
}

// The iterator must already stand among the spends of hash, at or before those of output n, and is
// left just past them. If outputs 0, 0 and 2 are spent, asking for 0 passes both entries, asking
// for 1 finds 2 and answers false without moving, and asking for 2 matches.
bool CWallet::IsSpentFrom(TxSpends::const_iterator& it, const uint256& hash, unsigned int n) const
{
    const auto end = mapTxSpends.end();
    while (it != end && it->first.n < n && it->first.hash == hash) ++it;
    bool fSpent = false;
    for (; it != end && it->first.n == n && it->first.hash == hash; ++it) {
        // The answer is known, but the loop runs on to move the iterator past the remaining spends
        // of this output.
        if (fSpent) continue;
        const auto mit = mapWallet.find(it->second);
        if (mit != mapWallet.end()) fSpent = SpendsItsInputs(mit->second);
    }
    return fSpent;
}

CAmount CWallet::GetBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CAmount nTotal = 0;
    // Made under the locks, as it keeps an iterator into mapTxSpends, and used for a single pass
    // in the id order it needs.
    CSpentWalk walk(*this);
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsTrusted()) nTotal += AvailableCredit(wtx, true, false, &walk);
    }
    return nTotal;
}

CAmount CWallet::GetUnconfirmedBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CAmount nTotal = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        // Trusted transactions are already in GetBalance, so none is counted twice. Depth 0 rules
        // out conflicted ones, and InMempool those the memory pool does not hold.
        if (!wtx.IsTrusted() && wtx.GetDepthInMainChain() == 0 && wtx.InMempool()) nTotal += wtx.GetAvailableCredit();
    }
    return nTotal;
}

// Does not overlap with GetBalance: while a coinbase is immature, AvailableCredit gives 0 for it.
CAmount CWallet::GetImmatureBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CAmount nTotal = 0;
    for (const auto& item : mapWallet) nTotal += item.second.GetImmatureCredit();
    return nTotal;
}

CAmount CWallet::GetWatchOnlyBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CAmount nTotal = 0;
    CSpentWalk walk(*this);
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        // The same walk as GetBalance, but the third argument selects the watch-only filter and
        // its own cache fields.
        if (wtx.IsTrusted()) nTotal += AvailableCredit(wtx, true, true, &walk);
    }
    return nTotal;
}

CAmount CWallet::GetUnconfirmedWatchOnlyBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CAmount nTotal = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsTrusted() && wtx.GetDepthInMainChain() == 0 && wtx.InMempool()) {
            nTotal += wtx.GetAvailableWatchOnlyCredit();
        }
    }
    return nTotal;
}

CAmount CWallet::GetImmatureWatchOnlyBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CAmount nTotal = 0;
    for (const auto& item : mapWallet) nTotal += item.second.GetImmatureWatchOnlyCredit();
    return nTotal;
}

// Locks live in setLockedCoins; none of these methods writes them to the file, and the balances
// here count locked coins like others.
void CWallet::LockCoin(const COutPoint& output)
{
    setLockedCoins.insert(output);
}

void CWallet::UnlockCoin(const COutPoint& output)
{
    setLockedCoins.erase(output);
}

void CWallet::UnlockAllCoins()
{
    setLockedCoins.clear();
}

bool CWallet::IsLockedCoin(const uint256& hash, unsigned int n) const
{
    return setLockedCoins.count(COutPoint(hash, n)) > 0;
}

void CWallet::ListLockedCoins(std::vector<COutPoint>& vOutpts) const
{
    // Appends, so whatever the caller already had in vOutpts stays.
    vOutpts.insert(vOutpts.end(), setLockedCoins.begin(), setLockedCoins.end());
}

// Works in two stages: each transaction yields groups of addresses that appear to belong together,
// then groups with a common address are joined. From {A,B}, {B,C} and {D} come {A,B,C} and {D}.
std::set<std::set<CTxDestination>> CWallet::GetAddressGroupings()
{
    std::set<std::set<CTxDestination>> groupings;
    std::set<CTxDestination> grouping;

    for (const auto& item : mapWallet) {
        const CWalletTx wtx = item.second;
        if (!wtx.tx->vin.empty()) {
            bool fAnyMine = false;
            // Inputs spent together are assumed to belong together.
            for (const CTxIn& txin : wtx.tx->vin) {
                if (IsMine(txin) == NOT_MINE) continue;
                // IsMine(txin) has just found this transaction and checked the index, so at() does
                // not throw and vout is not overrun.
                const CTransaction& prev = *mapWallet.at(txin.prevout.hash).tx;
                CTxDestination address;
                if (!ExtractDestination(prev.vout[txin.prevout.n].scriptPubKey, address)) continue;
                grouping.insert(address);
                fAnyMine = true;
            }
            // And so is the change they paid.
            if (fAnyMine) {
                for (const CTxOut& txout : wtx.tx->vout) {
                    if (!IsChange(txout)) continue;
                    CTxDestination address;
                    if (!ExtractDestination(txout.scriptPubKey, address)) continue;
                    grouping.insert(address);
                }
            }
            if (!grouping.empty()) {
                groupings.insert(grouping);
                // The set is declared outside the loop, so without this the next transaction would
                // inherit these addresses.
                grouping.clear();
            }
        }
        for (const CTxOut& txout : wtx.tx->vout) {
            if (IsMine(txout) == NOT_MINE) continue;
            CTxDestination address;
            if (!ExtractDestination(txout.scriptPubKey, address)) continue;
            // A group of one for each own address, so that addresses which have received but not
            // spent appear too. The merge folds it into a larger group if there is one.
            groupings.insert(std::set<CTxDestination>{address});
        }
    }

    // Merges the groups that share an address; the merged groups live in
    // vMerged, each address pointing at the index of the one holding it.
    std::vector<std::set<CTxDestination>> vMerged;
    std::vector<bool> vLive;
    std::map<CTxDestination, size_t> mapGroupOf;
    // For {A,C}, {B,D} and {C,D}, the first two take indexes 0 and 1. The third hits both, so
    // {A,B,C,D} is stored at index 2 and the slots 0 and 1 are dead.
    for (const std::set<CTxDestination>& group : groupings) {
        // A set, so a group reached through several addresses is merged once.
        std::set<size_t> setHits;
        for (const CTxDestination& address : group) {
            const auto it = mapGroupOf.find(address);
            if (it != mapGroupOf.end()) setHits.insert(it->second);
        }
        std::set<CTxDestination> merged = group;
        for (const size_t nHit : setHits) {
            merged.insert(vMerged[nHit].begin(), vMerged[nHit].end());
            // Emptied and marked dead rather than removed: erasing the slot would shift the later
            // ones and spoil the indexes in mapGroupOf.
            vMerged[nHit].clear();
            vLive[nHit] = false;
        }
        const size_t nNew = vMerged.size();
        // Covers the addresses taken over from the hit groups as well, so no entry is left
        // pointing at a dead slot.
        for (const CTxDestination& address : merged) mapGroupOf[address] = nNew;
        vMerged.push_back(std::move(merged));
        vLive.push_back(true);
    }

    std::set<std::set<CTxDestination>> result;
    for (size_t i = 0; i < vMerged.size(); i++) {
        if (vLive[i]) result.insert(std::move(vMerged[i]));
    }
    return result;
}

std::map<CTxDestination, CAmount> CWallet::GetAddressBalances()
{
    std::map<CTxDestination, CAmount> balances;
    LOCK(cs_wallet);
    for (const auto& item : mapWallet) {
        const CWalletTx wtx = item.second;
        if (!wtx.IsTrusted()) continue;
        if (wtx.IsCoinBase() && wtx.GetBlocksToMaturity() > 0) continue;
        const int nDepth = wtx.GetDepthInMainChain();
        // The wallet's own transactions count from depth 0, others from one confirmation.
        if (nDepth < (wtx.IsFromMe(SPENDABLE | WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE) ? 0 : 1)) continue;

        for (unsigned int i = 0; i < wtx.tx->vout.size(); i++) {
            const CTxOut& txout = wtx.tx->vout[i];
            if (IsMine(txout) == NOT_MINE) continue;
            CTxDestination address;
            if (!ExtractDestination(txout.scriptPubKey, address)) continue;
            // A spent output adds 0 instead of being skipped, so its address still appears in the
            // result, if need be with a zero balance.
            const CAmount nValue = IsSpent(item.first, i) ? 0 : txout.nValue;
            balances[address] += nValue;
        }
    }
    return balances;
}

// Spendable and watch-only sums are cached apart, so any filter is answered by adding them. The
// two watch-only kinds share one sum: either bit brings in both.
CAmount CWalletTx::GetDebit(const OwnershipFilter& filter) const
{
    if (tx->vin.empty()) return 0;
    CAmount nDebit = 0;
    if (filter & SPENDABLE) {
        if (!cache.fDebitCached) {
            cache.nDebitCached = pwallet->GetDebit(*tx, SPENDABLE);
            cache.fDebitCached = true;
        }
        nDebit += cache.nDebitCached;
    }
    if (filter & (WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE)) {
        if (!cache.fWatchDebitCached) {
            cache.nWatchDebitCached = pwallet->GetDebit(*tx, WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE);
            cache.fWatchDebitCached = true;
        }
        nDebit += cache.nWatchDebitCached;
    }
    return nDebit;
}

// Maturity is tested on each call, ahead of the cache, and the 0 is not stored. The credit thus
// shows up once the coinbase matures, with no flag to reset.
CAmount CWalletTx::GetCredit(const OwnershipFilter& filter) const
{
    // An immature coinbase is not credited yet.
    if (IsCoinBase() && GetBlocksToMaturity() > 0) return 0;
    CAmount nCredit = 0;
    if (filter & SPENDABLE) {
        if (!cache.fCreditCached) {
            cache.nCreditCached = pwallet->GetCredit(*tx, SPENDABLE);
            cache.fCreditCached = true;
        }
        nCredit += cache.nCreditCached;
    }
    if (filter & (WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE)) {
        if (!cache.fWatchCreditCached) {
            cache.nWatchCreditCached = pwallet->GetCredit(*tx, WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE);
            cache.fWatchCreditCached = true;
        }
        nCredit += cache.nWatchCreditCached;
    }
    return nCredit;
}

// The counterpart of GetCredit: it has a value just while a coinbase on the main chain is
// immature. With fUseCache false the sum is computed anew and still stored.
CAmount CWalletTx::GetImmatureCredit(bool fUseCache) const
{
    if (!(IsCoinBase() && GetBlocksToMaturity() > 0 && IsInMainChain())) return 0;
    if (fUseCache && cache.fImmatureCreditCached) return cache.nImmatureCreditCached;
    cache.nImmatureCreditCached = pwallet->GetCredit(*tx, SPENDABLE);
    cache.fImmatureCreditCached = true;
    return cache.nImmatureCreditCached;
}

CAmount CWalletTx::GetImmatureWatchOnlyCredit(const bool& fUseCache) const
{
    if (!(IsCoinBase() && GetBlocksToMaturity() > 0 && IsInMainChain())) return 0;
    if (fUseCache && cache.fImmatureWatchCreditCached) return cache.nImmatureWatchCreditCached;
    cache.nImmatureWatchCreditCached = pwallet->GetCredit(*tx, WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE);
    cache.fImmatureWatchCreditCached = true;
    return cache.nImmatureWatchCreditCached;
}

CAmount CWalletTx::GetAvailableCredit(bool fUseCache) const
{
    return AvailableCredit(*this, fUseCache, false);
}

CAmount CWalletTx::GetAvailableWatchOnlyCredit(const bool& fUseCache) const
{
    return AvailableCredit(*this, fUseCache, true);
}

// The sum depends on the address book through IsChange, and the cached value is returned until its
// flag is reset.
CAmount CWalletTx::GetChange() const
{
    if (cache.fChangeCached) return cache.nChangeCached;
    cache.nChangeCached = pwallet->GetChange(*tx);
    cache.fChangeCached = true;
    return cache.nChangeCached;
}

bool CWalletTx::IsTrusted() const
{
    // Without a lock time a transaction is final: no need to read the clock.
    if (tx->nLockTime != 0 && !CheckFinalTx(*tx)) return false;
    // One confirmation settles trust at once and a conflict rules it out; the tests that follow
    // concern depth 0 alone.
    const int nDepth = GetDepthInMainChain();
    if (nDepth >= 1) return true;
    if (nDepth < 0) return false;
    // Unconfirmed: trusted only as own change of spendable coins that the
    // memory pool holds.
    if (!bSpendZeroConfChange || !IsFromMe(SPENDABLE | WATCH_ONLY_SOLVABLE | WATCH_ONLY_UNSOLVABLE)) return false;
    if (!InMempool()) return false;
    // IsFromMe is content with one owned input, but here each input must spend a known output of
    // the wallet.
    for (const CTxIn& txin : tx->vin) {
        const CWalletTx* parent = pwallet->GetWalletTx(txin.prevout.hash);
        if (parent == nullptr) return false;
        if (txin.prevout.n >= parent->tx->vout.size()) return false;
        // Compared for equality, not masked: a watch-only output passes the IsFromMe test above
        // but fails here.
        if (pwallet->IsMine(parent->tx->vout[txin.prevout.n]) != SPENDABLE) return false;
    }
    return true;
}

// Lists the outputs one by one for reports. An output can be in both lists: when the wallet pays
// one of its own labelled addresses, it is sent and received.
void CWalletTx::GetAmounts(std::list<COutputEntry>& listReceived, std::list<COutputEntry>& listSent, CAmount& nFee,
                           std::string& strSentAccount, const OwnershipFilter& filter) const
{
    nFee = 0;
    listReceived.clear();
    listSent.clear();
    strSentAccount = strFromAccount;

    // A debit above zero is the sign that the wallet funded the transaction, and it steers the fee
    // and the loop. With own inputs of 10 and outputs of 6 and 3, the fee is 1.
    const CAmount nDebit = GetDebit(filter);
    // Sent by the wallet: the fee is what the inputs carry beyond the outputs.
    if (nDebit > 0) nFee = nDebit - tx->GetValueOut();

    for (unsigned int i = 0; i < tx->vout.size(); i++) {
        const CTxOut& txout = tx->vout[i];
        const OwnershipType fIsMine = pwallet->IsMine(txout);
        if (nDebit > 0) {
            // Change returns to the wallet, so it goes in neither list. If the 3 above is change,
            // 6 is listed as sent, and with the fee of 1 that makes 7, just what left the wallet.
            if (pwallet->IsChange(txout)) continue;
        } else if (!(fIsMine & filter)) {
            continue;
        }

        CTxDestination address;
        // Unspendable scripts are expected to have no address, so they are not logged, yet the
        // output is still listed.
        if (!ExtractDestination(txout.scriptPubKey, address) && !txout.scriptPubKey.IsUnspendable()) {
            LogPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n", GetHash().ToString());
            address = CNoDestination();
        }

        const COutputEntry output = {address, txout.nValue, static_cast<int>(i)};
        if (nDebit > 0) listSent.push_back(output);
        if (fIsMine & filter) listReceived.push_back(output);
    }
}
