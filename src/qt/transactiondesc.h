// The rich-text description of one wallet transaction for the details window
// and the history's description role, and its one-line status text.
// GUI thread; toHTML takes cs_main and the wallet lock itself.
#ifndef TAVRIN_QT_TRANSACTIONDESC_H
#define TAVRIN_QT_TRANSACTIONDESC_H

#include <QObject>
#include <QString>

class CWallet;
class CWalletTx;
class TransactionRecord;

/** Texts of a transaction's description; static operations only. */
class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    /** The whole description as HTML, amounts in the display unit. Errors of
     *  the wallet's amount calls (std::runtime_error) reach the caller. */
    static QString toHTML(CWallet* wallet, CWalletTx& wtx, TransactionRecord* rec, int unit);

    /** The status line. Caller holds cs_main and the wallet lock. */
    static QString FormatTxStatus(const CWalletTx& wtx);

private:
    TransactionDesc() {}
};

#endif // TAVRIN_QT_TRANSACTIONDESC_H
