/*
 * Builds and runs the main window: menus, toolbar, tray icon, status bar and sync display, around
 * either a wallet frame or the console. The constructor settles which of the two it is and creates
 * the parts in dependency order; setClientModel() later attaches the node, whose signals then
 * drive the network icon and setNumBlocks(). Messages raised on other threads arrive through the
 * uiInterface handlers and end in message(). Page actions run the goto methods, which check the
 * matching tab and forward to the wallet frame if there is one. The unit control at the end shows
 * and changes the display unit through the options model.
 */
#include "qt/TAVRINgui.h"

#include "qt/TAVRINunits.h"
#include "qt/chartviewer.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/modaloverlay.h"
#include "qt/networkstyle.h"
#include "qt/notificator.h"
#include "qt/openuridialog.h"
#include "qt/optionsdialog.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/rpcconsole.h"
#include "qt/sendcoinsrecipient.h"
#include "qt/utilitydialog.h"
#include "qt/walletframe.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QProcess>
#include <QProgressDialog>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

const std::string TAVRINGUI::DEFAULT_UIPLATFORM = "windows";
const QString TAVRINGUI::DEFAULT_WALLET = "~Default";

namespace {

/** Status-bar icons are drawn at this size. */
const int STATUSBAR_ICONSIZE = 16;
/** A tip this old (seconds) or older means the node is behind. */
const qint64 MAX_TIP_AGE_IN_SYNC = 43200;
/** How often (ms) an open message box looks for a shutdown request. */
const int SHUTDOWN_POLL_MS = 200;
/** Range of the sync progress bar. */
const int PROGRESS_BAR_MAX = 1000000000;

// Set on the window and inherited by its child widgets. Between rules of equal specificity the
// later one wins, so the order counts: QTabBar::tab:selected appears with two backgrounds, and the
// last of them, #14769D, is what sets the selected tab apart from the #00B0C4 of the others.
const char* const WINDOW_STYLE_SHEET =
    "QMessageBox             { background:white; } "
    "QLabel                  { color: #00B0C4; } "
    "QRadioButton            { color: #00B0C4; } "
    "QCheckBox               { color: #00B0C4; } "
    "QPushButton             { background-color: #11759C; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: white;} "
    "QToolButton             { background-color: #11759C; color: white;} "
    "QStatusTip              { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;} "
    "QToolTip                { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;} "
    "QProgressBar            { border-radius: 3px;background: white;padding: 1px;background-color: #00B0C4; } "
    "QProgressBar:chunk      { border-radius: 3px;background: white;padding: 1px;background-color: #11759C; } "
    "QToolBar                { color: white; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop:0 #17497E, stop:1 #00B0C4);color: white; spacing: 0px; } "
    "QToolButton             { color: white; spacing: 0px; } "
    "QToolButton:!hover      { color: white; spacing: 0px; } "
    "QValidatedLineEdit      { color: #00B0C4; } "
    "QLineEdit               { color: #00B0C4; } "
    "QHeaderView::section    { spacing: 10px; background-color:#00B0C4; color: white; border: 1px solid #00B0C4; margin: 1px; text-align: right; font: bold 14px; }"
    "QTabWidget::pane        { border: 2px solid #00B0C4; } "
    "QTabWidget::tab-bar     { left: 0px; }"
    "QTabBar::tab            { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #00B0C4, stop: 1.0 #00B0C4); border: 2px solid #00B0C4; border-bottom-color: #00B0C4; border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px; color: white; }"
    "QTabBar::tab:selected, QTabBar::tab:hover { }"
    "QTabBar::tab:selected   { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #00B0C4, stop: 1.0 #00B0C4); border: 2px solid #00B0C4; border-bottom-color: #00B0C4; border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px; color: white; }"
    "QTabBar::tab:selected   { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #14769D, stop: 1.0 #14769D); border: 2px solid #14769D; border-bottom-color: #14769D; border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px; color: white; }";

const char* const STATUSBAR_STYLE_SHEET =
    "color: #FFFFFF; background-color: #17497E;"
    "QMessageBox             { background:white; } "
    "QMessageBox QLabel      { color: #00B0C4; } "
    "QMessageBox QPushButton { background-color: #11759C; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: white;} "
    "QStatusTip              { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;} "
    "QToolTip                { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;} "
    "QProgressBar            { border-radius: 3px;background: white;padding: 1px;background-color: #00B0C4; } "
    "QProgressBar:chunk      { border-radius: 3px;background: white;padding: 1px;background-color: #11759C; } ";

/** The hub's message-box handler: runs on the raising thread and reaches the
 *  window only through its meta-object. */
bool ThreadSafeMessageBox(TAVRINGUI* gui, const std::string& message, const std::string& caption, unsigned int style)
{
    // Read once, since the flag decides two things that must agree: whether the raising thread
    // waits below, and, through the same bit in the style passed on, whether message() opens a box
    // or only sends a notification.
    const bool modal = (style & CClientUIInterface::MODAL);
    // SECURE is dropped before the style goes any further. message() switches on the exact style
    // value to name an untitled message, so an extra bit there can change the title.
    style &= ~CClientUIInterface::SECURE;
    // The node's own errors also reach a user who started the program from
    // a terminal or without a display; the node logs them itself.
    GUIUtil::printErrorToConsole(QString::fromStdString(MessageLine(message, style)), false);
    // The answer stays false for a message that is not modal. Its queued call can run after this
    // function has returned and this variable is gone; that works only because message() writes
    // through the pointer in its modal branch alone, while a modal call is waited for here.
    bool ret = false;
    // A modal message holds the raising thread until its window is closed.
    if (modal) GUIUtil::printMessageWaitToConsole();
    // The slot is looked up by name and argument types at run time, so renaming message() or
    // changing its parameters still compiles but leaves the call without a target. The strings are
    // converted to QString here, on the raising thread, and the queued call carries its own
    // copies.
    QMetaObject::invokeMethod(gui, "message",
                              modal ? GUIUtil::blockingGUIThreadConnection() : Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(caption)),
                              Q_ARG(QString, "<p><font>" + QString::fromStdString(message) + "</font></p>"),
                              Q_ARG(unsigned int, style), Q_ARG(bool*, &ret));
    // True only when a modal box was closed with its OK button.
    return ret;
}

} // namespace

// The order of the steps matters. The console and, in wallet mode, the wallet frame must exist
// before createActions() connects to them; the actions must exist before the menus and the toolbar
// list them; and the central widget must be set before the overlay is created on top of it. The
// node is not known yet: handlers that need it return early until setClientModel() supplies it.
TAVRINGUI::TAVRINGUI(const PlatformStyle* platformStyleIn, const NetworkStyle* networkStyle, QWidget* parent)
    : QMainWindow(parent), platformStyle(platformStyleIn)
{
    // The destructor saves under the same key, "nWindow"; the two must stay equal for the window
    // to come back where it was. The size is the default handed over with it.
    GUIUtil::restoreWindowGeometry("nWindow", QSize(850, 550), this);

    // Read once and kept for the life of the window. It selects the title, the central widget and
    // the status icons, and through walletFrame also which menu entries, toolbar and connections
    // are made.
    enableWallet = !GetBoolArg("-disablewallet", false);
    setWindowTitle(tr("TAVRIN Core") + " - " + (enableWallet ? tr("Wallet") : tr("Node")) + " " +
                   networkStyle->getTitleSuffix());
    QApplication::setWindowIcon(networkStyle->getTrayWindowIcon());
    setWindowIcon(networkStyle->getTrayWindowIcon());

    // Created without a parent. In wallet mode it stays a separate top-level window, which is why
    // closeEvent(), detectShutdown() and the destructor each deal with it by hand; in node mode
    // setCentralWidget() below makes it a child of this window.
    rpcConsole = new RPCConsole(platformStyle, nullptr);
    helpMessageDialog = new HelpMessageDialog(this, false);

    if (enableWallet) {
        walletFrame = new WalletFrame(platformStyle, this);
        setCentralWidget(walletFrame);
    } else {
        setCentralWidget(rpcConsole);
    }

    setAcceptDrops(true);

    // These four calls depend on one another from top to bottom: the menu bar and the toolbar add
    // actions made by the first call, and both test walletFrame, which was set above.
    createActions();
    createMenuBar();
    createToolBars();
    createTrayIcon(networkStyle);

    statusBar()->setSizeGripEnabled(false);
    QFrame* frameBlocks = new QFrame();
    frameBlocks->setContentsMargins(0, 0, 0, 0);
    frameBlocks->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QHBoxLayout* frameBlocksLayout = new QHBoxLayout(frameBlocks);
    frameBlocksLayout->setContentsMargins(3, 0, 3, 0);
    frameBlocksLayout->setSpacing(3);
    // The status controls are created in both modes, so that setEncryptionStatus(), setHDStatus()
    // and setClientModel() can use them without asking which mode the window is in. Only their
    // place in the layout depends on the wallet.
    unitDisplayControl = new UnitDisplayStatusBarControl(platformStyle);
    labelWalletEncryptionIcon = new QLabel();
    labelWalletHDStatusIcon = new QLabel();
    connectionsControl = new GUIUtil::ClickableLabel();
    labelBlocksIcon = new GUIUtil::ClickableLabel();
    unitDisplayControl->setObjectName("unitDisplayControl");
    labelWalletEncryptionIcon->setObjectName("labelWalletEncryptionIcon");
    labelWalletHDStatusIcon->setObjectName("labelWalletHDStatusIcon");
    connectionsControl->setObjectName("connectionsControl");
    labelBlocksIcon->setObjectName("labelBlocksIcon");
    if (enableWallet) {
        frameBlocksLayout->addStretch();
        frameBlocksLayout->addWidget(unitDisplayControl);
        frameBlocksLayout->addStretch();
        frameBlocksLayout->addWidget(labelWalletEncryptionIcon);
        frameBlocksLayout->addWidget(labelWalletHDStatusIcon);
    } else {
        // Not in the layout: owned by the frame all the same, never shown.
        for (QWidget* w : std::initializer_list<QWidget*>{unitDisplayControl, labelWalletEncryptionIcon,
                                                          labelWalletHDStatusIcon}) {
            // Without a parent these widgets would be top-level windows that nothing deletes, as
            // the layout adopts only what is added to it.
            w->setParent(frameBlocks);
            w->hide();
        }
    }
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(connectionsControl);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelBlocksIcon);
    frameBlocksLayout->addStretch();

    // The label and the bar start hidden. setNumBlocks() shows and hides them, and their
    // visibility is also read elsewhere: eventFilter() uses it to hold back status tips and
    // showModalOverlay() to decide whether a click opens the overlay.
    progressBarLabel = new QLabel();
    progressBarLabel->setObjectName("progressBarLabel");
    progressBarLabel->setVisible(false);
    // Wide enough for the longest of its texts in the font in use.
    progressBarLabel->setFixedWidth(GUIUtil::labelWidthForTexts(
        progressBarLabel,
        {tr("Synchronising with network..."), tr("Connecting to peers..."), tr("Processing blocks on disk..."),
         tr("Indexing blocks on disk..."), tr("Reindexing blocks on disk..."),
         tr("Syncing Headers (%1%)...").arg("100.0"), tr("Receiving Mini Blocks...")},
        150));
    progressBar = new GUIUtil::ClickableProgressBar();
    progressBar->setObjectName("progressBar");
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setVisible(false);

    setStyleSheet(WINDOW_STYLE_SHEET);
    statusBar()->setStyleSheet(STATUSBAR_STYLE_SHEET);
    progressBarLabel->setStyleSheet("color: #FFFFFF;");
    // A framed groove, so that the bar shows how far the node is behind even
    // when it is empty, and dark text, which reads on the groove and on the
    // light chunk alike.
    progressBar->setStyleSheet(GUIUtil::progressBarStyleSheet("#00B0C4", "#17497E"));

    statusBar()->addWidget(progressBarLabel);
    statusBar()->addWidget(progressBar);
    statusBar()->addPermanentWidget(frameBlocks);

    // Links in rich text take their colour from the palette, so it is changed for the whole
    // application. The loop covers the active, disabled and inactive groups; setting just one
    // would let links change colour when a window loses focus.
    QPalette pal = QApplication::palette();
    const QBrush link(QColor(23, 73, 126));
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        pal.setBrush(static_cast<QPalette::ColorGroup>(group), QPalette::Link, link);
        pal.setBrush(static_cast<QPalette::ColorGroup>(group), QPalette::LinkVisited, link);
    }
    QApplication::setPalette(pal);

    // The window filters its own events. Status tips of hovered actions are delivered to the main
    // window, so this is where eventFilter() can stop them before they reach the status bar.
    installEventFilter(this);
    // With no wallet loaded the wallet actions have nothing to act on; addWallet() turns them on
    // and removeAllWallets() off again.
    setWalletActionsEnabled(false);
    // From here on other threads can queue calls to message(). That slot uses the notificator, so
    // the subscription has to come after createTrayIcon().
    subscribeToCoreSignals();

    connect(connectionsControl, &GUIUtil::ClickableLabel::clicked, this, &TAVRINGUI::toggleNetworkActive);

    // The overlay's parent is the central widget, so it covers the page area and leaves menus,
    // toolbar and status bar usable.
    modalOverlay = new ModalOverlay(centralWidget());
    // In node mode none of these is connected: a click on the block icon or the progress bar does
    // nothing, and the overlay is not opened from the status bar.
    if (enableWallet) {
        connect(walletFrame, &WalletFrame::requestedSyncWarningInfo, this, &TAVRINGUI::showModalOverlay);
        connect(labelBlocksIcon, &GUIUtil::ClickableLabel::clicked, this, &TAVRINGUI::showModalOverlay);
        connect(progressBar, &GUIUtil::ClickableProgressBar::clicked, this, &TAVRINGUI::showModalOverlay);
    }
}

// The handlers go first, so that no new message is directed at a window being taken apart. The
// geometry is saved while the window is still whole, and the console is deleted by hand because in
// wallet mode it has no parent to do so; in node mode deleting it also removes it from its parent,
// so it is not deleted twice.
TAVRINGUI::~TAVRINGUI()
{
    unsubscribeFromCoreSignals();
    GUIUtil::saveWindowGeometry("nWindow", this);
    if (trayIcon) trayIcon->hide();
    delete rpcConsole;
    rpcConsole = nullptr;
}

// Creates every action once; menus, toolbar and tray menu then share the same objects, so enabling
// or disabling an action takes effect wherever it is listed. Needs rpcConsole, and needs
// walletFrame already set in wallet mode, because the wallet connections at the end are made only
// if it exists.
void TAVRINGUI::createActions()
{
    // An action group is exclusive by default: checking one tab action unchecks the one before.
    // The goto methods rely on this and only ever check their own action.
    QActionGroup* tabGroup = new QActionGroup(this);

    overviewAction = new QAction(platformStyle->SingleColorIcon(":/icons/overview"), tr("&Overview"), this);
    overviewAction->setStatusTip(tr("Show a general overview of the wallet."));
    overviewAction->setToolTip(overviewAction->statusTip());
    overviewAction->setCheckable(true);
    overviewAction->setShortcut(QKeySequence(Qt::ALT + Qt::Key_1));
    tabGroup->addAction(overviewAction);

    sendCoinsAction = new QAction(platformStyle->SingleColorIcon(":/icons/send"), tr("&Send"), this);
    sendCoinsAction->setStatusTip(tr("Send coins to an TAVRIN address."));
    sendCoinsAction->setToolTip(sendCoinsAction->statusTip());
    sendCoinsAction->setCheckable(true);
    sendCoinsAction->setShortcut(QKeySequence(Qt::ALT + Qt::Key_2));
    tabGroup->addAction(sendCoinsAction);

    // A second action for the tray menu, with an icon in the text colour. It is neither checkable
    // nor in the group; triggering it still moves the toolbar's mark, because gotoSendCoinsPage()
    // checks the tab action.
    sendCoinsMenuAction = new QAction(platformStyle->TextColorIcon(":/icons/send"), sendCoinsAction->text(), this);
    sendCoinsMenuAction->setStatusTip(sendCoinsAction->statusTip());
    sendCoinsMenuAction->setToolTip(sendCoinsMenuAction->statusTip());

    receiveCoinsAction =
        new QAction(platformStyle->SingleColorIcon(":/icons/receiving_addresses"), tr("&Receive"), this);
    receiveCoinsAction->setStatusTip(tr("Request Payments (generates QR codes and TAVRIN: URIs)"));
    receiveCoinsAction->setToolTip(receiveCoinsAction->statusTip());
    receiveCoinsAction->setCheckable(true);
    receiveCoinsAction->setShortcut(QKeySequence(Qt::ALT + Qt::Key_3));
    tabGroup->addAction(receiveCoinsAction);

    receiveCoinsMenuAction = new QAction(platformStyle->TextColorIcon(":/icons/receiving_addresses"),
                                         receiveCoinsAction->text(), this);
    receiveCoinsMenuAction->setStatusTip(receiveCoinsAction->statusTip());
    receiveCoinsMenuAction->setToolTip(receiveCoinsMenuAction->statusTip());

    historyAction = new QAction(platformStyle->SingleColorIcon(":/icons/history"), tr("&Transactions"), this);
    historyAction->setStatusTip(tr("Browse transaction history"));
    historyAction->setToolTip(historyAction->statusTip());
    historyAction->setCheckable(true);
    historyAction->setShortcut(QKeySequence(Qt::ALT + Qt::Key_4));
    tabGroup->addAction(historyAction);

    for (QAction* action : {overviewAction, sendCoinsAction, sendCoinsMenuAction, receiveCoinsAction,
                            receiveCoinsMenuAction, historyAction}) {
        // Connected ahead of the page connections below. Qt calls slots in the order they were
        // connected, so a hidden or minimised window is brought back first and the page is
        // switched after that.
        connect(action, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    }
    connect(overviewAction, &QAction::triggered, this, &TAVRINGUI::gotoOverviewPage);
    // Wrapped in a lambda because triggered() carries a bool, which must not end up as the address
    // parameter; the call uses the default address instead.
    connect(sendCoinsAction, &QAction::triggered, this, [this] { gotoSendCoinsPage(); });
    connect(sendCoinsMenuAction, &QAction::triggered, this, [this] { gotoSendCoinsPage(); });
    connect(receiveCoinsAction, &QAction::triggered, this, &TAVRINGUI::gotoReceiveCoinsPage);
    connect(receiveCoinsMenuAction, &QAction::triggered, this, &TAVRINGUI::gotoReceiveCoinsPage);
    connect(historyAction, &QAction::triggered, this, &TAVRINGUI::gotoHistoryPage);

    quitAction = new QAction(platformStyle->TextColorIcon(":/icons/quit"), tr("E&xit"), this);
    quitAction->setStatusTip(tr("Quit application"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    aboutAction = new QAction(QIcon(":/icons/about"), tr("&About %1").arg(tr("TAVRIN Core")), this);
    aboutAction->setStatusTip(tr("Show information about %1").arg(tr("TAVRIN Core")));
    aboutAction->setMenuRole(QAction::AboutRole);
    // Disabled until the window is first shown: showEvent() enables this action together with the
    // options and debug window actions.
    aboutAction->setEnabled(false);
    aboutQtAction = new QAction(platformStyle->TextColorIcon(":/icons/about_qt"), tr("About &Qt"), this);
    aboutQtAction->setStatusTip(tr("Show information about Qt"));
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
    optionsAction = new QAction(platformStyle->TextColorIcon(":/icons/options"), tr("&Options..."), this);
    optionsAction->setStatusTip(tr("Modify configuration options for %1").arg(tr("TAVRIN Core")));
    optionsAction->setMenuRole(QAction::PreferencesRole);
    optionsAction->setEnabled(false);
    toggleHideAction = new QAction(QIcon(":/icons/about"), tr("&Show / Hide"), this);
    toggleHideAction->setStatusTip(tr("Show or hide the main Window"));

    encryptWalletAction =
        new QAction(platformStyle->TextColorIcon(":/icons/lock_closed"), tr("&Encrypt Wallet..."), this);
    encryptWalletAction->setStatusTip(tr("Encrypt the private keys that belong to your wallet"));
    // A click flips the check mark by itself, before the wallet has done anything.
    // setEncryptionStatus() later sets the mark to what the wallet reports.
    encryptWalletAction->setCheckable(true);
    backupWalletAction = new QAction(platformStyle->TextColorIcon(":/icons/filesave"), tr("&Backup Wallet..."), this);
    backupWalletAction->setStatusTip(tr("Backup wallet to another location"));
    changePassphraseAction =
        new QAction(platformStyle->TextColorIcon(":/icons/key"), tr("&Change Passphrase..."), this);
    changePassphraseAction->setStatusTip(tr("Change the passphrase used for wallet encryption"));
    signMessageAction = new QAction(platformStyle->TextColorIcon(":/icons/edit"), tr("Sign &Message..."), this);
    signMessageAction->setStatusTip(tr("Sign messages with your TAVRIN addresses to prove you own them"));
    verifyMessageAction = new QAction(platformStyle->TextColorIcon(":/icons/verify"), tr("&Verify Message..."), this);
    verifyMessageAction->setStatusTip(
        tr("Verify messages to ensure they were signed with specified TAVRIN addresses"));

    openRPCConsoleAction =
        new QAction(platformStyle->TextColorIcon(":/icons/debugwindow"), tr("&Debug Window"), this);
    openRPCConsoleAction->setStatusTip(tr("Open debugging and diagnostic console"));
    openRPCConsoleAction->setEnabled(false);

    usedSendingAddressesAction =
        new QAction(platformStyle->TextColorIcon(":/icons/address-book"), tr("&Sending Addresses..."), this);
    usedSendingAddressesAction->setStatusTip(tr("Show the list of used sending addresses and labels"));
    usedReceivingAddressesAction =
        new QAction(platformStyle->TextColorIcon(":/icons/address-book"), tr("&Receiving Addresses..."), this);
    usedReceivingAddressesAction->setStatusTip(tr("Show the list of used receiving addresses and labels"));

    openAction = new QAction(platformStyle->TextColorIcon(":/icons/open"), tr("Open &URI..."), this);
    openAction->setStatusTip(tr("Open a TAVRIN: URI or payment request"));

    showHelpMessageAction =
        new QAction(platformStyle->TextColorIcon(":/icons/info"), tr("&Command-Line Options"), this);
    showHelpMessageAction->setMenuRole(QAction::NoRole);
    showHelpMessageAction->setStatusTip(
        tr("Show the %1 help message to get a list with possible TAVRIN Command-Line Options").arg(tr("TAVRIN Core")));

    chartsAction = new QAction(platformStyle->TextColorIcon(":/icons/charts"), tr("&TAVRIN Charts..."), this);
    chartsAction->setStatusTip(tr("Navigate in Charts"));

    connect(quitAction, &QAction::triggered, qApp, &QApplication::quit);
    connect(quitAction, &QAction::triggered, rpcConsole, &QWidget::hide);
    connect(aboutAction, &QAction::triggered, this, &TAVRINGUI::aboutClicked);
    connect(aboutQtAction, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(optionsAction, &QAction::triggered, this, &TAVRINGUI::optionsClicked);
    connect(toggleHideAction, &QAction::triggered, this, &TAVRINGUI::toggleHidden);
    connect(showHelpMessageAction, &QAction::triggered, this, &TAVRINGUI::showHelpMessageClicked);
    connect(openRPCConsoleAction, &QAction::triggered, this, &TAVRINGUI::showDebugWindow);
    connect(chartsAction, &QAction::triggered, this, &TAVRINGUI::gotoChartPage);

    // Without a wallet frame these actions still exist but have no connection, and createMenuBar()
    // leaves them out of the menus.
    if (walletFrame) {
        connect(encryptWalletAction, &QAction::triggered, walletFrame, &WalletFrame::encryptWallet);
        connect(backupWalletAction, &QAction::triggered, walletFrame, &WalletFrame::backupWallet);
        connect(changePassphraseAction, &QAction::triggered, walletFrame, &WalletFrame::changePassphrase);
        connect(signMessageAction, &QAction::triggered, this, [this] { gotoSignMessageTab(); });
        connect(verifyMessageAction, &QAction::triggered, this, [this] { gotoVerifyMessageTab(); });
        connect(usedSendingAddressesAction, &QAction::triggered, walletFrame, &WalletFrame::usedSendingAddresses);
        connect(usedReceivingAddressesAction, &QAction::triggered, walletFrame, &WalletFrame::usedReceivingAddresses);
        connect(openAction, &QAction::triggered, this, &TAVRINGUI::openClicked);
    }

    // These shortcuts belong to the window and not to openRPCConsoleAction, so they also work in
    // node mode, where no menu lists that action. C goes to the console tab, D opens the window on
    // whichever tab it last had.
    QShortcut* consoleShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_C), this);
    connect(consoleShortcut, &QShortcut::activated, this, &TAVRINGUI::showDebugWindowActivateConsole);
    QShortcut* debugShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_D), this);
    connect(debugShortcut, &QShortcut::activated, this, &TAVRINGUI::showDebugWindow);
}

// Lists the actions according to the mode. In node mode File holds only Exit, Settings only the
// options, and Help has no debug window entry, since the console already fills the main window.
void TAVRINGUI::createMenuBar()
{
    appMenuBar = menuBar();

    // The wallet's entries come with the wallet frame.
    QMenu* file = appMenuBar->addMenu(tr("&File"));
    if (walletFrame) {
        file->addAction(openAction);
        file->addAction(backupWalletAction);
        file->addAction(signMessageAction);
        file->addAction(verifyMessageAction);
        file->addAction(chartsAction);
        file->addSeparator();
        file->addAction(usedSendingAddressesAction);
        file->addAction(usedReceivingAddressesAction);
        file->addSeparator();
    }
    file->addAction(quitAction);

    QMenu* settings = appMenuBar->addMenu(tr("&Settings"));
    if (walletFrame) {
        settings->addAction(encryptWalletAction);
        settings->addAction(changePassphraseAction);
        settings->addSeparator();
    }
    settings->addAction(optionsAction);

    QMenu* help = appMenuBar->addMenu(tr("&Help"));
    if (walletFrame) help->addAction(openRPCConsoleAction);
    help->addAction(showHelpMessageAction);
    help->addSeparator();
    help->addAction(aboutAction);
    help->addAction(aboutQtAction);
}

// Node mode has no pages to switch between and therefore no toolbar. The first tab is only marked
// here; no page is requested, as no wallet has been added yet.
void TAVRINGUI::createToolBars()
{
    if (!walletFrame) return;
    QToolBar* toolbar = addToolBar(tr("Tabs toolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    toolbar->addAction(overviewAction);
    toolbar->addAction(sendCoinsAction);
    toolbar->addAction(receiveCoinsAction);
    toolbar->addAction(historyAction);
    overviewAction->setChecked(true);
}

// The icon starts hidden; whether it is shown is known only once setClientModel() has the options
// model. The notificator is given the icon, so the icon has to be created first.
void TAVRINGUI::createTrayIcon(const NetworkStyle* networkStyle)
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setToolTip(tr("%1 client").arg(tr("TAVRIN Core")) + " " + networkStyle->getTitleSuffix());
    trayIcon->setIcon(networkStyle->getTrayWindowIcon());
    trayIcon->hide();
    notificator = new Notificator(QApplication::applicationName(), trayIcon, this);
}

// Called for each node model that is attached. The menu object and its activated connection are
// made once; connecting again on every call would make one click toggle the window several times.
// clear() leaves the shared actions alive, because they belong to the window and not to the menu.
void TAVRINGUI::createTrayIconMenu()
{
    if (!trayIcon) return;
    if (trayIconMenu) {
        // A node model again after it was detached: the same menu, refilled.
        trayIconMenu->clear();
    } else {
        trayIconMenu = new QMenu(this);
        trayIcon->setContextMenu(trayIconMenu);
        connect(trayIcon, &QSystemTrayIcon::activated, this, &TAVRINGUI::trayIconActivated);
    }

    trayIconMenu->addAction(toggleHideAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(sendCoinsMenuAction);
    trayIconMenu->addAction(receiveCoinsMenuAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(signMessageAction);
    trayIconMenu->addAction(verifyMessageAction);
    trayIconMenu->addAction(chartsAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(optionsAction);
    trayIconMenu->addAction(openRPCConsoleAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);
}

// Attaches the node or, with null, detaches it. On attaching, the current state is shown first and
// the change signals are connected as well, so the window is right before the first signal
// arrives. The console, the wallet frame and the unit control each receive the model in turn. On
// detaching, clientModel is already null when the rest runs, so handlers that test it do nothing
// from then on.
void TAVRINGUI::setClientModel(ClientModel* clientModelIn)
{
    clientModel = clientModelIn;
    if (clientModel) {
        createTrayIconMenu();
        updateNetworkState();
        connect(clientModel, &ClientModel::numConnectionsChanged, this, &TAVRINGUI::setNumConnections);
        connect(clientModel, &ClientModel::networkActiveChanged, this, &TAVRINGUI::setNetworkActive);

        // One call by hand with the present figures, as a plain block update: neither headers only
        // nor a mini block. Without it the sync display would stay empty until the next block came
        // in.
        setNumBlocks(clientModel->getNumBlocks(), clientModel->getNumMiniBlocks(), clientModel->getLastBlockDate(),
                     clientModel->getLastMiniBlockDate(), clientModel->getVerificationProgress(nullptr),
                     clientModel->getVerificationProgress2(nullptr, 0), false, false);
        connect(clientModel, &ClientModel::numBlocksChanged, this, &TAVRINGUI::setNumBlocks);
        connect(clientModel, &ClientModel::message, this,
                [this](const QString& title, const QString& text, unsigned int style) { message(title, text, style); });
        connect(clientModel, &ClientModel::showProgress, this, &TAVRINGUI::showProgress);

        rpcConsole->setClientModel(clientModel);
        if (walletFrame) walletFrame->setClientModel(clientModel);

        OptionsModel* optionsModel = clientModel->getOptionsModel();
        if (optionsModel) {
            unitDisplayControl->setOptionsModel(optionsModel);
            connect(optionsModel, &OptionsModel::hideTrayIconChanged, this, &TAVRINGUI::setTrayIconVisible);
            // The option says "hide", the widget wants "visible", hence the negation;
            // setTrayIconVisible() does the same for later changes.
            if (trayIcon) trayIcon->setVisible(!optionsModel->getHideTrayIcon());
        }

        // Gives the overlay the best header known at this moment; setNumBlocks() hands it later
        // ones only when headers arrive.
        modalOverlay->setKnownBestHeight(clientModel->getHeaderTipHeight(),
                                         QDateTime::fromTime_t(clientModel->getHeaderTipTime()));
    } else {
        toggleHideAction->setEnabled(false);
        if (trayIconMenu) trayIconMenu->clear();
        rpcConsole->setClientModel(nullptr);
        if (walletFrame) walletFrame->setClientModel(nullptr);
    }
}

bool TAVRINGUI::addWallet(const QString& name, WalletModel* walletModel)
{
    if (!walletFrame) return false;
    setWalletActionsEnabled(true);
    return walletFrame->addWallet(name, walletModel);
}

bool TAVRINGUI::setCurrentWallet(const QString& name)
{
    if (!walletFrame) return false;
    return walletFrame->setCurrentWallet(name);
}

// The actions are disabled before the wallets go, so that no menu entry or shortcut can reach a
// page while it is being removed.
void TAVRINGUI::removeAllWallets()
{
    if (!walletFrame) return;
    setWalletActionsEnabled(false);
    walletFrame->removeAllWallets();
}

// Covers every action that needs a wallet, whether it sits in a menu, on the toolbar or in the
// tray. A new wallet action has to be added to this list, or it stays enabled with no wallet
// loaded.
void TAVRINGUI::setWalletActionsEnabled(bool enabled)
{
    for (QAction* action : {overviewAction, sendCoinsAction, sendCoinsMenuAction, receiveCoinsAction,
                            receiveCoinsMenuAction, historyAction, encryptWalletAction, backupWalletAction,
                            changePassphraseAction, signMessageAction, verifyMessageAction,
                            usedSendingAddressesAction, usedReceivingAddressesAction, chartsAction, openAction}) {
        action->setEnabled(enabled);
    }
}

// Only a plain click toggles the window. A request for the context menu is a different reason and
// is left to the menu set on the icon.
void TAVRINGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) toggleHidden();
}

// exec() runs its own event loop and returns when the dialog closes, so the dialog can live on the
// stack. Without a node model or its options there is nothing to edit, and the click is ignored.
void TAVRINGUI::optionsClicked()
{
    if (!clientModel || !clientModel->getOptionsModel()) return;
    OptionsDialog dlg(this, enableWallet);
    dlg.setModel(clientModel->getOptionsModel());
    dlg.exec();
}

void TAVRINGUI::aboutClicked()
{
    if (!clientModel) return;
    HelpMessageDialog dlg(this, true);
    dlg.exec();
}

// showNormal() brings the window out of the minimised state; raise() and activateWindow() then put
// it in front and give it the focus, which showing a window that is already visible does not do.
void TAVRINGUI::showDebugWindow()
{
    rpcConsole->showNormal();
    rpcConsole->show();
    rpcConsole->raise();
    rpcConsole->activateWindow();
}

void TAVRINGUI::showDebugWindowActivateConsole()
{
    rpcConsole->setTabFocus(RPCConsole::TAB_CONSOLE);
    showDebugWindow();
}

void TAVRINGUI::showHelpMessageClicked()
{
    helpMessageDialog->show();
}

// Only hands the URI on through receivedURI, the same signal dropEvent() uses, so typed and
// dropped URIs take one path. Cancelling the dialog emits nothing.
void TAVRINGUI::openClicked()
{
    OpenURIDialog dlg(this);
    if (dlg.exec()) Q_EMIT receivedURI(dlg.getURI());
}

// Like the other page methods, checks its tab before forwarding, because it can be called from
// code as well as by a click. setChecked() does not emit triggered(), so this does not call itself
// again.
void TAVRINGUI::gotoOverviewPage()
{
    overviewAction->setChecked(true);
    if (walletFrame) walletFrame->gotoOverviewPage();
}

void TAVRINGUI::gotoHistoryPage()
{
    historyAction->setChecked(true);
    if (walletFrame) walletFrame->gotoHistoryPage();
}

void TAVRINGUI::gotoReceiveCoinsPage()
{
    receiveCoinsAction->setChecked(true);
    if (walletFrame) walletFrame->gotoReceiveCoinsPage();
}

void TAVRINGUI::gotoSendCoinsPage(QString addr)
{
    sendCoinsAction->setChecked(true);
    if (walletFrame) walletFrame->gotoSendCoinsPage(addr);
}

void TAVRINGUI::gotoSignMessageTab(QString addr)
{
    if (walletFrame) walletFrame->gotoSignMessageTab(addr);
}

void TAVRINGUI::gotoVerifyMessageTab(QString addr)
{
    if (walletFrame) walletFrame->gotoVerifyMessageTab(addr);
}

// Writes the viewer below the data directory, then starts it as a separate process without
// waiting. The results are tested in order: not included in the build, then an error while
// writing, and only then is the path used. Each failure is reported through message() and ends the
// call.
void TAVRINGUI::gotoChartPage()
{
    const ChartViewerResult result = WriteChartViewer(GetDataDir(true));
    if (!result.fIncluded) {
        message(tr("TAVRIN Charts"), tr("The chart viewer is not included in this build."),
                CClientUIInterface::MSG_ERROR);
        return;
    }
    if (!result.strError.empty()) {
        LogPrintf("TAVRIN Charts: %s\n", result.strError);
        message(tr("TAVRIN Charts"), QString::fromStdString(result.strError), CClientUIInterface::MSG_ERROR);
        return;
    }

    // Owned by the window, which matters at exit: destroying a QProcess kills a process that is
    // still running, so the viewer does not outlive the window.
    QProcess* process = new QProcess(this);
    process->setProgram(GUIUtil::boostPathToQString(result.pathViewer));
    process->setWorkingDirectory(GUIUtil::boostPathToQString(result.pathViewer.parent_path()));
    // Nothing reads the viewer's output, so none of it is kept.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a failed start is handled here, because finished() is not emitted for it and the
        // object would otherwise remain. After a crash finished() does follow, and the connection
        // below deletes the object then.
        if (error != QProcess::FailedToStart) return;
        LogPrintf("TAVRIN Charts: the chart viewer did not start: %s\n", process->errorString().toStdString());
        message(tr("TAVRIN Charts"), tr("The chart viewer did not start: %1").arg(process->errorString()),
                CClientUIInterface::MSG_ERROR);
        process->deleteLater();
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process, &QObject::deleteLater);
    process->start(QIODevice::ReadWrite);
    LogPrintf("TAVRIN_CHARTSv2.exe: %s \n", GetDataDir(true).string());
}

// Accepting is what lets a drop happen at all; a drag that carries no URLs is left unaccepted and
// so does not reach dropEvent().
void TAVRINGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Each URL is emitted on its own, in the order of the drop, so dropping three links gives three
// receivedURI signals.
void TAVRINGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& uri : event->mimeData()->urls()) {
            Q_EMIT receivedURI(uri.toString());
        }
    }
    event->acceptProposedAction();
}

bool TAVRINGUI::eventFilter(QObject* object, QEvent* event)
{
    // While the sync progress shows, action status tips leave it alone.
    if (event->type() == QEvent::StatusTip) {
        // Returning true ends the event here. Otherwise the tip would be written to the status bar
        // as a temporary message, which covers the label and the bar for as long as it shows.
        if (progressBarLabel->isVisible() || progressBar->isVisible()) return true;
    }
    return QMainWindow::eventFilter(object, event);
}

void TAVRINGUI::showEvent(QShowEvent* event)
{
    openRPCConsoleAction->setEnabled(true);
    aboutAction->setEnabled(true);
    optionsAction->setEnabled(true);
    QMainWindow::showEvent(event);
}

// Handles minimising to the tray. The base class sees the event first, then the option is read
// anew each time, so a changed setting applies at once.
void TAVRINGUI::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) {
        if (clientModel && clientModel->getOptionsModel() && clientModel->getOptionsModel()->getMinimizeToTray()) {
            QWindowStateChangeEvent* wsevt = static_cast<QWindowStateChangeEvent*>(e);
            // Acts only on the step into the minimised state. Other state changes, such as
            // maximising, or a further change while already minimised, do not hide the window.
            if (!(wsevt->oldState() & Qt::WindowMinimized) && isMinimized()) {
                // Hiding waits for the next pass of the event loop, since the window is still in
                // the middle of changing its state here.
                QTimer::singleShot(0, this, &QWidget::hide);
                e->ignore();
            }
        }
    }
}

// With the minimise-on-close option the close is refused and the window minimised. Otherwise the
// console is closed as well, as it may be a window of its own, and quit() ends the program
// explicitly instead of relying on the last window being closed. Before a node model is attached,
// only the base class handles the event.
void TAVRINGUI::closeEvent(QCloseEvent* event)
{
    if (clientModel && clientModel->getOptionsModel()) {
        if (!clientModel->getOptionsModel()->getMinimizeOnClose()) {
            rpcConsole->close();
            QApplication::quit();
        } else {
            showMinimized();
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

// The count in the signal is not used. This slot and setNetworkActive() both end in
// updateNetworkState(), which reads count and active flag from the model together, so the icon and
// the tooltip agree whichever signal came.
void TAVRINGUI::setNumConnections(int count)
{
    updateNetworkState();
}

void TAVRINGUI::setNetworkActive(bool networkActive)
{
    updateNetworkState();
}

void TAVRINGUI::updateNetworkState()
{
    if (!clientModel) return;
    // The count picks one of five icons: 0, 1 to 3, 4 to 6, 7 to 9, and 10 or more. With 5 peers,
    // for example, the icon is connect_2. When the network is switched off the choice is
    // overwritten below, whatever the count.
    const int count = clientModel->getNumConnections(ClientModel::CONNECTIONS_ALL);
    QString icon;
    if (count == 0) {
        icon = ":/icons/connect_0";
    } else if (count <= 3) {
        icon = ":/icons/connect_1";
    } else if (count <= 6) {
        icon = ":/icons/connect_2";
    } else if (count <= 9) {
        icon = ":/icons/connect_3";
    } else {
        icon = ":/icons/connect_4";
    }

    QString tooltip;
    if (clientModel->getNetworkActive()) {
        tooltip = tr("%n active connection(s) to TAVRIN network", "", count) + ".<br>" +
                  tr("Click to disable network activity.");
    } else {
        tooltip = tr("Network activity disabled.") + "<br>" + tr("Click to enable network activity again.");
        icon = ":/icons/network_disabled";
    }
    connectionsControl->setToolTip("<nobr>" + tooltip + "</nobr>");
    connectionsControl->setPixmap(
        platformStyle->SingleColorIcon(icon).pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
}

// Estimates how many headers are still to come from the age of the newest one. With a target
// spacing of 60 seconds, a tip 6000 seconds old would mean 100 headers left. Up to
// HEADER_HEIGHT_DELTA_SYNC the label keeps its text; a tip dated in the future gives a negative
// estimate. clientModel must be set, which setNumBlocks() checks before calling.
void TAVRINGUI::updateHeadersSyncProgressLabel()
{
    const int64_t headersTipTime = clientModel->getHeaderTipTime();
    const int headersTipHeight = clientModel->getHeaderTipHeight();
    const int estHeadersLeft =
        static_cast<int>((GetTime() - headersTipTime) / Params().Consensus().nTargetSpacing);
    if (estHeadersLeft > HEADER_HEIGHT_DELTA_SYNC) {
        // The share is the known height over known plus estimated: 90000 known and 10000 left give
        // 100.0 / 100000 * 90000, shown as 90.0. The division is done in floating point first, so
        // nothing is cut to whole numbers.
        progressBarLabel->setText(
            tr("Syncing Headers (%1%)...")
                .arg(QString::number(100.0 / (headersTipHeight + estHeadersLeft) * headersTipHeight, 'f', 1)));
    }
}

// Updates everything that shows sync progress; count and blockDate describe the block tip, count2
// and blockDate2 the mini block tip. The overlay is fed first, even without a node model. Then the
// block source chooses the label text, and the age of the two tips chooses between three displays:
// behind, receiving a mini block, or up to date.
void TAVRINGUI::setNumBlocks(int count, int count2, const QDateTime& blockDate, const QDateTime& blockDate2,
                             double nVerificationProgress, double nVerificationProgress2, bool headers,
                             bool recMiniblock)
{
    // A current tip (the node is past its initial download) needs no
    // overlay and has no time left to estimate.
    const bool fInitialDownload = !clientModel || clientModel->inInitialBlockDownload();
    if (modalOverlay) {
        modalOverlay->setInitialDownload(fInitialDownload);
        if (!headers) {
            // In a header update count and blockDate belong to the best header, not to the
            // processed tip. The overlay therefore gets them through different calls, as the
            // target in one case and as the progress in the other.
            modalOverlay->tipUpdate(count, blockDate, nVerificationProgress);
            modalOverlay->miniTipUpdate(count2, blockDate2, nVerificationProgress2);
            LogPrintf("TAVRINGUI::setNumBlocks() miniTipUpdate count2(%d), blockDate2(%s) nVerificationProgress2(%lf)\n",
                      count2, blockDate2.toString(Qt::TextDate).toStdString(), nVerificationProgress2);
        } else {
            modalOverlay->setKnownBestHeight(count, blockDate);
            modalOverlay->setKnownBestMiniHeight(count2, blockDate2);
            LogPrintf("TAVRINGUI::setNumBlocks() setKnownBestMiniHeight count2(%d), blockDate2(%s)\n", count2,
                      blockDate2.toString(Qt::TextDate).toStdString());
        }
    }
    if (!clientModel) return;

    // Removes a temporary status text, such as an action's tip, that would hide the progress
    // widgets.
    statusBar()->clearMessage();

    // An update flagged as both a header and a mini block is not treated as header only and goes
    // through the full display below.
    const bool fHeaderOnly = headers && !recMiniblock;
    switch (clientModel->getBlockSource()) {
    case BlockSource::NETWORK:
        if (fHeaderOnly) {
            updateHeadersSyncProgressLabel();
            // Header updates end here while syncing from the network. The tip's age is not
            // computed from them, because a recent header says nothing about how far the blocks
            // have come.
            return;
        }
        progressBarLabel->setText(tr("Synchronising with network..."));
        // Comes after the general text on purpose: it replaces that text only if many headers are
        // still missing.
        updateHeadersSyncProgressLabel();
        break;
    case BlockSource::DISK:
        progressBarLabel->setText(fHeaderOnly ? tr("Indexing blocks on disk...") : tr("Processing blocks on disk..."));
        break;
    case BlockSource::REINDEX:
        progressBarLabel->setText(tr("Reindexing blocks on disk..."));
        break;
    case BlockSource::NONE:
        if (fHeaderOnly) return;
        progressBarLabel->setText(tr("Connecting to peers..."));
        break;
    }

    const QDateTime currentDate = QDateTime::fromMSecsSinceEpoch(GetTimeMillis());
    const qint64 secs = blockDate.secsTo(currentDate);
    const qint64 secs2 = blockDate2.secsTo(currentDate);
    // The line's conversions are floating-point ones: the counts go as such.
    LogPrintf("TAVRINGUI::setNumBlocks() secs(%lf), secs2(%lf)\n", static_cast<double>(secs), static_cast<double>(secs2));

    QString tooltip = tr("Processed %n block(s) of transaction history.", "", count);

    // Either tip alone is enough to count as behind. With a block 3600 seconds old and a mini
    // block 46800 seconds old, the second passes the 43200 limit and the larger age is the one
    // displayed. Having no mini blocks at all also counts as behind, however recent the dates are.
    if (secs >= MAX_TIP_AGE_IN_SYNC || secs2 >= MAX_TIP_AGE_IN_SYNC || count2 <= 0) {
        const QString timeBehindText = GUIUtil::formatNiceTimeOffset(std::max(secs, secs2));

        progressBarLabel->setVisible(true);
        progressBar->setFormat(tr("%1 behind").arg(timeBehindText));
        progressBar->setMaximum(PROGRESS_BAR_MAX);
        // Maps the progress to the bar's range, rounded to the nearest step: 0.25 becomes
        // 250000000. The range is large so that small advances still move the bar, and it stays
        // below the largest 32-bit int.
        progressBar->setValue(static_cast<int>(nVerificationProgress * PROGRESS_BAR_MAX + 0.5));
        progressBar->setVisible(true);

        tooltip = tr("Catching up...") + QString("<br>") + tooltip;
        // The spinner moves only when one of the two heights has changed, so it stands still while
        // repeated updates bring nothing new. The number is padded to three digits: frame 7 loads
        // spinner-007, and after frame 35 it starts again at 0.
        if (count != prevBlocks || count2 != prevMiniBlocks) {
            labelBlocksIcon->setPixmap(
                platformStyle->SingleColorIcon(QString(":/movies/spinner-%1").arg(spinnerFrame, 3, 10, QChar('0')))
                    .pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
            spinnerFrame = (spinnerFrame + 1) % 36;
        }
        prevBlocks = count;
        prevMiniBlocks = count2;

        if (walletFrame) {
            walletFrame->showOutOfSyncWarning(true);
            if (fInitialDownload) {
                modalOverlay->showHide();
            } else {
                modalOverlay->showHide(true, true);
            }
        }

        tooltip += QString("<br>");
        tooltip += tr("Last received block was generated %1 ago.").arg(timeBehindText);
        tooltip += QString("<br>");
        tooltip += tr("Transactions after this will not yet be visible.");
    } else if (recMiniblock) {
        LogPrintf("TAVRINGUI::setNumBlocks() recMiniblock spinnerFrame(%d)\n", spinnerFrame);
        // Reached only when both tips are recent and a mini block has just come in. The label
        // shows an animation instead of text.
        progressBarLabel->setMask(QPixmap(":/movies/loading").mask());
        // The label owns one animation: a text set since then does not free
        // the earlier one.
        for (QMovie* previous : progressBarLabel->findChildren<QMovie*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Deleted later and not at once, because the label may still be showing this movie
            // until setMovie() below replaces it.
            previous->deleteLater();
        }
        QMovie* movie = new QMovie(":/movies/loading", QByteArray(), progressBarLabel);
        progressBarLabel->setMovie(movie);
        movie->start();
        progressBarLabel->setVisible(true);
        // When the animation cannot be loaded, the text and one spinner step take its place, using
        // the same frame counter as the display for being behind.
        if (!movie->isValid()) {
            progressBarLabel->setText(tr("Receiving Mini Blocks..."));
            labelBlocksIcon->setPixmap(
                platformStyle->SingleColorIcon(QString(":/movies/spinner-%1").arg(spinnerFrame, 3, 10, QChar('0')))
                    .pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
            spinnerFrame = (spinnerFrame + 1) % 36;
        }
    } else {
        tooltip = tr("Up to date") + QString(".<br>") + tooltip;
        labelBlocksIcon->setPixmap(
            platformStyle->SingleColorIcon(":/icons/synced").pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
        if (walletFrame) {
            walletFrame->showOutOfSyncWarning(false);
            modalOverlay->showHide(true, true);
        }
        progressBarLabel->setVisible(false);
        progressBar->setVisible(false);
    }

    // Wrapped as rich text, and kept from breaking, only after the branches have added their
    // parts. The three widgets share it, so the details appear wherever the user points.
    tooltip = QString("<span><font><nobr>") + tooltip + QString("</nobr></font></span>");
    labelBlocksIcon->setToolTip(tooltip);
    progressBarLabel->setToolTip(tooltip);
    progressBar->setToolTip(tooltip);
}

// Shows a message as a modal box or, without the MODAL flag, as a desktop notification. It is
// reached directly, through the node model's signal and, by name, from the handlers running on
// other threads. A caller interested in the answer passes ret, which is written only in the modal
// case.
void TAVRINGUI::message(const QString& title, const QString& message, unsigned int style, bool* ret)
{
    QString strTitle = tr("TAVRIN");
    QString msgType;
    if (!title.isEmpty()) {
        msgType = title;
    } else {
        // Compares the complete style, not single flags, so a style that is none of the three
        // predefined ones adds no type and the title stays "TAVRIN".
        switch (style) {
        case CClientUIInterface::MSG_ERROR:
            msgType = tr("Error");
            break;
        case CClientUIInterface::MSG_WARNING:
            msgType = tr("Warning");
            break;
        case CClientUIInterface::MSG_INFORMATION:
            msgType = tr("Information");
            break;
        default:
            break;
        }
    }
    if (!msgType.isEmpty()) strTitle += " - " + msgType;

    QMessageBox::Icon nMBoxIcon = QMessageBox::Critical;
    Notificator::Class nNotifyIcon = Notificator::Information;
    if (style & CClientUIInterface::ICON_ERROR) {
        nNotifyIcon = Notificator::Critical;
    } else if (style & CClientUIInterface::ICON_WARNING) {
        nMBoxIcon = QMessageBox::Warning;
        nNotifyIcon = Notificator::Warning;
    }

    if (style & CClientUIInterface::MODAL) {
        // The button bits of the style are used as Qt's StandardButtons without translation, so
        // the BTN_ constants must keep Qt's values. A style that names no button gets OK.
        QMessageBox::StandardButtons buttons =
            static_cast<QMessageBox::StandardButtons>(style & CClientUIInterface::BTN_MASK);
        if (!buttons) buttons = QMessageBox::Ok;
        // Brings the window into view, as the box belongs to it. The false argument keeps a window
        // that is already visible from being hidden.
        showNormalIfMinimized(false);
        QMessageBox mBox(nMBoxIcon, strTitle, message, buttons, this);
        mBox.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        // A shutdown request (a signal, the session's end) also ends a box
        // shown while the node stops, when the window's own poll is over.
        QTimer shutdownPoll(&mBox);
        // The timer is declared after the box and is therefore destroyed before it, which takes it
        // off the box's list of children; the box does not try to delete it again. Its timeouts
        // are delivered by the event loop that exec() runs.
        connect(&shutdownPoll, &QTimer::timeout, &mBox, [&mBox] {
            if (ShutdownRequested()) mBox.done(QMessageBox::Cancel);
        });
        shutdownPoll.start(SHUTDOWN_POLL_MS);
        const int r = mBox.exec();
        // Anything but OK counts as no, including closing the box, any other button, and the
        // Cancel result set on a shutdown request.
        if (ret != nullptr) *ret = r == QMessageBox::Ok;
    } else {
        notificator->notify(nNotifyIcon, strTitle, message, QIcon(), 10000);
    }
}

// Takes 0 for a wallet without encryption, 1 for encrypted and locked, 2 for encrypted and
// unlocked; other values change nothing. Encrypting and changing the passphrase exclude each
// other: the first is offered only at 0, the second only at 1 and 2.
void TAVRINGUI::setEncryptionStatus(int status)
{
    switch (status) {
    case 0:
        labelWalletEncryptionIcon->hide();
        encryptWalletAction->setChecked(false);
        changePassphraseAction->setEnabled(false);
        encryptWalletAction->setEnabled(true);
        break;
    case 1:
    case 2:
        labelWalletEncryptionIcon->show();
        labelWalletEncryptionIcon->setPixmap(
            platformStyle->SingleColorIcon(status == 1 ? ":/icons/lock_closed" : ":/icons/lock_open")
                .pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
        labelWalletEncryptionIcon->setToolTip(status == 1 ?
            tr("Wallet is <b>encrypted</b> and currently <b>locked</b>") :
            tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        encryptWalletAction->setChecked(true);
        changePassphraseAction->setEnabled(true);
        encryptWalletAction->setEnabled(false);
        break;
    default:
        break;
    }
}

// Zero means disabled and any other value enabled. The label's own enabled state follows as well,
// so the icon is drawn greyed out when HD is off.
void TAVRINGUI::setHDStatus(int hdEnabled)
{
    labelWalletHDStatusIcon->setPixmap(
        platformStyle->SingleColorIcon(hdEnabled ? ":/icons/hd_enabled" : ":/icons/hd_disabled")
            .pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE));
    labelWalletHDStatusIcon->setToolTip(hdEnabled ? tr("HD key generation is <b>enabled</b>") :
                                                    tr("HD key generation is <b>disabled</b>"));
    labelWalletHDStatusIcon->setEnabled(hdEnabled);
}

bool TAVRINGUI::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    // The current wallet's send page takes it, and the window shows it.
    if (walletFrame && walletFrame->handlePaymentRequest(recipient)) {
        // Runs only after the wallet frame has taken the request. Otherwise neither the window nor
        // the page changes, and the caller learns from the false result that nobody handled it.
        showNormalIfMinimized();
        gotoSendCoinsPage();
        return true;
    }
    return false;
}

// Announces one transaction as a notification. The sign of the amount chooses the title, so a
// negative amount reads as sent and zero as incoming. A label takes the place of the address; if
// both are empty, that line is left out.
void TAVRINGUI::incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                                    const QString& address, const QString& label)
{
    QString msg = tr("Date: %1\n").arg(date) +
                  tr("Amount: %1\n").arg(TAVRINUnits::formatWithUnit(unit, amount, true)) +
                  tr("Type: %1\n").arg(type);
    if (!label.isEmpty()) {
        msg += tr("Label: %1\n").arg(label);
    } else if (!address.isEmpty()) {
        msg += tr("Address: %1\n").arg(address);
    }
    message(amount < 0 ? tr("Sent transaction") : tr("Incoming transaction"), msg, CClientUIInterface::MSG_INFORMATION);
}

// Tests the states in order and acts on the first that applies: hidden, minimised, covered by
// other windows, and last, plainly visible. Only the last can hide the window, and only with
// fToggleHidden; toggling a covered window therefore brings it forward instead of hiding it.
// Without a node model nothing happens.
void TAVRINGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (!clientModel) return;
    if (isHidden()) {
        show();
        activateWindow();
    } else if (isMinimized()) {
        showNormal();
        activateWindow();
    } else if (GUIUtil::isObscured(this)) {
        raise();
        activateWindow();
    } else if (fToggleHidden) {
        hide();
    }
}

void TAVRINGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

// Turns a shutdown request made elsewhere in the process into the end of the GUI's event loop. The
// console is hidden first, since it may be a separate window that would otherwise stay on screen
// while the node stops.
void TAVRINGUI::detectShutdown()
{
    if (ShutdownRequested()) {
        if (rpcConsole) rpcConsole->hide();
        qApp->quit();
    }
}

// Follows one long operation: 0 opens the dialog, 100 closes it, and values between move it. A
// value between without a preceding 0 is ignored, as there is no dialog to update. Only one dialog
// exists at a time.
void TAVRINGUI::showProgress(const QString& title, int nProgress)
{
    if (nProgress == 0) {
        // A dialog left open by an earlier operation must not stay behind
        // as an application-modal window nobody closes.
        if (progressDialog) {
            progressDialog->close();
            progressDialog->deleteLater();
        }
        progressDialog = new QProgressDialog(title, "", 0, 100);
        progressDialog->setWindowModality(Qt::ApplicationModal);
        // By default Qt waits and estimates before it shows a progress dialog; zero makes it
        // appear at once. The value set below starts it off.
        progressDialog->setMinimumDuration(0);
        // The operation cannot be interrupted from here, so no button is offered.
        progressDialog->setCancelButton(nullptr);
        progressDialog->setAutoClose(false);
        progressDialog->setValue(0);
    } else if (nProgress == 100) {
        if (progressDialog) {
            progressDialog->close();
            progressDialog->deleteLater();
            // Cleared because the object is only scheduled for deletion; a later report must not
            // reach it through the old pointer.
            progressDialog = nullptr;
        }
    } else if (progressDialog) {
        progressDialog->setValue(nProgress);
    }
}

// The parameter is the hide option as the options model sends it, so true makes the icon
// disappear, despite the method's name.
void TAVRINGUI::setTrayIconVisible(bool fHideTrayIcon)
{
    if (trayIcon) trayIcon->setVisible(!fHideTrayIcon);
}

// Only asks the model to switch. The icon changes when networkActiveChanged comes back and runs
// setNetworkActive().
void TAVRINGUI::toggleNetworkActive()
{
    if (clientModel) clientModel->setNetworkActive(!clientModel->getNetworkActive());
}

// Opens the overlay only while the bar shows that the node is behind, but lets an overlay that is
// already open be closed even after the bar has gone.
void TAVRINGUI::showModalOverlay()
{
    if (modalOverlay && (progressBar->isVisible() || modalOverlay->isLayerVisible())) {
        modalOverlay->toggleVisibility();
    }
}

void TAVRINGUI::subscribeToCoreSignals()
{
    // The answer pointer crosses threads in the hub's queued calls.
    qRegisterMetaType<bool*>();
    // The handler captures this and is called on whichever thread raises the message. It must
    // therefore be disconnected before the window goes away, which is why the connection is kept
    // in a member.
    connMessageBox = uiInterface.ThreadSafeMessageBox.connect(
        [this](const std::string& message, const std::string& caption, unsigned int style) {
            return ThreadSafeMessageBox(this, message, caption, style);
        });
    // A question takes the same path as a message. The second text is left unnamed and unused, and
    // the returned value is the user's answer.
    connQuestion = uiInterface.ThreadSafeQuestion.connect(
        [this](const std::string& message, const std::string&, const std::string& caption, unsigned int style) {
            return ThreadSafeMessageBox(this, message, caption, style);
        });
}

void TAVRINGUI::unsubscribeFromCoreSignals()
{
    connMessageBox.disconnect();
    connQuestion.disconnect();
}

// The minimum width is that of the widest unit name in the current font, so the neighbouring icons
// do not shift when another unit is chosen.
UnitDisplayStatusBarControl::UnitDisplayStatusBarControl(const PlatformStyle* platformStyle)
{
    createContextMenu();
    setToolTip(tr("Unit used to represent amounts. Click to select another unit."));
    int max_width = 0;
    const QFontMetrics fm(font());
    for (const TAVRINUnits::Unit unit : TAVRINUnits::availableUnits()) {
        max_width = std::max(max_width, fm.horizontalAdvance(TAVRINUnits::name(unit)));
    }
    setMinimumSize(max_width, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(QString("QLabel { color : white; }"));
}

void UnitDisplayStatusBarControl::mousePressEvent(QMouseEvent* event)
{
    onDisplayUnitsClicked(event->pos());
}

void UnitDisplayStatusBarControl::createContextMenu()
{
    menu = new QMenu(this);
    for (const TAVRINUnits::Unit u : TAVRINUnits::availableUnits()) {
        QAction* menuAction = new QAction(QString(TAVRINUnits::name(u)), this);
        // Each entry carries its unit as data, and onMenuSelection() reads that instead of the
        // visible name, so the names can change without affecting the choice.
        menuAction->setData(QVariant(u));
        menu->addAction(menuAction);
    }
    connect(menu, &QMenu::triggered, this, &UnitDisplayStatusBarControl::onMenuSelection);
}

// A null model is ignored and an earlier one kept. The current unit is displayed straight away,
// because displayUnitChanged reports only later changes.
void UnitDisplayStatusBarControl::setOptionsModel(OptionsModel* optionsModelIn)
{
    if (!optionsModelIn) return;
    optionsModel = optionsModelIn;
    connect(optionsModel, &OptionsModel::displayUnitChanged, this, &UnitDisplayStatusBarControl::updateDisplayUnit);
    updateDisplayUnit(optionsModel->getDisplayUnit());
}

void UnitDisplayStatusBarControl::updateDisplayUnit(int newUnits)
{
    setText(TAVRINUnits::name(newUnits));
}

// The click position is relative to the label while a menu is placed in screen coordinates, hence
// the conversion. exec() returns when the menu closes; the choice itself arrives through
// triggered().
void UnitDisplayStatusBarControl::onDisplayUnitsClicked(const QPoint& point)
{
    menu->exec(mapToGlobal(point));
}

// The label is not touched here. The unit goes to the options model, and the text follows from its
// displayUnitChanged signal, as it does when the unit is changed elsewhere. Before a model is set,
// the choice has no effect.
void UnitDisplayStatusBarControl::onMenuSelection(QAction* action)
{
    if (action && optionsModel) optionsModel->setDisplayUnit(action->data());
}
