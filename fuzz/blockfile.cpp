// Fuzz target: a block file from outside (a damaged blk file, a bootstrap
// file) read back by position in every layout (from the file and from its
// bytes in memory, which must agree), and walked record by record
// the way the block import scans raw files.
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "support/input.h"
#include "support/scratch_dir.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace fuzz_blockfile {

namespace {

/** The largest record size the import accepts. */
const unsigned int MAX_RECORD_BYTES = 45000000;

/** A private regtest data directory, with nothing logged. */
struct Environment
{
    Environment()
    {
        UseFuzzDataDir("blockfile", CBaseChainParams::REGTEST);
    }
};

template <typename Block>
void ReadAt(const CDiskBlockPos& pos, size_t nFileBytes)
{
    Block block;
    const bool fRead = ReadBlockFromDisk(block, pos, Params().Consensus());
    // The silent reader agrees: the same block when asked for its hash, nothing otherwise.
    Block silent;
    const uint256 hash = fRead ? block.GetHash() : uint256();
    assert(ReadBlockFromDiskSilently(silent, pos, hash, Params().Consensus()) == fRead);
    assert(!fRead || silent.GetHash() == hash);
    // So does the decode from memory of what the file holds from pos on, and
    // of bytes that end one short of the block.
    std::vector<unsigned char> vBytes(nFileBytes);
    const ssize_t nRead = ReadBlockFileSpan(pos, vBytes.data(), vBytes.size());
    if (nRead < 0) return;
    Block decoded;
    size_t nUsed = 0;
    assert(DecodeBlockSilently(decoded, vBytes.data(), nRead, hash, Params().Consensus(), nUsed) == fRead);
    if (!fRead) return;
    assert(decoded.GetHash() == hash);
    assert(!DecodeBlockSilently(decoded, vBytes.data(), nUsed - 1, hash, Params().Consensus(), nUsed));
}

/** The import's scan: find the magic, read the size, keep sizes the import
 *  accepts, read the block in a layout picked by the running count. The
 *  ring is sized to the input rather than the import's 90 MB: no record can
 *  be longer than the file, so every read behaves the same. */
void Scan(const fs::path& path, size_t nFileBytes)
{
    const CChainParams::MessageStartChars& magic = Params().MessageStart();
    FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return;
    CBufferedFile blkdat(file, 2 * (nFileBytes + 16), nFileBytes + 16, STREAM_DISK, CLIENT_VERSION);
    uint64_t nRewind = 0;
    int nLoaded = 0;
    while (!blkdat.AtEnd()) {
        blkdat.SetReadPosition(nRewind);
        nRewind++;
        blkdat.SetReadLimit();
        unsigned int nSize = 0;
        try {
            unsigned char buf[4];
            blkdat.SkipToByte(static_cast<char>(magic[0]));
            nRewind = blkdat.GetReadPosition() + 1;
            blkdat >> FLATDATA(buf);
            if (std::memcmp(buf, magic, sizeof(buf)) != 0) continue;
            blkdat >> nSize;
            if (nSize < 80 || nSize > MAX_RECORD_BYTES) continue;
        } catch (const std::exception&) {
            break;
        }
        try {
            const uint64_t nBlockPos = blkdat.GetReadPosition();
            blkdat.SetReadLimit(nBlockPos + nSize);
            blkdat.SetReadPosition(nBlockPos);
            switch (nLoaded % 3) {
            case 0: { CBlock block; blkdat >> block; break; }
            case 1: { CBlock2 block; blkdat >> block; break; }
            default: { CBlock3 block; blkdat >> block; break; }
            }
            nRewind = blkdat.GetReadPosition();
            nLoaded++;
        } catch (const std::exception&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment env;

    const CDiskBlockPos file(0, 0);
    const fs::path path = GetBlockPosFilename(file, "blk");
    fs::create_directories(path.parent_path());
    FILE* out = std::fopen(path.string().c_str(), "wb");
    if (!out) return 0;
    const bool fWritten = size == 0 || std::fwrite(data, 1, size, out) == size;
    std::fclose(out);
    if (!fWritten) return 0;

    // Position 8 (the first record's data) and one the input picks.
    CFuzzInput input(data, size);
    const unsigned int nPicked = input.Integral<uint32_t>() % static_cast<uint32_t>(size + 1);
    for (const unsigned int nPos : {8u, nPicked}) {
        const CDiskBlockPos pos(0, nPos);
        ReadAt<CBlock>(pos, size);
        ReadAt<CBlock2>(pos, size);
        ReadAt<CBlock3>(pos, size);
        CBlock3 block;
        ReadBlockFromDiskCheck(block, pos, Params().Consensus());
    }

    Scan(path, size);
    return 0;
}

} // namespace fuzz_blockfile
