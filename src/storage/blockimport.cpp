// Importing raw block files: the magic scan over a buffered file, the layout
// of each record taken from its parent, acceptance of full and mini blocks,
// and the records that wait for their parent during a reindex.
#include "storage/blockimport.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "storage/blockfileio.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

const uint256 IMPORT_MINI_BLOCK_HASH;

namespace {

const char* const FUNC = "LoadExternalBlockFile";

/** Ring buffer of the reader: twice the largest record. */
const uint64_t IMPORT_BUFFER_BYTES = 2 * static_cast<uint64_t>(MAX_BLOCK_SERIALIZED_SIZE);
/** Bytes behind the read position the reader keeps: one record and its prefix. */
const uint64_t IMPORT_REWIND_BYTES = MAX_BLOCK_SERIALIZED_SIZE + 8;

/** Missing parent's hash → positions of the records waiting for it. Kept for
 *  the whole process so that a reindex finds a child from an earlier file;
 *  used by the import thread only. */
std::multimap<uint256, CDiskBlockPos>& WaitingBlocks()
{
    static std::multimap<uint256, CDiskBlockPos> map;
    return map;
}

/** Which index already holds a block with its data. */
enum class Stored { NONE, FULL, MINI };

/** The state of one call. */
struct ImportRun {
    const CChainParams& chainparams;
    const CDiskBlockPos* dbp;
    int nLoaded = 0;
    int totalLoaded;
    /** Acceptance or activation reported an error state: the import of this file ends. */
    bool fStop = false;
};

/** The layout of the block following the one of hash; false when neither
 *  index knows hash. Caller holds cs_main. */
bool LayoutAfter(const uint256& hash, BlockLayout& layout)
{
    const auto it = mapBlockIndex.find(hash);
    if (it != mapBlockIndex.end()) {
        layout = GetBlockLayout(it->second->nHeight + 1);
        return true;
    }
    if (mapMiniBlockIndex.count(hash)) {
        layout = BlockLayout::BLOCK3;
        return true;
    }
    return false;
}

/** The layout of a record read in order, from its parent; false when the
 *  parent is unknown. */
bool RecordLayout(const ImportRun& run, const CBlockHeader& header, const uint256& hash, BlockLayout& layout)
{
    if (hash == run.chainparams.Consensus().hashGenesisBlock) {
        layout = BlockLayout::BLOCK;
        return true;
    }
    if (hash == IMPORT_MINI_BLOCK_HASH) {
        layout = BlockLayout::BLOCK3;
        return true;
    }
    return LayoutAfter(header.hashPrevBlock, layout);
}

/** The layout the running count chose before the parent decided it: only
 *  for the log lines of a record that failed before its layout was known. */
BlockLayout LayoutOfCount(int totalLoaded)
{
    return totalLoaded < BLOCK2_START_HEIGHT ? BlockLayout::BLOCK : GetBlockLayout(totalLoaded);
}

/** Whether either index already holds the block with its data; nHeight gets
 *  the entry's height (the mini height for a mini entry). */
Stored StoredIn(const uint256& hash, int& nHeight)
{
    const auto it = mapBlockIndex.find(hash);
    if (it != mapBlockIndex.end() && (it->second->nStatus & BLOCK_HAVE_DATA)) {
        nHeight = it->second->nHeight;
        return Stored::FULL;
    }
    const auto itMini = mapMiniBlockIndex.find(hash);
    if (itMini != mapMiniBlockIndex.end() && (itMini->second->nStatus & BLOCK_HAVE_DATA)) {
        nHeight = itMini->second->nHeight;
        return Stored::MINI;
    }
    return Stored::NONE;
}

void LogAlreadyHad(const ImportRun& run, const uint256& hash, Stored stored, int nHeight, BlockLayout layout)
{
    if (hash == run.chainparams.Consensus().hashGenesisBlock) return;
    if (stored == Stored::MINI) {
        if (nHeight % 1000 == 0)
            LogPrint("reindex", "Block Import: already had block %s at height %d\n", hash.ToString(), nHeight);
        LogPrintf("AcceptMiniBlock Block Import: already had block(%s) at height(%d)\n", hash.ToString(), nHeight);
        return;
    }
    if (nHeight % 1000 == 0)
        LogPrint("reindex", "Block Import: already had block %s at height %d\n", hash.ToString(), nHeight);
    if (layout == BlockLayout::BLOCK) return;
    LogPrintf("Block Import: already had block(%s) at height(%d)\n", hash.ToString(), nHeight);
    if (nHeight % 1000 == 0) return;
    int nMiniHeight = 0;
    {
        LOCK(cs_main);
        const auto it = mapMiniBlockIndex.find(hash);
        if (it == mapMiniBlockIndex.end()) return;
        nMiniHeight = it->second->nHeight;
    }
    if (nMiniHeight % 1000 == 0) {
        LogPrint("reindex", "Block Import: already had block %s at height %d\n", hash.ToString(), nMiniHeight);
        LogPrintf("AcceptMiniBlock Block Import: already had block(%s) at height(%d)\n", hash.ToString(), nMiniHeight);
    }
}

/** Full-block acceptance of a decoded block; true when it was accepted. */
template <typename Block>
bool AcceptFull(ImportRun& run, const std::shared_ptr<const Block>& pblock, const uint256& hash, BlockLayout layout)
{
    CValidationState state;
    bool fAccepted;
    {
        LOCK(cs_main);
        fAccepted = AcceptBlock(pblock, hash, state, run.chainparams, nullptr, true, run.dbp, nullptr);
    }
    if (layout == BlockLayout::BLOCK) {
        if (fAccepted) run.nLoaded++;
        run.totalLoaded++;
    } else if (fAccepted) {
        run.nLoaded++;
        run.totalLoaded++;
        LogPrintf("%s: YES AcceptBlock(%s), parent(%s) nLoaded(%d) totalLoaded(%d)\n", FUNC, hash.ToString(),
                  pblock->hashPrevBlock.ToString(), run.nLoaded, run.totalLoaded);
    } else {
        LogPrintf("%s: NO AcceptBlock(%s), parent(%s) state(%s)\n", FUNC, hash.ToString(),
                  pblock->hashPrevBlock.ToString(), state.IsError() ? "true" : "false");
    }
    if (state.IsError()) run.fStop = true;
    return fAccepted;
}

/** Mini-block acceptance of a decoded block; true when it was accepted. */
bool AcceptMini(ImportRun& run, const std::shared_ptr<const CBlock3>& pblock, const uint256& hash)
{
    CValidationState state;
    bool fAccepted;
    {
        LOCK(cs_main);
        fAccepted = AcceptMiniBlock(pblock, state, run.chainparams, nullptr, true, run.dbp, false);
    }
    if (fAccepted) {
        run.nLoaded++;
        run.totalLoaded++;
        LogPrintf("%s: YES AcceptMiniBlock(%s), parent(%s) nLoaded(%d) totalLoaded(%d)\n", FUNC, hash.ToString(),
                  pblock->hashPrevBlock.ToString(), run.nLoaded, run.totalLoaded);
    } else {
        LogPrintf("%s: NO AcceptMiniBlock(%s), parent(%s) state(%s)\n", FUNC, hash.ToString(),
                  pblock->hashPrevBlock.ToString(), state.IsError() ? "true" : "false");
    }
    if (state.IsError()) run.fStop = true;
    return fAccepted;
}

/** Acceptance of a decoded block whose parent is known and that neither
 *  index holds with data. The first two layouts are full blocks. */
template <typename Block>
bool AcceptRecord(ImportRun& run, const std::shared_ptr<const Block>& pblock, const uint256& hash, BlockLayout layout)
{
    return AcceptFull(run, pblock, hash, layout);
}

/** A third-layout block is a mini block when it lists "Empty" (or has the
 *  import's mini hash), else a full one. */
bool AcceptRecord(ImportRun& run, const std::shared_ptr<const CBlock3>& pblock, const uint256& hash, BlockLayout layout)
{
    if (hash == IMPORT_MINI_BLOCK_HASH || pblock->strMiniBlocks == "Empty") return AcceptMini(run, pblock, hash);
    return AcceptFull(run, pblock, hash, layout);
}

/** Routes a block known by its header: skipped when stored, else decoded by
 *  read(layout) and accepted. Returns whether the block is now stored (so
 *  that its waiting children may follow); the genesis block is activated. */
template <typename Reader>
bool HandleKnown(ImportRun& run, const uint256& hash, BlockLayout layout, Reader read)
{
    int nHeight = 0;
    Stored stored;
    {
        LOCK(cs_main);
        stored = StoredIn(hash, nHeight);
    }
    bool fStored = true;
    std::shared_ptr<const CBlock> pgenesis;
    if (stored != Stored::NONE) {
        LogAlreadyHad(run, hash, stored, nHeight, layout);
    } else {
        switch (layout) {
        case BlockLayout::BLOCK: {
            std::shared_ptr<CBlock> pblock = std::make_shared<CBlock>();
            if (!read(*pblock)) return false;
            fStored = AcceptRecord(run, std::shared_ptr<const CBlock>(pblock), hash, layout);
            pgenesis = pblock;
            break;
        }
        case BlockLayout::BLOCK2: {
            std::shared_ptr<CBlock2> pblock = std::make_shared<CBlock2>();
            if (!read(*pblock)) return false;
            fStored = AcceptRecord(run, std::shared_ptr<const CBlock2>(pblock), hash, layout);
            break;
        }
        case BlockLayout::BLOCK3: {
            std::shared_ptr<CBlock3> pblock = std::make_shared<CBlock3>();
            if (!read(*pblock)) return false;
            fStored = AcceptRecord(run, std::shared_ptr<const CBlock3>(pblock), hash, layout);
            break;
        }
        }
        if (run.fStop) return false;
    }
    if (hash == run.chainparams.Consensus().hashGenesisBlock) {
        CValidationState state;
        if (!ActivateBestChain(state, run.chainparams, pgenesis)) {
            run.fStop = true;
            return false;
        }
    }
    return fStored;
}

/** The hash of the block whose data starts at pos; false (after a log line)
 *  when its header cannot be read. */
bool ReadBlockHash(const CDiskBlockPos& pos, uint256& hash)
{
    CAutoFile file(OpenBlockFile(pos, true), STREAM_DISK, CLIENT_VERSION);
    if (file.IsClosed()) return error("%s: OpenBlockFile failed for %s", FUNC, pos.ToString());
    CBlockHeader header;
    try {
        file >> header;
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s at %s", FUNC, e.what(), pos.ToString());
    }
    hash = header.GetHash();
    return true;
}

/** Accepts the records that waited for hash, and theirs in turn. */
void AcceptWaitingChildren(ImportRun& run, const uint256& hash)
{
    std::multimap<uint256, CDiskBlockPos>& waiting = WaitingBlocks();
    std::deque<uint256> queue;
    queue.push_back(hash);
    while (!queue.empty() && !run.fStop) {
        const uint256 head = queue.front();
        queue.pop_front();
        auto range = waiting.equal_range(head);
        while (range.first != range.second) {
            const CDiskBlockPos pos = range.first->second;
            range.first = waiting.erase(range.first);
            BlockLayout layout;
            bool fKnown;
            {
                LOCK(cs_main);
                fKnown = LayoutAfter(head, layout);
            }
            if (!fKnown) continue;
            uint256 hashChild;
            if (!ReadBlockHash(pos, hashChild)) continue;
            LogPrint("reindex", "%s: Processing out of order child %s of %s\n", FUNC, hashChild.ToString(),
                     head.ToString());
            ImportRun runChild{run.chainparams, &pos, run.nLoaded, run.totalLoaded};
            const bool fStored = HandleKnown(runChild, hashChild, layout, [&](auto& block) {
                return ReadBlockFromDisk(block, pos, run.chainparams.Consensus()) && block.GetHash() == hashChild;
            });
            run.nLoaded = runChild.nLoaded;
            run.totalLoaded = runChild.totalLoaded;
            run.fStop = runChild.fStop;
            if (fStored) queue.push_back(hashChild);
            NotifyHeaderTip();
            if (run.fStop) return;
        }
    }
}

} // namespace

void ForgetWaitingBlocksForTest()
{
    WaitingBlocks().clear();
}

int LoadExternalBlockFile(const CChainParams& chainparams, FILE* fileIn, CDiskBlockPos* dbp, int totalLoaded)
{
    const int64_t nStart = GetTimeMillis();
    LogPrintf("%s: isLoadblock: %s, total loaded: %d\n", FUNC, dbp == nullptr ? "true" : "false", totalLoaded);

    if (fileIn == nullptr) return 0;

    ImportRun run{chainparams, dbp, 0, totalLoaded};
    // The blocks go into, and waiting children come back from, the same few block files.
    const CBlockFileScope blockFiles;
    try {
        CBufferedFile blkdat(fileIn, IMPORT_BUFFER_BYTES, IMPORT_REWIND_BYTES, STREAM_DISK, CLIENT_VERSION);
        const CChainParams::MessageStartChars& magic = chainparams.MessageStart();
        uint64_t nRewind = 0;
        while (!blkdat.AtEnd() && !run.fStop) {
            boost::this_thread::interruption_point();

            blkdat.SetReadPosition(nRewind);
            nRewind++;
            blkdat.SetReadLimit();
            unsigned int nSize = 0;
            try {
                // Candidates that are not the whole magic are passed over
                // here; nothing before a candidate is read again, so the
                // buffer may drop it.
                while (true) {
                    blkdat.SkipToByte(static_cast<char>(magic[0]));
                    blkdat.ReleaseRewind();
                    nRewind = blkdat.GetReadPosition() + 1;
                    unsigned char buf[sizeof(magic)];
                    blkdat.read(reinterpret_cast<char*>(buf), sizeof(buf));
                    if (std::memcmp(buf, magic, sizeof(buf)) == 0) break;
                    blkdat.SetReadPosition(nRewind);
                }
                blkdat >> nSize;
            } catch (const std::exception&) {
                break;
            }
            if (nSize < 80 || nSize > MAX_BLOCK_SERIALIZED_SIZE) {
                LogPrintf("%s: MAX_BLOCK_SERIALIZED_SIZE: %d\n", FUNC, MAX_BLOCK_SERIALIZED_SIZE);
                LogPrintf("%s: nSize: %d\n", FUNC, nSize);
                continue;
            }

            BlockLayout layout = LayoutOfCount(run.totalLoaded);
            try {
                const uint64_t nBlockPos = blkdat.GetReadPosition();
                if (dbp) dbp->nPos = static_cast<unsigned int>(nBlockPos);
                blkdat.SetReadLimit(nBlockPos + nSize);
                blkdat.SetReadPosition(nBlockPos);

                CBlockHeader header;
                blkdat >> header;
                const uint256 hash = header.GetHash();
                bool fKnown;
                {
                    LOCK(cs_main);
                    fKnown = RecordLayout(run, header, hash, layout);
                }
                // Records not decoded are passed over by their size, so that a
                // record cut short is reported like any other.
                auto skipRecord = [&]() {
                    char chunk[4096];
                    uint64_t nLeft = nBlockPos + nSize - blkdat.GetReadPosition();
                    while (nLeft > 0) {
                        const size_t n = static_cast<size_t>(std::min<uint64_t>(nLeft, sizeof(chunk)));
                        blkdat.read(chunk, n);
                        nLeft -= n;
                    }
                    nRewind = blkdat.GetReadPosition();
                };
                if (!fKnown) {
                    skipRecord();
                    LogPrint("reindex", "%s: Out of order block %s, parent %s not known\n", FUNC, hash.ToString(),
                             header.hashPrevBlock.ToString());
                    LogPrintf("%s: Out of order block(%s), parent(%s) not known\n", FUNC, hash.ToString(),
                              header.hashPrevBlock.ToString());
                    if (dbp) WaitingBlocks().insert(std::make_pair(header.hashPrevBlock, *dbp));
                    continue;
                }
                bool fDecoded = false;
                HandleKnown(run, hash, layout, [&](auto& block) {
                    blkdat.SetReadPosition(nBlockPos);
                    blkdat >> block;
                    nRewind = blkdat.GetReadPosition();
                    fDecoded = true;
                    return true;
                });
                if (!fDecoded) skipRecord();
                if (run.fStop) break;
                NotifyHeaderTip();
                AcceptWaitingChildren(run, hash);
            } catch (const std::exception& e) {
                const char* strRange = layout == BlockLayout::BLOCK ? "1." : "2.";
                int nHeight;
                {
                    LOCK(cs_main);
                    nHeight = chainActive.Height();
                }
                LogPrintf("%s: %s nHeight: %d\n", FUNC, strRange, nHeight);
                LogPrintf("%s: %s nRewind: %d\n", FUNC, strRange, nRewind);
                LogPrintf("%s: %s nLoaded: %d\n", FUNC, strRange, run.nLoaded);
                LogPrintf("%s: %s Deserialize or I/O error - %s\n", FUNC, strRange, e.what());
            }
        }
    } catch (const std::runtime_error& e) {
        AbortNode(std::string("System error: ") + e.what());
    }
    if (run.nLoaded > 0)
        LogPrintf("Loaded %i blocks from external file in %dms\n", run.nLoaded, GetTimeMillis() - nStart);
    return run.nLoaded;
}
