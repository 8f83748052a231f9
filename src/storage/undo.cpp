#include "storage/undo.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "types/hash.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

namespace {

uint256 UndoChecksum(const CBlockUndo& blockundo, const uint256& hashBlock)
{
    CHashWriter hasher(STREAM_HASH, PROTOCOL_VERSION);
    hasher << hashBlock;
    hasher << blockundo;
    return hasher.GetHash();
}

} // namespace

bool UndoWriteToDisk(const CBlockUndo& blockundo, CDiskBlockPos& pos, const uint256& hashBlock,
                     const CChainParams::MessageStartChars& messageStart)
{
    const uint64_t nSize = GetSerializeSize(blockundo, STREAM_DISK, CLIENT_VERSION);
    // Offsets are 32-bit: a record that would end beyond them could not be found again.
    const uint64_t nRecordEnd = uint64_t(pos.nPos) + 8 + nSize + 32;
    if (nSize > UINT32_MAX || nRecordEnd - 1 > UINT32_MAX)
        return error("%s: a record of %u bytes at %s would end past the largest file offset", __func__, nSize + 40,
                     pos.ToString());

    CAutoFile fileout(OpenUndoFile(pos), STREAM_DISK, CLIENT_VERSION);
    if (fileout.IsClosed()) return error("%s: OpenUndoFile failed", __func__);

    long fileOutPos = -1;
    bool fWritten = false;
    try {
        fileout.write(reinterpret_cast<const char*>(messageStart), sizeof(messageStart));
        fileout << static_cast<uint32_t>(nSize);

        fileOutPos = std::ftell(fileout.GetFile());
        if (fileOutPos < 0) return error("%s: ftell failed", __func__);
        fileout << blockundo;
        fileout << UndoChecksum(blockundo, hashBlock);
        fWritten = true;
    } catch (const std::exception&) {
        // The stream's error flag and errno tell what happened; reported below.
    }
    // Only bytes the system took count: the C library may still hold the tail.
    fWritten = FinishRecordWrite(fileout) && fWritten;
    if (!fWritten) {
        return error("%s: failed to write %u bytes at %s: %s", __func__, nSize + 40, pos.ToString(),
                     std::strerror(errno));
    }
    pos.nPos = static_cast<unsigned int>(fileOutPos);
    return true;
}

bool UndoReadFromDisk(CBlockUndo& blockundo, const CDiskBlockPos& pos, const uint256& hashBlock)
{
    CAutoFile filein(OpenUndoFile(pos, true), STREAM_DISK, CLIENT_VERSION);
    if (filein.IsClosed()) return error("%s: OpenUndoFile failed", __func__);

    blockundo.vTxUndos.clear();
    uint256 hashChecksum;
    try {
        filein >> blockundo;
        filein >> hashChecksum;
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s", __func__, e.what());
    }
    if (hashChecksum != UndoChecksum(blockundo, hashBlock)) return error("%s: Checksum mismatch", __func__);
    return true;
}
