// Adding transactions to the wallet and removing them from its file: the
// merge of a known transaction, the smart display time and the zaps.
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/logging.h"
#include "net/timedata.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "wallet/db.h"

#include <boost/algorithm/string/replace.hpp>

#include <optional>

// Merges transactions into the in-memory wallet and its file, and takes them out again. A new
// transaction is entered in mapWallet, then in wtxOrdered, which points at the stored entry, and
// through AddToSpends; a known one only has a few fields merged. ComputeTimeSmart derives a
// display time from the block time and the neighbouring entries of wtxOrdered. The zaps work on
// the file first; ZapSelectTx then has EraseFromWallet undo the in-memory entries for the hashes
// it gets back.
bool CWallet::AddToWallet(const CWalletTx& wtxIn, bool fFlushOnClose)
{
    LOCK(cs_wallet);
    // A wallet without a file keeps its transactions in memory only.
    std::optional<CWalletDB> walletdb;
    if (fFileBacked) walletdb.emplace(strWalletFile, "r+", fFlushOnClose);
    const uint256 hash = wtxIn.GetHash();

    // For a known hash, insert leaves the stored entry as it is and returns it, so the code below
    // works on the wallet's own object, not on wtxIn.
    const auto ret = mapWallet.insert(std::make_pair(hash, wtxIn));
    CWalletTx& wtx = ret.first->second;
    wtx.BindWallet(this);
    const bool fInsertedNew = ret.second;
    if (fInsertedNew) {
        wtx.nTimeReceived = GetAdjustedTime();
        wtx.nOrderPos = IncOrderPosNext(walletdb ? &*walletdb : nullptr);
        wtxOrdered.insert(std::make_pair(wtx.nOrderPos, TxPair(&wtx, nullptr)));
        // Needs nTimeReceived set above, as that is its starting value and its fallback.
        wtx.nTimeSmart = ComputeTimeSmart(wtx);
        AddToSpends(hash);
    }

    bool fUpdated = false;
    if (!fInsertedNew) {
        // Only the block state and the from-me flag are merged.
        if (!wtxIn.hashUnset() && wtxIn.hashBlock != wtx.hashBlock) {
            wtx.hashBlock = wtxIn.hashBlock;
            fUpdated = true;
        }
        // Seen outside a block again: no longer abandoned.
        if (wtxIn.hashBlock.IsNull() && wtx.isAbandoned()) {
            wtx.hashBlock = wtxIn.hashBlock;
            fUpdated = true;
        }
        // An index of -1 means the incoming copy has no position, so the stored one is kept.
        if (wtxIn.nIndex != -1 && wtxIn.nIndex != wtx.nIndex) {
            wtx.nIndex = wtxIn.nIndex;
            fUpdated = true;
        }
        // The flag can only be raised here; an incoming false never clears it.
        if (wtxIn.fFromMe && wtxIn.fFromMe != wtx.fFromMe) {
            wtx.fFromMe = wtxIn.fFromMe;
            fUpdated = true;
        }
    }

    LogPrintf("AddToWallet %s  %s%s\n", hash.ToString(), fInsertedNew ? "new" : "", fUpdated ? "update" : "");

    // A known transaction that brought nothing new is not written again. A failed write returns
    // before the notifications, with the change still held in memory.
    if ((fInsertedNew || fUpdated) && walletdb && !walletdb->WriteTx(wtx)) return false;

    wtx.MarkDirty();
    NotifyTransactionChanged(this, hash, fInsertedNew ? CT_NEW : CT_UPDATED);

    std::string strCmd = GetArg("-walletnotify", "");
    if (!strCmd.empty()) {
        boost::replace_all(strCmd, "%s", hash.GetHex());
        notifyCommands.Push(strCmd);
    }
    return true;
}

unsigned int CWallet::ComputeTimeSmart(const CWalletTx& wtx) const
{
    unsigned int nTimeSmart = wtx.nTimeReceived;
    if (wtx.hashUnset()) return nTimeSmart;

    const auto mi = mapBlockIndex.find(wtx.hashBlock);
    if (mi == mapBlockIndex.end() || mi->second == nullptr) {
        LogPrintf("%s: found %s in block %s not in index\n", __func__, wtx.GetHash().ToString(),
                  wtx.hashBlock.ToString());
        return nTimeSmart;
    }
    const int64_t nBlockTime = mi->second->GetBlockTime();

    int64_t nLatestNow = wtx.nTimeReceived;
    int64_t nLatestEntry = 0;
    // The newest listed time not more than five minutes ahead of now.
    const int64_t nLatestTolerated = nLatestNow + 300;
    // Goes from the highest order position down and stops at the first tolerable time. With a
    // receipt at 1000 the limit is 1300: an entry at 1400 is passed over and an older one tried.
    for (auto it = wtxOrdered.rbegin(); it != wtxOrdered.rend(); ++it) {
        const CWalletTx* const pwtx = it->second.first;
        // The transaction itself may already be listed, and its own time must not count as a
        // neighbour's.
        if (pwtx == &wtx) continue;
        const CAccountingEntry* const pacentry = it->second.second;
        int64_t nSmartTime;
        if (pwtx) {
            nSmartTime = pwtx->nTimeSmart;
            if (!nSmartTime) nSmartTime = pwtx->nTimeReceived;
        } else {
            nSmartTime = pacentry->nTime;
        }
        if (nSmartTime <= nLatestTolerated) {
            nLatestEntry = nSmartTime;
            if (nSmartTime > nLatestNow) nLatestNow = nSmartTime;
            break;
        }
    }
    // The block time is capped by the latest now, then raised to the neighbour's time. Received at
    // 1000 with a neighbour at 950, a block time of 900 gives 950, 980 stays 980, and 2000 gives
    // 1000.
    return static_cast<unsigned int>(std::max(nLatestEntry, std::min(nBlockTime, nLatestNow)));
}

WalletLoadResult CWallet::ZapWalletTx(std::vector<CWalletTx>& vWtx, bool fSaveZapped)
{
    if (!fFileBacked) return LOAD_OK;
    vchDefaultKey = CPubKey();
    const WalletLoadResult nZapWalletTxRet = CWalletDB(strWalletFile, "cr+").ZapWalletTx(vWtx, fSaveZapped);
    // The in-memory pool is emptied only after the rewrite succeeds; the caller gets
    // LOAD_NEED_REWRITE either way.
    if (nZapWalletTxRet == LOAD_NEED_REWRITE && CDB::Rewrite(strWalletFile, "\x04pool")) {
        LOCK(cs_wallet);
        // The pool is refilled when a key is needed.
        setKeyPool.clear();
    }
    return nZapWalletTxRet;
}

WalletLoadResult CWallet::ZapSelectTx(std::vector<uint256>& vHashIn, std::vector<uint256>& vHashOut)
{
    if (!fFileBacked) return LOAD_OK;
    vchDefaultKey = CPubKey();
    const WalletLoadResult nZapSelectTxRet = CWalletDB(strWalletFile, "cr+").ZapSelectTx(vHashIn, vHashOut);
    // Runs before the result is checked, so memory follows the returned hashes even when the zap
    // reports an error.
    for (const uint256& hash : vHashOut) EraseFromWallet(hash);

    if (nZapSelectTxRet == LOAD_NEED_REWRITE) {
        if (CDB::Rewrite(strWalletFile, "\x04pool")) setKeyPool.clear();
        return nZapSelectTxRet;
    }
    if (nZapSelectTxRet != LOAD_OK) return nZapSelectTxRet;
    MarkDirty();
    return LOAD_OK;
}

void CWallet::EraseFromWallet(const uint256& hash)
{
    const auto it = mapWallet.find(hash);
    if (it == mapWallet.end()) return;
    const CWalletTx* const pwtx = &it->second;

    const auto range = wtxOrdered.equal_range(pwtx->nOrderPos);
    for (auto itOrdered = range.first; itOrdered != range.second; ++itOrdered) {
        // Entries can share an order position, so the pointer decides which one goes.
        if (itOrdered->second.first == pwtx) {
            wtxOrdered.erase(itOrdered);
            break;
        }
    }
    // A coinbase input spends no earlier output, so there is no spend to remove.
    if (!pwtx->IsCoinBase()) {
        for (const CTxIn& txin : pwtx->tx->vin) {
            const auto spends = mapTxSpends.equal_range(txin.prevout);
            for (auto itSpend = spends.first; itSpend != spends.second; ++itSpend) {
                // Conflicting transactions can spend the same output; only this one's record is
                // removed.
                if (itSpend->second == hash) {
                    mapTxSpends.erase(itSpend);
                    break;
                }
            }
        }
    }
    // Must come last: pwtx points into this entry and is read by both steps above.
    mapWallet.erase(it);
}
