// The statistics and hash of the long chain's unspent-output set
// (GetUTXOStats through the coins database's cursor), beside the floor of one
// raw LevelDB iterator walk over the same 'c' records with one SHA-256 over
// their bytes. Goal: at most 2 times. The chain state is the "full" folder's
// of the chain fixture (TAVRIN_CHAIN_FIXTURE), copied once into a private
// folder; without it both cases are skipped. Each case opens the database
// alone and closes it again, as LevelDB lets one handle at a time.
#include "rpc/blockchain.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "storage/dbwrapper.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/crypto/sha256.h"

#include "tools/copytree.h"

#include <benchmark/benchmark.h>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

/** The private copy of the fixture's chain state; empty without a fixture. */
class ChainStateCopy
{
public:
    static ChainStateCopy& Get()
    {
        static ChainStateCopy copy;
        return copy;
    }

    fs::path root;

    ~ChainStateCopy()
    {
        if (!root.empty()) fs::remove_all(root);
    }

private:
    ChainStateCopy()
    {
        const char* fixture = std::getenv("TAVRIN_CHAIN_FIXTURE");
        if (fixture == nullptr || *fixture == '\0') return;
        const fs::path from = fs::path(fixture) / "full" / "regtest" / "chainstate";
        if (!fs::is_directory(from)) return;
        char dirTemplate[] = "/tmp/tavrin-bench-utxostats-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        root = dirTemplate;
        test::CopyPrivateTree(from, root / "regtest" / "chainstate");
    }
};

/** Points the data directory at the copy for the life of the object. */
class CopyDataDir
{
public:
    explicit CopyDataDir(const fs::path& root)
    {
        const std::string strArg = "-datadir=" + root.string();
        const char* argv[] = {"bench", strArg.c_str(), "-regtest"};
        ParseParameters(3, argv);
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fPrintToDebugLog = false;
    }

    ~CopyDataDir()
    {
        const char* argv[] = {"bench"};
        ParseParameters(1, argv);
        ClearDatadirCache();
    }
};

void UTXOStatsOurs(benchmark::State& state)
{
    const ChainStateCopy& copy = ChainStateCopy::Get();
    if (copy.root.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE is not set");
        return;
    }
    const CopyDataDir dataDir(copy.root);
    CCoinsViewDB coinsdb(8 << 20);
    uint64_t nTransactions = 0;
    for (auto _ : state) {
        CCoinsStats stats;
        if (!GetUTXOStats(&coinsdb, stats)) {
            state.SkipWithError("the chain state does not read");
            return;
        }
        nTransactions = stats.nTransactions;
        benchmark::DoNotOptimize(stats.hashSerialized);
    }
    state.counters["records"] = static_cast<double>(nTransactions);
}

void UTXOStatsRawWalk(benchmark::State& state)
{
    const ChainStateCopy& copy = ChainStateCopy::Get();
    if (copy.root.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE is not set");
        return;
    }
    // The database is opened as the node opens it, so whatever it rewrites
    // on opening (the log, compactions) is stored as the node stores it and
    // both cases walk the same table bytes; the walk itself is LevelDB's
    // plain one.
    const leveldb::Options options = dbwrapper_private::GetOptions(8 << 20);
    const std::unique_ptr<leveldb::Cache> cache(options.block_cache);
    const std::unique_ptr<const leveldb::FilterPolicy> filter(options.filter_policy);
    leveldb::DB* pdb = nullptr;
    if (!leveldb::DB::Open(options, (copy.root / "regtest" / "chainstate").string(), &pdb).ok()) {
        state.SkipWithError("the chain state does not open");
        return;
    }
    const std::unique_ptr<leveldb::DB> db(pdb);
    uint64_t nRecords = 0;
    for (auto _ : state) {
        CSHA256 hasher;
        nRecords = 0;
        const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->Seek("c"); it->Valid() && it->key().size() > 0 && it->key()[0] == 'c'; it->Next()) {
            hasher.Write(reinterpret_cast<const unsigned char*>(it->key().data()), it->key().size());
            hasher.Write(reinterpret_cast<const unsigned char*>(it->value().data()), it->value().size());
            nRecords++;
        }
        unsigned char digest[CSHA256::OUTPUT_SIZE];
        hasher.Finalize(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.counters["records"] = static_cast<double>(nRecords);
}

} // namespace

BENCHMARK(UTXOStatsOurs)->Name("UTXOStats/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(UTXOStatsRawWalk)->Name("UTXOStats/rawwalk")->Unit(benchmark::kMillisecond);
