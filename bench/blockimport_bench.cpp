// Importing block files. The long regtest chain (TAVRIN_CHAIN_FIXTURE, the
// "full" folder genchain writes: its blk files hold every block in height
// order, genesis first) is imported as one foreign file into a fresh regtest
// node, then the best chain is activated once; the floor replays the same
// file: each record read and decoded in the layout of its height, every
// transaction hashed twice with SHA-256 (its id, computed while decoding). Without the fixture both cases are
// skipped. Beside it, the record scan over 64 MiB of random bytes against an
// fread and memchr loop that stops at the same magic candidates.
#include "environment.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "storage/blockfileio.h"
#include "storage/blockimport.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "util/chainstate.h"

#include <benchmark/benchmark.h>
#include <boost/system/error_code.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const size_t SCAN_BYTES = size_t{64} << 20;

/** A private regtest data directory for the benchmarks here, with an
 *  unloaded index; the files made in it are kept while it lasts. */
class ImportEnv : public bench::Environment
{
public:
    fs::path dir;
    fs::path bootstrap;
    fs::path random;

    ImportEnv() : fPrintToDebugLogBefore(fPrintToDebugLog), fPrintToConsoleBefore(fPrintToConsole)
    {
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-import-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str()};
        ParseParameters(2, argv);
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fPrintToDebugLog = false;
        fPrintToConsole = false;
        UnloadBlockIndex();
        ForgetAllBlockFiles();
    }

    ~ImportEnv() override
    {
        fPrintToDebugLog = fPrintToDebugLogBefore;
        fPrintToConsole = fPrintToConsoleBefore;
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }

private:
    const bool fPrintToDebugLogBefore;
    const bool fPrintToConsoleBefore;
};

const fs::path& BenchDir() { return bench::Exclusive<ImportEnv>().dir; }

/** The blk files of the long chain, in number order; empty without the fixture. */
std::vector<fs::path> ChainFiles()
{
    std::vector<fs::path> vFiles;
    const char* root = std::getenv("TAVRIN_CHAIN_FIXTURE");
    if (root == nullptr || *root == '\0') return vFiles;
    const fs::path blocks = fs::path(root) / "full" / "regtest" / "blocks";
    for (int n = 0;; n++) {
        char name[32];
        std::snprintf(name, sizeof(name), "blk%05d.dat", n);
        if (!fs::exists(blocks / name)) break;
        vFiles.push_back(blocks / name);
    }
    return vFiles;
}

/** The chain's blk files joined into one bootstrap-style file. */
const fs::path& BootstrapFile()
{
    ImportEnv& env = bench::Exclusive<ImportEnv>();
    if (env.bootstrap.empty()) {
        const fs::path p = env.dir / "bootstrap.dat";
        FILE* out = std::fopen(p.string().c_str(), "wb");
        std::vector<char> buf(1 << 20);
        for (const fs::path& in : ChainFiles()) {
            FILE* file = std::fopen(in.string().c_str(), "rb");
            size_t n;
            while (file && (n = std::fread(buf.data(), 1, buf.size(), file)) > 0) std::fwrite(buf.data(), 1, n, out);
            if (file) std::fclose(file);
        }
        std::fclose(out);
        env.bootstrap = p;
    }
    return env.bootstrap;
}

struct Node {
    std::unique_ptr<CCoinsViewDB> pcoinsdb;

    Node()
    {
        UnloadBlockIndex();
        ForgetAllBlockFiles();
        fs::remove_all(GetDataDir() / "blocks");
        fs::remove_all(GetDataDir() / "chainstate");
        pblocktree = new CBlockTreeDB(8 << 20, false, true, "index");
        pminiblocktree = new CBlockTreeDB(8 << 20, false, true, "miniindex");
        pcoinsdb.reset(new CCoinsViewDB(8 << 20, false, true));
        pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
        nCoinCacheUsage = size_t{450} << 20;
        if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params())) std::abort();
    }

    ~Node()
    {
        FlushStateToDisk();
        UnloadBlockIndex();
        ForgetAllBlockFiles();
        test::CloseChainDatabases(pcoinsdb);
    }
};

void ImportChainOurs(benchmark::State& state)
{
    BenchDir();
    if (ChainFiles().empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    const fs::path& bootstrap = BootstrapFile();
    int nHeight = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Node node;
            state.ResumeTiming();
            LoadExternalBlockFile(Params(), std::fopen(bootstrap.string().c_str(), "rb"));
            CValidationState validation;
            if (!ActivateBestChain(validation, Params(), std::shared_ptr<const CBlock>())) std::abort();
            {
                LOCK(cs_main);
                nHeight = chainActive.Height();
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["height"] = nHeight;
}

/** Decodes one block; each transaction's id, its double SHA-256, is
 *  computed as it is decoded. */
template <typename Block>
void DecodeAndHash(CBufferedFile& blkdat, uint256& sink)
{
    Block block;
    blkdat >> block;
    for (const SharedTransaction& tx : block.vtx) sink = tx->GetHash();
}

void ImportChainFloor(benchmark::State& state)
{
    BenchDir();
    if (ChainFiles().empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    const fs::path& bootstrap = BootstrapFile();
    const auto& magic = Params().MessageStart();
    int nBlocks = 0;
    uint256 sink;
    for (auto _ : state) {
        CBufferedFile blkdat(std::fopen(bootstrap.string().c_str(), "rb"), 90000000, 45000008, STREAM_DISK,
                             CLIENT_VERSION);
        nBlocks = 0;
        try {
            while (true) {
                unsigned char buf[4];
                blkdat.read(reinterpret_cast<char*>(buf), 4);
                if (std::memcmp(buf, magic, 4) != 0) break; // the zeros after the last record
                unsigned int nSize;
                blkdat >> nSize;
                switch (GetBlockLayout(nBlocks)) {
                case BlockLayout::BLOCK: DecodeAndHash<CBlock>(blkdat, sink); break;
                case BlockLayout::BLOCK2: DecodeAndHash<CBlock2>(blkdat, sink); break;
                case BlockLayout::BLOCK3: DecodeAndHash<CBlock3>(blkdat, sink); break;
                }
                nBlocks++;
            }
        } catch (const std::exception&) {
        }
        benchmark::DoNotOptimize(sink);
    }
    state.counters["blocks"] = nBlocks;
}

/** 64 MiB of random bytes in a file. */
const fs::path& RandomFile()
{
    ImportEnv& env = bench::Exclusive<ImportEnv>();
    if (env.random.empty()) {
        const fs::path p = env.dir / "random.dat";
        std::mt19937_64 rng(39);
        std::vector<uint64_t> v(SCAN_BYTES / 8);
        for (uint64_t& x : v) x = rng();
        FILE* out = std::fopen(p.string().c_str(), "wb");
        std::fwrite(v.data(), 1, SCAN_BYTES, out);
        std::fclose(out);
        env.random = p;
    }
    return env.random;
}

void ScanRandomOurs(benchmark::State& state)
{
    BenchDir();
    const fs::path& path = RandomFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadExternalBlockFile(Params(), std::fopen(path.string().c_str(), "rb")));
    }
    state.SetBytesProcessed(state.iterations() * SCAN_BYTES);
}

/** fread in 1 MiB chunks and memchr for the first magic byte, comparing the
 *  four bytes at each candidate and going on one byte after it. */
void ScanRandomFloor(benchmark::State& state)
{
    BenchDir();
    const fs::path& path = RandomFile();
    const auto& magic = Params().MessageStart();
    std::vector<unsigned char> buf((1 << 20) + 3);
    for (auto _ : state) {
        FILE* file = std::fopen(path.string().c_str(), "rb");
        size_t nKept = 0;
        size_t nMatches = 0;
        while (true) {
            const size_t n = std::fread(buf.data() + nKept, 1, buf.size() - nKept, file);
            if (n == 0) break;
            const size_t nHave = nKept + n;
            size_t i = 0;
            while (i + 4 <= nHave) {
                const void* p = std::memchr(buf.data() + i, magic[0], nHave - 3 - i);
                if (!p) {
                    i = nHave - 3;
                    break;
                }
                i = static_cast<size_t>(static_cast<const unsigned char*>(p) - buf.data());
                if (std::memcmp(buf.data() + i, magic, 4) == 0) nMatches++;
                i++;
            }
            nKept = nHave - i;
            std::memmove(buf.data(), buf.data() + i, nKept);
        }
        std::fclose(file);
        benchmark::DoNotOptimize(nMatches);
    }
    state.SetBytesProcessed(state.iterations() * SCAN_BYTES);
}

} // namespace

BENCHMARK(ImportChainOurs)->Name("ImportChain/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ImportChainFloor)->Name("ImportChain/replay")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ScanRandomOurs)->Name("ImportScan/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScanRandomFloor)->Name("ImportScan/memchr")->Unit(benchmark::kMillisecond)->UseRealTime();
