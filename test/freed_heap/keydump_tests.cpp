// No freed heap block holds a private key, its text or an extended master
// key's text after "dumpwallet" wrote a wallet's keys to a file or
// "importwallet" read them from one: the streams' buffers, the reader's line
// buffer and every text a key line was built in are wiped.
#include "base/datadir.h"
#include "base/fs.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include "freed_block_search.h"
#include "rpc/rpc_env.h"
#include "wallet/wallet_chain_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The texts are searched for by their last 32 characters: a reader may
// overwrite the first character of a line it held.
class FreedHeapKeyDump : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(3);
        {
            CWalletDB create(strFile, "cr+");
        }
        wallet = std::make_unique<CWallet>(strFile);
        pwalletMain = wallet.get();
        RegisterWalletRPCCommands(table);
        test::EndWarmup();
    }

    void TearDown() override
    {
        pwalletMain = nullptr;
        wallet.reset();
        WalletChainTest::TearDown();
    }

    std::string Outcome(const std::string& method, const fs::path& path)
    {
        return test::Outcome([&] { return table.execute(test::Request(method, "[\"" + path.string() + "\"]")); });
    }

    /** Runs the command with the search armed for the needles; its outcome. */
    std::string SearchedOutcome(const std::string& method, const fs::path& path,
                                const std::vector<const unsigned char*>& vNeedles, size_t& nFound)
    {
        FreedBlockSearch search(vNeedles);
        std::string strOutcome = Outcome(method, path);
        search.Stop();
        EXPECT_GT(search.Searched(), 0u);
        nFound = search.Found();
        return strOutcome;
    }
};

TEST_F(FreedHeapKeyDump, DumpWallet)
{
    CKey key;
    key.MakeNewKey(true);
    // The HD master key gives the dump its extended-key line too.
    CPubKey masterPubKey;
    {
        LOCK2(cs_main, wallet->cs_wallet);
        ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
        masterPubKey = wallet->GenerateNewHDMasterKey();
        ASSERT_TRUE(wallet->SetHDMasterKey(masterPubKey));
    }
    CKey masterKey;
    ASSERT_TRUE(wallet->GetKey(masterPubKey.GetID(), masterKey));
    CExtKey masterExtKey;
    masterExtKey.SetMaster(masterKey.begin(), masterKey.size());
    const std::string strSecret = CTAVRINSecret(key).ToString();
    const std::string strExtSecret = CTAVRINExtKey(masterExtKey).ToString();
    ASSERT_GE(strSecret.size(), 32u);
    ASSERT_GE(strExtSecret.size(), 32u);

    const fs::path dump = GetDataDir() / "dump.txt";
    size_t nFound = 0;
    EXPECT_EQ(SearchedOutcome("dumpwallet", dump,
                              {key.begin(), masterKey.begin(),
                               reinterpret_cast<const unsigned char*>(strSecret.data() + strSecret.size() - 32),
                               reinterpret_cast<const unsigned char*>(strExtSecret.data() + strExtSecret.size() - 32)},
                              nFound),
              "null");
    EXPECT_EQ(nFound, 0u);

    // The dump holds both texts, written as they were before.
    std::ifstream in(dump.string());
    const std::string strDump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(strDump.find("\n" + strSecret + " "), std::string::npos);
    EXPECT_NE(strDump.find("\n# extended private masterkey: " + strExtSecret + "\n\n"), std::string::npos);
}

TEST_F(FreedHeapKeyDump, ImportWallet)
{
    CKey key;
    key.MakeNewKey(true);
    const unsigned char seed[32] = {7, 6, 5, 4, 3, 2, 1};
    CExtKey masterExtKey;
    masterExtKey.SetMaster(seed, sizeof(seed));
    const std::string strSecret = CTAVRINSecret(key).ToString();
    const std::string strExtSecret = CTAVRINExtKey(masterExtKey).ToString();
    const fs::path dump = GetDataDir() / "in.txt";
    {
        // The extended key stands in a comment, which the reader passes over;
        // the longer line after it makes the reader's line move.
        std::ofstream out(dump.string());
        out << "# extended private masterkey: " << strExtSecret << "\n\n"
            << std::string(5000, 'x') << "\n"
            << strSecret << " 2017-06-01T12:00:00Z label=a # addr=x\n";
    }
    size_t nFound = 0;
    EXPECT_EQ(SearchedOutcome("importwallet", dump,
                              {key.begin(), reinterpret_cast<const unsigned char*>(strSecret.data() + strSecret.size() - 32),
                               reinterpret_cast<const unsigned char*>(strExtSecret.data() + strExtSecret.size() - 32)},
                              nFound),
              "null");
    EXPECT_EQ(nFound, 0u);
    EXPECT_TRUE(wallet->HaveKey(key.GetPubKey().GetID()));
}

} // namespace
