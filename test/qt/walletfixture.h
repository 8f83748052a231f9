// A funded regtest wallet for the GUI's wallet tests: the process's node
// (qtnode.h) started with its wallet, and a chain of builder blocks whose
// coinbases pay 50 TVN each to fresh keys of that wallet, handed to the
// node's block entry point in-process. 110 blocks leave 10 mature coinbases
// and 100 immature ones. GUI thread; one per process.
#ifndef TAVRIN_TEST_QT_WALLETFIXTURE_H
#define TAVRIN_TEST_QT_WALLETFIXTURE_H

#include "qtnode.h"

#include "qt/paymentrequestplus.h"

#include "script/key.h"
#include "script/script.h"
#include "types/amount.h"
#include "types/transaction.h"

#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CCoinControl;
class CWallet;
struct CRecipient;

namespace test {

/** Blocks after which a coinbase may be spent: it needs this depth. */
static const int WALLET_FIXTURE_MATURITY = 101;

class WalletFixture
{
public:
    /** Starts the node with its wallet (a key pool of 20, extra options
     *  appended) and connects nBlocks blocks paying the wallet. */
    bool Start(int nBlocks = 110, const std::vector<std::string>& vExtraArgs = {});
    void Stop();

    CWallet* Wallet() const;
    QtNode& Node() { return node; }

    /** Connects one block on the tip holding vtx after its coinbase, which
     *  pays 50 TVN to coinbaseScript (empty: a fresh key of the wallet). */
    bool Mine(const std::vector<CMutableTransaction>& vtx = {}, const CScript& coinbaseScript = CScript());
    /** n blocks paying the wallet. */
    bool Mine(int n);

    /** The wallet pays vecSend from chosen (control) or any coins, commits the
     *  transaction and mines it; the transaction in txOut. */
    bool Pay(const std::vector<CRecipient>& vecSend, const CCoinControl* control = nullptr,
             SharedTransaction* txOut = nullptr);

    /** The height of the active chain. */
    static int Height();

    /** A key that no wallet of the run holds, different for each i, and its
     *  pay-to-key-hash script and address text. */
    static CKey ForeignKey(int i);
    static CScript ForeignScript(int i);
    static QString ForeignAddress(int i);

    /** A fresh receiving address of the wallet, as text. */
    QString NewAddress();

private:
    QtNode node;
};

/** An unsigned payment request of the regression-test network paying each
 *  (script, amount) in order; nExpires 0 gives none. */
PaymentRequestPlus MakePaymentRequest(const std::vector<std::pair<CScript, uint64_t>>& vOutputs, int64_t nExpires = 0);

} // namespace test

#endif
