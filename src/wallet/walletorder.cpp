// The wallet transactions in memory: the loader's door into mapWallet, the
// spends and order indexes, renumbering old files, conflicts and lookups.
#include "wallet/wallet.h"

#include "validation/chain.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <map>
#include <set>
#include <vector>

bool CWallet::LoadToWallet(const CWalletTx& wtxIn, std::set<uint256>* psetToWrite)
{
    return LoadToWallet(CWalletTx(wtxIn), psetToWrite);
}

bool CWallet::LoadToWallet(CWalletTx&& wtxIn, std::set<uint256>* psetToWrite, CWalletLoadBatch* pbatch)
{
    const uint256 hash = wtxIn.GetHash();

    // The file holds its transactions in the order of their ids, the order of
    // mapWallet: each usually goes in at the end, found without a search.
    CWalletTx& wtx = mapWallet.insert_or_assign(mapWallet.end(), hash, std::move(wtxIn))->second;
    wtx.BindWallet(this);
    if (pbatch) {
        pbatch->vOrdered.emplace_back(wtx.nOrderPos, TxPair(&wtx, nullptr));
        if (!pbatch->fAnyConflicted && wtx.nIndex == -1 && !wtx.hashUnset()) {
            // From here on, lookups read the spends index: it catches up.
            pbatch->fAnyConflicted = true;
            for (const auto& spend : pbatch->vSpends) AddToSpends(spend.first, spend.second);
            pbatch->vSpends.clear();
        }
        if (!pbatch->fAnyConflicted) {
            // The same entries, in the same order, only later.
            if (!wtx.IsCoinBase()) {
                for (const CTxIn& txin : wtx.tx->vin) pbatch->vSpends.emplace_back(txin.prevout, hash);
            }
            return true;
        }
    } else {
        wtxOrdered.insert(std::make_pair(wtx.nOrderPos, TxPair(&wtx, nullptr)));
    }
    AddToSpends(wtx);
    for (const CTxIn& txin : wtx.tx->vin) {
        // An id above the highest in the map is not in it: no search (the
        // loader's map grows at its end, so this spares it half of them).
        if (mapWallet.rbegin()->first < txin.prevout.hash) continue;
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it == mapWallet.end()) continue;
        const CWalletTx& prevtx = it->second;
        // A spend of a conflicted transaction conflicts with the same block.
        if (prevtx.nIndex == -1 && !prevtx.hashUnset()) MarkConflicted(prevtx.hashBlock, hash, psetToWrite);
    }
    return true;
}

void CWallet::FinishLoadBatch(CWalletLoadBatch& batch)
{
    for (const auto& spend : batch.vSpends) AddToSpends(spend.first, spend.second);
    batch.vSpends.clear();
    // Sorted, equal positions keeping the order they came in, each entry goes
    // in at the end without a search.
    std::stable_sort(batch.vOrdered.begin(), batch.vOrdered.end(),
                     [](const std::pair<int64_t, TxPair>& a, const std::pair<int64_t, TxPair>& b) {
                         return a.first < b.first;
                     });
    for (const auto& item : batch.vOrdered) wtxOrdered.emplace_hint(wtxOrdered.end(), item);
    batch.vOrdered.clear();
}

void CWallet::AddToSpends(const COutPoint& outpoint, const uint256& wtxid)
{
    const auto it = mapTxSpends.insert(std::make_pair(outpoint, wtxid));
    // Equal keys sit side by side: a lone spender has no one to share with.
    const bool fShared = (it != mapTxSpends.begin() && std::prev(it)->first == outpoint) ||
                         (std::next(it) != mapTxSpends.end() && std::next(it)->first == outpoint);
    if (fShared) SyncMetaData(mapTxSpends.equal_range(outpoint));
}

void CWallet::AddToSpends(const uint256& wtxid)
{
    const auto it = mapWallet.find(wtxid);
    assert(it != mapWallet.end());
    AddToSpends(it->second);
}

void CWallet::AddToSpends(const CWalletTx& thisTx)
{
    if (thisTx.IsCoinBase()) return;
    for (const CTxIn& txin : thisTx.tx->vin) AddToSpends(txin.prevout, thisTx.GetHash());
}

void CWallet::SyncMetaData(std::pair<TxSpends::iterator, TxSpends::iterator> range)
{
    // A single spender has no one to share with.
    if (range.first == range.second || std::next(range.first) == range.second) return;
    // The oldest spender (the smallest order position, the first met on a tie)
    // is the one whose metadata the others take.
    int64_t nMinOrderPos = std::numeric_limits<int64_t>::max();
    const CWalletTx* copyFrom = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx* wtx = &mapWallet.at(it->second);
        if (wtx->nOrderPos < nMinOrderPos) {
            nMinOrderPos = wtx->nOrderPos;
            copyFrom = wtx;
        }
    }
    if (!copyFrom) return;
    for (auto it = range.first; it != range.second; ++it) {
        CWalletTx* copyTo = &mapWallet.at(it->second);
        if (copyFrom == copyTo) continue;
        // A real double spend keeps its own metadata.
        if (!copyFrom->IsEquivalentTo(*copyTo)) continue;
        copyTo->mapValue = copyFrom->mapValue;
        copyTo->vOrderForm = copyFrom->vOrderForm;
        copyTo->nTimeSmart = copyFrom->nTimeSmart;
        copyTo->fFromMe = copyFrom->fFromMe;
        copyTo->strFromAccount = copyFrom->strFromAccount;
    }
}

int64_t CWallet::IncOrderPosNext(CWalletDB* pwalletdb)
{
    const int64_t nRet = nOrderPosNext++;
    if (!fFileBacked) return nRet;
    if (pwalletdb) {
        pwalletdb->WriteOrderPosNext(nOrderPosNext);
    } else {
        CWalletDB(strWalletFile).WriteOrderPosNext(nOrderPosNext);
    }
    return nRet;
}

WalletLoadResult CWallet::ReorderTransactions()
{
    LOCK(cs_wallet);
    CWalletDB walletdb(strWalletFile);

    // Every transaction by its time received, then the entries of the
    // account "" by their time; a stable sort keeps that order on equal times.
    std::list<CAccountingEntry> acentries;
    walletdb.ListAccountCreditDebit("", acentries);
    std::vector<std::pair<int64_t, TxPair>> vItems;
    for (auto& item : mapWallet) vItems.emplace_back(item.second.nTimeReceived, TxPair(&item.second, nullptr));
    for (CAccountingEntry& entry : acentries) vItems.emplace_back(entry.nTime, TxPair(nullptr, &entry));
    std::stable_sort(vItems.begin(), vItems.end(),
                     [](const std::pair<int64_t, TxPair>& a, const std::pair<int64_t, TxPair>& b) {
                         return a.first < b.first;
                     });

    nOrderPosNext = 0;
    std::vector<int64_t> nOrderPosOffsets;
    for (const auto& item : vItems) {
        CWalletTx* const pwtx = item.second.first;
        CAccountingEntry* const pacentry = item.second.second;
        int64_t& nOrderPos = pwtx ? pwtx->nOrderPos : pacentry->nOrderPos;

        if (nOrderPos == -1) {
            nOrderPos = nOrderPosNext++;
            nOrderPosOffsets.push_back(nOrderPos);
        } else {
            int64_t nOrderPosOff = 0;
            for (const int64_t nOffsetStart : nOrderPosOffsets) {
                if (nOrderPos >= nOffsetStart) ++nOrderPosOff;
            }
            nOrderPos += nOrderPosOff;
            nOrderPosNext = std::max(nOrderPosNext, nOrderPos + 1);
            if (!nOrderPosOff) continue;
        }
        const bool fWritten =
            pwtx ? walletdb.WriteTx(*pwtx) : walletdb.WriteAccountingEntry(pacentry->nEntryNo, *pacentry);
        if (!fWritten) return LOAD_FAILED;
    }
    walletdb.WriteOrderPosNext(nOrderPosNext);
    return LOAD_OK;
}

void CWallet::MarkDirty()
{
    LOCK(cs_wallet);
    for (auto& item : mapWallet) item.second.MarkDirty();
}

const CWalletTx* CWallet::GetWalletTx(const uint256& hash) const
{
    LOCK(cs_wallet);
    const auto it = mapWallet.find(hash);
    if (it == mapWallet.end()) return nullptr;
    return &it->second;
}

bool CWallet::LoadDestData(const CTxDestination& dest, const std::string& key, const std::string& value)
{
    mapAddressBook[dest].destdata.insert(std::make_pair(key, value));
    return true;
}

void CWallet::WalkDescendants(const uint256& hashTx, const std::function<bool(const uint256&, CWalletTx&)>& fnMark)
{
    std::set<uint256> todo;
    std::set<uint256> done;
    todo.insert(hashTx);
    while (!todo.empty()) {
        const uint256 now = *todo.begin();
        todo.erase(now);
        done.insert(now);
        const auto itWtx = mapWallet.find(now);
        assert(itWtx != mapWallet.end());
        CWalletTx& wtx = itWtx->second;
        if (!fnMark(now, wtx)) continue;
        for (auto iter = mapTxSpends.lower_bound(COutPoint(now, 0));
             iter != mapTxSpends.end() && iter->first.hash == now; ++iter) {
            if (!done.count(iter->second)) todo.insert(iter->second);
        }
        // Its inputs' spent-ness changed.
        for (const CTxIn& txin : wtx.tx->vin) {
            const auto itPrev = mapWallet.find(txin.prevout.hash);
            if (itPrev != mapWallet.end()) itPrev->second.MarkDirty();
        }
    }
}

void CWallet::MarkConflicted(const uint256& hashBlock, const uint256& hashTx, std::set<uint256>* psetToWrite)
{
    LOCK2(cs_main, cs_wallet);

    int conflictconfirms = 0;
    const auto mi = mapBlockIndex.find(hashBlock);
    if (mi == mapBlockIndex.end() || !mi->second) return;
    CBlockIndex* pindex = mi->second;
    // Not on the active chain yet (during a reindex, say): nothing to mark.
    if (!chainActive.Contains(pindex)) return;
    conflictconfirms = -(chainActive.Height() + 1 - pindex->nHeight);

    std::unique_ptr<CWalletDB> pwalletdb;
    if (!psetToWrite) pwalletdb = std::make_unique<CWalletDB>(strWalletFile, "r+", false);

    WalkDescendants(hashTx, [&](const uint256& hash, CWalletTx& wtx) {
        // A transaction conflicted more deeply already stays as it is.
        if (conflictconfirms >= wtx.GetDepthInMainChain()) return false;
        wtx.nIndex = -1;
        wtx.hashBlock = hashBlock;
        wtx.MarkDirty();
        if (psetToWrite) {
            psetToWrite->insert(hash);
        } else {
            pwalletdb->WriteTx(wtx);
        }
        return true;
    });
}
