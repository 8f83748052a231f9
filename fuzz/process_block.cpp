// Hands the input, decoded as a block, to ProcessNewBlock on a regtest chain
// of 20 blocks with in-memory databases and the block index checked after
// every change. The first byte chooses: bits 0-1 the layout (modulo 3), bit 2
// whether the block counts as requested, bit 3 to hang the block on the
// active block the second byte picks, bit 4 to set its merkle root from its
// transactions and bit 5 to grind its nonce (256 tries at most) to its target; the rest
// is the block. Whatever it holds, the node neither crashes nor aborts.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "support/scratch_dir.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/merkle.h"
#include "util/blockbuilder.h"
#include "validation/pow.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <ios>
#include <memory>

namespace fuzz_process_block {

namespace {

const int64_t FUZZ_NOW = 1700000000;

int64_t FlushClock()
{
    return FUZZ_NOW * 1000000;
}

void Setup()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    const std::string strArg = "-datadir=" + MakeFuzzScratchDir("process_block").string();
    const char* argv[] = {"fuzz", strArg.c_str(), "-checkblockindex"};
    ParseParameters(3, argv);
    SelectParams(CBaseChainParams::REGTEST);
    ClearDatadirCache();
    fPrintToDebugLog = false;
    fPrintToConsole = false;
    fCheckBlockIndex = GetBoolArg("-checkblockindex", false);
    SetMockTime(FUZZ_NOW);
    SetFlushClockForTest(FlushClock);

    pblocktree = new CBlockTreeDB(1 << 16, true, true, "index");
    pminiblocktree = new CBlockTreeDB(1 << 16, true, true, "miniindex");
    static CCoinsViewDB coinsdb(1 << 16, true, true);
    pcoinsTip = new CCoinsViewCache(&coinsdb);
    // The index lives as long as the process; free it before the globals holding it go.
    std::atexit([] { UnloadBlockIndex(); });
    assert(LoadBlockIndex(Params()));
    assert(InitBlockIndex(Params()));
    CValidationState state;
    assert(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    test::BlockParent parent;
    {
        LOCK(cs_main);
        parent = test::BlockParent::Of(chainActive.Tip());
    }
    for (int i = 0; i < 20; i++) {
        test::BlockContents contents;
        contents.nTime = static_cast<uint32_t>(FUZZ_NOW - 100 + i);
        const CBlock block = test::BuildBlock<CBlock>(parent, contents);
        assert(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
        parent = test::BlockParent::Of(block, parent.nHeight + 1);
    }
    LOCK(cs_main);
    assert(chainActive.Height() == 20);
}

void Submit(std::shared_ptr<const CBlock> pblock, bool fRequested, bool* fNewBlock)
{
    ProcessNewBlock(Params(), pblock, fRequested, fNewBlock);
}

void Submit(std::shared_ptr<const CBlock2> pblock, bool fRequested, bool* fNewBlock)
{
    ProcessNewBlock(Params(), pblock, fRequested, fNewBlock);
}

void Submit(std::shared_ptr<const CBlock3> pblock, bool fRequested, bool* fNewBlock)
{
    ProcessNewBlock(Params(), pblock, fRequested, fNewBlock, false);
}

template <typename Block>
void Process(uint8_t nMode, uint8_t nPick, const uint8_t* data, size_t size)
{
    auto pblock = std::make_shared<Block>();
    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    try {
        ss >> *pblock;
    } catch (const std::ios_base::failure&) {
        return;
    }
    if (nMode & 8) {
        LOCK(cs_main);
        pblock->hashPrevBlock = chainActive[nPick % (chainActive.Height() + 1)]->GetBlockHash();
    }
    if (nMode & 16) pblock->hashMerkleRoot = BlockMerkleRoot(*pblock);
    if (nMode & 32) {
        for (int i = 0; i < 256 && !CheckProofOfWork(pblock->GetHash(), pblock->nBits, Params().Consensus()); i++)
            ++pblock->nNonce;
    }
    bool fNewBlock = false;
    Submit(std::shared_ptr<const Block>(pblock), (nMode & 4) != 0, &fNewBlock);
    assert(!ShutdownRequested());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size < 2) return 0;
    const uint8_t nMode = data[0];
    const uint8_t nPick = data[1];
    switch ((nMode & 3) % 3) {
    case 0: Process<CBlock>(nMode, nPick, data + 2, size - 2); break;
    case 1: Process<CBlock2>(nMode, nPick, data + 2, size - 2); break;
    default: Process<CBlock3>(nMode, nPick, data + 2, size - 2); break;
    }
    return 0;
}

} // namespace fuzz_process_block
