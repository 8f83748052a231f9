// The outgoing scheduler's idle pass: SendMessages over 125 handshaken peers
// of a node at the tip of a recent chain (out of initial download), with
// nothing due (their first pass done), beside taking and releasing cs_main
// and each peer's inventory lock as often.
#include "chainenv.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_send.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const int PEER_COUNT = 125;

/** A regtest node whose tip is a block of a minute ago: past the initial download. */
class SyncedNode : public bench::ChainStateEnvironment
{
public:
    static SyncedNode& Get() { return bench::Exclusive<SyncedNode>(); }

    SyncedNode()
    {
        fCheckBlockIndex = false;
        CValidationState state;
        if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params()) ||
            !ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()))
            throw std::runtime_error("no chain");
        test::BlockParent parent;
        {
            LOCK(cs_main);
            parent = test::BlockParent::Of(chainActive.Tip());
        }
        test::BlockContents contents;
        contents.nTime = static_cast<uint32_t>(GetTime() - 60);
        const auto pblock = std::make_shared<const CBlock>(test::BuildBlock<CBlock>(parent, contents));
        if (!ProcessNewBlock(Params(), pblock, true, nullptr)) throw std::runtime_error("block refused");
        if (IsInitialBlockDownload()) throw std::runtime_error("still in the initial download");
    }

    // The benchmarks after this one start in the initial download again.
    ~SyncedNode() override { ResetInitialBlockDownloadLatchForTest(); }
};

class IdlePeers
{
public:
    IdlePeers() : connman(5, 6)
    {
        SyncedNode::Get();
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
