// The wallet file's backup and salvage:
//   WalletBackup: BackupWallet of a 20 MB wallet file into the same folder;
//     baseline a plain read/write copy of the file with one fsync. Goal:
//     within 1.3x.
//   WalletRecover: CDB::Recover of a 10,000-record file with one leaf page
//     zeroed; baseline the library alone: an aggressive salvage into a
//     stream, then the same puts into a new file of the environment in one
//     transaction. Goal: within 1.5x.
#include "environment.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "types/chainparamsbase.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times wallet backup and salvage against a plain file copy and direct Berkeley DB calls. One
// Setup writes a large wallet file for the backups and keeps the bytes of a damaged one in memory.
// Salvage changes the files it works on, so each recovery pass first has Restore write the damaged
// bytes back, with the timer paused. The backup passes simply write over their destination again.
const int64_t N_RECORDS = 10000;
const int N_BIG_VALUES = 20;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

struct Setup : public bench::Environment
{
    fs::path dir;
    std::string strDamaged;

    Setup()
    {
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str()};
        ParseParameters(2, argv);
        SelectBaseParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fPrintToDebugLog = false;

        // A wallet of about 20 MB, in large values.
        {
            CWalletDB db("big.dat", "cr+");
            // Each value is 1 MiB, so 20 of them make 20,971,520 bytes before the library's own
            // overhead.
            std::vector<unsigned char> vch(1 << 20);
            for (int i = 0; i < N_BIG_VALUES; i++) {
                vch[0] = static_cast<unsigned char>(i);
                if (!db.Write(std::make_pair(std::string("big"), i), vch)) throw std::runtime_error("Write");
            }
        }
        // A wallet of key-pool records with its last leaf page zeroed.
        {
            CWalletDB db("damaged.dat", "cr+");
            db.StartTxn();
            for (int64_t i = 0; i < N_RECORDS; i++) db.WritePool(i, CKeyPool());
            db.CommitTxn();
        }
        // Both wallets are closed by now. The flush brings their pages into the files, which
        // ReadAll and the copy baseline read without going through the library.
        bitdb.Flush(false);
        std::string bytes = ReadAll(GetDataDir() / "damaged.dat");
        uint32_t nPageSize = 0;
        // Berkeley DB's metadata page holds the page size in the four bytes at offset 20. The
        // check below rejects zero, which would break the divisions, and files of under two pages.
        if (bytes.size() >= 24) std::memcpy(&nPageSize, bytes.data() + 20, 4);
        if (nPageSize == 0 || bytes.size() < 2 * size_t{nPageSize}) throw std::runtime_error("damaged.dat not written");
        // Walks back from the last page and stops before pages 0 and 1. Byte 25 of a page is its
        // type, and 5 marks a btree leaf. With 4,096-byte pages and 100 of them, the first byte
        // tested is 99 x 4,096 + 25 = 405,529.
        for (size_t nPage = bytes.size() / nPageSize - 1; nPage > 1; nPage--) {
            if (bytes[nPage * nPageSize + 25] == 5) {
                std::memset(&bytes[nPage * nPageSize], 0, nPageSize);
                break;
            }
        }
        // Only this copy is damaged; damaged.dat itself stays intact.
        strDamaged = bytes;
    }

    ~Setup() override
    {
        bitdb.Flush(true);
        fs::remove_all(dir);
    }

    /** Puts the damaged bytes back under `name` and drops earlier salvage names. */
    void Restore(const std::string& name)
    {
        for (fs::directory_iterator it(GetDataDir()), end; it != end; ++it) {
            // Searching back from position 0 makes this a prefix test, so wallet.dat and the names
            // salvage gave it go, while big.dat and raw_damaged.dat stay.
            if (it->path().filename().string().rfind("wallet.", 0) == 0) fs::remove(it->path());
        }
        WriteAll(GetDataDir() / name, strDamaged);
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

void WalletBackupOurs(benchmark::State& state)
{
    GetSetup();
    CWallet wallet("big.dat");
    const std::string strDest = (GetDataDir() / "backup.dat").string();
    for (auto _ : state) {
        if (!wallet.BackupWallet(strDest)) throw std::runtime_error("BackupWallet");
    }
}

void WalletBackupCopy(benchmark::State& state)
{
    GetSetup();
    const std::string strSrc = (GetDataDir() / "big.dat").string();
    const std::string strDest = (GetDataDir() / "copy.dat").string();
    std::vector<char> vBuf(1 << 20);
    for (auto _ : state) {
        const int fdIn = ::open(strSrc.c_str(), O_RDONLY);
        const int fdOut = ::open(strDest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0) throw std::runtime_error("open");
        for (ssize_t n; (n = ::read(fdIn, vBuf.data(), vBuf.size())) > 0;) {
            // A short write counts as a failure, so the copy is always complete when its time is
            // taken.
            if (::write(fdOut, vBuf.data(), n) != n) throw std::runtime_error("write");
        }
        if (::fsync(fdOut) != 0) throw std::runtime_error("fsync");
        ::close(fdIn);
        ::close(fdOut);
    }
}

void WalletRecoverOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    int64_t nTime = 1;
    for (auto _ : state) {
        state.PauseTiming();
        setup.Restore("wallet.dat");
        // Gives each pass a second of its own: 2, then 3, and so on. The count restarts whenever
        // the library calls this function again, which works because Restore has removed the
        // earlier names.
        SetMockTime(++nTime);
        state.ResumeTiming();
        CDB::Recover("wallet.dat", nullptr, nullptr);
    }
    // Zero ends the mocked time, so later benchmarks see the real clock.
    SetMockTime(0);
}

void WalletRecoverRaw(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        state.PauseTiming();
        setup.Restore("raw_damaged.dat");
        // Records left by the pass before would make the DB_NOOVERWRITE puts below store nothing.
        // The first pass has no such file, and the result is not checked.
        bitdb.penv->dbremove(nullptr, "raw.dat", nullptr, DB_AUTO_COMMIT);
        state.ResumeTiming();

        std::ostringstream dump;
        {
            // A handle may not be used again after verify, so it gets a scope of its own.
            Db db(bitdb.penv.get(), 0);
            db.verify("raw_damaged.dat", nullptr, &dump, DB_SALVAGE | DB_AGGRESSIVE);
        }
        std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> vPairs;
        std::istringstream in(dump.str());
        std::string line;
        while (std::getline(in, line) && line != "HEADER=END") {
        }
        // After the header the dump alternates hex lines of key and value until DATA=END. A key
        // line with no value line after it ends the loop and is dropped.
        for (std::string key, value; std::getline(in, key) && key != "DATA=END" && std::getline(in, value);) {
            vPairs.emplace_back(ParseHex(key), ParseHex(value));
        }
        Db dbNew(bitdb.penv.get(), 0);
        if (dbNew.open(nullptr, "raw.dat", "main", DB_BTREE, DB_CREATE, 0600) != 0) throw std::runtime_error("open");
        DbTxn* ptxn = bitdb.TxnBegin();
        for (auto& kv : vPairs) {
            Dbt datKey(kv.first.data(), kv.first.size());
            Dbt datValue(kv.second.data(), kv.second.size());
            // An aggressive salvage can yield the same key twice. The first value stays, and the
            // refusal of a later one is ignored.
            dbNew.put(ptxn, &datKey, &datValue, DB_NOOVERWRITE);
        }
        ptxn->commit(0);
        dbNew.close(0);
        benchmark::DoNotOptimize(vPairs.size());
    }
}

} // namespace

BENCHMARK(WalletBackupOurs)->Name("WalletBackup/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletBackupCopy)->Name("WalletBackup/copy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletRecoverOurs)->Name("WalletRecover/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalletRecoverRaw)->Name("WalletRecover/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
