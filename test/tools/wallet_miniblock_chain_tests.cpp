// A mini block paying the wallet on a copy of the long chain, taken through
// the mini-block entry point: the wallet hears of it through the hub and
// records the payment under the mini block's parent full block, at its
// position inside the mini block.
#include "tools/mini_chain_fixture.h"

#include "support/ecc.h"
#include "validation/validationinterface.h"
#include "wallet/wallet.h"

namespace {

using namespace test;

class WalletMiniBlockChain : public MiniChainFixtureTest
{
protected:
    ECCScope ecc;
};

TEST_F(WalletMiniBlockChain, PaymentRecordedUnderTheParentFullBlock)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    CWallet wallet;
    CKey key;
    key.MakeNewKey(true);
    {
        LOCK(wallet.cs_wallet);
        ASSERT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
    }
    RegisterValidationInterface(&wallet);

    const CBlockIndex* pparent = AtHeight(CHAIN_FIXTURE_HEIGHT - 3);
    const CMutableTransaction txOther = SpendCoinbaseAt(9001);
    const SharedTransaction coinbase = CoinbaseAt(9002);
    const CMutableTransaction txPay = SpendTrueScriptHash(COutPoint(coinbase->GetHash(), 0),
                                                          coinbase->vout.at(0).nValue - 10000,
                                                          GetScriptForDestination(key.GetPubKey().GetID()));
    const CBlock3 mini = BuildMiniBlock(pparent, {txOther, txPay});
    const bool fAccepted = ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(mini));
    UnregisterValidationInterface(&wallet);
    ASSERT_TRUE(fAccepted);

    LOCK(wallet.cs_wallet);
    ASSERT_EQ(wallet.mapWallet.size(), 1u);
    const CWalletTx& wtx = wallet.mapWallet.at(txPay.GetHash());
    EXPECT_EQ(wtx.hashBlock, pparent->GetBlockHash());
    EXPECT_EQ(wtx.nIndex, 1);
}

} // namespace
