// The main window's central widget while the wallet is enabled: one wallet
// view per loaded wallet, by name, in a stack that shows a fixed text while
// no view is current. Page switches go to every view, wallet actions to the
// current one. GUI thread only.
#ifndef TAVRIN_QT_WALLETFRAME_H
#define TAVRIN_QT_WALLETFRAME_H

#include <QFrame>
#include <QMap>

class ClientModel;
class PlatformStyle;
class SendCoinsRecipient;
class TAVRINGUI;
class WalletModel;
class WalletView;

QT_BEGIN_NAMESPACE
class QStackedWidget;
QT_END_NAMESPACE

class WalletFrame : public QFrame
{
    Q_OBJECT

public:
    explicit WalletFrame(const PlatformStyle* platformStyle, TAVRINGUI* _gui = nullptr);
    ~WalletFrame();

    void setClientModel(ClientModel* clientModel);

    bool addWallet(const QString& name, WalletModel* walletModel);
    bool setCurrentWallet(const QString& name);
    bool removeWallet(const QString& name);
    void removeAllWallets();

    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

    void showOutOfSyncWarning(bool fShow);

    /** The current view, or null while the stack shows no view. */
    WalletView* currentWalletView();

Q_SIGNALS:
    /** The user asked for the synchronisation information. */
    void requestedSyncWarningInfo();

private:
    QStackedWidget* walletStack;
    TAVRINGUI* gui;
    ClientModel* clientModel;
    QMap<QString, WalletView*> mapWalletViews;

    bool bOutOfSync;

    const PlatformStyle* platformStyle;

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = "");

    void gotoSignMessageTab(QString addr = "");
    void gotoVerifyMessageTab(QString addr = "");

    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    void unlockWallet();

    void usedSendingAddresses();
    void usedReceivingAddresses();

    void outOfSyncWarningClicked();
};

#endif // TAVRIN_QT_WALLETFRAME_H
