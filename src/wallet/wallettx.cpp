/*
 * Ties a wallet record to the chain and merges or compares such records. SetMerkleBranch stores
 * only a block hash and a position; depth is worked out from them on each call against the current
 * active chain, so a reorganisation changes it without touching the record. Maturity builds on
 * that depth.
 */
#include "wallet/wallettx.h"

#include "validation/chain.h"
#include "validation/validation.h"

#include <algorithm>

const uint256 CMerkleTx::ABANDON_HASH(uint256S("0000000000000000000000000000000000000000000000000000000000000001"));

const SharedTransaction& CMerkleTx::EmptyTransaction()
{
    // Built on the first call, so static objects in other source files can already use it while
    // they are initialised.
    static const SharedTransaction txEmpty = MakeSharedTransaction(CMutableTransaction());
    return txEmpty;
}

int64_t ReadOrderPos(const mapValue_t& mapValue)
{
    const auto it = mapValue.find("n");
    if (it == mapValue.end()) return -1;
    return ReadOrderPos(it->second);
}

void WriteOrderPos(int64_t nOrderPos, mapValue_t& mapValue)
{
    // An "n" already in the map is left as it was.
    if (nOrderPos == -1) return;
    mapValue["n"] = std::to_string(nOrderPos);
}

void CMerkleTx::SetMerkleBranch(const CBlockIndex* pindex, int posInBlock)
{
    hashBlock = pindex->GetBlockHash();
    nIndex = posInBlock;
}

int CMerkleTx::GetDepthInMainChain(const CBlockIndex*& pindexRet) const
{
    if (hashUnset()) return 0;

    const auto mi = mapBlockIndex.find(hashBlock);
    if (mi == mapBlockIndex.end()) return 0;
    CBlockIndex* pindex = mi->second;
    if (!pindex || pindex->nHeight < 0 || !chainActive.Contains(pindex)) return 0;

    pindexRet = pindex;
    // With the tip at height 500, a block at 498 gives 3, or -3 for a transaction conflicted with
    // it.
    const int nDepth = chainActive.Height() - pindex->nHeight + 1;
    return nIndex == -1 ? -nDepth : nDepth;
}

int CMerkleTx::GetBlocksToMaturity() const
{
    // Depth 1 leaves 100 blocks to wait, depth 101 none; depth 0 gives 101.
    if (!IsCoinBase()) return 0;
    // Spendable once 100 blocks were built on top of the coinbase's block.
    return std::max(0, 101 - GetDepthInMainChain());
}

bool CMerkleTx::AcceptToMemoryPool(const CAmount& nAbsurdFee, CValidationState& state)
{
    return ::AcceptToMemoryPool(mempool, state, tx, true, nullptr, nullptr, false, nAbsurdFee);
}

int64_t CWalletTx::GetTxTime() const
{
    return nTimeSmart ? nTimeSmart : nTimeReceived;
}

void CWalletTx::TakeZappedMetadata(const CWalletTx& wtxKept)
{
    // insert skips keys already present, so this record's newer values win.
    mapValue.insert(wtxKept.mapValue.begin(), wtxKept.mapValue.end());
    if (vOrderForm.empty()) vOrderForm = wtxKept.vOrderForm;
    if (strFromAccount.empty()) strFromAccount = wtxKept.strFromAccount;
    fFromMe = fFromMe || wtxKept.fFromMe;
    nTimeReceived = wtxKept.nTimeReceived;
    nTimeSmart = wtxKept.nTimeSmart;
    nOrderPos = wtxKept.nOrderPos;
}

bool CWalletTx::IsEquivalentTo(const CWalletTx& other) const
{
    CMutableTransaction tx1(*tx);
    CMutableTransaction tx2(*other.tx);
    // Blanked on copies only; the records keep their signatures.
    for (auto& txin : tx1.vin) txin.scriptSig = CScript();
    for (auto& txin : tx2.vin) txin.scriptSig = CScript();
    return CTransaction(tx1).GetHash() == CTransaction(tx2).GetHash();
}
