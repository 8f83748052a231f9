// Takes the input as the mini-block list of a third-layout block and sums the
// block's totals over a small in-memory mini index of two stored mini blocks
// (one with three transactions, one with none). Every piece printed is "none"
// or names a stored mini block, the pieces printed are the list's own in
// order, and the totals are the block's own plus those of the printed pieces.
#include "rpc/blockchain.h"

#include "types/block.h"
#include "types/transaction.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz_miniblock_totals {

namespace {

CBlock3 MiniBlock(uint32_t nNonce, int nTx)
{
    CBlock3 block;
    block.nVersion = 0x20000000;
    block.nTime = 1600000000;
    block.nBits = 0x207fffff;
    block.nNonce = nNonce;
    block.strCertificate = "regtest-certificate";
    block.strMiniBlocks = "Empty";
    for (int i = 0; i < nTx; i++) {
        CMutableTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].prevout.n = static_cast<uint32_t>(i);
        tx.vout.push_back(CTxOut(i + 1, CScript() << OP_TRUE));
        block.vtx.push_back(MakeSharedTransaction(tx));
    }
    return block;
}

/** The two stored mini blocks by hash; their hashes are the header's only. */
const std::map<uint256, CBlock3>& StoredMiniBlocks()
{
    static const std::map<uint256, CBlock3> mapStored = [] {
        std::map<uint256, CBlock3> map;
        for (const CBlock3& block : {MiniBlock(1, 3), MiniBlock(2, 0)}) map.emplace(block.GetHash(), block);
        return map;
    }();
    return mapStored;
}

bool ReadStored(const uint256& hash, CBlock3& block)
{
    const auto it = StoredMiniBlocks().find(hash);
    if (it == StoredMiniBlocks().end()) return false;
    block = it->second;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBlock3 block = MiniBlock(3, 1);
    block.strMiniBlocks.assign(reinterpret_cast<const char*>(data), size);
    const CBlockTotals own = TotalsOf(block);
    CBlockTotals totals = own;
    const UniValue miniblks = AddListedMiniBlocks(block.strMiniBlocks, totals, &ReadStored);
    assert(miniblks.isArray() && !miniblks.empty());

    const std::vector<std::string> vPieces = MiniBlockListPieces(block.strMiniBlocks);
    CBlockTotals expected = own;
    size_t nPiece = 0;
    bool fAny = false;
    for (size_t i = 0; i < miniblks.size(); i++) {
        const std::string& strShown = miniblks[i].get_str();
        // The printed pieces are a subsequence of the list's pieces.
        while (nPiece < vPieces.size() && vPieces[nPiece] != strShown) nPiece++;
        if (nPiece == vPieces.size()) {
            // Only the stand-in for an empty result comes from nowhere.
            assert(!fAny && miniblks.size() == 1 && strShown == "none");
            break;
        }
        nPiece++;
        fAny = true;
        if (strShown == "none") continue;
        const auto it = StoredMiniBlocks().find(uint256S(strShown));
        assert(it != StoredMiniBlocks().end());
        const CBlockTotals mini = TotalsOf(it->second);
        expected.nStrippedSize += mini.nStrippedSize;
        expected.nSize += mini.nSize;
        expected.nWeight += mini.nWeight;
        expected.nTx += mini.nTx;
    }
    assert(totals.nStrippedSize == expected.nStrippedSize && totals.nSize == expected.nSize &&
           totals.nWeight == expected.nWeight && totals.nTx == expected.nTx);
    return 0;
}

} // namespace fuzz_miniblock_totals
