// The two-phase shutdown in-process: saving the fee estimates through a
// replace that may fail, the chain state flushed whatever happens before it,
// a second concurrent call, and the network services' threads all ended.
#include "base/scheduler.h"
#include "base/streams.h"
#include "init/init.h"
#include "mempool/fees_file.h"
#include "net/loopback.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/torcontrol.h"
#include "validation/flush_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <cstdio>
#include <functional>
#include <thread>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace shutdown_tests {

namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

template <typename P>
bool WaitFor(P pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

size_t ThreadCount()
{
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) n++;
    return n;
}

std::string MempoolEstimates()
{
    FILE* file = std::tmpfile();
    CAutoFile fileout(file, STREAM_DISK, CLIENT_VERSION);
    EXPECT_TRUE(mempool.WriteFeeEstimates(fileout));
    std::rewind(file);
    std::string out;
    for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
    return out;
}

/** The flush fixture's databases handed to the start-up globals. */
class ShutdownTest : public FlushTest
{
protected:
    uint256 hashBest;

    void SetUp() override
    {
        FlushTest::SetUp();
        pcoinsdbview = pcoinsdb.release();
        pcoinscatcher = new CCoinsViewErrorCatcher(pcoinsdbview);
        delete pcoinsTip;
        pcoinsTip = new CCoinsViewCache(pcoinscatcher);
        hashBest = ArithToUint256(arith_uint256(0x5eed));
        pcoinsTip->SetBestBlock(hashBest);
    }
    void TearDown() override
    {
        fFeeEstimatesInitialized = false;
        delete pcoinsTip;
        pcoinsTip = nullptr;
        delete pcoinscatcher;
        pcoinscatcher = nullptr;
        delete pcoinsdbview;
        pcoinsdbview = nullptr;
        FlushTest::TearDown();
    }
    void ExpectAllFreedAndFlushed()
    {
        EXPECT_EQ(pcoinsTip, nullptr);
        EXPECT_EQ(pcoinscatcher, nullptr);
        EXPECT_EQ(pcoinsdbview, nullptr);
        EXPECT_EQ(pblocktree, nullptr);
        EXPECT_EQ(pminiblocktree, nullptr);
        CCoinsViewDB reopened(1 << 20);
        EXPECT_EQ(reopened.GetBestBlock(), hashBest);
    }
};

TEST_F(ShutdownTest, UnwritableFeeEstimatesStillFlushTheChainState)
{
    const fs::path path = GetDataDir() / "fee_estimates.dat";
    fs::create_directories(path);
    fFeeEstimatesInitialized = true;
    Shutdown();
    EXPECT_FALSE(fFeeEstimatesInitialized);
    ExpectAllFreedAndFlushed();

    EXPECT_TRUE(fs::is_directory(path));
    for (auto it = fs::directory_iterator(GetDataDir()); it != fs::directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        EXPECT_TRUE(name == "fee_estimates.dat" || name.rfind("fee_estimates", 0) != 0) << name;
    }
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("ReplaceFileAtomically: cannot rename "));
    EXPECT_THAT(log, HasSubstr(" to " + path.string() + ": Is a directory\n"));
    EXPECT_THAT(log, HasSubstr("Shutdown: In progress...\n"));
    EXPECT_THAT(log, HasSubstr("Shutdown: done\n"));
}

TEST_F(ShutdownTest, GoodFeeEstimatesFileReplacedWhole)
{
    const std::string path = (GetDataDir() / "fee_estimates.dat").string();
    WriteFile(path, std::string(100000, 'x'));
    fFeeEstimatesInitialized = true;
    Shutdown();
    EXPECT_FALSE(fFeeEstimatesInitialized);
    ExpectAllFreedAndFlushed();
    EXPECT_EQ(ReadFile(path), MempoolEstimates());
    CTxMemPool loaded;
    EXPECT_TRUE(LoadFeeEstimates(loaded));
}

TEST_F(ShutdownTest, SecondConcurrentCallReturnsAtOnce)
{
    std::thread first;
    {
        // The first run waits for cs_main in its flush step, holding its own lock.
        LOCK(cs_main);
        first = std::thread([] { Shutdown(); });
        ASSERT_TRUE(WaitFor([&] { return Count(LogText(), "Shutdown: In progress...\n") == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::thread second([] { Shutdown(); });
        second.join();
        EXPECT_NE(pcoinsTip, nullptr);
    }
    first.join();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Shutdown: In progress...\n"), 2u);
    EXPECT_EQ(Count(log, "Shutdown: done\n"), 1u);
    ExpectAllFreedAndFlushed();
}

TEST_F(ShutdownTest, BlockIndexWrittenThenFreedWithItsAbandonedBranch)
{
    // The active chain of three and a branch of two left behind, as after a
    // reorganisation: only the map reaches the branch's entries.
    ActivateGenesis();
    CBlockIndex* ptip = AcceptChain(pgenesis, 3);
    const CBlockIndex* pabandoned = AcceptChain(pgenesis, 2);
    const uint256 hashTip = ptip->GetBlockHash();
    const uint256 hashAbandoned = pabandoned->GetBlockHash();
    const uint256 hashAbandonedParent = pabandoned->pprev->GetBlockHash();
    {
        LOCK(cs_main);
        for (CBlockIndex* pindex = ptip; pindex != pgenesis; pindex = pindex->pprev) MarkReceived(pindex);
        chainActive.SetTip(ptip);
        setBlockIndexCandidates.insert(ptip);
    }
    ASSERT_EQ(mapBlockIndex.size(), 6u);

    Shutdown();
    ExpectAllFreedAndFlushed();
    {
        LOCK(cs_main);
        EXPECT_TRUE(mapBlockIndex.empty());
        EXPECT_TRUE(mapMiniBlockIndex.empty());
        EXPECT_TRUE(setBlockIndexCandidates.empty());
        EXPECT_TRUE(setDirtyBlockIndex.empty());
        EXPECT_EQ(chainActive.Tip(), nullptr);
        EXPECT_EQ(pindexBestHeader, nullptr);
    }
    CBlockTreeDB index(1 << 20, false, false, "index");
    for (const uint256& hash : {hashTip, hashAbandoned, hashAbandonedParent})
        EXPECT_TRUE(HasRecord(&index, hash)) << hash.ToString();
}

class NetworkShutdownTest : public DebugLogTest
{
protected:
    void SetUp() override
    {
        DebugLogTest::SetUp();
        SetArgs({"-datadir=" + tmp.path(), "-dnsseed=0", "-listen=0",
                 "-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                 "-torcontrol=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        SelectParams(CBaseChainParams::REGTEST);
    }
    void TearDown() override
    {
        SelectParams(CBaseChainParams::MAIN);
        DebugLogTest::TearDown();
    }
};

TEST_F(NetworkShutdownTest, InterruptJoinAndShutdownEndEveryNetworkThread)
{
    const size_t nThreadsBefore = ThreadCount();
    boost::thread_group threadGroup;
    CScheduler scheduler;
    FILE* peer = nullptr;
    bool fShutDown = false;
    const auto shutDown = [&] {
        if (fShutDown) return;
        fShutDown = true;
        Interrupt(threadGroup);
        threadGroup.join_all();
        Shutdown();
    };
    // However the test ends, a failed assertion included, the threads are
    // interrupted and joined and the node shut down before the scheduler
    // they serve goes, then the peer ends: a failure fails this test, not
    // the program.
    const struct AtExit {
        std::function<void()> f;
        ~AtExit() { f(); }
    } atExit{[&] {
        shutDown();
        if (peer) ::pclose(peer);
    }};
    threadGroup.create_thread([&scheduler] { scheduler.serviceQueue(); });

    g_connman.reset(new CConnman(1, 2));
    // The peer logic as start-up joins it to the manager.
    peerLogic.reset(new PeerLogicValidation(g_connman.get()));
    RegisterValidationInterface(peerLogic.get());
    RegisterNodeSignals(GetNodeSignals());
    const unsigned short port = FreeLoopbackPort();
    std::string strError;
    ASSERT_TRUE(g_connman->BindListenPort(Loopback(port), strError)) << strError;
    CConnman::Options options;
    options.nMaxConnections = 125;
    options.nMaxOutbound = 8;
    options.uiInterface = &uiInterface;
    ASSERT_TRUE(g_connman->Start(scheduler, strError, options)) << strError;
    StartTorControl(threadGroup, scheduler);

    // A python3 peer that stays until the node closes its connection, and
    // tells the port it connects from: another program on the machine's
    // loopback may connect to the node too, and is no peer of this test.
    const std::string strPeer = PythonProgram() + " -c \"import socket,sys\n"
                                "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "))\n"
                                "print('connected', s.getsockname()[1], flush=True)\n"
                                "while s.recv(4096): pass\n\"";
    peer = ::popen(strPeer.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    unsigned int nPeerPort = 0;
    ASSERT_EQ(std::fscanf(peer, "connected %u", &nPeerPort), 1);
    NodeId idOurs = -1;
    ASSERT_TRUE(WaitFor([&] {
        std::vector<CNodeStats> vStats;
        g_connman->GetNodeStats(vStats);
        for (const CNodeStats& node : vStats) {
            if (node.fInbound && node.addr.GetPort() == nPeerPort) idOurs = node.nodeid;
        }
        return idOurs >= 0;
    }));
    EXPECT_GT(ThreadCount(), nThreadsBefore + 3);
    CNodeStateStats stats;
    EXPECT_TRUE(GetNodeStateStats(idOurs, stats));

    shutDown();
    EXPECT_EQ(::pclose(peer), 0);
    peer = nullptr;

    // The peer's record went with its connection, before the signals were
    // detached; nothing of the peer logic stays connected.
    EXPECT_FALSE(GetNodeStateStats(idOurs, stats));
    EXPECT_EQ(peerLogic, nullptr);
    CNodeSignals& signals = GetNodeSignals();
    EXPECT_EQ(signals.ProcessMessages.num_slots() + signals.InitializeNode.num_slots() +
                  signals.FinalizeNode.num_slots(),
              0u);
    EXPECT_EQ(g_connman, nullptr);
    EXPECT_EQ(ThreadCount(), nThreadsBefore);
    EXPECT_TRUE(fs::exists(GetDataDir() / "peers.dat"));
    EXPECT_TRUE(fs::exists(GetDataDir() / "banlist.dat"));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("tor: Thread interrupt\n"));
    EXPECT_THAT(log, HasSubstr("Shutdown: done\n"));
}

TEST_F(NetworkShutdownTest, NothingStartedStillCompletes)
{
    boost::thread_group threadGroup;
    Interrupt(threadGroup);
    Shutdown();
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Shutdown: In progress...\n"));
    EXPECT_THAT(log, HasSubstr("Shutdown: done\n"));
    EXPECT_THAT(log, Not(HasSubstr("fee estimates")));
    EXPECT_FALSE(fs::exists(GetDataDir() / "mempool.dat"));
    EXPECT_FALSE(fs::exists(GetDataDir() / "fee_estimates.dat"));
}

} // namespace

} // namespace shutdown_tests
