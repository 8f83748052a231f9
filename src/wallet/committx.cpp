// Committing a created transaction: the change key is kept, the transaction
// stored in the wallet and its file, and, when the wallet broadcasts,
// submitted to the memory pool and relayed.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "mempool/txmempool.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

bool CWallet::CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey, CConnman* connman,
                                CValidationState& state)
{
    {
        LOCK(cs_wallet);
        for (const CTxIn& txin : wtxNew.tx->vin) {
            if (IsMine(txin) == NOT_MINE) continue;
            const auto it = mapWallet.find(txin.prevout.hash);
            if (it == mapWallet.end()) continue;
            CTxDestination dest;
            if (ExtractDestination(it->second.tx->vout[txin.prevout.n].scriptPubKey, dest)) {
                LogPrintf("KVOR Commitment address***: %s\n", CTAVRINAddress(dest).ToString());
            }
        }
    }

    LOCK2(cs_main, cs_wallet);
    LogPrintf("CommitTransaction:\n%s", wtxNew.tx->ToString());

    // The change key leaves the pool for good before anything pays to it: a
    // key whose record stays in the file would be handed out again after a
    // restart, so the payment is then neither kept nor sent.
    if (!reservekey.KeepKey()) {
        LogPrintf("CommitTransaction: the change key could not be kept in the wallet file\n");
        return state.Error("wallet-write-failed");
    }

    const uint256 hash = wtxNew.GetHash();
    const bool fKnown = mapWallet.count(hash) > 0;
    if (!AddToWallet(wtxNew)) {
        // Only in memory, the payment would be forgotten at the next start
        // and its inputs spent again: it is neither kept nor sent.
        if (!fKnown) {
            EraseFromWallet(hash);
            for (const CTxIn& txin : wtxNew.tx->vin) {
                const auto it = mapWallet.find(txin.prevout.hash);
                if (it != mapWallet.end()) it->second.MarkDirty();
            }
        }
        LogPrintf("CommitTransaction: the transaction could not be stored in the wallet file\n");
        return state.Error("wallet-write-failed");
    }

    for (const CTxIn& txin : wtxNew.tx->vin) {
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it == mapWallet.end()) continue;
        CWalletTx& coin = it->second;
        coin.BindWallet(this);
        NotifyTransactionChanged(this, coin.GetHash(), CT_UPDATED);
    }

    // Peers' requests for it are counted from now on.
    mapRequestCount[hash] = 0;

    if (fBroadcastTransactions) {
        if (!::AcceptToMemoryPool(mempool, state, wtxNew.tx, true, nullptr, nullptr, false, maxTxFee)) {
            LogPrintf("CommitTransaction(): Transaction cannot be broadcast immediately, %s\n",
                      state.GetRejectReason());
            // Kept in the wallet; the resend logic tries again.
        } else {
            mapWallet[hash].RelayWalletTransaction(connman);
        }
    }
    return true;
}
