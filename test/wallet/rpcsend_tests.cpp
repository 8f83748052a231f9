// The sending commands in-process, where the test controls what a node
// cannot show from outside: no connection manager, a wallet file whose
// transaction write fails, and a memory pool that refuses the payment.
#include "init/init.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include "rpc/rpc_env.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs sendtoaddress and sendmany through an RPC table inside the test process and compares the
// result, flattened to one string, with what the wallet and the memory pool then hold. SetUp fills
// a wallet with three coins of 10 each and publishes it through the global pwalletMain. The tests
// then vary the broadcast flag, g_connman and the failing record writes. These globals outlive a
// test, so TearDown has to clear them.
class SendCommands : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;
    std::string strPayee;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(10);
        {
            // "cr+" creates the file, and the inner scope closes this handle before the wallet is
            // built on it.
            CWalletDB create(strFile, "cr+");
        }
        wallet = std::make_unique<CWallet>(strFile);
        CKey key, keyPayee;
        key.MakeNewKey(true);
        keyPayee.MakeNewKey(true);
        // The payee's key is never added to the wallet, so each send pays an outside address.
        strPayee = CTAVRINAddress(keyPayee.GetPubKey().GetID()).ToString();
        const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
        {
            LOCK2(cs_main, wallet->cs_wallet);
            ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
            ASSERT_TRUE(wallet->NewKeyPool());
            // Confirmed coins whose inputs the chain does not know: the
            // memory pool refuses every spend of them.
            for (int i = 0; i < 3; i++) {
                CMutableTransaction mtx;
                // The index gives each coin its own input (fb0, fb1, fb2). With equal inputs the
                // three transactions would share one hash and take a single place in mapWallet.
                mtx.vin.emplace_back(COutPoint(uint256S("fb" + std::to_string(i)), 0), CScript() << OP_1);
                mtx.vout.emplace_back(10 * PELLARDS_PER_COIN, script);
                CWalletTx wtx(wallet.get(), MakeSharedTransaction(std::move(mtx)));
                SetDepth(wtx, 6);
                ASSERT_TRUE(wallet->AddToWallet(wtx, false));
            }
        }
        pwalletMain = wallet.get();
        RegisterWalletRPCCommands(table);
        test::EndWarmup();
    }

    void TearDown() override
    {
        g_connman.reset();
        // Cleared before the wallet is destroyed, as this raw pointer does not own it and would
        // dangle.
        pwalletMain = nullptr;
        wallet.reset();
        mempool.clear();
        WalletChainTest::TearDown();
    }

    std::string Outcome(const std::string& method, const std::string& params)
    {
        return test::Outcome([&] { return table.execute(test::Request(method, params)); });
    }
};

TEST_F(SendCommands, BroadcastingWithoutNetworkingIsRefusedAndWithoutBroadcastingPays)
{
    // SetUp creates no g_connman, so with broadcasting on both commands stop at the networking
    // check.
    wallet->SetBroadcastTransactions(true);
    const std::string strP2P = "error -31 Error: Peer-to-peer functionality missing or disabled";
    EXPECT_EQ(Outcome("sendtoaddress", "[\"" + strPayee + "\", 1]"), strP2P);
    EXPECT_EQ(Outcome("sendmany", "[\"\", {\"" + strPayee + "\": 1}]"), strP2P);
    // sendmany refuses before it reads a parameter.
    EXPECT_EQ(Outcome("sendmany", "[\"*\", 5]"), strP2P);
    // Just the three coins from SetUp: the refused calls added nothing.
    EXPECT_EQ(wallet->mapWallet.size(), 3u);

    wallet->SetBroadcastTransactions(false);
    const std::string strTxid = Outcome("sendtoaddress", "[\"" + strPayee + "\", 1]");
    // A transaction id is 64 hex digits; a string of another length is printed as the failure
    // text.
    ASSERT_EQ(strTxid.size(), 64u) << strTxid;
    const std::string strTxid2 = Outcome("sendmany", "[\"\", {\"" + strPayee + "\": 1}]");
    ASSERT_EQ(strTxid2.size(), 64u) << strTxid2;
    EXPECT_EQ(wallet->mapWallet.count(uint256S(strTxid)), 1u);
    EXPECT_EQ(wallet->mapWallet.count(uint256S(strTxid2)), 1u);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(SendCommands, APoolRefusalIsNoErrorButAFailedWriteIs)
{
    wallet->SetBroadcastTransactions(true);
    // The object's existence is enough to pass the networking check; the test never starts it.
    g_connman = std::make_unique<CConnman>(1, 2);
    const std::string strTxid = Outcome("sendtoaddress", "[\"" + strPayee + "\", 1]");
    ASSERT_EQ(strTxid.size(), 64u) << strTxid;
    // The payment stays in the wallet and its id is returned although the pool did not take it.
    EXPECT_EQ(wallet->mapWallet.count(uint256S(strTxid)), 1u);
    EXPECT_EQ(mempool.size(), 0u);

    // Declared after the first payment, so that one was stored; "tx" writes fail from here to the
    // end of the test.
    test::ScopedFailingRecord failing("tx");
    EXPECT_EQ(Outcome("sendtoaddress", "[\"" + strPayee + "\", 1]"),
              "error -4 Error: The transaction was rejected! Reason given: wallet-write-failed");
    EXPECT_EQ(Outcome("sendmany", "[\"\", {\"" + strPayee + "\": 1}]"),
              "error -4 Transaction commit failed:: wallet-write-failed");
    // Three coins plus the first payment make 4, so neither failed send left an entry behind.
    EXPECT_EQ(wallet->mapWallet.size(), 4u);
    EXPECT_EQ(mempool.size(), 0u);
}

} // namespace
