#include "qt/TAVRINgui.h"

#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/networkstyle.h"
#include "qt/notificator.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"

#include "base/args.h"
#include "init/init.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>

const std::string TAVRINGUI::DEFAULT_UIPLATFORM = "windows";
const QString TAVRINGUI::DEFAULT_WALLET = "~Default";

namespace {

/** Style bits of the hub's message boxes. */
const unsigned int STYLE_MODAL = CClientUIInterface::MODAL;
const unsigned int STYLE_SECURE = CClientUIInterface::SECURE;

/** The hub's message-box handler: runs on the raising thread and reaches the
 *  window only through its meta-object. */
bool ThreadSafeMessageBox(TAVRINGUI* gui, const std::string& message, const std::string& caption, unsigned int style)
{
    const bool modal = (style & STYLE_MODAL);
    style &= ~STYLE_SECURE;
    bool ret = false;
    QMetaObject::invokeMethod(gui, "message",
                              modal ? GUIUtil::blockingGUIThreadConnection() : Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(caption)),
                              Q_ARG(QString, "<p><font>" + QString::fromStdString(message) + "</font></p>"),
                              Q_ARG(unsigned int, style), Q_ARG(bool*, &ret));
    return ret;
}

} // namespace

TAVRINGUI::TAVRINGUI(const PlatformStyle* platformStyleIn, const NetworkStyle* networkStyle, QWidget* parent)
    : QMainWindow(parent), platformStyle(platformStyleIn)
{
    GUIUtil::restoreWindowGeometry("nWindow", QSize(850, 550), this);

    const bool fWallet = !GetBoolArg("-disablewallet", false);
    setWindowTitle(tr("TAVRIN Core") + " - " + (fWallet ? tr("Wallet") : tr("Node")) + " " +
                   networkStyle->getTitleSuffix());
    QApplication::setWindowIcon(networkStyle->getTrayWindowIcon());
    setWindowIcon(networkStyle->getTrayWindowIcon());

    quitAction = new QAction(platformStyle->TextColorIcon(":/icons/quit"), tr("E&xit"), this);
    quitAction->setStatusTip(tr("Quit application"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    connect(quitAction, &QAction::triggered, qApp, &QApplication::quit);
    menuBar()->addMenu(tr("&File"))->addAction(quitAction);

    notificator = new Notificator(QApplication::applicationName(), nullptr, this);

    subscribeToCoreSignals();
}

TAVRINGUI::~TAVRINGUI()
{
    unsubscribeFromCoreSignals();
    GUIUtil::saveWindowGeometry("nWindow", this);
}

void TAVRINGUI::setClientModel(ClientModel* clientModelIn)
{
    clientModel = clientModelIn;
}

bool TAVRINGUI::addWallet(const QString& name, WalletModel* walletModel)
{
    return false;
}

bool TAVRINGUI::setCurrentWallet(const QString& name)
{
    return false;
}

void TAVRINGUI::removeAllWallets()
{
}

void TAVRINGUI::closeEvent(QCloseEvent* event)
{
    if (clientModel && clientModel->getOptionsModel()) {
        if (!clientModel->getOptionsModel()->getMinimizeOnClose()) {
            QApplication::quit();
        } else {
            showMinimized();
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void TAVRINGUI::message(const QString& title, const QString& message, unsigned int style, bool* ret)
{
    QString strTitle = tr("TAVRIN");
    QString msgType;
    if (!title.isEmpty()) {
        msgType = title;
    } else {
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
        QMessageBox::StandardButtons buttons =
            static_cast<QMessageBox::StandardButtons>(style & CClientUIInterface::BTN_MASK);
        if (!buttons) buttons = QMessageBox::Ok;
        showNormalIfMinimized(false);
        QMessageBox mBox(nMBoxIcon, strTitle, message, buttons, this);
        mBox.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        const int r = mBox.exec();
        if (ret != nullptr) *ret = r == QMessageBox::Ok;
    } else {
        notificator->notify(nNotifyIcon, strTitle, message, QIcon(), 10000);
    }
}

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

void TAVRINGUI::detectShutdown()
{
    if (ShutdownRequested()) qApp->quit();
}

void TAVRINGUI::subscribeToCoreSignals()
{
    connMessageBox = uiInterface.ThreadSafeMessageBox.connect(
        [this](const std::string& message, const std::string& caption, unsigned int style) {
            return ThreadSafeMessageBox(this, message, caption, style);
        });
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
