/*
 * Selects block files to drop, strips every trace of them from the in-memory indexes, and deletes
 * them from disk as a separate step. Both selectors walk the file table in ascending order, hand
 * each chosen file to PruneOneBlockFile at once, and collect its number in the caller's set. That
 * set is what UnlinkPrunedFiles later works from, once the changed entries have been written. The
 * two entry points at the end only start a flush, inside which the choice is made.
 */
#include "storage/prune.h"

#include "base/fs.h"
#include "base/logging.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>

void FindFilesToPrune(std::set<int>& setFilesToPrune, uint64_t nPruneAfterHeight)
{
    LOCK2(cs_main, cs_LastBlockFile);
    if (chainActive.Tip() == nullptr || nPruneTarget == 0) return;
    if (static_cast<uint64_t>(chainActive.Tip()->nHeight) <= nPruneAfterHeight) return;

    const unsigned int nLastBlockWeCanPrune = chainActive.Tip()->nHeight - PRUNE_KEEP_DEPTH;
    uint64_t nCurrentUsage = CalculateCurrentUsage();
    const uint64_t nBuffer = PRUNE_BUFFER_BYTES;
    int nCount = 0;
    if (nCurrentUsage + nBuffer >= nPruneTarget) {
        // The file numbered nLastBlockFile stays out of the loop, however old its blocks are.
        for (int fileNumber = 0; fileNumber < nLastBlockFile; fileNumber++) {
            const CBlockFileInfo& info = vinfoBlockFile[fileNumber];
            if (info.nBlockBytes == 0) continue;
            // Checked again before each file, so no more go than needed. With a target of 1000 MiB
            // and the 17 MiB buffer, pruning starts at a usage of 983 MiB and stops once it is
            // below that.
            if (nCurrentUsage + nBuffer < nPruneTarget) break;
            if (info.nHighestHeight > nLastBlockWeCanPrune) continue;
            // Must be summed before PruneOneBlockFile, which zeroes the very entry that info
            // refers to; afterwards the usage would not go down.
            const uint64_t nBytesToPrune = info.nBlockBytes + uint64_t{info.nUndoBytes};
            PruneOneBlockFile(fileNumber);
            setFilesToPrune.insert(fileNumber);
            nCurrentUsage -= nBytesToPrune;
            nCount++;
        }
    }
    LogPrint("prune", "Prune: target=%dMiB actual=%dMiB diff=%dMiB max_prune_height=%d removed %d blk/rev pairs\n",
             nPruneTarget / 1024 / 1024, nCurrentUsage / 1024 / 1024,
             (static_cast<int64_t>(nPruneTarget) - static_cast<int64_t>(nCurrentUsage)) / 1024 / 1024,
             nLastBlockWeCanPrune, nCount);
}

void FindFilesToPruneManual(std::set<int>& setFilesToPrune, int nManualPruneHeight)
{
    assert(fPruneMode && nManualPruneHeight > 0);
    LOCK2(cs_main, cs_LastBlockFile);
    if (chainActive.Tip() == nullptr) return;

    // Compared as signed numbers: a chain shorter than the kept depth has
    // nothing to prune, rather than everything up to the requested height.
    const int64_t nLastBlockWeCanPrune =
        std::min<int64_t>(nManualPruneHeight, int64_t{chainActive.Tip()->nHeight} - PRUNE_KEEP_DEPTH);
    int nCount = 0;
    for (int fileNumber = 0; fileNumber < nLastBlockFile && nLastBlockWeCanPrune >= 0; fileNumber++) {
        const CBlockFileInfo& info = vinfoBlockFile[fileNumber];
        if (info.nBlockBytes == 0 || int64_t{info.nHighestHeight} > nLastBlockWeCanPrune) continue;
        PruneOneBlockFile(fileNumber);
        setFilesToPrune.insert(fileNumber);
        nCount++;
    }
    LogPrintf("Prune (Manual): prune_height=%d removed %d blk/rev pairs\n", nLastBlockWeCanPrune, nCount);
}

void PruneOneBlockFile(int fileNumber)
{
    for (const auto& entry : mapBlockIndex) {
        CBlockIndex* pindex = entry.second;
        if (pindex->nFile != fileNumber) continue;
        pindex->nStatus &= ~BLOCK_HAVE_MASK;
        // Zero is also a real file number, so the cleared status bits, not nFile, tell that the
        // data is gone.
        pindex->nFile = 0;
        pindex->nDataPos = 0;
        pindex->nUndoPos = 0;
        setDirtyBlockIndex.insert(pindex);

        // A block whose data is gone no longer waits for its parent.
        auto range = mapBlocksUnlinked.equal_range(pindex->pprev);
        // Several blocks can wait under one parent, so only the pair naming this block is erased;
        // erase returns the next iterator.
        while (range.first != range.second) {
            if (range.first->second == pindex) {
                range.first = mapBlocksUnlinked.erase(range.first);
            } else {
                ++range.first;
            }
        }
    }
    // Mini blocks share the blk files: their entries must stop naming it too.
    for (const auto& entry : mapMiniBlockIndex) {
        CMiniBlockIndex* pindex = entry.second;
        if (pindex->nFile != fileNumber) continue;
        pindex->nStatus &= ~BLOCK_HAVE_MASK;
        pindex->nFile = 0;
        pindex->nDataPos = 0;
        pindex->nUndoPos = 0;
        setDirtyMiniBlockIndex.insert(pindex);
    }
    // The zeroed nBlockBytes makes later selections skip this file.
    vinfoBlockFile[fileNumber].SetNull();
    setDirtyFileInfo.insert(fileNumber);
}

void UnlinkPrunedFiles(const std::set<int>& setFilesToPrune)
{
    for (const int fileNumber : setFilesToPrune) {
        const CDiskBlockPos pos(fileNumber, 0);
        // No kept descriptor may hold the files' space past their removal.
        ForgetBlockFiles(fileNumber);
        // If this throws, the rev file and all higher-numbered pairs stay on disk.
        fs::remove(GetBlockPosFilename(pos, "blk"));
        fs::remove(GetBlockPosFilename(pos, "rev"));
        LogPrintf("Prune: %s deleted blk/rev (%05u)\n", "UnlinkPrunedFiles", static_cast<unsigned int>(fileNumber));
    }
}

void PruneAndFlush()
{
    CValidationState state;
    {
        // Released before the flush, where the selectors take cs_main first; holding it across
        // would reverse the lock order.
        LOCK(cs_LastBlockFile);
        fCheckForPruning = true;
    }
    FlushStateToDisk(state, FlushStateMode::NONE);
}

void PruneBlockFilesManual(int nManualPruneHeight)
{
    CValidationState state;
    FlushStateToDisk(state, FlushStateMode::NONE, nManualPruneHeight);
}
