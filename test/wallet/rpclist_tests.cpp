// The transaction listings in-process, where the test sets what a node cannot
// show from outside: metadata keys that bear the names of the listing's own
// keys, and windows whose count and skip add up beyond 32 bits.
#include "rpc/server.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "rpc/rpc_env.h"
#include "wallet_chain_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The fixture fills a new wallet with five confirmed payments to a single unlabelled address, and
// each test reads them back by running wallet commands through the RPC table. SetUp must add the
// key and payments before it publishes the wallet in pwalletMain, which the commands work on. The
// payments differ in amount, so a test can tell from the amounts alone which lines a listing
// returned and in what order.
class ListingCommands : public test::WalletChainTest
{
protected:
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;
    std::vector<uint256> vTxids;
    std::string strAddress;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(10);
        {
            // The inner scope closes this handle, which creates the file, before the wallet is
            // built on the same name.
            CWalletDB create("wallet.dat", "cr+");
        }
        wallet = std::make_unique<CWallet>("wallet.dat");
        CKey key;
        key.MakeNewKey(true);
        const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
        strAddress = CTAVRINAddress(key.GetPubKey().GetID()).ToString();
        {
            LOCK2(cs_main, wallet->cs_wallet);
            ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
            // Five payments to the wallet, one receive line each.
            for (int i = 0; i < 5; i++) {
                CMutableTransaction mtx;
                // The made-up previous outputs (fa0 to fa4) differ, so no two payments conflict,
                // and none belongs to the wallet, so each counts as received only.
                mtx.vin.emplace_back(COutPoint(uint256S("fa" + std::to_string(i)), 0), CScript() << OP_1);
                // The outputs pay 1, 2, 3, 4 and 5 coins, 15 in total.
                mtx.vout.emplace_back((i + 1) * PELLARDS_PER_COIN, script);
                CWalletTx wtx(wallet.get(), MakeSharedTransaction(std::move(mtx)));
                SetDepth(wtx, 6);
                // Only the oldest payment carries metadata; the tests reach it as vTxids[0] or by
                // skipping the four newer lines.
                if (i == 0) {
                    wtx.mapValue["comment"] = "c";
                    wtx.mapValue["confirmations"] = "metadata";
                    wtx.mapValue["txid"] = "metadata too";
                }
                vTxids.push_back(wtx.GetHash());
                ASSERT_TRUE(wallet->AddToWallet(wtx, false));
            }
        }
        pwalletMain = wallet.get();
        RegisterWalletRPCCommands(table);
        test::EndWarmup();
    }

    void TearDown() override
    {
        // The global is a plain pointer to what the unique_ptr owns, so it is cleared before the
        // wallet is destroyed.
        pwalletMain = nullptr;
        wallet.reset();
        WalletChainTest::TearDown();
    }

    UniValue Execute(const std::string& method, const std::string& params)
    {
        return table.execute(test::Request(method, params));
    }

    /** The amounts of a listing, oldest line first. */
    std::vector<std::string> Amounts(const UniValue& lines)
    {
        std::vector<std::string> vAmounts;
        // getValStr gives the number's text as written, so the comparison covers all eight
        // decimals without floating point.
        for (const UniValue& line : lines.getValues()) vAmounts.push_back(find_value(line, "amount").getValStr());
        return vAmounts;
    }
};

TEST_F(ListingCommands, MetadataKeysFollowTheOwnKeysAndNeverReplaceThem)
{
    const std::string strTxid = vTxids[0].GetHex();
    const UniValue tx = Execute("gettransaction", "[\"" + strTxid + "\"]");
    // "confirmations" and "txid" each appear twice: the command's own at positions 1 and 5, the
    // metadata at 11 and 12. The values are checked by position because a lookup by name cannot
    // tell the two apart.
    const std::vector<std::string> vExpected = {"amount", "confirmations", "blockhash", "blockindex", "blocktime",
                                                "txid", "walletconflicts", "time", "timereceived",
                                                "bip125-replaceable", "comment", "confirmations", "txid", "details",
                                                "hex"};
    EXPECT_EQ(tx.getKeys(), vExpected);
    EXPECT_EQ(tx.getValues()[1].get_int(), 6);
    EXPECT_EQ(tx.getValues()[5].get_str(), strTxid);
    EXPECT_EQ(tx.getValues()[11].get_str(), "metadata");
    EXPECT_EQ(tx.getValues()[12].get_str(), "metadata too");

    // The long form of a line carries them the same way.
    const UniValue lines = Execute("listtransactions", "[\"*\", 1, 4]");
    // Skipping four drops the payments of 5, 4, 3 and 2 coins and leaves the one with metadata.
    // This must hold before lines[0] is read.
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> vKeys = lines[0].getKeys();
    // Without three keys, end() - 3 below would point before the start of the vector.
    ASSERT_GE(vKeys.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(vKeys.end() - 3, vKeys.end()),
              (std::vector<std::string>{"comment", "confirmations", "txid"}));
}

TEST_F(ListingCommands, WindowsBeyondThirtyTwoBitsDoNotWrap)
{
    const std::vector<std::string> vAll = {"1.00000000", "2.00000000", "3.00000000", "4.00000000", "5.00000000"};
    struct Case {
        std::string strParams;
        std::vector<std::string> vAmounts;
    };
    // Skip counts from the newest line, then count takes older ones, and the result is oldest
    // first: count 2, skip 1 passes over 5 and takes 4 and 3, listed as 3, 4. The largest count
    // with skip 1 already adds up to 2147483648, one more than a signed 32-bit integer holds.
    const std::vector<Case> vCases = {
        {"[\"*\", 2147483647, 0]", vAll},
        {"[\"*\", 2147483647, 1]", {"1.00000000", "2.00000000", "3.00000000", "4.00000000"}},
        {"[\"*\", 1, 2147483647]", {}},
        {"[\"*\", 2147483647, 2147483647]", {}},
        {"[\"*\", 2, 1]", {"3.00000000", "4.00000000"}},
        {"[\"*\", 10, 4]", {"1.00000000"}},
        {"[\"*\", 0, 0]", {}},
        {"[\"\", 2147483647, 3]", {"1.00000000", "2.00000000"}},
        {"[\"nobody\", 2147483647, 0]", {}},
    };
    for (const Case& c : vCases) {
        EXPECT_EQ(Amounts(Execute("listtransactions", c.strParams)), c.vAmounts) << c.strParams;
    }
}

TEST_F(ListingCommands, AccountsOfReceivingOnlyWalletNameOnlyTheLabels)
{
    EXPECT_EQ(Execute("listaccounts", "[0]").write(), "{\"\":15.00000000}");
    // The label belongs to the address, so setting it moves the five earlier receipts from "" to
    // "k" as well.
    EXPECT_TRUE(Execute("setaccount", "[\"" + strAddress + "\", \"k\"]").isNull());
    // No transaction spent wallet coins, so no sending account appears.
    EXPECT_EQ(Execute("listaccounts", "[0]").write(), "{\"k\":15.00000000}");
    EXPECT_EQ(Execute("listtransactions", "[\"k\"]").size(), 5u);
    EXPECT_EQ(Execute("listtransactions", "[\"\"]").size(), 0u);
}

} // namespace
