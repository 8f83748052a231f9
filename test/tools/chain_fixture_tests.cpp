// The fixture folders as later tests find them: both copies load, the full one
// stands at the last height, the boundary one at 218,020 with every later
// block stored and its header the best.
#include "tools/chain_fixture.h"

namespace {

using namespace test;

class ChainFixtureLoadTest : public ChainFixtureTest
{
};

TEST_F(ChainFixtureLoadTest, BothCopiesLoadAtTheirTips)
{
    struct Case {
        const char* name;
        int nTip;
    };
    for (const Case& c : {Case{"full", CHAIN_FIXTURE_HEIGHT}, Case{"boundary", CHAIN_FIXTURE_BOUNDARY_TIP}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LoadChainFixture(c.name));
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Height(), c.nTip);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), pcoinsTip->GetBestBlock());
        ASSERT_TRUE(pindexBestHeader != nullptr);
        EXPECT_EQ(pindexBestHeader->nHeight, CHAIN_FIXTURE_HEIGHT);
        EXPECT_TRUE(pindexBestHeader->nStatus & BLOCK_HAVE_DATA);
    }
}

} // namespace
