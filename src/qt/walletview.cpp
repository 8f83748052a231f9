/*
 * Builds the stacked pages of one wallet and joins them to the models and the main window, mostly
 * by passing signals on. The constructor makes the pages and wires what stays inside the view;
 * setTAVRINGUI, setClientModel and setWalletModel then attach the outside objects. setTAVRINGUI
 * has to come before setWalletModel, because the latter emits the first encryption and HD status
 * and a signal without a receiver is lost. New history rows travel from the wallet model's
 * transaction table through processNewTransaction to the incomingTransaction signal.
 */
#include "walletview.h"

#include "TAVRINgui.h"
#include "addressbookpage.h"
#include "askpassphrasedialog.h"
#include "clientmodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "overviewpage.h"
#include "platformstyle.h"
#include "receivecoinsdialog.h"
#include "sendcoinsdialog.h"
#include "signverifymessagedialog.h"
#include "transactiontablemodel.h"
#include "transactionview.h"
#include "walletmodel.h"

#include "validation/ui_interface.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

// Qt style sheets pass down to child widgets, so these rules also reach message boxes and tool
// tips opened with the view or one of its pages as parent.
static const char* const VIEW_STYLE_SHEET =
    "QMessageBox { background:white; } QStatusTip { background-color: white; border-style: outset; border-width: "
    "2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: "
    "#00B0C4;} QToolTip { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; "
    "border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;}";

WalletView::WalletView(const PlatformStyle* _platformStyle, QWidget* parent)
    : QStackedWidget(parent), clientModel(nullptr), walletModel(nullptr), progressDialog(nullptr),
      platformStyle(_platformStyle)
{
    setStyleSheet(VIEW_STYLE_SHEET);

    // Made without a parent: addWidget below moves the page into the stack, which then owns it.
    // The receive and send pages are handled the same way.
    overviewPage = new OverviewPage(platformStyle);

    transactionsPage = new QWidget(this);
    // The style sheet below selects the page by this object name; changed here alone, the page
    // would lose its background.
    transactionsPage->setObjectName("transactionsTable");
    QVBoxLayout* vbox = new QVBoxLayout();
    QHBoxLayout* hbox_buttons = new QHBoxLayout();
    transactionView = new TransactionView(platformStyle, this);
    transactionsPage->setStyleSheet(
        QString("QWidget#transactionsTable { background:white; background-image: url(:/icons/Background); "
                "background-position: bottom left; background-repeat: no-repeat; }") +
        "QWidget                 { color: #17497E; } " + "QValidatedLineEdit      { color: #00B0C4; } " +
        "QLineEdit               { color: #00B0C4; } " + "QSpinBox                { color: #17497E; } ");
    vbox->addWidget(transactionView);
    QPushButton* exportButton = new QPushButton(tr("&Export"), this);
    exportButton->setToolTip(tr("Export the data in the current tab to a file."));
    exportButton->setStyleSheet("background-color: #11759C;color: white; border-style: outset; border-width: 2px; "
                                "border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; "
                                "padding: 1px;");
    if (platformStyle->getImagesOnButtons()) exportButton->setIcon(platformStyle->SingleColorIcon(":/icons/export"));
    hbox_buttons->addStretch();
    hbox_buttons->addWidget(exportButton);
    vbox->addLayout(hbox_buttons);
    // Installing the layout makes transactionView and the export button children of
    // transactionsPage, although they were created with the view as parent, so they show and hide
    // with that page.
    transactionsPage->setLayout(vbox);

    receiveCoinsPage = new ReceiveCoinsDialog(platformStyle);
    sendCoinsPage = new SendCoinsDialog(platformStyle);

    // The two address lists have the view as parent but are not added to the stack;
    // usedSendingAddresses and usedReceivingAddresses open them as windows of their own.
    usedSendingAddressesPage =
        new AddressBookPage(platformStyle, AddressBookPage::Manage, AddressBookPage::SendingAddresses, this);
    usedReceivingAddressesPage =
        new AddressBookPage(platformStyle, AddressBookPage::Manage, AddressBookPage::ReceivingAddresses, this);

    // The first widget added becomes the current one, so the view starts on the overview. The goto
    // slots switch by widget pointer and not by index, so they do not depend on this order.
    addWidget(overviewPage);
    addWidget(transactionsPage);
    addWidget(receiveCoinsPage);
    addWidget(sendCoinsPage);

    // A click on a recent transaction shows it in the history.
    connect(overviewPage, &OverviewPage::transactionClicked, transactionView, &TransactionView::focusTransaction);
    connect(overviewPage, &OverviewPage::outOfSyncWarningClicked, this, &WalletView::requestedSyncWarningInfo);

    connect(transactionView, SIGNAL(doubleClicked(QModelIndex)), transactionView, SLOT(showDetails()));

    connect(exportButton, &QPushButton::clicked, transactionView, &TransactionView::exportClicked);

    // Messages of the pages leave through the view's own signal, so the main window needs one
    // connection to the view and none to the pages.
    connect(sendCoinsPage, &SendCoinsDialog::message, this, &WalletView::message);
    connect(transactionView, &TransactionView::message, this, &WalletView::message);
}

WalletView::~WalletView() {}

void WalletView::setTAVRINGUI(TAVRINGUI* gui)
{
    if (!gui) return;

    // A click on a recent transaction also switches to the history page.
    connect(overviewPage, SIGNAL(transactionClicked(QModelIndex)), gui, SLOT(gotoHistoryPage()));

    // The string form compares normalised signatures, so QString here matches the signal's const
    // QString&. A signature that does not match is noticed only at run time, by a warning and a
    // missing connection.
    connect(this, SIGNAL(message(QString, QString, unsigned int)), gui, SLOT(message(QString, QString, unsigned int)));
    connect(this, &WalletView::encryptionStatusChanged, gui, &TAVRINGUI::setEncryptionStatus);
    connect(this, &WalletView::incomingTransaction, gui, &TAVRINGUI::incomingTransaction);
    connect(this, &WalletView::hdEnabledStatusChanged, gui, &TAVRINGUI::setHDStatus);
}

void WalletView::setClientModel(ClientModel* _clientModel)
{
    // Kept for processNewTransaction, which announces nothing until a client model is set.
    this->clientModel = _clientModel;

    overviewPage->setClientModel(_clientModel);
    sendCoinsPage->setClientModel(_clientModel);
}

void WalletView::setWalletModel(WalletModel* _walletModel)
{
    this->walletModel = _walletModel;

    // A null model is passed on to the pages as well, with null address tables; the connections
    // further down need a real one.
    transactionView->setModel(_walletModel);
    overviewPage->setWalletModel(_walletModel);
    receiveCoinsPage->setModel(_walletModel);
    sendCoinsPage->setModel(_walletModel);
    usedReceivingAddressesPage->setModel(_walletModel ? _walletModel->getAddressTableModel() : nullptr);
    usedSendingAddressesPage->setModel(_walletModel ? _walletModel->getAddressTableModel() : nullptr);

    if (!_walletModel) return;

    // Qt connections add up: a second call with the same model would deliver its messages and new
    // rows twice.
    connect(_walletModel, &WalletModel::message, this, &WalletView::message);
    connect(_walletModel, &WalletModel::encryptionStatusChanged, this, &WalletView::encryptionStatusChanged);
    // The model's signal was connected only just now, so the present state is sent once by hand.
    updateEncryptionStatus();

    Q_EMIT hdEnabledStatusChanged(_walletModel->hdEnabled());

    connect(_walletModel->getTransactionTableModel(), &QAbstractItemModel::rowsInserted, this,
            &WalletView::processNewTransaction);

    // The unlock request is answered before the wallet model goes on.
    connect(_walletModel, &WalletModel::requireUnlock, this, &WalletView::unlockWallet, Qt::DirectConnection);

    connect(_walletModel, &WalletModel::showProgress, this, &WalletView::showProgress);
}

void WalletView::processNewTransaction(const QModelIndex& parent, int start, int /*end*/)
{
    // Nothing to announce during initial download or a replay of held-back notices.
    if (!walletModel || !clientModel || clientModel->inInitialBlockDownload()) return;

    TransactionTableModel* ttm = walletModel->getTransactionTableModel();
    if (!ttm || ttm->processingQueuedTransactions()) return;

    const QString date = ttm->index(start, TransactionTableModel::Date, parent).data().toString();
    // The edit role is asked for because toLongLong needs a plain number, which a formatted
    // display text need not be. The amount goes out unformatted, with the display unit beside it.
    const qint64 amount = ttm->index(start, TransactionTableModel::Amount, parent).data(Qt::EditRole).toLongLong();
    const QString type = ttm->index(start, TransactionTableModel::Type, parent).data().toString();
    const QModelIndex index = ttm->index(start, 0, parent);
    const QString address = ttm->data(index, TransactionTableModel::AddressRole).toString();
    const QString label = ttm->data(index, TransactionTableModel::LabelRole).toString();

    Q_EMIT incomingTransaction(date, walletModel->getOptionsModel()->getDisplayUnit(), amount, type, address, label);
}

void WalletView::gotoOverviewPage()
{
    setCurrentWidget(overviewPage);
}

void WalletView::gotoHistoryPage()
{
    setCurrentWidget(transactionsPage);
}

void WalletView::gotoReceiveCoinsPage()
{
    setCurrentWidget(receiveCoinsPage);
}

void WalletView::gotoSendCoinsPage(QString addr)
{
    setCurrentWidget(sendCoinsPage);

    // With the default empty address only the page changes, and what was entered there is left
    // alone.
    if (!addr.isEmpty()) sendCoinsPage->setAddress(addr);
}

void WalletView::gotoSignMessageTab(QString addr)
{
    SignVerifyMessageDialog* signVerifyMessageDialog = new SignVerifyMessageDialog(platformStyle, this);
    // No pointer to the dialog is kept: it deletes itself when closed, or goes with the view, its
    // parent. Each call opens a new one.
    signVerifyMessageDialog->setAttribute(Qt::WA_DeleteOnClose);
    signVerifyMessageDialog->setModel(walletModel);
    signVerifyMessageDialog->showTab_SM(true);

    if (!addr.isEmpty()) signVerifyMessageDialog->setAddress_SM(addr);
}

void WalletView::gotoVerifyMessageTab(QString addr)
{
    SignVerifyMessageDialog* signVerifyMessageDialog = new SignVerifyMessageDialog(platformStyle, this);
    // Same lifetime as the dialog in gotoSignMessageTab.
    signVerifyMessageDialog->setAttribute(Qt::WA_DeleteOnClose);
    signVerifyMessageDialog->setModel(walletModel);
    signVerifyMessageDialog->showTab_VM(true);

    if (!addr.isEmpty()) signVerifyMessageDialog->setAddress_VM(addr);
}

bool WalletView::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    return sendCoinsPage->handlePaymentRequest(recipient);
}

void WalletView::showOutOfSyncWarning(bool fShow)
{
    overviewPage->showOutOfSyncWarning(fShow);
}

void WalletView::updateEncryptionStatus()
{
    // Needs a wallet model; setWalletModel and encryptWallet test for one before they call this.
    Q_EMIT encryptionStatusChanged(walletModel->getEncryptionStatus());
}

void WalletView::encryptWallet(bool status)
{
    if (!walletModel) return;
    AskPassphraseDialog dlg(status ? AskPassphraseDialog::Encrypt : AskPassphraseDialog::Decrypt, this);
    dlg.setModel(walletModel);
    dlg.exec();

    // exec has returned, so the dialog is finished. The status is sent whatever the outcome; after
    // a cancel it just repeats the old one.
    updateEncryptionStatus();
}

void WalletView::backupWallet()
{
    const QString filename = GUIUtil::getSaveFileName(this, tr("Backup Wallet"), QString(),
                                                      tr("Wallet Data (*.dat)"), nullptr);

    // An empty name means that the user left the file dialog without choosing; no message follows.
    if (filename.isEmpty()) return;

    // A backup that finished a pending encryption says so, made or not; the
    // program runs on, as the encryption's own message promised nothing else.
    const WalletModel::BackupOutcome outcome = walletModel->backupWalletWithOutcome(filename);
    // The note is set off by a blank line and joined on after arg() has run, so a percent sign in
    // it cannot be taken for a place marker.
    const QString strNote = outcome.strNote.isEmpty() ? QString() : "\n\n" + outcome.strNote;
    if (!outcome.fMade) {
        Q_EMIT message(tr("Backup Failed"),
                       tr("There was an error trying to save the wallet data to %1.").arg(filename) + strNote,
                       CClientUIInterface::MSG_ERROR);
    } else {
        Q_EMIT message(tr("Backup Successful"),
                       tr("The wallet data was successfully saved to %1.").arg(filename) + strNote,
                       CClientUIInterface::MSG_INFORMATION);
    }
}

void WalletView::changePassphrase()
{
    AskPassphraseDialog dlg(AskPassphraseDialog::ChangePassphrase, this);
    dlg.setModel(walletModel);
    dlg.exec();
}

void WalletView::unlockWallet()
{
    // Runs inside the model's emit of requireUnlock, which continues once the dialog has closed.
    // The slot returns nothing, so the asking side has to look at the lock state afterwards to
    // learn whether the unlock worked.
    if (!walletModel) return;
    // Ask only when the wallet is locked.
    if (walletModel->getEncryptionStatus() == WalletModel::Locked) {
        AskPassphraseDialog dlg(AskPassphraseDialog::Unlock, this);
        dlg.setModel(walletModel);
        dlg.exec();
    }
}

void WalletView::usedSendingAddresses()
{
    if (!walletModel) return;

    // The window may already be open behind others; show changes nothing then, and the next two
    // calls bring it to the front.
    usedSendingAddressesPage->show();
    usedSendingAddressesPage->raise();
    usedSendingAddressesPage->activateWindow();
}

void WalletView::usedReceivingAddresses()
{
    if (!walletModel) return;

    usedReceivingAddressesPage->show();
    usedReceivingAddressesPage->raise();
    usedReceivingAddressesPage->activateWindow();
}

void WalletView::showProgress(const QString& title, int nProgress)
{
    // The number steers the dialog: 0 opens it, 100 removes it, other values move the bar. A task
    // sends for instance 0, 40, 100. Without an open dialog, values other than 0 have no effect.
    if (nProgress == 0) {
        // A second start while a dialog is open reuses it, so no dialog is left behind.
        if (!progressDialog) {
            // Has no parent, so the branch for 100 must delete it.
            progressDialog = new QProgressDialog(title, "", 0, 100);
            progressDialog->setWindowModality(Qt::ApplicationModal);
            // By default QProgressDialog waits a few seconds before it appears; 0 shows it without
            // that delay.
            progressDialog->setMinimumDuration(0);
            progressDialog->setCancelButton(nullptr);
            // Stops the dialog from hiding itself at its maximum; closing is left to the branch
            // for 100.
            progressDialog->setAutoClose(false);
        } else {
            progressDialog->setLabelText(title);
        }
        progressDialog->setValue(0);
    } else if (nProgress == 100) {
        if (progressDialog) {
            progressDialog->close();
            // Deletion is left to the event loop, since this slot may have been reached from
            // inside the dialog's own event handling. The cleared pointer lets the next 0 build a
            // new dialog.
            progressDialog->deleteLater();
            progressDialog = nullptr;
        }
    } else if (progressDialog) {
        // On a modal progress dialog setValue processes pending events, so other slots can run
        // before it returns.
        progressDialog->setValue(nProgress);
    }
}

void WalletView::requestedSyncWarningInfo()
{
    Q_EMIT outOfSyncWarningClicked();
}
