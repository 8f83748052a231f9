// Keeping the wallet's unconfirmed transactions alive: resubmission to the
// memory pool at start-up, relaying, the random resends after new blocks and
// the request counts peers raise.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "validation/validation.h"

#include <cassert>

void CWallet::ReacceptWalletTransactions()
{
    // A wallet that does not broadcast keeps its transactions out of the local pool too.
    if (!fBroadcastTransactions) return;
    LOCK2(cs_main, cs_wallet);

    std::map<int64_t, CWalletTx*> mapSorted;
    for (auto& item : mapWallet) {
        CWalletTx& wtx = item.second;
        assert(wtx.GetHash() == item.first);
        if (!wtx.IsCoinBase() && wtx.GetDepthInMainChain() == 0 && !wtx.isAbandoned()) {
            mapSorted.insert(std::make_pair(wtx.nOrderPos, &wtx));
        }
    }

    // In order position, so that a parent goes in before its children.
    for (auto& item : mapSorted) {
        LOCK(mempool.cs);
        CValidationState state;
        item.second->AcceptToMemoryPool(maxTxFee, state);
    }
}

bool CWalletTx::InMempool() const
{
    LOCK(mempool.cs);
    return mempool.exists(GetHash());
}

bool CWalletTx::RelayWalletTransaction(CConnman* connman)
{
    assert(pwallet->GetBroadcastTransactions());
    if (IsCoinBase() || isAbandoned() || GetDepthInMainChain() != 0) return false;

    CValidationState state;
    if (!InMempool() && !AcceptToMemoryPool(maxTxFee, state)) return false;
    LogPrintf("Relaying wtx %s\n", GetHash().ToString());
    if (!connman) return false;

    RelayTransaction(*tx, *connman);
    return true;
}

std::vector<uint256> CWallet::ResendWalletTransactionsBefore(int64_t nTime, CConnman* connman)
{
    std::vector<uint256> vRelayed;
    LOCK(cs_wallet);

    // Oldest first; equal times keep the id order of mapWallet.
    std::multimap<unsigned int, CWalletTx*> mapSorted;
    for (auto& item : mapWallet) {
        CWalletTx& wtx = item.second;
        if (static_cast<int64_t>(wtx.nTimeReceived) > nTime) continue;
        mapSorted.insert(std::make_pair(wtx.nTimeReceived, &wtx));
    }
    for (auto& item : mapSorted) {
        if (item.second->RelayWalletTransaction(connman)) vRelayed.push_back(item.second->GetHash());
    }
    return vRelayed;
}

void CWallet::ResendWalletTransactions(int64_t nBestBlockTime, CConnman* connman)
{
    // At a random time within half an hour of the last pass, so that the
    // timing of resends gives little away.
    if (GetTime() < nNextResend || !fBroadcastTransactions) return;
    const bool fFirst = (nNextResend == 0);
    nNextResend = GetTime() + GetRand(30 * 60);
    if (fFirst) return;

    // Only once after each new best block.
    if (nBestBlockTime < nLastResend) return;
    nLastResend = GetTime();

    // Only what missed at least five minutes of the block's arrival.
    const std::vector<uint256> vRelayed = ResendWalletTransactionsBefore(nBestBlockTime - 5 * 60, connman);
    if (!vRelayed.empty()) LogPrintf("%s: rebroadcast %u unconfirmed transactions\n", __func__, vRelayed.size());
}

int CWalletTx::GetRequestCount() const
{
    LOCK(pwallet->cs_wallet);
    const auto& mapRequestCount = pwallet->mapRequestCount;
    if (IsCoinBase()) {
        // A generated coin counts the requests for its block.
        if (hashUnset()) return -1;
        const auto mi = mapRequestCount.find(hashBlock);
        return mi == mapRequestCount.end() ? -1 : mi->second;
    }
    const auto mi = mapRequestCount.find(GetHash());
    if (mi == mapRequestCount.end()) return -1;
    int nRequests = mi->second;
    // Nobody asked us, but it made it into a block: it did reach the network.
    if (nRequests == 0 && !hashUnset()) {
        const auto miBlock = mapRequestCount.find(hashBlock);
        nRequests = miBlock == mapRequestCount.end() ? 1 : miBlock->second;
    }
    return nRequests;
}

void CWallet::Inventory(const uint256& hash)
{
    LOCK(cs_wallet);
    const auto mi = mapRequestCount.find(hash);
    if (mi != mapRequestCount.end()) mi->second++;
}

void CWallet::ResetRequestCount(const uint256& hash)
{
    LOCK(cs_wallet);
    mapRequestCount[hash] = 0;
}
