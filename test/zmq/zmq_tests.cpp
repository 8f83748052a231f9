/*
 * Runs the ZeroMQ publishers against a real subscriber on loopback and checks topic, body, frame
 * count and sequence number of what arrives. In most tests the options are set first, then the
 * interface is created from them and registered with the validation hub, and a Subscriber connects
 * before events are fired through GetMainSignals() or real blocks are connected. That order
 * matters, because a PUB socket drops what it sends before a subscription has reached it. One test
 * drives two notifiers directly, without interface or hub. Options and hub are shared by the whole
 * process, so the fixtures unregister their interface before deleting it.
 */
#include "zmq/zmqnotificationinterface.h"

#include "validation/flush_env.h"
#include "zmq/zmqpublishnotifier.h"
#include "zmq/subscriber.h"

#include "base/args.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "types/transaction.h"
#include "util/blockbuilder.h"
#include "validation/chain.h"
#include "validation/validationinterface.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace test;

/** Sets the node's options to exactly these. */
void SetOptions(const std::vector<std::string>& vArgs)
{
    // The first element takes the place of the program name, so the options start at index 1. The
    // pointers borrow from vArgs, which outlives the call.
    std::vector<const char*> argv{"test_zmq"};
    for (const std::string& arg : vArgs) argv.push_back(arg.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
}

// A block index with just a hash, enough for notifiers that send the hash alone. The index points
// into its own object, so a member-wise copy would still point at the source's hash.
struct FakeTip {
    uint256 hash;
    CBlockIndex index;
    explicit FakeTip(int n) : hash(uint256S(std::to_string(1000 + n))) { index.phashBlock = &hash; }
};

// The same for a mini block. The "ab" prefix gives hashes that differ from those of FakeTip: "ab0"
// against "1000" for n = 0.
struct FakeMiniTip {
    uint256 hash;
    CMiniBlockIndex index;
    explicit FakeMiniTip(int n) : hash(uint256S("ab" + std::to_string(n))) { index.phashBlock = &hash; }
};

// A transaction that differs for each n in its input and its value: n = 1 spends output 1 of hash
// 8 and pays 1. The witness item makes the forms with and without witness differ.
CTransaction WitnessTx(int n)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.vin[0].prevout = COutPoint(uint256S(std::to_string(n + 7)), n);
    mtx.vin[0].scriptWitness.stack = {{1, 2, 3}};
    mtx.vout.resize(1);
    mtx.vout[0].nValue = n;
    return CTransaction(mtx);
}

// The expected "rawtx" body. Flags such as SERIALIZE_WITHOUT_WITNESS travel inside nVersion.
std::string Serialised(const CTransaction& tx, int nVersion)
{
    CDataStream ss(STREAM_NETWORK, nVersion);
    ss << tx;
    return ss.str();
}

/** The interface of the options, registered with the hub for the test. */
class ZmqTest : public ::testing::Test
{
protected:
    // Owned by the fixture. Null means nothing is registered, which Stop() relies on.
    CZMQNotificationInterface* pinterface = nullptr;

    // Options go first because Create() builds the interface from them. False means Create()
    // returned null, and then nothing is registered. Call Stop() before a second successful
    // Start(), or the earlier interface stays registered with no pointer left to it.
    bool Start(const std::vector<std::string>& vArgs)
    {
        SetOptions(vArgs);
        pinterface = CZMQNotificationInterface::Create();
        if (pinterface) RegisterValidationInterface(pinterface);
        return pinterface != nullptr;
    }
    // Unregisters before deleting, so that the hub holds no pointer to a dead object. Clearing the
    // pointer makes a second call harmless, as when TearDown() follows a test that stopped by
    // itself.
    void Stop()
    {
        if (!pinterface) return;
        UnregisterValidationInterface(pinterface);
        delete pinterface;
        pinterface = nullptr;
    }
    void TearDown() override
    {
        Stop();
        SetOptions({});
    }
};

TEST_F(ZmqTest, NoOptionNoInterface)
{
    // An unknown topic does not count as a publisher, even with a valid address.
    EXPECT_FALSE(Start({"-rest", "-zmqpubfoo=tcp://127.0.0.1:1"}));
}

TEST_F(ZmqTest, TopicsOrderAndSequences)
{
    const std::string ep = Endpoint(FreePort());
    ASSERT_TRUE(Start({"-zmqpubhashblock=" + ep, "-zmqpubhashtx=" + ep, "-zmqpubrawtx=" + ep}));
    // Has to exist before the first signal: its constructor waits for the subscription to get
    // through, and earlier messages would be lost.
    Subscriber sub({ep});

    FakeTip tips[5] = {FakeTip(0), FakeTip(1), FakeTip(2), FakeTip(3), FakeTip(4)};
    FakeMiniTip minis[2] = {FakeMiniTip(0), FakeMiniTip(1)};
    const CTransaction tx = WitnessTx(1);
    GetMainSignals().UpdatedBlockTip(&tips[0].index, nullptr, false);
    GetMainSignals().UpdatedMiniBlockTip(&minis[0].index, nullptr, false);
    GetMainSignals().UpdatedBlockTip(&tips[1].index, &tips[0].index, false);
    GetMainSignals().SyncTransaction(tx, nullptr, -1);
    // Neither during initial download nor when the new tip is the fork point.
    GetMainSignals().UpdatedBlockTip(&tips[3].index, &tips[1].index, true);
    GetMainSignals().UpdatedBlockTip(&tips[1].index, &tips[1].index, false);
    GetMainSignals().UpdatedMiniBlockTip(&minis[1].index, &minis[0].index, true);
    GetMainSignals().SyncTransaction(tx, &tips[1].index, 1); // transactions even then
    GetMainSignals().UpdatedMiniBlockTip(&minis[1].index, &minis[0].index, false);
    GetMainSignals().UpdatedBlockTip(&tips[2].index, &tips[1].index, false);
    GetMainSignals().UpdatedBlockTip(&tips[4].index, &tips[2].index, false);

    const std::string raw = Serialised(tx, PROTOCOL_VERSION);
    // Eleven signals were fired and three of them are suppressed. The other eight give ten
    // messages, since each transaction sends "hashtx" and then "rawtx".
    const std::vector<std::pair<std::string, std::string>> vExpected = {
        {"hashblock", TextBytes(tips[0].hash)}, {"hashminiblock", TextBytes(minis[0].hash)},
        {"hashblock", TextBytes(tips[1].hash)}, {"hashtx", TextBytes(tx.GetHash())}, {"rawtx", raw},
        {"hashtx", TextBytes(tx.GetHash())}, {"rawtx", raw}, {"hashminiblock", TextBytes(minis[1].hash)},
        {"hashblock", TextBytes(tips[2].hash)}, {"hashblock", TextBytes(tips[4].hash)},
    };
    std::map<std::string, uint32_t> mapSequence;
    for (const auto& expected : vExpected) {
        Message msg;
        ASSERT_TRUE(sub.Receive(msg)) << "missing " << expected.first;
        EXPECT_EQ(msg.nFrames, 3u);
        EXPECT_EQ(msg.strTopic, expected.first);
        EXPECT_EQ(msg.strBody, expected.second) << expected.first;
        // "hashblock" and "hashminiblock" share their notifier's run.
        const std::string strRun = expected.first == "hashminiblock" ? "hashblock" : expected.first;
        // A run starts at 0 when the map first creates it. The block run goes tip 0, mini 0, tip
        // 1, mini 1, tip 2, tip 4, numbered 0 to 5, which leaves the counter at 6.
        EXPECT_EQ(msg.nSequence, mapSequence[strRun]++) << expected.first;
    }
    EXPECT_EQ(mapSequence["hashblock"], 6u); // three full tips and two mini tips before the last
    Message extra;
    // Waits out the two-second time-out, to show that the suppressed signals sent nothing at the
    // end either.
    EXPECT_FALSE(sub.Receive(extra)) << extra.strTopic;
}

TEST_F(ZmqTest, RawTransactionFollowsTheSerialVersion)
{
    const CTransaction tx = WitnessTx(2);
    ASSERT_TRUE(tx.HasWitnessData());
    const std::string strWith = Serialised(tx, PROTOCOL_VERSION);
    const std::string strWithout = Serialised(tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    // If both forms were equal, the comparisons below could not tell which one was sent.
    ASSERT_NE(strWith, strWithout);
    // Version 0 expects the form without witness, version 1 the form with it.
    for (const auto& c : {std::make_pair(std::string("-rpcserialversion=0"), strWithout),
                          std::make_pair(std::string("-rpcserialversion=1"), strWith)}) {
        const std::string ep = Endpoint(FreePort());
        ASSERT_TRUE(Start({"-zmqpubrawtx=" + ep, c.first}));
        Subscriber sub({ep});
        GetMainSignals().SyncTransaction(tx, nullptr, -1);
        Message msg;
        ASSERT_TRUE(sub.Receive(msg));
        EXPECT_EQ(msg.strBody, c.second) << c.first;
        // The next pass calls Start() again, which overwrites pinterface.
        Stop();
    }
}

TEST_F(ZmqTest, SharedSocketAndFailedStartsCloseEverything)
{
    const int nPort = FreePort();
    const std::string ep = Endpoint(nPort);
    ASSERT_TRUE(Start({"-zmqpubhashblock=" + ep, "-zmqpubrawtx=" + ep, "-zmqpubhashtx=" + ep}));
    // Three notifiers share this address, so the start succeeds only if they use one socket
    // instead of binding three times.
    EXPECT_FALSE(PortFree(nPort));
    Stop();
    EXPECT_TRUE(PortFree(nPort));

    // An empty value and a busy port: no interface, the ports the notifiers
    // before the failing one bound are given back (no assertion, no leak).
    const int nBusyPort = FreePort();
    // Kept listening through all the cases, so that a notifier's bind to this port fails.
    const int fdBusy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nBusyPort));
    ASSERT_EQ(bind(fdBusy, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fdBusy, 1), 0);
    // In turn: an empty address alone, an empty address among good ones, a port already taken, and
    // an address with a trailing slash. The last names the same port as ep but differs from it as
    // text.
    const std::vector<std::vector<std::string>> vCases = {
        {"-zmqpubhashtx="},
        {"-zmqpubhashblock=" + ep, "-zmqpubhashtx=", "-zmqpubrawtx=" + Endpoint(FreePort())},
        {"-zmqpubhashblock=" + ep, "-zmqpubrawblock=" + ep, "-zmqpubrawtx=" + Endpoint(nBusyPort)},
        {"-zmqpubhashblock=" + ep, "-zmqpubhashtx=" + ep + "/"},
    };
    for (const auto& vArgs : vCases) {
        EXPECT_FALSE(Start(vArgs)) << vArgs.back();
        // Checked after each case, since the next one may bind the same port and would then fail
        // for the wrong reason.
        EXPECT_TRUE(PortFree(nPort)) << vArgs.back();
    }
    close(fdBusy);
    // The table of shared sockets holds nothing of the failed starts.
    ASSERT_TRUE(Start({"-zmqpubhashtx=" + ep}));
    Subscriber sub({ep});
    GetMainSignals().SyncTransaction(WitnessTx(3), nullptr, -1);
    Message msg;
    ASSERT_TRUE(sub.Receive(msg));
    // A new notifier counts from 0, whatever earlier interfaces sent.
    EXPECT_EQ(msg.nSequence, 0u);
}

TEST_F(ZmqTest, EventsFromTwoThreadsStayWholeAndInSequence)
{
    const std::string ep = Endpoint(FreePort());
    ASSERT_TRUE(Start({"-zmqpubhashblock=" + ep, "-zmqpubhashtx=" + ep, "-zmqpubrawtx=" + ep}));
    Subscriber sub({ep});
    // Nothing is read until both threads are done, so up to 600 messages wait in the queues. A PUB
    // socket drops messages for a subscriber whose queue is full, so a much larger number could
    // show up as gaps in the sequence.
    const int nEach = 200;
    std::vector<FakeTip> vTips;
    // Room for all the tips up front, so that growth does not move them and leave phashBlock
    // pointing at freed memory. The loop below sets each pointer again once the tips are in their
    // final place.
    vTips.reserve(nEach);
    for (int i = 0; i < nEach; i++) vTips.emplace_back(i);
    for (FakeTip& tip : vTips) tip.index.phashBlock = &tip.hash;
    std::thread blocks([&] {
        for (int i = 0; i < nEach; i++) GetMainSignals().UpdatedBlockTip(&vTips[i].index, nullptr, false);
    });
    std::thread txs([&] {
        for (int i = 0; i < nEach; i++) GetMainSignals().SyncTransaction(WitnessTx(i), nullptr, -1);
    });
    blocks.join();
    txs.join();

    std::map<std::string, uint32_t> mapNext;
    uint32_t nLastTx = 0;
    std::string strLastHash;
    Message msg;
    int nCount = 0;
    // Ends when no message has come for the length of the time-out, so a lost message shows up in
    // the counts below and does not hang the test.
    while (sub.Receive(msg)) {
        nCount++;
        ASSERT_EQ(msg.nFrames, 3u);
        EXPECT_EQ(msg.nSequence, mapNext[msg.strTopic]++) << msg.strTopic;
        if (msg.strTopic == "hashtx") {
            strLastHash = msg.strBody;
            nLastTx = msg.nSequence;
        } else if (msg.strTopic == "rawtx") {
            // The pair of one event is never split by the other thread's messages.
            CDataStream ss(msg.strBody.data(), msg.strBody.data() + msg.strBody.size(), STREAM_NETWORK, PROTOCOL_VERSION);
            CMutableTransaction mtx;
            ss >> mtx;
            // The hash is recomputed from the received bytes and must match the latest "hashtx".
            // The sequence numbers must match too, as both topics advance once per transaction.
            EXPECT_EQ(TextBytes(CTransaction(mtx).GetHash()), strLastHash);
            EXPECT_EQ(msg.nSequence, nLastTx);
        }
    }
    // One message for each tip and two for each transaction: 200 + 400.
    EXPECT_EQ(nCount, 3 * nEach);
    EXPECT_EQ(mapNext["hashblock"], static_cast<uint32_t>(nEach));
}

// Uses the notifiers without an interface, so that each can be shut down separately while the
// other still holds the socket.
TEST(ZmqSocketTest, SharedSocketClosesWithItsLastUser)
{
    const int nPort = FreePort();
    const std::string ep = Endpoint(nPort);
    void* pcontext = zmq_ctx_new();
    CZMQPublishHashBlockNotifier hashBlock;
    CZMQPublishRawBlockNotifier rawBlock;
    for (CZMQAbstractNotifier* notifier : std::vector<CZMQAbstractNotifier*>{&hashBlock, &rawBlock}) {
        notifier->SetAddress(ep);
        ASSERT_TRUE(notifier->Initialize(pcontext));
    }
    {
        // The inner scope closes the subscriber before the port is checked.
        Subscriber sub({ep});
        // Two users, one socket, two runs of sequence numbers.
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(hashBlock.SendMessageA("hashblock", "a", 1));
            ASSERT_TRUE(rawBlock.SendMessageA("rawblock", "b", 1));
        }
        Message msg;
        // The sends alternate, so the numbers read 0 and 0 for the first round, then 1 and 1. One
        // counter for the socket would give 0, 1, 2, 3.
        for (uint32_t nExpected : {0u, 0u, 1u, 1u}) {
            ASSERT_TRUE(sub.Receive(msg));
            EXPECT_EQ(msg.nSequence, nExpected) << msg.strTopic;
        }
    }
    hashBlock.Shutdown();
    // One user is left, so the port must still be held.
    EXPECT_FALSE(PortFree(nPort));
    EXPECT_TRUE(rawBlock.HasSocket());
    rawBlock.Shutdown();
    // The library's I/O thread lets the listener go a moment after the close.
    bool fFree = false;
    // Polls for at most 200 times 10 ms, about two seconds, and stops as soon as the port is free.
    for (int i = 0; i < 200 && !fFree; i++) {
        fFree = PortFree(nPort);
        if (!fFree) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fFree);
    // Comes after both Shutdown() calls, because destroying a context blocks while one of its
    // sockets is still open.
    zmq_ctx_destroy(pcontext);
}

/** Blocks connected on a fresh regtest chain with recent times (so past the
 *  initial download), with "hashblock" and "rawblock" on one socket. */
class ZmqChainTest : public test::FlushTest
{
protected:
    CZMQNotificationInterface* pinterface = nullptr;

    void SetUp() override
    {
        FlushTest::SetUp();
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
        CValidationState state;
        // The empty pointer means no block is handed over. Afterwards the chain has a tip, which
        // Connect() needs as a parent.
        ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    }
    void TearDown() override
    {
        // Still set only if the test stopped at a failed assertion, since a full pass clears it.
        // The interface goes before the chain environment is taken down.
        if (pinterface) {
            UnregisterValidationInterface(pinterface);
            delete pinterface;
        }
        FlushTest::TearDown();
    }

    // Builds a block on the current tip, has it processed and returns it for comparison with what
    // was sent. The parent is read under cs_main, and the lock is released before building and
    // processing.
    std::shared_ptr<const CBlock> Connect()
    {
        test::BlockParent parent;
        {
            LOCK(cs_main);
            parent = test::BlockParent::Of(chainActive.Tip());
        }
        test::BlockContents contents;
        // Uses the clock, but at least one second past the parent, so blocks made within the same
        // second still get rising times: with clock and parent both at 1000 the block gets 1001.
        contents.nTime = static_cast<uint32_t>(std::max<int64_t>(GetTime(), parent.nTime + 1));
        const auto pblock = std::make_shared<const CBlock>(test::BuildBlock<CBlock>(parent, contents));
        EXPECT_TRUE(ProcessNewBlock(Params(), pblock, true, nullptr));
        return pblock;
    }
};

TEST_F(ZmqChainTest, NewTipsSendTheirHashThenTheStoredBlock)
{
    // Both serial versions expect the same "rawblock" body, the block serialised with plain
    // PROTOCOL_VERSION.
    for (const char* strSerialVersion : {"1", "0"}) {
        const std::string ep = Endpoint(FreePort());
        // Set one by one, because SetOptions() would replace the options the base fixture may have
        // put in place.
        ForceSetArg("-zmqpubhashblock", ep);
        ForceSetArg("-zmqpubrawblock", ep);
        ForceSetArg("-rpcserialversion", strSerialVersion);
        pinterface = CZMQNotificationInterface::Create();
        ASSERT_NE(pinterface, nullptr);
        RegisterValidationInterface(pinterface);
        Subscriber sub({ep});

        std::vector<std::shared_ptr<const CBlock>> vBlocks;
        // All three blocks are connected before anything is read. The messages must then come as
        // hash and block of the first, hash and block of the second, and so on, with both topics
        // numbered 0, 1, 2.
        for (int i = 0; i < 3; i++) vBlocks.push_back(Connect());
        for (uint32_t i = 0; i < vBlocks.size(); i++) {
            CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
            ss << *vBlocks[i];
            Message msg;
            ASSERT_TRUE(sub.Receive(msg));
            EXPECT_EQ(msg.strTopic, "hashblock");
            EXPECT_EQ(msg.strBody, TextBytes(vBlocks[i]->GetHash()));
            EXPECT_EQ(msg.nSequence, i);
            ASSERT_TRUE(sub.Receive(msg));
            EXPECT_EQ(msg.strTopic, "rawblock") << strSerialVersion;
            EXPECT_EQ(msg.strBody, ss.str()) << strSerialVersion;
            EXPECT_EQ(msg.nSequence, i);
        }

        // A tip whose block cannot be read: "rawblock" is given up for good,
        // "hashblock" goes on.
        uint256 hashLost = uint256S("1234");
        CBlockIndex lost;
        lost.phashBlock = &hashLost;
        lost.nFile = 99;
        lost.nDataPos = 8;
        // The status claims that the data are on disk, but file 99 does not exist in this short
        // chain, so reading the block fails.
        lost.nStatus = BLOCK_HAVE_DATA;
        GetMainSignals().UpdatedBlockTip(&lost, nullptr, false);
        const auto pblock = Connect();
        Message msg;
        // The hash run goes on from 0 to 2 with 3 for the lost tip and 4 for the block connected
        // after it.
        for (const auto& expected : {std::make_pair(hashLost, 3u), std::make_pair(pblock->GetHash(), 4u)}) {
            ASSERT_TRUE(sub.Receive(msg));
            EXPECT_EQ(msg.strTopic, "hashblock");
            EXPECT_EQ(msg.strBody, TextBytes(expected.first));
            EXPECT_EQ(msg.nSequence, expected.second);
        }
        // No "rawblock" for the last block either, although that one can be read.
        EXPECT_FALSE(sub.Receive(msg)) << msg.strTopic;

        UnregisterValidationInterface(pinterface);
        delete pinterface;
        // Keeps TearDown() from deleting it a second time. The next pass creates a new interface,
        // whose numbers start at 0 and whose "rawblock" works again.
        pinterface = nullptr;
    }
}

} // namespace
