// Cuts the input into 80-byte headers and hands them, one list per header,
// to ProcessNewBlockHeaders over a small regtest index with the consistency
// check on: no assertion may fire, and a refused header is never indexed
// (unless it was indexed before). The index goes back to its start after
// every input.
#include "base/args.h"
#include "base/logging.h"
#include "base/serialize.h"
#include "base/streams.h"
#include "base/version.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"
#include "validation/pow.h"
#include "validation/validation.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace fuzz_headers {

namespace {

std::set<CBlockIndex*> g_base;
CBlockIndex* g_pbestBase = nullptr;

void Setup()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    SelectParams(CBaseChainParams::REGTEST);
    fPrintToDebugLog = false;
    fPrintToConsole = false;
    fCheckBlockIndex = true;

    LOCK(cs_main);
    CValidationState state;
    CBlockIndex* pgenesis = nullptr;
    assert(AcceptBlockHeader(Params().Genesis(), state, Params(), &pgenesis));
    pgenesis->nTx = 1;
    pgenesis->nChainTx = 1;
    pgenesis->nStatus |= BLOCK_HAVE_DATA;
    pgenesis->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    pgenesis->nSequenceId = nBlockSequenceId++;
    chainActive.SetTip(pgenesis);
    setBlockIndexCandidates.insert(pgenesis);
    // Four headers on the genesis block, the last one failed.
    CBlockIndex* pindex = pgenesis;
    for (int i = 0; i < 4; i++) {
        CBlockHeader header;
        test::FillHeader(header, test::BlockParent::Of(pindex), test::BlockContents());
        while (!CheckProofOfWork(header.GetHash(), header.nBits, Params().Consensus())) ++header.nNonce;
        assert(AcceptBlockHeader(header, state, Params(), &pindex));
    }
    pindex->nStatus |= BLOCK_FAILED_VALID;
    for (const auto& entry : mapBlockIndex) g_base.insert(entry.second);
    g_pbestBase = pindexBestHeader;
}

void Restore()
{
    LOCK(cs_main);
    for (auto it = mapBlockIndex.begin(); it != mapBlockIndex.end();) {
        if (g_base.count(it->second)) {
            ++it;
        } else {
            delete it->second;
            it = mapBlockIndex.erase(it);
        }
    }
    setDirtyBlockIndex.clear();
    pindexBestHeader = g_pbestBase;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    for (size_t nOffset = 0; nOffset + 80 <= size && nOffset < 80 * 64; nOffset += 80) {
        CDataStream ss(reinterpret_cast<const char*>(data + nOffset), reinterpret_cast<const char*>(data + nOffset + 80),
                       STREAM_NETWORK, PROTOCOL_VERSION);
        CBlockHeader header;
        ss >> header;
        const uint256 hash = header.GetHash();
        bool fKnown = false;
        {
            LOCK(cs_main);
            fKnown = mapBlockIndex.count(hash) != 0;
        }
        CValidationState state;
        const CBlockIndex* pindex = nullptr;
        const bool fAccepted = ProcessNewBlockHeaders({header}, state, Params(), &pindex);
        LOCK(cs_main);
        if (!fAccepted && !fKnown) assert(mapBlockIndex.count(hash) == 0);
        if (fAccepted) assert(pindex && pindex->GetBlockHash() == hash);
    }
    Restore();
    return 0;
}

} // namespace fuzz_headers
