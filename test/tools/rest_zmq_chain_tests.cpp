// REST and the ZeroMQ publishers in this process on a copy of the long chain
// ("full", tip 305,530, recent, so past the initial download): a new
// third-layout tip connected through ProcessNewBlock is published as
// "hashblock" then "rawblock" with its stored bytes and served by REST, which
// python3's http.client reads; after its file is pruned a block is refused as
// pruned data.
#include "tools/chain_fixture.h"

#include "zmq/subscriber.h"

#include "base/args.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "rpc/httpserver.h"
#include "rpc/rest.h"
#include "rpc/server.h"
#include "storage/blockstore.h"
#include "storage/prune.h"
#include "support/oracle.h"
#include "util/blockbuilder.h"
#include "zmq/zmqnotificationinterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace test;

// Reads "port" then one path a line; prints status, content type and the body's hex per path.
const char* const PY_REST_GET = R"PY(
import http.client, sys
lines = sys.stdin.read().split("\n")
conn = http.client.HTTPConnection("127.0.0.1", int(lines[0]), timeout=60)
for path in lines[1:]:
    if not path: continue
    conn.request("GET", path)
    r = conn.getresponse()
    print(r.status, r.getheader("Content-Type"), r.read().hex())
)PY";

class RestZmqChainTest : public ChainFixtureTest
{
protected:
    CZMQNotificationInterface* pinterface = nullptr;
    int nPort = 0;
    bool fHTTP = false;

    void TearDown() override
    {
        if (fHTTP) {
            InterruptHTTPServer();
            InterruptREST();
            StopREST();
            StopHTTPServer();
        }
        if (pinterface) {
            UnregisterValidationInterface(pinterface);
            delete pinterface;
        }
        ChainFixtureTest::TearDown();
    }

    /** The reply lines of python's GET of each path. */
    std::vector<std::string> Get(const std::vector<std::string>& vPaths)
    {
        std::string strInput = std::to_string(nPort) + "\n";
        for (const std::string& path : vPaths) strInput += path + "\n";
        std::vector<std::string> vLines;
        std::string strOut = RunPython(PY_REST_GET, strInput);
        size_t nStart = 0, nEnd;
        while ((nEnd = strOut.find('\n', nStart)) != std::string::npos) {
            vLines.push_back(strOut.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
        }
        return vLines;
    }
};

std::string Hex(const std::string& str)
{
    return HexStr(str.begin(), str.end());
}

TEST_F(RestZmqChainTest, NewThirdLayoutTipPublishedAndServedThenPruned)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    ASSERT_TRUE(ActivateChain());
    ASSERT_FALSE(IsInitialBlockDownload());

    const std::string ep = Endpoint(FreePort());
    ForceSetArg("-zmqpubhashblock", ep);
    ForceSetArg("-zmqpubrawblock", ep);
    pinterface = CZMQNotificationInterface::Create();
    ASSERT_NE(pinterface, nullptr);
    RegisterValidationInterface(pinterface);
    nPort = FreePort();
    ForceSetArg("-rpcport", std::to_string(nPort));
    ASSERT_TRUE(InitHTTPServer());
    ASSERT_TRUE(StartREST());
    ASSERT_TRUE(StartHTTPServer());
    fHTTP = true;
    // Warm-up ends once per process: only the first test of a run sees it.
    if (RPCIsInWarmup(nullptr)) {
        SetRPCWarmupStatus("Verifying blocks...");
        EXPECT_EQ(Get({"/rest/chaininfo.json", "/rest/tx/" + std::string(64, 'a')}),
                  std::vector<std::string>(2, "503 text/plain " + Hex("Service temporarily unavailable: Verifying blocks...\r\n")));
        SetRPCWarmupFinished();
    }
    Subscriber sub({ep});

    BlockParent parent;
    std::string strFirstHash;
    {
        LOCK(cs_main);
        parent = BlockParent::Of(chainActive.Tip());
        strFirstHash = chainActive[1]->GetBlockHash().GetHex();
    }
    ASSERT_EQ(parent.nHeight, CHAIN_FIXTURE_HEIGHT);
    BlockContents contents;
    contents.nTime = static_cast<uint32_t>(std::max<int64_t>(GetTime(), parent.nTime + 1));
    const auto pblock = std::make_shared<const CBlock3>(BuildBlock<CBlock3>(parent, contents));
    ASSERT_TRUE(ProcessNewBlock(Params(), pblock, true, nullptr, false));
    ASSERT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT + 1);
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << *pblock;

    Message msg;
    ASSERT_TRUE(sub.Receive(msg));
    EXPECT_EQ(msg.strTopic, "hashblock");
    EXPECT_EQ(msg.strBody, TextBytes(pblock->GetHash()));
    EXPECT_EQ(msg.nSequence, 0u);
    ASSERT_TRUE(sub.Receive(msg));
    EXPECT_EQ(msg.strTopic, "rawblock");
    EXPECT_EQ(msg.strBody, ss.str());
    EXPECT_EQ(msg.nSequence, 0u);

    const std::string strHash = pblock->GetHash().GetHex();
    const std::vector<std::string> vReplies = Get({"/rest/block/" + strHash + ".bin", "/rest/block/" + strFirstHash + ".hex"});
    ASSERT_EQ(vReplies.size(), 2u);
    EXPECT_EQ(vReplies[0], "200 application/octet-stream " + Hex(ss.str()));
    EXPECT_EQ(vReplies[1].substr(0, 15), "200 text/plain ");

    {
        LOCK2(cs_main, cs_LastBlockFile);
        fHavePruned = true;
        PruneOneBlockFile(0);
    }
    EXPECT_EQ(Get({"/rest/block/" + strFirstHash + ".hex"}),
              std::vector<std::string>{"404 text/plain " + Hex(strFirstHash + " not available (pruned data)\r\n")});
    {
        LOCK(cs_main);
        fHavePruned = false;
    }
}

} // namespace
