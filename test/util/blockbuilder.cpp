/*
 * Builds test blocks from a parent and a set of contents, and the transactions that go into them.
 * Data runs from a BlockParent through FillHeader and the coinbase to FinishBlock, which must come
 * last because the merkle root covers the transactions and the ground nonce holds only for an
 * unchanged header. BuildChain repeats this, turning each finished header into the next parent.
 * The spend helpers share one transaction shape and differ in the signature script they supply.
 */
#include "util/blockbuilder.h"

#include "base/random.h"
#include "script/interpreter.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/merkle.h"
#include "validation/chain.h"
#include "validation/pow.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>

namespace test {

BlockParent BlockParent::Of(const CBlockIndex* pindex)
{
    BlockParent parent;
    parent.hash = pindex->GetBlockHash();
    parent.nHeight = pindex->nHeight;
    parent.nTime = pindex->nTime;
    return parent;
}

BlockParent BlockParent::Of(const CBlockHeader& header, int nHeight)
{
    BlockParent parent;
    parent.hash = header.GetHash();
    parent.nHeight = nHeight;
    parent.nTime = header.nTime;
    return parent;
}

CScript TrueScript()
{
    return CScript() << OP_TRUE;
}

// The hash covers the exact bytes of TrueScript, so SpendTrueScriptHash has to push those same
// bytes as its redeem script.
CScript TrueScriptHash()
{
    return GetScriptForDestination(CScriptID(TrueScript()));
}

CScript KeyHashScript(const CKey& key)
{
    return GetScriptForDestination(key.GetPubKey().GetID());
}

/** Suffixes of coinbase scripts: a random start, so that ids differ between
 *  processes too, counted up within one. */
static uint64_t NextCoinbaseSuffix()
{
    static std::atomic<uint64_t> nSuffix{GetRand(std::numeric_limits<uint64_t>::max())};
    return nSuffix++;
}

CMutableTransaction MakeCoinbase(int nHeight, const std::vector<CTxOut>& vout)
{
    const uint64_t nSuffix = NextCoinbaseSuffix();
    std::vector<unsigned char> vchSuffix(8);
    // Lowest byte first: a suffix of 0x0102 becomes 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; i++) vchSuffix[i] = static_cast<unsigned char>(nSuffix >> (8 * i));

    CMutableTransaction tx;
    tx.nVersion = 1;
    tx.vin.resize(1);
    tx.vin[0].prevout.SetNull();
    tx.vin[0].scriptSig = CScript() << static_cast<int64_t>(nHeight) << vchSuffix;
    if (vout.empty()) {
        tx.vout.emplace_back(50 * PELLARDS_PER_COIN, TrueScript());
    } else {
        tx.vout = vout;
    }
    return tx;
}

static CMutableTransaction OneInOneOut(const COutPoint& prevout, const CScript& scriptSig, CAmount nValueOut,
                                       const CScript& scriptPubKey)
{
    CMutableTransaction tx;
    tx.nVersion = 1;
    tx.vin.emplace_back(prevout, scriptSig);
    tx.vout.emplace_back(nValueOut, scriptPubKey);
    return tx;
}

CMutableTransaction SpendTrue(const COutPoint& prevout, CAmount nValueOut, const CScript& scriptPubKey)
{
    return OneInOneOut(prevout, CScript(), nValueOut, scriptPubKey);
}

CMutableTransaction SpendTrueScriptHash(const COutPoint& prevout, CAmount nValueOut, const CScript& scriptPubKey)
{
    const CScript redeem = TrueScript();
    return OneInOneOut(prevout, CScript() << std::vector<unsigned char>(redeem.begin(), redeem.end()), nValueOut,
                       scriptPubKey);
}

CMutableTransaction SpendKeyHash(const CKey& key, const COutPoint& prevout, CAmount nValueIn, CAmount nValueOut,
                                 const CScript& scriptPubKey)
{
    CMutableTransaction tx = OneInOneOut(prevout, CScript(), nValueOut, scriptPubKey);
    // The signature script is still empty here. The hash is taken over the key-hash script being
    // spent, so the output at prevout must pay to this same key.
    const uint256 hash = SignatureHash(KeyHashScript(key), CTransaction(tx), 0, SIGHASH_ALL, nValueIn,
                                       SIGVERSION_LEGACY);
    std::vector<unsigned char> vchSig;
    const bool fSigned = key.Sign(hash, vchSig);
    assert(fSigned);
    // Script checking reads the hash type from the last byte of the signature, so it is appended
    // after signing.
    vchSig.push_back(static_cast<unsigned char>(SIGHASH_ALL));
    const CPubKey pubkey = key.GetPubKey();
    // Signature first, then public key: the key-hash script hashes and compares the top stack
    // item, which must be the key.
    tx.vin[0].scriptSig = CScript() << vchSig << std::vector<unsigned char>(pubkey.begin(), pubkey.end());
    return tx;
}

void FillHeader(CBlockHeader& header, const BlockParent& parent, const BlockContents& contents)
{
    header.nVersion = contents.nVersion;
    header.hashPrevBlock = parent.hash;
    header.nTime = contents.nTime != 0 ? contents.nTime : parent.nTime + 1;
    header.nBits = contents.nBits;
    header.nNonce = 0;
}

/** Counts nonces up until the header meets its target under the regtest
 *  limit; at the easiest target about two tries. */
static void Grind(CBlockHeader& header)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    while (!CheckProofOfWork(header.GetHash(), header.nBits, params)) {
        ++header.nNonce;
        // The nonce wraps to zero after all 2^32 values, so an unreachable target stops the test
        // instead of looping forever.
        assert(header.nNonce != 0);
    }
}

template <typename Block>
static void Finish(Block& block, bool fGrind)
{
    block.hashMerkleRoot = BlockMerkleRoot(block);
    if (fGrind) Grind(block);
}

void FinishBlock(CBlock& block, bool fGrind)
{
    Finish(block, fGrind);
}

void FinishBlock(CBlock2& block, bool fGrind)
{
    Finish(block, fGrind);
}

void FinishBlock(CBlock3& block, bool fGrind)
{
    Finish(block, fGrind);
}

AnyBlock BuildBlockForHeight(const BlockParent& parent, const BlockContents& contents)
{
    // The new block is one above its parent, so a parent height of -1 asks for the layout of
    // height 0.
    switch (GetBlockLayout(parent.nHeight + 1)) {
    case BlockLayout::BLOCK: return BuildBlock<CBlock>(parent, contents);
    case BlockLayout::BLOCK2: return BuildBlock<CBlock2>(parent, contents);
    case BlockLayout::BLOCK3: return BuildBlock<CBlock3>(parent, contents);
    }
    assert(false);
    return CBlock();
}

// The reference points into the variant, so it is valid only while block lives and keeps its
// value. The explicit return type gives std::visit the same result type for each layout.
const CBlockHeader& HeaderOf(const AnyBlock& block)
{
    return std::visit([](const auto& b) -> const CBlockHeader& { return b; }, block);
}

const std::vector<SharedTransaction>& TransactionsOf(const AnyBlock& block)
{
    return std::visit([](const auto& b) -> const std::vector<SharedTransaction>& { return b.vtx; }, block);
}

std::vector<AnyBlock> BuildChain(const BlockParent& parent, int n, uint32_t nTimeFirst)
{
    std::vector<AnyBlock> vBlocks;
    vBlocks.reserve(n);
    BlockParent tip = parent;
    for (int i = 0; i < n; i++) {
        BlockContents contents;
        // Later blocks leave nTime at zero and take their parent's time plus one: with nTimeFirst
        // 1000 and n 3 the times are 1000, 1001 and 1002.
        if (i == 0) contents.nTime = nTimeFirst;
        vBlocks.push_back(BuildBlockForHeight(tip, contents));
        // Taken from the finished block, since grinding changes the hash that the next block must
        // refer to.
        tip = BlockParent::Of(HeaderOf(vBlocks.back()), tip.nHeight + 1);
    }
    return vBlocks;
}

} // namespace test
