// Test fixture of the flush: the chain-state fixture with both block-tree
// databases and the coins cache open in the data directory, a volume with
// plenty of room, the flush's clock in the test's hands and fresh time stamps.
#ifndef TAVRIN_TEST_VALIDATION_FLUSH_ENV_H
#define TAVRIN_TEST_VALIDATION_FLUSH_ENV_H

#include "chainstate_env.h"

#include "storage/blockstore_env.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "validation/validationinterface.h"
#include "util/chainstate.h"

#include <memory>

namespace test {

// A static inside an inline function is one object for the whole program, so each file that
// includes this header moves the same clock by plain assignment.
inline int64_t& FlushNow()
{
    static int64_t nNow = 0;
    return nNow;
}

// Handed over as a function, so a later change of FlushNow() is seen without installing the clock
// again.
inline int64_t ReadFlushNow()
{
    return FlushNow();
}

class FlushTest : public ChainStateTest
{
protected:
    std::unique_ptr<CCoinsViewDB> pcoinsdb;
    int nSetBestChain = 0;

    void SetUp() override
    {
        ChainStateTest::SetUp();
        ResetBlockFiles();
        FreeBytes() = uint64_t{1} << 40;
        SetFreeSpaceQuery(ReportFreeBytes);
        OpenDatabases();
        // Microseconds, the unit of HOUR in the flush tests: 1,000,000,000 seconds.
        FlushNow() = 1000000000000000LL;
        SetFlushClockForTest(ReadFlushNow);
        ResetFlushTimesForTest();
        // The slot captures this fixture, so TearDown must disconnect it before the fixture is
        // destroyed.
        GetMainSignals().SetBestChain.connect([this](const CBlockLocator&) { nSetBestChain++; });
    }

    void TearDown() override
    {
        GetMainSignals().SetBestChain.disconnect_all_slots();
        SetBlockTreeBatchFailureForTest(nullptr);
        SetFlushClockForTest(nullptr);
        ResetFlushTimesForTest();
        SetFileCommitFunction(nullptr);
        SetFreeSpaceQuery(nullptr);
        CloseDatabases();
        ResetBlockFiles();
        nCoinCacheUsage = 1500000;
        ChainStateTest::TearDown();
    }

    void OpenDatabases()
    {
        pblocktree = new CBlockTreeDB(1 << 20, false, false, "index");
        pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
        pcoinsdb.reset(new CCoinsViewDB(1 << 20));
        // The cache sits on the raw pointer of pcoinsdb, so the database is opened first and must
        // outlive it.
        pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
    }

    void CloseDatabases()
    {
        test::CloseChainDatabases(pcoinsdb);
    }

    std::string Dir(const char* name) const { return (GetDataDir() / "blocks" / name).string(); }

    // Both block-tree databases file an entry under the same key, so one helper serves either.
    static bool HasRecord(CBlockTreeDB* db, const uint256& hash)
    {
        return db->Exists(std::make_pair(DB_BLOCK_INDEX, hash));
    }
};

} // namespace test

#endif
