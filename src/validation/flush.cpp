// Flushing the chain state: by mode, cache size and elapsed time, the dirty
// block-file statistics and index entries go to "index" and "miniindex" and
// the coins cache to the chain-state database; pruning is decided and the
// pruned files deleted once both indexes stopped naming them.
#include "validation/validation.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/prune.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "validation/validationinterface.h"

#include <algorithm>
#include <cassert>

namespace {

const int64_t HOUR_MICROS = 3600LL * 1000000;
const int64_t DAY_MICROS = 24 * HOUR_MICROS;
const char* const BLOCK_TREE_WRITE_FAILED = "Failed to write to block index database";

int64_t (*g_flush_clock)() = nullptr;
bool (*g_batch_failure)(const CBlockTreeDB& db) = nullptr;

// The three time stamps of the flush, in microseconds; 0 until the first call.
int64_t nLastWrite = 0;
int64_t nLastFlush = 0;
int64_t nLastSetChain = 0;

/** Files chosen for pruning whose deletion waits for both indexes to be
 *  written; kept over a failed write so that the next write deletes them. */
std::set<int> setFilesToUnlink;

/** One synchronous block-tree batch; false when it failed (a database error
 *  is logged with its text). */
template <typename Entry>
bool WriteBlockTree(CBlockTreeDB& db, const std::vector<std::pair<int, const CBlockFileInfo*>>& vFiles,
                    const std::vector<const Entry*>& vEntries)
{
    if (g_batch_failure && g_batch_failure(db)) return false;
    try {
        return db.WriteBatchSync(vFiles, nLastBlockFile, vEntries);
    } catch (const dbwrapper_error& e) {
        LogPrintf("%s: %s\n", "FlushStateToDisk", e.what());
        return false;
    }
}

} // namespace

FlushDecision DecideFlush(FlushStateMode mode, bool fFlushForPrune, int64_t nNow, int64_t nLastWriteIn,
                          int64_t nLastFlushIn, size_t nCoinCacheBudget, int64_t nMaxMempoolMB, size_t nMempoolUsage,
                          size_t nCoinsCacheUsage)
{
    const int64_t nMempoolSpare = std::max<int64_t>(nMaxMempoolMB * 1000000 - static_cast<int64_t>(nMempoolUsage), 0);
    const int64_t nTotalSpace = static_cast<int64_t>(nCoinCacheBudget) + nMempoolSpare;
    const int64_t nCache = static_cast<int64_t>(nCoinsCacheUsage);
    FlushDecision d;
    d.fCacheLarge = mode == FlushStateMode::PERIODIC &&
                    nCache > std::max<int64_t>(nTotalSpace * 9 / 10, nTotalSpace - 100 * 1024 * 1024);
    d.fCacheCritical = mode == FlushStateMode::IF_NEEDED && nCache > nTotalSpace;
    d.fPeriodicWrite = mode == FlushStateMode::PERIODIC && nNow > nLastWriteIn + HOUR_MICROS;
    d.fPeriodicFlush = mode == FlushStateMode::PERIODIC && nNow > nLastFlushIn + DAY_MICROS;
    d.fFullFlush =
        mode == FlushStateMode::ALWAYS || d.fCacheLarge || d.fCacheCritical || d.fPeriodicFlush || fFlushForPrune;
    return d;
}

bool FlushStateToDisk(CValidationState& state, FlushStateMode mode, int nManualPruneHeight)
{
    const size_t nMempoolUsage = mempool.DynamicMemoryUsage();
    const CChainParams& chainparams = Params();
    LOCK2(cs_main, cs_LastBlockFile);
    try {
        if (fPruneMode && !fReindex && (fCheckForPruning || nManualPruneHeight > 0)) {
            std::set<int> setChosen;
            if (nManualPruneHeight > 0) {
                FindFilesToPruneManual(setChosen, nManualPruneHeight);
            } else {
                FindFilesToPrune(setChosen, chainparams.PruneStartHeight());
                fCheckForPruning = false;
            }
            if (!setChosen.empty()) {
                setFilesToUnlink.insert(setChosen.begin(), setChosen.end());
                if (!fHavePruned) {
                    if (!pblocktree->WriteFlag("prunedblockfiles", true) ||
                        !pminiblocktree->WriteFlag("prunedblockfiles", true))
                        return AbortNode(state, BLOCK_TREE_WRITE_FAILED);
                    fHavePruned = true;
                }
            }
        }
        const bool fFlushForPrune = !setFilesToUnlink.empty();

        const int64_t nNow = g_flush_clock ? g_flush_clock() : GetTimeMicros();
        if (nLastWrite == 0) nLastWrite = nNow;
        if (nLastFlush == 0) nLastFlush = nNow;
        if (nLastSetChain == 0) nLastSetChain = nNow;

        const FlushDecision d =
            DecideFlush(mode, fFlushForPrune, nNow, nLastWrite, nLastFlush, nCoinCacheUsage,
                        GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE), nMempoolUsage, pcoinsTip->DynamicMemoryUsage());

        if (d.fFullFlush || d.fPeriodicWrite) {
            if (!CheckDiskSpace(0)) return state.Error("out of disk space");
            // Nothing may name block data before that data is on disk.
            if (!FlushBlockFile()) return AbortNode(state, "Failed to flush block file");

            std::vector<std::pair<int, const CBlockFileInfo*>> vFiles;
            vFiles.reserve(setDirtyFileInfo.size());
            for (const int nFile : setDirtyFileInfo) vFiles.emplace_back(nFile, &vinfoBlockFile[nFile]);
            const std::vector<const CBlockIndex*> vBlocks(setDirtyBlockIndex.begin(), setDirtyBlockIndex.end());
            const std::vector<const CMiniBlockIndex*> vMiniBlocks(setDirtyMiniBlockIndex.begin(),
                                                                  setDirtyMiniBlockIndex.end());

            // The loader prefers the statistics of "miniindex": they go first,
            // so that they are never older than those of "index". Each dirty
            // set is emptied only once its batch is written.
            if (!WriteBlockTree(*pminiblocktree, vFiles, std::vector<const CMiniBlockIndex*>()))
                return AbortNode(state, BLOCK_TREE_WRITE_FAILED);
            if (!WriteBlockTree(*pblocktree, vFiles, vBlocks)) return AbortNode(state, BLOCK_TREE_WRITE_FAILED);
            setDirtyBlockIndex.clear();
            if (!WriteBlockTree(*pminiblocktree, vFiles, vMiniBlocks)) return AbortNode(state, BLOCK_TREE_WRITE_FAILED);
            setDirtyMiniBlockIndex.clear();
            setDirtyFileInfo.clear();

            if (!setFilesToUnlink.empty()) {
                UnlinkPrunedFiles(setFilesToUnlink);
                setFilesToUnlink.clear();
            }
            nLastWrite = nNow;
        }

        if (d.fFullFlush) {
            // A block connected into the cache whose own flush then failed
            // stays in it, although the tip never moved: after a fatal stop
            // only coins of the active tip may reach the disk.
            const uint256 hashTip = chainActive.Tip() ? chainActive.Tip()->GetBlockHash() : uint256();
            if (FatalStopRequested() && pcoinsTip->GetBestBlock() != hashTip) {
                LogPrintf("%s: coins of block %s, beyond the active tip %s, are not written after the fatal stop\n",
                          "FlushStateToDisk", pcoinsTip->GetBestBlock().ToString(), hashTip.ToString());
                return state.Error("coins ahead of the active chain");
            }
            if (!CheckDiskSpace(512 * static_cast<uint64_t>(pcoinsTip->GetCacheSize())))
                return state.Error("out of disk space");
            if (!pcoinsTip->Flush()) return AbortNode(state, "Failed to write to coin database");
            nLastFlush = nNow;
        }

        if (d.fFullFlush || ((mode == FlushStateMode::ALWAYS || mode == FlushStateMode::PERIODIC) &&
                             nNow > nLastSetChain + HOUR_MICROS)) {
            GetMainSignals().SetBestChain(chainActive.GetLocator());
            nLastSetChain = nNow;
        }
    } catch (const std::runtime_error& e) {
        return AbortNode(state, std::string("System error while flushing: ") + e.what());
    }
    return true;
}

void FlushStateToDisk()
{
    CValidationState state;
    FlushStateToDisk(state, FlushStateMode::ALWAYS);
}

void SetFlushClockForTest(int64_t (*clock)())
{
    g_flush_clock = clock;
}

void ResetFlushTimesForTest()
{
    LOCK(cs_main);
    nLastWrite = 0;
    nLastFlush = 0;
    nLastSetChain = 0;
    setFilesToUnlink.clear();
}

void SetBlockTreeBatchFailureForTest(bool (*fail)(const CBlockTreeDB& db))
{
    g_batch_failure = fail;
}
