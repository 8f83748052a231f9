// Outbound connections on 127.0.0.1: the validator opener with python3
// listeners that record when they accept, one-shots and added nodes with their
// slots, our own nonce, DNS seeding through a name proxy and a stand-in
// resolver, the network threads' start and stop, and (in a private network
// namespace) the built-in endpoints and seeding from a hosts file.
#include "net/net.h"

#include "base/config.h"
#include "base/node_env.h"
#include "base/scheduler.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "connman_util.h"
#include "loopback.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

class OpenConnman : public TestConnman
{
public:
    using CConnman::ProcessOneShot;
    using CConnman::ThreadDNSAddressSeed;

    void MakeSemaphores(int nOutbound, int nAddnode)
    {
        semOutbound.reset(new CSemaphore(nOutbound));
        semAddnode.reset(new CSemaphore(nAddnode));
    }
    /** An outbound node on no socket, dialled by the name given. */
    CNode* AddNamedNode(const CAddress& addr, const std::string& name)
    {
        CNode* pnode = new CNode(GetNewNodeId(), NODE_NONE, 0, INVALID_SOCKET, addr, CalculateKeyedNetGroup(addr), 0, name);
        pnode->AddRef();
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }
    CSemaphore& AddnodeSemaphore() { return *semAddnode; }
    std::deque<std::string> OneShots()
    {
        LOCK(cs_vOneShots);
        return vOneShots;
    }
    std::chrono::milliseconds& SeedingWait() { return nSeedingWait; }
    std::vector<std::string> ValidatorNames()
    {
        std::vector<std::string> v;
        for (CNode* pnode : GetValidatorNodeList()) v.push_back(pnode->GetAddrName());
        return v;
    }
};

/** The address book's entries, through a member pointer of a derived class. */
struct AddrManPeek : CAddrMan
{
    static const std::map<int, CAddrInfo>& Entries(CAddrMan& a) { return a.*(&AddrManPeek::mapInfo); }
    /** A fixed bucket key, under which the addresses a test adds land in distinct places. */
    static void SetBucketKey(CAddrMan& a, const uint256& key) { a.*(&AddrManPeek::nBucketKey) = key; }
};

/** python3 listeners that print "<port> <seconds>" for each accept. */
class AcceptRecorder
{
public:
    AcceptRecorder(const std::string& mode, int nPorts) : AcceptRecorder(mode, std::vector<unsigned short>(nPorts, 0)) {}
    AcceptRecorder(const std::string& mode, const std::vector<unsigned short>& vPorts)
        : child(Command(mode, vPorts))
    {
        std::istringstream in(child.ReadLine());
        unsigned short p;
        while (in >> p) ports.push_back(p);
        if (ports.size() != vPorts.size()) throw std::runtime_error("the accept recorder did not start");
    }
    /** The next accept: its port (0 when the recorder ended) and time. */
    std::pair<unsigned short, double> Next()
    {
        std::istringstream in(child.ReadLine());
        std::pair<unsigned short, double> r{0, 0.0};
        in >> r.first >> r.second;
        return r;
    }
    std::string Target(size_t i) const { return "127.0.0.1:" + std::to_string(ports[i]); }

    ChildProcess child;
    std::vector<unsigned short> ports;

private:
    static std::vector<std::string> Command(const std::string& mode, const std::vector<unsigned short>& vPorts)
    {
        std::vector<std::string> argv{PythonProgram(), TestDir() + "/net/accept_recorder.py", mode};
        for (const unsigned short p : vPorts) argv.push_back(std::to_string(p));
        return argv;
    }
};

template <typename P>
bool WaitFor(P pred, int ms = 120000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class ConnmanOpenTest : public DebugLogTest
{
protected:
    CScheduler scheduler;
    std::unique_ptr<OpenConnman> connman;
    unsigned short port = 0;
    std::vector<SOCKET> clients;

    void SetUp() override
    {
        DebugLogTest::SetUp();
        Args({});
        SelectParams(CBaseChainParams::REGTEST);
    }
    void TearDown() override
    {
        if (connman) {
            connman->Interrupt();
            connman->Stop();
            connman.reset();
        }
        for (SOCKET& s : clients) CloseSocket(s);
        SetResolverFunction(nullptr);
        SelectParams(CBaseChainParams::MAIN);
        DebugLogTest::TearDown();
    }
    /** Options for the test; seeding is off unless asked for. */
    void Args(std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), {"-datadir=" + tmp.path(), "-debug", "-dnsseed=0"});
        SetArgs(extra);
        SetLogSwitchesFromArgs();
    }
    static CConnman::Options Options(int nMaxAddnode = 8)
    {
        CConnman::Options options;
        options.nMaxConnections = 125;
        options.nMaxOutbound = 8;
        options.nMaxFeeler = 1;
        options.nMaxAddnode = nMaxAddnode;
        options.nSendBufferMaxSize = 1000000;
        options.nReceiveFloodSize = 5000000;
        options.nRelevantServices = NODE_NETWORK;
        return options;
    }
    void StartManager(const CConnman::Options& options = Options())
    {
        if (!connman) connman = std::make_unique<OpenConnman>();
        port = FreeLoopbackPort();
        std::string strError;
        ASSERT_TRUE(connman->BindListenPort(Loopback(port), strError)) << strError;
        ASSERT_TRUE(connman->Start(scheduler, strError, options));
    }
    /** A manager without threads: the given slots, the options copied. */
    void Manager(int nOutbound, int nAddnode)
    {
        connman = std::make_unique<OpenConnman>();
        connman->Init(Options());
        connman->MakeSemaphores(nOutbound, nAddnode);
    }
    size_t Nodes() { return connman->GetNodeCount(CConnman::CONNECTIONS_ALL); }
};

using ValidatorTargets = NodeEnvTest;

TEST_F(ValidatorTargets, ChoiceAndPauses)
{
    struct Case {
        std::vector<std::string> args;
        std::string strConf; //!< the configuration file, read after the command line as at a start
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases{
        {{}, "", {"127.0.0.1:16676", "127.0.0.1:16677", "127.0.0.1:16678"}},
        {{"-connvalidate=127.0.0.1:2", "-connvalidate=127.0.0.1:1"}, "", {"127.0.0.1:2", "127.0.0.1:1"}},
        {{"-connvalidate=127.0.0.1:2", "-connect=127.0.0.1:3"}, "", {"127.0.0.1:3"}},
        {{"-connect=a:1", "-connect=b:2"}, "", {"a:1", "b:2"}},
        // "0" alone, however spelt, turns them off, "-connvalidate" too;
        // beside an address it is no address to dial.
        {{"-connect=0"}, "", {}},
        {{"-noconnect"}, "", {}},
        {{}, "noconnect=1\n", {}},
        {{"-noconnect", "-connect=0", "-connvalidate=127.0.0.1:2"}, "", {}},
        {{"-connect=0", "-connect=127.0.0.1:3"}, "", {"127.0.0.1:3"}},
        {{"-noconnect", "-connect=127.0.0.1:3", "-connect=0"}, "", {"127.0.0.1:3"}},
        {{"-connect=127.0.0.1:3"}, "connect=0\nconnect=a:1\n", {"127.0.0.1:3", "a:1"}},
        {{"-connvalidate=127.0.0.1:2"}, "connect=0\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-datadir=" + tmp.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SetArgs(args);
        WriteFile((fs::path(tmp.path()) / TAVRIN_CONF_FILENAME).string(), c.strConf);
        ReadConfigFile(TAVRIN_CONF_FILENAME);
        EXPECT_EQ(GetValidatorTargets(), c.targets) << ::testing::PrintToString(c.args) << " " << c.strConf;
    }

    // k x 500 ms after each dial of pass k, 5 s from the tenth pass on.
    const std::vector<std::pair<int, int>> pauses{{0, 0}, {1, 500}, {2, 1000}, {9, 4500}, {10, 5000}, {11, 5000}, {100, 5000}};
    for (const auto& p : pauses) EXPECT_EQ(OpenConnectionsPause(p.first).count(), p.second) << p.first;
}

TEST_F(ConnmanOpenTest, ValidatorsDialledInOrderAndRedialled)
{
    AcceptRecorder rec("close", 3);
    Args({"-connvalidate=" + rec.Target(0), "-connvalidate=" + rec.Target(1), "-connvalidate=" + rec.Target(2)});
    StartManager();
    // The recorder ends every connection, so each pass dials all three again,
    // in order; the pauses between the dials of a pass are
    // OpenConnectionsPause's (above), which the thread waits for.
    std::vector<std::pair<unsigned short, double>> accepts;
    for (int i = 0; i < 6; i++) accepts.push_back(rec.Next());
    for (int i = 0; i < 6; i++) EXPECT_EQ(accepts[i].first, rec.ports[i % 3]) << i;
}

TEST_F(ConnmanOpenTest, ValidatorListHoldsOnlyTheValidators)
{
    AcceptRecorder rec("hold", 5);
    Args({"-connvalidate=" + rec.Target(0), "-connvalidate=" + rec.Target(1), "-connvalidate=" + rec.Target(2),
          "-addnode=" + rec.Target(4)});
    connman = std::make_unique<OpenConnman>();
    connman->AddOneShot(rec.Target(3));
    StartManager();
    SOCKET client = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocketDirectly(Loopback(port), client, 2000));
    clients.push_back(client);
    ASSERT_TRUE(WaitFor([&] { return Nodes() == 6; }));

    EXPECT_EQ(connman->ValidatorNames(), (std::vector<std::string>{rec.Target(0), rec.Target(1), rec.Target(2)}));
    connman->WithNodes([&](std::vector<CNode*>& nodes) {
        for (const CNode* pnode : nodes) {
            const std::string name = pnode->GetAddrName();
            EXPECT_EQ(pnode->fOneShot, name == rec.Target(3)) << name;
            EXPECT_EQ(pnode->fAddnode, name == rec.Target(4)) << name;
            EXPECT_EQ(pnode->fValidator, name == rec.Target(0) || name == rec.Target(1) || name == rec.Target(2))
                << name;
        }
    });

    // A second dial of a connected endpoint string opens nothing.
    EXPECT_FALSE(connman->OpenNetworkConnection(CAddress(CService(), NODE_NONE), false, nullptr,
                                                rec.Target(1).c_str(), false, false, false, true));
    EXPECT_EQ(Nodes(), 6u);
    const std::vector<AddedNodeInfo> info = connman->GetAddedNodeInfo();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].fConnected);
    EXPECT_FALSE(info[0].fInbound);
    EXPECT_EQ(info[0].resolvedAddress.ToString(), rec.Target(4));
}

TEST_F(ConnmanOpenTest, AddedNodeInfoMatchesByServiceOrByName)
{
    Manager(0, 0);
    CNode* inbound = connman->AddTestNode(CAddress(LookupNumeric("1.2.3.4", 5000), NODE_NONE), true);
    connman->AddNamedNode(CAddress(LookupNumeric("5.6.7.8", 6000), NODE_NONE), "peer.example");
    struct Case {
        std::string added;
        bool fConnected;
        bool fInbound;
        std::string service;
    };
    const std::vector<Case> cases{
        {"1.2.3.4:5000", true, true, "1.2.3.4:5000"},
        {"5.6.7.8:6000", true, false, "5.6.7.8:6000"},
        {"peer.example", true, false, "5.6.7.8:6000"},
        {"1.2.3.4", false, false, ""}, // the default port is not 5000
        {"1.2.3.4:5001", false, false, ""},
        {"other.example", false, false, ""},
    };
    for (const Case& c : cases) ASSERT_TRUE(connman->AddNode(c.added));
    const std::vector<AddedNodeInfo> info = connman->GetAddedNodeInfo();
    ASSERT_EQ(info.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(info[i].strAddedNode, cases[i].added);
        EXPECT_EQ(info[i].fConnected, cases[i].fConnected) << cases[i].added;
        EXPECT_EQ(info[i].fInbound, cases[i].fInbound) << cases[i].added;
        if (cases[i].fConnected) EXPECT_EQ(info[i].resolvedAddress.ToString(), cases[i].service) << cases[i].added;
        else EXPECT_FALSE(info[i].resolvedAddress.IsValid()) << cases[i].added;
    }
    EXPECT_EQ(inbound->fInbound, true);
}

TEST_F(ConnmanOpenTest, AddedNodesStopAtTheFirstWithoutASlot)
{
    AcceptRecorder rec("hold", 2);
    Args({"-addnode=" + rec.Target(0), "-addnode=" + rec.Target(1),
          "-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
    StartManager(Options(1));
    EXPECT_EQ(rec.Next().first, rec.ports[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Our own marker connection is the next accept on the second port: the
    // manager never dialled it.
    SOCKET marker = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocketDirectly(Loopback(rec.ports[1]), marker, 2000));
    clients.push_back(marker);
    EXPECT_EQ(rec.Next().first, rec.ports[1]);
    EXPECT_EQ(Nodes(), 1u);
    EXPECT_FALSE(connman->GetAddedNodeInfo()[1].fConnected);
}

TEST_F(ConnmanOpenTest, OneShots)
{
    LoopbackListener listener;
    const std::string target = "127.0.0.1:" + std::to_string(listener.port());
    const std::string refused = "127.0.0.1:" + std::to_string(FreeLoopbackPort());

    // No free outbound slot: dropped.
    Manager(0, 0);
    connman->AddOneShot(target);
    connman->ProcessOneShot();
    EXPECT_TRUE(connman->OneShots().empty());
    EXPECT_EQ(Nodes(), 0u);

    // A failed dial: queued again at the end.
    Manager(1, 0);
    connman->AddOneShot(refused);
    connman->AddOneShot(target);
    connman->ProcessOneShot();
    EXPECT_EQ(connman->OneShots(), (std::deque<std::string>{target, refused}));
    // A dial that works: the node is a one-shot and keeps the slot.
    connman->ProcessOneShot();
    EXPECT_EQ(connman->OneShots(), std::deque<std::string>{refused});
    ASSERT_EQ(Nodes(), 1u);
    connman->WithNodes([&](std::vector<CNode*>& nodes) {
        EXPECT_TRUE(nodes[0]->fOneShot);
        EXPECT_FALSE(nodes[0]->fValidator);
        EXPECT_TRUE(static_cast<bool>(nodes[0]->grantOutbound));
    });
    connman->ProcessOneShot(); // no slot left now: dropped
    EXPECT_TRUE(connman->OneShots().empty());
}

TEST_F(ConnmanOpenTest, OwnNonceAndNetworkSwitch)
{
    LoopbackListener listener;
    const std::string target = "127.0.0.1:" + std::to_string(listener.port());
    Manager(1, 0);
    const CAddress any(CService(), NODE_NONE);

    connman->SetNetworkActive(false);
    EXPECT_FALSE(connman->OpenNetworkConnection(any, false, nullptr, target.c_str(), false, false, false, true));
    EXPECT_EQ(Nodes(), 0u);
    connman->SetNetworkActive(true);
    // The version sent while the node is being set up, before it joins the
    // list, may come back at once: its nonce is already ours by then.
    bool fRefusedWhileJoining = false;
    boost::signals2::scoped_connection joining = GetNodeSignals().InitializeNode.connect(
        [&](CNode* pnode, CConnman& c) { fRefusedWhileJoining = !c.CheckIncomingNonce(pnode->GetLocalNonce()); });
    ASSERT_TRUE(connman->OpenNetworkConnection(any, false, nullptr, target.c_str(), false, false, false, true));
    joining.disconnect();
    EXPECT_TRUE(fRefusedWhileJoining);
    EXPECT_EQ(connman->ValidatorNames(), std::vector<std::string>{target});

    CNode* outbound = nullptr;
    connman->WithNodes([&](std::vector<CNode*>& nodes) { outbound = nodes[0]; });
    const uint64_t nonce = outbound->GetLocalNonce();
    EXPECT_FALSE(connman->CheckIncomingNonce(nonce)) << "our own version came back";
    EXPECT_TRUE(connman->CheckIncomingNonce(nonce + 1));
    // An inbound node's nonce (0 here) is no reason to refuse.
    connman->AddTestNode(CAddress(LookupNumeric("1.2.3.4", 5000), NODE_NONE), true);
    EXPECT_TRUE(connman->CheckIncomingNonce(0));
    outbound->fSuccessfullyConnected = true;
    EXPECT_TRUE(connman->CheckIncomingNonce(nonce)) << "past its handshake";
}

TEST_F(ConnmanOpenTest, SeedsGoToTheNameProxyThroughTheOneShotQueue)
{
    // The fake proxy answers the greeting and ends each connection after the
    // request for a 22-character name.
    std::string json = "[";
    for (int i = 0; i < 4; i++) json += std::string(i ? "," : "") + "[[3, \"0500\"], [32, \"close\"]]";
    ChildProcess proxy({PythonProgram(), TestDir() + "/net/fake_socks5.py", json + "]"});
    const unsigned short nProxyPort = proxy.ReadPort();
    ASSERT_TRUE(SetNameProxy(proxyType(Loopback(nProxyPort))));
    Args({"-dnsseed=1", "-forcednsseed"});

    Manager(4, 0);
    connman->ThreadDNSAddressSeed();
    const std::deque<std::string> expected{"seed-a.regtest.invalid", "seed-b.regtest.invalid", "seed-c.regtest.invalid",
                                           "seed-d.regtest.invalid"};
    EXPECT_EQ(connman->OneShots(), expected);
    for (int i = 0; i < 4; i++) connman->ProcessOneShot();
    for (int i = 0; i < 4; i++) {
        const std::vector<unsigned char> bytes = ParseHex(proxy.ReadLine());
        ASSERT_EQ(bytes.size(), 32u);
        EXPECT_EQ(bytes[6], 3) << "a domain name";
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 30), expected[i]);
    }
    EXPECT_EQ(connman->OneShots(), expected) << "failed dials are queued again";
}

/** The names asked for; known names resolve to fixed public addresses. */
std::vector<std::string> vAsked;
int SeedResolver(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    if (hints && (hints->ai_flags & AI_NUMERICHOST)) return getaddrinfo(node, service, hints, res);
    vAsked.push_back(node);
    static const std::map<std::string, std::vector<std::string>> names{
        {"x5.seed-a.regtest.invalid", {"44.1.0.1"}},
        {"seed-c.regtest.invalid", {"44.3.0.1", "44.3.0.2"}},
        {"seed-a.regtest.invalid", {"45.0.0.1"}},
    };
    const auto it = names.find(node);
    if (it == names.end() || it->second.empty()) return EAI_NONAME;
    struct addrinfo h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    struct addrinfo** tail = res;
    for (const std::string& ip : it->second) {
        const int r = getaddrinfo(ip.c_str(), service, &h, tail);
        if (r != 0) return r;
        while (*tail) tail = &(*tail)->ai_next;
    }
    return 0;
}

TEST_F(ConnmanOpenTest, SeedAddressesEnterTheBookDaysOld)
{
    const int64_t nNow = 1700000000;
    SetMockTime(nNow);
    const bool fSavedLookup = fNameLookup;
    fNameLookup = true;
    SetResolverFunction(SeedResolver);
    Args({"-dnsseed=1", "-forcednsseed"});
    connman = std::make_unique<OpenConnman>();
    CConnman::Options options = Options();
    options.nRelevantServices = ServiceFlags(NODE_NETWORK | (1 << 2));
    connman->Init(options);
    // Two of the addresses share their group and source, and so their bucket:
    // a fixed key keeps them from meeting at one place in it.
    AddrManPeek::SetBucketKey(connman->AddrMan(), uint256S("01"));
    connman->ThreadDNSAddressSeed();
    fNameLookup = fSavedLookup;

    // Filtering seeds are asked for "x<services>.host", the others for the
    // host (their addresses then offer just NODE_NETWORK).
    EXPECT_THAT(vAsked, ::testing::IsSupersetOf({"x5.seed-a.regtest.invalid", "x5.seed-b.regtest.invalid",
                                                 "seed-c.regtest.invalid", "seed-d.regtest.invalid"}));
    const std::map<int, CAddrInfo>& entries = AddrManPeek::Entries(connman->AddrMan());
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        const CAddrInfo& info = entry.second;
        const std::string ip = info.ToStringIP();
        EXPECT_EQ(info.GetPort(), Params().P2PPort());
        EXPECT_GE(info.nTime, nNow - 7 * 86400) << ip;
        EXPECT_LE(info.nTime, nNow - 3 * 86400) << ip;
        if (ip == "44.1.0.1") {
            EXPECT_EQ(info.addrSource.ToStringIP(), "45.0.0.1");
            EXPECT_EQ(info.nServices, ServiceFlags(5));
        } else {
            EXPECT_EQ(info.nServices, NODE_NETWORK) << ip;
        }
    }
    EXPECT_THAT(LogText(), HasSubstr("3 addresses found from DNS seeds\n"));
}

TEST_F(ConnmanOpenTest, SeedingSkippedWithTwoRelevantPeers)
{
    Args({"-dnsseed=1"});
    for (const int nPeers : {2, 1}) {
        ResetLog();
        Args({"-dnsseed=1"});
        Manager(0, 0);
        EXPECT_EQ(connman->SeedingWait(), std::chrono::milliseconds(11000));
        connman->SeedingWait() = std::chrono::milliseconds(20);
        ASSERT_TRUE(connman->AddrMan().Add(CAddress(LookupNumeric("44.9.9.9", 18444), NODE_NETWORK),
                                           LookupNumeric("44.9.9.8")));
        for (int i = 0; i < 3; i++) {
            CNode* pnode =
                connman->AddTestNode(CAddress(LookupNumeric(("44.0.0." + std::to_string(i + 1)).c_str(), 1), NODE_NONE), false);
            pnode->nServices = NODE_NETWORK;
            // The third peer has not finished its handshake and does not count.
            pnode->fSuccessfullyConnected = i < nPeers;
        }
        SetResolverFunction(SeedResolver);
        connman->ThreadDNSAddressSeed();
        const std::string log = LogText();
        if (nPeers == 2) {
            EXPECT_THAT(log, HasSubstr("P2P peers available. Skipped DNS seeding.\n"));
            EXPECT_THAT(log, Not(HasSubstr("Loading addresses from DNS seeds")));
        } else {
            EXPECT_THAT(log, HasSubstr("Loading addresses from DNS seeds (could take a while)\n"));
        }
        connman.reset();
    }
}

TEST_F(ConnmanOpenTest, LifeCycleThreads)
{
    // "-dnsseed=0": no seeding thread; Stop joins the other four.
    Args({"-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
    StartManager();
    connman->Interrupt();
    connman->Stop();
    std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("DNS seeding disabled\n"));
    for (const char* name : {"net", "addcon", "opencon", "msghand"}) {
        EXPECT_THAT(log, HasSubstr(std::string(name) + " thread exit\n"));
    }
    EXPECT_THAT(log, Not(HasSubstr("dnsseed thread start")));
    connman.reset();

    // The added-node thread waiting for a slot (none configured, or the only
    // one taken) wakes on Interrupt and ends.
    for (const int nAddnode : {0, 1}) {
        ResetLog();
        Args({"-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        connman = std::make_unique<OpenConnman>();
        connman->MakeSemaphores(9, nAddnode);
        std::unique_ptr<CSemaphoreGrant> held;
        if (nAddnode) held.reset(new CSemaphoreGrant(connman->AddnodeSemaphore()));
        StartManager(Options(nAddnode));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_THAT(LogText(), Not(HasSubstr("addcon thread exit")));
        connman->Interrupt();
        EXPECT_TRUE(WaitFor([&] { return LogText().find("addcon thread exit") != std::string::npos; }, 3000))
            << nAddnode;
        held.reset();
        connman->Stop();
        connman.reset();
    }
}

/** The name of the test that runs inside the private network. */
const char* const NETNS_TEST = "ConnmanOpenTest.BuiltInEndpointsAndSeedingInAPrivateNetwork";

TEST_F(ConnmanOpenTest, BuiltInEndpointsAndSeedingInAPrivateNetwork)
{
    if (!std::getenv("TAVRIN_NETNS_CHILD")) {
        // Outside: run this test again in a private network and mount
        // namespace, with only loopback up and a hosts file of our own.
        if (getuid() != 0) GTEST_SKIP() << "needs root for a private network namespace (unshare -mn)";
        const std::string hosts = tmp.path() + "/hosts";
        WriteFile(hosts, "127.0.0.1 localhost\n44.1.0.1 seed-a.regtest.invalid\n44.3.0.1 seed-c.regtest.invalid\n");
        const std::string resolv = tmp.path() + "/resolv.conf";
        WriteFile(resolv, "options attempts:1 timeout:1\n");
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        ChildProcess child({"unshare", "-mn", "sh", "-c",
                            "ip link set lo up && mount --bind '" + hosts + "' /etc/hosts && mount --bind '" + resolv +
                                "' /etc/resolv.conf && echo NETNS-READY && exec '" +
                                std::string(self) + "' --gtest_filter=" + NETNS_TEST + " 2>&1"},
                           {"TAVRIN_NETNS_CHILD=1"});
        const std::string first = child.ReadLine();
        std::string output;
        for (int nEmpty = 0; nEmpty < 3;) { // the output ends in a few empty lines, then its end
            const std::string line = child.ReadLine();
            nEmpty = line.empty() ? nEmpty + 1 : 0;
            output += line + "\n";
        }
        const int status = child.Wait();
        if (first != "NETNS-READY") GTEST_SKIP() << "no private network namespace here: " << first;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_THAT(output, HasSubstr("[       OK ] ")) << output;
        return;
    }

    // Inside: nobody else can listen on the built-in ports, and names resolve
    // only through the hosts file.
    AcceptRecorder rec("hold", std::vector<unsigned short>{16676, 16677, 16678});
    ASSERT_EQ(rec.ports, (std::vector<unsigned short>{16676, 16677, 16678}));
    Args({"-dnsseed=1", "-forcednsseed"});
    const int64_t nBefore = GetTime();
    StartManager();
    for (const unsigned short p : rec.ports) EXPECT_EQ(rec.Next().first, p);
    ASSERT_TRUE(WaitFor([&] { return connman->ValidatorNames().size() == 3; }));
    EXPECT_EQ(connman->ValidatorNames(),
              (std::vector<std::string>{"127.0.0.1:16676", "127.0.0.1:16677", "127.0.0.1:16678"}));

    ASSERT_TRUE(WaitFor([&] { return LogText().find("addresses found from DNS seeds") != std::string::npos; }));
    EXPECT_THAT(LogText(), HasSubstr("2 addresses found from DNS seeds\n"));
    const int64_t nAfter = GetTime();
    LOCK(connman->AddrMan().cs_addrman);
    const std::map<int, CAddrInfo>& entries = AddrManPeek::Entries(connman->AddrMan());
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        const CAddrInfo& info = entry.second;
        EXPECT_TRUE(info.ToStringIP() == "44.1.0.1" || info.ToStringIP() == "44.3.0.1") << info.ToStringIP();
        EXPECT_EQ(info.addrSource.ToStringIP(), info.ToStringIP()) << "the seed's own name is the source";
        // Dated 3 to 7 days back from a clock reading between the two here.
        EXPECT_GE(info.nTime, nBefore - 7 * 86400);
        EXPECT_LE(info.nTime, nAfter - 3 * 86400);
    }
}

} // namespace
