// One send in progress: the recipients, the wallet transaction the wallet
// creates for them, the change key reserved for it and the fee. Lives for one
// send attempt on the GUI thread; it owns the wallet transaction and the key.
#ifndef TAVRIN_QT_WALLETMODELTRANSACTION_H
#define TAVRIN_QT_WALLETMODELTRANSACTION_H

#include "sendcoinsrecipient.h"

#include "types/amount.h"

#include <QList>

class CReserveKey;
class CWallet;
class CWalletTx;

class WalletModelTransaction
{
public:
    explicit WalletModelTransaction(const QList<SendCoinsRecipient>& recipients);
    ~WalletModelTransaction();

    WalletModelTransaction(const WalletModelTransaction&) = delete;
    WalletModelTransaction& operator=(const WalletModelTransaction&) = delete;

    QList<SendCoinsRecipient> getRecipients() const;

    CWalletTx* getTransaction() const;
    /** The virtual size of the created transaction; 0 without one. */
    unsigned int getTransactionSize();

    void setTransactionFee(const CAmount& newFee);
    CAmount getTransactionFee() const;

    /** The sum of the recipients' amounts. */
    CAmount getTotalTransactionAmount() const;

    /** A fresh change key of the wallet, nothing reserved yet; replaces an earlier one. */
    void newPossibleKeyChange(CWallet* wallet);
    CReserveKey* getPossibleKeyChange();

    /** After the wallet took the fee out of some amounts: each recipient's
     *  amount becomes what its outputs of the created transaction pay, the
     *  change output at changePosition skipped. */
    void reassignAmounts(int changePosition);

private:
    QList<SendCoinsRecipient> recipients;
    CWalletTx* walletTransaction;
    CReserveKey* keyChange;
    CAmount fee;
};

#endif // TAVRIN_QT_WALLETMODELTRANSACTION_H
