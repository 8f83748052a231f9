// Connecting and disconnecting builder blocks on the coins tip: effects on the
// coins and the index entry, the refusals, the signature-operation limit,
// script failures inline and on worker threads, and the undo record read back
// by python3.
#include "connect_env.h"

#include "base/utilstrencodings.h"
#include "support/ecc.h"
#include "support/oracle.h"
#include "script/standard.h"

#include <boost/thread/thread.hpp>

using namespace test;

namespace {


// Looks the transaction up in pcoinsTip, so changes in a view show here only after that view is
// flushed. A missing entry and one whose outputs are all spent both read as "absent"; otherwise
// the serialized coins come back as hex, which lets a test compare the states before and after by
// plain string equality.
std::string CoinsBytes(const uint256& hash)
{
    CCoins coins;
    if (!pcoinsTip->GetCoins(hash, coins) || coins.IsPruned()) return "absent";
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << coins;
    return HexStr(ss.begin(), ss.end());
}

// Keeps the state next to the verdict, because the reject reason and the score are read from it
// after the call has returned.
struct Connected {
    bool fOk;
    CValidationState state;
};

// Connects on a view that is dropped without a flush, so the coins tip stays as it was and the
// same block, or another one on the same parent, can be tried again. The effects on pindex are not
// undone.
template <typename Block>
Connected TryConnect(const Block& block, CBlockIndex* pindex)
{
    LOCK(cs_main);
    Connected r;
    CCoinsViewCache view(pcoinsTip);
    r.fOk = ConnectBlock(block, r.state, pindex, view, Params());
    return r;
}

} // namespace

TEST_F(ConnectTest, GenesisAndSpendsWithinBlockConnectAndLeaveUndo)
{
    {
        LOCK(cs_main);
        EXPECT_EQ(pcoinsTip->GetBestBlock(), Params().Consensus().hashGenesisBlock);
        // The fixture has connected the genesis block and moved the best block to it, yet its
        // coinbase left no coins, so there is nothing of it to spend.
        EXPECT_EQ(CoinsBytes(Params().Genesis().vtx[0]->GetHash()), "absent");
    }
    const std::vector<COutPoint> coins = MakeCoins(1);

    BlockContents contents;
    // The coinbase pays far more than the block's fees: no rule sums them.
    contents.vCoinbaseOut = {CTxOut(1000 * PELLARDS_PER_COIN, TrueScript())};
    // The 50-coin output goes down to 49 in tx1 and 48 in tx2, which makes fees of 2 coins in all.
    // tx2 spends an output that exists only once tx1 has been applied, so tx1 must come first in
    // the block.
    const CMutableTransaction tx1 = SpendTrueScriptHash(coins[0], 49 * PELLARDS_PER_COIN, TrueScript());
    const CMutableTransaction tx2 = SpendTrue(COutPoint(tx1.GetHash(), 0), 48 * PELLARDS_PER_COIN, TrueScript());
    contents.vtx = {tx1, tx2};
    const CBlock block = Next(contents);
    CBlockIndex* pindex = Store(block);
    const Connected r = TryConnect(block, pindex);
    ASSERT_TRUE(r.fOk) << FormatStateMessage(r.state);

    // The view is gone by now. What is checked here stays on the index entry itself: where the
    // undo record is, the raised validity, and its place in the set of entries still to be
    // written.
    LOCK(cs_main);
    EXPECT_TRUE(pindex->nStatus & BLOCK_HAVE_UNDO);
    EXPECT_FALSE(pindex->GetUndoPos().IsNull());
    EXPECT_TRUE(pindex->IsValid(BLOCK_VALID_SCRIPTS));
    EXPECT_EQ(setDirtyBlockIndex.count(pindex), 1u);
}

TEST_F(ConnectTest, RefusalsOfInputsAndRepeatedIds)
{
    const std::vector<COutPoint> coins = MakeCoins(2);
    const CMutableTransaction spend = SpendTrueScriptHash(coins[0], 49 * PELLARDS_PER_COIN, TrueScript());
    BlockContents first;
    first.vtx = {spend};
    // This spend is flushed to the coins tip, so in both cases below coins[0] is already gone.
    Connect(Next(first));

    // An output spent in an earlier block.
    {
        BlockContents contents;
        contents.vtx = {SpendTrueScriptHash(coins[0], 40 * PELLARDS_PER_COIN, TrueScript())};
        const CBlock block = Next(contents);
        const Connected r = TryConnect(block, Store(block));
        EXPECT_FALSE(r.fOk);
        int nDoS = 0;
        EXPECT_TRUE(r.state.IsInvalid(nDoS));
        EXPECT_EQ(nDoS, 100);
        EXPECT_EQ(r.state.GetRejectReason(), "bad-txns-inputs-missingorspent");
        EXPECT_NE(LogText().find("ERROR: ConnectBlock(): inputs missing/spent"), std::string::npos);
    }
    // The same transaction again while its outputs are unspent; an entry of
    // the exemption table at its height with its hash lets it past the rule.
    {
        BlockContents contents;
        contents.vtx = {spend};
        const CBlock block = Next(contents);
        CBlockIndex* pindex = Store(block);
        const Connected r = TryConnect(block, pindex);
        EXPECT_FALSE(r.fOk);
        // The input of the repeated spend is missing as well, but the rule on repeated ids is
        // applied before the inputs are looked up and so gives the reason.
        EXPECT_EQ(r.state.GetRejectReason(), "bad-txns-BIP30");
        EXPECT_NE(LogText().find("ERROR: ConnectBlock(): tried to overwrite transaction"), std::string::npos);

        CBlockIndex exempt(block);
        const uint256 hash = block.GetHash();
        // The entry holds only a pointer to its hash, so the local hash must live as long as the
        // entry is used.
        exempt.phashBlock = &hash;
        exempt.pprev = pindex->pprev;
        exempt.nHeight = 91842;
        const BIP30Exemptions table{{91842, hash}};
        SetBIP30ExemptionsForTest(&table);
        const Connected r2 = TryConnect(block, &exempt);
        // Past the exempted rule the block still fails, now at its spent input. The changed reason
        // is what shows that the exemption worked.
        EXPECT_EQ(r2.state.GetRejectReason(), "bad-txns-inputs-missingorspent");
        // The default table's zero hashes exempt no block.
        SetBIP30ExemptionsForTest(nullptr);
        EXPECT_EQ(TryConnect(block, &exempt).state.GetRejectReason(), "bad-txns-BIP30");
    }
}

TEST_F(ConnectTest, SignatureOperationCostLimit)
{
    // A redeem script that counts one signature operation and still passes.
    const CScript redeem = CScript() << OP_TRUE << OP_IF << OP_TRUE << OP_ELSE << OP_CHECKSIG << OP_ENDIF;
    BlockContents fund;
    fund.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, GetScriptForDestination(CScriptID(redeem)))};
    const CBlock funding = Next(fund);
    Connect(funding);
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(funding.vtx[0]->GetHash(), 0), CScript() << std::vector<unsigned char>(redeem.begin(), redeem.end()));
    spend.vout.emplace_back(49 * PELLARDS_PER_COIN, TrueScript());

    for (const int nExtra : {0, 1}) {
        // 4,999,999 multisig operations at 20 each and 19 + nExtra single ones.
        CScript big;
        // With nExtra 0 the sum is 4,999,999 * 20 + 19 = 99,999,999, and the redeem script's one
        // operation makes it 100,000,000, which is accepted. With nExtra 1 it is 100,000,001 and
        // refused. The big script sits in an output, so it is counted but never run.
        big.insert(big.end(), 4999999, OP_CHECKMULTISIG);
        big.insert(big.end(), 19 + nExtra, OP_CHECKSIG);
        BlockContents contents;
        contents.vCoinbaseOut = {CTxOut(0, big)};
        contents.vtx = {spend};
        const CBlock block = Next(contents);
        // Both rounds can spend the same funding output, because the view of the first is never
        // flushed and the active tip does not move.
        const Connected r = TryConnect(block, Store(block));
        if (nExtra == 0) {
            EXPECT_TRUE(r.fOk) << FormatStateMessage(r.state);
        } else {
            EXPECT_FALSE(r.fOk);
            EXPECT_EQ(r.state.GetRejectReason(), "bad-blk-sigops");
            EXPECT_NE(LogText().find("ERROR: ConnectBlock(): too many sigops"), std::string::npos);
        }
    }
}

TEST_F(ConnectTest, BadSignatureInlineAndOnWorkers)
{
    ECCScope ecc;
    const int nInputs = 2000;
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    // One block of nInputs key-hash outputs, then a block spending them.
    CMutableTransaction fan = SpendTrueScriptHash(MakeCoins(1)[0], 0, TrueScript());
    // Replaces the placeholder output: 2,000 outputs of 0.01 coin take 20 of the 50 coins.
    // Changing outputs after the input was built does no harm, as that input carries no signature.
    fan.vout.assign(nInputs, CTxOut(PELLARDS_PER_COIN / 100, KeyHashScript(key)));
    BlockContents fund;
    fund.vtx = {fan};
    Connect(Next(fund));

    BlockContents contents;
    for (int i = 0; i < nInputs; i++) {
        CMutableTransaction tx = SpendKeyHash(key, COutPoint(fan.GetHash(), i), PELLARDS_PER_COIN / 100, PELLARDS_PER_COIN / 200, TrueScript());
        // The transaction at position 1,000 gets 71 bytes that are no valid signature, with the
        // real public key. The key still matches the hash in the output, so the script fails at
        // the signature and not earlier.
        if (i == nInputs / 2) tx.vin[0].scriptSig = CScript() << std::vector<unsigned char>(71, 0x30) << std::vector<unsigned char>(pub.begin(), pub.end());
        contents.vtx.push_back(tx);
    }
    const CBlock block = Next(contents);
    CBlockIndex* pindex = Store(block);

    nScriptCheckThreads = 0;
    const Connected inl = TryConnect(block, pindex);
    EXPECT_FALSE(inl.fOk);
    int nDoS = 0;
    EXPECT_TRUE(inl.state.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 100);
    // rfind with position 0 matches only at the start; the script error in the brackets is left
    // open.
    EXPECT_EQ(inl.state.GetRejectReason().rfind("mandatory-script-verify-flag-failed (", 0), 0u) << inl.state.GetRejectReason();

    nScriptCheckThreads = 3;
    boost::thread_group workers;
    for (int i = 0; i < nScriptCheckThreads; i++) workers.create_thread(&ThreadScriptCheck);
    const Connected par = TryConnect(block, pindex);
    // ThreadScriptCheck waits for more work until it is interrupted, so join_all would not return
    // without this.
    workers.interrupt_all();
    workers.join_all();
    EXPECT_FALSE(par.fOk);
    EXPECT_TRUE(par.state.IsInvalid(nDoS));
    EXPECT_EQ(nDoS, 100);
    // The workers hand back only pass or fail, so unlike the inline run the block is refused with
    // the same score but without a code or reason.
    EXPECT_EQ(par.state.GetRejectCode(), 0u);
    EXPECT_EQ(par.state.GetRejectReason(), "");
}

TEST_F(ConnectTest, DisconnectRestoresCoinsAndReportsDamage)
{
    const std::vector<COutPoint> coins = MakeCoins(2);
    const std::string before0 = CoinsBytes(coins[0].hash), before1 = CoinsBytes(coins[1].hash);

    BlockContents contents;
    const CMutableTransaction tx1 = SpendTrueScriptHash(coins[0], 49 * PELLARDS_PER_COIN, TrueScript());
    const CMutableTransaction tx2 = SpendTrue(COutPoint(tx1.GetHash(), 0), 48 * PELLARDS_PER_COIN, TrueScript());
    contents.vtx = {tx1, tx2, SpendTrueScriptHash(coins[1], 10 * PELLARDS_PER_COIN, TrueScript())};
    const CBlock block = Next(contents);
    CCoins spentCoins1;
    // A copy taken while the coin is unspent; a later case puts it back into a view by hand.
    ASSERT_TRUE(pcoinsTip->GetCoins(coins[1].hash, spentCoins1));
    CBlockIndex* pindex = Connect(block);

    LOCK(cs_main);
    CValidationState state;
    {
        CCoinsViewCache view(pcoinsTip);
        // Each flag starts at the opposite of the expected answer, so a call that left it alone
        // would fail the test.
        bool fClean = false;
        ASSERT_TRUE(DisconnectBlock(block, state, pindex, view, &fClean));
        EXPECT_TRUE(fClean);
        EXPECT_EQ(view.GetBestBlock(), pindex->pprev->GetBlockHash());
        ASSERT_TRUE(view.Flush());
    }
    EXPECT_EQ(CoinsBytes(coins[0].hash), before0);
    EXPECT_EQ(CoinsBytes(coins[1].hash), before1);
    EXPECT_EQ(CoinsBytes(tx1.GetHash()), "absent");
    EXPECT_EQ(CoinsBytes(block.vtx[0]->GetHash()), "absent");
    {
        // Reconnecting gives the later state back.
        CCoinsViewCache view(pcoinsTip);
        ASSERT_TRUE(ConnectBlock(block, state, pindex, view, Params()));
        // The cases below start from the connected state, so this flush is needed; they never
        // flush their own views, which keeps the damage made in one case out of the next.
        ASSERT_TRUE(view.Flush());
        EXPECT_EQ(CoinsBytes(coins[0].hash), "absent");
        EXPECT_NE(CoinsBytes(tx2.GetHash()), "absent");
    }
    {
        // An output the block made, changed in the view: unclean.
        CCoinsViewCache view(pcoinsTip);
        // The block made this output with 48 coins, so the value 1 no longer matches it.
        view.ModifyCoins(tx2.GetHash())->vout[0].nValue = 1;
        bool fClean = true;
        EXPECT_TRUE(DisconnectBlock(block, state, pindex, view, &fClean));
        EXPECT_FALSE(fClean);
        CCoinsViewCache view2(pcoinsTip);
        view2.ModifyCoins(tx2.GetHash())->vout[0].nValue = 1;
        // Without the flag pointer an unclean result turns into a plain failure; with it the call
        // succeeds and reports through the flag. A fresh view is used because the first call has
        // already changed the other one.
        EXPECT_FALSE(DisconnectBlock(block, state, pindex, view2));
        EXPECT_NE(LogText().find("DisconnectBlock(): added transaction mismatch? database corrupted"), std::string::npos);
    }
    {
        // An output the block spent, already back in the view: unclean.
        CCoinsViewCache view(pcoinsTip);
        *view.ModifyCoins(coins[1].hash) = spentCoins1;
        bool fClean = true;
        EXPECT_TRUE(DisconnectBlock(block, state, pindex, view, &fClean));
        EXPECT_FALSE(fClean);
        EXPECT_NE(LogText().find("ApplyTxInUndo: undo data overwriting existing transaction"), std::string::npos);
    }
    {
        // The undo record is bound to the parent: another parent cannot read it.
        CBlockIndex other(block);
        const uint256 hash = block.GetHash();
        other.phashBlock = &hash;
        // The file and undo position are the real ones, so the same record is found; only the
        // parent differs, being one block further back.
        other.pprev = pindex->pprev->pprev;
        other.nFile = pindex->nFile;
        other.nUndoPos = pindex->nUndoPos;
        other.nStatus = pindex->nStatus;
        CCoinsViewCache view(pcoinsTip);
        EXPECT_FALSE(DisconnectBlock(block, state, &other, view));
        EXPECT_NE(LogText().find("ERROR: DisconnectBlock(): failure reading undo data"), std::string::npos);
        // Without this bit the call fails for lack of undo data although the position is still
        // filled in, and the flag is cleared on this failure too.
        other.nStatus &= ~BLOCK_HAVE_UNDO;
        bool fClean = true;
        EXPECT_FALSE(DisconnectBlock(block, state, &other, view, &fClean));
        EXPECT_FALSE(fClean);
        EXPECT_NE(LogText().find("ERROR: DisconnectBlock(): no undo data available"), std::string::npos);
    }
    // One state went through every call above. Damage shows in the return value, the flag and the
    // log, and does not mark the block invalid.
    EXPECT_TRUE(state.IsValid());
}
