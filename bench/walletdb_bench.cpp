// The wallet file with 10,000 keys ("key" and "keymeta" records):
//   WalletFileLoad: every record read through NewCursor/ReadAtCursor and
//     decoded by its type, as loading does; baseline a raw Dbc walk copying
//     the same bytes. Goal: within 2x.
//   WalletFileWriteKey: 2,000 WriteKey calls on one handle into a new file;
//     baseline raw Db::put of the same bytes in the same environment, with
//     the same checkpoint at the end. Goal: within 1.5x.
//   WalletFileRewrite: Rewrite of the file; baseline a raw cursor copy into a
//     new database file outside the environment, closed and synced as the
//     rewrite's copy is. Goal: within 1.5x.
#include "environment.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/streams.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"
#include "wallet/walletdb.h"

#include "filler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each key is stored as a "key" and a "keymeta" record, and the file holds one record more, so a
// full walk meets 2 * 10,000 + 1 = 20,001 records.
const size_t N_KEYS = 10000;
// Must not exceed N_KEYS, because the write benchmarks index vKeys up to this count without a
// bounds check.
const size_t N_WRITES = 2000;

/** A key pair in stored form: public key bytes and a DER-sized private key. */
struct StoredKey
{
    CPubKey pub;
    CPrivKey priv;
};

// Builds the pair from i alone, so each run stores the same bytes. The two halves are unrelated
// filler: they have the stored form of a key pair but do not belong together on the curve.
StoredKey MakeStoredKey(uint32_t i)
{
    std::vector<unsigned char> vch = bench::Filler(33, i);
    // The first byte becomes 2 or 3, the prefixes of a compressed key, which fit the 33 bytes
    // given to Set; i = 7 gives 3.
    vch[0] = 0x02 | (i & 1);
    StoredKey key;
    key.pub.Set(vch.begin(), vch.end());
    // The offset keeps these seeds apart from the public key seeds, which stay below N_KEYS.
    const std::vector<unsigned char> der = bench::Filler(214, i + 1000000);
    key.priv.assign(der.begin(), der.end());
    return key;
}

// Holds what the benchmarks share: a temporary data directory with the filled wallet.dat, and the
// same keys in memory for the write benchmarks, which put their own files beside it.
struct Setup : public bench::Environment
{
    fs::path dir;
    std::vector<StoredKey> vKeys;
    // Only ever counts up, so no file name comes back while this object lives.
    int nFile = 0;

    Setup()
    {
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str()};
        ParseParameters(2, argv);
        SelectBaseParams(CBaseChainParams::REGTEST);
        // Drops a data directory path cached earlier, so that the next lookup follows the -datadir
        // just parsed. This has to come before the first CWalletDB is opened.
        ClearDatadirCache();
        for (uint32_t i = 0; i < N_KEYS; i++) vKeys.push_back(MakeStoredKey(i));
        // This handle lives until the constructor returns, so it is gone before a benchmark opens
        // the file.
        CWalletDB db("wallet.dat", "cr+");
        for (const StoredKey& key : vKeys) {
            if (!db.WriteKey(key.pub, key.priv, CKeyMetadata(1600000000))) throw std::runtime_error("WriteKey");
        }
    }

    ~Setup() override
    {
        // The environment keeps its files in dir, so it is flushed before the directory is
        // removed.
        bitdb.Flush(true);
        fs::remove_all(dir);
    }

    std::string NewFileName() { return "write" + std::to_string(++nFile) + ".dat"; }
};

// Benchmarks that ignore the result still call this first, since wallet.dat comes from Setup's
// constructor.
Setup& GetSetup() { return bench::Exclusive<Setup>(); }

/** Decodes one record by its type, as loading reads the key records. */
void DecodeRecord(CDataStream& ssKey, CDataStream& ssValue)
{
    std::string strType;
    // The type leads every key and decides how the rest of the key and the value are read. A
    // record of a type not listed below is left undecoded but still counts in the caller's total.
    ssKey >> strType;
    if (strType == "key") {
        CPubKey pub;
        ssKey >> pub;
        // The private key is followed by a hash over both keys, the layout WriteKeyRecords builds
        // by hand.
        std::pair<CPrivKey, uint256> value;
        ssValue >> value;
        benchmark::DoNotOptimize(value);
    } else if (strType == "keymeta") {
        CPubKey pub;
        ssKey >> pub;
        CKeyMetadata meta;
        ssValue >> meta;
        benchmark::DoNotOptimize(meta);
    } else if (strType == "version") {
        int nVersion = 0;
        ssValue >> nVersion;
        benchmark::DoNotOptimize(nVersion);
    }
}

void WalletFileLoadOurs(benchmark::State& state)
{
    GetSetup();
    // Opened outside the timed loop, so an iteration covers only the cursor walk and the decoding.
    CWalletDB db("wallet.dat", "r");
    for (auto _ : state) {
        Dbc* pcursor = db.NewCursor();
        if (!pcursor) throw std::runtime_error("cursor");
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        size_t n = 0;
        // The loop ends on the end of the file and on a read error alike; the count below tells
        // them apart.
        while (db.ReadAtCursor(pcursor, ssKey, ssValue) == 0) {
            DecodeRecord(ssKey, ssValue);
            n++;
        }
        pcursor->close();
        if (n != 2 * N_KEYS + 1) throw std::runtime_error("records");
    }
}

void WalletFileLoadDbc(benchmark::State& state)
{
    GetSetup();
    CWalletDB db("wallet.dat", "r");
    // Opening db above provides this handle, and db stays in scope for as long as pdb is used.
    Db* pdb = bitdb.mapHandles["wallet.dat"];
    for (auto _ : state) {
        Dbc* pcursor = nullptr;
        if (pdb->cursor(nullptr, &pcursor, 0) != 0) throw std::runtime_error("cursor");
        std::vector<char> vKey, vValue;
        while (true) {
            Dbt datKey, datValue;
            // Berkeley DB allocates the memory for each returned item and the caller owns it,
            // hence the DBFree calls at the end of each round.
            datKey.set_flags(DB_DBT_MALLOC);
            datValue.set_flags(DB_DBT_MALLOC);
            // On a fresh cursor DB_NEXT yields the first record. Any nonzero result ends the walk.
            if (pcursor->get(&datKey, &datValue, DB_NEXT) != 0) break;
            const char* pKey = static_cast<const char*>(datKey.get_data());
            const char* pValue = static_cast<const char*>(datValue.get_data());
            // The vectors keep their capacity between records, so copying soon stops allocating.
            vKey.assign(pKey, pKey + datKey.get_size());
            vValue.assign(pValue, pValue + datValue.get_size());
            benchmark::DoNotOptimize(vKey.data());
            benchmark::DoNotOptimize(vValue.data());
            DBFree(datKey.get_data());
            DBFree(datValue.get_data());
        }
        pcursor->close();
    }
}

void WalletFileWriteKeyOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        // A new file each time means that every iteration inserts into an empty database. Creating
        // the file is part of the measured time.
        CWalletDB db(setup.NewFileName(), "cr+");
        for (size_t i = 0; i < N_WRITES; i++) {
            const StoredKey& key = setup.vKeys[i];
            if (!db.WriteKey(key.pub, key.priv, CKeyMetadata(1600000000))) throw std::runtime_error("WriteKey");
        }
        // Closing is timed, as the checkpoint and close are in the baseline; the flush after it is
        // not.
        db.Close();
        state.PauseTiming();
        bitdb.Flush(false);
        state.ResumeTiming();
    }
}

/** The records WriteKey writes, serialised once. */
std::vector<std::pair<CDataStream, CDataStream>> WriteKeyRecords(const Setup& setup)
{
    std::vector<std::pair<CDataStream, CDataStream>> vRecords;
    for (size_t i = 0; i < N_WRITES; i++) {
        const StoredKey& key = setup.vKeys[i];
        CDataStream ssMetaKey(STREAM_DISK, CLIENT_VERSION), ssMeta(STREAM_DISK, CLIENT_VERSION);
        ssMetaKey << std::make_pair(std::string("keymeta"), key.pub);
        ssMeta << CKeyMetadata(1600000000);
        vRecords.emplace_back(ssMetaKey, ssMeta);
        // The hash covers the public key followed by the private key, here 33 + 214 = 247 bytes.
        std::vector<unsigned char> vchKey(key.pub.begin(), key.pub.end());
        vchKey.insert(vchKey.end(), key.priv.begin(), key.priv.end());
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        ssKey << std::make_pair(std::string("key"), key.pub);
        ssValue << std::make_pair(key.priv, Hash(vchKey.begin(), vchKey.end()));
        vRecords.emplace_back(ssKey, ssValue);
    }
    return vRecords;
}

void WalletFileWriteKeyPut(benchmark::State& state)
{
    Setup& setup = GetSetup();
    // Serialising and hashing happen before the loop, so the baseline times the database work
    // alone.
    auto vRecords = WriteKeyRecords(setup);
    for (auto _ : state) {
        const std::string strFile = setup.NewFileName();
        Db db(bitdb.penv.get(), 0);
        if (db.open(nullptr, strFile.c_str(), "main", DB_BTREE, DB_CREATE | DB_THREAD, 0600) != 0) {
            throw std::runtime_error("open");
        }
        for (auto& record : vRecords) {
            // The Dbt points into the stream's own buffer without a copy, so the record must stay
            // unchanged until put returns.
            Dbt datKey(record.first.data(), record.first.size());
            Dbt datValue(record.second.data(), record.second.size());
            // DB_NOOVERWRITE refuses a key that is already present, so reusing a file name would
            // make this throw.
            if (db.put(nullptr, &datKey, &datValue, DB_NOOVERWRITE) != 0) throw std::runtime_error("put");
        }
        bitdb.penv->txn_checkpoint(0, 0, 0);
        db.close(0);
        state.PauseTiming();
        // Clears the log sequence numbers in the closed file, so that it no longer depends on this
        // environment's log.
        bitdb.penv->lsn_reset(strFile.c_str(), 0);
        state.ResumeTiming();
    }
}

void WalletFileRewriteOurs(benchmark::State& state)
{
    GetSetup();
    for (auto _ : state) {
        // No CWalletDB is open here, unlike in the baseline. Each pass rewrites the file the
        // previous pass left.
        if (!CDB::Rewrite("wallet.dat")) throw std::runtime_error("Rewrite");
    }
}

void WalletFileRewriteCopy(benchmark::State& state)
{
    GetSetup();
    const std::string strCopy = (GetDataDir() / "copy.dat").string();
    CWalletDB dbFrom("wallet.dat", "r");
    Db* pdb = bitdb.mapHandles["wallet.dat"];
    for (auto _ : state) {
        // DB_EXCL below fails on an existing file, so the last pass's copy has to go first. On the
        // first pass there may be nothing to remove, and the result is ignored.
        std::remove(strCopy.c_str());
        // The null environment makes this a standalone database, and the flag makes errors come
        // back as return codes, which the checks below rely on.
        Db dbCopy(nullptr, DB_CXX_NO_EXCEPTIONS);
        if (dbCopy.open(nullptr, strCopy.c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, 0600) != 0) {
            throw std::runtime_error("open");
        }
        Dbc* pcursor = nullptr;
        if (pdb->cursor(nullptr, &pcursor, 0) != 0) throw std::runtime_error("cursor");
        while (true) {
            Dbt datKey, datValue;
            datKey.set_flags(DB_DBT_MALLOC);
            datValue.set_flags(DB_DBT_MALLOC);
            if (pcursor->get(&datKey, &datValue, DB_NEXT) != 0) break;
            // The cursor's buffers are passed straight to put, so they may be freed only
            // afterwards.
            if (dbCopy.put(nullptr, &datKey, &datValue, DB_NOOVERWRITE) != 0) throw std::runtime_error("put");
            DBFree(datKey.get_data());
            DBFree(datValue.get_data());
        }
        pcursor->close();
        // Closing writes the cached pages out, so it must precede the sync of the file.
        dbCopy.close(0);
        FILE* file = std::fopen(strCopy.c_str(), "rb");
        if (!file || !FileCommit(file)) throw std::runtime_error("sync");
        std::fclose(file);
    }
    std::remove(strCopy.c_str());
}

} // namespace

// Real time includes waiting for the disk, which CPU time would leave out.
BENCHMARK(WalletFileLoadOurs)->Name("WalletFileLoad/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletFileLoadDbc)->Name("WalletFileLoad/dbc")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletFileWriteKeyOurs)->Name("WalletFileWriteKey/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletFileWriteKeyPut)->Name("WalletFileWriteKey/put")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletFileRewriteOurs)->Name("WalletFileRewrite/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletFileRewriteCopy)->Name("WalletFileRewrite/copy")->Unit(benchmark::kMillisecond)->UseRealTime();
