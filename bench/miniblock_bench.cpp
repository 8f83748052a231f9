// 1,000 mini blocks of 50 unsigned spends each through the mini-block entry
// point, beside the same number of spends in 1,000 full blocks through the
// block entry point; per transaction. The mini blocks' parent is one stored
// third-layout block; both kinds are applied on the same short chain. Goal:
// ours takes at most 1.5 times the full blocks' time per transaction.
#include "chainenv.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

const int BLOCKS = 1000;
const int SPENDS = 50;
const CAmount AMOUNT = 100000;
/** The first height of the third layout. */
const int THIRD_LAYOUT_HEIGHT = 305522;

/** The chain-state environment with the genesis block connected and a
 *  stored third-layout parent for the mini blocks. */
class MiniEnv : public bench::ChainStateEnvironment
{
public:
    static MiniEnv& Get() { return bench::Exclusive<MiniEnv>(); }

    CBlockIndex* pparent = nullptr;

    MiniEnv()
    {
        fCheckBlockIndex = false;
        nScriptCheckThreads = 0;
        nCoinCacheUsage = size_t{1} << 30;

        CValidationState state;
        if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params()) ||
            !ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()))
            throw std::runtime_error("no chain");

        // The parent: a third-layout block at its layout's first height, off the active chain.
        test::BlockParent grand;
        grand.hash = ArithToUint256(arith_uint256(0xabc));
        grand.nHeight = THIRD_LAYOUT_HEIGHT - 1;
        grand.nTime = static_cast<uint32_t>(GetTime() - 10 * BLOCKS);
        const CBlock3 block = test::BuildBlock<CBlock3>(grand);
        LOCK(cs_main);
        pparent = AddToBlockIndex(block);
        pparent->nHeight = THIRD_LAYOUT_HEIGHT;
        const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
        CDiskBlockPos pos;
        if (!FindBlockPos(state, pos, nSize + 8, THIRD_LAYOUT_HEIGHT, block.GetBlockTime()) ||
            !WriteBlockToDisk(block, pos, Params().MessageStart()))
            throw std::runtime_error("parent not stored");
        pparent->nFile = pos.nFile;
        pparent->nDataPos = pos.nPos;
        pparent->nStatus |= BLOCK_HAVE_DATA;
    }

    /** 50 made-up confirmed outputs to OP_TRUE, spent one each: the spends. */
    std::vector<CMutableTransaction> Spends()
    {
        LOCK(cs_main);
        const uint256 hash = ArithToUint256(arith_uint256(++nCoinSeed));
        CCoinsModifier coins = pcoinsTip->ModifyNewCoins(hash, false);
        coins->vout.assign(SPENDS, CTxOut(AMOUNT, test::TrueScript()));
        coins->nHeight = 1;
        coins->nVersion = 1;
        std::vector<CMutableTransaction> vtx;
        for (int i = 0; i < SPENDS; i++)
            vtx.push_back(test::SpendTrue(COutPoint(hash, i), AMOUNT - 1000, test::TrueScript()));
        return vtx;
    }

private:
    uint64_t nCoinSeed = 0xc000;
};

void MiniBlocks(benchmark::State& state)
{
    MiniEnv& env = MiniEnv::Get();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<const CBlock3>> vBlocks;
        for (int b = 0; b < BLOCKS; b++) {
            test::BlockContents contents;
            contents.strMiniBlocks = "Empty";
            contents.vtx = env.Spends();
            vBlocks.push_back(
                std::make_shared<const CBlock3>(test::BuildBlock<CBlock3>(test::BlockParent::Of(env.pparent), contents)));
        }
        state.ResumeTiming();
        for (const auto& pblock : vBlocks) {
            if (!ProcessNewMiniBlock(Params(), pblock)) state.SkipWithError("mini block refused");
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS * (SPENDS + 1));
}

void FullBlocks(benchmark::State& state)
{
    MiniEnv& env = MiniEnv::Get();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<const CBlock>> vBlocks;
        test::BlockParent parent;
        {
            LOCK(cs_main);
            parent = test::BlockParent::Of(chainActive.Tip());
        }
        for (int b = 0; b < BLOCKS; b++) {
            test::BlockContents contents;
            contents.vtx = env.Spends();
            vBlocks.push_back(std::make_shared<const CBlock>(test::BuildBlock<CBlock>(parent, contents)));
            parent = test::BlockParent::Of(*vBlocks.back(), parent.nHeight + 1);
        }
        state.ResumeTiming();
        for (const auto& pblock : vBlocks) {
            if (!ProcessNewBlock(Params(), pblock, true, nullptr)) state.SkipWithError("block refused");
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS * (SPENDS + 1));
}

} // namespace

BENCHMARK(MiniBlocks)->Name("MiniBlocks1000x50/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FullBlocks)->Name("MiniBlocks1000x50/fullblocks")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
