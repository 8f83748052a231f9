// Answering "getdata" for blocks: ProcessGetData serving 10,000 blocks of the
// long regtest chain (every 30th height from 1, so all three layouts) to a
// socket-less peer, one call per block as the message thread makes them,
// beside reading the same blocks with ReadBlockFromDisk in the layout of
// their height and serialising each into a buffer. Both print blocks/s.
// The chain is a private copy of the fixture's "full" folder
// (TAVRIN_CHAIN_FIXTURE); without one both cases are skipped.
#include "environment.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/sync.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/net_processing_getdata.h"
#include "net/net_processing_receive.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include "tools/copytree.h"
#include "util/chainstate.h"

#include <benchmark/benchmark.h>

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Heights served are 1 + i * HEIGHT_STEP for i from 0 to 9,999, so 1, 31, 61 and so on up to
// 299,971.
const int BLOCK_COUNT = 10000;
const int HEIGHT_STEP = 30;

/** The index of a private copy of the fixture's "full" chain loaded, and
 *  the entries of the blocks served. */
class FixtureChain : public bench::Environment
{
public:
    // Both cases come through here, so the second reuses the copied and loaded chain unless
    // another environment was asked for in between.
    static FixtureChain& Get() { return bench::Exclusive<FixtureChain>(); }

    std::vector<const CBlockIndex*> vEntries;

    // The log flags are saved by the initialisers, before the body switches them off. A return
    // before the copy leaves vEntries and dir empty: the cases read the first as "skip", the
    // destructor reads the second as "nothing to undo".
    FixtureChain() : fPrintToDebugLogBefore(fPrintToDebugLog), fPrintToConsoleBefore(fPrintToConsole)
    {
        const char* fixture = std::getenv("TAVRIN_CHAIN_FIXTURE");
        if (fixture == nullptr || *fixture == '\0') return;
        const fs::path from = fs::path(fixture) / "full" / "regtest";
        if (!fs::is_directory(from / "blocks")) return;
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char dirTemplate[] = "/tmp/tavrin-bench-getdata-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        dir = dirTemplate;
        test::CopyPrivateTree(from / "blocks", dir / "regtest" / "blocks");
        test::CopyPrivateTree(from / "chainstate", dir / "regtest" / "chainstate");

        // argv borrows this string's characters, so it needs a name that lives through
        // ParseParameters.
        const std::string strArg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", strArg.c_str(), "-regtest"};
        ParseParameters(3, argv);
        SelectParams(CBaseChainParams::REGTEST);
        // A data folder cached under the earlier arguments would otherwise be used for the
        // databases opened below instead of the copy.
        ClearDatadirCache();
        fPrintToDebugLog = false;
        fPrintToConsole = false;

        // Index entries and block file state of whatever ran before must go before the globals are
        // pointed at this chain's databases.
        UnloadBlockIndex();
        ForgetAllBlockFiles();
        pblocktree = new CBlockTreeDB(1 << 20, false, false, "index");
        pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
        pcoinsdb.reset(new CCoinsViewDB(8 << 20));
        // The cache reads through the raw pointer, so pcoinsdb has to stay alive as long as
        // pcoinsTip is in use.
        pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
        LOCK(cs_main);
        // The bound is 300,000, slightly above the highest height read below (299,971), so each
        // lookup in chainActive falls within the chain.
        if (!LoadBlockIndex(Params()) || chainActive.Height() < BLOCK_COUNT * HEIGHT_STEP) {
            throw std::runtime_error("the copy of the fixture does not load");
        }
        // These point into the loaded block index and are valid only until UnloadBlockIndex, which
        // this class leaves to its destructor.
        for (int i = 0; i < BLOCK_COUNT; i++) vEntries.push_back(chainActive[1 + i * HEIGHT_STEP]);
    }

    ~FixtureChain() override
    {
        // Without a fixture no global was changed, and the base class alone puts the arguments
        // back.
        if (dir.empty()) return;
        UnloadBlockIndex();
        ForgetAllBlockFiles();
        // The databases are closed before their folder is deleted further down.
        test::CloseChainDatabases(pcoinsdb);
        fPrintToDebugLog = fPrintToDebugLogBefore;
        fPrintToConsole = fPrintToConsoleBefore;
        // With an error code remove_all reports failure without throwing, which matters inside a
        // destructor.
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }

private:
    fs::path dir;
    std::unique_ptr<CCoinsViewDB> pcoinsdb;
    const bool fPrintToDebugLogBefore;
    const bool fPrintToConsoleBefore;
};

/** Reads the block in the layout of its height and serialises it with witness data. */
template <typename Block>
size_t ReadAndSerialise(const CBlockIndex* pindex, std::vector<unsigned char>& buffer)
{
    // Block must be the type that matches the height's layout; the caller picks it with
    // GetBlockLayout.
    Block block;
    if (!ReadBlockFromDisk(block, pindex, Params().Consensus())) throw std::runtime_error("block not read");
    // clear() keeps the capacity, so after the largest block the buffer stops reallocating, and
    // the size returned counts this block alone.
    buffer.clear();
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, buffer, 0, block);
    return buffer.size();
}

// Queues one inventory entry, lets ProcessGetData answer it into the node's send queue, checks and
// empties that queue, then goes on to the next block. The time thus covers lookup, reading and
// message building, but no network transfer.
void GetDataOurs(benchmark::State& state)
{
    FixtureChain& chain = FixtureChain::Get();
    if (chain.vEntries.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    CConnman connman(5, 6);
    CConnman::Options options;
    options.nSendBufferMaxSize = 1000 * 1000;
    options.nReceiveFloodSize = 5000 * 1000;
    connman.Init(options);
    // With no valid socket nothing can be sent, so replies stay in vSendMsg where the loop can
    // count them.
    CNode node(100, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
    InitializeNode(&node, connman);
    // No version handshake takes place, so the state it would leave on the node is set by hand.
    node.nVersion = PROTOCOL_VERSION;
    node.SetRecvVersion(PROTOCOL_VERSION);
    node.SetSendVersion(PROTOCOL_VERSION);
    node.fSuccessfullyConnected = true;
    std::atomic<bool> interrupt(false);
    const Consensus::Params& consensusParams = Params().Consensus();
    size_t nBytes = 0;
    for (auto _ : state) {
        for (const CBlockIndex* pindex : chain.vEntries) {
            node.vRecvGetData.emplace_back(INV_WITNESS_BLOCK, pindex->GetBlockHash());
            ProcessGetData(&node, consensusParams, connman, interrupt);
            // What the socket thread would take: the send queue emptied.
            LOCK(node.cs_vSend);
            // A block message takes two queue entries, its header and its payload. The queue is
            // emptied after each block, so another count means this block was not answered as
            // expected.
            if (node.vSendMsg.size() != 2) state.SkipWithError("a block was not served");
            // The size must be added up before it is reset below.
            nBytes += node.nSendSize;
            // Queue, size and pause flag are reset together. Left alone, the second block would
            // find four entries, and the queued bytes would pile up against nSendBufferMaxSize
            // until the peer is paused.
            node.vSendMsg.clear();
            node.nSendSize = 0;
            node.fPauseSend = false;
        }
    }
    bool fUpdate = false;
    // Undoes InitializeNode while node still exists; the value handed back in fUpdate is not
    // needed.
    FinalizeNode(node.GetId(), fUpdate);
    // One iteration serves the whole list, so the item count is scaled by BLOCK_COUNT to give
    // blocks/s.
    state.SetItemsProcessed(state.iterations() * BLOCK_COUNT);
    state.SetBytesProcessed(static_cast<int64_t>(nBytes));
}
BENCHMARK(GetDataOurs)->Name("ProcessGetData_10k/ours")->Unit(benchmark::kMillisecond);

// The floor for the case above: the same entries in the same order, but without inventory
// handling, message building or a send queue.
void GetDataFloor(benchmark::State& state)
{
    FixtureChain& chain = FixtureChain::Get();
    if (chain.vEntries.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    std::vector<unsigned char> buffer;
    size_t nBytes = 0;
    for (auto _ : state) {
        for (const CBlockIndex* pindex : chain.vEntries) {
            // The layout depends on height alone, and each one has its own block type to
            // deserialise into.
            switch (GetBlockLayout(pindex->nHeight)) {
            case BlockLayout::BLOCK:
                nBytes += ReadAndSerialise<CBlock>(pindex, buffer);
                break;
            case BlockLayout::BLOCK2:
                nBytes += ReadAndSerialise<CBlock2>(pindex, buffer);
                break;
            case BlockLayout::BLOCK3:
                nBytes += ReadAndSerialise<CBlock3>(pindex, buffer);
                break;
            }
            // Makes the buffer's address escape, so the serialising cannot be dropped as unused
            // work.
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCK_COUNT);
    state.SetBytesProcessed(static_cast<int64_t>(nBytes));
}
BENCHMARK(GetDataFloor)->Name("ProcessGetData_10k/read_and_serialise")->Unit(benchmark::kMillisecond);

} // namespace
