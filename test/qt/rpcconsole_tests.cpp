// The debug console's parser with its filtered history lines, the executor on
// a thread of its own answering through queued connections, and the Qt timer
// factory, against test commands registered in the node's command table.
#include "qttest.h"

#include "base/args.h"
#include "base/logging.h"
#include "qt/rpcconsole.h"
#include "qt/rpcexecutor.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <QFile>
#include <QThread>

#include <univalue.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Unreadable text throws instead of returning a null value, so a typo in a fixture cannot pass for
// a command that returned null.
UniValue Json(const std::string& text)
{
    UniValue value;
    if (!value.read(text)) throw std::runtime_error("bad JSON in test: " + text);
    return value;
}

// Holds a string, an array of objects and a number, so the queries can step by key and by index,
// and can also try to step into a value that has no members.
const char* const OBJ_JSON = R"({"chain":"regtest","peers":[{"addr":"127.0.0.1:18444"}],"n":7})";

/** Calls of the timer function, and the thread of the last one. */
std::atomic<int> nTimerCalls{0};
// Both are atomic because the callback writes them on the executor's thread while the test's
// thread polls them.
std::atomic<QThread*> pTimerThread{nullptr};

// Returns its argument unchanged, which lets a nested call such as str(str(abc)) show that the
// inner result became the outer argument.
UniValue str(const JSONRPCRequest& request) { return request.params[0].get_str(); }
UniValue obj(const JSONRPCRequest&) { return Json(OBJ_JSON); }
// Null is printed as the word "null", while the empty string of the next command is printed as
// nothing at all. The two must stay distinguishable in the console.
UniValue nothing(const JSONRPCRequest&) { return NullUniValue; }
UniValue empty(const JSONRPCRequest&) { return UniValue(""); }
UniValue throwstd(const JSONRPCRequest&) { throw std::runtime_error("boom"); }
// Throws a JSON value, not a std::exception, so Parse() would not catch it. It is run through the
// executor instead.
UniValue fail5(const JSONRPCRequest&) { throw JSONRPCError(-5, "bad"); }
UniValue nocode(const JSONRPCRequest&)
{
    // With no code in the object the executor cannot write "message (code n)", and the expected
    // reply is the raw JSON of the object.
    UniValue error(UniValue::VOBJ);
    error.pushKV("message", "x");
    throw error;
}
UniValue runlater(const JSONRPCRequest&)
{
    RPCRunLater("lockwallet(wallet.dat)", [] {
        // The thread is stored before the count rises, so whoever sees the new count also sees the
        // thread that belongs to it.
        pTimerThread = QThread::currentThread();
        nTimerCalls++;
    }, 2);
    return NullUniValue;
}

// The command table is handed the addresses of these entries, so they need static storage that
// outlasts the test object.
const CRPCCommand vTestCommands[] = {
    {"test", "str", &str, true, {"text"}},
    {"test", "obj", &obj, true, {}},
    {"test", "nothing", &nothing, true, {}},
    {"test", "empty", &empty, true, {}},
    {"test", "throwstd", &throwstd, true, {}},
    {"test", "fail5", &fail5, true, {}},
    {"test", "nocode", &nocode, true, {}},
    {"test", "runlater", &runlater, true, {}},
};

/** The outcome of a parse: its result text, "false", or "error: " and the
 *  exception's text. */
std::string Parse(const std::string& strLine, bool fExecute, std::string* pstrFiltered = nullptr)
{
    try {
        std::string strResult;
        // False means the line is incomplete, for example an open quote or bracket, while wrong
        // syntax arrives as an exception. No command here returns the text "false", so the two
        // outcomes cannot be confused.
        if (!RPCConsole::RPCParseCommandLine(strResult, strLine, fExecute, pstrFiltered)) return "false";
        return strResult;
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

/** The filtered line of a parse without execution. */
std::string Filtered(const std::string& strLine)
{
    // Nothing is executed, so lines naming real wallet commands can be filtered without a wallet.
    // Exceptions are not caught here; the lines used must be valid or merely incomplete.
    std::string strFiltered;
    std::string strResult;
    if (!RPCConsole::RPCParseCommandLine(strResult, strLine, false, &strFiltered)) return "false";
    return strFiltered;
}

// The UTF-8 bytes of the ellipsis character in parentheses, written as escapes so that the
// expected text does not depend on the encoding of the source file.
const std::string ELLIPSIS = "(\xe2\x80\xa6)";

} // namespace

class RPCConsoleTests : public QObject
{
    Q_OBJECT

    QThread executorThread;
    // Lives on executorThread and is deleted by that thread when it finishes, so nothing here
    // deletes it.
    RPCExecutor* executor = nullptr;
    // Registered with the RPC server by address. It has to be unset there before this object is
    // destroyed, which cleanupTestCase() does.
    QtRPCTimerInterface timerInterface;
    QString strDataDir;

    /** The replies to the lines, sent one by one through queued calls. */
    std::vector<std::pair<int, QString>> Run(const QStringList& lines)
    {
        std::vector<std::pair<int, QString>> vReplies;
        // The receiver belongs to the test's thread, so replies emitted on the executor's thread
        // are queued and the lambda runs here. That is why vReplies needs no lock.
        QObject receiver;
        connect(executor, &RPCExecutor::reply, &receiver,
                [&](int category, const QString& text) { vReplies.emplace_back(category, text); });
        for (const QString& line : lines) {
            // Queued calls are handled in the order they were posted, so the replies can be
            // compared with the lines by position.
            QMetaObject::invokeMethod(executor, "request", Qt::QueuedConnection, Q_ARG(QString, line));
        }
        // One reply each: nothing more arrives (a shortfall fails the caller's comparison).
        if (!QTest::qWaitFor([&] { return vReplies.size() >= size_t(lines.size()); }, 10000)) qWarning("replies missing");
        // The extra wait keeps processing events, so a line that was answered twice shows up as a
        // surplus entry.
        QTest::qWait(100);
        return vReplies;
    }

    QByteArray DebugLog() const
    {
        // The file is read anew on each call. If it cannot be opened the result is empty, and a
        // caller looking for a line in it fails.
        QFile file(strDataDir + "/regtest/debug.log");
        if (!file.open(QIODevice::ReadOnly)) return QByteArray();
        return file.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        strDataDir = test::Home() + "/data";
        QVERIFY(QDir().mkpath(strDataDir));
        const std::string strArg = "-datadir=" + strDataDir.toStdString();
        const char* argv[] = {"test", strArg.c_str(), "-debug=rpc", "-rpcport=0", "-rpcpassword=pw"};
        // The count must match the array, whose first entry stands for the program name. The
        // string behind -datadir has to stay alive until the arguments are parsed.
        ParseParameters(5, argv);
        SelectParams(CBaseChainParams::REGTEST);
        // The log switches come from the parsed arguments, and the log file lies in the chain's
        // own folder, so both steps follow ParseParameters() and SelectParams().
        SetLogSwitchesFromArgs();
        fPrintToDebugLog = true;
        OpenDebugLog();

        for (const CRPCCommand& command : vTestCommands) QVERIFY(tableRPC.appendCommand(command.name, &command));
        if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();

        qRegisterMetaType<QString>("QString");
        executor = new RPCExecutor();
        executor->moveToThread(&executorThread);
        // The signal is emitted by the finishing thread itself, which still carries out deferred
        // deletions after its event loop has ended. The executor thus dies on the thread it lives
        // on.
        connect(&executorThread, &QThread::finished, executor, &QObject::deleteLater, Qt::DirectConnection);
        executorThread.start();
    }

    void cleanupTestCase()
    {
        // Once wait() returns no command can be running on the executor's thread, so RPC can be
        // stopped and the timer factory withdrawn. The log closes last because the steps before it
        // may still write.
        executorThread.quit();
        executorThread.wait();
        StopRPC();
        RPCUnsetTimerInterface(&timerInterface);
        CloseDebugLog();
    }

    void parseAndRun()
    {
        // The expected text of a whole object comes from the same writer with an indent of 2,
        // since the empty query in obj()[] returns the object itself.
        const std::string strObj = Json(OBJ_JSON).write(2);
        const struct {
            const char* line;
            std::string expected;
        } cases[] = {
            {"str(str(abc))", "abc"},
            {"obj()[chain]", "regtest"},
            {"obj()[peers][0][addr]", "127.0.0.1:18444"},
            {"obj()[peers][5]", "null"},
            {"obj()[peers][99999999999999999999999]", "null"},
            {"obj()[]", strObj},
            {"obj()[n]", "7"},
            {"obj()[n][0]", "error: Invalid result query"},
            {"obj()[peers][x]", "error: Invalid result query"},
            {"obj()[chain][0]", "error: Invalid result query"},
            {"help a,,b", "error: Invalid Syntax"},
            {"help(a,)", "error: Invalid Syntax"},
            {"str(x) y", "error: Invalid Syntax"},
            {"str(x) ()", "x"},
            {"str \"a b\"", "a b"},
            {"str 'a b'", "a b"},
            {"str a\\ b", "a b"},
            {"str \"q\\\"b\\\\c\\n\"", "q\"b\\c\\n"},
            {"str x\n", "x"},
            {"str \"abc", "false"},
            {"str abc\\", "false"},
            {"str 'abc", "false"},
            {"obj()[chain", "false"},
            {"nothing", "null"},
            {"empty", ""},
        };
        for (const auto& c : cases) QCOMPARE(Parse(c.line, true), c.expected);

        // Without execution only the syntax counts.
        const struct {
            const char* line;
            std::string expected;
        } dry[] = {
            {"help a, ,b", "null"},
            {"help a,,b", "error: Invalid Syntax"},
            {"obj()[n][0]", "null"},
            {"foo (bar)", "null"},
            {"   ", "null"},
            {"()", "null"},
            {"str abc\\", "false"},
            {"str abc\\\n", "false"},
        };
        // Command names are not looked up and queries are not applied, so foo (bar) and
        // obj()[n][0] both give null here, although the latter is an error when executed.
        for (const auto& c : dry) QCOMPARE(Parse(c.line, false), c.expected);
    }

    void filteredLines()
    {
        const struct {
            const char* line;
            std::string expected;
        } cases[] = {
            {"walletpassphrase secret 60", "walletpassphrase" + ELLIPSIS},
            {"walletPassPhrase(\"secret\", 60)", "walletPassPhrase" + ELLIPSIS},
            {"str(importprivkey(KEY), 1)", "str(importprivkey" + ELLIPSIS + ", 1)"},
            {"help walletpassphrase", "help walletpassphrase"},
            {"importprivkeyx k", "importprivkeyx k"},
            {"str x\n", "str x\n"},
            // A secret-taking command left open, or followed by blanks, loses
            // the whole rest of the line.
            {"walletpassphrase(x(secret", "walletpassphrase" + ELLIPSIS},
            {"walletpassphrase(a) ", "walletpassphrase" + ELLIPSIS},
            {"walletpassphrase(a)[x]", "walletpassphrase" + ELLIPSIS},
        };
        // Only a whole command name in command position counts: as an argument of help, or with a
        // letter added, it hides nothing. In a nested call just the inner argument list is
        // replaced and the rest of the line stays.
        for (const auto& c : cases) QCOMPARE(Filtered(c.line), c.expected);
        for (const QString& name : historyFilter) {
            // Each name is tried in its own spelling, in capitals and with a capital first letter.
            // Matching ignores case, while the filtered line keeps the name as it was typed.
            for (const QString& written : {name, name.toUpper(), name.left(1).toUpper() + name.mid(1)}) {
                const std::string strName = written.toStdString();
                QCOMPARE(Filtered(strName + " s3cr3t 1"), strName + ELLIPSIS);
            }
        }
        // The loop above follows the list, so a name dropped from it would go unnoticed without
        // this fixed count.
        QCOMPARE(historyFilter.size(), 7);
    }

    void executorReplies()
    {
        const std::vector<std::pair<int, QString>> vReplies = Run({
            "nosuchcommand",
            "fail5",
            "throwstd",
            "nocode",
            "str(x) y",
            "echojson [",
            "str \"abc",
            "()",
            "   ",
            "empty",
            "nothing",
            "obj()[peers][x]",
            "str(str(abc))",
            // A secret-taking command's argument that fails to convert is
            // not quoted back.
            "importmulti [{\"keys\":[\"s3cr3t-key\"]",
            "str(signrawtransaction(00, [], [\"s3cr3t-key\"))",
        });
        // Matched to the lines above by position, so a new line needs its entry at the same place.
        // Category 3 marks results and 4 marks errors; "()" and blanks are errors here although a
        // parse without execution accepts them.
        const std::vector<std::pair<int, QString>> vExpected{
            {4, "Method not found (code -32601)"},
            {4, "bad (code -5)"},
            {4, "boom (code -1)"},
            {4, "{\"message\":\"x\"}"},
            {4, "Error: Invalid Syntax"},
            {4, "Error: Error parsing JSON:["},
            {4, "Parse error: unbalanced ' or \""},
            {4, "Error: Invalid Syntax"},
            {4, "Error: Invalid Syntax"},
            {3, ""},
            {3, "null"},
            {4, "Error: Invalid result query"},
            {3, "abc"},
            {4, QString::fromStdString("Error: Error parsing JSON:" + ELLIPSIS)},
            {4, QString::fromStdString("Error: Error parsing JSON:" + ELLIPSIS)},
        };
        // A mismatch returns from the test at once, which keeps the indexing below within both
        // vectors.
        QCOMPARE(vReplies.size(), vExpected.size());
        for (size_t i = 0; i < vExpected.size(); i++) {
            QCOMPARE(vReplies[i].first, vExpected[i].first);
            QCOMPARE(vReplies[i].second, vExpected[i].second);
        }
    }

    void timers()
    {
        QCOMPARE(timerInterface.Name(), "Qt");
        RPCSetTimerInterfaceIfUnset(&timerInterface);
        nTimerCalls = 0;
        const std::vector<std::pair<int, QString>> vReplies = Run({"runlater"});
        // The reply comes straight from the command, which returns null without waiting for its
        // timer.
        QCOMPARE(vReplies.front(), std::make_pair(3, QString("null")));
        QVERIFY(DebugLog().contains("queue run of timer lockwallet(wallet.dat) in 2 seconds (using Qt)\n"));
        // Half of the two-second delay passes with the event loop running, so a timer that took
        // seconds for milliseconds would already have fired.
        QTest::qWait(1000);
        QCOMPARE(nTimerCalls.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(nTimerCalls.load(), 1, 5000);
        // The timer was created while the command ran on the executor's thread, and a Qt timer
        // fires on the thread it belongs to.
        QCOMPARE(pTimerThread.load(), &executorThread);
        QTest::qWait(300);
        QCOMPARE(nTimerCalls.load(), 1);

        // Mended: a delay beyond the timer's int does not wrap, a negative one
        // fires at once, and a deleted timer never fires.
        int nFired = 0;
        std::function<void()> count = [&] { nFired++; };
        // Cut to 32 bits this delay would be 50 ms and would fire within the one-second wait
        // below.
        QtRPCTimerBase* pLong = new QtRPCTimerBase(count, (int64_t(1) << 32) + 50);
        QtRPCTimerBase* pMax = new QtRPCTimerBase(count, std::numeric_limits<int64_t>::max());
        QtRPCTimerBase* pDeleted = new QtRPCTimerBase(count, 50);
        delete pDeleted;
        QTest::qWait(1000);
        QCOMPARE(nFired, 0);
        QtRPCTimerBase negative(count, -5);
        // The two long timers are still pending and the third is deleted, so the single call can
        // only come from the negative delay.
        QTRY_COMPARE_WITH_TIMEOUT(nFired, 1, 100);
        // The callbacks refer to the local counter, so the pending timers are deleted before it
        // goes out of scope.
        delete pLong;
        delete pMax;

        // Once the HTTP server's factory is installed it serves.
        QVERIFY(InitHTTPServer());
        QVERIFY(StartHTTPRPC());
        QCOMPARE(Run({"runlater"}).front().first, 3);
        // The reply looks the same with either factory; only the name in the log line tells which
        // one made the timer.
        QVERIFY(DebugLog().contains("queue run of timer lockwallet(wallet.dat) in 2 seconds (using HTTP)\n"));
        // Its pending timer goes before the server does.
        StopRPC();
        InterruptHTTPServer();
        InterruptHTTPRPC();
        StopHTTPRPC();
        StopHTTPServer();
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be known to Qt.
TAVRIN_QTEST_MAIN(RPCConsoleTests)
#include "rpcconsole_tests.moc"
