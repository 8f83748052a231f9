// Helpers of the pool upkeep tests: a pool under the node environment with
// every debug category on, additions of made-up transactions in one call,
// and a recorder of the removals the pool announces.
#ifndef TAVRIN_TEST_MEMPOOL_UPKEEP_HELPERS_H
#define TAVRIN_TEST_MEMPOOL_UPKEEP_HELPERS_H

#include "base/node_env.h"
#include "mempool/txmempool.h"
#include "pool_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace test {

/** Every removal the pool announces, in order. */
class RemovalRecorder
{
public:
    explicit RemovalRecorder(CTxMemPool& pool)
        : connection(pool.EntryRemovedSignal.connect([this](SharedTransaction tx, MemPoolRemovalReason reason) {
              removed.emplace_back(tx->GetHash(), reason);
          })) {}
    ~RemovalRecorder() { connection.disconnect(); }

    std::vector<std::pair<uint256, MemPoolRemovalReason>> removed;

    /** The reason of each id removed; an id removed twice fails the test. */
    std::map<uint256, MemPoolRemovalReason> ByTxid() const
    {
        std::map<uint256, MemPoolRemovalReason> result;
        for (const auto& r : removed) EXPECT_TRUE(result.emplace(r.first, r.second).second) << "removed twice";
        return result;
    }

private:
    boost::signals2::connection connection;
};

class PoolTest : public DebugLogTest
{
protected:
    CTxMemPool pool;

    /** Adds `tx` with fee `fee`; its ancestors are found through its inputs. */
    CTxMemPool::EntryIter Add(const SharedTransaction& tx, CAmount fee, int64_t time = 0, unsigned int height = 0, bool fSpendsCoinbase = false, int64_t sigOpCost = 0)
    {
        pool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, fee, time, height, fSpendsCoinbase, sigOpCost, LockPoints()));
        return pool.mapTx.find(tx->GetHash());
    }

    const CTxMemPoolEntry& Entry(const SharedTransaction& tx)
    {
        const auto it = pool.mapTx.find(tx->GetHash());
        EXPECT_TRUE(it != pool.mapTx.end());
        return *it;
    }
};

} // namespace test

#endif
