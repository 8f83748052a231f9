// Mini-block acceptance: a mini header is checked against the parent full
// block it names (whose mini-block list may exempt it from the proof of work)
// and indexed on the mini tip; a mini block is then stored in the block files
// and its transactions recorded. Nothing here connects a mini block or moves
// the mini tip. Callers hold cs_main, except for ProcessNewBlockHeaders.
#include "validation/validation.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "validation/layouts.h"

#include <exception>
#include <stdexcept>

// Always returns at least one piece and keeps empty ones: "a|b|" gives "a", "b" and an empty
// string, and an empty text gives one empty piece.
std::vector<std::string> SplitMiniBlockList(const std::string& strMiniBlocks)
{
    std::vector<std::string> vPieces;
    size_t nStart = 0;
    while (true) {
        const size_t nBar = strMiniBlocks.find('|', nStart);
        if (nBar == std::string::npos) {
            vPieces.push_back(strMiniBlocks.substr(nStart));
            return vPieces;
        }
        vPieces.push_back(strMiniBlocks.substr(nStart, nBar - nStart));
        nStart = nBar + 1;
    }
}

// Pieces are compared whole, so a hash with a space beside it does not count as listed.
bool IsMiniBlockListed(const std::string& strMiniBlocks, const uint256& hash)
{
    const std::string strHash = hash.GetHex();
    for (const std::string& strPiece : SplitMiniBlockList(strMiniBlocks)) {
        if (strPiece == strHash) return true;
    }
    return false;
}

namespace {

// Returns the existing entry for a known header; otherwise it checks the header against its parent
// and adds it to the index. The hash of the genesis block skips both the lookup result and the
// checks.
bool AcceptMiniBlockHeader(const CBlockHeader& block, CValidationState& state, const CChainParams& chainparams,
                           CMiniBlockIndex** ppindex)
{
    const char* const func = "AcceptMiniBlockHeader";
    const uint256 hash = block.GetHash();
    const auto known = mapMiniBlockIndex.find(hash);
    LogPrintf("AcceptBlockHeader() hashGenesisBlock Before OK!\n");

    if (hash != chainparams.Consensus().hashGenesisBlock) {
        if (known != mapMiniBlockIndex.end()) {
            CMiniBlockIndex* pindex = known->second;
            // Handed out before the status test, so the caller receives the entry even when the
            // call fails because the block is marked invalid.
            if (ppindex) *ppindex = pindex;
            if (pindex->nStatus & BLOCK_FAILED_MASK)
                return state.Invalid(error("%s: block %s is marked invalid", func, hash.ToString()), 0, "duplicate");
            return true;
        }

        // The parent is sought among the full blocks, so a mini block cannot name another mini
        // block as its parent. An unknown parent scores 10, a parent known to be invalid 100.
        const auto parent = mapBlockIndex.find(block.hashPrevBlock);
        if (parent == mapBlockIndex.end())
            return state.DoS(10, error("%s: prev block not found", func), 0, "bad-prevblk");
        const CBlockIndex* pindexPrev = parent->second;
        if (pindexPrev->nStatus & BLOCK_FAILED_MASK)
            return state.DoS(100, error("%s: prev block invalid", func), REJECT_INVALID, "bad-prevblk");

        // The list of mini blocks is read from the stored parent, so a header is refused when its
        // parent's block data cannot be read.
        CBlock3 blockPrev;
        if (!ReadBlockFromDisk(blockPrev, pindexPrev, chainparams.Consensus()))
            return state.Invalid(error("%s: previous block %s is marked invalid", func, block.hashPrevBlock.ToString()),
                                 0, "not-found");
        LogPrintf("AcceptBlockHeader(block.hashPrevBlock)=%s OK!\n", block.hashPrevBlock.ToString());
        LogPrintf("AcceptBlockHeader(blockprev.hash)=%s OK!\n", blockPrev.GetHash().ToString());

        // A block the parent lists was vouched for by the parent's miner:
        // only an exact lower-case match of its hash counts.
        const std::string strHash = hash.GetHex();
        for (const std::string& strPiece : SplitMiniBlockList(blockPrev.strMiniBlocks)) {
            LogPrintf("AcceptBlockHeader(mb)=%s OK!\n", strPiece);
            LogPrintf("AcceptBlockHeader(hash)=%s OK!\n", strHash);
        }
        // Being listed only clears this flag; CheckBlockHeader still runs.
        const bool fCheckPOW = !IsMiniBlockListed(blockPrev.strMiniBlocks, hash);
        LogPrintf("AcceptBlockHeader(fCheckPOW)=%s OK!\n", fCheckPOW ? "true" : "false");

        if (!CheckBlockHeader(block, state, chainparams.Consensus(), fCheckPOW))
            return error("%s: Consensus::CheckBlockHeader: %s, %s", func, hash.ToString(), FormatStateMessage(state));
        LogPrintf("%s: Consensus::CheckBlockHeader: %s, %s\n", func, hash.ToString(), FormatStateMessage(state));
    }

    CMiniBlockIndex* pindex = AddToMiniBlockIndex(block);
    if (pindex == nullptr) return false;
    LogPrintf("%s: AddToMiniBlockIndex: %d\n", func, pindex->nHeight);
    if (ppindex) *ppindex = pindex;
    LogPrintf("%s: AddToMiniBlockIndex 2: %d\n", func, pindex->nHeight);
    return true;
}

} // namespace

// Holds cs_main for the whole batch and stops at the first refusal; headers accepted before it
// stay indexed. ppindex is written only when all pass, and then names the last one, so an empty
// batch leaves it alone.
bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, CValidationState& state,
                            const CChainParams& chainparams, const CMiniBlockIndex** ppindex)
{
    LOCK(cs_main);
    CMiniBlockIndex* pindex = nullptr;
    for (const CBlockHeader& header : headers) {
        if (!AcceptMiniBlockHeader(header, state, chainparams, &pindex)) return false;
    }
    if (ppindex && pindex) *ppindex = pindex;
    return true;
}

// Records where the block lies and adds its transactions to the parent's counts. With a parent at
// nTx 5 and nChainTx 100, a mini block of 3 gets nChainTx 103 and leaves the parent at 8 and 103;
// a second one of 2 then gets 105. Each call adds again, so a repeated call for the same block
// would count it twice.
bool ReceivedBlockTransactions(const CBlock3& block, CValidationState&, CMiniBlockIndex* pindexNew,
                               const CDiskBlockPos& pos)
{
    pindexNew->nTx = static_cast<unsigned int>(block.vtx.size());
    // Remains zero when there is no parent or the parent's own chain count is still zero.
    pindexNew->nChainTx = 0;
    pindexNew->nFile = pos.nFile;
    pindexNew->nDataPos = pos.nPos;
    pindexNew->nUndoPos = 0;
    pindexNew->nStatus |= BLOCK_HAVE_DATA;
    pindexNew->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    // Marks the entry so that the changed fields are written with a later flush.
    setDirtyMiniBlockIndex.insert(pindexNew);

    CBlockIndex* pindexParent = pindexNew->pprev;
    if (pindexParent != nullptr && pindexParent->nChainTx != 0) {
        const unsigned int nChainTx = pindexParent->nChainTx;
        pindexNew->nChainTx = nChainTx + pindexNew->nTx;
        pindexParent->nTx += pindexNew->nTx;
        pindexParent->nChainTx = nChainTx + pindexNew->nTx;
        // The parent's counts changed: they must reach "index" with the next flush.
        setDirtyBlockIndex.insert(pindexParent);
    }
    return true;
}

bool AcceptMiniBlock(const std::shared_ptr<const CBlock3>& pblock, CValidationState& state,
                     const CChainParams& chainparams, CMiniBlockIndex** ppindex, bool, const CDiskBlockPos* dbp, bool)
{
    const CBlock3& block = *pblock;
    LogPrintf("AcceptMiniBlock() AssertLockHeld\n");

    CMiniBlockIndex* pindexDummy = nullptr;
    // Refers to the caller's pointer if there is one and to a local otherwise, so the code below
    // can use pindex either way and the caller sees the entry even if a later step fails.
    CMiniBlockIndex*& pindex = ppindex ? *ppindex : pindexDummy;
    try {
        // On success pindex has been set, which the height lookup below relies on.
        if (!AcceptMiniBlockHeader(block, state, chainparams, &pindex)) return false;
    } catch (const std::exception&) {
        LogPrintf("AcceptMiniBlockHeader() error\n");
        return false;
    }

    const int nHeight = pindex->nHeight;
    LogPrintf("AcceptMiniBlockHeader() nHeight (%d)\n", nHeight);

    try {
        const unsigned int nBlockSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
        CDiskBlockPos blockPos;
        // A given position means the block already lies in the block files, so the empty-string
        // test and the write are skipped and FindBlockPos is told that the place is known.
        if (dbp != nullptr) blockPos = *dbp;
        // Tested before any space is reserved: a refused block must not grow the block files.
        if (dbp == nullptr && HasEmptyStrings(block)) {
            LogPrintf("AcceptBlock(): Certificate EMPTY\n");
            return error("AcceptBlock(): Certificate EMPTY");
        }
        if (!FindBlockPos(state, blockPos, nBlockSize + 8, nHeight, block.GetBlockTime(), dbp != nullptr)) {
            LogPrintf("AcceptMiniBlock(): FindBlockPos failed\n");
            return error("AcceptMiniBlock(): FindBlockPos failed");
        }
        // Written before ReceivedBlockTransactions sets BLOCK_HAVE_DATA, so that the index does
        // not claim data which failed to reach the disk.
        if (dbp == nullptr && !WriteBlockToDisk(block, blockPos, chainparams.MessageStart())) {
            LogPrintf("Failed to write block\n");
            // A failed write is a fault of this node and not of the block, hence the abort instead
            // of a score for the sender.
            return AbortNode(state, "Failed to write block");
        }
        if (!ReceivedBlockTransactions(block, state, pindex, blockPos)) {
            LogPrintf("AcceptMiniBlock(): ReceivedBlockTransactions failed\n");
            return error("AcceptMiniBlock(): ReceivedBlockTransactions failed");
        }
        if (fCheckForPruning) FlushStateToDisk(state, FlushStateMode::NONE);
    } catch (const std::runtime_error& e) {
        return AbortNode(state, std::string("System error: ") + e.what());
    }
    return true;
}
