// The regtest builder: blocks of every layout meet their proof of work, go
// through the serializer unchanged, never repeat a coinbase id and stay above
// their parent's median time past; its spends verify against their outputs.
#include "util/blockbuilder.h"
#include "util/indextree.h"

#include "base/streams.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "script/interpreter.h"
#include "support/ecc.h"
#include "types/chainparams.h"
#include "types/merkle.h"
#include "validation/pow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <variant>
#include <vector>

namespace {

// Blocks made by the test builder are held against the node's own checks: proof of work, merkle
// root, serialization and the script interpreter. CheckLayout is the shared loop for one block
// type, indexing each block in a tree before building the next on that entry. The later tests look
// at how the height picks the layout, then build spends of a coinbase's outputs and run them
// through Verifies.
template <typename Block>
void CheckLayout()
{
    const Consensus::Params& params = Params("regtest").Consensus();
    test::IndexTree tree;
    // Twenty entries are more than the eleven a median time past looks at, so even the first block
    // is checked against a full window.
    CBlockIndex* pindex = tree.Extend(nullptr, 20, 0x20000000, static_cast<uint32_t>(GetTime()) - 200);
    std::set<uint256> ids;
    for (int i = 0; i < 100; i++) {
        const Block block = test::BuildBlock<Block>(test::BlockParent::Of(pindex));
        ASSERT_TRUE(CheckProofOfWork(block.GetHash(), block.nBits, params));
        EXPECT_EQ(block.nVersion, 0x20000000);
        EXPECT_EQ(block.nBits, 0x207fffffu);
        EXPECT_EQ(block.hashPrevBlock, pindex->GetBlockHash());
        EXPECT_EQ(block.nTime, pindex->nTime + 1);
        EXPECT_GT(block.GetBlockTime(), pindex->GetMedianTimePast());
        EXPECT_EQ(block.hashMerkleRoot, BlockMerkleRoot(block));
        ASSERT_TRUE(block.vtx[0]->IsCoinbaseTx());
        EXPECT_TRUE(ids.insert(block.vtx[0]->GetHash()).second);

        CDataStream stream(STREAM_NETWORK, PROTOCOL_VERSION);
        stream << block;
        Block copy;
        stream >> copy;
        EXPECT_TRUE(stream.empty());
        EXPECT_EQ(copy.GetHash(), block.GetHash());
        CDataStream again(STREAM_NETWORK, PROTOCOL_VERSION);
        again << copy;
        // The first stream was emptied by reading, so the block is written afresh for the
        // comparison. Equal bytes ask for more than the equal hashes above.
        EXPECT_EQ(again.str(), [&] {
            CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
            s << block;
            return s.str();
        }());
        // Build the next one on the entry of this block.
        pindex = tree.Add(pindex, block.nVersion, block.nTime);
    }
}

/** Runs the scripts of input 0 of tx against the output it spends. */
bool Verifies(const CMutableTransaction& tx, const CTxOut& spent)
{
    // A named copy, because the checker is handed its address and the witness pointer points into
    // it during verification.
    const CTransaction txTo(tx);
    ScriptError error;
    return VerifyScript(txTo.vin[0].scriptSig, spent.scriptPubKey, &txTo.vin[0].scriptWitness,
                        STANDARD_VERIFY_FLAGS, TransactionSignatureChecker(&txTo, 0, spent.nValue), &error);
}

} // namespace

TEST(BuilderTest, BlocksOfEveryLayout)
{
    // A failed ASSERT inside CheckLayout leaves only that call, so the remaining layouts still
    // run.
    CheckLayout<CBlock>();
    CheckLayout<CBlock2>();
    CheckLayout<CBlock3>();
}

TEST(BuilderTest, LayoutStringsAndTheLayoutOfTheHeight)
{
    const CBlock3 block3 = test::BuildBlock<CBlock3>(test::BlockParent());
    EXPECT_FALSE(block3.strCertificate.empty());
    EXPECT_EQ(block3.strMiniBlocks, "none");
    EXPECT_GE(block3.vtx[0]->vin[0].scriptSig.size(), 2u);

    test::BlockParent parent;
    // The first block stands one above the parent, so the three heights are BLOCK2_START_HEIGHT -
    // 1, the start height itself and the one after: one CBlock, then two CBlock2.
    parent.nHeight = BLOCK2_START_HEIGHT - 2;
    parent.nTime = 1000;
    const std::vector<test::AnyBlock> chain = test::BuildChain(parent, 3, 5000);
    EXPECT_TRUE(std::holds_alternative<CBlock>(chain[0]));
    EXPECT_TRUE(std::holds_alternative<CBlock2>(chain[1]));
    EXPECT_TRUE(std::holds_alternative<CBlock2>(chain[2]));
    EXPECT_EQ(test::HeaderOf(chain[0]).nTime, 5000u);
    EXPECT_EQ(test::HeaderOf(chain[2]).nTime, 5002u);
    EXPECT_EQ(test::HeaderOf(chain[2]).hashPrevBlock, test::HeaderOf(chain[1]).GetHash());
    // The coinbase starts with the height push.
    const CScript& scriptSig = test::TransactionsOf(chain[1])[0]->vin[0].scriptSig;
    const CScript heightPush = CScript() << static_cast<int64_t>(BLOCK2_START_HEIGHT);
    // Compares only as many bytes as the push holds; what follows it in the script is ignored.
    EXPECT_TRUE(std::equal(heightPush.begin(), heightPush.end(), scriptSig.begin()));

    parent.nHeight = BLOCK3_START_HEIGHT - 1;
    EXPECT_TRUE(std::holds_alternative<CBlock3>(test::BuildBlockForHeight(parent)));
}

TEST(BuilderTest, SpendsVerifyAgainstTheirOutputs)
{
    test::ECCScope ecc;
    const CKey key = test::KeyFromHex("0101010101010101010101010101010101010101010101010101010101010101");
    test::BlockContents contents;
    // The position here is the output index used below: 0 is spent by SpendTrue, 1 by
    // SpendTrueScriptHash, 2 by SpendKeyHash.
    contents.vCoinbaseOut = {CTxOut(10, test::TrueScript()), CTxOut(20, test::TrueScriptHash()),
                             CTxOut(30, test::KeyHashScript(key))};
    const CBlock block = test::BuildBlock<CBlock>(test::BlockParent(), contents);
    const uint256 txid = block.vtx[0]->GetHash();

    EXPECT_TRUE(Verifies(test::SpendTrue(COutPoint(txid, 0), 9, test::TrueScript()), block.vtx[0]->vout[0]));
    EXPECT_TRUE(
        Verifies(test::SpendTrueScriptHash(COutPoint(txid, 1), 19, test::TrueScript()), block.vtx[0]->vout[1]));
    // Signing needs the amount of the output, 30, besides the 29 paid out; Verifies passes the
    // same 30 from the output to the checker.
    const CMutableTransaction signedSpend = test::SpendKeyHash(key, COutPoint(txid, 2), 30, 29, test::TrueScript());
    EXPECT_TRUE(Verifies(signedSpend, block.vtx[0]->vout[2]));
    // The signature commits to the amount spent and the outputs.
    CMutableTransaction changed = signedSpend;
    // Lowering the payment from 29 to 28 keeps the old signature, which no longer matches the
    // transaction.
    changed.vout[0].nValue = 28;
    EXPECT_FALSE(Verifies(changed, block.vtx[0]->vout[2]));

    // A block holding the spends.
    test::BlockContents next;
    next.vtx = {test::SpendTrue(COutPoint(txid, 0), 9, test::TrueScript()), signedSpend};
    const CBlock child = test::BuildBlock<CBlock>(test::BlockParent::Of(block, 0), next);
    // The coinbase takes slot 0, so the two spends land in 1 and 2; the size must hold before slot
    // 2 is read.
    ASSERT_EQ(child.vtx.size(), 3u);
    EXPECT_EQ(child.vtx[2]->GetHash(), CTransaction(signedSpend).GetHash());
}
