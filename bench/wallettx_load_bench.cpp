// Loading a wallet file of 10,000 "tx" records (one input, two outputs each):
//   WalletTxLoad/ours: CWallet::LoadWallet into a fresh wallet, with the
//     transaction checks, mapWallet and the spends and order indexes.
//   WalletTxLoad/dbc: a raw Dbc walk of the same file copying every record
//     and taking OpenSSL's double SHA-256 of each transaction (the id any
//     reader computes). Goal: within 3x.
#include "environment.h"
#include "filler.h"
#include "openssl_hash.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/streams.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const size_t N_TXS = 10000;

// Derives every field from i, so the transactions differ while each serialises to the same length,
// which nTxBytes relies on.
SharedTransaction MakeTx(uint32_t i)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    const std::vector<unsigned char> prev = bench::Filler(32, i);
    // The spent output index runs through 0 to 3, and the script pushes 72 and 33 bytes, about the
    // size of a signature and a compressed public key.
    mtx.vin.emplace_back(COutPoint(uint256(prev), i & 3),
                         CScript() << bench::Filler(72, i + 1) << bench::Filler(33, i + 2));
    mtx.vout.emplace_back(100000 + i, bench::KeyHashScript(i));
    // Adding N_TXS separates the seeds: first outputs use 0 to 9,999, second outputs 10,000 to
    // 19,999.
    mtx.vout.emplace_back(5000, bench::KeyHashScript(i + N_TXS));
    return MakeSharedTransaction(std::move(mtx));
}

struct Setup : public bench::Environment
{
    fs::path dir;
    // Serialised length of one transaction without the wallet's own fields. The last one written
    // sets it for all, as they are equally long.
    size_t nTxBytes = 0;

    Setup()
    {
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str()};
        ParseParameters(2, argv);
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        CWalletDB db("wallet.dat", "cr+");
        for (uint32_t i = 0; i < N_TXS; i++) {
            // Stored without an owning wallet; the record needs only the transaction and the
            // fields set below.
            CWalletTx wtx(nullptr, MakeTx(i));
            wtx.nTimeReceived = 1600000000 + i;
            // Positions run from 0 to 9,999 without gaps, so the next free one written after the
            // loop is N_TXS.
            wtx.nOrderPos = i;
            wtx.mapValue["comment"] = "payment";
            if (!db.WriteTx(wtx)) throw std::runtime_error("WriteTx");
            CDataStream ssTx(STREAM_DISK, CLIENT_VERSION);
            ssTx << wtx.tx;
            nTxBytes = ssTx.size();
        }
        if (!db.WriteOrderPosNext(N_TXS)) throw std::runtime_error("orderposnext");
    }

    ~Setup() override
    {
        // Flushed first, because the environment's files lie in the directory removed next.
        bitdb.Flush(true);
        fs::remove_all(dir);
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

void WalletTxLoadOurs(benchmark::State& state)
{
    GetSetup();
    for (auto _ : state) {
        // A new wallet each time, so that every iteration fills empty maps and indexes.
        auto pwallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        if (pwallet->LoadWallet(fFirstRun) != LOAD_OK) throw std::runtime_error("LoadWallet");
        // The map is keyed by transaction id, so a skipped record or a repeated id would show as a
        // smaller size.
        if (pwallet->mapWallet.size() != N_TXS) throw std::runtime_error("transactions");
        // The wallet's teardown is not part of the load.
        state.PauseTiming();
        pwallet.reset();
        state.ResumeTiming();
    }
}

void WalletTxLoadDbc(benchmark::State& state)
{
    Setup& setup = GetSetup();
    CWalletDB db("wallet.dat", "r");
    // The handle belongs to the open db above, which must outlive its use here.
    Db* pdb = bitdb.mapHandles["wallet.dat"];
    bench::OpenSSLHash256 hasher;
    for (auto _ : state) {
        Dbc* pcursor = nullptr;
        if (pdb->cursor(nullptr, &pcursor, 0) != 0) throw std::runtime_error("cursor");
        std::vector<char> vKey, vValue;
        unsigned char hash[32];
        size_t nTxs = 0;
        while (true) {
            Dbt datKey, datValue;
            datKey.set_flags(DB_DBT_MALLOC);
            datValue.set_flags(DB_DBT_MALLOC);
            if (pcursor->get(&datKey, &datValue, DB_NEXT) != 0) break;
            const char* pKey = static_cast<const char*>(datKey.get_data());
            const char* pValue = static_cast<const char*>(datValue.get_data());
            vKey.assign(pKey, pKey + datKey.get_size());
            vValue.assign(pValue, pValue + datValue.get_size());
            // A serialised string starts with its length, so a "tx" key begins with the byte 2 and
            // the two letters, followed by the id. Other records are copied but not hashed.
            if (vKey.size() > 3 && vKey[0] == 2 && vKey[1] == 't' && vKey[2] == 'x') {
                // The value starts with the transaction and goes on with wallet fields such as the
                // comment and order position. Hashing only the first nTxBytes gives the
                // transaction's id.
                hasher.Hash(reinterpret_cast<const unsigned char*>(vValue.data()), setup.nTxBytes, hash);
                benchmark::DoNotOptimize(hash);
                nTxs++;
            }
            DBFree(datKey.get_data());
            DBFree(datValue.get_data());
        }
        pcursor->close();
        // A walk cut short by a read error also leaves the loop, and this count stops it from
        // passing as a fast result.
        if (nTxs != N_TXS) throw std::runtime_error("records");
    }
}

} // namespace

// Wall-clock time is reported, so that time spent waiting on file reads counts on both sides.
BENCHMARK(WalletTxLoadOurs)->Name("WalletTxLoad/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletTxLoadDbc)->Name("WalletTxLoad/dbc")->Unit(benchmark::kMillisecond)->UseRealTime();
