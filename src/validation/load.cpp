// Loading the block index at start-up from "index" and "miniindex",
// creating the genesis block on an empty data directory, and forgetting the
// whole index before a new load.
#include "validation/validation.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

/** Reads the block-file statistics of one block-tree database into the file
 *  table: its last-file number (when it has one) replaces the current one and
 *  sets the table's size, every record it holds replaces the one read before,
 *  and records beyond the last file are appended while they follow on. False
 *  when the stored last-file number cannot name a file. */
bool LoadBlockFileInfo(CBlockTreeDB& db)
{
    int nLastFile = 0;
    if (db.ReadLastBlockFile(nLastFile)) {
        if (nLastFile < 0 || nLastFile == std::numeric_limits<int>::max())
            return error("%s: invalid last block file %d", "LoadBlockIndexDB", nLastFile);
        nLastBlockFile = nLastFile;
        vinfoBlockFile.resize(nLastBlockFile + 1);
    } else if (vinfoBlockFile.size() <= static_cast<size_t>(nLastBlockFile)) {
        vinfoBlockFile.resize(nLastBlockFile + 1);
    }
    LogPrintf("%s: last block file = %i\n", "LoadBlockIndexDB", nLastBlockFile);
    for (int nFile = 0; nFile <= nLastBlockFile; nFile++) {
        CBlockFileInfo info;
        if (db.ReadBlockFileInfo(nFile, info)) vinfoBlockFile[nFile] = info;
    }
    LogPrintf("%s: last block file info: %s\n", "LoadBlockIndexDB", vinfoBlockFile[nLastBlockFile].ToString());
    for (int nFile = nLastBlockFile + 1; true; nFile++) {
        CBlockFileInfo info;
        if (!db.ReadBlockFileInfo(nFile, info)) break;
        if (nFile < static_cast<int>(vinfoBlockFile.size()))
            vinfoBlockFile[nFile] = info;
        else
            vinfoBlockFile.push_back(info);
    }
    return true;
}

/** InsertBlockIndex, keeping each entry it makes in vCreated. */
CBlockIndex* InsertBlockIndexNoting(const uint256& hash, std::vector<CBlockIndex*>& vCreated)
{
    const size_t nBefore = mapBlockIndex.size();
    CBlockIndex* pindex = InsertBlockIndex(hash);
    if (mapBlockIndex.size() != nBefore) vCreated.push_back(pindex);
    return pindex;
}

bool LoadBlockIndexDB(const CChainParams& chainparams)
{
    // The script-check threads are idle until blocks are connected: their
    // cores read the records meanwhile.
    const int nThreads = std::max(0, nScriptCheckThreads) + 1;
    // The entries the load makes, in the order made: a walk over them touches
    // memory far less at random than one over the map's nodes.
    std::vector<CBlockIndex*> vCreated;
    const size_t nBefore = mapBlockIndex.size();
    // Sized once rather than grown step by step while the records go in.
    mapBlockIndex.reserve(nBefore + pblocktree->EstimateBlockIndexRecords());
    const auto insert = [&vCreated](const uint256& hash) { return InsertBlockIndexNoting(hash, vCreated); };
    if (!pblocktree->LoadBlockIndexGuts(insert, nThreads)) return false;
    if (!pminiblocktree->LoadMiniBlockIndexGuts(InsertMiniBlockIndex, insert, nThreads)) return false;
    boost::this_thread::interruption_point();

    miniChainActive.SetTip(FindHighestMiniBlockIndex());

    std::vector<std::pair<int, CBlockIndex*>> vSortedByHeight;
    vSortedByHeight.reserve(mapBlockIndex.size());
    if (nBefore == 0 && vCreated.size() == mapBlockIndex.size()) {
        for (CBlockIndex* pindex : vCreated) vSortedByHeight.emplace_back(pindex->nHeight, pindex);
    } else {
        for (const auto& item : mapBlockIndex) vSortedByHeight.emplace_back(item.second->nHeight, item.second);
    }
    std::vector<CBlockIndex*>().swap(vCreated);
    std::sort(vSortedByHeight.begin(), vSortedByHeight.end());
    // Entries lie scattered in memory: fetch a few ahead of the walk.
    const size_t nPrefetch = 8;
    std::set<int> setBlkDataFiles;
    int nFileLast = -1;
    for (size_t i = 0; i < vSortedByHeight.size(); i++) {
        if (i + nPrefetch < vSortedByHeight.size()) __builtin_prefetch(vSortedByHeight[i + nPrefetch].second);
        CBlockIndex* pindex = vSortedByHeight[i].second;
        // Every walk over the index (skip pointers, the active chain's slots)
        // relies on heights that follow the links; a record that breaks this
        // is damage, and the load fails before anything walks it.
        const int64_t nHeightExpected = pindex->pprev ? int64_t{pindex->pprev->nHeight} + 1 : 0;
        if (pindex->nHeight != nHeightExpected)
            return error("%s: block %s at height %d does not follow its predecessor", "LoadBlockIndexDB",
                         pindex->GetBlockHash().ToString(), pindex->nHeight);
        pindex->nChainWork = (pindex->pprev ? pindex->pprev->nChainWork : arith_uint256(0)) + GetBlockProof(*pindex);
        pindex->nTimeMax = pindex->pprev ? std::max(pindex->pprev->nTimeMax, pindex->nTime) : pindex->nTime;
        if (pindex->nTx > 0) {
            if (pindex->pprev) {
                if (pindex->pprev->nChainTx) {
                    pindex->nChainTx = pindex->pprev->nChainTx + pindex->nTx;
                } else {
                    pindex->nChainTx = 0;
                    mapBlocksUnlinked.insert(std::make_pair(pindex->pprev, pindex));
                }
            } else {
                pindex->nChainTx = pindex->nTx;
            }
        }
        // Candidates mostly come in rising order: the hint makes those inserts constant-time.
        if (!(pindex->nStatus & BLOCK_FAILED_MASK) && pindex->IsValid(BLOCK_VALID_TRANSACTIONS) &&
            (pindex->nChainTx || pindex->pprev == nullptr))
            setBlockIndexCandidates.insert(setBlockIndexCandidates.end(), pindex);
        if ((pindex->nStatus & BLOCK_FAILED_MASK) &&
            (!pindexBestInvalid || pindex->nChainWork > pindexBestInvalid->nChainWork))
            pindexBestInvalid = pindex;
        if (pindex->pprev) pindex->BuildSkip();
        if (pindex->IsValid(BLOCK_VALID_TREE) &&
            (pindexBestHeader == nullptr || CBlockIndexWorkComparator()(pindexBestHeader, pindex)))
            pindexBestHeader = pindex;
        if ((pindex->nStatus & BLOCK_HAVE_DATA) && pindex->nFile != nFileLast) {
            setBlkDataFiles.insert(pindex->nFile);
            nFileLast = pindex->nFile;
        }
    }

    {
        LOCK(cs_LastBlockFile);
        if (!LoadBlockFileInfo(*pblocktree)) return false;
        // "miniindex" is written first by every flush, so its statistics are never the older.
        if (!LoadBlockFileInfo(*pminiblocktree)) return false;
    }

    LogPrintf("Checking all blk files are present...\n");
    for (const int nFile : setBlkDataFiles) {
        CDiskBlockPos pos(nFile, 0);
        FILE* file = OpenBlockFile(pos, true);
        if (file == nullptr) return false;
        fclose(file);
    }

    bool fPruned = false;
    pblocktree->ReadFlag("prunedblockfiles", fPruned);
    pminiblocktree->ReadFlag("prunedblockfiles", fPruned);
    fHavePruned = fPruned;
    if (fHavePruned) LogPrintf("LoadBlockIndexDB(): Block files have previously been pruned\n");

    // A reindex marker in either database means a reindex was under way.
    bool fReindexIndex = false;
    bool fReindexMini = false;
    pblocktree->ReadReindexing(fReindexIndex);
    pminiblocktree->ReadReindexing(fReindexMini);
    if (fReindexIndex || fReindexMini) fReindex = true;

    bool fTxIndexRead = fTxIndex;
    pblocktree->ReadFlag("txindex", fTxIndexRead);
    pminiblocktree->ReadFlag("txindex", fTxIndexRead);
    fTxIndex = fTxIndexRead;
    LogPrintf("%s: transaction index %s\n", "LoadBlockIndexDB", fTxIndex ? "enabled" : "disabled");

    const auto it = mapBlockIndex.find(pcoinsTip->GetBestBlock());
    if (it == mapBlockIndex.end()) return true;
    chainActive.SetTip(it->second);
    PruneBlockIndexCandidates();
    LogPrintf("%s: hashBestChain=%s height=%d date=%s progress=%f\n", "LoadBlockIndexDB",
              chainActive.Tip()->GetBlockHash().ToString(), chainActive.Height(),
              DateTimeStrFormat("%Y-%m-%d %H:%M:%S", chainActive.Tip()->GetBlockTime()),
              GuessVerificationProgress(chainparams.TransactionData(), chainActive.Tip()));
    return true;
}

} // namespace

bool LoadBlockIndex(const CChainParams& chainparams)
{
    if (fReindex) return true;
    return LoadBlockIndexDB(chainparams);
}

bool InitBlockIndex(const CChainParams& chainparams)
{
    LOCK(cs_main);
    if (chainActive.Genesis() != nullptr) return true;

    fTxIndex = GetBoolArg("-txindex", false);
    pblocktree->WriteFlag("txindex", fTxIndex);
    pminiblocktree->WriteFlag("txindex", fTxIndex);
    LogPrintf("Initializing databases...\n");

    if (!fReindex) {
        try {
            const CBlock& block = chainparams.Genesis();
            const unsigned int nBlockSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
            CDiskBlockPos blockPos;
            CValidationState state;
            if (!FindBlockPos(state, blockPos, nBlockSize + 8, 0, block.GetBlockTime()))
                return error("LoadBlockIndex(): FindBlockPos failed");
            if (!WriteBlockToDisk(block, blockPos, chainparams.MessageStart()))
                return error("LoadBlockIndex(): writing genesis block to disk failed");
            CBlockIndex* pindex = AddToBlockIndex(block);
            if (!ReceivedBlockTransactions(block, state, pindex, blockPos))
                return error("LoadBlockIndex(): genesis block not accepted");
            return FlushStateToDisk(state, FlushStateMode::ALWAYS);
        } catch (const std::runtime_error& e) {
            return error("LoadBlockIndex(): failed to initialize block database: %s", e.what());
        }
    }
    return true;
}

void UnloadBlockIndex()
{
    LOCK(cs_main);
    setBlockIndexCandidates.clear();
    chainActive.SetTip(nullptr);
    pindexBestInvalid = nullptr;
    pindexBestHeader = nullptr;
    // The fork record points into the index freed below.
    pindexBestForkTip = nullptr;
    pindexBestForkBase = nullptr;
    mempool.clear();
    mapBlocksUnlinked.clear();
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.clear();
        nLastBlockFile = 0;
        setDirtyFileInfo.clear();
    }
    {
        LOCK(cs_nBlockSequenceId);
        nBlockSequenceId = 1;
    }
    setDirtyBlockIndex.clear();
    setDirtyMiniBlockIndex.clear();
    versionbitscache.Clear();
    warningcache.Clear();
    for (auto& entry : mapBlockIndex) delete entry.second;
    mapBlockIndex.clear();
    // FindMiniBlockIndex may have entered one entry under a second hash.
    std::set<CMiniBlockIndex*> setMini;
    for (auto& entry : mapMiniBlockIndex) setMini.insert(entry.second);
    for (CMiniBlockIndex* pindex : setMini) delete pindex;
    mapMiniBlockIndex.clear();
    miniChainActive.SetTip(nullptr);
    pindexMiniBestHeader = nullptr;
    fHavePruned = false;
}
