// The rescan over genchain's blocks with a wallet key, on a chain of 1,160
// builder blocks stored and connected here: the payment at height 1,000 and
// its spend at 1,150 are found where they are, a damaged block breaks the
// scanned run, and blocks made long before the first key are not read.
#include "wallet/wallet.h"

#include "base/utiltime.h"
#include "storage/blockstore.h"

#include "tools/genchain.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

class WalletRescan : public test::WalletChainTest
{
protected:
    CKey key;
    std::unique_ptr<CWallet> pwallet;
    uint256 hashPayment, hashSpend;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        key.MakeNewKey(true);

        test::GenChainBlocks blocks(1160);
        blocks.SetWalletKey(key);
        while (blocks.NextHeight() <= 1160) {
            const int h = blocks.NextHeight();
            const CBlock block = std::get<CBlock>(blocks.Next());
            Connect(block);
            if (h == 1000) hashPayment = block.vtx[0]->GetHash();
            if (h == 1150) hashSpend = block.vtx.back()->GetHash();
        }
        pwallet = std::make_unique<CWallet>();
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
        pwallet->nTimeFirstKey = 1;
    }

    void TearDown() override
    {
        pwallet.reset();
        WalletChainTest::TearDown();
    }

    static CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    /** The wallet's transactions: id -> (block height, position). */
    std::map<uint256, std::pair<int, int>> Found()
    {
        std::map<uint256, std::pair<int, int>> found;
        LOCK(cs_main);
        for (const auto& item : pwallet->mapWallet) {
            found[item.first] = {mapBlockIndex.at(item.second.hashBlock)->nHeight, item.second.nIndex};
        }
        return found;
    }
};

TEST_F(WalletRescan, FindsThePaymentAndItsSpend)
{
    std::vector<int> vProgress;
    pwallet->ShowProgress.connect([&](const std::string& title, int n) {
        EXPECT_EQ(title, "Rescanning...");
        vProgress.push_back(n);
    });
    EXPECT_EQ(pwallet->ScanForWalletTransactions(At(1)), At(1));
    const std::map<uint256, std::pair<int, int>> expected = {{hashPayment, {1000, 0}}, {hashSpend, {1150, 1}}};
    EXPECT_EQ(Found(), expected);
    ASSERT_GE(vProgress.size(), 2u);
    EXPECT_EQ(vProgress.front(), 0);
    EXPECT_EQ(vProgress.back(), 100);
}

TEST_F(WalletRescan, DamagedBlockBreaksTheRun)
{
    // The header of block 500 in its file no longer matches its index entry.
    CBlockIndex* pindex500 = At(500);
    FILE* file = OpenBlockFile(pindex500->GetBlockPos());
    ASSERT_NE(file, nullptr);
    const unsigned char garbage[8] = {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(std::fwrite(garbage, 1, sizeof(garbage), file), sizeof(garbage));
    std::fclose(file);

    EXPECT_EQ(pwallet->ScanForWalletTransactions(At(1)), At(501));
    EXPECT_EQ(Found().size(), 2u);
}

TEST_F(WalletRescan, BlocksBeforeTheFirstKeyAreNotRead)
{
    // The first key is two hours and one second younger than block 1,001.
    pwallet->nTimeFirstKey = At(1001)->GetBlockTime() + 7201;
    EXPECT_EQ(pwallet->ScanForWalletTransactions(At(1)), At(1002));
    // Without the payment the spend is not the wallet's either.
    EXPECT_TRUE(Found().empty());
}

TEST_F(WalletRescan, LongRescansReportWhereTheyAre)
{
    // A minute passes while the rescan shows its start, then the clock stands.
    int64_t nNow = 1700000000;
    SetMockTime(nNow);
    pwallet->ShowProgress.connect([&](const std::string&, int n) {
        if (n == 0) SetMockTime(nNow += 61);
    });
    std::vector<std::string> vLines;
    for (const std::string& line : test::LogOf([&] { pwallet->ScanForWalletTransactions(At(1)); })) {
        if (line.compare(0, 17, "Still rescanning.") == 0) vLines.push_back(line.substr(0, line.find(" Progress=")));
    }
    // Once, at the block after the first: the minute counts from the report.
    EXPECT_EQ(vLines, std::vector<std::string>{"Still rescanning. At block 2."});
}

} // namespace
