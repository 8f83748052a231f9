// The debug window's display rules: byte, usage, network and range texts, the
// console's rows, its history and key routing, and the peer detail texts.
#include "qttest.h"

#include "qt/peertablemodel.h"
#include "qt/rpcconsolestatus.h"

using namespace ConsoleStatus;

// Qt Test stores each data cell in a QVariant, so a type used in addColumn or QFETCH has to be
// known to the meta-type system. These declarations must stay at global scope and ahead of the
// test class, or the keyRoute table will not compile.
Q_DECLARE_METATYPE(ConsoleStatus::KeyTarget)
Q_DECLARE_METATYPE(ConsoleStatus::KeyAction)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Builds the peer shared by both NodeDetail tests, with times chosen to be read against a current
// time of 1000. The caller sets fNodeStateStatsAvailable itself, because that flag decides whether
// the three nodeStateStats values set here are shown.
CNodeCombinedStats SamplePeer()
{
    // The empty braces initialise the members not assigned below, so a test never reads
    // indeterminate values.
    CNodeCombinedStats stats{};
    stats.nodeStats.nodeid = 7;
    stats.nodeStats.addrName = "127.0.0.1:40000";
    // Zero stands for no send yet: the expected text is "never", not an age of 1000 seconds.
    stats.nodeStats.nLastSend = 0;
    stats.nodeStats.nLastRecv = 990;
    // Gives 1000 - 900 = 100 seconds, which has to be split into "1 m 40 s".
    stats.nodeStats.nTimeConnected = 900;
    stats.nodeStats.nSendBytes = 2048;
    stats.nodeStats.nRecvBytes = 10;
    stats.nodeStats.nVersion = 70015;
    // The angle brackets check that NodeDetail hands the subversion back unescaped.
    stats.nodeStats.cleanSubVer = "/peer<b>:1/";
    stats.nodeStats.fInbound = true;
    stats.nodeStats.nStartingHeight = 12;
    stats.nodeStateStats.nMisbehaviorScore = 20;
    // A negative height is expected as "Unknown", while the common height of 5 below is shown as a
    // plain number.
    stats.nodeStateStats.nPeerBestHeight = -1;
    stats.nodeStateStats.nCommonAncestorHeight = 5;
    return stats;
}

} // namespace

// Qt Test runs the private slots as test functions. One whose name has a matching _data slot is
// run once per row of that table, so the two names must change together.
class ConsoleStatusTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The functions under test are called while the table is being built, so texts() only has to
    // compare two finished strings. The row name identifies the failing case.
    void texts_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0 B") << FormatBytes(0) << "0 B";
        QTest::newRow("1023 B") << FormatBytes(1023) << "1023 B";
        QTest::newRow("1 KB") << FormatBytes(1024) << "1 KB";
        // Sizes are cut down, not rounded: 1048575 / 1024 is just under 1024 and must still read
        // 1023 KB.
        QTest::newRow("1023 KB") << FormatBytes(1048575) << "1023 KB";
        QTest::newRow("1 MB") << FormatBytes(1048576) << "1 MB";
        QTest::newRow("1 GB") << FormatBytes(1073741824) << "1 GB";
        // GB is the largest unit, so the greatest 64-bit value stays in it: (2^64 - 1) / 2^30
        // truncates to 2^34 - 1 = 17179869183. A signed conversion on the way would break this
        // row.
        QTest::newRow("huge GB") << FormatBytes(~0ULL) << "17179869183 GB";
        QTest::newRow("usage 0") << MempoolUsageText(0) << "0.00 KB";
        // Usage counts in thousands, unlike FormatBytes. The unit is picked from the raw number
        // before rounding, so 999999 is still KB and its 999.999 rounds up to 1000.00.
        QTest::newRow("usage 999999") << MempoolUsageText(999999) << "1000.00 KB";
        QTest::newRow("usage 1000000") << MempoolUsageText(1000000) << "1.00 MB";
        QTest::newRow("usage 1500000") << MempoolUsageText(1500000) << "1.50 MB";
        QTest::newRow("network active") << NetworkStateText(8, 3, 5, true) << "8 (In: 3 / Out: 5)";
        QTest::newRow("network inactive") << NetworkStateText(8, 3, 5, false)
                                          << "8 (In: 3 / Out: 5) (Network activity disabled)";
        QTest::newRow("range 30") << GraphRangeText(30) << "30 m";
        // 1560 minutes are 26 hours, hence 1 day and 2 hours; the zero minutes part is dropped.
        QTest::newRow("range 1560") << GraphRangeText(1560) << "1 d 2 h";
        QTest::newRow("class 2") << CategoryClass(2) << "cmd-request";
        QTest::newRow("class 3") << CategoryClass(3) << "cmd-reply";
        QTest::newRow("class 4") << CategoryClass(4) << "cmd-error";
        // Categories without a class of their own, negative ones included, fall back to "misc".
        QTest::newRow("class 7") << CategoryClass(7) << "misc";
        QTest::newRow("class -1") << CategoryClass(-1) << "misc";
        // With the html flag false the message is escaped. The category's class name is used
        // twice, as the icon's source and as the cell's class.
        QTest::newRow("row escaped") << MessageRow(3, "a<b", false, "12:00:01")
                                     << "<table><tr><td class=\"time\" width=\"65\">12:00:01</td>"
                                        "<td class=\"icon\" width=\"32\"><img src=\"cmd-reply\"></td>"
                                        "<td class=\"message cmd-reply\" valign=\"middle\">a&lt;b</td></tr></table>";
        // With the flag true the same text goes in untouched, so escaping is then up to the
        // caller.
        QTest::newRow("row html") << MessageRow(7, "a<b", true, "t")
                                  << "<table><tr><td class=\"time\" width=\"65\">t</td>"
                                     "<td class=\"icon\" width=\"32\"><img src=\"misc\"></td>"
                                     "<td class=\"message misc\" valign=\"middle\">a<b</td></tr></table>";
    }
    void texts()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void graphRangeMinutes()
    {
        // Each step is worth 5 minutes: 6 gives 30 and 1 gives 5.
        QCOMPARE(GraphRangeMinutes(6), 30);
        QCOMPARE(GraphRangeMinutes(1), 5);
    }

    void historyBrowsing()
    {
        // With no entries, browsing either way returns the typed text and leaves the position at
        // 0.
        History empty;
        QCOMPARE(empty.browse(-1, "typed"), QString("typed"));
        QCOMPARE(empty.position(), 0);
        QCOMPARE(empty.browse(+1, "typed"), QString("typed"));

        History history;
        history.add("first");
        history.add("second");
        // The position after an add is one past the last entry, the slot that represents the line
        // being typed.
        QCOMPARE(history.position(), 2);
        // Leaving the end slot saves "half" as the draft, which browsing back down returns below.
        QCOMPARE(history.browse(-1, "half"), QString("second"));
        QCOMPARE(history.browse(-1, "second"), QString("first"));
        // Browsing up at the oldest entry stays there; position 0 is the lower bound.
        QCOMPARE(history.browse(-1, "first"), QString("first"));
        QCOMPARE(history.position(), 0);
        QCOMPARE(history.browse(+1, "first"), QString("second"));
        QCOMPARE(history.browse(+1, "second"), QString("half"));
        QCOMPARE(history.browse(+1, "half"), QString("half"));
        QCOMPARE(history.position(), 2);

        // Browsing restarts from the end after a new command.
        history.add("third");
        QCOMPARE(history.browse(-1, ""), QString("third"));
        QCOMPARE(history.browse(+1, "third"), QString(""));
    }

    void historyKeepsFiftyNewest()
    {
        History history;
        // Adding 0 to 59 overflows the limit by ten, so 0 to 9 are dropped from the front and 10
        // becomes the oldest.
        for (int i = 0; i < 60; i++) history.add(QString::number(i));
        QCOMPARE(history.entries().size(), History::MAX_ENTRIES);
        QCOMPARE(history.entries().first(), QString("10"));
        QCOMPARE(history.entries().last(), QString("59"));
        QCOMPARE(history.position(), History::MAX_ENTRIES);
    }

    void keyRoute_data()
    {
        // Cells are streamed in the order of these columns and must match their types exactly,
        // which is why keys are cast to int and modifiers are wrapped in Qt::KeyboardModifiers.
        QTest::addColumn<KeyTarget>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<KeyAction>("action");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("up on line") << KeyTarget::LINE_EDIT << int(Qt::Key_Up) << none << "" << KeyAction::BROWSE_UP;
        QTest::newRow("down on line") << KeyTarget::LINE_EDIT << int(Qt::Key_Down) << none << ""
                                      << KeyAction::BROWSE_DOWN;
        QTest::newRow("page up on line") << KeyTarget::LINE_EDIT << int(Qt::Key_PageUp) << none << ""
                                         << KeyAction::POST_TO_MESSAGES;
        QTest::newRow("page down on line") << KeyTarget::LINE_EDIT << int(Qt::Key_PageDown) << none << ""
                                           << KeyAction::POST_TO_MESSAGES;
        QTest::newRow("letter on line") << KeyTarget::LINE_EDIT << int(Qt::Key_A) << none << "a" << KeyAction::PASS;
        QTest::newRow("return on popup") << KeyTarget::COMPLETER_POPUP << int(Qt::Key_Return) << none << "\r"
                                         << KeyAction::POST_TO_LINE_EDIT;
        // The keypad's Enter arrives with KeypadModifier set, which must not stop it from being
        // routed like Return.
        QTest::newRow("enter on popup") << KeyTarget::COMPLETER_POPUP << int(Qt::Key_Enter)
                                        << Qt::KeyboardModifiers(Qt::KeypadModifier) << "\r"
                                        << KeyAction::POST_TO_LINE_EDIT;
        // Unlike on the line edit, the arrow is left to the popup and does not browse the history.
        QTest::newRow("up on popup") << KeyTarget::COMPLETER_POPUP << int(Qt::Key_Up) << none << ""
                                     << KeyAction::PASS;
        QTest::newRow("a on messages") << KeyTarget::MESSAGES << int(Qt::Key_A) << none << "a"
                                       << KeyAction::FOCUS_LINE_EDIT;
        // Tab carries text too, so having text is not enough to move the focus to the line edit.
        QTest::newRow("tab on messages") << KeyTarget::MESSAGES << int(Qt::Key_Tab) << none << "\t"
                                         << KeyAction::PASS;
        QTest::newRow("ctrl+a on messages") << KeyTarget::MESSAGES << int(Qt::Key_A)
                                            << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x01"
                                            << KeyAction::PASS;
        // Paste shortcuts are the exception to Ctrl combinations passing through: this one and
        // Shift+Insert move the focus, the latter although it carries no text.
        QTest::newRow("ctrl+v on messages") << KeyTarget::MESSAGES << int(Qt::Key_V)
                                            << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x16"
                                            << KeyAction::FOCUS_LINE_EDIT;
        QTest::newRow("shift+insert on messages") << KeyTarget::MESSAGES << int(Qt::Key_Insert)
                                                  << Qt::KeyboardModifiers(Qt::ShiftModifier) << ""
                                                  << KeyAction::FOCUS_LINE_EDIT;
        // Only the line edit forwards page keys; here the messages widget already has the event.
        QTest::newRow("page up on messages") << KeyTarget::MESSAGES << int(Qt::Key_PageUp) << none << ""
                                             << KeyAction::PASS;
        QTest::newRow("return elsewhere") << KeyTarget::OTHER << int(Qt::Key_Return) << none << "\r"
                                          << KeyAction::PASS;
    }
    void keyRoute()
    {
        QFETCH(KeyTarget, target);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        QFETCH(KeyAction, action);
        QCOMPARE(KeyRoute(target, key, modifiers, text), action);
    }

    void nodeDetailWithStateStats()
    {
        CNodeCombinedStats stats = SamplePeer();
        stats.fNodeStateStatsAvailable = true;
        const QMap<QString, QString> detail = NodeDetail(stats, 1000);
        QCOMPARE(detail.value("peerHeading"), QString("127.0.0.1:40000 (node id: 7)"));
        QCOMPARE(detail.value("peerLastSend"), QString("never"));
        QCOMPARE(detail.value("peerLastRecv"), QString("10 s"));
        QCOMPARE(detail.value("peerConnTime"), QString("1 m 40 s"));
        QCOMPARE(detail.value("peerBytesSent"), QString("2 KB"));
        QCOMPARE(detail.value("peerBytesRecv"), QString("10 B"));
        QCOMPARE(detail.value("peerVersion"), QString("70015"));
        QCOMPARE(detail.value("peerSubversion"), QString("/peer<b>:1/"));
        QCOMPARE(detail.value("peerDirection"), QString("Inbound"));
        QCOMPARE(detail.value("peerHeight"), QString("12"));
        QCOMPARE(detail.value("peerWhitelisted"), QString("No"));
        QCOMPARE(detail.value("peerBanScore"), QString("20"));
        QCOMPARE(detail.value("peerSyncHeight"), QString("Unknown"));
        QCOMPARE(detail.value("peerCommonHeight"), QString("5"));
        // Sixteen entries that are present for any peer plus the three state ones. A new key in
        // NodeDetail means updating this count and the one in the next test.
        QCOMPARE(detail.size(), 19);

        // A local address adds a second heading line, separated by an HTML break; the first check
        // above covers the heading without one.
        stats.nodeStats.addrLocal = "127.0.0.1:18444";
        QCOMPARE(NodeDetail(stats, 1000).value("peerHeading"),
                 QString("127.0.0.1:40000 (node id: 7)<br />via 127.0.0.1:18444"));
    }

    // The sample still holds a score and heights, so their absence here comes from the flag alone.
    // The keys must be missing altogether, not present with a placeholder.
    void nodeDetailWithoutStateStatsLeavesThemOut()
    {
        CNodeCombinedStats stats = SamplePeer();
        stats.fNodeStateStatsAvailable = false;
        const QMap<QString, QString> detail = NodeDetail(stats, 1000);
        QCOMPARE(detail.size(), 16);
        QVERIFY(!detail.contains("peerBanScore"));
        QVERIFY(!detail.contains("peerSyncHeight"));
        QVERIFY(!detail.contains("peerCommonHeight"));
        QCOMPARE(detail.value("peerLastSend"), QString("never"));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included after
// it for the meta-object code to be built.
TAVRIN_QTEST_MAIN(ConsoleStatusTests)
#include "consolestatus_tests.moc"
