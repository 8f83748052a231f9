// Creating, funding and committing transactions on a file-backed wallet
// whose coins are placed at chosen depths: fees, change, the failure texts,
// signatures, the commit's log lines, its effect on the pool and the file,
// and the commit that cannot store its transaction.
#include "wallet/wallet.h"

#include "base/args.h"
#include "mempool/policy.h"
#include "script/base58.h"
#include "script/interpreter.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/coincontrol.h"
#include "wallet/db.h"

#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Exercises transaction creation, funding and commit against a wallet backed by a real file. SetUp
// opens a fresh wallet with one spending key and a filled key pool, Fund places coins at depth 6,
// Create runs the wallet's creation call and packs what it returns, and tests pass that result on
// to CommitTransaction. The checking helpers look inputs up in mapWallet, so they work only for
// transactions that spend this wallet's own coins. Fee rates, the replacement flag and the
// write-failure hook are process-wide, so TearDown puts them back. vNotices fills from SetUp
// onwards, so a test that compares it must clear it first.
class CreateTx : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> pwallet;
    CKey keySpend;
    CScript scriptSpend, scriptForeign;
    std::vector<uint256> vFunding;
    std::vector<std::string> vNotices;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(10);
        {
            // Opened for the file's creation and closed at the end of this scope, before the
            // wallet opens the same file by name.
            CWalletDB create(strFile, "cr+");
        }
        pwallet = std::make_unique<CWallet>(strFile);
        keySpend.MakeNewKey(true);
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        scriptSpend = GetScriptForDestination(keySpend.GetPubKey().GetID());
        scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
        {
            LOCK(pwallet->cs_wallet);
            // The wallet must own this key: it is what makes the outputs placed by Fund spendable
            // and lets creation sign for them.
            ASSERT_TRUE(pwallet->AddKeyPubKey(keySpend, keySpend.GetPubKey()));
            ASSERT_TRUE(pwallet->NewKeyPool());
            ASSERT_TRUE(pwallet->TopUpKeyPool());
        }
        // Records each notice as "hash status" in order of arrival, so that a test can compare
        // both the sequence and the status numbers. The slot writes to a member of the fixture,
        // which therefore has to outlive the wallet's last notice.
        pwallet->NotifyTransactionChanged.connect([this](CWallet*, const uint256& hash, ChangeType status) {
            vNotices.push_back(hash.ToString() + " " + std::to_string(status));
        });
    }

    // Runs after a test that stopped at a failed ASSERT as well, so a test may change the globals
    // without restoring them itself. The hook is cleared first, so that nothing below runs with
    // failing writes, and the wallet is destroyed before the base class takes its environment
    // down.
    void TearDown() override
    {
        g_dbWriteFailureHook = nullptr;
        fWalletRbf = DEFAULT_WALLET_RBF;
        CWallet::minTxFee = CFeeRate(DEFAULT_TRANSACTION_MINFEE);
        CWallet::fallbackFee = CFeeRate(DEFAULT_FALLBACK_FEE);
        minRelayTxFee = CFeeRate(DEFAULT_MIN_RELAY_TX_FEE);
        pwallet.reset();
        WalletChainTest::TearDown();
    }

    /** A confirmed coin of the wallet (depth 6) paying nValue to its key. */
    uint256 Fund(CAmount nValue)
    {
        CMutableTransaction mtx;
        // The count of earlier coins makes each made-up outpoint different: "cc0", "cc1" and so
        // on. With a fixed outpoint, two coins of equal value would be the same transaction, and
        // two of different value would conflict as double spends.
        mtx.vin.emplace_back(COutPoint(uint256S("cc" + std::to_string(vFunding.size())), 0), CScript() << OP_1);
        mtx.vout.emplace_back(nValue, scriptSpend);
        CWalletTx wtx(pwallet.get(), MakeSharedTransaction(std::move(mtx)));
        SetDepth(wtx, 6);
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->AddToWallet(wtx));
        vFunding.push_back(wtx.GetHash());
        return wtx.GetHash();
    }

    // Outcome of one creation call. nChangePos is the position the wallet reported, -1 when there
    // is no change output, and strFail has a meaning only when fOk is false. The transaction is
    // held by pointer so that the struct can be returned and assigned without copying it.
    struct Created {
        bool fOk;
        CAmount nFee;
        int nChangePos;
        std::string strFail;
        std::shared_ptr<CWalletTx> pwtx;
    };

    // The reserve key belongs to the caller because the change key must stay reserved between
    // creation and commit; when the reserve key goes out of scope without a commit, the key
    // returns to the pool. nChangePos is a request on the way in, with -1 leaving the place to the
    // wallet, and is overwritten with the actual position.
    Created Create(const std::vector<CRecipient>& vecSend, CReserveKey& reservekey, int nChangePos = -1,
                   const CCoinControl* coinControl = nullptr, bool fSign = true)
    {
        Created c{};
        c.pwtx = std::make_shared<CWalletTx>();
        c.nFee = 0;
        c.nChangePos = nChangePos;
        c.fOk = pwallet->CreateTransaction(vecSend, *c.pwtx, reservekey, c.nFee, c.nChangePos, c.strFail, coinControl,
                                           fSign);
        return c;
    }

    // Sums the outputs that the inputs refer to. Subtracting GetValueOut() from it gives the fee
    // actually paid, independent of the fee that creation reports. An input from outside the
    // wallet makes at() throw.
    CAmount ValueIn(const CTransaction& tx)
    {
        LOCK(pwallet->cs_wallet);
        CAmount n = 0;
        for (const CTxIn& txin : tx.vin) n += pwallet->mapWallet.at(txin.prevout.hash).tx->vout[txin.prevout.n].nValue;
        return n;
    }

    /** Every input's signature verifies against the output it spends and
     *  signs all of the transaction: its last byte is the hash type 0x01. */
    void ExpectSigned(const CTransaction& tx)
    {
        LOCK(pwallet->cs_wallet);
        for (unsigned int i = 0; i < tx.vin.size(); i++) {
            const CTxOut& prev = pwallet->mapWallet.at(tx.vin[i].prevout.hash).tx->vout[tx.vin[i].prevout.n];
            ScriptError err;
            EXPECT_TRUE(VerifyScript(tx.vin[i].scriptSig, prev.scriptPubKey, &tx.vin[i].scriptWitness,
                                     STANDARD_VERIFY_FLAGS, TransactionSignatureChecker(&tx, i, prev.nValue), &err))
                << "input " << i;
            // A key-hash input's script pushes the signature first and the public key second, so
            // the first GetOp yields the signature. The emptiness check has to come before back(),
            // which is undefined on an empty vector.
            CScript::const_iterator pc = tx.vin[i].scriptSig.begin();
            opcodetype opcode;
            std::vector<unsigned char> vchSig;
            ASSERT_TRUE(tx.vin[i].scriptSig.GetOp(pc, opcode, vchSig)) << "input " << i;
            ASSERT_FALSE(vchSig.empty()) << "input " << i;
            EXPECT_EQ(vchSig.back(), 0x01) << "input " << i;
        }
    }

    /** The size the fee loop prices: placeholder signatures in every input. */
    unsigned int DummySize(const CTransaction& tx)
    {
        LOCK(pwallet->cs_wallet);
        CMutableTransaction mtx(tx);
        CoinSet coins;
        // Each coin points into mapWallet, so cs_wallet stays held for as long as the set is in
        // use.
        for (const CTxIn& txin : tx.vin) coins.insert(CInputCoin(&pwallet->mapWallet.at(txin.prevout.hash), txin.prevout.n));
        // In the coin set's order, as creation adds them.
        std::vector<CTxIn> vin;
        // DummySignTx pairs coins with inputs by position, so the inputs are rearranged to follow
        // the set's iteration order. The transaction's own order may differ from it.
        for (const CInputCoin& coin : coins) {
            for (const CTxIn& txin : tx.vin) {
                if (txin.prevout == COutPoint(coin.first->GetHash(), coin.second)) vin.push_back(txin);
            }
        }
        mtx.vin = vin;
        EXPECT_TRUE(pwallet->DummySignTx(mtx, coins));
        return static_cast<unsigned int>(GetVirtualTransactionSize(CTransaction(mtx)));
    }
};

// The coins of 50,000,000 and 70,000,000 allow the payment of 60,000,000 to be made from the
// larger one alone or from both. The checks therefore take the number of inputs from the result
// instead of fixing it.
TEST_F(CreateTx, PaysRecipientWithChangeAndTheFeeOfItsSize)
{
    Fund(50000000);
    Fund(70000000);
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 60000000, false}}, reservekey);
    ASSERT_TRUE(c.fOk) << c.strFail;
    const CTransaction& tx = *c.pwtx->tx;
    EXPECT_EQ(tx.nLockTime, 0u);
    // One below the maximum sequence keeps nLockTime enforceable without signalling
    // replaceability, which under BIP 125 begins at 0xFFFFFFFD.
    for (const CTxIn& txin : tx.vin) EXPECT_EQ(txin.nSequence, 0xFFFFFFFEu);
    ASSERT_EQ(tx.vout.size(), 2u);
    ASSERT_NE(c.nChangePos, -1);
    // With exactly two outputs, the payment is at the index that the change does not have: change
    // at 0 gives 1, change at 1 gives 0. The two ASSERTs above keep this index within the vector.
    EXPECT_EQ(tx.vout[1 - c.nChangePos].nValue, 60000000);
    EXPECT_EQ(ValueIn(tx) - tx.GetValueOut(), c.nFee);
    // Real signatures vary in length, so the fee is compared with the placeholder size and not
    // with the size of the signed transaction. With two outputs that is 10 + 148 + 68 = 226 bytes
    // for one input and 374 for two.
    const unsigned int nSize = DummySize(tx);
    // Each key-hash input with a placeholder signature is 148 bytes.
    EXPECT_EQ(nSize, 10u + 148u * tx.vin.size() + 34u * tx.vout.size());
    EXPECT_EQ(c.nFee, CWallet::GetMinimumFee(nSize, nTxConfirmTarget, mempool));
    EXPECT_TRUE(c.pwtx->fFromMe);
    EXPECT_TRUE(c.pwtx->fTimeReceivedIsTxTime);
    ExpectSigned(tx);
}

// With the replacement flag on, the sequence drops by one to 0xFFFFFFFD, the highest value that
// signals replaceability. Creation without signing must leave the input scripts empty, since the
// placeholders used for pricing are not meant to remain.
TEST_F(CreateTx, ReplaceableSequenceAndUnsigned)
{
    Fund(50000000);
    fWalletRbf = true;
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 10000000, false}}, reservekey, -1, nullptr, false);
    ASSERT_TRUE(c.fOk) << c.strFail;
    for (const CTxIn& txin : c.pwtx->tx->vin) {
        EXPECT_EQ(txin.nSequence, 0xFFFFFFFDu);
        EXPECT_TRUE(txin.scriptSig.empty());
    }
}

TEST_F(CreateTx, FeeSharedByFeePayingRecipients)
{
    Fund(50000000);
    // Every rate low enough that the floor of the total fee decides: 1001.
    CWallet::minTxFee = CFeeRate(1);
    // All three rates are lowered together, because any one left at its default could push the fee
    // above the floor of 1001.
    CWallet::fallbackFee = CFeeRate(1);
    minRelayTxFee = CFeeRate(1);
    CCoinControl coinControl;
    // An odd total shows where the remainder goes. 1001 / 2 is 500 with 1 left over, and the first
    // fee-paying recipient bears the extra pellard: 501 against 500.
    coinControl.nMinTotalFee = 1001;
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 10000000, true}, {scriptForeign, 20000000, true}}, reservekey, 2,
                             &coinControl);
    ASSERT_TRUE(c.fOk) << c.strFail;
    EXPECT_EQ(c.nFee, 1001);
    ASSERT_EQ(c.pwtx->tx->vout.size(), 3u);
    EXPECT_EQ(c.pwtx->tx->vout[0].nValue, 10000000 - 501);
    EXPECT_EQ(c.pwtx->tx->vout[1].nValue, 20000000 - 500);
    // The recipients bear the whole fee, so the change is the coin less the full requested
    // amounts: 20,000,000, untouched by the 1001.
    EXPECT_EQ(c.pwtx->tx->vout[2].nValue, 50000000 - 30000000);
    EXPECT_EQ(ValueIn(*c.pwtx->tx) - c.pwtx->tx->GetValueOut(), 1001);
}

// One recipient leaves two places for the change, 0 before the payment and 1 after it. Position 2
// would leave a gap, so creation refuses it instead of moving the change to the end.
TEST_F(CreateTx, ChangePosition)
{
    Fund(50000000);
    {
        CReserveKey reservekey(pwallet.get());
        const Created c = Create({{scriptForeign, 10000000, false}}, reservekey, 0);
        ASSERT_TRUE(c.fOk) << c.strFail;
        EXPECT_EQ(c.nChangePos, 0);
        EXPECT_EQ(c.pwtx->tx->vout[1].nValue, 10000000);
        EXPECT_NE(c.pwtx->tx->vout[0].scriptPubKey, scriptForeign);
    }
    {
        CReserveKey reservekey(pwallet.get());
        const Created c = Create({{scriptForeign, 10000000, false}}, reservekey, 2);
        EXPECT_FALSE(c.fOk);
        EXPECT_EQ(c.strFail, "Change index out of range");
    }
}

TEST_F(CreateTx, DustChangeGoesToTheFeeAndTheKeyBackToThePool)
{
    Fund(10000000);
    // Rates so low that every size costs 1 pellard.
    CWallet::minTxFee = CFeeRate(1);
    CWallet::fallbackFee = CFeeRate(1);
    minRelayTxFee = CFeeRate(1);
    const size_t nPool = pwallet->KeypoolCountKeys();
    CReserveKey reservekey(pwallet.get());
    // The change of the first pass, 101, is dust: it goes to the fee.
    const Created c = Create({{scriptForeign, 10000000 - 101, false}}, reservekey, 0);
    ASSERT_TRUE(c.fOk) << c.strFail;
    // Position 0 was requested, but without a change output the reported position must become -1;
    // a caller that kept using 0 would take the payment for change.
    EXPECT_EQ(c.nChangePos, -1);
    EXPECT_EQ(c.pwtx->tx->vout.size(), 1u);
    EXPECT_EQ(c.nFee, 101);
    // Counted while reservekey is still alive, so it is creation itself that gave the unused key
    // back, not the end of the reserve key's scope.
    EXPECT_EQ(pwallet->KeypoolCountKeys(), nPool);
}

// With fee-paying recipients, dust change is raised to exactly the dust
// threshold, and the difference comes from the first fee-paying recipient.
TEST_F(CreateTx, DustChangeIsRaisedByTheFirstFeePayingRecipient)
{
    const CAmount nCoin = 100000000;
    Fund(nCoin);
    // A key-hash output of 34 bytes and its spend of 148, three times over.
    const CAmount nThreshold = 3 * dustRelayFee.GetFee(34 + 148);
    CReserveKey reservekey(pwallet.get());
    // The three amounts add up to the coin less 100, so the change starts at 100, below the
    // threshold.
    const CAmount nLast = nCoin - 40000000 - 100;
    const Created c = Create({{scriptForeign, 10000000, false}, {scriptForeign, 30000000, true}, {scriptForeign, nLast, true}},
                             reservekey, 3);
    ASSERT_TRUE(c.fOk) << c.strFail;
    const CTransaction& tx = *c.pwtx->tx;
    ASSERT_EQ(c.nChangePos, 3);
    ASSERT_EQ(tx.vout.size(), 4u);
    EXPECT_EQ(tx.vout[3].nValue, nThreshold);
    EXPECT_EQ(tx.vout[0].nValue, 10000000);
    // This recipient pays the larger half of the fee and also the amount by which the change was
    // raised, nThreshold - 100. Recipient 0 pays no fee and keeps its full amount, and the last
    // recipient pays just its half. The raise moves value between outputs, so the inputs less the
    // outputs still equal nFee.
    EXPECT_EQ(tx.vout[1].nValue, 30000000 - (c.nFee / 2 + c.nFee % 2) - (nThreshold - 100));
    EXPECT_EQ(tx.vout[2].nValue, nLast - c.nFee / 2);
    EXPECT_EQ(ValueIn(tx) - tx.GetValueOut(), c.nFee);
    ExpectSigned(tx);
}

// One coin of the amount, the fee priced with change and 100 more: the second
// pass's change of 100 is dust, so it goes to the fee; no excess goes back.
TEST_F(CreateTx, LeftoverBelowDustAfterTheFeeGoesToTheFee)
{
    const CAmount nFeeWithChange = CWallet::GetMinimumFee(10 + 148 + 2 * 34, nTxConfirmTarget, mempool);
    // At the fallback price of 4520 for 226 bytes the coin is 10,004,620. Once that fee is set
    // aside, 100 is left over, and the fee ends at 4620 with a single output.
    Fund(10000000 + nFeeWithChange + 100);
    const size_t nPool = pwallet->KeypoolCountKeys();
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 10000000, false}}, reservekey);
    ASSERT_TRUE(c.fOk) << c.strFail;
    EXPECT_EQ(c.nChangePos, -1);
    ASSERT_EQ(c.pwtx->tx->vout.size(), 1u);
    EXPECT_EQ(c.pwtx->tx->vout[0].nValue, 10000000);
    EXPECT_EQ(c.nFee, nFeeWithChange + 100);
    EXPECT_EQ(ValueIn(*c.pwtx->tx) - c.pwtx->tx->GetValueOut(), c.nFee);
    EXPECT_EQ(pwallet->KeypoolCountKeys(), nPool);
}

// Only the chosen coins, their exact total sent with the fee taken from it.
TEST_F(CreateTx, ChosenCoinsOnlyExactTotalWithTheFeeFromTheAmount)
{
    const uint256 a = Fund(30000000);
    const uint256 b = Fund(40000000);
    Fund(50000000);
    CCoinControl coinControl;
    coinControl.Choose(COutPoint(a, 0));
    coinControl.Choose(COutPoint(b, 0));
    CReserveKey reservekey(pwallet.get());
    // The chosen coins total 30,000,000 + 40,000,000, exactly the amount sent. Taking the fee from
    // the amount is what makes this possible without a third coin, and nothing remains for change.
    // The unchosen 50,000,000 is there to show that creation does not reach for it.
    const Created c = Create({{scriptForeign, 70000000, true}}, reservekey, -1, &coinControl);
    ASSERT_TRUE(c.fOk) << c.strFail;
    const CTransaction& tx = *c.pwtx->tx;
    EXPECT_EQ(c.nChangePos, -1);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_GT(c.nFee, 0);
    EXPECT_EQ(tx.vout[0].nValue, 70000000 - c.nFee);
    std::vector<COutPoint> vSpent;
    for (const CTxIn& txin : tx.vin) vSpent.push_back(txin.prevout);
    // The order of the inputs is not part of what is promised, so both lists are sorted before
    // they are compared.
    std::sort(vSpent.begin(), vSpent.end());
    std::vector<COutPoint> vChosen{COutPoint(a, 0), COutPoint(b, 0)};
    std::sort(vChosen.begin(), vChosen.end());
    EXPECT_EQ(vSpent, vChosen);
    ExpectSigned(tx);
}

// The key pool failing under creation, commit and funding: a failure text or
// result, never an exception, and no key handed out whose record stays.
TEST_F(CreateTx, KeyPoolWriteFailures)
{
    Fund(50000000);
    // Without broadcasting, the commit's outcome depends on the wallet file alone and not on the
    // memory pool.
    pwallet->SetBroadcastTransactions(false);
    {
        // The top-up inside creation cannot write its records.
        LOCK(pwallet->cs_wallet);
        // Empties the pool in memory only. Creation then has to generate keys and write their
        // records, which is the step made to fail below.
        pwallet->setKeyPool.clear();
    }
    {
        const test::ScopedFailingRecord failing("pool");
        CReserveKey reservekey(pwallet.get());
        Created c{};
        EXPECT_NO_THROW((c = Create({{scriptForeign, 10000000, false}}, reservekey)));
        EXPECT_FALSE(c.fOk);
        EXPECT_EQ(c.strFail, "The change key could not be taken from the key pool: TopUpKeyPool: writing generated key failed");
    }
    // The failing record is out of scope, so this write succeeds. It refills the pool and sets the
    // count that both later failures must come back to.
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    const size_t nPool = pwallet->KeypoolCountKeys();

    // The change key's record cannot be erased: the commit stores and sends
    // nothing, and the key goes back to the pool.
    {
        CReserveKey reservekey(pwallet.get());
        const Created c = Create({{scriptForeign, 10000000, false}}, reservekey);
        ASSERT_TRUE(c.fOk) << c.strFail;
        ASSERT_NE(c.nChangePos, -1);
        CValidationState state;
        // Starts as the opposite of the expected result, so a commit that threw or was never
        // reached could not pass for a refusal.
        bool fOk = true;
        {
            const test::ScopedFailingRecord failing("pool", "erase");
            fOk = pwallet->CommitTransaction(*c.pwtx, reservekey, nullptr, state);
        }
        EXPECT_FALSE(fOk);
        EXPECT_EQ(state.GetRejectReason(), "wallet-write-failed");
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->mapWallet.count(c.pwtx->GetHash()), 0u);
        EXPECT_FALSE(pwallet->IsSpent(vFunding[0], 0));
    }
    // Read after the scope has closed, when the reserve key is gone too: the key whose record
    // could not be erased must be available again.
    EXPECT_EQ(pwallet->KeypoolCountKeys(), nPool);

    // Funding that keeps its change key fails the same way, leaving the transaction.
    CMutableTransaction mtx;
    mtx.vout.emplace_back(10000000, scriptForeign);
    // The copy is compared by hash after the failed call, which covers inputs, outputs, sequences
    // and lock time at once.
    const CMutableTransaction mtxBefore = mtx;
    CAmount nFee = 0;
    int nChangePos = -1;
    std::string strFail;
    {
        const test::ScopedFailingRecord failing("pool", "erase");
        EXPECT_FALSE(pwallet->FundTransaction(mtx, nFee, false, CFeeRate(0), nChangePos, strFail, false, true, {}, true));
    }
    EXPECT_EQ(strFail, "The change key could not be kept in the wallet file");
    EXPECT_EQ(CTransaction(mtx).GetHash(), CTransaction(mtxBefore).GetHash());
    EXPECT_EQ(pwallet->KeypoolCountKeys(), nPool);
    LOCK(pwallet->cs_wallet);
    std::vector<COutPoint> vLocked;
    pwallet->ListLockedCoins(vLocked);
    // The call asked for its new inputs to be locked. A failure that left such a lock behind would
    // keep the coin out of later payments.
    EXPECT_TRUE(vLocked.empty());
}

TEST_F(CreateTx, ChangePaysTheMissingFeeWhenEnoughIsLeft)
{
    // Change of exactly the fee + 500,000 on the first pass (fee 0): the
    // change pays the fee and the loop ends there.
    const unsigned int nSize = 10 + 148 + 2 * 34;
    const CAmount nFee = CWallet::GetMinimumFee(nSize, nTxConfirmTarget, mempool);
    // At a fee of 4520 the coin is 10,504,520. The first pass leaves 504,520 as change, and paying
    // the fee out of it leaves exactly 500,000, the smallest change for which this shortcut is
    // taken. Position 1 is fixed so that the change can be found by index.
    Fund(10000000 + nFee + MIN_FINAL_CHANGE);
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 10000000, false}}, reservekey, 1);
    ASSERT_TRUE(c.fOk) << c.strFail;
    EXPECT_EQ(c.nFee, nFee);
    EXPECT_EQ(c.pwtx->tx->vout[1].nValue, MIN_FINAL_CHANGE);
}

// Runs every case against the same single coin, which works because a failed creation neither
// spends nor locks it. Each case gets its own reserve key, so a change key reserved before the
// failure does not carry over to the next.
TEST_F(CreateTx, FailureTexts)
{
    Fund(50000000);
    CCoinControl lowRate;
    lowRate.fFixedFeeRate = true;
    lowRate.fixedFeeRate = CFeeRate(1);
    const CAmount nMax = std::numeric_limits<CAmount>::max();
    // The amounts are picked around 4520, the fee of a 226-byte transaction. 1000 cannot cover it;
    // 4600 can, but the 80 left is dust; 100 is dust before any fee. nMax and 1 are each valid,
    // but their sum does not fit in CAmount, and it is reported with the same text as a negative
    // amount.
    struct Case {
        std::vector<CRecipient> vecSend;
        const CCoinControl* coinControl;
        std::string strFail;
    } cases[] = {
        {{}, nullptr, "Transaction must have at least one recipient"},
        {{{scriptForeign, -1, false}}, nullptr, "Transaction amounts must not be negative"},
        {{{scriptForeign, nMax, false}, {scriptForeign, 1, false}}, nullptr, "Transaction amounts must not be negative"},
        {{{scriptForeign, 100, true}}, nullptr, "Transaction amount too small"},
        // One input, the payment and change: 226 bytes, 4520 at the fallback rate.
        {{{scriptForeign, 1000, true}}, nullptr, "The transaction amount is too small to pay the fee"},
        {{{scriptForeign, 4600, true}}, nullptr, "The transaction amount is too small to send after the fee has been deducted"},
        {{{scriptForeign, 100, false}}, nullptr, "Transaction amount too small"},
        {{{scriptForeign, 60000000, false}}, nullptr, "Insufficient funds"},
        {{{scriptForeign, 10000000, false}}, &lowRate, "Transaction too large for fee policy"},
    };
    for (const Case& c : cases) {
        CReserveKey reservekey(pwallet.get());
        const Created r = Create(c.vecSend, reservekey, -1, c.coinControl);
        EXPECT_FALSE(r.fOk) << c.strFail;
        EXPECT_EQ(r.strFail, c.strFail);
    }
}

TEST_F(CreateTx, KeypoolRanOut)
{
    Fund(50000000);
    {
        LOCK(pwallet->cs_wallet);
        pwallet->setKeyPool.clear();
    }
    // A locked wallet's empty pool gives no change key: encrypt, which locks.
    ASSERT_TRUE(pwallet->EncryptWallet(SecureString("pass")));
    {
        LOCK(pwallet->cs_wallet);
        // Cleared a second time so that the pool is empty whatever encryption put into it. The
        // wallet is locked by now and cannot generate replacements.
        pwallet->setKeyPool.clear();
    }
    CReserveKey reservekey(pwallet.get());
    // Created unsigned, so that the locked spending key plays no part and the missing change key
    // is the reason for the failure.
    const Created c = Create({{scriptForeign, 10000000, false}}, reservekey, -1, nullptr, false);
    EXPECT_FALSE(c.fOk);
    EXPECT_EQ(c.strFail, "Keypool ran out, please call keypoolrefill first");
}

// The given input of 30,000,000 is short of the 55,000,000 to be paid, so funding has to add the
// other coin. The given input stays first and unlocked, because the caller chose it; the added one
// is locked so that another payment does not take it meanwhile.
TEST_F(CreateTx, FundingKeepsGivenInputsFirstAndLocksNewOnes)
{
    const uint256 a = Fund(30000000);
    Fund(40000000);
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(a, 0));
    mtx.vout.emplace_back(50000000, scriptForeign);
    mtx.vout.emplace_back(5000000, scriptForeign);
    CAmount nFee = 0;
    int nChangePos = -1;
    std::string strFail;
    const size_t nPool = pwallet->KeypoolCountKeys();
    // The set {1} names the output that bears the fee, counted in the transaction before change is
    // inserted. The final argument makes funding keep the change key, since no commit follows here
    // that would do it.
    ASSERT_TRUE(pwallet->FundTransaction(mtx, nFee, false, CFeeRate(0), nChangePos, strFail, false, true, {1}, true))
        << strFail;
    ASSERT_EQ(mtx.vin.size(), 2u);
    EXPECT_EQ(mtx.vin[0].prevout, COutPoint(a, 0));
    EXPECT_TRUE(mtx.vin[1].scriptSig.empty());
    {
        LOCK(pwallet->cs_wallet);
        EXPECT_FALSE(pwallet->IsLockedCoin(a, 0));
        EXPECT_TRUE(pwallet->IsLockedCoin(mtx.vin[1].prevout.hash, mtx.vin[1].prevout.n));
    }
    ASSERT_NE(nChangePos, -1);
    ASSERT_EQ(mtx.vout.size(), 3u);
    // The change may land at any of three places and shifts the outputs behind it. The payments
    // are then at 1 and 2 for change at 0, at 0 and 2 for change at 1, and at 0 and 1 for change
    // at 2.
    const int nFirst = nChangePos == 0 ? 1 : 0;
    EXPECT_EQ(mtx.vout[nFirst].nValue, 50000000);
    EXPECT_EQ(mtx.vout[nChangePos == 2 ? 1 : 2].nValue, 5000000 - nFee);
    // Solved for the change this gives 70,000,000 - 55,000,000 = 15,000,000: the fee came out of
    // output 1 and left the change alone.
    EXPECT_EQ(70000000 - (50000000 + 5000000 - nFee + mtx.vout[nChangePos].nValue), nFee);
    // The change key was kept.
    EXPECT_EQ(pwallet->KeypoolCountKeys(), nPool - 1);
}

// A payment of 60,000,000 needs both coins, which gives two parents to notify and 10,000,000 of
// change, so that there is a change key to keep.
TEST_F(CreateTx, CommitLogsStoresKeepsTheKeyAndTellsTheParents)
{
    Fund(30000000);
    Fund(40000000);
    pwallet->SetBroadcastTransactions(false);
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 60000000, false}}, reservekey);
    ASSERT_TRUE(c.fOk) << c.strFail;
    ASSERT_EQ(c.pwtx->tx->vin.size(), 2u);
    ASSERT_NE(c.nChangePos, -1);
    // Taken after creation, when the change key is already reserved and no longer counted. An
    // unchanged count after the commit therefore means that the key did not come back.
    const size_t nPool = pwallet->KeypoolCountKeys();
    // Drops the notices from adding the two coins, so that only those of the commit are compared.
    vNotices.clear();

    CValidationState state;
    bool fOk = false;
    const std::vector<std::string> log =
        test::LogOf([&] { fOk = pwallet->CommitTransaction(*c.pwtx, reservekey, nullptr, state); });
    EXPECT_TRUE(fOk);
    EXPECT_TRUE(state.IsValid());
    const std::string strAddress = CTAVRINAddress(keySpend.GetPubKey().GetID()).ToString();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "KVOR Commitment address***: " + strAddress);
    EXPECT_EQ(log[1], "KVOR Commitment address***: " + strAddress);
    EXPECT_EQ(log[2], "CommitTransaction:");

    const uint256 hash = c.pwtx->GetHash();
    {
        LOCK2(cs_main, mempool.cs);
        EXPECT_FALSE(mempool.exists(hash));
    }
    {
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->mapWallet.count(hash), 1u);
        EXPECT_EQ(pwallet->mapRequestCount.at(hash), 0);
        EXPECT_TRUE(pwallet->IsSpent(vFunding[0], 0));
    }
    // The change key left the pool for good, in memory and in the file.
    EXPECT_EQ(pwallet->KeypoolCountKeys(), nPool);
    // The new payment is announced first with status 0, then the parent of each input with status
    // 1, in input order. Each coin comes from a transaction of its own, so no parent appears
    // twice.
    std::vector<std::string> vExpected{hash.ToString() + " 0"};
    for (const CTxIn& txin : c.pwtx->tx->vin) vExpected.push_back(txin.prevout.hash.ToString() + " 1");
    EXPECT_EQ(vNotices, vExpected);

    // Stored: a fresh wallet on the file reads it.
    pwallet.reset();
    bitdb.Flush(false);
    CWallet reread(strFile);
    bool fFirstRun = false;
    ASSERT_EQ(reread.LoadWallet(fFirstRun), LOAD_OK);
    LOCK(reread.cs_wallet);
    EXPECT_EQ(reread.mapWallet.count(hash), 1u);
    // The erased record of the change key must be missing from the file too; otherwise a restart
    // would hand the same key out again.
    EXPECT_EQ(reread.setKeyPool.size(), nPool);
}

// A refusal by the memory pool does not undo a commit: the call still returns true and the payment
// stays in the wallet. The reason is reported through state and in the log, so a caller that needs
// to know about the broadcast has to look at state.
TEST_F(CreateTx, PoolRefusalIsLoggedAndStillStored)
{
    Fund(30000000);
    pwallet->SetBroadcastTransactions(true);
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 10000000, false}}, reservekey);
    ASSERT_TRUE(c.fOk) << c.strFail;
    CValidationState state;
    bool fOk = false;
    const std::vector<std::string> log =
        test::LogOf([&] { fOk = pwallet->CommitTransaction(*c.pwtx, reservekey, nullptr, state); });
    // Its inputs are nowhere in the chain: the pool cannot take it.
    EXPECT_TRUE(fOk);
    // Built after the commit, because state has no reject reason before it.
    const std::string strLine = "CommitTransaction(): Transaction cannot be broadcast immediately, " + state.GetRejectReason();
    EXPECT_NE(std::find(log.begin(), log.end(), strLine), log.end());
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.count(c.pwtx->GetHash()), 1u);
}

TEST_F(CreateTx, FailedStoreCommitsNothing)
{
    Fund(30000000);
    pwallet->SetBroadcastTransactions(true);
    CReserveKey reservekey(pwallet.get());
    const Created c = Create({{scriptForeign, 10000000, false}}, reservekey);
    ASSERT_TRUE(c.fOk) << c.strFail;
    // Sizes of the three containers that adding a transaction touches. Comparing all of them
    // catches a rollback that removes the wallet entry but leaves its ordering or spend records
    // behind.
    size_t nWallet, nOrdered, nSpends;
    {
        LOCK(pwallet->cs_wallet);
        nWallet = pwallet->mapWallet.size();
        nOrdered = pwallet->wtxOrdered.size();
        nSpends = pwallet->mapTxSpends.size();
    }
    // Fails only writes whose key starts with the serialized string "tx", a length byte of 2 and
    // the two letters; other records, such as those of the key pool, are still written. The size
    // test comes first because the three-byte prefix is read without a further bounds check.
    g_dbWriteFailureHook = [](const char* op, const CDataStream& ssKey) {
        return std::string(op) == "write" && ssKey.size() >= 3 && std::string(ssKey.begin(), ssKey.begin() + 3) == "\x02tx";
    };
    CValidationState state;
    bool fOk = true;
    const std::vector<std::string> log =
        test::LogOf([&] { fOk = pwallet->CommitTransaction(*c.pwtx, reservekey, nullptr, state); });
    g_dbWriteFailureHook = nullptr;
    EXPECT_FALSE(fOk);
    EXPECT_EQ(state.GetRejectReason(), "wallet-write-failed");
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "CommitTransaction: the transaction could not be stored in the wallet file"),
              log.end());
    {
        // Broadcasting is on in this test, so the payment's absence from the pool shows that
        // storing comes before sending: a payment that the file does not hold must not go out.
        LOCK2(cs_main, mempool.cs);
        EXPECT_FALSE(mempool.exists(c.pwtx->GetHash()));
    }
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.size(), nWallet);
    EXPECT_EQ(pwallet->wtxOrdered.size(), nOrdered);
    EXPECT_EQ(pwallet->mapTxSpends.size(), nSpends);
    EXPECT_FALSE(pwallet->IsSpent(vFunding[0], 0));
    std::vector<COutput> vCoins;
    pwallet->AvailableCoins(vCoins);
    // The single coin is offered again, so the payment can be retried without a restart.
    EXPECT_EQ(vCoins.size(), 1u);
}

// The first output is worth 0 and the second 123,456,789, so the expected 1.23456789 appears only
// if index 1 picks the output. The text needs no wallet, hence the null pointer.
TEST(COutputText, ShowsIdIndexDepthAndValue)
{
    CMutableTransaction mtx;
    mtx.vout.emplace_back(0, CScript());
    mtx.vout.emplace_back(123456789, CScript());
    CWalletTx wtx(nullptr, MakeSharedTransaction(std::move(mtx)));
    EXPECT_EQ(COutput(&wtx, 1, 3, true, true).ToString(),
              "COutput(" + wtx.GetHash().ToString() + ", 1, 3) [1.23456789]");
}

} // namespace

namespace {

TEST_F(CreateTx, EncryptedWalletLogsNoSecret)
{
    Fund(30000000);
    ASSERT_TRUE(pwallet->EncryptWallet(SecureString("passphrase")));
    // Encryption leaves the wallet locked, and signing needs the private key, so it is unlocked
    // before the payment is created.
    ASSERT_TRUE(pwallet->Unlock(SecureString("passphrase")));
    pwallet->SetBroadcastTransactions(false);
    std::string strLog;
    bool fOk = false;
    for (const std::string& line : test::LogOf([&] {
             CReserveKey reservekey(pwallet.get());
             const Created c = Create({{scriptForeign, 10000000, false}}, reservekey);
             // Inside the lambda a failed ASSERT leaves only the lambda. fOk then stays false, and
             // the check after the loop reports it.
             ASSERT_TRUE(c.fOk) << c.strFail;
             CValidationState state;
             fOk = pwallet->CommitTransaction(*c.pwtx, reservekey, nullptr, state);
         })) {
        strLog += line + "\n";
    }
    EXPECT_TRUE(fOk);
    // The key is searched for both as raw bytes and as hex, the two forms in which a log line
    // could carry it.
    const std::string strSecret(reinterpret_cast<const char*>(keySpend.begin()), keySpend.size());
    EXPECT_EQ(strLog.find(HexStr(keySpend.begin(), keySpend.end())), std::string::npos);
    EXPECT_EQ(strLog.find(strSecret), std::string::npos);
}

} // namespace
