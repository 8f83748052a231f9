// Wallet tests on a regtest chain: the block-connection fixture (builder
// blocks connected into the coins tip, the memory pool) with the signing
// contexts up, wallet transactions placed at a chosen depth and transactions
// put into the pool without checks. The wallet environment is closed at the end.
#ifndef TAVRIN_TEST_WALLET_WALLET_CHAIN_ENV_H
#define TAVRIN_TEST_WALLET_WALLET_CHAIN_ENV_H

#include "validation/connect_env.h"

#include "mempool/txmempool.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include "support/ecc.h"
#include "walletdb_fixture.h"

namespace test {

class WalletChainTest : public ConnectTest
{
protected:
    ECCScope ecc;

    void TearDown() override
    {
        CloseWalletEnvironment();
        bSpendZeroConfChange = DEFAULT_SPEND_ZEROCONF_CHANGE;
        ConnectTest::TearDown();
    }

    /** n empty blocks on the tip. */
    void Mine(int n)
    {
        for (int i = 0; i < n; i++) Connect(Next());
    }

    /** Places the transaction at the depth: > 0 in the block that many below
     *  the tip and after, < 0 conflicting with that block, 0 unset. */
    static void SetDepth(CWalletTx& wtx, int nDepth)
    {
        LOCK(cs_main);
        if (nDepth == 0) {
            wtx.hashBlock.SetNull();
            wtx.nIndex = -1;
            return;
        }
        const int nAbs = nDepth > 0 ? nDepth : -nDepth;
        wtx.hashBlock = chainActive[chainActive.Height() - nAbs + 1]->GetBlockHash();
        wtx.nIndex = nDepth > 0 ? 1 : -1;
    }

    /** Puts the transaction into the memory pool without any check. */
    static void AddToPool(const SharedTransaction& tx)
    {
        LOCK2(cs_main, mempool.cs);
        mempool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, 1000, GetTime(), 1, false, 0, LockPoints()));
    }
};

} // namespace test

#endif
