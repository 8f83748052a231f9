// Decodes the input as each record block storage reads back from disk: a
// coins record, a block's undo data, a block index record, a transaction
// position and block-file statistics; then reads it as a rev file through
// UndoReadFromDisk. A failure is only ever the stream failure exception; no
// vector holds more than the input could fill plus one allocation step; a
// coins record with unspent outputs of valid amounts and an index record
// write back to forms that decode equal (a negative version, height or file
// number comes back as its low seven bits); and an undo record reads only
// when its checksum matches.
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/serialize.h"
#include "base/streams.h"
#include "script/pubkey.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "storage/undo.h"
#include "support/scratch_dir.h"
#include "types/chainparams.h"
#include "types/amount.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <boost/filesystem.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <string>
#include <vector>

namespace fuzz_storage_records {

namespace {

template <typename T>
bool Decode(const std::vector<unsigned char>& vch, T& obj)
{
    CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, CLIENT_VERSION);
    try {
        ss >> obj;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return true;
}

template <typename T>
std::vector<unsigned char> Encode(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

/** Elements a read of nOffered bytes may hold room for, where each element
 *  takes at least nMinForm input bytes: twice what the input could fill, plus
 *  one allocation step. */
void CheckCapacity(size_t nCapacity, size_t nElemSize, size_t nOffered, size_t nMinForm)
{
    assert(nCapacity * nElemSize <= 2 * (nOffered / nMinForm + 1) * nElemSize + MAX_VECTOR_ALLOCATE);
}

/** What a signed VarInt field reads back as after a write: a negative value
 *  is written as one byte, its low seven bits (no writer stores one). */
int LowBitsIfNegative(int n)
{
    return n < 0 ? (n & 0x7f) : n;
}

/** A private data directory for the rev file, with nothing logged; made once. */
void SetUpDataDir()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    // Scripts of uncompressed keys are rebuilt on the curve, as after start-up.
    static ECCVerifyHandle verifyHandle;
    UseFuzzDataDir("storage_records", CBaseChainParams::MAIN);
}

void CheckUndoFile(const std::vector<unsigned char>& vch)
{
    const CDiskBlockPos posRecord(0, 0);
    {
        FILE* file = OpenUndoFile(posRecord);
        assert(file != nullptr);
        assert(std::fwrite(vch.data(), 1, vch.size(), file) == vch.size());
        std::fclose(file);
        boost::filesystem::resize_file(GetBlockPosFilename(posRecord, "rev"), vch.size());
    }
    const uint256 hashPrev = uint256S("0a");
    CBlockUndo blockundo;
    if (!UndoReadFromDisk(blockundo, CDiskBlockPos(0, 8), hashPrev)) return;

    // It read: the 32 bytes after the data are the checksum of the predecessor and the data.
    assert(vch.size() >= 8);
    CDataStream ss(vch.begin() + 8, vch.end(), STREAM_DISK, CLIENT_VERSION);
    CBlockUndo again;
    ss >> again;
    assert(ss.size() >= 32);
    CHashWriter hasher(STREAM_HASH, PROTOCOL_VERSION);
    hasher << hashPrev << blockundo;
    const uint256 hash = hasher.GetHash();
    assert(std::memcmp(hash.begin(), ss.data(), 32) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetUpDataDir();
    const std::vector<unsigned char> vch(data, data + size);

    CCoins coins;
    const bool fCoins = Decode(vch, coins);
    // Each mask byte, read or not counted, stands for eight outputs.
    assert(coins.vout.capacity() <= 8 * size + 2);
    if (fCoins && !coins.IsPruned()) {
        CCoins again;
        assert(Decode(Encode(coins), again));
        // Values a writer of coins records could have stored come back as they
        // were; a negative version or height keeps its low seven bits.
        bool fWritable = true;
        for (const CTxOut& txout : coins.vout)
            fWritable &= txout.IsNull() || InMoneyRange(txout.nValue);
        CCoins expect = coins;
        expect.nVersion = LowBitsIfNegative(expect.nVersion);
        expect.nHeight = LowBitsIfNegative(expect.nHeight);
        if (fWritable) assert(again == expect);
    }

    CBlockUndo blockundo;
    Decode(vch, blockundo);
    CheckCapacity(blockundo.vTxUndos.capacity(), sizeof(CTxUndo), size, 1);
    for (const CTxUndo& txundo : blockundo.vTxUndos)
        CheckCapacity(txundo.vSpentOutputs.capacity(), sizeof(CTxInUndo), size, 3);

    CDiskBlockIndex diskindex;
    if (Decode(vch, diskindex)) {
        CDiskBlockIndex again;
        assert(Decode(Encode(diskindex), again));
        assert(again.GetBlockHash() == diskindex.GetBlockHash());
        assert(again.nStatus == diskindex.nStatus && again.nTx == diskindex.nTx);
        assert(again.nDataPos == diskindex.nDataPos && again.nUndoPos == diskindex.nUndoPos);
        assert(again.nHeight == LowBitsIfNegative(diskindex.nHeight));
        assert(again.nFile == LowBitsIfNegative(diskindex.nFile));
    }

    CDiskTxPos txpos;
    Decode(vch, txpos);
    CBlockFileInfo info;
    Decode(vch, info);

    CheckUndoFile(vch);
    return 0;
}

} // namespace fuzz_storage_records
