/*
 * Routes the main window's requests to the wallet views, which are held both in a map by name and
 * in a widget stack. The client model has to be set before a wallet is added, and an added view
 * becomes the visible one through setCurrentWallet(). Page changes run over the map, while actions
 * on a wallet go through currentWalletView() and do nothing when that is null. The last sync state
 * is remembered, so that a view added later starts with it.
 */
#include "walletframe.h"

#include "TAVRINgui.h"
#include "walletview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>

WalletFrame::WalletFrame(const PlatformStyle* _platformStyle, TAVRINGUI* _gui)
    : QFrame(_gui), gui(_gui), clientModel(nullptr), bOutOfSync(true), platformStyle(_platformStyle)
{
    QHBoxLayout* walletFrameLayout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    walletStack = new QStackedWidget(this);
    walletFrameLayout->setContentsMargins(0, 0, 0, 0);
    walletFrameLayout->addWidget(walletStack);

    // The first page put into the stack is the current one until another is chosen, so this text
    // shows before a wallet is selected. It is not in mapWalletViews and stays when views are
    // removed.
    QLabel* noWallet = new QLabel(tr("No wallet has been loaded."));
    noWallet->setAlignment(Qt::AlignCenter);
    walletStack->addWidget(noWallet);
}

WalletFrame::~WalletFrame() {}

// Only stores the pointer. Views that exist already keep the model they were given in addWallet().
void WalletFrame::setClientModel(ClientModel* _clientModel)
{
    this->clientModel = _clientModel;
}

// Returns false and changes nothing when the window, the client model or the wallet model is
// missing, or when the name is taken. The new view is not made current here.
bool WalletFrame::addWallet(const QString& name, WalletModel* walletModel)
{
    if (!gui || !clientModel || !walletModel || mapWalletViews.count(name) > 0) return false;

    WalletView* walletView = new WalletView(platformStyle, this);
    walletView->setTAVRINGUI(gui);
    walletView->setClientModel(clientModel);
    walletView->setWalletModel(walletModel);
    walletView->showOutOfSyncWarning(bOutOfSync);

    // Every view starts on its overview page.
    walletView->gotoOverviewPage();
    walletStack->addWidget(walletView);
    mapWalletViews[name] = walletView;

    // This connection is looked up by name at run time, so a renamed signal or slot fails with a
    // warning and not at compile time.
    connect(walletView, SIGNAL(showNormalIfMinimized()), gui, SLOT(showNormalIfMinimized()));
    connect(walletView, &WalletView::outOfSyncWarningClicked, this, &WalletFrame::outOfSyncWarningClicked);

    return true;
}

bool WalletFrame::setCurrentWallet(const QString& name)
{
    if (mapWalletViews.count(name) == 0) return false;

    WalletView* walletView = mapWalletViews.value(name);
    walletStack->setCurrentWidget(walletView);
    // The view that was current before may have had another encryption state, so the chosen one is
    // asked to update it.
    walletView->updateEncryptionStatus();
    return true;
}

// The view leaves the map and the stack but is not deleted; the stack remains its parent.
bool WalletFrame::removeWallet(const QString& name)
{
    if (mapWalletViews.count(name) == 0) return false;

    WalletView* walletView = mapWalletViews.take(name);
    walletStack->removeWidget(walletView);
    return true;
}

void WalletFrame::removeAllWallets()
{
    for (WalletView* walletView : mapWalletViews) walletStack->removeWidget(walletView);
    mapWalletViews.clear();
}

// False tells the caller that no view was there to take the request.
bool WalletFrame::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    WalletView* walletView = currentWalletView();
    if (!walletView) return false;

    return walletView->handlePaymentRequest(recipient);
}

void WalletFrame::showOutOfSyncWarning(bool fShow)
{
    bOutOfSync = fShow;
    for (WalletView* walletView : mapWalletViews) walletView->showOutOfSyncWarning(fShow);
}

void WalletFrame::gotoOverviewPage()
{
    for (WalletView* walletView : mapWalletViews) walletView->gotoOverviewPage();
}

void WalletFrame::gotoHistoryPage()
{
    for (WalletView* walletView : mapWalletViews) walletView->gotoHistoryPage();
}

void WalletFrame::gotoReceiveCoinsPage()
{
    for (WalletView* walletView : mapWalletViews) walletView->gotoReceiveCoinsPage();
}

// The address goes to each view, not just to the visible one.
void WalletFrame::gotoSendCoinsPage(QString addr)
{
    for (WalletView* walletView : mapWalletViews) walletView->gotoSendCoinsPage(addr);
}

void WalletFrame::gotoSignMessageTab(QString addr)
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->gotoSignMessageTab(addr);
}

void WalletFrame::gotoVerifyMessageTab(QString addr)
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->gotoVerifyMessageTab(addr);
}

void WalletFrame::encryptWallet(bool status)
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->encryptWallet(status);
}

void WalletFrame::backupWallet()
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->backupWallet();
}

void WalletFrame::changePassphrase()
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->unlockWallet();
}

void WalletFrame::usedSendingAddresses()
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->usedSendingAddresses();
}

void WalletFrame::usedReceivingAddresses()
{
    WalletView* walletView = currentWalletView();
    if (walletView) walletView->usedReceivingAddresses();
}

// The cast gives null for the "no wallet" label, as it is not a WalletView. Callers rely on this
// to tell that no wallet is shown.
WalletView* WalletFrame::currentWalletView()
{
    return qobject_cast<WalletView*>(walletStack->currentWidget());
}

void WalletFrame::outOfSyncWarningClicked()
{
    Q_EMIT requestedSyncWarningInfo();
}
