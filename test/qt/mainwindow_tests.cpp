// The main window offscreen against a real regtest node in this process: its
// titles, actions, menus, meta-object and style sheet, the status display fed
// with block notices and the look of its sync bar, the node's message boxes
// raised from another thread, the synchronisation overlay and the shutdown
// poll. Screenshots are saved in the test's build folder.
#include "qtnode.h"

#include "base/utiltime.h"
#include "net/net.h"
#include "qt/TAVRINgui.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/modaloverlay.h"
#include "qt/networkstyle.h"
#include "qt/openuridialog.h"
#include "qt/platformstyle.h"
#include "qt/rpcconsole.h"

#include <QAction>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMovie>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

using test::LoopbackPeer;
using test::WaitFor;

/** The window's style sheet, literal by literal. */
const char* const WINDOW_SHEET_LITERALS[] = {
    "QMessageBox             { background:white; } ",
    "QLabel                  { color: #00B0C4; } ",
    "QRadioButton            { color: #00B0C4; } ",
    "QCheckBox               { color: #00B0C4; } ",
    "QPushButton             { background-color: #11759C; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: white;} ",
    "QToolButton             { background-color: #11759C; color: white;} ",
    "QStatusTip              { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;} ",
    "QToolTip                { background-color: white; border-style: outset; border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; min-width: 6em; padding: 1px; color: #00B0C4;} ",
    "QProgressBar            { border-radius: 3px;background: white;padding: 1px;background-color: #00B0C4; } ",
    "QProgressBar:chunk      { border-radius: 3px;background: white;padding: 1px;background-color: #11759C; } ",
    "QToolBar                { color: white; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop:0 #17497E, stop:1 #00B0C4);color: white; spacing: 0px; } ",
    "QToolButton             { color: white; spacing: 0px; } ",
    "QToolButton:!hover      { color: white; spacing: 0px; } ",
    "QValidatedLineEdit      { color: #00B0C4; } ",
    "QLineEdit               { color: #00B0C4; } ",
    "QHeaderView::section    { spacing: 10px; background-color:#00B0C4; color: white; border: 1px solid #00B0C4; margin: 1px; text-align: right; font: bold 14px; }",
    "QTabWidget::pane        { border: 2px solid #00B0C4; } ",
    "QTabWidget::tab-bar     { left: 0px; }",
    "QTabBar::tab            { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #00B0C4, stop: 1.0 #00B0C4); border: 2px solid #00B0C4; border-bottom-color: #00B0C4; border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px; color: white; }",
    "QTabBar::tab:selected, QTabBar::tab:hover { }",
    "QTabBar::tab:selected   { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #00B0C4, stop: 1.0 #00B0C4); border: 2px solid #00B0C4; border-bottom-color: #00B0C4; border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px; color: white; }",
    "QTabBar::tab:selected   { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #14769D, stop: 1.0 #14769D); border: 2px solid #14769D; border-bottom-color: #14769D; border-top-left-radius: 4px; border-top-right-radius: 4px; min-width: 8ex; padding: 2px; color: white; }",
};

/** The window's own actions. */
QList<QAction*> Actions(const TAVRINGUI& window)
{
    // An empty name matches every object name. Only direct children count, so actions belonging to
    // the menus, the console or other child widgets stay out of the lists and totals checked
    // below.
    return window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
}

// Some texts occur twice, so nth picks the copy, counted from 0 in the order of the window's
// children. The result is null when there are not that many copies.
QAction* ActionByText(const TAVRINGUI& window, const QString& text, int nth = 0)
{
    for (QAction* action : Actions(window)) {
        // The count goes down only on a matching text, because && skips the right side otherwise.
        // With nth 1 the first "&Send" compares 1 with 0 and leaves 0, and the second one is
        // returned.
        if (action->text() == text && nth-- == 0) return action;
    }
    return nullptr;
}

QStringList MenuTexts(QMenu* menu)
{
    QStringList texts;
    // A separator has no useful text, so it stands as "|" and its place in the menu can be
    // compared too.
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QString("|") : action->text());
    return texts;
}

/** How far apart two colours lie: the length of their difference in RGB. */
int ColourDistance(QRgb a, QRgb b)
{
    const int nRed = qRed(a) - qRed(b), nGreen = qGreen(a) - qGreen(b), nBlue = qBlue(a) - qBlue(b);
    // The range runs from 0 to 441, black against white. For example #17497E and #00B0C4 differ by
    // 23, 103 and 70, which gives 126 after the cut to a whole number.
    return static_cast<int>(std::sqrt(nRed * nRed + nGreen * nGreen + nBlue * nBlue));
}

QImage LabelImage(const QWidget& window, const char* name)
{
    // Returns a copy of the label's picture, so it can be kept and compared after the label has
    // changed. The label must exist under that object name; one without a pixmap gives a null
    // image.
    return window.findChild<QLabel*>(name)->pixmap(Qt::ReturnByValue).toImage();
}

QString SaveShot(QWidget* w, const char* name)
{
    // Pending layout and paint events run first, so the picture shows the state the test has just
    // set.
    QCoreApplication::processEvents();
    const QString path = QDir::current().absoluteFilePath(name);
    // An empty path reports the failure; callers that care check for it.
    if (!w->grab().save(path)) return QString();
    qInfo("saved %s", qPrintable(path));
    return path;
}

/** Answers the next modal message box with `answer` and records it; the box
 *  runs its own event loop, so a timer does the answering. */
class BoxAnswerer : public QObject
{
public:
    // Create it on the GUI thread before the call that raises the box: the timer then fires inside
    // the box's event loop, while that call is still waiting for its answer.
    explicit BoxAnswerer(QMessageBox::StandardButton answerIn) : answer(answerIn)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // One answer per object. The timer stops at the first message box, and fSeen stays
            // false if none came up.
            timer.stop();
            fSeen = true;
            // The box's properties are copied before the click, since the click ends the box and
            // it may be gone afterwards.
            strTitle = box->windowTitle();
            strText = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // answer has to be one of the box's standard buttons, because button() returns null
            // for one that the box does not have.
            box->button(answer)->click();
        });
        timer.start(10);
    }

    QMessageBox::StandardButton answer;
    QTimer timer;
    bool fSeen = false;
    QString strTitle;
    QString strText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

/** Runs `call` on another thread while the GUI thread serves events; its
 *  result. */
template <typename F>
bool RunOnOtherThread(F call)
{
    // Atomic, because the GUI thread polls it while the other thread runs. fResult can be a plain
    // bool: it is written before the thread ends and read only after the join.
    std::atomic<bool> fDone{false};
    bool fResult = false;
    std::thread thread([&] {
        fResult = call();
        fDone = true;
    });
    // The GUI thread must keep serving events here. The call waits for a box that is shown on this
    // thread, so joining at once would leave both threads waiting for each other.
    const bool fFinished = WaitFor([&] { return fDone.load(); }, 20000);
    thread.join();
    if (!fFinished) qWarning("the hub call did not return");
    return fResult;
}

} // namespace

// The slots share one node and one client model, while each builds its own window. They run in the
// order of declaration: initTestCase() starts the node first, and shutdownPoll() comes last of the
// tests because a requested quit cannot be taken back. State changed in globals, such as the best
// header or the tip age limit, is put back within the slot.
class MainWindowTests : public QObject
{
    Q_OBJECT

    test::QtNode node;
    std::unique_ptr<const PlatformStyle> platformStyle;
    std::unique_ptr<const NetworkStyle> regtestStyle;
    std::unique_ptr<const NetworkStyle> mainStyle;
    // Declared last and so destroyed first, before the styles and the node; cleanupTestCase()
    // keeps the same order explicitly.
    std::unique_ptr<ClientModel> clientModel;

    /** A window with the wallet switched on or off for its construction. */
    std::unique_ptr<TAVRINGUI> MakeWindow(bool fWallet, const NetworkStyle* style)
    {
        // The option is forced only around the constructor, which decides between the wallet
        // window and the node-only one.
        ForceSetArg("-disablewallet", fWallet ? "0" : "1");
        std::unique_ptr<TAVRINGUI> window(new TAVRINGUI(platformStyle.get(), style));
        // Back to no wallet, so code that reads the option later does not take the node for one
        // with a wallet.
        ForceSetArg("-disablewallet", "1");
        return window;
    }

    /** The spinner frame after setClientModel's first notice. */
    int SpinnerStart() const { return clientModel->getNumBlocks() != 0 || clientModel->getNumMiniBlocks() != 0; }

    //! The node's wall clock less secs: the window reads the same clock.
    QDateTime Ago(qint64 secs) { return QDateTime::fromMSecsSinceEpoch(GetTimeMillis()).addSecs(-secs); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(node.Start());
        // Starting returns before the import thread need be done; the tests compare heights and
        // progress, which must not move by themselves.
        QVERIFY(WaitFor([] { return !fImporting && !fReindex; }));
        // The same platform style is used to build the windows and the expected icons, so icon
        // pictures can be compared pixel by pixel.
        platformStyle.reset(PlatformStyle::instantiate("other"));
        regtestStyle.reset(NetworkStyle::instantiate("regtest"));
        mainStyle.reset(NetworkStyle::instantiate("main"));
        QVERIFY(platformStyle && regtestStyle && mainStyle);
        // Made once the node is up and idle, so its counts are settled when the first window is
        // attached.
        clientModel.reset(new ClientModel(nullptr));
    }

    void titlesSizeAndGeometryStore()
    {
        // A position or size stored earlier would replace the default that is checked below.
        QSettings().remove("nWindowPos");
        QSettings().remove("nWindowSize");
        {
            // The inner scope destroys the window, and its geometry is then expected in the
            // settings. The move gives the position a value that differs from a default.
            std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
            QCOMPARE(window->windowTitle(), QString("TAVRIN Core - Wallet [regtest]"));
            QCOMPARE(window->size(), QSize(850, 550));
            window->move(40, 30);
            window->setClientModel(clientModel.get());
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QVERIFY(!SaveShot(window.get(), "mainwindow-regtest.png").isEmpty());
        }
        // The title ends in a blank: the main network adds no suffix after it. This window is a
        // temporary and is destroyed at the end of the statement, before the stored values are
        // read.
        QCOMPARE(MakeWindow(true, mainStyle.get())->windowTitle(), QString("TAVRIN Core - Wallet "));

        // Python reads the file itself, so the values have to be written out of QSettings' memory
        // first.
        QSettings().sync();
        QByteArray out;
        // The settings file is read as plain INI text, where keys without a group stand under
        // General. Interpolation is off, so a percent sign in a value is not taken as a reference.
        QVERIFY(test::RunPython("import configparser, sys\n"
                                "c = configparser.ConfigParser(interpolation=None)\n"
                                "c.read(sys.stdin.read())\n"
                                "print(c['General']['nWindowPos'], c['General']['nWindowSize'])\n",
                                QSettings().fileName().toUtf8(), &out));
        QCOMPARE(out.trimmed(), QByteArray("@Point(40 30) @Size(850 550)"));
    }

    void nodeOnlyWindow()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        QCOMPARE(window->windowTitle(), QString("TAVRIN Core - Node [regtest]"));
        // Without a wallet there are no pages to show, so the debug console itself fills the
        // window instead of opening as a separate one.
        QCOMPARE(window->centralWidget(), static_cast<QWidget*>(window->getDebugWindow()));
        QList<QMenu*> menus;
        for (QAction* action : window->menuBar()->actions()) menus << action->menu();
        QCOMPARE(menus.size(), 3);
        QCOMPARE(MenuTexts(menus[0]), QStringList{"E&xit"});
        QCOMPARE(MenuTexts(menus[1]), QStringList{"&Options..."});
        QCOMPARE(MenuTexts(menus[2]),
                 (QStringList{"&Command-Line Options", "|", "&About TAVRIN Core", "About &Qt"}));
        QVERIFY(window->findChildren<QToolBar*>().isEmpty());
        // isVisible() is false for every child of a hidden window, so the checks for hidden and
        // shown indicators mean something only after this.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (const char* name : {"unitDisplayControl", "labelWalletEncryptionIcon", "labelWalletHDStatusIcon"}) {
            QVERIFY2(!window->findChild<QWidget*>(name)->isVisible(), name);
        }
        QVERIFY(window->findChild<QWidget*>("connectionsControl")->isVisible());
        QSystemTrayIcon* tray = window->findChild<QSystemTrayIcon*>();
        // The tray icon exists from construction, but its menu comes only with a client model.
        QVERIFY(tray && !tray->contextMenu());
        QCOMPARE(tray->toolTip(), QString("TAVRIN Core client [regtest]"));
        window->setClientModel(clientModel.get());
        QVERIFY(!SaveShot(window.get(), "mainwindow-node.png").isEmpty());

        // The tray menu lists the wallet entries, disabled without a wallet.
        QCOMPARE(MenuTexts(tray->contextMenu()),
                 (QStringList{"&Show / Hide", "|", "&Send", "&Receive", "|", "Sign &Message...", "&Verify Message...",
                              "&TAVRIN Charts...", "|", "&Options...", "&Debug Window", "|", "E&xit"}));
        QVERIFY(!ActionByText(*window, "Sign &Message...")->isEnabled());
        // Taking the model away empties the menu but keeps the menu object, so contextMenu() can
        // still be followed below. Show / Hide is disabled as well.
        window->setClientModel(nullptr);
        QVERIFY(tray->contextMenu()->isEmpty());
        QVERIFY(!ActionByText(*window, "&Show / Hide")->isEnabled());
    }

    void actionsAndShortcuts()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
        // One row for each direct action of the window. Two rows with the same text stand for two
        // actions: the first has the Alt shortcut, the second has none, and their order here is
        // the order in which ActionByText() counts copies.
        const struct {
            const char* text;
            const char* tip;
            const char* shortcut;
        } expected[] = {
            {"&Overview", "Show a general overview of the wallet.", "Alt+1"},
            {"&Send", "Send coins to an TAVRIN address.", "Alt+2"},
            {"&Send", "Send coins to an TAVRIN address.", ""},
            {"&Receive", "Request Payments (generates QR codes and TAVRIN: URIs)", "Alt+3"},
            {"&Receive", "Request Payments (generates QR codes and TAVRIN: URIs)", ""},
            {"&Transactions", "Browse transaction history", "Alt+4"},
            {"E&xit", "Quit application", "Ctrl+Q"},
            {"&About TAVRIN Core", "Show information about TAVRIN Core", ""},
            {"About &Qt", "Show information about Qt", ""},
            {"&Options...", "Modify configuration options for TAVRIN Core", ""},
            {"&Show / Hide", "Show or hide the main Window", ""},
            {"&Encrypt Wallet...", "Encrypt the private keys that belong to your wallet", ""},
            {"&Backup Wallet...", "Backup wallet to another location", ""},
            {"&Change Passphrase...", "Change the passphrase used for wallet encryption", ""},
            {"Sign &Message...", "Sign messages with your TAVRIN addresses to prove you own them", ""},
            {"&Verify Message...", "Verify messages to ensure they were signed with specified TAVRIN addresses", ""},
            {"&Debug Window", "Open debugging and diagnostic console", ""},
            {"&Sending Addresses...", "Show the list of used sending addresses and labels", ""},
            {"&Receiving Addresses...", "Show the list of used receiving addresses and labels", ""},
            {"Open &URI...", "Open a TAVRIN: URI or payment request", ""},
            {"&Command-Line Options",
             "Show the TAVRIN Core help message to get a list with possible TAVRIN Command-Line Options", ""},
            {"&TAVRIN Charts...", "Navigate in Charts", ""},
        };
        QList<QAction*> actions = Actions(*window);
        QCOMPARE(actions.size(), 22);
        for (const auto& e : expected) {
            // Counts the rows before this one with the same text, which is the copy to look up: 0
            // for the first "&Send" and 1 for the second. The range ends at the row's own address,
            // so e must be a reference into the array.
            const int nCopy = std::count_if(std::begin(expected), &e, [&](const auto& o) { return !strcmp(o.text, e.text); });
            QAction* action = ActionByText(*window, e.text, nCopy);
            QVERIFY2(action, e.text);
            QCOMPARE(action->statusTip(), QString(e.tip));
            // An empty text makes an empty key sequence, so rows without a shortcut also check
            // that none was set.
            QCOMPARE(action->shortcut(), QKeySequence(e.shortcut));
            // Ticked off one by one: a wrong copy found twice would leave another action behind,
            // and the list would not be empty after the loop.
            actions.removeOne(action);
        }
        QVERIFY(actions.isEmpty());

        QActionGroup* group = ActionByText(*window, "&Overview")->actionGroup();
        // Exclusive, so that choosing one page releases the button of the page shown before. Only
        // the four pages with an Alt shortcut belong to it.
        QVERIFY(group && group->isExclusive());
        QCOMPARE(group->actions().size(), 4);
        for (const char* page : {"&Send", "&Receive", "&Transactions"}) {
            QCOMPARE(ActionByText(*window, page)->actionGroup(), group);
        }
        QCOMPARE(ActionByText(*window, "&Send")->toolTip(), QString("Send coins to an TAVRIN address."));
        QCOMPARE(ActionByText(*window, "&Receive", 1)->toolTip(),
                 QString("Request Payments (generates QR codes and TAVRIN: URIs)"));

        // Wallet actions wait for a wallet; about, options and debug window
        // for the first show.
        QVERIFY(!ActionByText(*window, "&Overview")->isEnabled());
        QVERIFY(!ActionByText(*window, "&TAVRIN Charts...")->isEnabled());
        for (const char* text : {"&About TAVRIN Core", "&Options...", "&Debug Window"}) {
            QVERIFY2(!ActionByText(*window, text)->isEnabled(), text);
        }
        // Quitting must be possible before the window has been shown and without a wallet or a
        // model.
        QVERIFY(ActionByText(*window, "E&xit")->isEnabled());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (const char* text : {"&About TAVRIN Core", "&Options...", "&Debug Window"}) {
            QVERIFY2(ActionByText(*window, text)->isEnabled(), text);
        }

        RPCConsole* console = window->getDebugWindow();
        // Another tab is chosen first, so the later check proves that the shortcut switches to the
        // console tab and does not just find it there.
        console->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(RPCConsole::TAB_PEERS);
        // Qt lets a window shortcut fire only in the active window, and offscreen nothing else
        // makes it active.
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(WaitFor([&] { return console->isVisible(); }));
        QCOMPARE(console->findChild<QTabWidget*>("tabWidget")->currentIndex(), int(RPCConsole::TAB_CONSOLE));
        console->hide();
    }

    void metaObjectAndStyleSheet()
    {
        const QMetaObject& meta = TAVRINGUI::staticMetaObject;
        QCOMPARE(meta.className(), "TAVRINGUI");
        QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
        // The order matters: signals come first in a meta-object, then the slots as declared. A
        // slot with a default argument has a second, shorter entry. Several slots are private and
        // are reached by these texts alone, here and by other tests, so a renamed slot would fail
        // at run time and not when compiling.
        const char* const expected[] = {
            "receivedURI(QString)",
            "setNumConnections(int)",
            "setNetworkActive(bool)",
            "setNumBlocks(int,int,QDateTime,QDateTime,double,double,bool,bool)",
            "message(QString,QString,uint,bool*)",
            "message(QString,QString,uint)",
            "setEncryptionStatus(int)",
            "setHDStatus(int)",
            "handlePaymentRequest(SendCoinsRecipient)",
            "incomingTransaction(QString,int,CAmount,QString,QString,QString)",
            "gotoOverviewPage()",
            "gotoHistoryPage()",
            "gotoChartPage()",
            "gotoReceiveCoinsPage()",
            "gotoSendCoinsPage(QString)",
            "gotoSendCoinsPage()",
            "gotoSignMessageTab(QString)",
            "gotoSignMessageTab()",
            "gotoVerifyMessageTab(QString)",
            "gotoVerifyMessageTab()",
            "openClicked()",
            "optionsClicked()",
            "aboutClicked()",
            "showDebugWindow()",
            "showDebugWindowActivateConsole()",
            "showHelpMessageClicked()",
            "trayIconActivated(QSystemTrayIcon::ActivationReason)",
            "showNormalIfMinimized(bool)",
            "showNormalIfMinimized()",
            "toggleHidden()",
            "detectShutdown()",
            "showProgress(QString,int)",
            "setTrayIconVisible(bool)",
            "toggleNetworkActive()",
            "showModalOverlay()",
        };
        // methodOffset() skips what is inherited from QMainWindow, so only the window's own
        // entries are counted and indexed.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), int(std::size(expected)));
        for (int i = 0; i < int(std::size(expected)); ++i) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            QCOMPARE(method.methodSignature(), QByteArray(expected[i]));
            QCOMPARE(method.methodType(), i == 0 ? QMetaMethod::Signal : QMetaMethod::Slot);
            // Entry 0 is the signal. Entries 1 to 9, from setNumConnections to
            // incomingTransaction, are public, and private ones start at gotoOverviewPage().
            if (i > 0) QCOMPARE(method.access(), i <= 9 ? QMetaMethod::Public : QMetaMethod::Private);
        }
        // Connections made by text compare type names, so CAmount has to keep its own name and not
        // turn into the integer type behind it.
        QCOMPARE(QMetaObject::normalizedType("CAmount"), QByteArray("CAmount"));

        QString sheet;
        // Joined without separators, as the window does it: blanks between the rules are part of
        // the literals, and a missing one at the end of a literal counts too.
        for (const char* literal : WINDOW_SHEET_LITERALS) sheet += literal;
        std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
        QCOMPARE(window->styleSheet(), sheet);

        // The status bar's sheet: its own four literals, then the window's
        // 7th to 10th; the progress label's own sheet.
        QString statusSheet = "color: #FFFFFF; background-color: #17497E;"
                              "QMessageBox             { background:white; } "
                              "QMessageBox QLabel      { color: #00B0C4; } "
                              "QMessageBox QPushButton { background-color: #11759C; border-style: outset; "
                              "border-width: 2px; border-radius: 5px; border-color: #17497E; font: bold 12px; "
                              "min-width: 6em; padding: 1px; color: white;} ";
        // Indexes 6 to 9 are the rules for QStatusTip, QToolTip, QProgressBar and the progress
        // bar's chunk.
        for (int i = 6; i < 10; ++i) statusSheet += WINDOW_SHEET_LITERALS[i];
        QCOMPARE(window->statusBar()->styleSheet(), statusSheet);
        QCOMPARE(window->findChild<QLabel*>("progressBarLabel")->styleSheet(), QString("color: #FFFFFF;"));
    }

    void openUriRunsTheUriDialog()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
        QStringList vReceived;
        connect(window.get(), &TAVRINGUI::receivedURI, this, [&](const QString& uri) { vReceived << uri; });

        // The dialog keeps a text that does not parse, marked, and closes on
        // one that does.
        QString strClass;
        bool fKeptInvalid = false;
        // Counts the texts tried: step 0 enters the one that must be refused, step 1 the one that
        // must be accepted.
        int nStep = 0;
        QTimer timer;
        // The slot under test does not return while its dialog is open, so this timer works the
        // dialog from within the dialog's event loop.
        connect(&timer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            strClass = modal->metaObject()->className();
            OpenURIDialog* dialog = qobject_cast<OpenURIDialog*>(modal);
            // Some other modal dialog came up. It is closed so that the slot can return, and the
            // class name kept in strClass then fails the comparison below with a telling value.
            if (!dialog) {
                timer.stop();
                static_cast<QDialog*>(modal)->reject();
                return;
            }
            QLineEdit* edit = dialog->findChild<QLineEdit*>("uriEdit");
            QPushButton* ok = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
            if (nStep == 0) {
                edit->setText("TAVRIN:addr?amount=abc");
                ok->click();
            } else if (nStep == 1) {
                // Reached one tick after the first click. Had the dialog closed on "amount=abc",
                // there would be no modal widget now and the flag would stay false.
                fKeptInvalid = dialog->isVisible();
                edit->setText("TAVRIN:addr?amount=1");
                ok->click();
                timer.stop();
            }
            ++nStep;
        });
        timer.start(20);
        // openClicked() is private, so it is called through the meta-object. On the same thread
        // this is a direct call, which comes back only when the dialog has closed.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openClicked"));
        QCOMPARE(strClass, QString("OpenURIDialog"));
        QVERIFY(fKeptInvalid);
        // Exactly one entry: the refused text must not have been sent on as well.
        QCOMPARE(vReceived, QStringList{"TAVRIN:addr?amount=1"});
    }

    void tipAgesSpinnerAndProgressBar()
    {
        // The ages asserted are exact seconds: the clock that the test and
        // the window read stands still however slowly the machine runs.
        const CFrozenWallClockForTest frozen(GetTimeMicros());
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        window->setClientModel(clientModel.get());
        QProgressBar* bar = window->statusBar()->findChild<QProgressBar*>("progressBar");
        QLabel* label = window->findChild<QLabel*>("progressBarLabel");
        QLabel* icon = window->findChild<QLabel*>("labelBlocksIcon");
        QCOMPARE(clientModel->getBlockSource(), BlockSource::NONE);
        // The model's own first notice finds the node behind (an old genesis
        // tip); it turned the spinner when a count differed from 0.
        const int nStart = SpinnerStart();
        const QImage synced = platformStyle->SingleColorIcon(":/icons/synced").pixmap(16, 16).toImage();
        // The frame number is padded to three digits, so frame 7 is looked up as
        // ":/movies/spinner-007".
        auto spinner = [&](int frame) {
            return platformStyle->SingleColorIcon(QString(":/movies/spinner-%1").arg(frame, 3, 10, QChar('0')))
                .pixmap(16, 16)
                .toImage();
        };

        // 43199 s is still in sync; no plural catalogue is loaded.
        window->setNumBlocks(5, 3, Ago(43199), Ago(10), 1.0, 1.0, false, false);
        // The ages go to the log as numbers, not as a formatting error.
        QVERIFY(node.DebugLog().contains("TAVRINGUI::setNumBlocks() secs(43199.000000), secs2(10.000000)"));
        QCOMPARE(LabelImage(*window, "labelBlocksIcon"), synced);
        QCOMPARE(icon->toolTip(), QString("<span><font><nobr>Up to date.<br>Processed 5 block(s) of transaction "
                                          "history.</nobr></font></span>"));
        QCOMPARE(label->text(), QString("Connecting to peers..."));
        // This window is not shown, so isVisible() would be false for both in each case.
        // isVisibleTo() tells whether they would show together with the window.
        QVERIFY(!bar->isVisibleTo(window.get()) && !label->isVisibleTo(window.get()));

        // 43200 s is behind: the full chain's progress drives the bar.
        window->setNumBlocks(6, 3, Ago(43200), Ago(10), 0.3333333337, 0.9, false, false);
        QVERIFY(bar->isVisibleTo(window.get()) && label->isVisibleTo(window.get()));
        // The bar has a thousand million steps, so even a very small part of the chain moves it.
        QCOMPARE(bar->maximum(), 1000000000);
        // Rounded to the nearest step: 0.3333333337 of the range is 333333333.7, which gives
        // 333333334, where a plain cut would end in 3.
        QCOMPARE(bar->value(), 333333334);
        QCOMPARE(bar->format(), QString("%1 behind").arg(GUIUtil::formatNiceTimeOffset(43200)));
        QVERIFY(icon->toolTip().startsWith("<span><font><nobr>Catching up...<br>Processed 6 block(s)"));
        QVERIFY(icon->toolTip().contains(
            QString("Last received block was generated %1 ago.").arg(GUIUtil::formatNiceTimeOffset(43200))));
        // The first notice that finds the node behind draws the current frame and then moves on,
        // so nStart is seen here and nStart + 1 at the next changed notice.
        QCOMPARE(LabelImage(*window, "labelBlocksIcon"), spinner(nStart));

        // No mini block yet: behind even with a fresh tip; the larger age counts.
        window->setNumBlocks(7, 0, Ago(5), Ago(100000), 1.0, 0.0, false, false);
        // The block tip is only 5 s old and its progress is 1.0, so the missing mini blocks alone
        // keep the bar up; the text takes 100000 s, the greater of the two ages.
        QVERIFY(bar->isVisibleTo(window.get()));
        QCOMPARE(bar->format(), QString("%1 behind").arg(GUIUtil::formatNiceTimeOffset(100000)));
        QCOMPARE(LabelImage(*window, "labelBlocksIcon"), spinner(nStart + 1));

        // Tips stamped ahead of the local clock (valid blocks may be, by up
        // to two hours) are 0 seconds old.
        window->setNumBlocks(7, 0, Ago(-3600), Ago(-7200), 1.0, 0.0, false, false);
        QCOMPARE(bar->format(), QString("0 second(s) behind"));
        QVERIFY(icon->toolTip().contains("Last received block was generated 0 second(s) ago."));

        // An unchanged notice does not turn the spinner.
        window->setNumBlocks(7, 0, Ago(5), Ago(100000), 1.0, 0.0, false, false);
        // The counts went from 6 and 3 to 7 and 0 once, which turned the frame. The two notices
        // since then repeat 7 and 0, so the frame is still nStart + 1.
        QCOMPARE(LabelImage(*window, "labelBlocksIcon"), spinner(nStart + 1));

        // Receiving mini blocks with fresh tips: the animation plays in the
        // label (the GIF decoder is there), the spinner and the bar stay.
        window->setNumBlocks(9, 4, Ago(5), Ago(5), 1.0, 1.0, false, false);
        // Three notices with the mini block flag, at mini heights 4, 5 and 6, so that a movie left
        // over from each one would be seen in the count below.
        for (int i = 0; i < 3; ++i) window->setNumBlocks(9, 4 + i, Ago(5), Ago(5), 1.0, 1.0, false, true);
        QVERIFY(label->isVisibleTo(window.get()) && label->movie() && label->movie()->isValid());
        // Objects given to deleteLater() go only when the event loop delivers this event. It is
        // sent by hand, as the test does not return to a loop here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A new movie takes the place of the one before; three would mean that they pile up with
        // each mini block.
        QCOMPARE(label->findChildren<QMovie*>().size(), 1);
        QCOMPARE(LabelImage(*window, "labelBlocksIcon"), synced);
        QVERIFY(!bar->isVisibleTo(window.get()));

        // A header-only notice with no peers changes no label.
        label->setText("unchanged");
        // The model has no peers and so no block source, and the header flag is set: the marker
        // text put in above must survive.
        window->setNumBlocks(8, 0, Ago(5), Ago(5), 1.0, 0.0, true, false);
        QCOMPARE(label->text(), QString("unchanged"));
    }

    /** The status bar's sync bar shows its groove and frame on the status
     *  bar's background, a chunk apart from the groove, and its text on
     *  both. */
    void progressBarReads()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        window->setClientModel(clientModel.get());
        window->resize(850, 550);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QProgressBar* bar = window->statusBar()->findChild<QProgressBar*>("progressBar");
        // The bar at a progress: the window's pixels and where the bar lies
        // in them.
        QRect rect;
        // An age of 50000 s is over the 43200 s limit, so the bar stays up at each progress, even
        // at 1.0. Only the progress changes between the three pictures.
        const auto shot = [&](double nProgress, const char* name) {
            window->setNumBlocks(6, 3, Ago(50000), Ago(10), nProgress, 0.9, false, false);
            QCoreApplication::processEvents();
            // Measured again for each picture, since the layout may move the bar when the status
            // text changes; rect holds the place in the latest one.
            rect = QRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
            SaveShot(window.get(), name);
            // Format_RGB32 has no varying alpha, so two equal colours are also equal as pixel
            // values.
            return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage empty = shot(0.0, "progressbar-empty.png");
        // The samples below lie 4 pixels in from the sides and skip 3 at the top and the bottom,
        // so a smaller bar would be sampled outside its groove.
        QVERIFY(bar->isVisible() && rect.width() > 20 && rect.height() > 6);
        // The status bar's own colour: that of its pixels right of the bar,
        // short of the indicators.
        const QRgb background = empty.pixel(rect.right() + 10, rect.center().y());
        // Two samples 10 pixels apart must agree, which rules out that the first one hit an
        // indicator or a border.
        QCOMPARE(empty.pixel(rect.right() + 20, rect.center().y()), background);
        const int nMid = rect.center().y();
        const QRgb frame = empty.pixel(rect.left(), nMid);
        const QRgb groove = empty.pixel(rect.left() + 4, nMid);
        // The frame is taken from the bar's outermost column, the groove from 4 pixels further in.
        // A distance of 100 on the scale up to 441 is asked for, so that a slight shade does not
        // pass as visible.
        QVERIFY2(ColourDistance(frame, background) >= 100 && ColourDistance(groove, background) >= 100,
                 qPrintable(QString("background %1, frame %2, groove %3")
                                .arg(QColor(background).name(), QColor(frame).name(), QColor(groove).name())));

        // Half full: the chunk's half and the groove's half differ plainly;
        // a full bar is the chunk's colour where the groove was.
        const QImage half = shot(0.5, "progressbar-half.png");
        // The same spot that was groove at progress 0; at one half the filled part covers it,
        // while the right end is still groove.
        const QRgb chunk = half.pixel(rect.left() + 4, nMid);
        QCOMPARE(half.pixel(rect.right() - 4, nMid), groove);
        QVERIFY2(ColourDistance(chunk, groove) >= 100,
                 qPrintable(QString("chunk %1, groove %2").arg(QColor(chunk).name(), QColor(groove).name())));
        // The text "... behind" in the middle shows on the groove and on the
        // chunk: each has pixels plainly of another colour there.
        const QImage full = shot(1.0, "progressbar-full.png");
        QCOMPARE(full.pixel(rect.right() - 4, nMid), chunk);
        // The empty picture tests the text against the groove, the full one against the chunk,
        // each with the colour sampled from that state.
        for (const auto& [image, colour] : {std::make_pair(empty, groove), std::make_pair(full, chunk)}) {
            int nText = 0;
            // Staying 3 pixels off the top and bottom edges keeps the frame from being counted as
            // text.
            for (int y = rect.top() + 3; y <= rect.bottom() - 3; ++y) {
                // 61 columns around the middle, where the text is centred.
                for (int x = rect.center().x() - 30; x <= rect.center().x() + 30; ++x) {
                    if (ColourDistance(image.pixel(x, y), colour) >= 100) ++nText;
                }
            }
            // Ten differing pixels are far less than a line of letters leaves, but more than a
            // stray pixel or two.
            QVERIFY2(nText >= 10, qPrintable(QString("text on %1: %2 pixels").arg(QColor(colour).name()).arg(nText)));
        }
        window->setClientModel(nullptr);
    }

    void spinnerRunsThroughItsFrames()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        window->setClientModel(clientModel.get());
        const int nStart = SpinnerStart();
        // One notice more than there are frames: with i at 36 the expected frame is nStart again,
        // so the wrap after frame 35 is covered.
        for (int i = 0; i < 37; ++i) {
            // The block count changes with each notice, because an unchanged one would not turn
            // the spinner. No mini blocks and old tips keep the window in the behind state.
            window->setNumBlocks(100 + i, 0, Ago(50000), Ago(50000), 0.5, 0.5, false, false);
            const QImage expected =
                platformStyle->SingleColorIcon(QString(":/movies/spinner-%1").arg((nStart + i) % 36, 3, 10, QChar('0')))
                    .pixmap(16, 16)
                    .toImage();
            QVERIFY2(LabelImage(*window, "labelBlocksIcon") == expected, qPrintable(QString::number(i)));
        }
    }

    void connectionIconAndNetworkToggle()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        window->setClientModel(clientModel.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QLabel* control = window->findChild<QLabel*>("connectionsControl");
        // The icon and the text below are those for no connections, so this has to hold first; a
        // peer is connected only in a later test.
        QCOMPARE(clientModel->getNumConnections(), 0);
        QCOMPARE(control->toolTip(), QString("<nobr>0 active connection(s) to TAVRIN network.<br>Click to disable "
                                             "network activity.</nobr>"));
        QCOMPARE(LabelImage(*window, "connectionsControl"),
                 platformStyle->SingleColorIcon(":/icons/connect_0").pixmap(16, 16).toImage());

        QTest::mouseClick(control, Qt::LeftButton);
        // Two things are awaited: the node's own switch, and the model's notice that brings the
        // new text to the label. One may be done before the other.
        QVERIFY(WaitFor([&] { return !g_connman->GetNetworkActive() && control->toolTip().contains("disabled"); }));
        QCOMPARE(control->toolTip(),
                 QString("<nobr>Network activity disabled.<br>Click to enable network activity again.</nobr>"));
        QCOMPARE(LabelImage(*window, "connectionsControl"),
                 platformStyle->SingleColorIcon(":/icons/network_disabled").pixmap(16, 16).toImage());
        // Besides checking the way back, the second click leaves the network on, which
        // headerSyncText() needs for its peer.
        QTest::mouseClick(control, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return g_connman->GetNetworkActive() && !control->toolTip().contains("disabled"); }));
    }

    void headerSyncText()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        window->setClientModel(clientModel.get());
        QLabel* label = window->findChild<QLabel*>("progressBarLabel");

        // Peers make the network the block source.
        LoopbackPeer peer(node.Port());
        QVERIFY(peer.connected());
        // The model learns of the peer some time after the connection, and the header text depends
        // on the block source it reports.
        QVERIFY(WaitFor([&] { return clientModel->getBlockSource() == BlockSource::NETWORK; }));

        // A header tip of height 1000 stands in for the best header.
        CBlockIndex fixture;
        fixture.nHeight = 1000;
        CBlockIndex* pindexSaved;
        {
            // Other node threads may read the best header, so the pointer is exchanged under
            // cs_main, here and when it is put back.
            LOCK(cs_main);
            pindexSaved = pindexBestHeader;
            pindexBestHeader = &fixture;
        }
        const int64_t nSpacing = Params().Consensus().nTargetSpacing;

        // A header exactly 24 block spacings old still counts as recent, so even the header notice
        // further down keeps the plain text; the next case is one spacing older.
        fixture.nTime = GetTime() - 24 * nSpacing;
        window->setNumBlocks(1, 0, Ago(5), Ago(5), 1.0, 0.0, false, false);
        QCOMPARE(label->text(), QString("Synchronising with network..."));
        window->setNumBlocks(1000, 0, Ago(5), Ago(5), 1.0, 0.0, true, false);
        QCOMPARE(label->text(), QString("Synchronising with network..."));

        fixture.nTime = GetTime() - 25 * nSpacing;
        window->setNumBlocks(1000, 0, Ago(5), Ago(5), 1.0, 0.0, true, false);
        // The header's age is turned into blocks still to come: 25 spacings are 25 blocks, and
        // 1000 / (1000 + 25) is 97.56 %, shown as 97.6.
        QCOMPARE(label->text(), QString("Syncing Headers (97.6%)..."));
        {
            // Put back before fixture goes out of scope, as the node would otherwise keep a
            // pointer into a dead stack frame.
            LOCK(cs_main);
            pindexBestHeader = pindexSaved;
        }
    }

    void walletIndicators()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QLabel* lock = window->findChild<QLabel*>("labelWalletEncryptionIcon");
        QAction* encrypt = ActionByText(*window, "&Encrypt Wallet...");
        QAction* change = ActionByText(*window, "&Change Passphrase...");
        // The order of the rows matters. Status 0 hides the icon without setting a new text, so
        // the last row expects the tip left by the unlocked row before it.
        const struct {
            int status;
            bool fShown;
            const char* icon;
            const char* tip;
            bool fChecked;
            bool fEncryptEnabled;
        } rows[] = {
            {1, true, ":/icons/lock_closed", "Wallet is <b>encrypted</b> and currently <b>locked</b>", true, false},
            {2, true, ":/icons/lock_open", "Wallet is <b>encrypted</b> and currently <b>unlocked</b>", true, false},
            {0, false, nullptr, "Wallet is <b>encrypted</b> and currently <b>unlocked</b>", false, true},
        };
        for (const auto& row : rows) {
            window->setEncryptionStatus(row.status);
            QCOMPARE(lock->isVisible(), row.fShown);
            // The last row has no icon to compare, since the label is hidden then.
            if (row.icon) {
                QCOMPARE(LabelImage(*window, "labelWalletEncryptionIcon"),
                         platformStyle->SingleColorIcon(row.icon).pixmap(16, 16).toImage());
            }
            QCOMPARE(lock->toolTip(), QString(row.tip));
            QCOMPARE(encrypt->isChecked(), row.fChecked);
            QCOMPARE(encrypt->isEnabled(), row.fEncryptEnabled);
            // The two actions exclude each other: a wallet that can still be encrypted has no
            // passphrase to change yet.
            QCOMPARE(change->isEnabled(), !row.fEncryptEnabled);
        }
        // A value outside the three known ones must not bring the lock icon up.
        window->setEncryptionStatus(7);
        QVERIFY(!lock->isVisible());

        QLabel* hd = window->findChild<QLabel*>("labelWalletHDStatusIcon");
        window->setHDStatus(1);
        QCOMPARE(hd->toolTip(), QString("HD key generation is <b>enabled</b>"));
        QVERIFY(hd->isEnabled());
        window->setHDStatus(0);
        QCOMPARE(hd->toolTip(), QString("HD key generation is <b>disabled</b>"));
        // The HD label stays in place but is greyed when HD is off, so enabled and not visible is
        // the state to check.
        QVERIFY(!hd->isEnabled());
    }

    void progressDialogs()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        // Counts the progress dialogs that are really on screen, not just the one the window
        // points to. The wait gives a dialog time to appear, and the deferred deletes are
        // delivered so that a closed one is gone before the count.
        auto openDialogs = [] {
            QTest::qWait(50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) ++n;
            }
            return n;
        };
        // showProgress() is private and called by name, so the Q_ARG types must spell its
        // signature. 0 opens a dialog, values between move it, and 100 closes it.
        QMetaObject::invokeMethod(window.get(), "showProgress", Q_ARG(QString, "Loading"), Q_ARG(int, 0));
        QVERIFY(window->getProgressDialog());
        QCOMPARE(window->getProgressDialog()->labelText(), QString("Loading"));
        QCOMPARE(window->getProgressDialog()->windowModality(), Qt::ApplicationModal);
        QMetaObject::invokeMethod(window.get(), "showProgress", Q_ARG(QString, "Loading"), Q_ARG(int, 40));
        QCOMPARE(window->getProgressDialog()->value(), 40);
        QCOMPARE(openDialogs(), 1);
        QMetaObject::invokeMethod(window.get(), "showProgress", Q_ARG(QString, "Loading"), Q_ARG(int, 100));
        // The window must forget the dialog as soon as it reaches 100; the count after it shows
        // that the dialog has gone from the screen too.
        QVERIFY(!window->getProgressDialog());
        QCOMPARE(openDialogs(), 0);

        // A second start while one is open leaves nothing behind at the end.
        QMetaObject::invokeMethod(window.get(), "showProgress", Q_ARG(QString, "A"), Q_ARG(int, 0));
        // The second start takes over from the first, so one dialog is visible and the single 100
        // below is enough to clear the screen.
        QMetaObject::invokeMethod(window.get(), "showProgress", Q_ARG(QString, "B"), Q_ARG(int, 0));
        QCOMPARE(openDialogs(), 1);
        QMetaObject::invokeMethod(window.get(), "showProgress", Q_ARG(QString, "B"), Q_ARG(int, 100));
        QCOMPARE(openDialogs(), 0);
    }

    void hubMessagesFromAnotherThread()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        window->setClientModel(clientModel.get());

        {
            BoxAnswerer answerer(QMessageBox::Ok);
            // The call blocks its own thread until the box on the GUI thread is answered, and true
            // stands for Ok. The answerer is created first, or nothing would close the box.
            QVERIFY(RunOnOtherThread([] { return uiInterface.ThreadSafeMessageBox("m", "", 0x10000402); }));
            QVERIFY(answerer.fSeen);
            QCOMPARE(answerer.strTitle, QString("TAVRIN - Error"));
            QCOMPARE(answerer.strText, QString("<p><font>m</font></p>"));
            QCOMPARE(answerer.icon, QMessageBox::Critical);
            QCOMPARE(answerer.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        {
            BoxAnswerer answerer(QMessageBox::Cancel);
            // Cancel must travel back across the threads as false. Of the two messages only the
            // first is displayed, with the caption at the end of the title.
            QVERIFY(!RunOnOtherThread([] {
                return uiInterface.ThreadSafeQuestion("Go on?", "never shown", "Question",
                                                      0x10000000 | QMessageBox::Ok | QMessageBox::Cancel);
            }));
            QVERIFY(answerer.fSeen);
            QCOMPARE(answerer.strTitle, QString("TAVRIN - Question"));
            QCOMPARE(answerer.strText, QString("<p><font>Go on?</font></p>"));
        }
        {
            BoxAnswerer answerer(QMessageBox::Ok);
            // No button and no kind are given with this style. The box still has an Ok button to
            // click, takes the critical icon, and its title is the bare name.
            QVERIFY(RunOnOtherThread([] { return uiInterface.ThreadSafeMessageBox("plain", "", 0x10000000); }));
            QCOMPARE(answerer.icon, QMessageBox::Critical);
            QCOMPARE(answerer.strTitle, QString("TAVRIN"));
        }
        {
            // Not modal: false at once, a notification and no box.
            BoxAnswerer answerer(QMessageBox::Ok);
            // Called straight from the GUI thread, which works only because this form does not
            // wait for an answer.
            QVERIFY(!uiInterface.ThreadSafeMessageBox("note", "", 0));
            // About twenty ticks of the answerer's 10 ms timer, enough to catch a box that was
            // raised late by a queued event.
            QTest::qWait(200);
            QVERIFY(!answerer.fSeen);
        }
    }

    /** The hub's messages on standard error: the kind's prefix once, also
     *  when the message starts with it. */
    void hubMessagesOnStandardError()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        QTemporaryFile file;
        QVERIFY(file.open());
        // Text still in the C buffer belongs to the old target, so it goes out before the
        // descriptor is switched.
        std::fflush(stderr);
        // Kept to restore standard error afterwards, for later tests and the test log would
        // otherwise end up in the temporary file.
        const int nSaved = ::dup(STDERR_FILENO);
        // The descriptor itself is redirected, so output is caught whether it is written through C
        // or C++ streams.
        QVERIFY(nSaved >= 0 && ::dup2(file.handle(), STDERR_FILENO) >= 0);
        // Not modal: no box to answer.
        uiInterface.ThreadSafeMessageBox("Warning: Wallet file corrupt, data salvaged!", "",
                                         CClientUIInterface::ICON_WARNING);
        uiInterface.ThreadSafeMessageBox("Disk space is low!", "", CClientUIInterface::ICON_WARNING);
        uiInterface.ThreadSafeMessageBox("Error: the disk is full", "", CClientUIInterface::ICON_ERROR);
        // Flushed while the file is still the target; later it would go to the real standard error
        // and be missing from the check.
        std::fflush(stderr);
        ::dup2(nSaved, STDERR_FILENO);
        ::close(nSaved);
        // Standard error shared the file's offset.
        QVERIFY(file.seek(0));
        const QByteArray strErr = file.readAll();
        for (const char* line :
             {"Warning: Wallet file corrupt, data salvaged!", "Warning: Disk space is low!", "Error: the disk is full"}) {
            // The second message came without a prefix and has to gain one; the other two bring
            // theirs and must keep just that.
            QVERIFY2(strErr.contains(line), strErr.constData());
        }
        QVERIFY2(!strErr.contains("Warning: Warning:") && !strErr.contains("Error: Error:"), strErr.constData());
        // Lets events queued by the three messages run while the window still exists.
        QTest::qWait(200);
    }

    void overlayRatesAndHeaders()
    {
        // The overlay is tested on a plain parent, without a window or model, so no notices but
        // those below reach it.
        QWidget parent;
        parent.resize(640, 480);
        ModalOverlay overlay(&parent);
        QLabel* rate = overlay.findChild<QLabel*>("progressIncreasePerH");
        QLabel* left = overlay.findChild<QLabel*>("expectedTimeLeft");
        QLabel* blocksLeft = overlay.findChild<QLabel*>("numberOfBlocksLeft");
        // Each bar shows what its label gives: nothing before a notice.
        QProgressBar* bar = overlay.findChild<QProgressBar*>("progressBar");
        QCOMPARE(overlay.findChild<QLabel*>("percentageProgress")->text(), QString("~"));
        // A new QProgressBar has a value one below its minimum, which means no progress yet and
        // shows no text, unlike a real 0 %.
        QVERIFY(bar->value() < bar->minimum());
        QVERIFY(overlay.findChild<QProgressBar*>("progressMiniBar")->value() < bar->minimum());

        // The same progress twice gives no rate: the labels stay.
        const qint64 nStart = QDateTime::currentMSecsSinceEpoch();
        // Two samples at 0.25 give an increase of 0. A rate of 0 would make the time left a
        // division by zero, so the labels must keep their first texts.
        overlay.tipUpdate(10, Ago(100), 0.25);
        QTest::qWait(20);
        overlay.tipUpdate(10, Ago(100), 0.25);
        QCOMPARE(rate->text(), QString("calculating..."));
        QCOMPARE(left->text(), QString("calculating..."));
        QCOMPARE(blocksLeft->text(), QString("Unknown..."));
        // Nor does a rounding difference: a rate that shows as 0.00% gives no
        // estimate of many thousand years.
        QTest::qWait(20);
        overlay.tipUpdate(10, Ago(100), 0.25 + 1e-12);
        QCOMPARE(rate->text(), QString("calculating..."));
        QCOMPARE(left->text(), QString("calculating..."));

        // Over a known span: the rate per hour with two decimals.
        QTest::qWait(200);
        // The progress rises by 0.10 over a little more than 200 ms. After 240 ms, for example,
        // that makes 0.10 / 240 * 3600000 * 100, or 150000 % per hour.
        overlay.tipUpdate(11, Ago(100), 0.35);
        const qint64 nAfter = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(QRegularExpression("^\\d+\\.\\d\\d%$").match(rate->text()).hasMatch());
        const double nRate = rate->text().chopped(1).toDouble();
        // All samples are younger than 500 s: the oldest one, taken after
        // nStart and at least 200 ms before the last, is the reference.
        QVERIFY(nRate <= 0.10 / 200 * 3600 * 1000 * 100 + 0.01);
        // The longest possible span gives the lowest rate. It counts from before the first sample
        // to after the last, with 5 ms added for clock steps.
        QVERIFY(nRate >= 0.10 / (nAfter - nStart + 5) * 3600 * 1000 * 100 - 0.01);
        QVERIFY(left->text() != "calculating...");
        QCOMPARE(overlay.findChild<QLabel*>("percentageProgress")->text(), QString("35.00%"));
        QCOMPARE(bar->value(), 35);

        const int64_t nSpacing = Params().Consensus().nTargetSpacing;
        // A best header 23 spacings old is recent enough for a figure: 500 less the tip's 120
        // leaves 380 blocks.
        overlay.setKnownBestHeight(500, Ago(23 * nSpacing));
        overlay.tipUpdate(120, Ago(100), 0.5);
        QCOMPARE(blocksLeft->text(), QString("380"));

        // A lower header changes nothing, not even the date.
        overlay.setKnownBestHeight(400, Ago(100 * nSpacing));
        // Had the lower header's date been taken over, it would be 100 spacings old and the label
        // would say "Unknown"; 500 less 121 shows that height and date were both kept.
        overlay.tipUpdate(121, Ago(100), 0.6);
        QCOMPARE(blocksLeft->text(), QString("379"));

        // A fresh overlay, because the first one has already stored a recent header at height 500.
        // At 24 spacings the header counts as stale, so neither the blocks left nor the time can
        // be given.
        ModalOverlay stale(&parent);
        stale.setKnownBestHeight(500, Ago(24 * nSpacing));
        stale.tipUpdate(120, Ago(100), 0.5);
        QCOMPARE(stale.findChild<QLabel*>("numberOfBlocksLeft")->text(), QString("Unknown. Syncing Headers (500)..."));
        QCOMPARE(stale.findChild<QLabel*>("expectedTimeLeft")->text(), QString("Unknown..."));
    }

    void overlayShowHide()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
        window->resize(850, 550);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ModalOverlay* overlay = window->getModalOverlay();
        // The overlay covers the pages only and not the menu or status bar, so its size is that of
        // the central widget.
        QCOMPARE(overlay->parentWidget(), window->centralWidget());
        QCOMPARE(overlay->size(), window->centralWidget()->size());

        overlay->showHide();
        QVERIFY(overlay->isLayerVisible());
        // Its slide-in ends in place, however busy the machine.
        QTRY_COMPARE_WITH_TIMEOUT(overlay->pos(), QPoint(0, 0), 20000);
        QVERIFY(!SaveShot(window.get(), "overlay.png").isEmpty());

        // Closing by the button is remembered as the user's wish: the showHide() after it, which a
        // new notice might cause, must not bring the overlay back.
        overlay->findChild<QPushButton*>("closeButton")->click();
        QVERIFY(!overlay->isLayerVisible());
        overlay->showHide();
        QVERIFY(!overlay->isLayerVisible());
        // Asking for it directly still works after the user has closed it.
        overlay->toggleVisibility();
        QVERIFY(overlay->isLayerVisible());
        // With both arguments true the overlay is hidden, even though the user has just opened it.
        overlay->showHide(true, true);
        QVERIFY(!overlay->isLayerVisible());
    }

    /** A current tip (the node past its initial download) hides the overlay
     *  and shows no estimate, even while the status bar finds the mini chain
     *  behind. */
    void overlayOnCurrentTip()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(true, regtestStyle.get());
        window->setClientModel(clientModel.get());
        window->resize(850, 550);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ModalOverlay* overlay = window->getModalOverlay();
        QLabel* left = overlay->findChild<QLabel*>("expectedTimeLeft");

        // Behind in the initial download (the genesis tip is old): it shows.
        QVERIFY(clientModel->inInitialBlockDownload());
        window->setNumBlocks(1, 0, Ago(50000), Ago(50000), 0.5, 0.0, false, false);
        QVERIFY(overlay->isLayerVisible());

        // Any tip age counts as current now.
        const int64_t nSavedMaxTipAge = nMaxTipAge;
        // 2^40 seconds are about 34,800 years, so even the old genesis tip is inside the limit. A
        // shift of a plain int by 40 would overflow, hence int64_t.
        nMaxTipAge = int64_t{1} << 40;
        QVERIFY(!clientModel->inInitialBlockDownload());
        window->setNumBlocks(1, 0, Ago(5), Ago(50000), 1.0, 0.0, false, false);
        QVERIFY(!overlay->isLayerVisible());
        QCOMPARE(left->text(), QString("Unknown..."));
        QTest::qWait(20);
        // A second sample with a higher progress after 20 ms would be enough for a rate, so the
        // unchanged text proves that a current tip suppresses the estimate.
        window->setNumBlocks(2, 0, Ago(5), Ago(50000), 1.0, 0.5, false, false);
        QCOMPARE(left->text(), QString("Unknown..."));
        QVERIFY(!overlay->isLayerVisible());
        nMaxTipAge = nSavedMaxTipAge;
        // Restoring the limit is not enough: the node remembers that it once left the initial
        // download, and that memory has to be cleared too.
        ResetInitialBlockDownloadLatchForTest();
        window->setClientModel(nullptr);
    }

    /** Last: a quit leaves the application's loops quitting for good. */
    void shutdownPoll()
    {
        std::unique_ptr<TAVRINGUI> window = MakeWindow(false, regtestStyle.get());
        QTimer poll;
        // detectShutdown() is private, so the connection is made by name; a pointer to the member
        // could not be taken from this class.
        connect(&poll, SIGNAL(timeout()), window.get(), SLOT(detectShutdown()));
        poll.start(200);

        QEventLoop idle;
        // First the opposite case: the poll runs for 500 ms, about two ticks, with no shutdown
        // requested, and the loop must end by its own timer with 7.
        QTimer::singleShot(500, &idle, [&] { idle.exit(7); });
        QCOMPARE(idle.exec(), 7);

        // The poll quits the loop; the timer's 7 only ends a hang.
        QEventLoop loop;
        // Two minutes are only an upper limit; a result of 7 would mean that the poll missed the
        // request.
        QTimer::singleShot(120000, &loop, [&] { loop.exit(7); });
        StartShutdown();
        // Quitting the application ends this loop with 0, which tells it apart from the timer's 7.
        QCOMPARE(loop.exec(), 0);
    }

    void cleanupTestCase()
    {
        // The model goes before the node it reports on, so it receives no notices while the node
        // shuts down.
        clientModel.reset();
        node.Stop();
    }
};

TAVRIN_QTEST_MAIN(MainWindowTests)
#include "mainwindow_tests.moc"
