// A second-layout block from a peer with an empty certificate, on the tip of
// the boundary copy: refused before peers hear of it, so the complete block
// of the same hash (the certificate is not hashed) is the one announced.
#include "tools/chain_fixture.h"

#include "base/utiltime.h"
#include "validation/validationinterface.h"

#include <string>
#include <vector>

namespace {

using namespace test;

class CertificateAnnouncementTest : public ChainFixtureTest
{
protected:
    void TearDown() override
    {
        GetMainSignals().NewPoWValidBlock2.disconnect_all_slots();
        SetMockTime(0);
        ChainFixtureTest::TearDown();
    }
};

TEST_F(CertificateAnnouncementTest, AnEmptyCertificateIsRefusedBeforeTheEarlyAnnouncement)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("boundary"));
    LOCK(cs_main);
    CBlockIndex* ptip = chainActive.Tip();
    ASSERT_EQ(ptip->nHeight, CHAIN_FIXTURE_BOUNDARY_TIP);
    // Out of the initial download: the clock a minute after the tip.
    SetMockTime(ptip->GetBlockTime() + 60);
    ASSERT_FALSE(IsInitialBlockDownload());

    std::vector<std::string> vAnnounced;
    GetMainSignals().NewPoWValidBlock2.connect(
        [&](const CBlockIndex*, const std::shared_ptr<const CBlock2>& pblock) {
            vAnnounced.push_back(pblock->strCertificate);
        });

    // A sibling of the stored block at 218,021 (another time), without and with its certificate.
    BlockContents contents;
    contents.nTime = ptip->nTime + 2;
    contents.strCertificate = "";
    const CBlock2 empty = BuildBlock<CBlock2>(BlockParent::Of(ptip), contents);
    CBlock2 complete = empty;
    complete.strCertificate = "regtest-certificate";
    ASSERT_EQ(empty.GetHash(), complete.GetHash());

    for (const CBlock2* pblock : {&empty, static_cast<const CBlock2*>(&complete)}) {
        const bool fComplete = !pblock->strCertificate.empty();
        CValidationState state;
        bool fNewBlock = false;
        EXPECT_EQ(AcceptBlock(std::make_shared<const CBlock2>(*pblock), state, Params(), nullptr, true, nullptr,
                              &fNewBlock),
                  fComplete);
        EXPECT_TRUE(state.IsValid());
        EXPECT_TRUE(fNewBlock);
        EXPECT_EQ(static_cast<bool>(mapBlockIndex.at(pblock->GetHash())->nStatus & BLOCK_HAVE_DATA), fComplete);
    }
    EXPECT_EQ(vAnnounced, std::vector<std::string>{"regtest-certificate"});
}

} // namespace
