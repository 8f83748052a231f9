/*
 * Measures writing one typical log line through LogPrintStr beside an unbuffered fprintf of a
 * similar line, and the cost of a LogPrint whose category is off beside a nearly empty loop. The
 * two writing cases each log into a scratch folder that lasts as long as the function. The logging
 * switches are process-wide, so the cases set the ones they depend on and put back or clear them
 * for whatever runs next.
 */
#include "environment.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "types/chainparamsbase.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>

namespace {

const char* const LINE = "UpdateTip: new best=000000000000000000a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3 height=305522 version=0x20000000 log2_work=87.123456 tx=123456789 date='2026-12-13 08:00:00' progress=1.000000 cache=12.3MiB(45678txo)\n";

/** A private folder for the benchmark's log, removed afterwards. */
class ScratchDir
{
public:
    ScratchDir() : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tavrin-bench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path);
    }
    ~ScratchDir()
    {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
    const boost::filesystem::path path;
};

void LogLineOurs(benchmark::State& state)
{
    const bench::Environment restoreArgs;
    const bool fPrintToDebugLogBefore = fPrintToDebugLog;
    const bool fPrintToConsoleBefore = fPrintToConsole;
    const bool fLogTimestampsBefore = fLogTimestamps;
    ScratchDir dir;
    const std::string strDatadir = "-datadir=" + dir.path.string();
    const char* argv[] = {"bench", strDatadir.c_str()};
    // The order matters: the parameters name the scratch folder, the cached data directory is
    // dropped, and only then is the log opened, so that it lands in that folder.
    ParseParameters(2, argv);
    SelectBaseParams(CBaseChainParams::MAIN);
    ClearDatadirCache();
    fPrintToDebugLog = true;
    fPrintToConsole = false;
    fLogTimestamps = true;
    OpenDebugLog();
    const std::string strLine = LINE;
    for (auto iter : state) benchmark::DoNotOptimize(LogPrintStr(strLine));
    // Closed before dir goes out of scope and removes the folder with the log in it.
    CloseDebugLog();
    fPrintToDebugLog = fPrintToDebugLogBefore;
    fPrintToConsole = fPrintToConsoleBefore;
    fLogTimestamps = fLogTimestampsBefore;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogLineOurs)->Name("LogLine/ours");

void LogLineFprintf(benchmark::State& state)
{
    ScratchDir dir;
    FILE* file = std::fopen((dir.path / "debug.log").c_str(), "a");
    // Without a buffer each fprintf hands its line to the system at once, instead of gathering
    // many lines into one write.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The timestamp is a fixed text, so this side pays for writing those 20 characters but not for
    // formatting a time.
    const std::string strLine = std::string("2026-12-13 08:00:00 ") + LINE;
    for (auto iter : state) benchmark::DoNotOptimize(std::fprintf(file, "%s", strLine.c_str()));
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogLineFprintf)->Name("LogLine/fprintf");

void DisabledCategoryOurs(benchmark::State& state)
{
    fDebug = false;
    int nHeight = 305522;
    for (auto iter : state) {
        // Forces the compiler to treat nHeight as changed in each iteration, so the argument
        // cannot be folded into a constant.
        benchmark::DoNotOptimize(nHeight);
        benchmark::DoNotOptimize(LogPrint("net", "received block at height %d from peer=%d\n", nHeight, 7));
    }
}
BENCHMARK(DisabledCategoryOurs)->Name("LogDisabledCategory/ours");

void DisabledCategoryOtherEnabled(benchmark::State& state)
{
    // Debugging is on for another category: the per-thread set is asked.
    const bench::Environment restoreArgs;
    const char* argv[] = {"bench", "-debug=mempool"};
    ParseParameters(2, argv);
    fDebug = true;
    int nHeight = 305522;
    for (auto iter : state) {
        benchmark::DoNotOptimize(nHeight);
        benchmark::DoNotOptimize(LogPrint("net", "received block at height %d from peer=%d\n", nHeight, 7));
    }
    // Cleared by hand so that later benchmarks start with debugging off.
    fDebug = false;
}
BENCHMARK(DisabledCategoryOtherEnabled)->Name("LogDisabledCategory/ours_other_enabled");

void DisabledCategoryBaseline(benchmark::State& state)
{
    int nHeight = 305522;
    for (auto iter : state) {
        benchmark::DoNotOptimize(nHeight);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DisabledCategoryBaseline)->Name("LogDisabledCategory/empty_loop");

} // namespace
