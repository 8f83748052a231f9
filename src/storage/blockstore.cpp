#include "storage/blockstore.h"

#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "storage/blockfileio.h"
#include "types/crypto/common.h"
#include "validation/chain.h"
#include "validation/pow.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

CCriticalSection cs_LastBlockFile;
std::vector<CBlockFileInfo> vinfoBlockFile;
int nLastBlockFile = 0;
std::set<int> setDirtyFileInfo;
std::set<int> setUncommittedFiles;

namespace {

uint64_t QueryFreeSpace(const fs::path& path)
{
    return fs::space(path).available;
}

FreeSpaceQuery g_free_space_query = QueryFreeSpace;
FileCommitFunction g_file_commit = FileCommit;
DirectorySyncFunction g_directory_sync = SyncDirectory;

/** Grows the table so that file n has an entry. */
void EnsureFileInfo(int nFile)
{
    assert(nFile >= 0);
    if (vinfoBlockFile.size() <= static_cast<size_t>(nFile)) vinfoBlockFile.resize(nFile + 1);
}

/** The bytes pre-allocated at nPos for a record growing a file's used size
 *  from nPos to nNewSize: up to the end of the chunk it ends in when it
 *  crosses into a new chunk, else none. */
uint64_t ChunkGrowth(unsigned int nPos, uint64_t nNewSize, uint64_t nChunkBytes)
{
    const uint64_t nOldChunks = (nPos + nChunkBytes - 1) / nChunkBytes;
    const uint64_t nNewChunks = (nNewSize + nChunkBytes - 1) / nChunkBytes;
    if (nNewChunks <= nOldChunks) return 0;
    // Offsets are 32-bit: a file never needs room beyond the last of them.
    return std::min<uint64_t>(nNewChunks * nChunkBytes, std::numeric_limits<uint32_t>::max()) - nPos;
}

/** Where a block record of nRecordBytes appended now goes: the current file
 *  or, when it does not fit there, the first later one it fits in. */
CDiskBlockPos NextBlockPos(unsigned int nRecordBytes)
{
    // A record that does not fit an empty file would walk over new files for ever.
    assert(nRecordBytes < MAX_BLOCK_FILE_BYTES);
    const auto UsedBytes = [](int nFile) {
        return static_cast<size_t>(nFile) < vinfoBlockFile.size() ? vinfoBlockFile[nFile].nBlockBytes : 0u;
    };
    int nFile = nLastBlockFile;
    while (UsedBytes(nFile) + nRecordBytes >= MAX_BLOCK_FILE_BYTES) nFile++;
    return CDiskBlockPos(nFile, UsedBytes(nFile));
}

/** The folder itself or, while it is yet to be made (the blocks folder
 *  is made with its first file), the nearest existing one above it: the
 *  disk it will be made on. */
fs::path ExistingFolderOf(const fs::path& dir)
{
    boost::system::error_code ec;
    fs::path path = dir;
    while (!fs::exists(path, ec) && path.has_parent_path()) path = path.parent_path();
    return path;
}

/** True when the disk holding dir has 50 MiB plus nExtraBytes free;
 *  otherwise stops the node through AbortNode and returns false. */
bool CheckDiskSpaceOf(const fs::path& dir, uint64_t nExtraBytes)
{
    if (g_free_space_query(ExistingFolderOf(dir)) < MIN_FREE_DISK_BYTES + nExtraBytes) {
        return AbortNode("Disk space is low!", _("Error: Disk space is low!"));
    }
    return true;
}

/** Pre-allocates the file of `pos` in whole chunks when a record growing the
 *  used size from pos.nPos to nNewSize crosses into a new chunk. False when
 *  the disk is too full for the growth. */
bool AllocateChunks(CValidationState& state, const CDiskBlockPos& pos, uint64_t nNewSize, uint64_t nChunkBytes,
                    const char* prefix)
{
    const uint64_t nGrowth = ChunkGrowth(pos.nPos, nNewSize, nChunkBytes);
    if (nGrowth == 0) return true;

    if (fPruneMode) fCheckForPruning = true;
    // The growth lands on the blocks folder's disk, which a mount may make another than the data directory's.
    if (!CheckDiskSpaceOf(GetBlocksDir(), nGrowth)) return state.Error("out of disk space");
    const uint64_t nEnd = pos.nPos + nGrowth;

    FILE* file = OpenDiskFile(pos, prefix, false);
    // The record could not be written either: stop before anything is placed there.
    if (!file) {
        const bool fBlock = std::strcmp(prefix, "blk") == 0;
        return AbortNode(state, fBlock ? "Failed to open block file" : "Failed to open undo file");
    }
    LogPrintf("Pre-allocating up to position 0x%x in %s%05u.dat\n", nEnd, prefix, pos.nFile);
    AllocateFileRange(file, pos.nPos, static_cast<unsigned int>(nGrowth));
    std::fclose(file);
    return true;
}

/** Commits one file of a pair that holds nUsedBytes, first truncating it to
 *  that size when asked. A file without data is left alone. */
bool CommitFile(int nFile, const char* prefix, unsigned int nUsedBytes, bool fTruncate)
{
    if (nUsedBytes == 0) return true;
    const fs::path path = GetBlockPosFilename(CDiskBlockPos(nFile, 0), prefix);
    // Opened without creating: a missing file that should hold data is a loss, not something to recreate.
    FILE* file = std::fopen(path.string().c_str(), "rb+");
    if (!file) return error("FlushBlockFile: cannot open %s: %s", path.string(), std::strerror(errno));
    if (fTruncate && !TruncateFile(file, nUsedBytes)) {
        LogPrintf("FlushBlockFile: failed to truncate %s to %u bytes: %s\n", path.string(), nUsedBytes,
                  std::strerror(errno));
    }
    const bool fCommitted = g_file_commit(file);
    const bool fClosed = std::fclose(file) == 0;
    if (!fCommitted) return error("FlushBlockFile: failed to commit %s", path.string());
    if (!fClosed) return error("FlushBlockFile: failed to close %s: %s", path.string(), std::strerror(errno));
    return true;
}

template <typename Block>
bool WriteBlockRecord(const Block& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart)
{
    // The whole record is built in memory and written at once, which is much
    // cheaper than a file call per field; its size field is filled in from the
    // bytes built, so the block is walked only once.
    CRecordBuilder record;
    record.write(reinterpret_cast<const char*>(messageStart), sizeof(messageStart));
    record << uint32_t{0} << block;
    const uint64_t nSize = record.size() - 8;
    assert(nSize < MAX_BLOCK_FILE_BYTES);
    WriteLE32(record.data() + 4, static_cast<uint32_t>(nSize));

    // Offsets are 32-bit: a record that would end beyond them could not be found again.
    if (uint64_t{pos.nPos} + record.size() - 1 > std::numeric_limits<uint32_t>::max()) {
        return error("%s: a record of %u bytes at %s would end past the largest file offset", "WriteBlockToDisk",
                     record.size(), pos.ToString());
    }

    // Gathered with the records before it; nothing may point at it before
    // FlushBlockFile (or any other use of the file) has handed it over.
    switch (AppendToBlockFile(pos, "blk", "WriteBlockToDisk", record.data(), record.size())) {
    case AppendResult::DONE: break;
    case AppendResult::NO_FILE: return error("WriteBlockToDisk: OpenBlockFile failed");
    case AppendResult::FAILED: return false;
    }
    pos.nPos += 8;
    return true;
}

/** Decodes a block from s without judging it; on failure, with fLog, the
 *  "ERROR: " line of strFunc naming pos. */
template <typename Block, typename Stream>
bool DecodeRecord(Block& block, Stream& s, bool fLog, const char* strFunc, const CDiskBlockPos& pos)
{
    block.SetNull();
    try {
        s >> block;
    } catch (const std::exception& e) {
        return fLog && error("%s: Deserialize or I/O error - %s at %s", strFunc, e.what(), pos.ToString());
    }
    return true;
}

/** Reads the record at pos without judging it; strFunc names the reader in the error line. Without
 *  fLog no line at all, not even for a file that cannot be opened. */
template <typename Block>
bool ReadRecordAt(Block& block, const CDiskBlockPos& pos, bool fLog, const char* strFunc)
{
    block.SetNull();

    uint64_t nFileSize;
    std::shared_ptr<CBlockFile> file = AcquireBlockFile(pos, "blk", true, nFileSize, !fLog);
    if (!file) {
        return fLog && error("ReadBlockFromDisk: OpenBlockFile failed for %s", pos.ToString());
    }
    CBlockFileReader filein(std::move(file), nFileSize, pos.nPos, true, 0, STREAM_DISK, CLIENT_VERSION);
    return DecodeRecord(block, filein, fLog, strFunc, pos);
}

/** Reads a block by position; fLog chooses between one "ERROR: " line and silence on failure.
 *  The header's hash, worked out for the proof-of-work check, goes to phash when given. */
template <typename Block>
bool ReadBlockRecord(Block& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams, bool fLog,
                     uint256* phash = nullptr)
{
    if (!ReadRecordAt(block, pos, fLog, "ReadBlockFromDisk")) return false;

    const uint256 hash = block.GetHash();
    if (!CheckProofOfWork(hash, block.nBits, consensusParams)) {
        return fLog && error("ReadBlockFromDisk: Errors in block header at %s", pos.ToString());
    }
    if (phash) *phash = hash;
    return true;
}

template <typename Block>
constexpr BlockLayout LayoutOf();
template <>
constexpr BlockLayout LayoutOf<CBlock>() { return BlockLayout::BLOCK; }
template <>
constexpr BlockLayout LayoutOf<CBlock2>() { return BlockLayout::BLOCK2; }
template <>
constexpr BlockLayout LayoutOf<CBlock3>() { return BlockLayout::BLOCK3; }

/** Reads the block of an index entry in the layout of the entry's height and
 *  checks that it is the entry's block. */
template <typename Block>
bool ReadIndexedBlock(Block& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams, bool fLog)
{
    const CDiskBlockPos pos = pindex->GetBlockPos();
    // The record carries no layout tag: read in the wrong one, its fields would be misread unnoticed.
    if (GetBlockLayout(pindex->nHeight) != LayoutOf<Block>()) {
        return fLog && error("ReadBlockFromDisk: wrong layout for height %d at %s", pindex->nHeight, pos.ToString());
    }
    uint256 hash;
    if (!ReadBlockRecord(block, pos, consensusParams, fLog, &hash)) return false;
    if (hash != pindex->GetBlockHash()) {
        return fLog && error("ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for %s at %s",
                             pindex->ToString(), pos.ToString());
    }
    return true;
}

/** Whether a block read without a trace is the block of hash, its header's proof of work valid. */
template <typename Block>
bool IsBlockOf(const Block& block, const uint256& hash, const Consensus::Params& consensusParams)
{
    const uint256 hashRead = block.GetHash();
    return hashRead == hash && CheckProofOfWork(hashRead, block.nBits, consensusParams);
}

/** Reads the block at pos without a trace and checks that it is the block of hash. */
template <typename Block>
bool ReadBlockSilently(Block& block, const CDiskBlockPos& pos, const uint256& hash,
                       const Consensus::Params& consensusParams)
{
    return ReadRecordAt(block, pos, false, "") && IsBlockOf(block, hash, consensusParams);
}

/** ReadBlockSilently of a block whose bytes are in memory. */
template <typename Block>
bool DecodeBlockInMemory(Block& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed)
{
    CSpanReader s(STREAM_DISK, CLIENT_VERSION, pData, nBytes);
    if (!DecodeRecord(block, s, false, "", CDiskBlockPos()) || !IsBlockOf(block, hash, consensusParams)) return false;
    nUsed = nBytes - s.size();
    return true;
}

} // namespace

std::string CDiskBlockPos::ToString() const
{
    return strprintf("CBlockDiskPos(nFile=%i, nPos=%i)", nFile, nPos);
}

std::string CBlockFileInfo::ToString() const
{
    return strprintf("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlockCount, nBlockBytes,
                     nLowestHeight, nHighestHeight, DateTimeStrFormat("%Y-%m-%d", nEarliestTime),
                     DateTimeStrFormat("%Y-%m-%d", nLatestTime));
}

fs::path GetBlocksDir()
{
    return GetDataDir() / BLOCKS_DIRNAME;
}

fs::path GetBlockPosFilename(const CDiskBlockPos& pos, const char* prefix)
{
    return GetBlocksDir() / strprintf("%s%05u.dat", prefix, static_cast<unsigned int>(pos.nFile));
}

int OpenDiskDescriptor(const fs::path& path, bool fReadOnly)
{
    // The folder is looked at only when the open fails: nearly every file
    // asked for exists.
    int fd = ::open(path.c_str(), (fReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        bool fHaveDirectory = true;
        try {
            CreatePrivateDirectories(path.parent_path());
        } catch (const fs::filesystem_error&) {
            // No directory to hold the file (a regular file of its name, for one): no file either.
            fHaveDirectory = false;
        }
        if (fHaveDirectory && !fReadOnly) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            // A new file: its name must survive a crash as surely as the data the index will point at.
            if (fd >= 0) g_directory_sync(path.parent_path());
        }
    }
    if (fd < 0) LogPrintf("Unable to open file %s\n", path.string());
    return fd;
}

FILE* OpenDiskFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly)
{
    if (pos.IsNull()) return nullptr;
    // Whoever opens the file sees the records gathered for it.
    if (!WriteGatheredRecords(pos.nFile, prefix)) return nullptr;
    const fs::path path = GetBlockPosFilename(pos, prefix);
    const int fd = OpenDiskDescriptor(path, fReadOnly);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, fReadOnly ? "rb" : "rb+");
    if (!file) {
        ::close(fd);
        LogPrintf("Unable to open file %s\n", path.string());
        return nullptr;
    }
    if (pos.nPos != 0 && std::fseek(file, pos.nPos, SEEK_SET) != 0) {
        LogPrintf("Unable to seek to position %u of %s\n", pos.nPos, path.string());
        std::fclose(file);
        return nullptr;
    }
    return file;
}

FILE* OpenBlockFile(const CDiskBlockPos& pos, bool fReadOnly)
{
    return OpenDiskFile(pos, "blk", fReadOnly);
}

FILE* OpenUndoFile(const CDiskBlockPos& pos, bool fReadOnly)
{
    return OpenDiskFile(pos, "rev", fReadOnly);
}

bool FindBlockPos(CValidationState& state, CDiskBlockPos& pos, unsigned int nRecordBytes, unsigned int nHeight,
                  uint64_t nTime, bool fAtGivenPos)
{
    LOCK(cs_LastBlockFile);

    if (!fAtGivenPos) pos = NextBlockPos(nRecordBytes);
    const int nFile = pos.nFile;
    EnsureFileInfo(nFile);

    if (nFile != nLastBlockFile) {
        if (!fAtGivenPos) {
            LogPrintf("Leaving block file %i: %s\n", nLastBlockFile, vinfoBlockFile[nLastBlockFile].ToString());
        }
        if (!FlushBlockFile(!fAtGivenPos)) return AbortNode(state, "Failed to flush block file");
        nLastBlockFile = nFile;
    }

    CBlockFileInfo& info = vinfoBlockFile[nFile];
    info.AccountBlock(nHeight, nTime);
    if (fAtGivenPos) {
        info.nBlockBytes = std::max(info.nBlockBytes, pos.nPos + nRecordBytes);
    } else {
        info.nBlockBytes += nRecordBytes;
        if (!AllocateChunks(state, pos, info.nBlockBytes, BLOCK_FILE_CHUNK_BYTES, "blk")) return false;
    }

    setDirtyFileInfo.insert(nFile);
    if (!fAtGivenPos) setUncommittedFiles.insert(nFile);
    return true;
}

bool FindUndoPos(CValidationState& state, int nFile, CDiskBlockPos& pos, unsigned int nRecordBytes)
{
    LOCK(cs_LastBlockFile);

    assert(nFile >= 0 && static_cast<size_t>(nFile) < vinfoBlockFile.size());
    CBlockFileInfo& info = vinfoBlockFile[nFile];
    // Offsets are 32-bit: beyond 4 GiB a record would wrap over the older ones.
    if (nRecordBytes > std::numeric_limits<uint32_t>::max() - info.nUndoBytes) {
        error("FindUndoPos: undo file %i full (%u bytes used, %u more asked)", nFile, info.nUndoBytes, nRecordBytes);
        return state.Error("undo file full");
    }

    pos.nFile = nFile;
    pos.nPos = info.nUndoBytes;
    info.nUndoBytes += nRecordBytes;
    setDirtyFileInfo.insert(nFile);
    setUncommittedFiles.insert(nFile);

    return AllocateChunks(state, pos, info.nUndoBytes, UNDO_FILE_CHUNK_BYTES, "rev");
}

bool FlushBlockFile(bool fTruncate)
{
    LOCK(cs_LastBlockFile);

    // The current pair first, cut to size when it is being left; then every
    // other pair written to since it was last committed, since undo data of a
    // block stored in an older file lands in an older rev file. A pair stays
    // pending until its commit succeeds. Gathered records go to the system
    // first: a commit must cover them.
    if (!WriteAllGatheredRecords()) return false;
    std::vector<int> vFiles{nLastBlockFile};
    for (const int nFile : setUncommittedFiles) {
        if (nFile != nLastBlockFile) vFiles.push_back(nFile);
    }
    bool fOk = true;
    for (const int nFile : vFiles) {
        if (nFile < 0 || static_cast<size_t>(nFile) >= vinfoBlockFile.size()) {
            setUncommittedFiles.erase(nFile);
            continue;
        }
        const CBlockFileInfo& info = vinfoBlockFile[nFile];
        const bool fCut = fTruncate && nFile == nLastBlockFile;
        // Both files are committed, whatever the first one's outcome.
        const bool fBlocksOk = CommitFile(nFile, "blk", info.nBlockBytes, fCut);
        const bool fUndoOk = CommitFile(nFile, "rev", info.nUndoBytes, fCut);
        const bool fPairOk = fBlocksOk && fUndoOk;
        if (fPairOk) setUncommittedFiles.erase(nFile);
        fOk &= fPairOk;
    }
    return fOk;
}

bool CheckDiskSpace(uint64_t nExtraBytes)
{
    return CheckDiskSpaceOf(GetDataDir(), nExtraBytes);
}

uint64_t FreeSpaceAt(const fs::path& path)
{
    return g_free_space_query(path);
}

uint64_t RoomForBlockRecord(unsigned int nRecordBytes)
{
    LOCK(cs_LastBlockFile);
    const CDiskBlockPos pos = NextBlockPos(nRecordBytes);
    return MIN_FREE_DISK_BYTES + ChunkGrowth(pos.nPos, uint64_t{pos.nPos} + nRecordBytes, BLOCK_FILE_CHUNK_BYTES);
}

uint64_t CalculateCurrentUsage()
{
    uint64_t nRetval = 0;
    for (const CBlockFileInfo& file : vinfoBlockFile) nRetval += file.nBlockBytes + uint64_t{file.nUndoBytes};
    return nRetval;
}

CBlockFileInfo* GetBlockFileInfo(size_t n)
{
    return &vinfoBlockFile.at(n);
}

void SetFreeSpaceQuery(FreeSpaceQuery query)
{
    g_free_space_query = query ? query : QueryFreeSpace;
}

void SetFileCommitFunction(FileCommitFunction commit)
{
    g_file_commit = commit ? commit : FileCommit;
}

void SetDirectorySyncFunction(DirectorySyncFunction sync)
{
    g_directory_sync = sync ? sync : SyncDirectory;
}

bool WriteBlockToDisk(const CBlock& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart)
{
    return WriteBlockRecord(block, pos, messageStart);
}

bool WriteBlockToDisk(const CBlock2& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart)
{
    return WriteBlockRecord(block, pos, messageStart);
}

bool WriteBlockToDisk(const CBlock3& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart)
{
    return WriteBlockRecord(block, pos, messageStart);
}

bool ReadBlockFromDisk(CBlock& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams)
{
    return ReadBlockRecord(block, pos, consensusParams, true);
}

bool ReadBlockFromDisk(CBlock2& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams)
{
    return ReadBlockRecord(block, pos, consensusParams, true);
}

bool ReadBlockFromDisk(CBlock3& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams)
{
    return ReadBlockRecord(block, pos, consensusParams, true);
}

bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams)
{
    return ReadIndexedBlock(block, pindex, consensusParams, true);
}

bool ReadBlockFromDisk(CBlock2& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams)
{
    return ReadIndexedBlock(block, pindex, consensusParams, true);
}

bool ReadBlockFromDisk(CBlock3& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams)
{
    return ReadIndexedBlock(block, pindex, consensusParams, true);
}

bool ReadBlockFromDiskSilently(CBlock& block, const CDiskBlockPos& pos, const uint256& hash,
                               const Consensus::Params& consensusParams)
{
    return ReadBlockSilently(block, pos, hash, consensusParams);
}

bool ReadBlockFromDiskSilently(CBlock2& block, const CDiskBlockPos& pos, const uint256& hash,
                               const Consensus::Params& consensusParams)
{
    return ReadBlockSilently(block, pos, hash, consensusParams);
}

bool ReadBlockFromDiskSilently(CBlock3& block, const CDiskBlockPos& pos, const uint256& hash,
                               const Consensus::Params& consensusParams)
{
    return ReadBlockSilently(block, pos, hash, consensusParams);
}

bool DecodeBlockSilently(CBlock& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed)
{
    return DecodeBlockInMemory(block, pData, nBytes, hash, consensusParams, nUsed);
}

bool DecodeBlockSilently(CBlock2& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed)
{
    return DecodeBlockInMemory(block, pData, nBytes, hash, consensusParams, nUsed);
}

bool DecodeBlockSilently(CBlock3& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed)
{
    return DecodeBlockInMemory(block, pData, nBytes, hash, consensusParams, nUsed);
}

bool ReadMiniBlockFromDisk(CBlock3& block, const CDiskBlockPos& pos, const Consensus::Params&)
{
    return ReadRecordAt(block, pos, true, "ReadMiniBlockFromDisk");
}

bool ReadBlockFromDisk(CBlock3& block, const CMiniBlockIndex* pindex, const Consensus::Params& consensusParams)
{
    const CDiskBlockPos pos = pindex->GetBlockPos();
    if (!ReadMiniBlockFromDisk(block, pos, consensusParams)) return false;
    if (block.GetHash() != pindex->GetBlockHash()) {
        return error("ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for %s at %s",
                     pindex->ToString(), pos.ToString());
    }
    return true;
}

bool ReadBlockFromDiskCheck(CBlock3& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams)
{
    return ReadBlockRecord(block, pos, consensusParams, false);
}

bool ReadBlockFromDiskCheck(CBlock3& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams)
{
    return ReadIndexedBlock(block, pindex, consensusParams, false);
}
