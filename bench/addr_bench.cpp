// The "addr" branch of the peer logic beside the work it cannot avoid: one
// "addr" of 1,000 fresh entries taken through ProcessMessage by a peer past
// its handshake, beside reading the same entries from the payload and adding
// them to an empty address book alone. Each run starts with an empty book.
#include "base/logging.h"
#include "base/strformat.h"
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/netbase.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

const int ADDR_COUNT = 1000;

/** 1,000 routable full-node addresses of many groups, stamped now. */
std::vector<unsigned char> AddrPayload()
{
    std::vector<CAddress> vAddr;
    for (int i = 0; i < ADDR_COUNT; i++) {
        CAddress addr(LookupNumeric(strprintf("%d.%d.%d.1", 20 + i % 200, 1 + i / 200, i % 251).c_str(), 18444),
                      NODE_NETWORK);
        addr.nTime = static_cast<uint32_t>(GetTime());
        vAddr.push_back(addr);
    }
    std::vector<unsigned char> payload;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, payload, 0, vAddr);
    return payload;
}

std::unique_ptr<CConnman> EmptyBookConnman()
{
    std::unique_ptr<CConnman> connman(new CConnman(1, 2));
    CConnman::Options options;
    options.nSendBufferMaxSize = 1000 * 1000;
    options.nReceiveFloodSize = 5000 * 1000;
    connman->Init(options);
    return connman;
}

void AddrMessageOurs(benchmark::State& state)
{
    fPrintToConsole = false;
    fPrintToDebugLog = false;
    SelectParams(CBaseChainParams::REGTEST);
    const std::vector<unsigned char> payload = AddrPayload();
    std::atomic<bool> interrupt(false);
    for (auto iter : state) {
        state.PauseTiming();
        std::unique_ptr<CConnman> connman = EmptyBookConnman();
        std::unique_ptr<CNode> node(new CNode(0, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true));
        InitializeNode(node.get(), *connman);
        node->nVersion = PROTOCOL_VERSION;
        node->SetRecvVersion(PROTOCOL_VERSION);
        node->fSuccessfullyConnected = true;
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        state.ResumeTiming();

        const bool fRet = ProcessMessage(node.get(), NetMsgType::ADDR, vRecv, 0, Params(), *connman, interrupt);

        state.PauseTiming();
        // Entries that meet in one slot of the book keep the first: most are stored.
        if (!fRet || connman->GetAddressCount() < ADDR_COUNT / 2) {
            state.SkipWithError("addresses not stored");
            break;
        }
        bool fUpdate = false;
        FinalizeNode(node->GetId(), fUpdate);
        node.reset();
        connman.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ADDR_COUNT);
}
BENCHMARK(AddrMessageOurs)->Name("AddrMessage/ours")->Unit(benchmark::kMicrosecond);

void AddrMessageReadAndAdd(benchmark::State& state)
{
    SelectParams(CBaseChainParams::REGTEST);
    const std::vector<unsigned char> payload = AddrPayload();
    const CAddress addrFrom(CService(), NODE_NONE);
    for (auto iter : state) {
        state.PauseTiming();
        std::unique_ptr<CConnman> connman = EmptyBookConnman();
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        state.ResumeTiming();

        std::vector<CAddress> vAddr;
        vRecv >> vAddr;
        connman->AddNewAddresses(vAddr, addrFrom, 2 * 60 * 60);

        state.PauseTiming();
        connman.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ADDR_COUNT);
}
BENCHMARK(AddrMessageReadAndAdd)->Name("AddrMessage/read_and_add")->Unit(benchmark::kMicrosecond);

} // namespace
