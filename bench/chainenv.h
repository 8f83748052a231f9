// A regtest node in a private folder with in-memory databases and the
// genesis block indexed, for benchmarks that drive validation in this
// process. It starts from an unloaded index and, when torn down, unloads the
// index and the pool, lets go of the block files, deletes the databases and
// the folder, and puts back the settings it changed. Benchmark threads only.
#ifndef TAVRIN_BENCH_CHAINENV_H
#define TAVRIN_BENCH_CHAINENV_H

#include "environment.h"

#include "base/logging.h"
#include "storage/blockfileio.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"
#include "util/chainstate.h"

#include <boost/system/error_code.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace bench {

class ChainStateEnvironment : public Environment
{
public:
    ChainStateEnvironment()
        : fCheckBlockIndexBefore(fCheckBlockIndex), nScriptCheckThreadsBefore(nScriptCheckThreads),
          nCoinCacheUsageBefore(nCoinCacheUsage), fPrintToDebugLogBefore(fPrintToDebugLog),
          fPrintToConsoleBefore(fPrintToConsole)
    {
        char dirTemplate[] = "/tmp/tavrin-bench-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        dir = dirTemplate;
        const std::string strArg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", strArg.c_str()};
        ParseParameters(2, argv);
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fPrintToDebugLog = false;
        fPrintToConsole = false;

        UnloadBlockIndex();
        ForgetAllBlockFiles();
        pblocktree = new CBlockTreeDB(1 << 20, true, true, "index");
        pminiblocktree = new CBlockTreeDB(1 << 20, true, true, "miniindex");
        pcoinsdb.reset(new CCoinsViewDB(1 << 20, true, true));
        pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
    }

    ~ChainStateEnvironment() override
    {
        UnloadBlockIndex();
        ForgetAllBlockFiles();
        test::CloseChainDatabases(pcoinsdb);
        fCheckBlockIndex = fCheckBlockIndexBefore;
        nScriptCheckThreads = nScriptCheckThreadsBefore;
        nCoinCacheUsage = nCoinCacheUsageBefore;
        fPrintToDebugLog = fPrintToDebugLogBefore;
        fPrintToConsole = fPrintToConsoleBefore;
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }

private:
    fs::path dir;
    std::unique_ptr<CCoinsViewDB> pcoinsdb;
    const bool fCheckBlockIndexBefore;
    const int nScriptCheckThreadsBefore;
    const size_t nCoinCacheUsageBefore;
    const bool fPrintToDebugLogBefore;
    const bool fPrintToConsoleBefore;
};

} // namespace bench

#endif // TAVRIN_BENCH_CHAINENV_H
