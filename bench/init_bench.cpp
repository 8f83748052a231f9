// Node start-up on the 305,530-block regtest chain of the fixture
// (TAVRIN_CHAIN_FIXTURE, its "full" folder): from the exec of the test host
// (-disablewallet -listenonion=0, loopback only, no RPC server) to its
// "init ok", beside loading the block index alone on the same copy with the
// same database caches, in a child process. Each iteration starts on a fresh
// copy, made outside the timing.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "init/init.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include "tools/copytree.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = boost::filesystem;

/** A private data directory holding a fresh copy of the fixture's "full"
 *  regtest folder; empty without a fixture. Removed at exit. */
class StartCopy
{
public:
    static StartCopy& Get()
    {
        static StartCopy copy;
        return copy;
    }

    /** The data directory (its "regtest" folder holds the chain). */
    fs::path dataDir;

    /** Replaces the copy by a fresh one. */
    void Renew()
    {
        fs::remove_all(dataDir / "regtest");
        test::CopyPrivateTree(from / "blocks", dataDir / "regtest" / "blocks");
        test::CopyPrivateTree(from / "chainstate", dataDir / "regtest" / "chainstate");
    }

    ~StartCopy()
    {
        if (!dataDir.empty()) fs::remove_all(dataDir);
    }

private:
    fs::path from;

    StartCopy()
    {
        const char* fixture = std::getenv("TAVRIN_CHAIN_FIXTURE");
        if (fixture == nullptr || *fixture == '\0') return;
        from = fs::path(fixture) / "full" / "regtest";
        if (!fs::is_directory(from / "blocks")) return;
        char dirTemplate[] = "/tmp/tavrin-bench-init-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        dataDir = dirTemplate;
    }
};

/** Starts the test host on the copy and returns the seconds from its exec to
 *  "init ok" (negative when it printed anything else first); then stops it. */
double TimeHostStart(const fs::path& dataDir)
{
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
    const std::string strDataDir = "-datadir=" + dataDir.string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        close(out[0]);
        close(out[1]);
        close(in[0]);
        close(in[1]);
        execl(TAVRIN_TESTNODE, TAVRIN_TESTNODE, strDataDir.c_str(), "-regtest", "-disablewallet", "-listenonion=0",
              "-listen=0", "-dnsseed=0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ssize_t nWritten = write(in[1], "stop\n", 5);
    close(in[1]);
    while (read(out[0], &c, 1) == 1) {
    }
    close(out[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (line != "init ok" || nWritten != 5 || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) return -1;
    return dSeconds;
}

struct LoadResult {
    double dSeconds = 0;
    int nHeight = -1;
};

/** In the child: the node's databases with the default caches, then
 *  LoadBlockIndex timed. */
LoadResult LoadInChild(const fs::path& dataDir)
{
    const std::string strArg = "-datadir=" + dataDir.string();
    const char* argv[] = {"bench", strArg.c_str(), "-regtest"};
    ParseParameters(3, argv);
    SelectParams(CBaseChainParams::REGTEST);
    ClearDatadirCache();
    fPrintToDebugLog = false;
    fPrintToConsole = false;

    LoadResult result;
    const int64_t nStart = GetTimeMicros();
    const CacheBudget cache = ComputeCacheBudget(nDefaultDbCache, false);
    nCoinCacheUsage = static_cast<size_t>(cache.nCoinCacheUsage);
    pblocktree = new CBlockTreeDB(cache.nBlockTreeDBCache, false, false, "index");
    pminiblocktree = new CBlockTreeDB(cache.nBlockTreeDBCache, false, false, "miniindex");
    CCoinsViewDB coinsdb(cache.nCoinDBCache);
    pcoinsTip = new CCoinsViewCache(&coinsdb);
    LOCK(cs_main);
    if (!LoadBlockIndex(Params())) return result;
    result.dSeconds = (GetTimeMicros() - nStart) * 1e-6;
    result.nHeight = chainActive.Height();
    return result;
}

double TimeLoadInChild(const fs::path& dataDir)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        LoadResult result;
        try {
            result = LoadInChild(dataDir);
        } catch (const std::exception&) {
            result.nHeight = -1;
        }
        const ssize_t nWritten = write(fds[1], &result, sizeof(result));
        _exit(nWritten == static_cast<ssize_t>(sizeof(result)) ? 0 : 1);
    }
    close(fds[1]);
    LoadResult result;
    const ssize_t nRead = read(fds[0], &result, sizeof(result));
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (nRead != static_cast<ssize_t>(sizeof(result)) || result.nHeight <= 0) return -1;
    return result.dSeconds;
}

/** Times `run` on a fresh copy of the fixture each iteration; `strFailure`
 *  names a run that gave no time. */
void TimeOnFreshCopies(benchmark::State& state, double (*run)(const fs::path&), const char* strFailure)
{
    StartCopy& copy = StartCopy::Get();
    if (copy.dataDir.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        copy.Renew();
        state.ResumeTiming();
        const double dSeconds = run(copy.dataDir);
        if (dSeconds < 0) {
            state.SkipWithError(strFailure);
            return;
        }
        state.SetIterationTime(dSeconds);
    }
}

void InitStartOurs(benchmark::State& state)
{
    TimeOnFreshCopies(state, TimeHostStart, "the test host did not start");
}

void InitStartLoadBlockIndex(benchmark::State& state)
{
    TimeOnFreshCopies(state, TimeLoadInChild, "the block index did not load");
}

} // namespace

BENCHMARK(InitStartOurs)->Name("InitStart/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(InitStartLoadBlockIndex)
    ->Name("InitStart/LoadBlockIndex")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
