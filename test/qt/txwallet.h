// Hand-made wallet transactions for the history's tests: own keys, and
// wallet transactions placed at a chosen depth of the active chain with a
// chosen receive time and request count, put straight into the wallet's map
// (no notice, no memory pool). Either over a wallet in memory on an
// index-only regtest chain, or over a running node's wallet (walletfixture.h).
// One per process at a time; GUI thread only.
#ifndef TAVRIN_TEST_QT_TXWALLET_H
#define TAVRIN_TEST_QT_TXWALLET_H

#include "base/random.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/transaction.h"
#include "util/indextree.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace test {

class TxWallet
{
public:
    /** A chain of nHeight + 1 entries made the active chain, and an empty wallet in memory. */
    explicit TxWallet(int nHeight) : pOwned(new CWallet()), wallet(*pOwned), tree(new IndexTree(true))
    {
        SelectParams(CBaseChainParams::REGTEST);
        tip = tree->Extend(nullptr, nHeight + 1);
        IndexTree::Activate(tip);
    }

    /** Over a wallet and the active chain of a running node. */
    explicit TxWallet(CWallet& walletIn) : wallet(walletIn) {}

private:
    std::unique_ptr<CWallet> pOwned;

public:
    CWallet& wallet;

    /** A new own key; its key-hash script. */
    CScript NewKeyScript()
    {
        CKey key;
        key.MakeNewKey(true);
        LOCK(wallet.cs_wallet);
        wallet.AddKeyPubKey(key, key.GetPubKey());
        return GetScriptForDestination(key.GetPubKey().GetID());
    }

    /** A key-hash script of a key that is not the wallet's. */
    static CScript ForeignScript()
    {
        CKey key;
        key.MakeNewKey(true);
        return GetScriptForDestination(key.GetPubKey().GetID());
    }

    /** An outpoint no wallet transaction has. */
    static COutPoint ForeignOutpoint()
    {
        return COutPoint(GetRandHash(), 0);
    }

    /** Adds the transaction at nDepth (> 0 in the block that many below the
     *  tip, < 0 conflicting with it, 0 in no block), received nAge seconds
     *  ago. When nRequests is not -1 it is the request count of the
     *  transaction and of its block (which a coinbase, or a confirmed
     *  transaction nobody asked for, reports instead). */
    CWalletTx& Add(const CMutableTransaction& mtx, int nDepth, int64_t nAge = 0, int nRequests = -1,
                   const mapValue_t& mapValue = mapValue_t())
    {
        CWalletTx wtx(&wallet, MakeSharedTransaction(mtx));
        wtx.mapValue = mapValue;
        wtx.nTimeReceived = static_cast<unsigned int>(GetAdjustedTime() - nAge);
        Place(wtx, nDepth);
        const uint256 hash = wtx.GetHash();
        LOCK2(cs_main, wallet.cs_wallet);
        wallet.LoadToWallet(wtx);
        if (nRequests != -1) {
            wallet.mapRequestCount[hash] = nRequests;
            if (nDepth != 0) wallet.mapRequestCount[wtx.hashBlock] = nRequests;
        }
        CWalletTx& added = wallet.mapWallet.at(hash);
        wallet.MarkDirty();
        return added;
    }

    /** Takes the transaction out of the wallet's map and indexes, unannounced. */
    void Remove(const uint256& hash)
    {
        LOCK2(cs_main, wallet.cs_wallet);
        const auto mi = wallet.mapWallet.find(hash);
        if (mi == wallet.mapWallet.end()) return;
        for (auto it = wallet.mapTxSpends.begin(); it != wallet.mapTxSpends.end();) {
            it = it->second == hash ? wallet.mapTxSpends.erase(it) : std::next(it);
        }
        for (auto it = wallet.wtxOrdered.begin(); it != wallet.wtxOrdered.end();) {
            it = it->second.first == &mi->second ? wallet.wtxOrdered.erase(it) : std::next(it);
        }
        wallet.mapRequestCount.erase(hash);
        wallet.mapWallet.erase(mi);
        wallet.MarkDirty();
    }

    /** Sets the block of the transaction for nDepth, as Add does. */
    void Place(CWalletTx& wtx, int nDepth)
    {
        LOCK(cs_main);
        if (nDepth == 0) {
            wtx.hashBlock.SetNull();
            wtx.nIndex = -1;
        } else {
            const int nAbs = nDepth > 0 ? nDepth : -nDepth;
            wtx.hashBlock = chainActive[chainActive.Height() - nAbs + 1]->GetBlockHash();
            wtx.nIndex = nDepth > 0 ? 1 : -1;
        }
        wtx.MarkDirty();
    }

    /** n more entries on the tip of the index-only chain. */
    void Mine(int n)
    {
        tip = tree->Extend(tip, n);
        IndexTree::Activate(tip);
    }

private:
    std::unique_ptr<IndexTree> tree;
    CBlockIndex* tip = nullptr;
};

/** A transaction spending the outpoints into the outputs, not final before
 *  nLockTime when that is not 0. */
inline CMutableTransaction MakeTx(const std::vector<COutPoint>& vIn, const std::vector<CTxOut>& vOut,
                                  uint32_t nLockTime = 0)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    for (const COutPoint& prevout : vIn) {
        mtx.vin.emplace_back(prevout, CScript() << OP_1);
        if (nLockTime) mtx.vin.back().nSequence = 0;
    }
    mtx.vout = vOut;
    mtx.nLockTime = nLockTime;
    return mtx;
}

/** A coinbase at the height paying the outputs. */
inline CMutableTransaction MakeCoinbaseTx(int nHeight, const std::vector<CTxOut>& vOut)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(), CScript() << nHeight << OP_0);
    mtx.vout = vOut;
    return mtx;
}

} // namespace test

#endif
