// Key generation and encryption of a wallet against the same work done by hand:
//   WalletTopUpKeyPool: TopUpKeyPool of 1,000 keys on an HD wallet; baseline
//     per key three hardened CExtKey::Derive, GetPubKey, VerifyPubKey and raw
//     Db::put of its "keymeta", "key" and "pool" bytes, then one
//     txn_checkpoint. Goal: within 1.5x.
//   WalletEncrypt: EncryptWallet of a 5,000-key wallet with "-keypool=0";
//     baseline two passphrase derivations at the count it chose, one raw
//     transaction of the "keymeta" and "ckey" puts and "key" deletes (secrets
//     through AES-256-CBC), and a raw cursor copy of the file. Goal: within 1.5x.
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/streams.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "types/chainparamsbase.h"
#include "types/crypto/aes.h"
#include "types/hash.h"
#include "wallet/wallet.h"

#include "ecc.h"
#include "environment.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Times the wallet's own key-pool fill and encryption against loops that do the same cryptography
// and Berkeley DB writes directly. The benchmarks share one Setup, which owns a private data
// folder and 5,000 keys, and each pass takes a new wallet file from it, so no pass meets records
// of an earlier one. The by-hand passes open their own handle on that file in the shared
// environment. Encryption has an order: the wallet run leaves its passphrase round count in the
// Setup, and the by-hand run derives with it.
const unsigned int N_POOL = 1000;
const size_t N_ENCRYPT = 5000;

struct Setup : public bench::Environment
{
    bench::ECCContexts ecc;
    fs::path dir;
    int nFile = 0;
    std::vector<CKey> vKeys;
    /** The count EncryptWallet chose last. */
    unsigned int nRounds = 25000;

    Setup()
    {
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str(), "-keypool=0"};
        ParseParameters(3, argv);
        SelectBaseParams(CBaseChainParams::REGTEST);
        // A folder cached before this point would keep GetDataDir from seeing the new -datadir.
        ClearDatadirCache();
        vKeys.resize(N_ENCRYPT);
        for (CKey& key : vKeys) key.MakeNewKey(true);
    }

    ~Setup() override
    {
        // The flush works on files in the folder, so it has to come before the folder is deleted.
        bitdb.Flush(true);
        fs::remove_all(dir);
    }

    std::string NewFileName()
    {
        const std::string strFile = "keys" + std::to_string(++nFile) + ".dat";
        // Opening with "cr+" and closing at the end of the scope leaves a file on disk, which the
        // by-hand passes need because they open it without DB_CREATE.
        CWalletDB create(strFile, "cr+");
        return strFile;
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

template <typename T>
CDataStream Serialized(const T& obj)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << obj;
    return ss;
}

// Stores one record, replacing any value already under the key since no flag is passed. The Dbts
// only point at the streams' bytes, so both streams must live until put returns; temporaries in
// the caller's argument list do.
void Put(Db& db, DbTxn* ptxn, const CDataStream& ssKey, const CDataStream& ssValue)
{
    Dbt datKey(const_cast<char*>(ssKey.data()), ssKey.size());
    Dbt datValue(const_cast<char*>(ssValue.data()), ssValue.size());
    if (db.put(ptxn, &datKey, &datValue, 0) != 0) throw std::runtime_error("put");
}

void WalletTopUpKeyPoolOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        state.PauseTiming();
        auto wallet = std::make_unique<CWallet>(setup.NewFileName());
        // Declared after the wallet, so it is released before the wallet that owns the mutex is
        // destroyed at the end of the pass.
        LOCK(wallet->cs_wallet);
        wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
        state.ResumeTiming();
        // The call fills one key more than its argument: 999 must give a pool of 1,000, the number
        // the by-hand loop writes.
        if (!wallet->TopUpKeyPool(N_POOL - 1) || wallet->setKeyPool.size() != N_POOL) throw std::runtime_error("top-up");
    }
}

void WalletTopUpKeyPoolByHand(benchmark::State& state)
{
    Setup& setup = GetSetup();
    CKey master;
    master.MakeNewKey(true);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string strFile = setup.NewFileName();
        // Closes the environment's own handle on the file before a second one is opened here.
        bitdb.CloseDb(strFile);
        Db db(bitdb.penv.get(), 0);
        if (db.open(nullptr, strFile.c_str(), "main", DB_BTREE, DB_THREAD, 0) != 0) throw std::runtime_error("open");
        state.ResumeTiming();
        CExtKey ext, account, chain, child;
        ext.SetMaster(master.begin(), master.size());
        for (unsigned int i = 0; i < N_POOL; i++) {
            // The first two steps give the same result on every pass, but moving them out of the
            // loop would leave one derivation per key instead of three. Setting the top bit makes
            // an index hardened: i = 5 derives child 0x80000005, recorded as m/0'/0'/5'.
            if (!ext.Derive(account, 0x80000000) || !account.Derive(chain, 0x80000000) ||
                !chain.Derive(child, 0x80000000 | i)) {
                throw std::runtime_error("derive");
            }
            const CPubKey pub = child.key.GetPubKey();
            if (!child.key.VerifyPubKey(pub)) throw std::runtime_error("verify");
            CKeyMetadata meta(1600000000);
            meta.hdKeypath = "m/0'/0'/" + std::to_string(i) + "'";
            meta.hdMasterKeyID = master.GetPubKey().GetID();
            const CPrivKey priv = child.key.GetPrivKey();
            std::vector<unsigned char> vchKey(pub.begin(), pub.end());
            // The stored hash covers the public key followed by the private key, so this order
            // decides its value.
            vchKey.insert(vchKey.end(), priv.begin(), priv.end());
            Put(db, nullptr, Serialized(std::make_pair(std::string("keymeta"), pub)), Serialized(meta));
            Put(db, nullptr, Serialized(std::make_pair(std::string("key"), pub)),
                Serialized(std::make_pair(priv, Hash(vchKey.begin(), vchKey.end()))));
            // Pool indexes run from 1 to 1,000; the cast fixes the width of the number in the
            // serialized key.
            Put(db, nullptr, Serialized(std::make_pair(std::string("pool"), static_cast<int64_t>(i + 1))),
                Serialized(CKeyPool(pub)));
        }
        // With zero for both thresholds the checkpoint does not wait for a given amount of log or
        // time.
        bitdb.penv->txn_checkpoint(0, 0, 0);
        state.PauseTiming();
        db.close(0);
        state.ResumeTiming();
    }
}

/** A file-backed wallet of the setup's keys, in its file and in memory. */
std::unique_ptr<CWallet> PlainWallet(Setup& setup)
{
    const std::string strFile = setup.NewFileName();
    {
        // The inner scope closes this handle before the wallet is opened on the same file.
        CWalletDB db(strFile);
        for (const CKey& key : setup.vKeys) db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1600000000));
    }
    auto wallet = std::make_unique<CWallet>(strFile);
    LOCK(wallet->cs_wallet);
    // The records are already in the file, so the keys go into memory only. The flag is set again
    // below because the encryption has to work on the file.
    wallet->fFileBacked = false;
    for (const CKey& key : setup.vKeys) wallet->AddKeyPubKey(key, key.GetPubKey());
    wallet->fFileBacked = true;
    // Returning moves only the pointer; the wallet stays where it is, so the lock can still
    // release its mutex afterwards.
    return wallet;
}

void WalletEncryptOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        state.PauseTiming();
        auto wallet = PlainWallet(setup);
        state.ResumeTiming();
        if (!wallet->EncryptWallet("bench passphrase")) throw std::runtime_error("encrypt");
        state.PauseTiming();
        // Kept for the by-hand run. If the wallet chose 60,000 rounds, that run does 2 x 60,000;
        // without an earlier wallet run it uses the initial 25,000.
        setup.nRounds = wallet->mapMasterKeys.begin()->second.nDeriveIterations;
        state.ResumeTiming();
    }
}

void WalletEncryptByHand(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const std::vector<unsigned char> vchSalt(8, 0x42);
    unsigned char vMaster[32];
    std::fill(vMaster, vMaster + 32, 0x17);
    for (auto _ : state) {
        state.PauseTiming();
        auto wallet = PlainWallet(setup);
        const std::string strFile = wallet->strWalletFile;
        // The wallet served only to produce the file. Its name was copied above because the wallet
        // owns the original string.
        wallet.reset();
        bitdb.CloseDb(strFile);
        Db db(bitdb.penv.get(), 0);
        if (db.open(nullptr, strFile.c_str(), "main", DB_BTREE, DB_THREAD, 0) != 0) throw std::runtime_error("open");
        state.ResumeTiming();

        for (int i = 0; i < 2; i++) {
            CCrypter crypter;
            // The derived key is dropped, as only the cost of deriving it counts; the secrets
            // below are encrypted under the fixed vMaster.
            crypter.SetKeyFromPassphrase("bench passphrase", vchSalt, setup.nRounds, 0);
        }
        DbTxn* ptxn = bitdb.TxnBegin();
        if (!ptxn) throw std::runtime_error("txn");
        for (const CKey& key : setup.vKeys) {
            const CPubKey pub = key.GetPubKey();
            const uint256 iv = pub.GetHash();
            // A 32-byte secret fills two 16-byte blocks exactly, so padding adds a whole third
            // one: 32 + 16 = 48. The resize then keeps the length Encrypt returns.
            std::vector<unsigned char> vchCrypted(48);
            AES256CBCEncrypt enc(vMaster, iv.begin(), true);
            vchCrypted.resize(enc.Encrypt(key.begin(), 32, vchCrypted.data()));
            Put(db, ptxn, Serialized(std::make_pair(std::string("keymeta"), pub)), Serialized(CKeyMetadata(1600000000)));
            Put(db, ptxn, Serialized(std::make_pair(std::string("ckey"), pub)), Serialized(vchCrypted));
            // Named rather than temporary because datKey points into it until del returns.
            const CDataStream ssKey = Serialized(std::make_pair(std::string("key"), pub));
            Dbt datKey(const_cast<char*>(ssKey.data()), ssKey.size());
            if (db.del(ptxn, &datKey, 0) != 0) throw std::runtime_error("del");
        }
        // Must precede the copy: the cursor runs outside this transaction and would wait on its
        // page locks.
        if (ptxn->commit(0) != 0) throw std::runtime_error("commit");

        const std::string strCopy = (GetDataDir() / (strFile + ".copy")).string();
        // This handle has no environment, hence the full path, and it reports errors as return
        // codes instead of exceptions.
        Db dbCopy(nullptr, DB_CXX_NO_EXCEPTIONS);
        if (dbCopy.open(nullptr, strCopy.c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, 0600) != 0) {
            throw std::runtime_error("open copy");
        }
        Dbc* pcursor = nullptr;
        if (db.cursor(nullptr, &pcursor, 0) != 0) throw std::runtime_error("cursor");
        while (true) {
            Dbt datKey, datValue;
            // A handle opened with DB_THREAD cannot return data in memory of its own, so the
            // library allocates each key and value, and the loop frees both after the put.
            datKey.set_flags(DB_DBT_MALLOC);
            datValue.set_flags(DB_DBT_MALLOC);
            if (pcursor->get(&datKey, &datValue, DB_NEXT) != 0) break;
            if (dbCopy.put(nullptr, &datKey, &datValue, DB_NOOVERWRITE) != 0) throw std::runtime_error("put copy");
            DBFree(datKey.get_data());
            DBFree(datValue.get_data());
        }
        pcursor->close();
        // Closing writes the cached pages of the copy to disk, so it belongs to the timed work.
        dbCopy.close(0);
        state.PauseTiming();
        db.close(0);
        std::remove(strCopy.c_str());
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(WalletTopUpKeyPoolOurs)->Name("WalletTopUpKeyPool/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(WalletTopUpKeyPoolByHand)->Name("WalletTopUpKeyPool/byhand")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Registered before the by-hand run, which reads the round count this one stores.
BENCHMARK(WalletEncryptOurs)->Name("WalletEncrypt/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(WalletEncryptByHand)->Name("WalletEncrypt/byhand")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
