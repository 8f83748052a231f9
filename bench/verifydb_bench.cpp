// Verifying the whole long regtest chain at level 1 (every block read in the
// layout of its height and given the context-free checks), beside the floor
// of one sequential pass over the blk files that decodes each record in its
// layout and double-SHA-256s its header and transactions. Both print blocks/s.
// The chain is the "full" folder of the chain fixture (TAVRIN_CHAIN_FIXTURE),
// copied once into a private folder; without it both cases are skipped.
// The verification runs in a child process, so the index it loads never
// meets the chain state other benchmarks set up in this one; the environment
// of the benchmarks before is torn down first, as the child would inherit it.
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include "tools/copytree.h"

#include "environment.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/** The private copy of the fixture's "full" regtest folder; empty without a fixture. */
class ChainCopy
{
public:
    static ChainCopy& Get()
    {
        static ChainCopy copy;
        return copy;
    }

    fs::path dataDir;

    ~ChainCopy()
    {
        if (!root.empty()) fs::remove_all(root);
    }

private:
    fs::path root;

    ChainCopy()
    {
        const char* fixture = std::getenv("TAVRIN_CHAIN_FIXTURE");
        if (fixture == nullptr || *fixture == '\0') return;
        const fs::path from = fs::path(fixture) / "full" / "regtest";
        if (!fs::is_directory(from / "blocks")) return;
        char dirTemplate[] = "/tmp/tavrin-bench-verifydb-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        root = dirTemplate;
        dataDir = root / "regtest";
        test::CopyPrivateTree(from / "blocks", dataDir / "blocks");
        test::CopyPrivateTree(from / "chainstate", dataDir / "chainstate");
    }
};

struct VerifyResult {
    double dSeconds = 0;
    int nBlocks = 0;
    bool fOk = false;
};

/** In the child: loads the index of the copy and times one level-1
 *  verification of the whole chain on the chain-state database. */
VerifyResult VerifyInChild(const fs::path& dataDir)
{
    const std::string strArg = "-datadir=" + dataDir.parent_path().string();
    const char* argv[] = {"bench", strArg.c_str(), "-regtest"};
    ParseParameters(3, argv);
    SelectParams(CBaseChainParams::REGTEST);
    ClearDatadirCache();
    fPrintToDebugLog = false;
    fPrintToConsole = false;

    VerifyResult result;
    pblocktree = new CBlockTreeDB(1 << 20, false, false, "index");
    pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
    CCoinsViewDB coinsdb(8 << 20);
    pcoinsTip = new CCoinsViewCache(&coinsdb);
    {
        LOCK(cs_main);
        if (!LoadBlockIndex(Params()) || chainActive.Tip() == nullptr) return result;
        result.nBlocks = chainActive.Height();
    }
    const int64_t nStart = GetTimeMicros();
    {
        CVerifyDB verify;
        result.fOk = verify.VerifyDB(Params(), &coinsdb, 1, 0);
    }
    result.dSeconds = (GetTimeMicros() - nStart) * 1e-6;
    return result;
}

void VerifyDBOurs(benchmark::State& state)
{
    const ChainCopy& copy = ChainCopy::Get();
    if (copy.dataDir.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE is not set");
        return;
    }
    // The child starts from the node's globals as the program found them,
    // not from the index and chain state of the benchmarks before.
    bench::CurrentEnvironment().reset();
    int nBlocks = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            close(fds[0]);
            VerifyResult result;
            try {
                result = VerifyInChild(copy.dataDir);
            } catch (const std::exception&) {
                result.fOk = false;
            }
            const ssize_t nWritten = write(fds[1], &result, sizeof(result));
            _exit(nWritten == static_cast<ssize_t>(sizeof(result)) ? 0 : 1);
        }
        close(fds[1]);
        VerifyResult result;
        const ssize_t nRead = read(fds[0], &result, sizeof(result));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (nRead != static_cast<ssize_t>(sizeof(result)) || !result.fOk) {
            state.SkipWithError("the verification failed");
            return;
        }
        state.SetIterationTime(result.dSeconds);
        nBlocks = result.nBlocks;
    }
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(nBlocks), benchmark::Counter::kIsIterationInvariantRate);
}

/** A block of the layout of nHeight decoded from the record's bytes; the
 *  header and transaction hashes folded into `fold`. */
template <typename Block>
void DecodeAndHash(CSpanReader& reader, uint256& hashPrev, uint256& fold, bool& fChained)
{
    Block block;
    reader >> block;
    const uint256 hash = block.GetHash();
    if (block.hashPrevBlock != hashPrev) fChained = false;
    hashPrev = hash;
    unsigned char* p = fold.begin();
    for (const SharedTransaction& tx : block.vtx) {
        const uint256& txid = tx->GetHash();
        for (int i = 0; i < 32; i++) p[i] ^= txid.begin()[i];
    }
}

/** The floor: every blk file read front to back; record k is the block of
 *  height k (the generator stores them in height order, which the chained
 *  previous-block hashes confirm). */
void VerifyDBFloor(benchmark::State& state)
{
    const ChainCopy& copy = ChainCopy::Get();
    if (copy.dataDir.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE is not set");
        return;
    }
    SelectParams(CBaseChainParams::REGTEST);
    const unsigned char* pchMessageStart = Params().MessageStart();
    int nBlocks = 0;
    for (auto _ : state) {
        std::vector<unsigned char> vchFile;
        uint256 hashPrev;
        uint256 fold;
        bool fChained = true;
        int nHeight = 0;
        for (int nFile = 0;; nFile++) {
            char name[32];
            std::snprintf(name, sizeof(name), "blk%05d.dat", nFile);
            FILE* file = std::fopen((copy.dataDir / "blocks" / name).string().c_str(), "rb");
            if (file == nullptr) break;
            vchFile.clear();
            unsigned char buf[1 << 16];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof(buf), file)) > 0) vchFile.insert(vchFile.end(), buf, buf + n);
            std::fclose(file);
            size_t nPos = 0;
            while (nPos + 8 <= vchFile.size() && std::memcmp(&vchFile[nPos], pchMessageStart, 4) == 0) {
                uint32_t nSize;
                std::memcpy(&nSize, &vchFile[nPos + 4], 4);
                nPos += 8;
                if (nSize > vchFile.size() - nPos) break;
                CSpanReader reader(STREAM_DISK, CLIENT_VERSION, &vchFile[nPos], nSize);
                switch (GetBlockLayout(nHeight)) {
                case BlockLayout::BLOCK: DecodeAndHash<CBlock>(reader, hashPrev, fold, fChained); break;
                case BlockLayout::BLOCK2: DecodeAndHash<CBlock2>(reader, hashPrev, fold, fChained); break;
                case BlockLayout::BLOCK3: DecodeAndHash<CBlock3>(reader, hashPrev, fold, fChained); break;
                }
                nPos += nSize;
                nHeight++;
            }
        }
        if (!fChained) {
            state.SkipWithError("the records are not in height order");
            return;
        }
        benchmark::DoNotOptimize(fold);
        // The genesis block is decoded too but, as in the verification, not counted.
        nBlocks = nHeight - 1;
    }
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(nBlocks), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(VerifyDBOurs)->Name("VerifyDBLevel1/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(VerifyDBFloor)->Name("VerifyDBLevel1/floor")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
