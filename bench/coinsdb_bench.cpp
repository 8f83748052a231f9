// The chain-state database: 1,000,000 coins records (one to three key-hash
// outputs) flushed from a coins cache in batches of 100,000, then 1,000,000
// lookups of random ids, half of them absent. Baseline: LevelDB alone with the
// same options, putting the same keys and already serialized, already XORed
// values in the same batches and reading them back with Get.
#include "environment.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/streams.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <benchmark/benchmark.h>
#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures writing and reading a million coins records through CCoinsViewDB and through bare
// LevelDB. CBenchData prepares the records twice, as objects for the cache and as stored bytes for
// LevelDB, along with one list of lookups for both sides. It also points the data directory at a
// temporary folder, so Data() has to be called before a CCoinsViewDB is opened. The write cases
// time FlushAll or CRawDB::WriteAll on a new database; the read cases fill theirs before the clock
// starts and then check the number of hits.
const size_t RECORDS = 1000000;
// Must divide RECORDS, since the batch loops index up to nStart + BATCH without a bound check.
// Here that makes ten batches.
const size_t BATCH = 100000;
const size_t CACHE_BYTES = 64 << 20;

// The first four vectors run in parallel: index i is the same record in each of them.
struct CBenchData : public bench::Environment
{
    std::string strDir;
    std::vector<uint256> vTxid;
    std::vector<CCoins> vCoins;
    std::vector<std::string> vKey;   //!< stored key bytes
    std::vector<std::string> vValue; //!< stored value bytes, XORed with an 8-byte key
    std::vector<uint256> vQuery;     //!< half stored ids, half absent ones, shuffled

    CBenchData()
    {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char tmpl[] = "/tmp/tavrin-bench-coinsdb-XXXXXX";
        strDir = ::mkdtemp(tmpl);
        // The fixed seed gives the same records and lookups on every run.
        std::mt19937_64 rng(42);
        const std::vector<unsigned char> vchXor{0x3a, 0x91, 0x07, 0xc4, 0x55, 0xe8, 0x2b, 0x6f};
        vTxid.reserve(RECORDS);
        vCoins.reserve(RECORDS);
        for (size_t i = 0; i < RECORDS; i++) {
            uint256 txid;
            for (unsigned char& c : txid) c = static_cast<unsigned char>(rng());
            CCoins coins;
            coins.nVersion = 1;
            // 2,000 records share a height, so heights run from 0 to 499.
            coins.nHeight = static_cast<int>(i / 2000);
            const size_t nOutputs = 1 + rng() % 3;
            for (size_t n = 0; n < nOutputs; n++) {
                // 3 bytes here, 20 random ones and 2 at the end make a script of 25 bytes.
                std::vector<unsigned char> script{0x76, 0xa9, 0x14};
                for (int b = 0; b < 20; b++) script.push_back(static_cast<unsigned char>(rng()));
                script.push_back(0x88);
                script.push_back(0xac);
                coins.vout.emplace_back(static_cast<CAmount>(rng() % 5000000000ULL), CScript(script.begin(), script.end()));
            }
            CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
            // The type byte followed by the 32 id bytes. ReadRaw builds the same 33 bytes by hand,
            // so the two must stay in step.
            ssKey << std::make_pair(DB_COINS, txid);
            CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
            ssValue << coins;
            ssValue.Xor(vchXor);
            vKey.emplace_back(ssKey.begin(), ssKey.end());
            vValue.emplace_back(ssValue.begin(), ssValue.end());
            vTxid.push_back(txid);
            // Moved only now, after coins has been serialized above.
            vCoins.push_back(std::move(coins));
        }
        for (size_t i = 0; i < RECORDS; i++) {
            // Even places take a stored id, which may come up more than once; odd places take 32
            // new random bytes, which practically never match a stored id. So 500,000 lookups
            // should hit.
            if (i % 2 == 0) {
                vQuery.push_back(vTxid[rng() % RECORDS]);
            } else {
                uint256 absent;
                for (unsigned char& c : absent) c = static_cast<unsigned char>(rng());
                vQuery.push_back(absent);
            }
        }
        const char* argv[] = {"bench", nullptr};
        std::string strArg = "-datadir=" + strDir;
        // argv only points into strArg, which must live until ParseParameters returns.
        argv[1] = strArg.c_str();
        ParseParameters(2, argv);
        SelectBaseParams(CBaseChainParams::MAIN);
        // Drops any path remembered from before, so that the next lookup follows the new -datadir.
        ClearDatadirCache();
    }

    ~CBenchData() override { boost::filesystem::remove_all(strDir); }
};

CBenchData& Data() { return bench::Exclusive<CBenchData>(); }

/** The options the wrapper opens its databases with. */
struct CRawDB
{
    // Holds raw pointers to a filter policy and a block cache that LevelDB does not free; the
    // destructor does.
    leveldb::Options options;
    std::unique_ptr<leveldb::DB> db;

    explicit CRawDB(const std::string& path) : options(dbwrapper_private::GetOptions(CACHE_BYTES))
    {
        // Removes what an earlier run of the case left at this path, so that every run starts
        // empty.
        leveldb::DestroyDB(path, options);
        leveldb::DB* pdb = nullptr;
        if (!leveldb::DB::Open(options, path, &pdb).ok()) std::abort();
        db.reset(pdb);
    }
    ~CRawDB()
    {
        // The database uses the filter and the cache until it is closed, so it has to go first.
        db.reset();
        delete options.filter_policy;
        delete options.block_cache;
    }

    // Writes one LevelDB batch per BATCH records. Default WriteOptions do not wait for the disk to
    // sync.
    void WriteAll()
    {
        const CBenchData& data = Data();
        for (size_t nStart = 0; nStart < RECORDS; nStart += BATCH) {
            leveldb::WriteBatch batch;
            for (size_t i = nStart; i < nStart + BATCH; i++) batch.Put(data.vKey[i], data.vValue[i]);
            if (!db->Write(leveldb::WriteOptions(), &batch).ok()) std::abort();
        }
    }
};

/** Flushes all records into db, one cache of BATCH records at a time; only the flushes are timed. */
void FlushAll(CCoinsViewDB& db, benchmark::State* state)
{
    const CBenchData& data = Data();
    for (size_t nStart = 0; nStart < RECORDS; nStart += BATCH) {
        // A null state means that the caller is only filling the database, as ReadOurs does, and
        // no clock is touched.
        if (state) state->PauseTiming();
        {
            CCoinsViewCache cache(&db);
            // The modifier is a temporary that ends with this statement, so none is still open
            // when the cache is flushed.
            for (size_t i = nStart; i < nStart + BATCH; i++) *cache.ModifyNewCoins(data.vTxid[i], false) = data.vCoins[i];
            cache.SetBestBlock(data.vTxid[nStart]);
            if (state) state->ResumeTiming();
            if (!cache.Flush()) std::abort();
            // Paused before the closing brace, which leaves the destruction of the cache out of
            // the timing.
            if (state) state->PauseTiming();
        }
        if (state) state->ResumeTiming();
    }
}

void WriteOurs(benchmark::State& state)
{
    // Prepares the records and the data directory before the loop, so that the database below
    // opens in the temporary folder.
    Data();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<CCoinsViewDB>(CACHE_BYTES, false, true);
        state.ResumeTiming();
        FlushAll(*db, &state);
        state.PauseTiming();
        // Closed while paused, so the time to shut the database down is not counted.
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
// One iteration, since a single pass already writes all the records.
BENCHMARK(WriteOurs)->Name("CoinsDBWrite/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void WriteRaw(benchmark::State& state)
{
    const std::string path = Data().strDir + "/raw-write";
    for (auto _ : state) {
        state.PauseTiming();
        auto raw = std::make_unique<CRawDB>(path);
        state.ResumeTiming();
        raw->WriteAll();
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(WriteRaw)->Name("CoinsDBWrite/leveldb")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ReadOurs(benchmark::State& state)
{
    const CBenchData& data = Data();
    CCoinsViewDB db(CACHE_BYTES, false, true);
    // Fills the database untimed, with the same batches as the write case.
    FlushAll(db, nullptr);
    size_t nFound = 0;
    for (auto _ : state) {
        CCoins coins;
        for (const uint256& txid : data.vQuery) nFound += db.GetCoins(txid, coins);
    }
    // GetCoins adds 1 for each id found, so one iteration must end at exactly 1,000,000 / 2 =
    // 500,000.
    if (nFound != state.iterations() * RECORDS / 2) state.SkipWithError("wrong number of records found");
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(ReadOurs)->Name("CoinsDBRead/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ReadRaw(benchmark::State& state)
{
    const CBenchData& data = Data();
    CRawDB raw(data.strDir + "/raw-read");
    raw.WriteAll();
    // Makes LevelDB check the checksums of the data it reads for these lookups.
    const leveldb::ReadOptions options = [] {
        leveldb::ReadOptions o;
        o.verify_checksums = true;
        return o;
    }();
    size_t nFound = 0;
    for (auto _ : state) {
        std::string strValue;
        for (const uint256& txid : data.vQuery) {
            char key[33];
            key[0] = DB_COINS;
            std::copy(txid.begin(), txid.end(), key + 1);
            // The length is passed because an id may contain zero bytes. An absent key gives a
            // status that is not ok and adds 0. The value is left as stored, neither XORed back
            // nor deserialized.
            nFound += raw.db->Get(options, leveldb::Slice(key, sizeof(key)), &strValue).ok();
        }
    }
    if (nFound != state.iterations() * RECORDS / 2) state.SkipWithError("wrong number of records found");
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(ReadRaw)->Name("CoinsDBRead/leveldb")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
