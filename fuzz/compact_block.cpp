// The compact-block readers. First byte mod 4: 0 "cmpctblock", then InitData
// against a small fixed pool and ring and FillBlock with transactions the
// rest of the input supplies; 1 "getblocktxn"; 2 "blocktxn"; 3 the input
// seeds a block of any layout whose compact form, written, read back and
// filled with its missing transactions, gives the same block.
#include "base/streams.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "net/blockencodings.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <vector>

namespace fuzz_compact_block {

namespace {

// The result depends on n alone: the same n gives the same transaction again, and another n spends
// another output and so has another txid.
SharedTransaction SmallTx(uint32_t n)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(CTxIn(COutPoint(uint256S("c0"), n), CScript()));
    mtx.vout.emplace_back(CTxOut(1000, test::TrueScript()));
    return MakeSharedTransaction(std::move(mtx));
}

// Built once and shared by all inputs. The pool holds SmallTx 0 to 7 and the ring 8 to 10.
struct Fixture {
    CTxMemPool pool;
    std::vector<std::pair<uint256, SharedTransaction>> vExtra;
    Fixture()
    {
        SelectParams(CBaseChainParams::REGTEST);
        for (uint32_t i = 0; i < 8; i++) {
            const SharedTransaction tx = SmallTx(i);
            pool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, 1000, 0, 0, false, 0, LockPoints()));
        }
        // Four slots but three transactions: the last slot keeps a null pointer, so InitData also
        // meets an unfilled ring entry.
        vExtra.resize(4);
        for (uint32_t i = 8; i < 11; i++) vExtra[i - 8] = {SmallTx(i)->GetWitnessHash(), SmallTx(i)};
    }
};

// The spends start at index 16, above those of the fixture, so neither pool nor ring holds these
// transactions and they must come through vMissing unless the compact form carries them.
template <typename Block>
void RoundTrip(Fixture& fixture, const uint8_t* data, size_t size)
{
    test::BlockContents contents;
    // Four bytes make one transaction and a shorter tail is ignored: 10 bytes give two, with i at
    // 0 and 4.
    for (size_t i = 0; i + 4 <= size && contents.vtx.size() < 30; i += 4) {
        // Little-endian: 01 02 00 80 gives 0x80000201. The cast keeps a top byte of 0x80 or more
        // from being shifted into the sign bit of an int.
        const uint32_t n = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (static_cast<uint32_t>(data[i + 3]) << 24);
        // Distinct spends: equal transactions would share a short id.
        CMutableTransaction mtx(*SmallTx(static_cast<uint32_t>(16 + i)));
        mtx.nLockTime = n;
        contents.vtx.push_back(mtx);
    }
    const Block block = test::BuildBlock<Block>(test::BlockParent(), contents);
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << CBlockHeaderAndShortTxIDs(block, size % 2 == 0);
    CBlockHeaderAndShortTxIDs cmpct;
    ss >> cmpct;
    PartiallyDownloadedBlock partial(&fixture.pool);
    assert(partial.InitData(cmpct, fixture.vExtra) == RECONSTRUCT_OK);
    std::vector<SharedTransaction> vMissing;
    // FillBlock gets no positions with the transactions, so they are collected in block order.
    for (size_t i = 0; i < block.vtx.size(); i++) {
        if (!partial.IsTxAvailable(i)) vMissing.push_back(block.vtx[i]);
    }
    Block rebuilt;
    assert(partial.FillBlock(rebuilt, vMissing) == RECONSTRUCT_OK);
    assert(rebuilt.GetHash() == block.GetHash() && rebuilt.vtx.size() == block.vtx.size());
    // The block hash covers only the header, whose merkle root leaves witnesses out, so the
    // witness hashes are compared one by one.
    for (size_t i = 0; i < block.vtx.size(); i++) assert(rebuilt.vtx[i]->GetWitnessHash() == block.vtx[i]->GetWitnessHash());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 1) return 0;
    CDataStream ss(data + 1, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    // A short or malformed stream ends the input quietly; an exception of another type escapes and
    // counts as a failure.
    try {
        switch (data[0] % 4) {
        case 0: {
            CBlockHeaderAndShortTxIDs cmpct;
            ss >> cmpct;
            PartiallyDownloadedBlock partial(&fixture.pool);
            const ReconstructionStatus init = partial.InitData(cmpct, fixture.vExtra);
            assert(init == RECONSTRUCT_OK || init == RECONSTRUCT_INVALID || init == RECONSTRUCT_FAILED);
            if (init != RECONSTRUCT_OK) return 0;
            std::vector<SharedTransaction> vMissing;
            // Read from what the compact block left in the same stream.
            ss >> vMissing;
            CBlock3 block;
            const ReconstructionStatus fill = partial.FillBlock(block, vMissing);
            assert(fill >= RECONSTRUCT_OK && fill <= RECONSTRUCT_CHECKBLOCK_FAILED);
            break;
        }
        case 1: {
            BlockTransactionsRequest req;
            ss >> req;
            break;
        }
        case 2: {
            BlockTransactions txs;
            ss >> txs;
            break;
        }
        default:
            // The whole size picks the layout, and RoundTrip uses the parity of size - 1: 7 bytes
            // give CBlock2 with the flag true.
            switch (size % 3) {
            case 0: RoundTrip<CBlock>(fixture, data + 1, size - 1); break;
            case 1: RoundTrip<CBlock2>(fixture, data + 1, size - 1); break;
            default: RoundTrip<CBlock3>(fixture, data + 1, size - 1); break;
            }
        }
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}

} // namespace fuzz_compact_block
