// The main window: actions, menus, tool bar, tray icon, the status bar with
// its connection, sync and wallet indicators, the synchronisation overlay,
// the node's message boxes and the shutdown poll. GUI thread only, except the
// hub handlers, which reach the window through its meta-object.
#ifndef TAVRIN_QT_TAVRINGUI_H
#define TAVRIN_QT_TAVRINGUI_H

#include "types/amount.h"

#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>

#include <boost/signals2/connection.hpp>

#include <string>

class ClientModel;
class HelpMessageDialog;
class ModalOverlay;
class NetworkStyle;
class Notificator;
class OptionsModel;
class PlatformStyle;
class RPCConsole;
class SendCoinsRecipient;
class UnitDisplayStatusBarControl;
class WalletFrame;
class WalletModel;

namespace GUIUtil {
class ClickableLabel;
class ClickableProgressBar;
} // namespace GUIUtil

QT_BEGIN_NAMESPACE
class QAction;
class QActionGroup;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QProgressDialog;
class QShowEvent;
QT_END_NAMESPACE

/** The answer of a modal hub message, passed to the window's message slot. */
Q_DECLARE_METATYPE(bool*)

class TAVRINGUI : public QMainWindow
{
    Q_OBJECT

public:
    static const std::string DEFAULT_UIPLATFORM;
    static const QString DEFAULT_WALLET;

    explicit TAVRINGUI(const PlatformStyle* platformStyle, const NetworkStyle* networkStyle, QWidget* parent = nullptr);
    ~TAVRINGUI();

    /** Binds the status bar, the tray menu, the debug window and the overlay
     *  to the node model; null detaches them (before the node shuts down). */
    void setClientModel(ClientModel* clientModel);
    ClientModel* getClientModel() const { return clientModel; }

    /** Through the wallet frame; without one they register nothing and answer false. */
    bool addWallet(const QString& name, WalletModel* walletModel);
    bool setCurrentWallet(const QString& name);
    void removeAllWallets();

    /** Switches the 15 actions that need a wallet. */
    void setWalletActionsEnabled(bool enabled);

    QAction* getQuitAction() const { return quitAction; }
    RPCConsole* getDebugWindow() const { return rpcConsole; }
    ModalOverlay* getModalOverlay() const { return modalOverlay; }
    QProgressDialog* getProgressDialog() const { return progressDialog; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

Q_SIGNALS:
    /** A payment URI to hand to the payment server. */
    void receivedURI(const QString& uri);

public Q_SLOTS:
    void setNumConnections(int count);
    void setNetworkActive(bool networkActive);
    /** The block notice of both chains: count, date and progress of the full
     *  chain, then of the mini chain; headers for a header-tip notice,
     *  recMiniblock while mini blocks are being received. */
    void setNumBlocks(int count, int count2, const QDateTime& blockDate, const QDateTime& blockDate2,
                      double nVerificationProgress, double nVerificationProgress2, bool headers,
                      bool recMiniblock);
    /** Shows a message: a modal box for a modal style (ret receives whether
     *  OK was pressed), else a notification. */
    void message(const QString& title, const QString& message, unsigned int style, bool* ret = nullptr);
    /** The wallet's encryption state: 0 unencrypted, 1 locked, 2 unlocked. */
    void setEncryptionStatus(int status);
    void setHDStatus(int hdEnabled);
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    /** A notification of a wallet transaction. */
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label);

private Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    /** Writes what is missing or damaged of the chart viewer under "mini" in
     *  the network's data directory and starts it there. */
    void gotoChartPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    void openClicked();
    void optionsClicked();
    void aboutClicked();
    void showDebugWindow();
    void showDebugWindowActivateConsole();
    void showHelpMessageClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    /** Brings the window up (with a node model only); hides it when asked
     *  and it is already in front. */
    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();
    /** Quits the event loop once the node asked to shut down. */
    void detectShutdown();
    /** A long node operation: 0 opens the progress dialog, 100 closes it. */
    void showProgress(const QString& title, int nProgress);
    void setTrayIconVisible(bool);
    void toggleNetworkActive();
    void showModalOverlay();

private:
    bool enableWallet = false;
    ClientModel* clientModel = nullptr;

    UnitDisplayStatusBarControl* unitDisplayControl = nullptr;
    QLabel* labelWalletEncryptionIcon = nullptr;
    QLabel* labelWalletHDStatusIcon = nullptr;
    GUIUtil::ClickableLabel* connectionsControl = nullptr;
    GUIUtil::ClickableLabel* labelBlocksIcon = nullptr;
    QLabel* progressBarLabel = nullptr;
    GUIUtil::ClickableProgressBar* progressBar = nullptr;
    QProgressDialog* progressDialog = nullptr;

    QMenuBar* appMenuBar = nullptr;
    QAction* overviewAction = nullptr;
    QAction* historyAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* sendCoinsAction = nullptr;
    QAction* sendCoinsMenuAction = nullptr;
    QAction* usedSendingAddressesAction = nullptr;
    QAction* usedReceivingAddressesAction = nullptr;
    QAction* signMessageAction = nullptr;
    QAction* verifyMessageAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* receiveCoinsAction = nullptr;
    QAction* receiveCoinsMenuAction = nullptr;
    QAction* optionsAction = nullptr;
    QAction* toggleHideAction = nullptr;
    QAction* encryptWalletAction = nullptr;
    QAction* backupWalletAction = nullptr;
    QAction* changePassphraseAction = nullptr;
    QAction* aboutQtAction = nullptr;
    QAction* openRPCConsoleAction = nullptr;
    QAction* openAction = nullptr;
    QAction* showHelpMessageAction = nullptr;
    QAction* chartsAction = nullptr;

    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayIconMenu = nullptr;
    Notificator* notificator = nullptr;
    RPCConsole* rpcConsole = nullptr;
    /** The wallet pages; the central widget while the wallet is enabled. */
    WalletFrame* walletFrame = nullptr;
    HelpMessageDialog* helpMessageDialog = nullptr;
    ModalOverlay* modalOverlay = nullptr;

    int prevBlocks = 0;
    int prevMiniBlocks = 0;
    int spinnerFrame = 0;

    const PlatformStyle* platformStyle;

    boost::signals2::connection connMessageBox;
    boost::signals2::connection connQuestion;

    void createActions();
    void createMenuBar();
    void createToolBars();
    void createTrayIcon(const NetworkStyle* networkStyle);
    void createTrayIconMenu();

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

    void updateNetworkState();
    void updateHeadersSyncProgressLabel();
};

/** The status bar's display-unit selector: shows the unit's name and, on a
 *  click, a menu of the units that sets the options model's unit. */
class UnitDisplayStatusBarControl : public QLabel
{
    Q_OBJECT

public:
    explicit UnitDisplayStatusBarControl(const PlatformStyle* platformStyle);
    /** Follows the model's display unit; null changes nothing. */
    void setOptionsModel(OptionsModel* optionsModel);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    OptionsModel* optionsModel = nullptr;
    QMenu* menu = nullptr;

    void onDisplayUnitsClicked(const QPoint& point);
    void createContextMenu();

private Q_SLOTS:
    void updateDisplayUnit(int newUnits);
    void onMenuSelection(QAction* action);
};

#endif // TAVRIN_QT_TAVRINGUI_H
