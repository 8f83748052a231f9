// The inventory and transaction branches of the peer logic, each beside the
// work it cannot avoid: an "inv" of 50,000 new transaction ids through
// ProcessMessage by a peer past its handshake (each entry looked up and
// scheduled for a request), beside deserialising the same entries alone;
// 1,000 distinct valid transactions as "tx" messages, beside
// AcceptToMemoryPool of the same transactions. "InvMessage/floor" shows how
// much of the "inv" time goes to the per-entry steps whose form is fixed.
#include "chainenv.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const int INV_ENTRIES = 50000;
const int TX_COUNT = 1000;

/** The chain-state environment with the genesis block as the tip and the
 *  clock a minute after it (out of initial download), the peer logic's
 *  listener, a connection manager without threads and one peer past its
 *  handshake; and 1,000 coins paying to the script hash of OP_TRUE. */
class InventoryEnv : public bench::ChainStateEnvironment
{
public:
    static InventoryEnv& Get() { return bench::Exclusive<InventoryEnv>(); }

    InventoryEnv() : connman(3, 4)
    {
        {
            LOCK(cs_main);
            CValidationState state;
            CBlockIndex* pgenesis = nullptr;
            if (!AcceptBlockHeader(Params().Genesis(), state, Params(), &pgenesis)) throw std::runtime_error("genesis");
            chainActive.SetTip(pgenesis);
            pindexBestHeader = pgenesis;
            pcoinsTip->SetBestBlock(pgenesis->GetBlockHash());
            const uint256 hash = ArithToUint256(arith_uint256(0x1a7e));
            CCoinsModifier coins = pcoinsTip->ModifyNewCoins(hash, false);
            coins->vout.assign(TX_COUNT, CTxOut(50 * PELLARDS_PER_COIN, test::TrueScriptHash()));
            coins->nHeight = 1;
            coins->nVersion = 1;
            for (int i = 0; i < TX_COUNT; i++) {
                vTx.push_back(MakeSharedTransaction(test::SpendTrueScriptHash(
                    COutPoint(hash, i), 50 * PELLARDS_PER_COIN - 10000, test::TrueScriptHash())));
            }
        }
        SetMockTime(Params().Genesis().GetBlockTime() + 60);
        if (IsInitialBlockDownload()) throw std::runtime_error("still in initial download");
        listener.reset(new PeerLogicValidation(&connman));
        CConnman::Options options;
        options.nSendBufferMaxSize = 1000 * 1000;
        options.nReceiveFloodSize = 5000 * 1000;
        connman.Init(options);
        pnode.reset(new CNode(1, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true));
        InitializeNode(pnode.get(), connman);
        pnode->nVersion = PROTOCOL_VERSION;
        pnode->SetRecvVersion(PROTOCOL_VERSION);
        pnode->SetSendVersion(PROTOCOL_VERSION);
        pnode->fSuccessfullyConnected = true;
    }

    ~InventoryEnv() override
    {
        bool fUpdate = false;
        FinalizeNode(pnode->GetId(), fUpdate);
        pnode.reset();
        listener.reset();
        mempool.clear();
        SetMockTime(0);
        ResetInitialBlockDownloadLatchForTest();
    }

    /** Forgets what processing asked for and received, so that every round starts alike. */
    void Reset()
    {
        pnode->setAskFor.clear();
        pnode->mapAskFor.clear();
        {
            LOCK(pnode->cs_inventory);
            pnode->filterInventoryKnown.reset();
            pnode->setInventoryTxToSend.clear();
        }
        LOCK(cs_main);
        while (mapAlreadyAskedFor.size() != 0) mapAlreadyAskedFor.erase(mapAlreadyAskedFor.begin()->first);
        recentRejects->reset();
        mempool.clear();
    }

    bool Process(const std::string& strCommand, CDataStream& ss)
    {
        return ProcessMessage(pnode.get(), strCommand, ss, GetTimeMicros(), Params(), connman, interrupt);
    }

    bool Process(const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        CDataStream ss(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        return Process(strCommand, ss);
    }

    CConnman connman;
    std::unique_ptr<PeerLogicValidation> listener;
    std::unique_ptr<CNode> pnode;
    std::vector<SharedTransaction> vTx;
    std::atomic<bool> interrupt{false};
};

template <typename T>
std::vector<unsigned char> Ser(const T& obj)
{
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, obj);
    return v;
}

std::vector<unsigned char> NewTxInv()
{
    std::vector<CInv> vInv;
    for (uint32_t i = 0; i < INV_ENTRIES; i++) {
        uint256 hash;
        std::memcpy(hash.begin(), &i, sizeof(i));
        hash.begin()[31] = 0x1f;
        vInv.emplace_back(INV_TX, hash);
    }
    return Ser(vInv);
}

/** The message as it reaches ProcessMessage: its payload in a stream, made
 *  with the timer paused in every case (the copy is no part of either side,
 *  and a large allocation right after the frees of Reset would bill their
 *  merging to the timed part). */
CDataStream PayloadStream(const std::vector<unsigned char>& payload)
{
    return CDataStream(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
}

void InvMessage_ours(benchmark::State& state)
{
    InventoryEnv& env = InventoryEnv::Get();
    const std::vector<unsigned char> payload = NewTxInv();
    for (auto _ : state) {
        state.PauseTiming();
        env.Reset();
        CDataStream ss = PayloadStream(payload);
        state.ResumeTiming();
        if (!env.Process(NetMsgType::INV, ss)) state.SkipWithError("inv refused");
    }
    if (env.pnode->mapAskFor.size() != static_cast<size_t>(INV_ENTRIES)) state.SkipWithError("not every entry scheduled");
    state.SetItemsProcessed(state.iterations() * INV_ENTRIES);
}

void InvMessage_deserialise(benchmark::State& state)
{
    const std::vector<unsigned char> payload = NewTxInv();
    for (auto _ : state) {
        state.PauseTiming();
        CDataStream ss = PayloadStream(payload);
        state.ResumeTiming();
        std::vector<CInv> vInv;
        ss >> vInv;
        benchmark::DoNotOptimize(vInv.data());
    }
    state.SetItemsProcessed(state.iterations() * INV_ENTRIES);
}

/** The per-entry work of "inv" whose form is fixed whatever the peer's own
 *  bookkeeping looks like: the decoding, the lookups of AlreadyHave, the
 *  request time (the clock, the process-wide table of request times) and the
 *  inventory event. */
void InvMessage_floor(benchmark::State& state)
{
    InventoryEnv& env = InventoryEnv::Get();
    const std::vector<unsigned char> payload = NewTxInv();
    for (auto _ : state) {
        state.PauseTiming();
        env.Reset();
        CDataStream ss = PayloadStream(payload);
        state.ResumeTiming();
        std::vector<CInv> vInv;
        ss >> vInv;
        LOCK(cs_main);
        for (const CInv& inv : vInv) {
            if (AlreadyHave(inv)) state.SkipWithError("entry known");
            const auto it = mapAlreadyAskedFor.lower_bound(inv.hash);
            if (it != mapAlreadyAskedFor.end() && it->first == inv.hash) state.SkipWithError("entry asked for");
            mapAlreadyAskedFor.insert(it, std::make_pair(inv.hash, GetTimeMicros()));
            GetMainSignals().Inventory(inv.hash);
        }
    }
    state.SetItemsProcessed(state.iterations() * INV_ENTRIES);
}

void TxMessages_ours(benchmark::State& state)
{
    InventoryEnv& env = InventoryEnv::Get();
    std::vector<std::vector<unsigned char>> vPayloads;
    for (const SharedTransaction& tx : env.vTx) vPayloads.push_back(Ser(*tx));
    for (auto _ : state) {
        state.PauseTiming();
        env.Reset();
        state.ResumeTiming();
        for (const std::vector<unsigned char>& payload : vPayloads) env.Process(NetMsgType::TX, payload);
    }
    if (mempool.size() != static_cast<size_t>(TX_COUNT)) state.SkipWithError("not every transaction accepted");
    state.SetItemsProcessed(state.iterations() * TX_COUNT);
}

void TxMessages_accept(benchmark::State& state)
{
    InventoryEnv& env = InventoryEnv::Get();
    for (auto _ : state) {
        state.PauseTiming();
        env.Reset();
        state.ResumeTiming();
        LOCK(cs_main);
        for (const SharedTransaction& tx : env.vTx) {
            CValidationState valstate;
            bool fMissingInputs = false;
            AcceptToMemoryPool(mempool, valstate, tx, true, &fMissingInputs, nullptr);
        }
    }
    if (mempool.size() != static_cast<size_t>(TX_COUNT)) state.SkipWithError("not every transaction accepted");
    state.SetItemsProcessed(state.iterations() * TX_COUNT);
}

} // namespace

BENCHMARK(InvMessage_ours)->Name("InvMessage/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(InvMessage_deserialise)->Name("InvMessage/deserialise")->Unit(benchmark::kMillisecond);
BENCHMARK(InvMessage_floor)->Name("InvMessage/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(TxMessages_ours)->Name("TxMessages/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TxMessages_accept)->Name("TxMessages/accept")->Unit(benchmark::kMillisecond);
