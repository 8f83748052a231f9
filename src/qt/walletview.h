// The pages of one wallet in a stack (overview, history, receive, send), its
// two address-list windows, and the backup, encryption, passphrase and
// unlock flows, a modal progress dialog for long wallet tasks and the notice
// of each new history row. GUI thread only.
#ifndef TAVRIN_QT_WALLETVIEW_H
#define TAVRIN_QT_WALLETVIEW_H

#include "types/amount.h"

#include <QStackedWidget>

class AddressBookPage;
class ClientModel;
class OverviewPage;
class PlatformStyle;
class ReceiveCoinsDialog;
class SendCoinsDialog;
class SendCoinsRecipient;
class TAVRINGUI;
class TransactionView;
class WalletModel;

QT_BEGIN_NAMESPACE
class QModelIndex;
class QProgressDialog;
QT_END_NAMESPACE

class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    explicit WalletView(const PlatformStyle* platformStyle, QWidget* parent);
    ~WalletView();

    void setTAVRINGUI(TAVRINGUI* gui);
    /** The node model, for the overview's banner and the send page. */
    void setClientModel(ClientModel* clientModel);
    /** The wallet model; only non-null models are given. */
    void setWalletModel(WalletModel* walletModel);

    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

    void showOutOfSyncWarning(bool fShow);

private:
    ClientModel* clientModel;
    WalletModel* walletModel;

    OverviewPage* overviewPage;
    QWidget* transactionsPage;
    ReceiveCoinsDialog* receiveCoinsPage;
    SendCoinsDialog* sendCoinsPage;
    AddressBookPage* usedSendingAddressesPage;
    AddressBookPage* usedReceivingAddressesPage;

    TransactionView* transactionView;

    QProgressDialog* progressDialog;
    const PlatformStyle* platformStyle;

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = "");

    void gotoSignMessageTab(QString addr = "");
    void gotoVerifyMessageTab(QString addr = "");

    /** Announces the first of the inserted history rows. */
    void processNewTransaction(const QModelIndex& parent, int start, int /*end*/);
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    void unlockWallet();

    void usedSendingAddresses();
    void usedReceivingAddresses();

    void updateEncryptionStatus();

    void showProgress(const QString& title, int nProgress);

    void requestedSyncWarningInfo();

Q_SIGNALS:
    void showNormalIfMinimized();
    void message(const QString& title, const QString& message, unsigned int style);
    void encryptionStatusChanged(int status);
    void hdEnabledStatusChanged(int hdEnabled);
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label);
    void outOfSyncWarningClicked();
};

#endif // TAVRIN_QT_WALLETVIEW_H
