// Regtest blocks of any layout for tests, benchmarks and fuzz targets: a
// coinbase that starts with the height push and never repeats an id, outputs
// to OP_TRUE and to the script hash of OP_TRUE and their spends, signed
// key-hash spends, the layout strings, and a nonce ground against the regtest
// proof-of-work limit. Thread-safe apart from the blocks themselves.
#ifndef TAVRIN_TEST_UTIL_BLOCKBUILDER_H
#define TAVRIN_TEST_UTIL_BLOCKBUILDER_H

#include "script/key.h"
#include "script/script.h"
#include "types/amount.h"
#include "types/block.h"
#include "types/transaction.h"
#include "util/indextree.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class CBlockIndex;

namespace test {

/** The block a new block builds on. */
struct BlockParent {
    uint256 hash;
    /** -1 when the new block is a genesis block. */
    int nHeight = -1;
    uint32_t nTime = 0;

    static BlockParent Of(const CBlockIndex* pindex);
    static BlockParent Of(const CBlockHeader& header, int nHeight);
};

/** What goes into a block besides what the builder chooses. */
struct BlockContents {
    /** Outputs of the coinbase; empty gives one output of 50 coins to OP_TRUE. */
    std::vector<CTxOut> vCoinbaseOut;
    /** Transactions after the coinbase. */
    std::vector<CMutableTransaction> vtx;
    /** Zero: the parent's time plus one. */
    uint32_t nTime = 0;
    int32_t nVersion = 0x20000000;
    uint32_t nBits = REGTEST_BITS;
    /** Certificate of the second and third layouts; must stay non-empty for acceptance. */
    std::string strCertificate = "regtest-certificate";
    /** Mini-block list of the third layout. */
    std::string strMiniBlocks = "none";
    /** Grind the nonce until the header meets its own target under the regtest limit. */
    bool fGrind = true;
};

/** OP_TRUE. */
CScript TrueScript();
/** Pay to the script hash of OP_TRUE. */
CScript TrueScriptHash();
/** Pay to the hash of the key's public key. */
CScript KeyHashScript(const CKey& key);

/** A coinbase for a block at nHeight: its signature script pushes the height,
 *  then eight bytes that differ on every call, so no two ids repeat. */
CMutableTransaction MakeCoinbase(int nHeight, const std::vector<CTxOut>& vout);

/** A spend of an OP_TRUE output (empty signature script) into one output. */
CMutableTransaction SpendTrue(const COutPoint& prevout, CAmount nValueOut, const CScript& scriptPubKey);
/** A spend of an output paying to the script hash of OP_TRUE (the redeem script pushed). */
CMutableTransaction SpendTrueScriptHash(const COutPoint& prevout, CAmount nValueOut, const CScript& scriptPubKey);
/** A signed spend (SIGHASH_ALL, legacy) of an output paying to the key's hash.
 *  The elliptic-curve signing context must be started. */
CMutableTransaction SpendKeyHash(const CKey& key, const COutPoint& prevout, CAmount nValueIn, CAmount nValueOut,
                                 const CScript& scriptPubKey);

/** Fills the header of a block built on parent; the merkle root and the
 *  nonce are left to FinishBlock. */
void FillHeader(CBlockHeader& header, const BlockParent& parent, const BlockContents& contents);

/** Sets the merkle root and, when asked, grinds the nonce. */
void FinishBlock(CBlock& block, bool fGrind);
void FinishBlock(CBlock2& block, bool fGrind);
void FinishBlock(CBlock3& block, bool fGrind);

/** A block of the given layout on parent. */
template <typename Block>
Block BuildBlock(const BlockParent& parent, const BlockContents& contents = BlockContents())
{
    Block block;
    FillHeader(block, parent, contents);
    block.vtx.push_back(MakeSharedTransaction(MakeCoinbase(parent.nHeight + 1, contents.vCoinbaseOut)));
    for (const CMutableTransaction& tx : contents.vtx) block.vtx.push_back(MakeSharedTransaction(tx));
    if constexpr (!std::is_same<Block, CBlock>::value) block.strCertificate = contents.strCertificate;
    if constexpr (std::is_same<Block, CBlock3>::value) block.strMiniBlocks = contents.strMiniBlocks;
    FinishBlock(block, contents.fGrind);
    return block;
}

/** A block in whichever layout its height has. */
typedef std::variant<CBlock, CBlock2, CBlock3> AnyBlock;

/** A block on parent in the layout GetBlockLayout gives its height. */
AnyBlock BuildBlockForHeight(const BlockParent& parent, const BlockContents& contents = BlockContents());

/** The header of any block. */
const CBlockHeader& HeaderOf(const AnyBlock& block);
/** The transactions of any block. */
const std::vector<SharedTransaction>& TransactionsOf(const AnyBlock& block);

/** n blocks in a row on parent, in the layout of each height, each one second
 *  after its parent; the first at nTimeFirst when it is not zero. Starting at
 *  now - n keeps the chain recent and every block above its median time past. */
std::vector<AnyBlock> BuildChain(const BlockParent& parent, int n, uint32_t nTimeFirst = 0);

} // namespace test

#endif
