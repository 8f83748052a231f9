// The outgoing scheduler's idle pass: SendMessages over 125 handshaken peers
// with nothing due (their first pass done), beside taking and releasing
// cs_main and each peer's inventory lock as often.
#include "base/logging.h"
#include "base/sync.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_send.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

const int PEER_COUNT = 125;

class IdlePeers
{
public:
    IdlePeers() : connman(5, 6)
    {
        fPrintToConsole = false;
        fPrintToDebugLog = false;
        SelectParams(CBaseChainParams::REGTEST);
        CConnman::Options options;
        options.nSendBufferMaxSize = 1000 * 1000;
        options.nReceiveFloodSize = 5000 * 1000;
        connman.Init(options);
        for (int i = 0; i < PEER_COUNT; i++) {
            vNodes.emplace_back(new CNode(100 + i, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true));
            CNode* pnode = vNodes.back().get();
            InitializeNode(pnode, connman);
            pnode->nVersion = PROTOCOL_VERSION;
            pnode->SetRecvVersion(PROTOCOL_VERSION);
            pnode->SetSendVersion(PROTOCOL_VERSION);
            pnode->fSuccessfullyConnected = true;
        }
        // The first pass sends what a new peer is due; later ones find nothing.
        Pass();
        for (auto& pnode : vNodes) {
            LOCK(pnode->cs_vSend);
            pnode->vSendMsg.clear();
            pnode->nSendSize = 0;
        }
    }

    ~IdlePeers()
    {
        for (auto& pnode : vNodes) {
            bool fUpdate = false;
            FinalizeNode(pnode->GetId(), fUpdate);
        }
    }

    void Pass()
    {
        for (auto& pnode : vNodes) SendMessages(pnode.get(), connman, interrupt);
    }

    size_t Queued()
    {
        size_t n = 0;
        for (auto& pnode : vNodes) {
            LOCK(pnode->cs_vSend);
            n += pnode->vSendMsg.size();
        }
        return n;
    }

    CConnman connman;
    std::vector<std::unique_ptr<CNode>> vNodes;
    std::atomic<bool> interrupt{false};
};

void IdlePassOurs(benchmark::State& state)
{
    IdlePeers peers;
    for (auto iter : state) peers.Pass();
    // Only the trickles that fall due meanwhile send ("askmblk").
    state.counters["queued"] = static_cast<double>(peers.Queued());
    state.SetItemsProcessed(state.iterations() * PEER_COUNT);
}
BENCHMARK(IdlePassOurs)->Name("IdleSendPass/ours")->Unit(benchmark::kMicrosecond);

void IdlePassLocks(benchmark::State& state)
{
    IdlePeers peers;
    for (auto iter : state) {
        for (auto& pnode : peers.vNodes) {
            TRY_LOCK(cs_main, lockMain);
            benchmark::DoNotOptimize(lockMain);
            LOCK(pnode->cs_inventory);
            benchmark::DoNotOptimize(pnode->vBlockHashesToAnnounce.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * PEER_COUNT);
}
BENCHMARK(IdlePassLocks)->Name("IdleSendPass/locks")->Unit(benchmark::kMicrosecond);

} // namespace
