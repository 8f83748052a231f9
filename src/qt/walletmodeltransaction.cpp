/*
 * Carries one send through its steps: the recipients, the wallet transaction it owns, the fee and
 * a possible change key. The fee stays 0 until set, and reassignAmounts needs a filled
 * transaction, whereas getTransactionSize returns 0 without one.
 */
#include "walletmodeltransaction.h"

#include "mempool/policy.h"
#include "wallet/wallet.h"

WalletModelTransaction::WalletModelTransaction(const QList<SendCoinsRecipient>& _recipients)
    : recipients(_recipients), walletTransaction(new CWalletTx()), keyChange(nullptr), fee(0)
{
}

WalletModelTransaction::~WalletModelTransaction()
{
    // Pointers handed out by the getters die with this object.
    delete keyChange;
    delete walletTransaction;
}

QList<SendCoinsRecipient> WalletModelTransaction::getRecipients() const
{
    return recipients;
}

CWalletTx* WalletModelTransaction::getTransaction() const
{
    return walletTransaction;
}

unsigned int WalletModelTransaction::getTransactionSize()
{
    if (!walletTransaction || !walletTransaction->tx) return 0;
    return static_cast<unsigned int>(::GetVirtualTransactionSize(*walletTransaction->tx));
}

CAmount WalletModelTransaction::getTransactionFee() const
{
    return fee;
}

void WalletModelTransaction::setTransactionFee(const CAmount& newFee)
{
    fee = newFee;
}

// Reads each recipient's amount back from the outputs, which must follow recipient order apart
// from change. With changePosition 1, two plain recipients take outputs 0 and 2; a negative
// position skips nothing.
void WalletModelTransaction::reassignAmounts(int changePosition)
{
    const CTransaction& tx = *walletTransaction->tx;
    size_t i = 0;
    for (SendCoinsRecipient& rcp : recipients) {
        if (rcp.paymentRequest.IsInitialized()) {
            CAmount subtotal = 0;
            const payments::PaymentDetails& details = rcp.paymentRequest.getDetails();
            for (int j = 0; j < details.outputs_size(); j++) {
                // A zero amount is taken to have no output, so i must not advance.
                if (details.outputs(j).amount() == 0) continue;
                if (static_cast<int>(i) == changePosition) i++;
                subtotal += tx.vout.at(i).nValue;
                i++;
            }
            rcp.amount = subtotal;
        } else {
            if (static_cast<int>(i) == changePosition) i++;
            rcp.amount = tx.vout.at(i).nValue;
            i++;
        }
    }
}

CAmount WalletModelTransaction::getTotalTransactionAmount() const
{
    CAmount totalTransactionAmount = 0;
    for (const SendCoinsRecipient& rcp : recipients) totalTransactionAmount += rcp.amount;
    return totalTransactionAmount;
}

void WalletModelTransaction::newPossibleKeyChange(CWallet* wallet)
{
    // A repeated call frees the earlier key, invalidating pointers to it.
    delete keyChange;
    keyChange = new CReserveKey(wallet);
}

CReserveKey* WalletModelTransaction::getPossibleKeyChange()
{
    return keyChange;
}
