// Amounts of single transactions: range errors, maturity, spent-ness, the
// received and sent lists, address groupings, address balances and locked coins.
#include "wallet/wallet.h"

#include "script/base58.h"
#include "support/helpers.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks what a wallet reports about amounts when its transactions are put in place by hand. The
// fixture mines a chain and keeps a wallet without a file; NewScript gives that wallet a key and
// returns the script paying it, while ForeignScript pays a key the wallet does not know. Add
// builds a transaction from such scripts, gives it a depth and loads it straight into the wallet.
// The tests then compare credits, balances, lists and groupings with figures worked out from the
// outputs. Amounts are cached, so a test that changes a loaded transaction marks it dirty before
// asking again.
class WalletAmounts : public test::WalletChainTest
{
protected:
    CWallet wallet;
    std::vector<CKey> vKeys;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        // The deepest transaction in these tests is at depth 101, for which 110 blocks leave room.
        Mine(110);
    }

    /** The output script of a new key of the wallet. */
    CScript NewScript()
    {
        CKey key;
        key.MakeNewKey(true);
        LOCK(wallet.cs_wallet);
        EXPECT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
        vKeys.push_back(key);
        return GetScriptForDestination(key.GetPubKey().GetID());
    }

    // The key is dropped on return, so the wallet has no way to recognise the output as its own.
    static CScript ForeignScript()
    {
        CKey key;
        key.MakeNewKey(true);
        return GetScriptForDestination(key.GetPubKey().GetID());
    }

    static CTxDestination DestOf(const CScript& script)
    {
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(script, dest));
        return dest;
    }

    /** A transaction of the inputs and outputs into the wallet at the depth. */
    const CWalletTx& Add(const std::vector<COutPoint>& vin, const std::vector<CTxOut>& vout, int nDepth = 1,
                         bool fAbandoned = false)
    {
        // Counts across calls, so two receipts differ in the coin they spend and neither conflict
        // with each other nor end up with the same hash.
        static int nUnique = 0;
        CMutableTransaction mtx;
        for (const COutPoint& prevout : vin) mtx.vin.emplace_back(prevout, CScript() << OP_1);
        // A receipt spends a foreign coin.
        if (vin.empty()) mtx.vin.emplace_back(COutPoint(uint256S("f00d"), nUnique++));
        mtx.vout = vout;
        CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
        SetDepth(wtx, nDepth);
        // The mark is set before loading, so the entry in the wallet starts out abandoned.
        if (fAbandoned) wtx.setAbandoned();
        const uint256 hash = wtx.GetHash();
        LOCK(wallet.cs_wallet);
        wallet.LoadToWallet(wtx);
        // Refers to the entry in mapWallet, not to the local wtx. A caller that erases the entry
        // must copy what it needs, such as the hash, beforehand.
        return wallet.mapWallet.at(hash);
    }

    // Returns the message of a std::runtime_error thrown by f, or an empty string when f returns
    // normally. Another kind of exception passes through and fails the test.
    static std::string ErrorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(WalletAmounts, CreditRangeErrors)
{
    const CScript script = NewScript();
    struct Case {
        std::vector<CAmount> vValues;
        std::string strError;
    };
    // The limit itself is allowed, and a zero output on top of it too. In the last row each output
    // is in range by itself, so the error can come only from the sum, which is twice the limit.
    const std::vector<Case> vCases = {
        {{-1}, "GetCredit: value out of range"},
        {{MONEY_LIMIT + 1}, "GetCredit: value out of range"},
        {{MONEY_LIMIT}, ""},
        {{MONEY_LIMIT, 0}, ""},
        {{MONEY_LIMIT, MONEY_LIMIT}, "GetCredit: value out of range"},
    };
    for (const Case& c : vCases) {
        CMutableTransaction mtx;
        for (const CAmount nValue : c.vValues) mtx.vout.emplace_back(nValue, script);
        const CTransaction tx(mtx);
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(ErrorOf([&] { wallet.GetCredit(tx, SPENDABLE); }), c.strError) << c.vValues.size();
        // The overloads for a single output know nothing of a sum, so they are compared only where
        // the transaction has one output. GetChange reports the same range error under its own
        // name.
        if (c.vValues.size() == 1) {
            EXPECT_EQ(ErrorOf([&] { wallet.GetCredit(tx.vout[0], SPENDABLE); }), c.strError);
            EXPECT_EQ(ErrorOf([&] { wallet.GetChange(tx.vout[0]); }),
                      c.strError.empty() ? "" : "GetChange: value out of range");
        }
    }
}

TEST_F(WalletAmounts, CoinbaseMaturesAtDepth101)
{
    CMutableTransaction mtx;
    // A single input with a null prevout is what makes the transaction a coinbase.
    mtx.vin.emplace_back(COutPoint(), CScript() << 7 << OP_0);
    mtx.vout.emplace_back(50 * PELLARDS_PER_COIN, NewScript());
    CWalletTx wtxIn(&wallet, MakeSharedTransaction(std::move(mtx)));
    LOCK2(cs_main, wallet.cs_wallet);
    wallet.LoadToWallet(wtxIn);
    // The depth has to change on the wallet's own entry, since GetBalance and GetImmatureBalance
    // do not look at wtxIn.
    CWalletTx& wtx = wallet.mapWallet.at(wtxIn.GetHash());
    struct Case {
        int nDepth;
        CAmount nCredit, nImmature, nAvailable, nBalance, nImmatureBalance;
    };
    const CAmount v = 50 * PELLARDS_PER_COIN;
    // The whole value changes sides in one step: at depth 100 it is still one block short and
    // counts as immature, at 101 it becomes credit, available credit and balance.
    for (const Case& c : {Case{50, 0, v, 0, 0, v}, Case{100, 0, v, 0, 0, v}, Case{101, v, 0, v, v, 0}}) {
        SetDepth(wtx, c.nDepth);
        // Drops the amounts cached at the previous depth; the getters could otherwise answer with
        // the row before.
        wtx.MarkDirty();
        EXPECT_EQ(wtx.GetCredit(SPENDABLE), c.nCredit) << c.nDepth;
        EXPECT_EQ(wtx.GetImmatureCredit(), c.nImmature) << c.nDepth;
        EXPECT_EQ(wtx.GetAvailableCredit(), c.nAvailable) << c.nDepth;
        EXPECT_EQ(wallet.GetBalance(), c.nBalance) << c.nDepth;
        EXPECT_EQ(wallet.GetImmatureBalance(), c.nImmatureBalance) << c.nDepth;
    }
}

// An output counts as spent while its spender is confirmed or waiting at depth 0. An abandoned,
// conflicted or removed spender frees it again.
TEST_F(WalletAmounts, SpentOnlyByLiveSpenders)
{
    // This parent gets no spender and is checked after the loop, as the plain unspent case.
    const CWalletTx& parent = Add({}, {CTxOut(1000, NewScript()), CTxOut(2000, NewScript())});
    const uint256 hash = parent.GetHash();
    struct Case {
        const char* pszSpender;
        int nDepth;
        bool fAbandoned, fRemoved, fSpent;
    };
    const std::vector<Case> vCases = {
        {"confirmed", 3, false, false, true},
        {"unconfirmed", 0, false, false, true},
        {"abandoned", 0, true, false, false},
        {"conflicted", -2, false, false, false},
        {"removed", 3, false, true, false},
    };
    for (uint32_t n = 0; n < vCases.size(); n++) {
        const Case& c = vCases[n];
        // Each row has its own parent, so a spender from an earlier row cannot decide the result.
        const CWalletTx& parentOut = Add({}, {CTxOut(1000 + n, NewScript())});
        const uint256 hashParent = parentOut.GetHash();
        const CWalletTx& spender = Add({COutPoint(hashParent, 0)}, {CTxOut(500, ForeignScript())}, c.nDepth, c.fAbandoned);
        LOCK2(cs_main, wallet.cs_wallet);
        if (c.fRemoved) {
            // The hash is copied because spender refers to the very entry that is erased below.
            const uint256 hashSpender = spender.GetHash();
            for (auto it = wallet.wtxOrdered.begin(); it != wallet.wtxOrdered.end(); ++it) {
                if (it->second.first == &spender) {
                    // wtxOrdered holds pointers to the entries of mapWallet, so its item goes
                    // first; in the other order it would be left pointing at a destroyed
                    // transaction. The erase invalidates the iterator, hence the break.
                    wallet.wtxOrdered.erase(it);
                    break;
                }
            }
            wallet.mapWallet.erase(hashSpender);
        }
        EXPECT_EQ(wallet.IsSpent(hashParent, 0), c.fSpent) << c.pszSpender;
    }
    LOCK2(cs_main, wallet.cs_wallet);
    EXPECT_FALSE(wallet.IsSpent(hash, 0));
}

TEST_F(WalletAmounts, BalanceCountsLiveSpendersWithFewOrAllCachesCold)
{
    // Enough other receipts that one cold transaction has its spenders looked
    // up alone, while a wallet gone cold gathers every spend in one walk.
    CAmount nExpected = 0;
    for (int i = 0; i < 40; i++) {
        Add({}, {CTxOut(10 + i, NewScript())});
        // The 40 receipts add 400 + 780 = 1180 to the expected balance.
        nExpected += 10 + i;
    }
    struct Case {
        const char* pszSpender;
        int nDepth;
        bool fAbandoned, fRemoved, fSpent;
    };
    const std::vector<Case> vCases = {
        {"confirmed", 3, false, false, true},
        {"unconfirmed", 0, false, false, true},
        {"abandoned", 0, true, false, false},
        {"conflicted", -2, false, false, false},
        {"removed", 3, false, true, false},
    };
    std::vector<uint256> vParents;
    for (uint32_t n = 0; n < vCases.size(); n++) {
        const Case& c = vCases[n];
        vParents.push_back(Add({}, {CTxOut(1000 + n, NewScript()), CTxOut(2000 + n, NewScript())}).GetHash());
        // Output 1 has no spender and counts in each row, output 0 only where the row leaves it
        // unspent. The spenders pay a foreign script and add nothing. The second outputs give
        // 10010 and the three freed first outputs 1002 + 1003 + 1004 = 3009, so the final balance
        // is 1180 + 10010 + 3009 = 14199.
        nExpected += 2000 + n + (c.fSpent ? 0 : 1000 + n);
        const CWalletTx& spender =
            Add({COutPoint(vParents.back(), 0)}, {CTxOut(500, ForeignScript())}, c.nDepth, c.fAbandoned);
        if (c.fRemoved) {
            LOCK(wallet.cs_wallet);
            const uint256 hashSpender = spender.GetHash();
            for (auto it = wallet.wtxOrdered.begin(); it != wallet.wtxOrdered.end(); ++it) {
                if (it->second.first == &spender) {
                    wallet.wtxOrdered.erase(it);
                    break;
                }
            }
            wallet.mapWallet.erase(hashSpender);
        }
    }
    LOCK2(cs_main, wallet.cs_wallet);
    // First the whole wallet is cold; in the loop below only one parent is, while the rest answer
    // from their caches. Both ways must give the same sum.
    wallet.MarkDirty();
    EXPECT_EQ(wallet.GetBalance(), nExpected);
    for (size_t n = 0; n < vParents.size(); n++) {
        wallet.mapWallet.at(vParents[n]).MarkDirty();
        EXPECT_EQ(wallet.GetBalance(), nExpected) << vCases[n].pszSpender;
    }
}

TEST_F(WalletAmounts, OnlyFinalTransactionsAreTrusted)
{
    uint32_t nNextHeight;
    {
        LOCK(cs_main);
        // Finality is judged for the next block: with a tip at height 110, a lock time of 110 is
        // below 111 and has been reached, while 111 has not.
        nNextHeight = chainActive.Height() + 1;
    }
    struct Case {
        const char* pszName;
        uint32_t nLockTime, nSequence;
        bool fTrusted;
    };
    // A lock time ahead does not matter once the inputs have the maximum sequence number. The last
    // row's value is large enough to be read as a time instead of a height.
    const std::vector<Case> vCases = {
        {"no lock time", 0, 0, true},
        {"height reached", nNextHeight - 1, 0, true},
        {"height ahead", nNextHeight, 0, false},
        {"height ahead, final inputs", nNextHeight, CTxIn::SEQUENCE_MAX, true},
        {"time ahead", 4000000000u, 0, false},
    };
    for (uint32_t n = 0; n < vCases.size(); n++) {
        const Case& c = vCases[n];
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256S("beef"), n), CScript(), c.nSequence);
        mtx.vout.emplace_back(1000, NewScript());
        mtx.nLockTime = c.nLockTime;
        CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
        // With one confirmation in each row, only finality can decide the outcome.
        SetDepth(wtx, 1);
        LOCK2(cs_main, wallet.cs_wallet);
        EXPECT_EQ(wtx.IsTrusted(), c.fTrusted) << c.pszName;
    }
}

TEST_F(WalletAmounts, ReceivedAndSentLists)
{
    const CScript scriptFrom = NewScript();
    const CScript scriptChange = NewScript();
    const CScript scriptLabelled = NewScript();
    const CScript scriptForeign = ForeignScript();
    const CScript scriptNonStandard = CScript() << OP_2 << OP_ADD;
    // The address book entry is what sets this output apart from change. The result is not
    // checked, since a wallet without a file returns false although it keeps the label.
    wallet.SetAddressBook(DestOf(scriptLabelled), "savings", "receive");

    const CWalletTx& funding = Add({}, {CTxOut(100000, scriptFrom), CTxOut(100000, scriptFrom)});
    const uint256 hashFunding = funding.GetHash();
    struct Case {
        const char* pszName;
        std::vector<CTxOut> vout;
        size_t nSent, nReceived, nLogLines;
    };
    // Change, an own output without an address book entry, appears in neither list. The labelled
    // own address appears in both. OP_RETURN and the non-standard script are listed as sent
    // without a destination, but only the latter is logged.
    const std::vector<Case> vCases = {
        {"payment with change", {CTxOut(60000, scriptForeign), CTxOut(39000, scriptChange)}, 1, 0, 0},
        {"to a labelled own address", {CTxOut(99000, scriptLabelled)}, 1, 1, 0},
        {"OP_RETURN", {CTxOut(0, CScript() << OP_RETURN << 1), CTxOut(99000, scriptChange)}, 1, 0, 0},
        {"non-standard", {CTxOut(99000, scriptNonStandard)}, 1, 0, 1},
    };
    uint32_t n = 0;
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // The rows take the two funding outputs in turn, so rows 0 and 2 spend the same coin, as
        // do rows 1 and 3. Each input is worth 100000 and each row pays out 99000, which makes the
        // fee 1000.
        const CWalletTx& wtx = Add({COutPoint(hashFunding, n++ % 2)}, c.vout);
        std::list<COutputEntry> listReceived, listSent;
        CAmount nFee = -1;
        std::string strAccount;
        LOCK2(cs_main, wallet.cs_wallet);
        // The second call passes the lists already filled; the sizes checked afterwards show that
        // GetAmounts replaces their contents and does not append.
        for (int nCall = 0; nCall < 2; nCall++) {
            const std::vector<std::string> vLog =
                test::LogOf([&] { wtx.GetAmounts(listReceived, listSent, nFee, strAccount, SPENDABLE); });
            ASSERT_EQ(vLog.size(), c.nLogLines);
            if (c.nLogLines) {
                EXPECT_EQ(vLog[0], "CWalletTx::GetAmounts: Unknown transaction type found, txid " +
                                       wtx.GetHash().ToString());
            }
        }
        EXPECT_EQ(nFee, 100000 - wtx.tx->GetValueOut());
        ASSERT_EQ(listSent.size(), c.nSent);
        EXPECT_EQ(listReceived.size(), c.nReceived);
        const CTxOut& out = c.vout[0];
        EXPECT_EQ(listSent.front().amount, out.nValue);
        EXPECT_EQ(listSent.front().vout, 0);
        CTxDestination dest;
        if (ExtractDestination(out.scriptPubKey, dest)) {
            EXPECT_TRUE(listSent.front().destination == dest);
        } else {
            EXPECT_TRUE(boost::get<CNoDestination>(&listSent.front().destination) != nullptr);
        }
        if (c.nReceived) EXPECT_TRUE(listReceived.front().destination == DestOf(scriptLabelled));
    }
}

TEST_F(WalletAmounts, GroupingsAndAddressBalances)
{
    const CScript a = NewScript(), b = NewScript(), c = NewScript(), d = NewScript(), e = NewScript();
    const uint256 hashA = Add({}, {CTxOut(1000, a)}).GetHash();
    const uint256 hashB = Add({}, {CTxOut(2000, b)}).GetHash();
    // Spending a and b together joins their addresses, and the change to c joins that group. The
    // next transaction spends c with d, which brings in d as well. Only e, not spent with
    // anything, stays alone.
    const uint256 hashAB = Add({COutPoint(hashA, 0), COutPoint(hashB, 0)}, {CTxOut(1500, ForeignScript()), CTxOut(1400, c)}).GetHash();
    const uint256 hashD = Add({}, {CTxOut(4000, d)}).GetHash();
    Add({COutPoint(hashAB, 1), COutPoint(hashD, 0)}, {CTxOut(5000, ForeignScript())});
    Add({}, {CTxOut(7000, e)});

    LOCK2(cs_main, wallet.cs_wallet);
    const std::set<std::set<CTxDestination>> expected = {{DestOf(a), DestOf(b), DestOf(c), DestOf(d)}, {DestOf(e)}};
    EXPECT_TRUE(wallet.GetAddressGroupings() == expected);

    const std::map<CTxDestination, CAmount> balances = wallet.GetAddressBalances();
    // An address whose coins are spent is still listed, with a balance of zero; foreign addresses
    // are absent.
    const std::map<CTxDestination, CAmount> expectedBalances = {
        {DestOf(a), 0}, {DestOf(b), 0}, {DestOf(c), 0}, {DestOf(d), 0}, {DestOf(e), 7000}};
    EXPECT_TRUE(balances == expectedBalances);
}

// What is not in the active chain counts in no balance: a payment from
// another wallet waiting in the pool, and a coinbase whose block went.
TEST_F(WalletAmounts, OffTheChainCountsNowhere)
{
    const CScript a = NewScript();
    const uint256 hash = Add({}, {CTxOut(1000, a)}, 0).GetHash();
    AddToPool(wallet.mapWallet.at(hash).tx);
    {
        LOCK2(cs_main, wallet.cs_wallet);
        // The index operator gives 0 for an address that is absent as well, so this checks only
        // that nothing is counted.
        EXPECT_EQ(wallet.GetAddressBalances()[DestOf(a)], 0);
        CWalletTx& wtx = wallet.mapWallet.at(hash);
        // The same payment counts in full after one confirmation, so it was the missing block that
        // kept it out.
        SetDepth(wtx, 1);
        wtx.MarkDirty();
        EXPECT_EQ(wallet.GetAddressBalances()[DestOf(a)], 1000);
    }

    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(), CScript() << 8 << OP_0);
    mtx.vout.emplace_back(50 * PELLARDS_PER_COIN, NewScript());
    CWalletTx wtxIn(&wallet, MakeSharedTransaction(std::move(mtx)));
    SetDepth(wtxIn, 50);
    LOCK2(cs_main, wallet.cs_wallet);
    wallet.LoadToWallet(wtxIn);
    const CWalletTx& coinbase = wallet.mapWallet.at(wtxIn.GetHash());
    EXPECT_EQ(wallet.GetImmatureBalance(), 50 * PELLARDS_PER_COIN);
    CBlockIndex* const pindexTip = chainActive.Tip();
    // At depth 50 the coinbase is in the block at tip height - 49. The new tip at height - 50 is
    // the block just below, so the coinbase is no longer in the active chain. The caches are not
    // marked dirty here: the immature balance has to follow the chain by itself.
    chainActive.SetTip(chainActive[chainActive.Height() - 50]);
    EXPECT_EQ(coinbase.GetDepthInMainChain(), 0);
    EXPECT_EQ(wallet.GetImmatureBalance(), 0);
    // chainActive is global, so the tip is put back before the fixture is torn down.
    chainActive.SetTip(pindexTip);
}

TEST_F(WalletAmounts, LockedCoins)
{
    const COutPoint out(uint256S("abc"), 1);
    // Starts with an unrelated outpoint to show that ListLockedCoins appends and leaves existing
    // elements alone.
    std::vector<COutPoint> vLocked{COutPoint(uint256S("def"), 0)};
    wallet.ListLockedCoins(vLocked);
    EXPECT_EQ(vLocked.size(), 1u);

    wallet.LockCoin(out);
    // Locking twice has no further effect: the coin is listed once below, and a single UnlockCoin
    // frees it.
    wallet.LockCoin(out);
    wallet.LockCoin(COutPoint(uint256S("abc"), 0));
    EXPECT_TRUE(wallet.IsLockedCoin(out.hash, 1));
    wallet.ListLockedCoins(vLocked);
    // The list is ordered by outpoint and not by time of locking: output 0 was locked last but
    // comes before output 1.
    EXPECT_EQ(vLocked, (std::vector<COutPoint>{COutPoint(uint256S("def"), 0), COutPoint(uint256S("abc"), 0), out}));
    wallet.UnlockCoin(out);
    EXPECT_FALSE(wallet.IsLockedCoin(out.hash, 1));
    EXPECT_TRUE(wallet.IsLockedCoin(out.hash, 0));
    wallet.UnlockAllCoins();
    EXPECT_FALSE(wallet.IsLockedCoin(out.hash, 0));
}

} // namespace
