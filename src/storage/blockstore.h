// Block files: the numbered blk/rev file pairs under "blocks", the table of
// their statistics, the choice of where the next block or undo record goes
// (with pre-allocation and the low-disk guard), flushing, and the block
// records of all three layouts written to and read back from them.
//
// The file table (vinfoBlockFile, nLastBlockFile, setDirtyFileInfo) is
// guarded by cs_LastBlockFile, which FindBlockPos, FindUndoPos and
// FlushBlockFile take themselves; a caller that also holds cs_main takes it
// first. The record readers and writers take none of these locks: they go
// through the kept descriptors of storage/blockfileio.h, which any thread may
// use.
#ifndef TAVRIN_STORAGE_BLOCKSTORE_H
#define TAVRIN_STORAGE_BLOCKSTORE_H

#include "base/fs.h"
#include "base/serialize.h"
#include "base/sync.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/consensus/params.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

class CBlockIndex;
class CMiniBlockIndex;
class CValidationState;

/** A blk file takes a record only while its used bytes plus the record stay below this. */
static const unsigned int MAX_BLOCK_FILE_BYTES = 0x8000000; // 128 MiB
/** Pre-allocation step of blk files. */
static const unsigned int BLOCK_FILE_CHUNK_BYTES = 0x1000000; // 16 MiB
/** Pre-allocation step of rev files. */
static const unsigned int UNDO_FILE_CHUNK_BYTES = 0x100000; // 1 MiB
/** Free space that must remain on the data directory's volume beyond any growth. */
static const uint64_t MIN_FREE_DISK_BYTES = 52428800; // 50 MiB

/** Where a record lies: a blk/rev file number and a byte offset in it. A
 *  block position points at the block data, 8 bytes into its record. */
struct CDiskBlockPos
{
    int nFile;
    unsigned int nPos;

    CDiskBlockPos() { SetNull(); }
    CDiskBlockPos(int nFileIn, unsigned int nPosIn) : nFile(nFileIn), nPos(nPosIn) {}

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(VARINT(nFile));
        READWRITE(VARINT(nPos));
    }

    friend bool operator==(const CDiskBlockPos& a, const CDiskBlockPos& b)
    {
        return a.nFile == b.nFile && a.nPos == b.nPos;
    }
    friend bool operator!=(const CDiskBlockPos& a, const CDiskBlockPos& b) { return !(a == b); }

    void SetNull()
    {
        nFile = -1;
        nPos = 0;
    }
    bool IsNull() const { return nFile == -1; }

    /** "CBlockDiskPos(nFile=<n>, nPos=<n>)". */
    std::string ToString() const;
};

/** Statistics of one blk/rev file pair; all zero when fresh or pruned. */
class CBlockFileInfo
{
public:
    unsigned int nBlockCount;   //!< block records accounted to the blk file
    unsigned int nBlockBytes;   //!< bytes used in the blk file
    unsigned int nUndoBytes;    //!< bytes used in the rev file
    unsigned int nLowestHeight; //!< lowest height of the file's blocks
    unsigned int nHighestHeight;//!< highest height of the file's blocks
    uint64_t nEarliestTime;     //!< earliest block time of the file's blocks
    uint64_t nLatestTime;       //!< latest block time of the file's blocks

    CBlockFileInfo() { SetNull(); }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(VARINT(nBlockCount));
        READWRITE(VARINT(nBlockBytes));
        READWRITE(VARINT(nUndoBytes));
        READWRITE(VARINT(nLowestHeight));
        READWRITE(VARINT(nHighestHeight));
        READWRITE(VARINT(nEarliestTime));
        READWRITE(VARINT(nLatestTime));
    }

    void SetNull()
    {
        nBlockCount = 0;
        nBlockBytes = 0;
        nUndoBytes = 0;
        nLowestHeight = 0;
        nHighestHeight = 0;
        nEarliestTime = 0;
        nLatestTime = 0;
    }

    /** Adds one block of the given height and time to the statistics. */
    void AccountBlock(unsigned int nHeightIn, uint64_t nTimeIn)
    {
        if (nBlockCount == 0 || nLowestHeight > nHeightIn) nLowestHeight = nHeightIn;
        if (nBlockCount == 0 || nEarliestTime > nTimeIn) nEarliestTime = nTimeIn;
        nBlockCount++;
        if (nHeightIn > nHighestHeight) nHighestHeight = nHeightIn;
        if (nTimeIn > nLatestTime) nLatestTime = nTimeIn;
    }

    /** "CBlockFileInfo(blocks=.., size=.., heights=..., time=YYYY-MM-DD...YYYY-MM-DD)". */
    std::string ToString() const;
};

/** Guards the file table below. */
extern CCriticalSection cs_LastBlockFile;
/** Statistics by file number. */
extern std::vector<CBlockFileInfo> vinfoBlockFile;
/** The file pair being appended. */
extern int nLastBlockFile;
/** File numbers whose statistics changed since the block index last stored them. */
extern std::set<int> setDirtyFileInfo;
/** File pairs that received data since they were last committed. */
extern std::set<int> setUncommittedFiles;

/** The folder of the block and undo files and the block indexes: "blocks"
 *  in the network's data directory, on a disk of its own when a mount puts
 *  one there. */
fs::path GetBlocksDir();

/** <network data dir>/blocks/<prefix><number, five digits at least>.dat */
fs::path GetBlockPosFilename(const CDiskBlockPos& pos, const char* prefix);

/** Opens the file of `pos` ("blk" or "rev") positioned at its offset, creating
 *  the "blocks" directory; for writing a missing file is created, and the
 *  directory is then synced so that the new name survives a crash. The records
 *  gathered for the file (storage/blockfileio.h) are written out first. Null
 *  (after a log line) when it cannot be opened (the directory cannot be made
 *  among other reasons), the offset cannot be reached, or the gathered records
 *  cannot be written (see WriteGatheredRecords). The caller owns the file. */
FILE* OpenDiskFile(const CDiskBlockPos& pos, const char* prefix, bool fReadOnly);
/** The same open of the file at path as a descriptor (close-on-exec), not
 *  positioned; -1 after the same line when it cannot be opened. */
int OpenDiskDescriptor(const fs::path& path, bool fReadOnly);
FILE* OpenBlockFile(const CDiskBlockPos& pos, bool fReadOnly = false);
FILE* OpenUndoFile(const CDiskBlockPos& pos, bool fReadOnly = false);

/** Chooses where a block record of nRecordBytes (block size plus 8) goes and
 *  accounts it to the file's statistics; pos gets the record start. With
 *  fAtGivenPos, pos is where the block already lies and is only accounted.
 *  Fails, with the state marked as an error, when the disk is nearly full, the
 *  file being left cannot be committed, or the file to grow cannot be opened
 *  (the last two stop the node, as a full disk does). */
bool FindBlockPos(CValidationState& state, CDiskBlockPos& pos, unsigned int nRecordBytes, unsigned int nHeight,
                  uint64_t nTime, bool fAtGivenPos = false);

/** Reserves nRecordBytes (undo size plus 40) at the end of rev file nFile,
 *  which must be a file with an entry in the table; pos gets the position.
 *  Refuses a record that would take the file past 4 GiB; fails as FindBlockPos
 *  does when the disk is nearly full or the file cannot be opened. */
bool FindUndoPos(CValidationState& state, int nFile, CDiskBlockPos& pos, unsigned int nRecordBytes);

/** Forces to disk the blk and rev files of the current pair and of every pair
 *  that received data since it was last committed, as far as they hold data,
 *  once all gathered records are written out; with fTruncate the current pair
 *  is first cut to its used size. False (after an "ERROR: " line) when the
 *  gathered records cannot be written (the node is then stopped as
 *  WriteGatheredRecords says) or such a file cannot be opened, committed or
 *  closed: then nothing may yet point at data written since the last flush. */
bool FlushBlockFile(bool fTruncate = false);

/** True when the data directory's volume has 50 MiB plus nExtraBytes free;
 *  otherwise stops the node through AbortNode and returns false. The growth
 *  of block and undo files is checked the same way on the disk of the blocks
 *  folder, where it lands. */
bool CheckDiskSpace(uint64_t nExtraBytes = 0);

/** The bytes free on the disk holding path, as the free-space query below
 *  reads them; throws fs::filesystem_error when they cannot be read. */
uint64_t FreeSpaceAt(const fs::path& path);

/** The room that appending a block record of nRecordBytes now needs on the
 *  disk of the blocks folder: the 50 MiB that must stay free plus the chunks
 *  FindBlockPos would pre-allocate for it. Changes nothing. */
uint64_t RoomForBlockRecord(unsigned int nRecordBytes);

/** Bytes used by all block and undo files. The caller holds cs_LastBlockFile. */
uint64_t CalculateCurrentUsage();

/** The statistics of file n; throws std::out_of_range beyond the table. */
CBlockFileInfo* GetBlockFileInfo(size_t n);

/** Test seams: the free-space query of a volume, the commit of an open file
 *  and the sync of a directory. A null argument puts back the real one. */
typedef uint64_t (*FreeSpaceQuery)(const fs::path& path);
typedef bool (*FileCommitFunction)(FILE* file);
typedef bool (*DirectorySyncFunction)(fs::path dir);
void SetFreeSpaceQuery(FreeSpaceQuery query);
void SetFileCommitFunction(FileCommitFunction commit);
void SetDirectorySyncFunction(DirectorySyncFunction sync);

/** Appends the record (message start, size, block) at the record start in
 *  pos, which then points at the block data. False after an "ERROR: " line
 *  when the file cannot be opened, the record would end past the 32-bit offset
 *  range (nothing is written then), or it or records gathered before it fail
 *  to reach the system (the line names the bytes that failed); the start of
 *  every record whose bytes failed is then zeroed as far as possible, so that
 *  a torn record reads back as no block. pos is left as it was when false.
 *  The record may wait in memory with the ones before and after it
 *  (AppendToBlockFile): nothing may point at it before FlushBlockFile. The
 *  file is not committed here. */
bool WriteBlockToDisk(const CBlock& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart);
bool WriteBlockToDisk(const CBlock2& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart);
bool WriteBlockToDisk(const CBlock3& block, CDiskBlockPos& pos, const CChainParams::MessageStartChars& messageStart);

/** Reads the block whose data starts at pos and checks its header's proof of
 *  work. False after one "ERROR: " line; the block must not be used then. */
bool ReadBlockFromDisk(CBlock& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams);
bool ReadBlockFromDisk(CBlock2& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams);
bool ReadBlockFromDisk(CBlock3& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams);

/** Reads the block of an index entry and checks it is that block. The layout
 *  must be the one of the entry's height. */
bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams);
bool ReadBlockFromDisk(CBlock2& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams);
bool ReadBlockFromDisk(CBlock3& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams);

/** Reads the block whose data starts at pos, checks its header's proof of
 *  work and that it is the block of hash, and leaves no trace: no line, no
 *  folder created, whatever fails (for reads ahead of need, whose failure the
 *  reader that needs the block meets and reports itself). Any thread. */
bool ReadBlockFromDiskSilently(CBlock& block, const CDiskBlockPos& pos, const uint256& hash,
                               const Consensus::Params& consensusParams);
bool ReadBlockFromDiskSilently(CBlock2& block, const CDiskBlockPos& pos, const uint256& hash,
                               const Consensus::Params& consensusParams);
bool ReadBlockFromDiskSilently(CBlock3& block, const CDiskBlockPos& pos, const uint256& hash,
                               const Consensus::Params& consensusParams);

/** The checks of ReadBlockFromDiskSilently on a block decoded from the
 *  nBytes at pData, which hold its data from the start on and may go on past
 *  it; nUsed gets the bytes it took. False, without a trace, also when the
 *  block does not end within them. Any thread. */
bool DecodeBlockSilently(CBlock& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed);
bool DecodeBlockSilently(CBlock2& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed);
bool DecodeBlockSilently(CBlock3& block, const unsigned char* pData, size_t nBytes, const uint256& hash,
                         const Consensus::Params& consensusParams, size_t& nUsed);

/** Reads the mini block whose data starts at pos. Mini blocks may be exempt
 *  from their target, so no proof of work is checked. False after one
 *  "ERROR: " line. */
bool ReadMiniBlockFromDisk(CBlock3& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams);
/** Reads the block of a mini entry (the null position, which fails to open,
 *  without the have-data bit) and checks that it is the entry's block. */
bool ReadBlockFromDisk(CBlock3& block, const CMiniBlockIndex* pindex, const Consensus::Params& consensusParams);

/** The same reads of the third layout without any log output. */
bool ReadBlockFromDiskCheck(CBlock3& block, const CDiskBlockPos& pos, const Consensus::Params& consensusParams);
bool ReadBlockFromDiskCheck(CBlock3& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams);

#endif
