// Block files: writing 1 GB of 1 MB blocks (about 2,000 transactions each)
// through FindBlockPos and WriteBlockToDisk with a flush per 16 MiB, and
// reading them all back with ReadBlockFromDisk. Floors: fwrite of the same
// records with the same fdatasync cadence, and fread of the bytes followed by
// decoding from memory.
#include "environment.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/streams.h"
#include "base/version.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/merkle.h"
#include "validation/pow.h"
#include "validation/validationstate.h"

#include "filler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// Measures storage throughput by pushing one stream of prepared blocks through the node's block
// files and, for comparison, through plain stdio. Setup builds the blocks and their serialised
// records once, so the timed loops pay only for storage and decoding. WriteAll clears the earlier
// files and tables, stores the stream and hands back positions, which both read benchmarks then
// follow in the same order. The file tables are globals, so files on disk and tables have to be
// reset together before each pass.
const size_t TOTAL_BYTES = size_t{1} << 30;
const unsigned int FLUSH_BYTES = 16 << 20;
const int BLOCK_HEIGHT = 400000;

using bench::Filler;

// Builds a block whose contents depend on the seed while its field lengths do not, so the records
// come out equally long. The network must already be selected, because the nonce search asks
// Params() for its consensus rules.
CBlock3 SyntheticBlock(uint32_t seed)
{
    CBlock3 block;
    block.nVersion = 4;
    block.nTime = 1600000000 + seed;
    // This compact target is about 2^255, so roughly every second hash passes and the nonce loop
    // ends after a few tries.
    block.nBits = 0x207fffff;
    block.strCertificate = std::string(180, 'c');
    block.strMiniBlocks = "none";
    for (int t = 0; t < 2000; ++t) {
        CMutableTransaction tx;
        tx.nVersion = 2;
        // Cycles through one, two and three inputs: t = 0 gives 1, t = 4 gives 2 and t = 5 gives
        // 3.
        const int nIn = 1 + t % 3;
        for (int i = 0; i < nIn; ++i) {
            uint256 prev;
            // The number passed is unique per input across the blocks: t * 8 + i stays below
            // 100000 and i below 8. Seed 1, t = 2, i = 1 gives 100017.
            const std::vector<unsigned char> bytes = Filler(32, seed * 100000 + t * 8 + i);
            std::memcpy(prev.begin(), bytes.data(), 32);
            CTxIn in(prev, i);
            // t - i cannot go negative, since i is at most t % 3 and therefore at most t.
            in.scriptSig << Filler(72, t + i + seed) << Filler(33, t - i);
            tx.vin.push_back(in);
        }
        tx.vout.emplace_back(100000 + t, bench::KeyHashScript(t));
        block.vtx.push_back(MakeSharedTransaction(std::move(tx)));
    }
    // Has to follow the last transaction and precede the nonce search, because the header hash
    // covers the merkle root.
    block.hashMerkleRoot = BlockMerkleRoot(block);
    while (!CheckProofOfWork(block.GetHash(), block.nBits, Params().Consensus())) ++block.nNonce;
    return block;
}

/** A private data directory on the regtest network, a handful of distinct
 *  blocks cycled to fill 1 GB, and their records serialised up front. */
struct Setup : public bench::Environment
{
    fs::path dir;
    std::vector<CBlock3> vBlocks;
    std::vector<std::vector<char>> vRecords;
    // Number of records written per pass, well above the number of distinct blocks; loops map it
    // back with a modulo.
    size_t nBlocks = 0;

    Setup()
    {
        // The random part of the name keeps concurrent or repeated runs out of each other's files.
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str()};
        ParseParameters(2, argv);
        SelectParams(CBaseChainParams::REGTEST);
        // Drops any path cached earlier, so that GetDataDir() picks up the -datadir argument just
        // parsed.
        ClearDatadirCache();
        for (uint32_t i = 0; i < 8; ++i) {
            vBlocks.push_back(SyntheticBlock(i));
            CDataStream ss(STREAM_DISK, CLIENT_VERSION);
            // A record is 4 bytes of network magic, 4 bytes of block size, then the block. The
            // read floor relies on this 8-byte prefix when it works out how much to read.
            ss.write(reinterpret_cast<const char*>(Params().MessageStart()), 4);
            ss << static_cast<unsigned int>(GetSerializeSize(vBlocks.back(), STREAM_DISK, CLIENT_VERSION));
            ss << vBlocks.back();
            vRecords.emplace_back(ss.begin(), ss.end());
        }
        // Rounds down, so a pass writes slightly less than 1 GiB or exactly that. Taking the first
        // record's size for all of them depends on the records being equally long, as do the byte
        // counts reported below.
        nBlocks = TOTAL_BYTES / vRecords[0].size();
    }

    ~Setup() override
    {
        ForgetAllBlockFiles();
        ResetFileTable();
        fs::remove_all(dir);
    }

    // Empties the in-memory account of block files under its lock. It touches nothing on disk, so
    // callers pair it with removing the files; otherwise the tables would describe files that are
    // gone.
    static void ResetFileTable()
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.clear();
        nLastBlockFile = 0;
        setDirtyFileInfo.clear();
        setUncommittedFiles.clear();
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

/** Removes the block files, letting go of their descriptors first so that their space is freed. */
void RemoveBlockFiles()
{
    ForgetAllBlockFiles();
    fs::remove_all(GetDataDir() / "blocks");
}

/** Writes 1 GB through the block files; returns the data positions. */
std::vector<CDiskBlockPos> WriteAll(Setup& setup)
{
    // This cleanup runs inside the timed region of the write benchmark; the floor likewise deletes
    // its previous files within its own loop.
    RemoveBlockFiles();
    Setup::ResetFileTable();
    std::vector<CDiskBlockPos> vPos;
    unsigned int nUnflushed = 0;
    for (size_t i = 0; i < setup.nBlocks; ++i) {
        const CBlock3& block = setup.vBlocks[i % setup.vBlocks.size()];
        // The full record length, prefix included, because that is the room the block takes up in
        // the file.
        const unsigned int nRecord = static_cast<unsigned int>(setup.vRecords[i % setup.vRecords.size()].size());
        CValidationState state;
        CDiskBlockPos pos;
        // The write runs only if a position was found. Heights keep rising although the same few
        // blocks repeat.
        if (!FindBlockPos(state, pos, nRecord, BLOCK_HEIGHT + i, block.nTime) ||
            !WriteBlockToDisk(block, pos, Params().MessageStart())) {
            throw std::runtime_error("writing a block failed");
        }
        // Stored after the write, when pos refers to the block's data and no longer to the record
        // prefix.
        vPos.push_back(pos);
        nUnflushed += nRecord;
        // The counter restarts at zero and drops the excess. With records of 1,000,000 bytes, a
        // flush would come after every 17th, as 16 of them fall short of 16,777,216.
        if (nUnflushed >= FLUSH_BYTES) {
            if (!FlushBlockFile()) throw std::runtime_error("flush failed");
            nUnflushed = 0;
        }
    }
    // Covers the tail written since the last threshold was reached.
    if (!FlushBlockFile()) throw std::runtime_error("flush failed");
    return vPos;
}

void BlockFileWriteOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) benchmark::DoNotOptimize(WriteAll(setup));
    RemoveBlockFiles();
    state.SetBytesProcessed(state.iterations() * setup.nBlocks * setup.vRecords[0].size());
}

/** The same records with fwrite into 128 MiB files, fdatasync per 16 MiB and at each file's end. */
void BlockFileWriteFloor(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const fs::path dir = GetDataDir() / "floor";
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        int nFile = -1;
        size_t nInFile = 0;
        unsigned int nUnflushed = 0;
        FILE* file = nullptr;
        // Captures file by reference, so it acts on whichever file is open at the time. fflush
        // must come first: fdatasync cannot see bytes still held in the stdio buffer.
        auto sync = [&] {
            if (std::fflush(file) != 0 || ::fdatasync(::fileno(file)) != 0) throw std::runtime_error("sync failed");
        };
        for (size_t i = 0; i < setup.nBlocks; ++i) {
            const std::vector<char>& record = setup.vRecords[i % setup.vRecords.size()];
            // With >= a file always stays below the limit, and a record is never split over two
            // files. The unflushed count carries on across the switch.
            if (!file || nInFile + record.size() >= MAX_BLOCK_FILE_BYTES) {
                if (file) {
                    sync();
                    std::fclose(file);
                }
                file = std::fopen((dir / ("blk" + std::to_string(++nFile) + ".dat")).string().c_str(), "wb");
                if (!file) throw std::runtime_error("cannot open");
                nInFile = 0;
            }
            if (std::fwrite(record.data(), 1, record.size(), file) != record.size()) throw std::runtime_error("write");
            nInFile += record.size();
            nUnflushed += record.size();
            if (nUnflushed >= FLUSH_BYTES) {
                sync();
                nUnflushed = 0;
            }
        }
        sync();
        std::fclose(file);
    }
    fs::remove_all(dir);
    state.SetBytesProcessed(state.iterations() * setup.nBlocks * setup.vRecords[0].size());
}

void BlockFileReadOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    // Runs before the timed loop, so only reading is measured.
    const std::vector<CDiskBlockPos> vPos = WriteAll(setup);
    for (auto _ : state) {
        for (const CDiskBlockPos& pos : vPos) {
            CBlock3 block;
            if (!ReadBlockFromDisk(block, pos, Params().Consensus())) throw std::runtime_error("read failed");
            benchmark::DoNotOptimize(block);
        }
    }
    RemoveBlockFiles();
    state.SetBytesProcessed(state.iterations() * setup.nBlocks * setup.vRecords[0].size());
}

/** fread of each record's bytes from the same files, then decoding them from memory. */
void BlockFileReadFloor(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const std::vector<CDiskBlockPos> vPos = WriteAll(setup);
    std::vector<char> buffer;
    for (auto _ : state) {
        for (size_t i = 0; i < vPos.size(); ++i) {
            // WriteAll appends positions in block order, so the same modulo finds the matching
            // record; 8 is the prefix, which the position already skips.
            const size_t nSize = setup.vRecords[i % setup.vRecords.size()].size() - 8;
            FILE* file = std::fopen(GetBlockPosFilename(vPos[i], "blk").string().c_str(), "rb");
            if (!file || std::fseek(file, vPos[i].nPos, SEEK_SET) != 0) throw std::runtime_error("open failed");
            // Only the first resize allocates, as later blocks have the same size.
            buffer.resize(nSize);
            if (std::fread(buffer.data(), 1, nSize, file) != nSize) throw std::runtime_error("read failed");
            std::fclose(file);
            CSpanReader reader(STREAM_DISK, CLIENT_VERSION, buffer.data(), nSize);
            CBlock3 block;
            reader >> block;
            benchmark::DoNotOptimize(block);
        }
    }
    RemoveBlockFiles();
    state.SetBytesProcessed(state.iterations() * setup.nBlocks * setup.vRecords[0].size());
}

} // namespace

// Wall-clock time is used because waiting for the disk consumes hardly any CPU time and would
// otherwise go missing from the result.
BENCHMARK(BlockFileWriteOurs)->Name("BlockFileWrite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlockFileWriteFloor)->Name("BlockFileWrite/fwrite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlockFileReadOurs)->Name("BlockFileRead/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlockFileReadFloor)->Name("BlockFileRead/fread")->Unit(benchmark::kMillisecond)->UseRealTime();
