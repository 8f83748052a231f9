// The chain-maintenance and wait commands where the chain forks: preciousblock
// between two tips of equal work and toward an invalid one, a wait ended by a sibling
// tip; and the unspent-output statistics against LevelDB's own reading of the
// chain state.
#include "tools/chain_fixture.h"

#include "rpc/blockchain.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "util/blockbuilder.h"
#include "validation/ui_interface.h"

#include "rpc/rpc_env.h"

#include <gtest/gtest.h>

#include <leveldb/db.h>

#include <future>
#include <memory>
#include <string>

namespace {

// Runs RPC commands through the command table on a copy of the short chain and compares their
// replies as text. Call turns a result or an error into one string, and Sibling puts competing
// blocks on a shared parent. The fork tests build two siblings for tips of equal work and switch
// between them with preciousblock. The statistics test takes its figures while the chain state is
// open, then closes it and counts the records through LevelDB directly.
class PoolUtxoChainTest : public test::ChainFixtureTest
{
protected:
    void SetUp() override
    {
        test::ChainFixtureTest::SetUp();
        test::EndWarmup();
        RegisterBlockchainRPCCommands(tableRPC);
    }

    static std::string Call(const std::string& method, const std::string& params)
    {
        return test::Outcome([&] { return tableRPC.execute(test::Request(method, params)); });
    }

    static std::string Quoted(const uint256& hash) { return "\"" + hash.GetHex() + "\""; }

    static const CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return chainActive.Tip();
    }

    /** A first-layout block on pparent with its own coinbase text, processed. */
    static CBlock Sibling(const CBlockIndex* pparent, uint32_t nTimeOffset,
                          const std::vector<CMutableTransaction>& vtx = {})
    {
        test::BlockContents contents;
        // The offset keeps siblings apart: with parent time T, offsets 1 and 2 give headers timed
        // T+1 and T+2, hence different hashes.
        contents.nTime = pparent->nTime + nTimeOffset;
        contents.vtx = vtx;
        const CBlock block = test::BuildBlock<CBlock>(test::BlockParent::Of(pparent), contents);
        // True does not mean the block was connected. The sibling with the bogus transaction
        // passes here too, because a block with no more work than the tip is stored without its
        // inputs being looked up.
        EXPECT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
        return block;
    }
};

TEST_F(PoolUtxoChainTest, PreciousBlockBetweenTipsOfEqualWork)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("short"));
    const CBlockIndex* pbase = Tip();
    const CBlock first = Sibling(pbase, 1);
    const CBlock second = Sibling(pbase, 2);
    ASSERT_EQ(Tip()->GetBlockHash(), first.GetHash()); // received first

    EXPECT_EQ(Call("preciousblock", "[" + Quoted(second.GetHash()) + "]"), "null");
    EXPECT_EQ(Tip()->GetBlockHash(), second.GetHash());
    EXPECT_EQ(Call("preciousblock", "[" + Quoted(first.GetHash()) + "]"), "null");
    EXPECT_EQ(Tip()->GetBlockHash(), first.GetHash());
    EXPECT_EQ(Call("preciousblock", "[\"00\"]"), "error -5 Block not found");

    // A sibling whose transaction spends nothing that exists: preferring it
    // finds it invalid when it is connected, and the tip stays.
    const CMutableTransaction bogus = test::SpendTrue(COutPoint(uint256S("ab"), 0), 1, test::TrueScript());
    const CBlock bad = Sibling(pbase, 3, {bogus});
    EXPECT_EQ(Call("preciousblock", "[" + Quoted(bad.GetHash()) + "]"), "null");
    EXPECT_EQ(Tip()->GetBlockHash(), first.GetHash());
    LOCK(cs_main);
    EXPECT_TRUE(mapBlockIndex.at(bad.GetHash())->nStatus & BLOCK_FAILED_MASK);
}

TEST_F(PoolUtxoChainTest, SiblingTipEndsTheWaitForANewBlock)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("short"));
    const boost::signals2::scoped_connection notices = uiInterface.NotifyBlockTip.connect(&RPCNotifyBlockChange);
    RPCNotifyBlockChange(false, Tip());
    StartRPC();
    const CBlockIndex* pbase = Tip();
    const CBlock first = Sibling(pbase, 1);
    const CBlock second = Sibling(pbase, 2);
    ASSERT_EQ(Tip()->GetBlockHash(), first.GetHash());

    auto waiting = std::async(std::launch::async, [] { return Call("waitfornewblock", ""); });
    // Still waiting after 300 ms, so the two blocks processed before the call do not satisfy it.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(Call("preciousblock", "[" + Quoted(second.GetHash()) + "]"), "null");
    const std::string strReply = waiting.get();
    InterruptRPC();
    StopRPC();
    // Both siblings have this height, so the wait ended on a change of tip hash, not on a higher
    // chain.
    EXPECT_EQ(strReply, "{\"hash\":\"" + second.GetHash().GetHex() + "\",\"height\":" +
                            std::to_string(test::SHORT_CHAIN_HEIGHT + 1) + "}");
}

TEST_F(PoolUtxoChainTest, SerializedBytesAreThoseLevelDbReads)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("short"));
    CCoinsStats stats;
    ASSERT_TRUE(GetUTXOStats(pcoinsTip, stats));
    EXPECT_EQ(stats.nHeight, test::SHORT_CHAIN_HEIGHT);
    // The count equals the height because blocks 1 to the tip leave one transaction each with
    // unspent outputs, and the genesis coinbase is not in the coin set.
    EXPECT_EQ(stats.nTransactions, static_cast<uint64_t>(test::SHORT_CHAIN_HEIGHT));
    UnloadBlockIndex();
    // LevelDB lets one handle at a time hold a database directory, so the open below needs this
    // one closed first.
    CloseDatabases();

    uint64_t nBytes = 0, nRecords = 0;
    {
        leveldb::DB* pdb = nullptr;
        ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), (GetDataDir() / "chainstate").string(), &pdb).ok());
        const std::unique_ptr<leveldb::DB> db(pdb);
        const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->Seek("c"); it->Valid() && it->key().size() > 0 && it->key()[0] == 'c'; it->Next()) {
            // 32 is the transaction hash in the key, without its one-byte prefix; a 40-byte value
            // therefore adds 72.
            nBytes += 32 + it->value().size();
            nRecords++;
        }
    }
    // The inner scope has released the iterator, then the database, so the directory can be opened
    // again.
    OpenDatabases();
    EXPECT_EQ(nRecords, stats.nTransactions);
    EXPECT_EQ(nBytes, stats.nSerializedSize);
}

} // namespace
