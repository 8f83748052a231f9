// Connecting a full block of any layout to a coins view: the rules that need
// the unspent outputs, the script checks (inline or on the check queue), the
// undo record, the transaction index and the coinbase-id announcement. One
// body serves the three layouts; they differ in the strings that precede the
// transactions and in one log line.
#include "validation/validation.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "base/serialize.h"
#include "base/utiltime.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "storage/undo.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/validationinterface.h"

#include <type_traits>

namespace {

/** Room taken in the rev file beyond the undo data: message start, size and checksum. */
const unsigned int UNDO_RECORD_OVERHEAD = 40;

/** The exempt blocks of the duplicate-id rule. Their hashes are not known for
 *  this chain, so the all-zero hash stands in; no block hash equals it. */
const BIP30Exemptions& DefaultExemptions()
{
    static const BIP30Exemptions exemptions{{91842, uint256()}, {91880, uint256()}};
    return exemptions;
}

// Not owned: the pointer given to SetBIP30ExemptionsForTest is kept as it is, so that table must
// outlive its use. Null selects the default table.
const BIP30Exemptions* pExemptionsForTest = nullptr;

// Height and hash must both match the table. The hash is asked for only after phashBlock is known
// to be set, so an entry without one is not exempt.
bool IsBIP30Exempt(const CBlockIndex* pindex)
{
    const BIP30Exemptions& exemptions = pExemptionsForTest ? *pExemptionsForTest : DefaultExemptions();
    if (!pindex->phashBlock) return false;
    const auto it = exemptions.find(pindex->nHeight);
    return it != exemptions.end() && pindex->GetBlockHash() == it->second;
}

/** The bytes between the header and the first transaction that are not the
 *  transaction count. */
unsigned int LayoutStringsSize(const CBlock&) { return 0; }
unsigned int LayoutStringsSize(const CBlock2& block)
{
    return GetSerializeSize(block.strCertificate, STREAM_DISK, CLIENT_VERSION);
}
unsigned int LayoutStringsSize(const CBlock3& block)
{
    return GetSerializeSize(block.strCertificate, STREAM_DISK, CLIENT_VERSION) +
           GetSerializeSize(block.strMiniBlocks, STREAM_DISK, CLIENT_VERSION);
}

/** The coinbase id of the block last connected by each layout's overload. */
template <typename Block>
uint256& PrevBestCoinBase()
{
    // Each instantiation has its own static, so connecting a block of one layout leaves the ids of
    // the other two alone. It starts as a default-constructed hash.
    static uint256 hash;
    return hash;
}

// Transactions are checked and applied to the view one by one, so each sees the outputs created
// and spent by those before it. Nothing here takes those changes back: after a failure, and after
// a successful fJustCheck run, the view still holds them, and the caller has to discard it. Disk
// writes and the move of the best block come after the last check.
template <typename Block>
bool ConnectBlockImpl(const Block& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                      const CChainParams& chainparams, bool fJustCheck)
{
    assert(pindex);
    const Consensus::Params& consensus = chainparams.Consensus();

    const int64_t nTimeStart = GetTimeMicros();

    // The entry's hash is the block's (its reader or caller made sure): no need
    // to hash the header again for the proof-of-work test.
    const bool fChecked = pindex->phashBlock
                              ? CheckBlock(block, pindex->GetBlockHash(), state, consensus, !fJustCheck, !fJustCheck)
                              : CheckBlock(block, state, consensus, !fJustCheck, !fJustCheck);
    if (!fChecked) {
        return error("%s: Consensus::CheckBlock: %s", "ConnectBlock", FormatStateMessage(state));
    }

    const uint256 hashPrevBlock = pindex->pprev == nullptr ? uint256() : pindex->pprev->GetBlockHash();
    // The view must stand exactly at the parent, or inputs would be looked up in the wrong state.
    // For a block without a parent the expected best block is the null hash.
    assert(hashPrevBlock == view.GetBestBlock());

    // The genesis block only moves the best block: its transactions never reach UpdateCoins, so
    // its outputs are not in the view and cannot be spent, and no undo record is written.
    if ((pindex->phashBlock ? pindex->GetBlockHash() : block.GetHash()) == consensus.hashGenesisBlock) {
        if (!fJustCheck) view.SetBestBlock(pindex->GetBlockHash());
        return true;
    }

    const bool fScriptChecks = ScriptChecksWanted(pindex, consensus);

    const int64_t nTime1 = GetTimeMicros();
    nTimeCheck += nTime1 - nTimeStart;
    LogPrint("bench", "    - Sanity checks: %.2fms [%.2fs]\n", MicrosToMillis(nTime1 - nTimeStart), nTimeCheck * 0.000001);

    const bool fEnforceBIP30 = IsBIP30Enforced(pindex, consensus);
    if (fEnforceBIP30) {
        // This runs before the block's own transactions touch the view, so it compares only with
        // earlier blocks. An id whose outputs are all spent is pruned and may appear again.
        for (const SharedTransaction& tx : block.vtx) {
            const CCoins* coins = view.AccessCoins(tx->GetHash());
            if (coins && !coins->IsPruned()) {
                return state.DoS(100, error("ConnectBlock(): tried to overwrite transaction"), REJECT_INVALID,
                                 "bad-txns-BIP30");
            }
        }
    }

    int nLockTimeFlags = 0;
    const unsigned int flags = GetBlockScriptFlags(pindex, consensus, nLockTimeFlags);

    const int64_t nTime2 = GetTimeMicros();
    nTimeForks += nTime2 - nTime1;
    LogPrint("bench", "    - Fork checks: %.2fms [%.2fs]\n", MicrosToMillis(nTime2 - nTime1), nTimeForks * 0.000001);

    // The queue is used only when scripts are wanted and check threads exist. Without threads
    // CheckInputs gets no vector below and runs the scripts itself.
    CCheckQueueControl<CScriptCheck> control(fScriptChecks && nScriptCheckThreads ? &scriptcheckqueue : nullptr);

    std::vector<int> prevheights;
    int nInputs = 0;
    int64_t nSigOpsCost = 0;
    const unsigned int nCountSize = GetSizeOfCompactSize(block.vtx.size());
    // The offset of the first transaction, counted from the end of the header. A CBlock with 300
    // transactions has a 3-byte count and no strings, so it starts at 3; if the first transaction
    // takes 200 bytes, the second is at 203.
    CDiskTxPos pos(pindex->GetBlockPos(), LayoutStringsSize(block) + nCountSize);
    if constexpr (!std::is_same<Block, CBlock>::value) {
        LogPrintf("%s - GetSizeOfCompactSize(%u)\n", "ConnectBlock", nCountSize);
    }
    std::vector<std::pair<uint256, CDiskTxPos>> vPos;
    vPos.reserve(block.vtx.size());
    CBlockUndo blockundo;
    // One undo entry for each transaction but the first. The test for an empty block keeps the
    // unsigned subtraction from wrapping.
    blockundo.vTxUndos.reserve(block.vtx.empty() ? 0 : block.vtx.size() - 1);
    std::vector<PrecomputedTransactionData> txdata;
    txdata.reserve(block.vtx.size()); // queued checks point into it: it must never reallocate
    for (unsigned int i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = *(block.vtx[i]);

        // The coinbase input is counted too, which is why the log lines below use nInputs - 1.
        nInputs += tx.vin.size();

        if (!tx.IsCoinbaseTx()) {
            // The view already reflects the earlier transactions of this block: spending an output
            // made earlier in it passes, while spending one made later, or one already spent,
            // fails here.
            if (!view.HaveInputs(tx)) {
                return state.DoS(100, error("ConnectBlock(): inputs missing/spent"), REJECT_INVALID,
                                 "bad-txns-inputs-missingorspent");
            }
            prevheights.resize(tx.vin.size());
            // HaveInputs has passed, so each lookup finds its coins. An output made earlier in
            // this block reports this block's own height, as UpdateCoins recorded it.
            for (size_t j = 0; j < tx.vin.size(); j++) prevheights[j] = view.AccessCoins(tx.vin[j].prevout.hash)->nHeight;
            if (!SequenceLocks(tx, nLockTimeFlags, &prevheights, *pindex)) {
                return state.DoS(100, error("%s: contains a non-BIP68-final transaction", "ConnectBlock"), REJECT_INVALID,
                                 "bad-txns-nonfinal");
            }
        }

        // The cost depends on the outputs being spent, so it is taken after HaveInputs and before
        // UpdateCoins removes them. The coinbase counts too, and a total of exactly
        // MAX_BLOCK_SIGOPS_COST is still accepted.
        nSigOpsCost += GetTransactionSigOpCost(tx, view, flags);
        if (nSigOpsCost > MAX_BLOCK_SIGOPS_COST) {
            return state.DoS(100, error("ConnectBlock(): too many sigops"), REJECT_INVALID, "bad-blk-sigops");
        }

        if (!tx.IsCoinbaseTx()) {
            // A coinbase has no scripts to check: its signature hashes are never needed.
            txdata.emplace_back(tx);
            std::vector<CScriptCheck> vChecks;
            if (!CheckInputs(tx, state, view, fScriptChecks, flags, fJustCheck, txdata.back(),
                             nScriptCheckThreads ? &vChecks : nullptr)) {
                return error("ConnectBlock(): CheckInputs on %s failed with %s", tx.GetHash().ToString(),
                             FormatStateMessage(state));
            }
            // Queued checks may still be running when the loop goes on; their verdict is known
            // only at control.Wait() below.
            control.Add(vChecks);
        }

        CTxUndo undoDummy;
        // The coinbase spends nothing, so its undo goes to a dummy that is dropped. Entry i - 1
        // therefore belongs to transaction i, the pairing DisconnectBlock relies on.
        if (i > 0) blockundo.vTxUndos.push_back(CTxUndo());
        UpdateCoins(tx, view, i == 0 ? undoDummy : blockundo.vTxUndos.back(), pindex->nHeight);

        vPos.push_back(std::make_pair(tx.GetHash(), pos));
        pos.nTxByteOffset += ::GetSerializeSize(tx, STREAM_DISK, CLIENT_VERSION);
    }
    const int64_t nTime3 = GetTimeMicros();
    nTimeConnect += nTime3 - nTime2;
    LogPrint("bench", "      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs]\n",
             static_cast<unsigned>(block.vtx.size()), MicrosToMillis(nTime3 - nTime2), MicrosToMillis(nTime3 - nTime2) / block.vtx.size(),
             nInputs <= 1 ? 0 : MicrosToMillis(nTime3 - nTime2) / (nInputs - 1), nTimeConnect * 0.000001);

    // Collects the verdict of the queued scripts. It has to come before the fJustCheck return and
    // the writes below, or a block with a bad script could be reported valid or recorded.
    if (!control.Wait()) return state.DoS(100, false);
    const int64_t nTime4 = GetTimeMicros();
    // Measured from nTime2, so this figure includes the connect time logged above.
    nTimeVerify += nTime4 - nTime2;
    LogPrint("bench", "    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs]\n", nInputs - 1, MicrosToMillis(nTime4 - nTime2),
             nInputs <= 1 ? 0 : MicrosToMillis(nTime4 - nTime2) / (nInputs - 1), nTimeVerify * 0.000001);

    // A test run ends here: no undo or index data is written, the index entry is unchanged and the
    // best block is still the parent.
    if (fJustCheck) return true;

    if (!WriteUndoIfMissing(state, pindex, blockundo, hashPrevBlock, chainparams)) return false;

    if (fTxIndex && !pblocktree->WriteTxIndex(vPos)) return AbortNode(state, "Failed to write transaction index");

    // Moved only after the undo data and the transaction index were written, so a failed write
    // leaves the view's best block at the parent.
    view.SetBestBlock(pindex->GetBlockHash());

    const int64_t nTime5 = GetTimeMicros();
    nTimeIndex += nTime5 - nTime4;
    LogPrint("bench", "    - Index writing: %.2fms [%.2fs]\n", MicrosToMillis(nTime5 - nTime4), nTimeIndex * 0.000001);

    uint256& hashPrevBestCoinBase = PrevBestCoinBase<Block>();
    // Announces the coinbase of the previous block connected through this layout, not of this one.
    // After A and then B, connecting B signals A's coinbase id and stores B's for the next call.
    GetMainSignals().UpdatedTransaction(hashPrevBestCoinBase);
    hashPrevBestCoinBase = block.vtx[0]->GetHash();

    const int64_t nTime6 = GetTimeMicros();
    nTimeCallbacks += nTime6 - nTime5;
    LogPrint("bench", "    - Callbacks: %.2fms [%.2fs]\n", MicrosToMillis(nTime6 - nTime5), nTimeCallbacks * 0.000001);
    return true;
}

} // namespace

// Scripts are skipped only if every condition holds: the assumed-valid block is in the index, this
// block is an ancestor of both it and the best header, that header has the minimum chain work, and
// this block is buried deeply enough. Any doubt returns true.
bool ScriptChecksWanted(const CBlockIndex* pindex, const Consensus::Params& consensus)
{
    if (hashAssumeValid.IsNull()) return true;
    const BlockMap::const_iterator it = mapBlockIndex.find(hashAssumeValid);
    if (it == mapBlockIndex.end() || pindexBestHeader == nullptr) return true;
    // A block above the assumed-valid one, or on another branch, is not its ancestor at that
    // height, so its scripts are checked.
    if (it->second->GetAncestor(pindex->nHeight) != pindex || pindexBestHeader->GetAncestor(pindex->nHeight) != pindex ||
        pindexBestHeader->nChainWork < UintToArith256(consensus.minChainWork))
        return true;
    // The burial is the work between this block and the best header, expressed as time at that
    // header's difficulty. Being exactly at the limit still means checking.
    return GetBlockProofEquivalentTime(*pindexBestHeader, *pindex, *pindexBestHeader, consensus) <= ASSUME_VALID_BURIAL;
}

bool IsBIP30Enforced(const CBlockIndex* pindex, const Consensus::Params& consensus)
{
    if (IsBIP30Exempt(pindex)) return false;
    // The ancestor is sought from the parent. With nBIP34Height 1000, blocks up to 1000 find none
    // and are checked; from 1001 the check is dropped, provided the block at 1000 has the expected
    // hash.
    const CBlockIndex* pindexBIP34height = pindex->pprev ? pindex->pprev->GetAncestor(consensus.nBIP34Height) : nullptr;
    return !pindexBIP34height || !(pindexBIP34height->GetBlockHash() == consensus.hashBIP34Block);
}

// P2SH goes by block time, the next two rules by height including the named block itself, and the
// last two by the state of the parent.
unsigned int GetBlockScriptFlags(const CBlockIndex* pindex, const Consensus::Params& consensus, int& nLockTimeFlags)
{
    unsigned int flags = 0;
    nLockTimeFlags = 0;
    if (pindex->GetBlockTime() >= P2SH_SWITCH_TIME) flags |= SCRIPT_VERIFY_P2SH;
    if (pindex->nHeight >= consensus.nBIP66Height) flags |= SCRIPT_VERIFY_STRICT_DER;
    if (pindex->nHeight >= consensus.nBIP65Height) flags |= SCRIPT_VERIFY_LOCKTIME_OPCODE;
    if (VersionBitsState(pindex->pprev, consensus, Consensus::DEPLOYMENT_CSV, versionbitscache) == THRESHOLD_ACTIVE) {
        flags |= SCRIPT_VERIFY_SEQUENCE_OPCODE;
        // Set together with the script flag, so the opcode and the SequenceLocks test in
        // ConnectBlock start at the same block.
        nLockTimeFlags |= LOCKTIME_VERIFY_SEQUENCE;
    }
    if (IsWitnessEnabled(pindex->pprev, consensus)) {
        flags |= SCRIPT_VERIFY_WITNESS;
        flags |= SCRIPT_VERIFY_ZERO_DUMMY;
    }
    return flags;
}

bool WriteUndoIfMissing(CValidationState& state, CBlockIndex* pindex, const CBlockUndo& blockundo,
                        const uint256& hashPrevBlock, const CChainParams& chainparams)
{
    bool fWroteUndo = false;
    // A block that was connected before and then disconnected still has its undo position, so its
    // record is not written a second time.
    if (pindex->GetUndoPos().IsNull()) {
        CDiskBlockPos undoPos;
        // The undo record is placed by the block's own file number. A record of 1000 bytes asks
        // for 1040.
        if (!FindUndoPos(state, pindex->nFile, undoPos,
                         ::GetSerializeSize(blockundo, STREAM_DISK, CLIENT_VERSION) + UNDO_RECORD_OVERHEAD)) {
            return error("ConnectBlock(): FindUndoPos failed");
        }
        // The parent's hash goes in with the record; DisconnectBlock must pass the same hash to
        // read it back.
        if (!UndoWriteToDisk(blockundo, undoPos, hashPrevBlock, chainparams.MessageStart())) {
            return AbortNode(state, "Failed to write undo data");
        }
        // The position and the status flag are set only after a successful write, so the entry
        // never names a record that failed to be written.
        pindex->nUndoPos = undoPos.nPos;
        pindex->nStatus |= BLOCK_HAVE_UNDO;
        fWroteUndo = true;
    }
    if (fWroteUndo || !pindex->IsValid(BLOCK_VALID_SCRIPTS)) {
        pindex->RaiseValidity(BLOCK_VALID_SCRIPTS);
        // Marks the entry for the next FlushStateToDisk; until then the new position and validity
        // exist only in memory.
        setDirtyBlockIndex.insert(pindex);
    }
    return true;
}

const BIP30Exemptions& DefaultBIP30Exemptions() { return DefaultExemptions(); }

void SetBIP30ExemptionsForTest(const BIP30Exemptions* pExemptions) { pExemptionsForTest = pExemptions; }

bool ConnectBlock(const CBlock& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                  const CChainParams& chainparams, bool fJustCheck)
{
    return ConnectBlockImpl(block, state, pindex, view, chainparams, fJustCheck);
}

bool ConnectBlock(const CBlock2& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                  const CChainParams& chainparams, bool fJustCheck)
{
    return ConnectBlockImpl(block, state, pindex, view, chainparams, fJustCheck);
}

bool ConnectBlock(const CBlock3& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                  const CChainParams& chainparams, bool fJustCheck)
{
    return ConnectBlockImpl(block, state, pindex, view, chainparams, fJustCheck);
}
