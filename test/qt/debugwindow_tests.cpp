// The debug window offscreen against a real regtest node in this process:
// its method table and form, the console's echo, history and secrets, font
// size and geometry in the settings, and the peer and ban tables' actions
// with loopback sockets as peers. Screenshots of its tabs are saved beside
// the test program's build folder.
#include "qtnode.h"

#include "base/utiltime.h"
#include "net/net.h"
#include "qt/bantablemodel.h"
#include "qt/clientmodel.h"
#include "qt/peertablemodel.h"
#include "qt/platformstyle.h"
#include "qt/rpcconsole.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>

#include <memory>

namespace {

using test::LoopbackPeer;
using test::WaitFor;

// Object names of the labels that methodTableAndForm looks up. Each must exist and read "N/A"
// while no client model is set, except berkeleyDBVersion, which the constructor has to fill in. A
// label renamed in the form must be renamed here too.
const char* const VALUE_FIELDS[] = {
    "clientVersion", "clientUserAgent", "berkeleyDBVersion", "dataDir", "startupTime", "networkName",
    "numberOfConnections", "numberOfBlocks", "numberOfMiniBlocks", "lastBlockTime", "mempoolNumberTxs", "mempoolSize",
    "peerWhitelisted", "peerDirection", "peerVersion", "peerSubversion", "peerServices", "peerHeight",
    "peerSyncHeight", "peerCommonHeight", "peerBanScore", "peerConnTime", "peerLastSend", "peerLastRecv",
    "peerBytesSent", "peerBytesRecv", "peerPingTime", "peerPingWait", "peerMinPing", "timeoffset"};

/** Types a line into the console and presses Return. */
void Enter(RPCConsole& window, const QString& line)
{
    // The key click is delivered before keyClick returns, so the echo, the signal and the cleared
    // field can be checked straight after. setText replaces what the field held, so text left from
    // an earlier refused line does not mix in.
    QLineEdit* edit = window.findChild<QLineEdit*>("lineEdit");
    edit->setText(line);
    QTest::keyClick(edit, Qt::Key_Return);
}

/** The console input's text after pressing Up or Down. */
QString Browse(RPCConsole& window, Qt::Key key)
{
    // Goes through the real key handling rather than calling browseHistory, so it also proves that
    // the field's Up and Down keys reach the history.
    QLineEdit* edit = window.findChild<QLineEdit*>("lineEdit");
    QTest::keyClick(edit, key);
    return edit->text();
}

// Renders the window with the given tab in front and returns the file's path, or a null string
// when saving fails. The window stays on that tab, and leaving the peers tab drops the peer
// selection, so a test that needs the selection must select again afterwards.
QString SaveShot(RPCConsole& window, int tab, const char* name)
{
    window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(tab);
    // Lets the newly shown page be laid out before grab() paints it.
    QCoreApplication::processEvents();
    const QString path = QDir::current().absoluteFilePath(name);
    if (!window.grab().save(path)) return QString();
    qInfo("saved %s", qPrintable(path));
    return path;
}

/** Runs the layout requests that showing or hiding widgets posted. */
void Settle()
{
    // Handling one layout request can post another for a parent or sibling, so a single pass may
    // leave widths that are still changing. Five passes let the changes work through nested
    // layouts. A null receiver sends the layout requests of all objects in this thread.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

/** A debug window bound to a client model of the node and shown; its peer
 *  table refreshes while it shows. Unbound again at the end. */
struct BoundWindow {
    // Declared before the window so that it is built first and destroyed last: the window never
    // outlives the model it points to. The two widget pointers below are filled from the window
    // and must stay declared after it.
    ClientModel model{nullptr};
    RPCConsole window;
    // Both widgets belong to the window's widget tree; the pointers are borrowed and end with the
    // window.
    QTableView* peers;
    QWidget* detail;

    explicit BoundWindow(const PlatformStyle* style)
        : window(style), peers(window.findChild<QTableView*>("peerWidget")),
          detail(window.findChild<QWidget*>("detailWidget"))
    {
        // The model is set before the window is shown, so the show event already finds it.
        window.setClientModel(&model);
        window.show();
    }
    // This body runs before any member is destroyed, so the window lets go of the model while both
    // are still whole. A test may have unbound the window already; the call must therefore stand
    // being made twice.
    ~BoundWindow() { window.setClientModel(nullptr); }

    // Returns a result instead of checking it here, because QVERIFY only leaves the function it
    // stands in; the test slot has to do the check to stop itself.
    bool Exposed() { return QTest::qWaitForWindowExposed(&window); }
    /** Waits for the peer table to hold n rows. */
    bool Rows(int n) { return WaitFor([&] { return peers->model()->rowCount() == n; }); }
    /** Selects the peer's row on the peers tab; false when it is not listed. */
    bool Select(NodeId id)
    {
        // The tab comes first, since changing to it after selecting would clear the selection. The
        // row is looked up from the id at the last moment, because sorting and refreshes move
        // peers between rows.
        window.setTabFocus(RPCConsole::TAB_PEERS);
        const int nRow = model.getPeerTableModel()->getRowByNodeId(id);
        if (nRow < 0) return false;
        peers->selectRow(nRow);
        return true;
    }
    /** The id of the peer at the row, or -1. */
    NodeId IdAt(int nRow)
    {
        // A row that has gone gives null, which becomes -1; real ids start at 0, so the callers
        // can tell the two apart.
        const CNodeCombinedStats* stats = model.getPeerTableModel()->getNodeStats(nRow);
        return stats ? stats->nodeStats.nodeid : -1;
    }
    QString Heading() { return window.findChild<QLabel*>("peerHeading")->text(); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. They share one node and one settings store, so each leaves traces for the
// next: methodTableAndForm needs a store with no saved window size, fontSizeAndGeometryStored
// saves one, and peerColumnsInViewWithDetails removes it again. Tests with peers end with no bans,
// so that later loopback peers can connect.
class DebugWindowTests : public QObject
{
    Q_OBJECT

    test::QtNode node;
    // The windows take this as a plain pointer, so it has to outlive each of them; as a member of
    // the test object it does.
    std::unique_ptr<const PlatformStyle> platformStyle;

private Q_SLOTS:
    void initTestCase()
    {
        // QVERIFY failing in initTestCase makes Qt Test skip the other tests, so none of them runs
        // without a started node.
        QVERIFY(node.Start());
        QVERIFY(WaitFor([] { return !fImporting && !fReindex; }));
        // The style name is fixed instead of being taken from the running platform, so the windows
        // look alike wherever the test runs.
        platformStyle.reset(PlatformStyle::instantiate("other"));
        QVERIFY(platformStyle);
    }

    void methodTableAndForm()
    {
        // The meta-object is static, so the method table can be read without building a window.
        // The table lists signals first and then slots, each in order of declaration, and a method
        // with a default argument appears twice: clear(bool) is followed by clear(). The expected
        // list is compared by index, so moving a declaration in the header breaks it as surely as
        // renaming one.
        const QMetaObject& meta = RPCConsole::staticMetaObject;
        QCOMPARE(meta.className(), "RPCConsole");
        QCOMPARE(meta.superClass(), &QWidget::staticMetaObject);
        const struct {
            const char* signature;
            bool fSignal;
            bool fPublic;
        } expected[] = {
            {"stopExecutor()", true, true},
            {"cmdRequest(QString)", true, true},
            {"on_lineEdit_returnPressed()", false, false},
            {"on_tabWidget_currentChanged(int)", false, false},
            {"on_openDebugLogfileButton_clicked()", false, false},
            {"on_sldGraphRange_valueChanged(int)", false, false},
            {"updateTrafficStats(qulonglong,qulonglong)", false, false},
            {"resizeEvent(QResizeEvent*)", false, false},
            {"showEvent(QShowEvent*)", false, false},
            {"hideEvent(QHideEvent*)", false, false},
            {"showPeersTableContextMenu(QPoint)", false, false},
            {"showBanTableContextMenu(QPoint)", false, false},
            {"showOrHideBanTableIfRequired()", false, false},
            {"clearSelectedNode()", false, false},
            {"clear(bool)", false, true},
            {"clear()", false, true},
            {"fontBigger()", false, true},
            {"fontSmaller()", false, true},
            {"setFontSize(int)", false, true},
            {"message(int,QString,bool)", false, true},
            {"message(int,QString)", false, true},
            {"setNumConnections(int)", false, true},
            {"setNetworkActive(bool)", false, true},
            {"setNumBlocks(int,int,QDateTime,QDateTime,double,double,bool,bool)", false, true},
            {"setMempoolSize(long,size_t)", false, true},
            {"browseHistory(int)", false, true},
            {"scrollToEnd()", false, true},
            {"peerSelected(QItemSelection,QItemSelection)", false, true},
            {"peerLayoutAboutToChange()", false, true},
            {"peerLayoutChanged()", false, true},
            {"disconnectSelectedNode()", false, true},
            {"banSelectedNode(int)", false, true},
            {"unbanSelectedNode()", false, true},
            {"setTabFocus(TabTypes)", false, true},
        };
        // methodOffset() skips what QWidget and QObject contribute. The count has to equal the
        // length of the list above, 2 signals and 32 slots, or the loop would leave a method
        // unchecked or read past the array.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), 34);
        for (int i = 0; i < 34; i++) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            // Signatures are in Qt's normalized form, where a const reference argument is written
            // as a plain value. String-based connections match on this text.
            QCOMPARE(method.methodSignature(), QByteArray(expected[i].signature));
            QCOMPARE(method.methodType(), expected[i].fSignal ? QMetaMethod::Signal : QMetaMethod::Slot);
            QCOMPARE(method.access(), expected[i].fPublic ? QMetaMethod::Public : QMetaMethod::Private);
        }

        RPCConsole window(platformStyle.get());
        // The form's own size, seen only while the settings hold no stored one.
        QCOMPARE(window.size(), QSize(740, 615));
        QCOMPARE(window.windowTitle(), QString("Debug Window"));
        QCOMPARE(window.findChild<QTabWidget*>("tabWidget")->currentIndex(), 3);
        for (const char* name : VALUE_FIELDS) {
            QLabel* field = window.findChild<QLabel*>(name);
            QVERIFY2(field, name);
            // The QByteArray makes this compare the text and not the pointers. Only the start of
            // the version is checked, as the rest depends on the library that is linked.
            if (QByteArray(name) == "berkeleyDBVersion") QVERIFY(field->text().startsWith("Berkeley DB 5.3"));
            else QCOMPARE(field->text(), QString("N/A"));
        }
        QVERIFY(window.findChild<QWidget*>("trafficGraph")->inherits("TrafficGraphWidget"));
        QVERIFY(window.findChild<QWidget*>("detailWidget")->isHidden());
        // The starting range is 6 steps of 5 minutes.
        QCOMPARE(window.findChild<QLabel*>("lblGraphRange")->text(), QString("30 m"));
        // The range slider: 5 minutes a step, up to a day.
        QSlider* range = window.findChild<QSlider*>("sldGraphRange");
        // A full day is 1440 minutes, so the label switches from hours to days at the top of the
        // range.
        range->setValue(range->maximum());
        QCOMPARE(window.findChild<QLabel*>("lblGraphRange")->text(), QString("1 d"));
        // 27 steps of 5 minutes are 135 minutes, which the label splits into 2 hours and 15
        // minutes.
        range->setValue(27);
        QCOMPARE(window.findChild<QLabel*>("lblGraphRange")->text(), QString("2 h 15 m"));

        // The welcome text ends with the red warning.
        QTextEdit* output = window.findChild<QTextEdit*>("messagesWidget");
        QVERIFY(output->toPlainText().trimmed().endsWith("without fully understanding the ramification of a command."));
        const QString html = output->toHtml();
        const int nWarning = html.indexOf("WARNING: Scammers");
        QVERIFY(nWarning > 0);
        // Both searches run backwards from the warning. The red colour has to lie behind the
        // nearest opening span, so it belongs to the warning's own text: with that span at 500, a
        // colour at 513 passes, while one at 300 belongs to earlier text and fails.
        QVERIFY(html.lastIndexOf("color:#ff0000;", nWarning) > html.lastIndexOf("<span", nWarning) - 1);
    }

    void consoleHistoryAndSecrets()
    {
        RPCConsole window(platformStyle.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The spy has to be connected before the first line is entered, since it records only what
        // is emitted from then on.
        QSignalSpy spyRequest(&window, &RPCConsole::cmdRequest);
        QTextEdit* output = window.findChild<QTextEdit*>("messagesWidget");
        QLineEdit* edit = window.findChild<QLineEdit*>("lineEdit");

        // Before binding a line is echoed and kept; its request goes nowhere.
        Enter(window, "walletpassphrase s3cr3t-pw 60");
        QCOMPARE(spyRequest.size(), 1);
        // The signal carries the line in full, because the command cannot run without its real
        // arguments. Only what is shown and remembered is masked, as the checks below prove.
        QCOMPARE(spyRequest.first().first().toString(), QString("walletpassphrase s3cr3t-pw 60"));
        QCOMPARE(edit->text(), QString());
        // Undo must not bring the entered line back, so the field's undo history has to go
        // together with its text.
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit->text(), QString());
        // Looks in the markup as well as the visible text, since a secret could sit in the HTML
        // without being displayed.
        auto holdsSecret = [&] {
            return output->toHtml().contains("s3cr3t-pw") || output->toPlainText().contains("s3cr3t-pw");
        };
        QVERIFY(!holdsSecret());
        // The three escaped bytes are the UTF-8 form of the ellipsis that stands in for the
        // arguments.
        QVERIFY(output->toPlainText().contains(QString::fromUtf8("walletpassphrase(\xe2\x80\xa6)")));
        // Changing the font size must not bring the original line back into the output, so the
        // same checks are made again on the text as it stands afterwards.
        window.fontBigger();
        QVERIFY(!holdsSecret());
        QVERIFY(output->toPlainText().contains(QString::fromUtf8("walletpassphrase(\xe2\x80\xa6)")));
        // The history holds the masked form too, so Up cannot recall the passphrase.
        QCOMPARE(Browse(window, Qt::Key_Up), QString::fromUtf8("walletpassphrase(\xe2\x80\xa6)"));
        // Going down past the newest entry gives an empty line.
        QCOMPARE(Browse(window, Qt::Key_Down), QString());

        // 51 distinct lines keep the newest 50; a repeated one moves to the end.
        for (int i = 0; i <= 50; i++) Enter(window, QString("str %1").arg(i));
        // At this point the history is "str 1" to "str 50": the masked line and "str 0" were
        // pushed out. Entering "str 3" again takes it from its old place and appends it, giving 1,
        // 2, 4 to 50, 3, which is still 50 entries.
        Enter(window, "str 3");
        QStringList vBrowsed;
        // Two more presses than there are entries. The 50th press reaches the oldest, "str 1", and
        // the last two stay on it instead of wrapping round, so "str 1" is seen three times and
        // sits at index 49.
        for (int i = 0; i < 52; i++) vBrowsed << Browse(window, Qt::Key_Up);
        QCOMPARE(vBrowsed.first(), QString("str 3"));
        QCOMPARE(vBrowsed.count("str 3"), 1);
        QCOMPARE(vBrowsed.count("str 1"), 3);
        QCOMPARE(vBrowsed.at(1), QString("str 50"));
        QVERIFY(!vBrowsed.contains("str 0"));
        QVERIFY(!vBrowsed.contains(QString::fromUtf8("walletpassphrase(\xe2\x80\xa6)")));
        QCOMPARE(vBrowsed.at(49), QString("str 1"));

        // An unclosed quote is refused in a box; the input keeps its text.
        const int nRequests = spyRequest.size();
        QString boxText;
        // The box runs its own event loop inside Enter, which does not return until the box
        // closes. The timer therefore has to be queued first; it fires in that inner loop, notes
        // the texts and closes the box. If no box is up, boxText stays empty and the comparison
        // below fails.
        QTimer::singleShot(0, [&] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            boxText = box->windowTitle() + "|" + box->text();
            box->close();
        });
        Enter(window, "str \"abc");
        QCOMPARE(boxText, QString("Error|Error: Invalid command line"));
        // The refused line stays in the field to be corrected, and no request is emitted for it.
        QCOMPARE(edit->text(), QString("str \"abc"));
        QCOMPARE(spyRequest.size(), nRequests);

        // Ctrl+L on the console tab empties the output and the history.
        window.setTabFocus(RPCConsole::TAB_CONSOLE);
        // A shortcut only fires in the active window, and being exposed is not enough for that.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The shortcut clicks the clear button, animated.
        QTest::keyClick(edit, Qt::Key_L, Qt::ControlModifier);
        // The animated click is finished by a timer, so the output is polled while events run. A
        // plain QVERIFY here would look too early.
        QTRY_VERIFY(!output->toPlainText().contains("str 50"));
        QVERIFY(output->toPlainText().contains("Welcome to the TAVRIN Core RPC console."));
        QCOMPARE(Browse(window, Qt::Key_Up), QString());
    }

    void fontSizeAndGeometryStored()
    {
        {
            // The inner scope destroys the window before the settings are read, so whatever it
            // stores up to its very end is included.
            RPCConsole window(platformStyle.get());
            // 4 is the smallest size: one step down and a direct request for 3 both leave 4
            // stored.
            window.setFontSize(4);
            window.fontSmaller();
            window.setFontSize(3);
            QCOMPARE(QSettings().value("consoleFontSize").toInt(), 4);
            // 40 is the largest size: one step up and a direct request for 41 both leave 40
            // stored.
            window.setFontSize(40);
            window.fontBigger();
            window.setFontSize(41);
            QCOMPARE(QSettings().value("consoleFontSize").toInt(), 40);
            // The last values set inside the limits; these are what the settings file must hold at
            // the end.
            window.setFontSize(12);
            window.resize(800, 640);
            window.move(33, 44);
        }
        // Writes the pending settings to disk, because the script below opens the file itself and
        // cannot see this process's cached values.
        QSettings().sync();
        QByteArray output;
        // Reads the file with another parser to pin its actual text. The path is passed on
        // standard input. optionxform is replaced because configparser otherwise turns keys into
        // lower case, and the raw parser leaves percent signs alone. Qt puts keys without a group
        // under General and writes points and sizes in the "@Point(x y)" form.
        QVERIFY(test::RunPython("import configparser, os, sys\n"
                                "c = configparser.RawConfigParser()\n"
                                "c.optionxform = str\n"
                                "c.read(sys.stdin.read())\n"
                                "g = c['General']\n"
                                "print(g['consoleFontSize'], g['nRPCConsoleWindowPos'], g['nRPCConsoleWindowSize'])\n",
                                QSettings().fileName().toUtf8(), &output));
        QCOMPARE(output.trimmed(), QByteArray("12 @Point(33 44) @Size(800 640)"));
        // A new window must take its size from the stored settings, not from the form.
        RPCConsole again(platformStyle.get());
        QCOMPARE(again.size(), QSize(800, 640));
    }

    void peersAndBans()
    {
        BoundWindow bound(platformStyle.get());
        RPCConsole& window = bound.window;
        ClientModel& model = bound.model;
        QVERIFY(bound.Exposed());
        QCOMPARE(window.findChild<QLabel*>("networkName")->text(), QString("regtest"));

        // The sockets are kept until the test ends, so a peer that disappears was dropped by the
        // node. Each connects from its own loopback address, because a ban covers a single
        // address: two peers from the same one would give one ban instead of two.
        std::vector<std::unique_ptr<LoopbackPeer>> vPeers;
        for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
            vPeers.emplace_back(new LoopbackPeer(node.Port(), source));
            QVERIFY(vPeers.back()->connected());
        }
        QTableView* peers = bound.peers;
        QTableView* bans = window.findChild<QTableView*>("banlistWidget");
        // The table learns of new peers at its next refresh, so their arrival has to be polled.
        QVERIFY(WaitFor([&] { return peers->model()->rowCount() == 2; }));
        // With no bans the ban table and its heading take up no room.
        QVERIFY(bans->isHidden());
        QVERIFY(window.findChild<QLabel*>("banHeading")->isHidden());
        SaveShot(window, RPCConsole::TAB_INFO, "debugwindow-info.png");

        // Selecting a peer shows its details; it stays selected as it moves.
        window.setTabFocus(RPCConsole::TAB_PEERS);
        PeerTableModel* peerModel = model.getPeerTableModel();
        // Sorting gives the two rows a known order. Reversing it later must move the first peer
        // from row 0 to row 1.
        peers->sortByColumn(0, Qt::AscendingOrder);
        peers->selectRow(0);
        const CNodeCombinedStats* stats = peerModel->getNodeStats(0);
        // The id is noted before the order changes, because a row number no longer names the same
        // peer afterwards.
        const NodeId id = stats->nodeStats.nodeid;
        QCOMPARE(window.findChild<QLabel*>("peerHeading")->text(),
                 QString::fromStdString(stats->nodeStats.addrName) + QString(" (node id: %1)").arg(id));
        QVERIFY(window.findChild<QWidget*>("detailWidget")->isVisible());
        peers->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(peerModel->getRowByNodeId(id), 1);
        // Exactly one row may be selected and it must be the peer's new one, so a selection that
        // stayed on row 0 or grew to both rows fails.
        QVERIFY(WaitFor([&] {
            const QModelIndexList selected = peers->selectionModel()->selectedRows();
            return selected.size() == 1 && selected.first().row() == 1;
        }));
        QVERIFY(window.findChild<QWidget*>("detailWidget")->isVisible());

        // Another tab than the console drops the selection and the details.
        window.setTabFocus(RPCConsole::TAB_GRAPH);
        QVERIFY(peers->selectionModel()->selectedRows().isEmpty());
        QVERIFY(window.findChild<QWidget*>("detailWidget")->isHidden());
        QCOMPARE(window.findChild<QLabel*>("peerHeading")->text(), QString("Select a peer to view detailed information."));
        window.setTabFocus(RPCConsole::TAB_PEERS);
        // The tab change cleared the selection, so it is made again to have the details in the
        // picture.
        peers->selectRow(0);
        SaveShot(window, RPCConsole::TAB_PEERS, "debugwindow-peers.png");

        // "Ban for 1 day" on both: two /32 bans a day from now, written out.
        const QString banlistPath = node.NetDataDir() + "/banlist.dat";
        // Any older file goes first, so that finding one later proves that this ban wrote it.
        QFile::remove(banlistPath);
        // The ban acts on all selected rows, not only on the current one.
        peers->selectAll();
        QAction* banDay = nullptr;
        QAction* unban = nullptr;
        QAction* disconnect = nullptr;
        // The context menus are never opened; their actions are found by text, with the ampersand
        // that marks the mnemonic, and triggered directly. They work on the table's selection, so
        // that has to be made before the trigger.
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->text() == "Ban for 1 &day") banDay = action;
            if (action->text() == "&Unban") unban = action;
            if (action->text() == "&Disconnect") disconnect = action;
        }
        QVERIFY(banDay && unban && disconnect);
        // The ban's end is exact: the clock stands still while it is set.
        int64_t nNow = 0;
        {
            // The braces end the frozen clock's life right after the trigger, before the waits
            // further down. With time standing still, nNow and the start of the ban are the same
            // second.
            const CFrozenWallClockForTest frozen(GetTimeMicros());
            nNow = GetTime();
            banDay->trigger();
        }
        banmap_t banMap;
        g_connman->GetBanned(banMap);
        QCOMPARE(banMap.size(), size_t(2));
        for (const auto& ban : banMap) {
            // A /32 covers one IPv4 address, so banning one loopback peer leaves its neighbours
            // free to connect.
            QVERIFY(QString::fromStdString(ban.first.ToString()).endsWith("/32"));
            QCOMPARE(int(ban.second.nReason), 2);
            // 86400 is 24 hours of 3600 seconds.
            QCOMPARE(ban.second.nBanEndTime, nNow + 86400);
        }
        // The list has to reach the disk as soon as the ban is made, not only when the node stops.
        QVERIFY(QFileInfo::exists(banlistPath));
        QVERIFY(bans->isVisible());
        QVERIFY(window.findChild<QLabel*>("banHeading")->isVisible());
        QCOMPARE(bans->model()->rowCount(), 2);
        // The ban table is already up to date here, but closing the connections takes longer, so
        // the empty peer table is polled.
        QVERIFY(WaitFor([&] { return peers->model()->rowCount() == 0; }));

        // "Unban" lifts the selected ban.
        bans->selectRow(0);
        // The address is read before the unban, since the row is gone afterwards and the remaining
        // ban moves up to row 0.
        const QString unbanned = bans->model()->index(0, 0).data().toString();
        unban->trigger();
        QCOMPARE(bans->model()->rowCount(), 1);
        QVERIFY(bans->model()->index(0, 0).data().toString() != unbanned);
        // This clears the list in the node, behind the window's back, so hiding the table depends
        // on the node's notice arriving. It also leaves no ban behind for the tests that follow.
        g_connman->ClearBanned();
        QVERIFY(WaitFor([&] { return bans->isHidden(); }));

        // "Disconnect" drops the selected peer.
        vPeers.emplace_back(new LoopbackPeer(node.Port(), "127.0.0.4"));
        QVERIFY(WaitFor([&] { return peers->model()->rowCount() == 1; }));
        peers->selectRow(0);
        disconnect->trigger();
        // The node drops the connection first and the table follows at a later refresh, so the two
        // are waited for one after the other.
        QVERIFY(WaitFor([] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == 0; }));
        QVERIFY(WaitFor([&] { return peers->model()->rowCount() == 0; }));

        // The console runs commands on its executor.
        window.setTabFocus(RPCConsole::TAB_CONSOLE);
        Enter(window, "getblockcount");
        QTextEdit* output = window.findChild<QTextEdit*>("messagesWidget");
        // The answer comes back later from the executor. Until then the output ends with the
        // echoed command, so a final "0", the height of a chain with only its genesis block, can
        // only be the reply.
        QVERIFY(WaitFor([&] { return output->toPlainText().trimmed().endsWith("0"); }));
        SaveShot(window, RPCConsole::TAB_CONSOLE, "debugwindow-console.png");
        SaveShot(window, RPCConsole::TAB_GRAPH, "debugwindow-traffic.png");
    }

    void peerThatLeaves()
    {
        // The selected peer goes while another stays: the next refresh drops
        // the selection and hides the gone peer's details.
        BoundWindow bound(platformStyle.get());
        QVERIFY(bound.Exposed());
        LoopbackPeer stays(node.Port(), "127.0.0.6");
        LoopbackPeer leaves(node.Port(), "127.0.0.7");
        QVERIFY(stays.connected() && leaves.connected());
        QVERIFY(bound.Rows(2));
        // Stays -1 when no row matches, which the check after the loop turns into a failure.
        NodeId id = -1;
        for (int nRow = 0; nRow < 2; nRow++) {
            const CNodeCombinedStats* stats = bound.model.getPeerTableModel()->getNodeStats(nRow);
            if (stats && QString::fromStdString(stats->nodeStats.addrName).startsWith("127.0.0.7:")) id = bound.IdAt(nRow);
        }
        QVERIFY(id >= 0);
        QVERIFY(bound.Select(id));
        QVERIFY(bound.detail->isVisible());
        QVERIFY(bound.Heading().endsWith(QString(" (node id: %1)").arg(id)));

        leaves.close();
        // Once the row is gone the following checks do not wait again, so the selection and the
        // details have to be cleared by the same refresh that removes the row.
        QVERIFY(bound.Rows(1));
        // The row that is left must be the other peer; a count of one alone would not show which
        // of them went.
        QVERIFY(bound.IdAt(0) != id);
        QVERIFY(bound.peers->selectionModel()->selectedRows().isEmpty());
        QVERIFY(bound.detail->isHidden());
        QCOMPARE(bound.Heading(), QString("Select a peer to view detailed information."));
    }

    void peerColumnsInViewWithDetails()
    {
        // At the size a new user gets, a peer of this program selected: its
        // details show beside a table that keeps every column in view, and
        // each detail shows its whole text.
        QSettings().remove("nRPCConsoleWindowPos");
        // An earlier test stored 800 by 640. The keys have to go before the window is built,
        // because it takes its size while being constructed.
        QSettings().remove("nRPCConsoleWindowSize");
        BoundWindow bound(platformStyle.get());
        QCOMPARE(bound.window.size(), QSize(740, 615));
        QVERIFY(bound.Exposed());
        LoopbackPeer peer(node.Port(), "127.0.0.8");
        // The peer announces this program's own version string, so the column is measured with the
        // text that a peer of the same kind shows.
        QVERIFY(peer.connected() && peer.SendVersion(strSubVersion));
        // The row appears before the peer's version message is handled, so both are waited for.
        // The row count is tested first, because an empty table has no cell to read.
        QVERIFY(WaitFor([&] {
            return bound.peers->model()->rowCount() == 1 &&
                   bound.peers->model()->index(0, PeerTableModel::Subversion).data().toString() ==
                       QString::fromStdString(strSubVersion);
        }));
        QVERIFY(bound.Select(bound.IdAt(0)));
        // Showing the details narrows the table through posted layout requests. Without this the
        // widths below would be those from before the selection.
        Settle();
        QVERIFY(bound.detail->isVisible());
        SaveShot(bound.window, RPCConsole::TAB_PEERS, "debugwindow-peer-selected.png");

        QHeaderView* header = bound.peers->horizontalHeader();
        // The viewport is the part that shows cells, without the frame and scroll bar, so this is
        // the width the columns must share.
        const int nView = bound.peers->viewport()->width();
        for (int nColumn = 0; nColumn < header->count(); nColumn++) {
            // Positions are relative to the visible area and turn negative when the table is
            // scrolled sideways. In a view of 400 pixels, a column at 350 that is 60 wide ends at
            // 410 and fails.
            const int nLeft = header->sectionViewportPosition(nColumn);
            const int nRight = nLeft + header->sectionSize(nColumn);
            QVERIFY2(nLeft >= 0 && nRight <= nView,
                     qPrintable(QString("column %1 at %2 to %3 in a view of %4 px").arg(nColumn).arg(nLeft).arg(nRight).arg(nView)));
        }
        // A label narrower than its size hint cuts off its text.
        for (QLabel* label : bound.detail->findChildren<QLabel*>()) {
            QVERIFY2(label->sizeHint().width() <= label->width(),
                     qPrintable(QString("%1 \"%2\": %3 in %4 px")
                                    .arg(label->objectName(), label->text())
                                    .arg(label->sizeHint().width())
                                    .arg(label->width())));
        }
    }

    void refreshAfterUnbinding()
    {
        // Unbinding leaves the peer table's connections and the view's
        // selection in place; a refresh of the table after it must not
        // reach for the model that is gone.
        BoundWindow bound(platformStyle.get());
        ClientModel& model = bound.model;
        QTableView* peers = bound.peers;
        QVERIFY(bound.Exposed());
        LoopbackPeer peer(node.Port(), "127.0.0.5");
        QVERIFY(peer.connected());
        QVERIFY(bound.Rows(1));
        QVERIFY(bound.Select(bound.IdAt(0)));
        // The test depends on a selection being there, since without one the refresh would have no
        // selected peer to follow.
        QVERIFY(!peers->selectionModel()->selectedIndexes().isEmpty());

        // Only the window lets go here; the model itself lives on in BoundWindow. The refresh is
        // then called by hand, so its signals reach a window without a client model at a known
        // moment.
        bound.window.setClientModel(nullptr);
        model.getPeerTableModel()->refresh();
        QCOMPARE(model.getPeerTableModel()->rowCount(), 1);
        QVERIFY(!peers->selectionModel()->selectedIndexes().isEmpty());
        peer.close();
        // Leaves the node without connections before it is stopped.
        QVERIFY(WaitFor([] { return g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == 0; }));
    }

    void cleanupTestCase() { node.Stop(); }
};

// The class with Q_OBJECT is declared in this source file, so the code that moc generates for it
// has to be included below, after the class is complete.
TAVRIN_QTEST_MAIN(DebugWindowTests)
#include "debugwindow_tests.moc"
