// The wallet's rescan of the 305,530-block regtest chain genchain writes with
// the fixture's wallet key (every layout, ten transactions of the wallet):
//   Rescan/ours: ScanForWalletTransactions from the genesis block, in a
//     process of its own (rescanchain) that loaded the index first; the
//     rescan alone is timed.
//   Rescan/floor: one sequential pass over the same blk files decoding each
//     record in its layout and hashing the header and every transaction.
//   Goal: within 2x.
#include "blkfiles.h"

#include "base/utiltime.h"

#include "least.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// The least-work chain still holds the first height that pays the wallet.
const int CHAIN_HEIGHT = bench::Least(305530, 1200);

/** Runs the program and returns its standard output; throws when it fails. */
std::string RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    std::string strCommand = program;
    for (const std::string& arg : args) strCommand += " '" + arg + "'";
    FILE* pipe = ::popen(strCommand.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
    const int nStatus = ::pclose(pipe);
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) throw std::runtime_error(program + " failed");
    return out;
}

/** The connected chain with the wallet payments, written once into a private folder removed at exit. */
const fs::path& WalletChain()
{
    struct Dir {
        fs::path path;
        Dir()
        {
            char dirTemplate[] = "/tmp/tavrin-bench-rescan-XXXXXX";
            if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
            path = fs::path(dirTemplate) / "chain";
            RunProgram(TAVRIN_GENCHAIN, {"-datadir=" + path.string(), "-height=" + std::to_string(CHAIN_HEIGHT),
                                         std::string("-walletkey=") + TAVRIN_FIXTURE_WALLET_KEY});
        }
        ~Dir()
        {
            boost::system::error_code ec;
            fs::remove_all(path.parent_path(), ec);
        }
    };
    static Dir dir;
    return dir.path;
}

void RescanOurs(benchmark::State& state)
{
    const fs::path chain = WalletChain();
    unsigned int nFound = 0;
    for (auto _ : state) {
        double dSeconds = 0;
        const std::string out = RunProgram(TAVRIN_RESCANCHAIN, {"-datadir=" + chain.string(),
                                                                std::string("-walletkey=") + TAVRIN_FIXTURE_WALLET_KEY});
        if (std::sscanf(out.c_str(), "%u %lf", &nFound, &dSeconds) != 2 || nFound == 0) {
            state.SkipWithError("the rescan found nothing");
            break;
        }
        state.SetIterationTime(dSeconds);
    }
    state.counters["blocks"] = CHAIN_HEIGHT;
    state.counters["transactions"] = nFound;
}

void RescanFloor(benchmark::State& state)
{
    bench::BlkFilesPass pass(WalletChain() / "regtest" / "blocks");
    for (auto _ : state) {
        pass.Run();
        if (pass.nRecords != CHAIN_HEIGHT + 1) {
            state.SkipWithError("the blk files do not hold the whole chain");
            break;
        }
    }
    state.counters["blocks"] = static_cast<double>(pass.nRecords);
    state.counters["MB"] = static_cast<double>(pass.nBytes) / 1e6;
}

} // namespace

BENCHMARK(RescanOurs)->Name("Rescan/ours")->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(RescanFloor)->Name("Rescan/floor")->Unit(benchmark::kSecond)->Iterations(1);
