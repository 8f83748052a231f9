// Following the chain: transactions from the pool, blocks and mini blocks,
// the rescan of the block files, conflicts, abandoning and replacing, and
// the chain position recorded in the wallet file.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

namespace {

/** Reads the block of pindex in the layout of its height, passing each of
 *  its transactions to f with its position; false when it cannot be read.
 *  The mini-block list of a third-layout block goes to strMiniBlocks (left
 *  as the read left it when the read fails). */
template <typename F>
bool ScanBlock(const CBlockIndex* pindex, std::string& strMiniBlocks, F f)
{
    const Consensus::Params& consensus = Params().Consensus();
    const std::vector<SharedTransaction>* pvtx = nullptr;
    CBlock block;
    CBlock2 block2;
    CBlock3 block3;
    bool fRead = false;
    switch (GetBlockLayout(pindex->nHeight)) {
    case BlockLayout::BLOCK:
        fRead = ReadBlockFromDisk(block, pindex, consensus);
        pvtx = &block.vtx;
        break;
    case BlockLayout::BLOCK2:
        fRead = ReadBlockFromDisk(block2, pindex, consensus);
        pvtx = &block2.vtx;
        break;
    case BlockLayout::BLOCK3:
        fRead = ReadBlockFromDisk(block3, pindex, consensus);
        strMiniBlocks = block3.strMiniBlocks;
        pvtx = &block3.vtx;
        break;
    }
    if (!fRead) return false;
    for (size_t i = 0; i < pvtx->size(); i++) f(*(*pvtx)[i], static_cast<int>(i));
    return true;
}

} // namespace

void CWallet::SyncTransaction(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock)
{
    LOCK2(cs_main, cs_wallet);
    if (!AddToWalletIfInvolvingMe(tx, pindex, posInBlock, true)) return;

    // A change of conflict state changes what the spent outputs are worth.
    for (const CTxIn& txin : tx.vin) {
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it != mapWallet.end()) it->second.MarkDirty();
    }
}

bool CWallet::AddToWalletIfInvolvingMe(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock, bool fUpdate)
{
    const uint256 hash = tx.GetHash();
    if (posInBlock != -1) {
        for (const CTxIn& txin : tx.vin) {
            // Copied first: marking a conflict does not touch the spends
            // index, but the walk must not depend on that.
            std::vector<uint256> vSpenders;
            const auto range = mapTxSpends.equal_range(txin.prevout);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second != hash) vSpenders.push_back(it->second);
            }
            for (const uint256& spender : vSpenders) {
                LogPrintf("Transaction %s (in block %s) conflicts with wallet transaction %s (both spend %s:%i)\n",
                          hash.ToString(), pindex->GetBlockHash().ToString(), spender.ToString(),
                          txin.prevout.hash.ToString(), txin.prevout.n);
                MarkConflicted(pindex->GetBlockHash(), spender);
            }
        }
    }

    const bool fExisted = mapWallet.count(hash) != 0;
    if (fExisted && !fUpdate) return false;
    if (!fExisted && !IsMine(tx) && !IsFromMe(tx)) return false;

    CWalletTx wtx(this, MakeSharedTransaction(tx));
    // Recorded under the full block of the event (the parent of a mini block).
    if (posInBlock != -1) wtx.SetMerkleBranch(pindex, posInBlock);
    if (AddToWallet(wtx, false)) return true;
    if (posInBlock != -1 && hashFirstUnstoredTx.IsNull()) hashFirstUnstoredTx = hash;
    if (!fBestBlockFrozen.exchange(true)) {
        LogPrintf("%s: transaction %s could not be written to the wallet file\n", __func__, hash.ToString());
    }
    return false;
}

CBlockIndex* CWallet::ScanForWalletTransactions(CBlockIndex* pindexStart, bool fUpdate)
{
    int64_t nNow = GetTime();
    const CChainParams& chainParams = Params();

    LOCK2(cs_main, cs_wallet);
    // One sequential walk on this thread: the block files stay open.
    const CBlockFileScope blockFiles;
    CBlockIndex* pindex = pindexStart;
    CBlockIndex* ret = nullptr;

    // No need to read blocks made well before the first key: two hours of
    // tolerance for the blocks' times.
    while (pindex && nTimeFirstKey && pindex->GetBlockTime() < nTimeFirstKey - 7200) pindex = chainActive.Next(pindex);

    ShowProgress(_("Rescanning..."), 0);
    const double dProgressStart = GuessVerificationProgress(chainParams.TransactionData(), pindex);
    const double dProgressTip = GuessVerificationProgress(chainParams.TransactionData(), chainActive.Tip());
    while (pindex) {
        if (pindex->nHeight % 100 == 0 && dProgressTip - dProgressStart > 0.0) {
            const double dProgress = (GuessVerificationProgress(chainParams.TransactionData(), pindex) - dProgressStart) /
                                     (dProgressTip - dProgressStart) * 100;
            ShowProgress(_("Rescanning..."), std::max(1, std::min(99, static_cast<int>(dProgress))));
        }

        std::string strMiniBlocks;
        const bool fRead = ScanBlock(pindex, strMiniBlocks, [&](const CTransaction& tx, int nPos) {
            AddToWalletIfInvolvingMe(tx, pindex, nPos, fUpdate);
        });
        if (fRead) {
            if (!ret) ret = pindex;
        } else {
            ret = nullptr;
        }

        // The mini blocks the block lists, recorded under the full block.
        if (GetBlockLayout(pindex->nHeight) == BlockLayout::BLOCK3 && strMiniBlocks != "none") {
            for (const uint256& hashMini : ParseMiniBlockList(strMiniBlocks)) {
                CMiniBlockIndex* pindexMini = FindMiniBlockIndex(hashMini);
                if (!pindexMini) continue;
                CBlock3 mini;
                if (!ReadBlockFromDisk(mini, pindexMini, chainParams.Consensus())) continue;
                for (size_t j = 0; j < mini.vtx.size(); j++) {
                    AddToWalletIfInvolvingMe(*mini.vtx[j], pindex, static_cast<int>(j), fUpdate);
                }
            }
        }

        pindex = chainActive.Next(pindex);
        if (pindex && GetTime() >= nNow + 60) {
            nNow = GetTime();
            LogPrintf("Still rescanning. At block %d. Progress=%f\n", pindex->nHeight,
                      GuessVerificationProgress(chainParams.TransactionData(), pindex));
        }
    }
    ShowProgress(_("Rescanning..."), 100);
    return ret;
}

bool CWallet::RewindBestBlockForImport(const CBlockIndex* pindexStart)
{
    LOCK2(cs_main, cs_wallet);
    if (!fFileBacked || !pindexStart) return true;
    CWalletDB walletdb(strWalletFile);
    CBlockLocator locator;
    if (!walletdb.ReadBestBlock(locator)) return true;
    const CBlockIndex* pindexRecorded = FindForkInGlobalIndex(chainActive, locator);
    if (!pindexRecorded || pindexRecorded->nHeight <= pindexStart->nHeight) return true;
    return walletdb.WriteBestBlock(chainActive.GetLocator(pindexStart));
}

CBlockIndex* CWallet::ScanForImport(CBlockIndex* pindexStart, bool fUpdate, std::string& strError)
{
    LOCK2(cs_main, cs_wallet);
    strError.clear();
    // Until the scan has stored what it finds, the recorded best block stays
    // at its start, so that a stop or a refused write leaves the next start
    // to scan these blocks again.
    if (!RewindBestBlockForImport(pindexStart)) {
        fBestBlockFrozen = true;
        strError = strprintf("The wallet file could not be written before the rescan from block %d; restart with "
                             "-rescan to find the transactions of what was imported",
                             pindexStart->nHeight);
    }

    hashFirstUnstoredTx.SetNull();
    CBlockIndex* const pindexScanned = ScanForWalletTransactions(pindexStart, fUpdate);
    if (!hashFirstUnstoredTx.IsNull()) {
        if (strError.empty()) {
            strError = strprintf("The rescan found transaction %s but could not write it to the wallet file; the "
                                 "next start rescans from block %d",
                                 hashFirstUnstoredTx.ToString(), pindexStart ? pindexStart->nHeight : 0);
        }
        hashFirstUnstoredTx.SetNull();
    }
    if (strError.empty() && fFileBacked) SetBestChain(chainActive.GetLocator());
    return pindexScanned;
}

void CWallet::SetBestChain(const CBlockLocator& loc)
{
    if (fBestBlockFrozen) {
        if (!fBestBlockFrozenLogged) {
            fBestBlockFrozenLogged = true;
            LogPrintf("SetBestChain: a wallet transaction could not be written; the best block is not recorded\n");
        }
        return;
    }
    CWalletDB walletdb(strWalletFile);
    if (!walletdb.WriteBestBlock(loc)) LogPrintf("%s: the best block could not be written\n", __func__);
}

void CWallet::UpdatedTransaction(const uint256& hashTx)
{
    LOCK(cs_wallet);
    if (mapWallet.count(hashTx)) NotifyTransactionChanged(this, hashTx, CT_UPDATED);
}

/** Marks a wallet transaction abandoned. */
static void MarkAbandoned(CWalletTx& wtx)
{
    wtx.nIndex = -1;
    wtx.setAbandoned();
    wtx.MarkDirty();
}

bool CWallet::WriteAbandoned(const std::set<uint256>& setHashes)
{
    CWalletDB walletdb(strWalletFile);
    if (!walletdb.StartTxn()) return false;
    for (const uint256& hash : setHashes) {
        CWalletTx wtx = mapWallet.at(hash);
        MarkAbandoned(wtx);
        if (!walletdb.WriteTx(wtx)) {
            walletdb.AbortTxn();
            return false;
        }
    }
    // A commit that fails is aborted whole: none of the records stays.
    return walletdb.CommitTxn();
}

CWallet::AbandonResult CWallet::AbandonTransaction(const uint256& hashTx)
{
    LOCK2(cs_main, cs_wallet);

    const auto it = mapWallet.find(hashTx);
    assert(it != mapWallet.end());
    const CWalletTx& origtx = it->second;
    if (origtx.GetDepthInMainChain() > 0 || origtx.InMempool()) return AbandonResult::NOT_ELIGIBLE;

    std::set<uint256> setToMark;
    WalkDescendants(hashTx, [&](const uint256& hash, CWalletTx& wtx) {
        const int nDepth = wtx.GetDepthInMainChain();
        // Its ancestor is unconfirmed, so it cannot be confirmed.
        assert(nDepth <= 0);
        // A conflicted descendant stays as it is.
        if (nDepth != 0 || wtx.isAbandoned()) return false;
        assert(!wtx.InMempool());
        setToMark.insert(hash);
        return true;
    });

    // Every record is written, or none: the wallet in memory keeps what the
    // file holds, and a later call finds the whole walk to do again. A
    // transaction already abandoned or conflicted needs no write.
    if (fFileBacked && !setToMark.empty() && !WriteAbandoned(setToMark)) {
        LogPrintf("AbandonTransaction: the abandonment of %s could not be written; nothing was abandoned\n",
                  hashTx.ToString());
        return AbandonResult::NOT_WRITTEN;
    }

    // The same walk again: each transaction's state decides as before.
    WalkDescendants(hashTx, [&](const uint256& hash, CWalletTx& wtx) {
        if (!setToMark.count(hash)) return false;
        MarkAbandoned(wtx);
        NotifyTransactionChanged(this, hash, CT_UPDATED);
        return true;
    });
    return AbandonResult::ABANDONED;
}

std::string CWallet::AbandonFailureText(AbandonResult result)
{
    switch (result) {
    case AbandonResult::NOT_ELIGIBLE:
        return "Transaction not eligible for abandonment";
    case AbandonResult::NOT_WRITTEN:
        return NotWrittenToWalletFileText("The abandonment");
    case AbandonResult::ABANDONED:
        break;
    }
    return "";
}

bool CWallet::MarkReplaced(const uint256& originalHash, const uint256& newHash)
{
    LOCK(cs_wallet);
    const auto mi = mapWallet.find(originalHash);
    assert(mi != mapWallet.end());
    CWalletTx& wtx = mi->second;
    assert(wtx.mapValue.count("replaced_by_txid") == 0);
    wtx.mapValue["replaced_by_txid"] = newHash.ToString();

    bool fSuccess = true;
    if (!CWalletDB(strWalletFile).WriteTx(wtx)) {
        LogPrintf("%s: Updating walletdb tx %s failed", __func__, wtx.GetHash().ToString());
        fSuccess = false;
    }
    NotifyTransactionChanged(this, originalHash, CT_UPDATED);
    return fSuccess;
}

bool CWallet::HasWalletSpend(const uint256& txid) const
{
    const auto iter = mapTxSpends.lower_bound(COutPoint(txid, 0));
    return iter != mapTxSpends.end() && iter->first.hash == txid;
}

std::set<uint256> CWallet::GetConflicts(const uint256& txid) const
{
    std::set<uint256> result;
    const auto it = mapWallet.find(txid);
    if (it == mapWallet.end()) return result;
    const CWalletTx& wtx = it->second;
    for (const CTxIn& txin : wtx.tx->vin) {
        // An outpoint spent only by this transaction conflicts with nothing.
        if (mapTxSpends.count(txin.prevout) <= 1) continue;
        const auto range = mapTxSpends.equal_range(txin.prevout);
        for (auto itSpend = range.first; itSpend != range.second; ++itSpend) result.insert(itSpend->second);
    }
    return result;
}

std::set<uint256> CWalletTx::GetConflicts() const
{
    std::set<uint256> result;
    if (pwallet == nullptr) return result;
    result = pwallet->GetConflicts(GetHash());
    result.erase(GetHash());
    return result;
}
