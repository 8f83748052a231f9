#include "storage/undo.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "storage/blockfileio.h"
#include "types/crypto/common.h"
#include "types/hash.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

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
    // Built whole in memory, then written at once; the checksum is taken over
    // the bytes built, which are the undo data's serialisation.
    CRecordBuilder record;
    record.write(reinterpret_cast<const char*>(messageStart), sizeof(messageStart));
    record << uint32_t{0} << blockundo;
    const uint64_t nSize = record.size() - 8;
    // Offsets are 32-bit: a record that would end beyond them could not be found again.
    const uint64_t nRecordEnd = uint64_t(pos.nPos) + 8 + nSize + 32;
    if (nSize > UINT32_MAX || nRecordEnd - 1 > UINT32_MAX)
        return error("%s: a record of %u bytes at %s would end past the largest file offset", __func__, nSize + 40,
                     pos.ToString());
    WriteLE32(record.data() + 4, static_cast<uint32_t>(nSize));
    CHashWriter hasher(STREAM_HASH, PROTOCOL_VERSION);
    hasher << hashBlock;
    hasher.write(reinterpret_cast<const char*>(record.data() + 8), nSize);
    record << hasher.GetHash();

    // Gathered with the records before it; nothing may point at it before
    // FlushBlockFile (or any other use of the file) has handed it over.
    switch (AppendToBlockFile(pos, "rev", __func__, record.data(), record.size())) {
    case AppendResult::DONE: break;
    case AppendResult::NO_FILE: return error("%s: OpenUndoFile failed", __func__);
    case AppendResult::FAILED: return false;
    }
    pos.nPos += 8;
    return true;
}

bool UndoReadFromDisk(CBlockUndo& blockundo, const CDiskBlockPos& pos, const uint256& hashBlock)
{
    uint64_t nFileSize;
    std::shared_ptr<CBlockFile> file = AcquireBlockFile(pos, "rev", true, nFileSize);
    if (!file) return error("%s: OpenUndoFile failed", __func__);
    CBlockFileReader filein(std::move(file), nFileSize, pos.nPos, true, 32, STREAM_DISK, CLIENT_VERSION);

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
