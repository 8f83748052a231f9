// Disconnecting a full block of any layout from a coins view with its undo
// record, and giving back one spent output. Only the block's transactions are
// used: the layouts differ in nothing here.
#include "validation/validation.h"

#include "base/logging.h"
#include "storage/coins.h"
#include "storage/undo.h"
#include "types/block.h"

namespace {

// Undoes the block from its last transaction to its first. Missing or ill-fitting undo data
// returns false at once, leaving earlier changes in the view. Mere mismatches let the work finish:
// with pfClean they are reported through it and the result is true, without it the result is
// false.
template <typename Block>
bool DisconnectBlockImpl(const Block& block, const CBlockIndex* pindex, CCoinsViewCache& view, bool* pfClean)
{
    assert(pindex->GetBlockHash() == view.GetBestBlock());

    if (pfClean) *pfClean = false;
    bool fClean = true;

    const CDiskBlockPos pos = pindex->GetUndoPos();
    if (pos.IsNull()) return error("DisconnectBlock(): no undo data available");

    CBlockUndo blockUndo;
    if (!UndoReadFromDisk(blockUndo, pos, pindex->pprev ? pindex->pprev->GetBlockHash() : uint256())) {
        return error("DisconnectBlock(): failure reading undo data");
    }
    // The coinbase has no undo entry: a block of 3 transactions needs exactly 2.
    if (blockUndo.vTxUndos.size() + 1 != block.vtx.size()) {
        return error("DisconnectBlock(): block and undo data inconsistent");
    }

    // Backwards, so that a transaction spending an output of an earlier one in this block gives it
    // back before the earlier one is compared and removed.
    for (int i = static_cast<int>(block.vtx.size()) - 1; i >= 0; i--) {
        const CTransaction& tx = *(block.vtx[i]);
        const uint256 hash = tx.GetHash();

        {
            // The braces end this modifier's life before ApplyTxInUndo opens its own on the same
            // view.
            CCoinsModifier outs = view.ModifyCoins(hash);
            outs->ClearUnspendable();

            CCoins outsBlock(tx, pindex->nHeight);
            // A negative version does not survive the coins record's
            // encoding; take the stored one so that it does not count as a mismatch.
            if (outsBlock.nVersion < 0) outs->nVersion = outsBlock.nVersion;
            if (*outs != outsBlock) {
                if (fClean) error("DisconnectBlock(): added transaction mismatch? database corrupted");
                fClean = false;
            }
            outs->Clear();
        }

        if (i > 0) {
            const CTxUndo& txundo = blockUndo.vTxUndos[i - 1];
            if (txundo.vSpentOutputs.size() != tx.vin.size()) {
                return error("DisconnectBlock(): transaction and undo data inconsistent");
            }
            // Also backwards: when several inputs spent the same transaction, the last spend
            // carries its height and version. Applying that first matters, because it clears the
            // record before refilling it.
            for (int j = static_cast<int>(tx.vin.size()) - 1; j >= 0; j--) {
                if (!ApplyTxInUndo(txundo.vSpentOutputs[j], view, tx.vin[j].prevout)) fClean = false;
            }
        }
    }

    view.SetBestBlock(pindex->pprev ? pindex->pprev->GetBlockHash() : uint256());

    if (pfClean) {
        *pfClean = fClean;
        return true;
    }
    return fClean;
}

} // namespace

bool ApplyTxInUndo(const CTxInUndo& undo, CCoinsViewCache& view, const COutPoint& out)
{
    bool fClean = true;

    CCoinsModifier coins = view.ModifyCoins(out.hash);
    // A nonzero height means this spend had emptied the record, so its coinbase flag, height and
    // version are restored from the undo data. Otherwise the record should still have unspent
    // outputs.
    if (undo.nTxHeight != 0) {
        if (!coins->IsPruned()) {
            if (fClean) error("%s: undo data overwriting existing transaction", "ApplyTxInUndo");
            fClean = false;
        }
        coins->Clear();
        coins->fCoinBase = undo.fTxCoinBase;
        coins->nHeight = undo.nTxHeight;
        coins->nVersion = undo.nTxVersion;
    } else if (coins->IsPruned()) {
        if (fClean) error("%s: undo data adding output to missing transaction", "ApplyTxInUndo");
        fClean = false;
    }
    if (coins->IsAvailable(out.n)) {
        if (fClean) error("%s: undo data overwriting existing output", "ApplyTxInUndo");
        fClean = false;
    }
    // Spent outputs at the end may have been trimmed. Giving back output 3 to a record of size 1
    // grows it to 4, with 1 and 2 left null, meaning spent.
    if (coins->vout.size() < out.n + 1) coins->vout.resize(out.n + 1);
    coins->vout[out.n] = undo.spentOutput;

    return fClean;
}

bool DisconnectBlock(const CBlock& block, CValidationState&, const CBlockIndex* pindex, CCoinsViewCache& view, bool* pfClean)
{
    return DisconnectBlockImpl(block, pindex, view, pfClean);
}

bool DisconnectBlock(const CBlock2& block, CValidationState&, const CBlockIndex* pindex, CCoinsViewCache& view, bool* pfClean)
{
    return DisconnectBlockImpl(block, pindex, view, pfClean);
}

bool DisconnectBlock(const CBlock3& block, CValidationState&, const CBlockIndex* pindex, CCoinsViewCache& view, bool* pfClean)
{
    return DisconnectBlockImpl(block, pindex, view, pfClean);
}
