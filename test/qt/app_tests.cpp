// The GUI program's shell. GuiMain runs in a child process of this program
// ("--child guimain <arguments>"); the child's pre-routine hook answers every
// dialog and message box it shows and records what was shown (one JSON object
// a line in the file TAVRIN_TEST_RECORD). The mended shutdown order runs the
// application object alone in a child ("--child order"). In process: the
// network and platform styles, the help and about texts (python3 checks the
// layout), the shutdown window and the notificator without a tray. Screenshots
// are saved in the test's build folder and their paths printed.
#include "qttest.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "qt/TAVRIN.h"
#include "qt/TAVRINgui.h"
#include "qt/networkstyle.h"
#include "qt/notificator.h"
#include "qt/platformstyle.h"
#include "qt/utilitydialog.h"
#include "qt/winshutdownmonitor.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTextTable>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

/** Answers each message box and dialog when it shows (OK where there is one)
 *  and records kind, title and text of it, of the shutdown window and of
 *  the main window. */
class Answerer : public QObject
{
public:
    // With an empty file name the records stay in vRecords alone; the notificator test uses it
    // that way. The parent object owns the filter.
    explicit Answerer(const QString& strFileIn, QObject* parent) : QObject(parent), strFile(strFileIn) {}

    QList<QJsonObject> vRecords;

protected:
    // Installed on the application object, it sees the events of all objects in the GUI thread. It
    // returns false on every path, so the event still reaches its receiver and the window shows as
    // usual.
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        // The widget check is what makes the static_cast below valid.
        if (ev->type() != QEvent::Show || !obj->isWidgetType()) return false;
        QWidget* w = static_cast<QWidget*>(obj);
        // Child widgets get Show events as well; without this test a label or button would go on
        // to the type checks.
        if (!w->isWindow()) return false;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
            Record("box", box->windowTitle(), box->text());
            QPointer<QMessageBox> pBox(box);
            // The Show event comes while the box is still opening, so the click is put off to the
            // next turn of the event loop, which for a modal box is its own. The QPointer turns
            // null if the box is gone by then.
            QTimer::singleShot(0, [pBox] {
                if (!pBox) return;
                // A box without an OK button is rejected instead, so that it cannot keep the child
                // waiting until the timeout.
                QAbstractButton* ok = pBox->button(QMessageBox::Ok);
                if (ok) ok->click();
                else pBox->reject();
            });
        } else if (HelpMessageDialog* help = qobject_cast<HelpMessageDialog*>(w)) {
            Record("help", help->windowTitle(), help->plainText());
            QPointer<HelpMessageDialog> pHelp(help);
            QTimer::singleShot(0, [pHelp] {
                if (pHelp) pHelp->accept();
            });
        } else if (w->inherits("ShutdownWindow")) {
            // Recorded but not answered: this window has no button to press and goes away with the
            // shutdown. It is matched by class name, as is the main window.
            QLabel* label = w->findChild<QLabel*>();
            Record("shutdown", w->windowTitle(), label ? label->text() : QString());
        } else if (w->inherits("TAVRINGUI")) {
            // The main window is recorded so that a test can prove it did not appear: its "window"
            // entry would break the comparison of Kinds().
            Record("window", w->windowTitle(), QString());
        }
        return false;
    }

private:
    QString strFile;

    void Record(const char* kind, const QString& title, const QString& text)
    {
        QJsonObject o{{"kind", kind}, {"title", title}, {"text", text}};
        vRecords << o;
        if (strFile.isEmpty()) return;
        // Opened and closed for each record, so what was shown is in the file even when the child
        // ends abruptly. A failure to open aborts the child, and RunChild() then reports no exit
        // code.
        QFile file(strFile);
        if (!file.open(QIODevice::Append)) qFatal("cannot write %s", qPrintable(strFile));
        // Compact JSON escapes line breaks inside strings, so a record with a text of several
        // lines still takes one line, which RunChild() relies on when it splits the file.
        file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
    }
};

// Qt calls this while the application object is being constructed, when qApp is already set, so
// that dialogs shown early in the start-up are answered too.
void InstallAnswerer()
{
    qApp->installEventFilter(new Answerer(QString::fromLocal8Bit(qgetenv("TAVRIN_TEST_RECORD")), qApp));
}

/** The mended order: shutdown asked for right after the start-up. */
int RunOrderChild(int argc, char** argv)
{
    // The chain name is read from the parsed arguments, so parsing has to come before
    // SelectParams().
    ParseParameters(argc, argv);
    SelectParams(ChainNameFromCommandLine());
    int rc;
    {
        TAVRINApplication app(argc, argv);
        // QSettings takes its storage place from these two names, so they are set before the
        // options model is created. The application name is the one the regtest style carries.
        QApplication::setOrganizationName("TAVRIN");
        QApplication::setApplicationName("TAVRIN-Qt-testnet");
        std::unique_ptr<const NetworkStyle> networkStyle(NetworkStyle::instantiate("regtest"));
        qInstallMessageHandler(DebugMessageHandler);
        app.parameterSetup();
        app.createOptionsModel(false);
        app.createWindow(networkStyle.get());
        // Both requests are made before exec(), with no turn of this function's event loop between
        // them, so the shutdown is asked for while the start-up may still be running in the
        // worker.
        app.requestInitialize();
        app.requestShutdown();
        // A failed start-up result reaching the running second loop, as the
        // worker's would when the start-up ends on the shutdown request.
        QTimer::singleShot(0, &app, [&app] { app.initializeResult(false); });
        app.exec();
        // Read inside the block, because the application object is destroyed at its end. The
        // return comes after that, so the destructor's log lines are in the output the parent
        // checks.
        rc = app.getReturnValue();
    }
    return rc;
}

/** A fake logind on the bus DBUS_SYSTEM_BUS_ADDRESS names: prints each
 *  Inhibit call's arguments, answers with one end of a pipe and, a moment
 *  later, announces the shutdown with PrepareForShutdown(true). */
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit FakeLogind(QDBusConnection busIn) : bus(busIn) {}

public Q_SLOTS:
    // Exported as a D-Bus method under the interface named in Q_CLASSINFO. The four strings and
    // the returned descriptor form the signature of logind's own Inhibit, so the caller needs no
    // change for the test.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        // One line with the arguments between bars, which logindInhibitor() compares as a whole.
        // Standard output is a pipe here and would be buffered, so without the flush the parent
        // would wait in vain.
        std::printf("Inhibit|%s|%s|%s|%s\n", qPrintable(what), qPrintable(who), qPrintable(why), qPrintable(mode));
        std::fflush(stdout);
        int fds[2];
        if (::pipe(fds) != 0) qFatal("pipe");
        // QDBusUnixFileDescriptor duplicates the descriptor it is given, so the original can be
        // closed right away.
        QDBusUnixFileDescriptor fd(fds[0]);
        ::close(fds[0]);
        // The write end stays open for the life of the process; closing it would put the caller's
        // end at end of file.
        vKeep.push_back(fds[1]);
        // Delayed so that the reply with the descriptor goes out first and the caller holds its
        // inhibitor when the signal comes.
        QTimer::singleShot(200, this, [this] {
            QDBusMessage signal =
                QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown");
            // True means the shutdown is about to begin; logind sends false once it is over or
            // cancelled.
            signal << true;
            bus.send(signal);
        });
        return fd;
    }

private:
    QDBusConnection bus;
    std::vector<int> vKeep;
};

int RunLogindChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Connects to the address in DBUS_SYSTEM_BUS_ADDRESS, which the parent sets before it starts
    // this child, so the machine's real system bus is not touched.
    QDBusConnection bus = QDBusConnection::systemBus();
    FakeLogind logind(bus);
    // The object is registered before the service name, so whoever sees the name on the bus also
    // finds the object. Any failure ends the child with a line other than "ready", which the
    // parent's comparison catches.
    if (!bus.isConnected() || !bus.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.login1")) {
        std::printf("no bus\n");
        return 1;
    }
    // The parent waits for this line before it asks for the inhibitor, since a call made earlier
    // would find no service.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

struct ChildResult {
    // Stays -1 when the child crashed or ran out of time, which matches none of the exit codes the
    // tests expect.
    int nExit = -1;
    QList<QJsonObject> vRecords;
    /** Standard output, then standard error. */
    QByteArray strOut;
    QByteArray strErr;

    // The kinds in the order shown, so a comparison with a list checks number and order of the
    // windows at once.
    QStringList Kinds() const
    {
        QStringList list;
        for (const QJsonObject& o : vRecords) list << o["kind"].toString();
        return list;
    }
};

/** Runs this program as a child in `mode` with the arguments. */
ChildResult RunChild(const QString& mode, const QStringList& args)
{
    static int nChild = 0;
    // A file of its own for each run: records are appended, so a shared name would mix those of
    // several children.
    const QString strRecord = test::Home() + QString("/record%1.jsonl").arg(++nChild);
    QProcess child;
    // Starts from the whole environment of this process, so the child keeps its platform and home
    // settings and gains the one variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVRIN_TEST_RECORD", strRecord);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The child is this same executable; main() sees "--child" and takes the mode instead of
    // running the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child", mode} + args);
    ChildResult result;
    // Three minutes leave room for a full node start and shutdown. On failure the result keeps
    // nExit at -1 with no records, and the QProcess destructor kills a child that still runs.
    if (!child.waitForFinished(180000) || child.exitStatus() != QProcess::NormalExit) {
        qWarning("child did not end: %s%s", child.readAllStandardOutput().constData(),
                 child.readAllStandardError().constData());
        return result;
    }
    result.nExit = child.exitCode();
    // Read first because it is used twice: alone, and appended to standard output. Positions in
    // strOut therefore give an order in time only between texts of the same stream.
    result.strErr = child.readAllStandardError();
    result.strOut = child.readAllStandardOutput() + result.strErr;
    QFile file(strRecord);
    // A child that showed no window has written no file; the list then stays empty.
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The file ends with a line break, so split() yields an empty last piece.
            if (!line.isEmpty()) result.vRecords << QJsonDocument::fromJson(line).object();
        }
    }
    return result;
}

/** What the program says on standard error while a window of an early end
 *  waits to be closed. */
const QByteArray MESSAGE_WAIT = "TAVRIN Core waits for this message to be closed in its window.\n";
const QByteArray OPTIONS_WAIT = "TAVRIN Core shows its command-line options in a window and waits for it to be closed.\n";
const QByteArray VERSION_WAIT = "TAVRIN Core shows its version in a window and waits for it to be closed.\n";

QString NewDir(const QString& name)
{
    const QString dir = test::Home() + "/" + name;
    QDir().mkpath(dir);
    return dir;
}

/** Loopback-only options of a regtest node with no RPC server; it dials for
 *  its outbound peers a port held for this run, where nothing listens. */
QStringList NodeArgs(const QString& dir)
{
    static const test::HeldLoopbackPort validatorPort;
    // -printtoconsole and -debug=qt put the log on the child's standard output, where the tests
    // look for texts such as "Shutdown: done" and "Stopped thread".
    return {"-datadir=" + dir, "-regtest", "-listen=0", "-dnsseed=0", "-server=0", "-printtoconsole", "-debug=qt",
            "-connvalidate=127.0.0.1:" + QString::number(validatorPort.Port())};
}

void SaveShot(QWidget* w, const QString& name)
{
    const QString path = QDir::current().absoluteFilePath(name);
    QVERIFY(w->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

} // namespace

// Qt runs the tests in the order of declaration, in one process with one set of arguments, one
// palette and one shutdown flag. A test that changes the palette or -help-debug sets it back at
// its end; the shutdown flag stays set, so logindInhibitor() has to remain last.
class AppTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // These macros do not work inside a namespace, so the class has to stay outside the
        // unnamed one above. The tests read the registered files under ":/icons" and
        // ":/translations/".
        Q_INIT_RESOURCE(TAVRIN);
        Q_INIT_RESOURCE(TAVRIN_locale);
        // The test catalogues every GUI test carries would hide the program's.
        Q_CLEANUP_RESOURCE(resources);
        // The windows and dialogs built in this process need a chain selected first; the children
        // select their own.
        SelectParams(CBaseChainParams::REGTEST);
    }

    void earlyExits_data()
    {
        // A row gives the arguments, the configuration file's content and the expected exit code,
        // kind and title. `text` is just the beginning of what is shown, as the rest may vary, for
        // example with the program's version.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("conf");
        QTest::addColumn<int>("nExit");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Never created, and with spaces in its name, so the message must carry the path unbroken.
        const QString missing = test::Home() + "/no such dir";
        QTest::newRow("missing datadir")
            << QStringList{"-datadir=" + missing} << QString() << 1 << "box" << "TAVRIN Core"
            << "Error: Specified data directory \"" + missing + "\" does not exist.";
        // The first line is valid and the second has no "=", so the file is refused for the
        // second.
        QTest::newRow("config without =") << QStringList{} << "server=1\nnonsense\n" << 1 << "box" << "TAVRIN Core"
                                          << "Error: Cannot parse configuration file: ";
        QTest::newRow("regtest and testnet")
            << QStringList{"-regtest", "-testnet"} << QString() << 1 << "box" << "TAVRIN Core"
            << "Error: Invalid combination of -regtest and -testnet.";
        // The network's folder cannot be made: a file holds its name.
        QTest::newRow("network folder blocked") << QStringList{"-regtest"} << "" << 1 << "box" << "TAVRIN Core"
                                                << "Error: CreatePrivateDirectories: Not a directory";
        QTest::newRow("help") << QStringList{"-help"} << QString() << 0 << "help" << "Command-Line Options"
                              << "TAVRIN Core Version: ";
        QTest::newRow("debugging help") << QStringList{"-help", "-help-debug"} << QString() << 0 << "help"
                                        << "Command-Line Options" << "TAVRIN Core Version: ";
        QTest::newRow("version") << QStringList{"-version"} << QString() << 0 << "help" << "About TAVRIN Core"
                                 << "TAVRIN Core Version: ";
        // With both options given the version wins, as the expected title shows.
        QTest::newRow("version and help") << QStringList{"-version", "-help"} << QString() << 0 << "help"
                                          << "About TAVRIN Core" << "TAVRIN Core Version: ";
    }

    /** Each early end shows one box or dialog, no window and no worker. */
    void earlyExits()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, conf);
        QFETCH(int, nExit);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // Static, because this function runs once for each row and every row needs a folder
        // without leftovers of another.
        static int nCase = 0;
        const QString dir = NewDir(QString("early%1").arg(++nCase));
        // The node wants a folder called "regtest" here; a plain file of that name makes its
        // creation fail with "Not a directory".
        if (QString(QTest::currentDataTag()) == "network folder blocked") {
            QFile blocker(dir + "/regtest");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Null and empty differ: a null string writes no file, while the empty one of the "network
        // folder blocked" row writes an empty file.
        if (!conf.isNull()) {
            QFile file(dir + "/TAVRIN.conf");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(conf.toUtf8());
        }
        // The row that names its own missing folder must not get a second -datadir; the other rows
        // are kept away from the user's real one.
        const bool fOwnDir = !args.join(" ").contains("-datadir");
        const ChildResult r = RunChild("guimain", (fOwnDir ? QStringList{"-datadir=" + dir} : QStringList{}) + args);
        QCOMPARE(r.nExit, nExit);
        // One entry exactly: a second box or the main window would lengthen the list.
        QCOMPARE(r.Kinds(), QStringList{kind});
        QCOMPARE(r.vRecords[0]["title"].toString(), title);
        const QString shown = r.vRecords[0]["text"].toString();
        QVERIFY2(shown.startsWith(text), qPrintable(shown));
        if (conf.contains("nonsense")) QVERIFY2(shown.endsWith(". Only use key=value syntax."), qPrintable(shown));
        // An error's text is on standard error too, for a user at a terminal,
        // and so is the wait for its window, which nobody sees offscreen.
        if (kind == "box") QVERIFY2(r.strErr.contains(shown.toLocal8Bit() + "\n" + MESSAGE_WAIT), r.strErr.constData());
        if (kind == "help") {
            // The two dialogs are both of kind "help", so the title decides which of the waiting
            // lines to expect.
            const QByteArray wait = title.startsWith("About") ? VERSION_WAIT : OPTIONS_WAIT;
            QVERIFY2(r.strErr.contains(wait) && !r.strErr.contains(MESSAGE_WAIT), r.strErr.constData());
            // The debugging options, the local network among them, only when asked for.
            QCOMPARE(shown.contains("-regtest"), args.contains("-help-debug"));
        }
        // No worker: nothing was logged and no network folder was made.
        QVERIFY(!QFileInfo(dir + "/regtest").isDir());
        QVERIFY(!r.strOut.contains("Requesting initialize"));
    }

    /** A held data-directory lock: the error box, the shutdown window, the
     *  node's shutdown, exit 1. */
    void lockedDataDirectory()
    {
        const QString dir = NewDir("locked");
        // Made beforehand, since flock creates the lock file but not the folder around it.
        QVERIFY(QDir().mkpath(dir + "/regtest"));
        QProcess holder;
        // flock takes the lock and only then runs the command, so the word "locked" proves that
        // the lock is held before the child starts. The sleep holds it while the child runs.
        holder.start("flock", {dir + "/regtest/.lock", "-c", "echo locked; sleep 120"});
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        const ChildResult r = RunChild("guimain", NodeArgs(dir));
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(r.nExit, 1);
        // The error box comes first, then the shutdown window, and no main window.
        QCOMPARE(r.Kinds(), (QStringList{"box", "shutdown"}));
        QVERIFY2(r.vRecords[0]["text"].toString().contains("Cannot obtain a lock on data directory"),
                 qPrintable(r.vRecords[0]["text"].toString()));
        // File names reach standard error as bytes in the file system's encoding, hence
        // encodeName() for the path.
        QVERIFY2(r.strErr.contains("Error: Cannot obtain a lock on data directory " + QFile::encodeName(dir)),
                 r.strErr.constData());
        QVERIFY2(r.strErr.contains(MESSAGE_WAIT), r.strErr.constData());
        QCOMPARE(r.vRecords[1]["text"].toString(),
                 QString("TAVRIN Core is shutting down...<br /><br />Do not shut down the computer until this window "
                         "disappears."));
        const int nDone = r.strOut.indexOf("Shutdown: done");
        QVERIFY2(nDone > 0, r.strOut.constData());
        QVERIFY(r.strOut.indexOf("Initialization result: false") < nDone);
        // indexOf() gives -1 for a text that is absent, so this comparison also fails when
        // "Stopped thread" was never logged.
        QVERIFY(nDone < r.strOut.indexOf("Stopped thread"));
    }

    /** Shutdown asked for right after the start-up: the node's shutdown still
     *  runs to its end before the worker thread stops. */
    void shutdownRightAfterInitialize()
    {
        const QString dir = NewDir("order");
        const ChildResult r = RunChild("order", NodeArgs(dir));
        // The same exit code as after the failed start-up in lockedDataDirectory().
        QCOMPARE(r.nExit, 1);
        const int nDone = r.strOut.indexOf("Shutdown: done");
        QVERIFY2(nDone > 0, r.strOut.constData());
        QVERIFY(r.strOut.indexOf("Requesting shutdown") < r.strOut.indexOf("Running Shutdown in thread"));
        QVERIFY(r.strOut.indexOf("Shutdown finished") > nDone);
        // The worker is asked to stop only after the node's shutdown ended.
        QVERIFY2(r.strOut.indexOf("Shutdown finished") < r.strOut.indexOf("Stopping thread"), r.strOut.constData());
        QVERIFY(nDone < r.strOut.indexOf("Stopped thread"));
    }

    /** Other parts connect to these by signature. */
    void metaObjects()
    {
        // methodOffset() skips what is inherited, which leaves the class's own methods in moc's
        // order, signals before slots. The lists are compared whole, so a new signal or slot, or
        // another order, has to be entered here too.
        const auto methods = [](const QMetaObject& mo) {
            QStringList list;
            for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) list << QString(mo.method(i).methodSignature());
            return list;
        };
        QCOMPARE(methods(TAVRINApplication::staticMetaObject),
                 (QStringList{"requestedInitialize()", "requestedShutdown()", "stopThread()", "splashFinished(QWidget*)",
                              "initializeResult(bool)", "shutdownResult()", "handleRunawayException(QString)"}));
        QCOMPARE(methods(TAVRINCore::staticMetaObject),
                 (QStringList{"initializeResult(bool)", "shutdownResult()", "runawayException(QString)", "initialize()",
                              "shutdown()"}));
        // One slot with two default arguments: moc lists a shorter form for each argument that can
        // be left out.
        QCOMPARE(methods(Notificator::staticMetaObject),
                 (QStringList{"notify(Class,QString,QString,QIcon,int)", "notify(Class,QString,QString,QIcon)",
                              "notify(Class,QString,QString)"}));
    }

    /** Every language's catalogue is carried and loads. */
    void catalogues()
    {
        // The names come from the resource list in the source tree, so a language added there is
        // loaded here without further work, but the count below must be raised with it.
        QFile qrc(QString(TAVRIN_SOURCE_DIR) + "/src/qt/TAVRIN_locale.qrc");
        QVERIFY(qrc.open(QIODevice::ReadOnly));
        const QRegularExpression alias("alias=\"([^\"]+)\"");
        QStringList langs;
        for (auto it = alias.globalMatch(QString::fromUtf8(qrc.readAll())); it.hasNext();) langs << it.next().captured(1);
        QCOMPARE(langs.size(), 86);
        for (const QString& lang : langs) {
            QTranslator translator;
            QVERIFY2(translator.load(lang, ":/translations/"), qPrintable(lang));
            QVERIFY2(!translator.isEmpty(), qPrintable(lang));
            // translate() gives a null string when there is no entry, so this proves both that the
            // entry exists and that the name is left untranslated.
            QCOMPARE(translator.translate("ShutdownWindow", "TAVRIN Core"), QString("TAVRIN Core"));
        }
    }

    void networkStyles()
    {
        struct Row {
            const char* id;
            const char* appName;
            const char* suffix;
        };
        // The regtest and test styles share an application name, and so the settings stored under
        // it; the title suffix tells them apart.
        for (const Row& row : {Row{"main", "TAVRIN-Qt", ""}, Row{"test", "TAVRIN-Qt-testnet", "[testnet]"},
                               Row{"regtest", "TAVRIN-Qt-testnet", "[regtest]"}}) {
            std::unique_ptr<const NetworkStyle> style(NetworkStyle::instantiate(row.id));
            QVERIFY(style);
            QCOMPARE(style->getAppName(), QString(row.appName));
            QCOMPARE(style->getTitleSuffix(), QString(row.suffix));
        }
        // Identifiers must match exactly, with case. An unknown one gives null, so a caller has to
        // check the result.
        for (const char* id : {"Main", "testnet", ""}) QVERIFY(!NetworkStyle::instantiate(id));

        const QImage source = QImage(":/icons/TAVRIN").convertToFormat(QImage::Format_ARGB32);
        // The icon is enlarged by a whole factor, so source pixel (x, y) is found at (x * nScale,
        // y * nScale). A 64 pixel source gives 4, and 4 * 64 = 256 passes the check below; one of
        // 100 gives 2 and fails it with 200.
        const int nScale = 256 / source.width();
        QCOMPARE(source.width() * nScale, 256);
        std::unique_ptr<const NetworkStyle> main(NetworkStyle::instantiate("main"));
        const QImage mainIcon = main->getTrayWindowIcon().pixmap(256, 256).toImage().convertToFormat(QImage::Format_ARGB32);
        std::unique_ptr<const NetworkStyle> regtest(NetworkStyle::instantiate("regtest"));
        const QImage regIcon =
            regtest->getTrayWindowIcon().pixmap(256, 256).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(regIcon.size(), QSize(256, 256));

        // python3's colorsys is the oracle of the recolouring.
        QByteArray input;
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                // The main network's icon keeps its colours, so it must equal the source pixel for
                // pixel.
                QCOMPARE(mainIcon.pixel(x * nScale, y * nScale), source.pixel(x, y));
                const QRgb a = source.pixel(x, y), b = regIcon.pixel(x * nScale, y * nScale);
                // A fully transparent pixel has no visible colour that could be compared.
                if (qAlpha(a) == 0) continue;
                // One line for each pixel, with red, green, blue and alpha of the source and then
                // of the regtest icon, as the script reads them.
                input += QString("%1 %2 %3 %4 %5 %6 %7 %8\n")
                             .arg(qRed(a)).arg(qGreen(a)).arg(qBlue(a)).arg(qAlpha(a))
                             .arg(qRed(b)).arg(qGreen(b)).arg(qBlue(b)).arg(qAlpha(b))
                             .toLatin1();
            }
        }
        // The script turns the hue by 160 degrees and takes 30 of 255 off a saturation above 30.
        // Pure red (255, 0, 0) has hue 0 and saturation 255, which become 160 and 225, so (15,
        // 240, 165) is expected. A channel may differ by up to 3 for rounding in 8-bit steps,
        // while alpha must be equal.
        const QString code = R"PY(
import colorsys, sys
bad = 0
coloured = 0
for line in sys.stdin:
    r, g, b, a, R, G, B, A = map(int, line.split())
    h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
    s255 = s * 255
    if s255 > 30:
        s255 -= 30
        coloured += 1
    h = ((h * 360 + 160) % 360) / 360
    er, eg, eb = (round(c * 255) for c in colorsys.hls_to_rgb(h, l, s255 / 255))
    if A != a or max(abs(er - R), abs(eg - G), abs(eb - B)) > 3:
        bad += 1
        print("pixel", (r, g, b, a), "became", (R, G, B, A), "expected", (er, eg, eb, a))
print("coloured", coloured, "bad", bad)
)PY";
        QByteArray output;
        QVERIFY(test::RunPython(code, input, &output));
        // Besides no bad pixel there must be a coloured one, or an icon all in grey would pass
        // without testing the saturation.
        QVERIFY2(output.endsWith(" bad 0\n") && !output.startsWith("coloured 0 "), output.constData());
    }

    void platformStyles()
    {
        for (const char* id : {"macosx", "windows", "other"}) {
            std::unique_ptr<const PlatformStyle> style(PlatformStyle::instantiate(id));
            QVERIFY(style);
            QCOMPARE(style->getName(), QString(id));
        }
        QVERIFY(!PlatformStyle::instantiate("Windows"));
        QVERIFY(!PlatformStyle::instantiate(""));

        // "other": the highlight colour when nearer the text's lightness than
        // the highlighted text, else (ties too) the highlighted text.
        const QPalette saved = QApplication::palette();
        struct Case {
            QColor highlight, highlightedText, windowText, expected;
        };
        // Against black text the lightness of dark is 40 and of light 230, so dark wins in either
        // role. The last case is a tie between different colours: (128, 20, 20) and (20, 20, 128)
        // both have lightness (128 + 20) / 2 = 74, and the highlighted text is taken.
        const QColor dark(40, 40, 40), light(230, 230, 230), mid(128, 20, 20), text(0, 0, 0);
        for (const Case& c : {Case{dark, light, text, dark}, Case{light, dark, text, dark},
                              Case{QColor(100, 100, 100), QColor(100, 100, 100), text, QColor(100, 100, 100)},
                              Case{mid, QColor(20, 20, 128), text, QColor(20, 20, 128)}}) {
            QPalette palette = saved;
            palette.setColor(QPalette::Highlight, c.highlight);
            palette.setColor(QPalette::HighlightedText, c.highlightedText);
            palette.setColor(QPalette::WindowText, c.windowText);
            QApplication::setPalette(palette);
            // Created anew after the palette is set, so a colour picked when the style is made
            // comes from this case and not from the one before.
            std::unique_ptr<const PlatformStyle> other(PlatformStyle::instantiate("other"));
            QCOMPARE(other->getSingleColor(), c.expected);
            std::unique_ptr<const PlatformStyle> windows(PlatformStyle::instantiate("windows"));
            // The "windows" style keeps black whatever the highlight colours are.
            QCOMPARE(windows->getSingleColor(), QColor(0, 0, 0));
            QCOMPARE(windows->getTextColor(), c.windowText);
        }
        QApplication::setPalette(saved);
    }

    /** The help's plain text and table, and the about text's links. */
    void helpAndAbout()
    {
        for (const bool fDebug : {false, true}) {
            // Set before the dialog is made, because the list of options depends on it.
            ForceSetArg("-help-debug", fDebug ? "1" : "0");
            HelpMessageDialog help(nullptr, false);
            if (!fDebug) SaveShot(&help, "helpmessage.png");
            // Checks the heading lines and the UI options by name and order: six of them, or eight
            // with the debugging ones, which stand first and last. It prints the number of option
            // lines for the count below; a failed assertion ends it with a nonzero exit code and
            // the reason on standard error.
            const QString code = R"PY(
import sys
version, debug = sys.argv[1], sys.argv[2] == "1"
lines = sys.stdin.read().split("\n")
assert lines[0] == "TAVRIN Core Version: %s (64-bit)" % version, lines[0]
assert lines[1] == "Usage:", lines[1]
assert lines[2] == "  TAVRIN-qt [Command-Line Options]" + " " * 21, repr(lines[2])
ui = lines.index("UI Options:")
opts = [l.strip() for l in lines[ui + 1:] if l.startswith("  -")]
want = ["-choosedatadir", "-lang=<lang>", "-min", "-rootcertificates=<file>", "-splash", "-resetguisettings"]
if debug:
    want = ["-allowselfsignedrootcertificates"] + want + ["-uiplatform"]
assert opts == want, opts
body = "\n".join(lines[ui:])
assert "(default: 0)" in body.split("-choosedatadir")[1].split("-lang")[0]
assert "(default: 1)" in body.split("-splash")[1].split("-resetguisettings")[0]
print(sum(1 for l in lines if l.startswith("  -")))
)PY";
            const QString strVersion = QString::fromStdString(FormatFullVersion());
            QProcess python;
            python.start(TAVRIN_PYTHON, {"-c", code, strVersion, fDebug ? "1" : "0"});
            QVERIFY(python.waitForStarted());
            python.write(help.plainText().toUtf8());
            // The script reads to the end of its input, so it would not go on without this.
            python.closeWriteChannel();
            QVERIFY(python.waitForFinished(60000));
            QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
            const int nOptions = python.readAllStandardOutput().trimmed().toInt();
            QVERIFY(nOptions > 20);

            // One filled table row per option.
            QTextEdit* edit = help.findChild<QTextEdit*>("helpMessage");
            QVERIFY(edit);
            int nRows = 0;
            // Every table cell starts a text block of its own, so walking the blocks visits all
            // cells. A row counts if its first cell begins with "-", which leaves the section
            // headings out. Outside a table currentTable() is null.
            for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
                QTextCursor cursor(block);
                QTextTable* table = cursor.currentTable();
                if (table && table->cellAt(cursor).column() == 0 && block.text().startsWith("-")) ++nRows;
            }
            QCOMPARE(nRows, nOptions);
        }
        // Back to off, because the arguments are shared by the whole process.
        ForceSetArg("-help-debug", "0");

        HelpMessageDialog about(nullptr, true);
        SaveShot(&about, "about.png");
        QCOMPARE(about.windowTitle(), QString("About TAVRIN Core"));
        QLabel* message = about.findChild<QLabel*>("aboutMessage");
        QVERIFY(message);
        const QString plain = about.plainText();
        QVERIFY(plain.startsWith("TAVRIN Core Version: "));
        int nLinks = 0;
        // The plain text writes a link as its target between angle brackets. Each one has to
        // appear in the label as an anchor that shows the target itself.
        QRegularExpressionMatchIterator it = QRegularExpression("<([^<>]*)>").globalMatch(plain);
        while (it.hasNext()) {
            const QString target = it.next().captured(1);
            QVERIFY2(message->text().contains("<a href=\"" + target + "\"><font>" + target + "</font></a>"),
                     qPrintable(message->text()));
            ++nLinks;
        }
        // Without a match the loop checks nothing, so at least one link is required.
        QVERIFY(nLinks > 0);
    }

    void shutdownWindowAndNotificator()
    {
        std::unique_ptr<const PlatformStyle> platform(PlatformStyle::instantiate("windows"));
        std::unique_ptr<const NetworkStyle> network(NetworkStyle::instantiate("regtest"));
        // The window is given plain pointers to both styles. They are declared before it and so
        // destroyed after it.
        TAVRINGUI window(platform.get(), network.get());
        window.move(100, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SaveShot(&window, "mainwindow.png");
        QVERIFY(window.windowTitle().endsWith(" [regtest]"));

        // The test owns the returned window. Without a main window to stand over there is none,
        // and the next call gives null.
        std::unique_ptr<QWidget> shutdown(ShutdownWindow::showShutdownWindow(&window));
        QVERIFY(shutdown);
        QVERIFY(!ShutdownWindow::showShutdownWindow(nullptr));
        QCOMPARE(shutdown->windowTitle(), window.windowTitle());
        const QPoint centre = window.mapToGlobal(window.rect().center());
        const QPoint own = shutdown->pos() + QPoint(shutdown->width() / 2, shutdown->height() / 2);
        // Halving odd widths and heights loses up to a pixel, so a small distance is allowed.
        QVERIFY2((own - centre).manhattanLength() <= 2, qPrintable(QString("%1,%2 vs %3,%4")
                                                                    .arg(own.x()).arg(own.y())
                                                                    .arg(centre.x()).arg(centre.y())));
        SaveShot(shutdown.get(), "shutdownwindow.png");
        // close() returns false when the window refuses the close event: the user cannot dismiss
        // it during a shutdown.
        QVERIFY(!shutdown->close());
        QVERIFY(shutdown->isVisible());

        // Installed after the two windows above were shown, so that just the notificator's boxes
        // are recorded. Its parent is the test object, so the records can still be read once the
        // filter is removed.
        Answerer* answerer = new Answerer(QString(), this);
        qApp->installEventFilter(answerer);
        // With no tray icon a critical message falls back to a message box, while information and
        // warning show none; hence the single record "t2".
        Notificator notificator("TAVRIN-Qt", nullptr, &window);
        notificator.notify(Notificator::Information, "t0", "information");
        notificator.notify(Notificator::Warning, "t1", "warning");
        notificator.notify(Notificator::Critical, "t2", "critical");
        qApp->removeEventFilter(answerer);
        QCOMPARE(answerer->vRecords.size(), 1);
        QCOMPARE(answerer->vRecords[0]["title"].toString(), QString("t2"));
        QCOMPARE(answerer->vRecords[0]["text"].toString(), QString("critical"));
    }

    /** The inhibitor from a fake logind on a private bus, and the shutdown
     *  its PrepareForShutdown(true) starts. Last: it requests the shutdown. */
    void logindInhibitor()
    {
        const QString dbusDaemon = QStandardPaths::findExecutable("dbus-daemon");
        if (dbusDaemon.isEmpty()) QSKIP("dbus-daemon (package dbus-daemon) is not installed");
        const QString address = "unix:path=" + test::Home() + "/system_bus";
        QProcess daemon;
        // --nofork keeps the daemon a direct child, so kill() reaches it. The session
        // configuration lets an ordinary user own the logind name. The printed address is the sign
        // that the bus accepts connections.
        daemon.start(dbusDaemon, {"--session", "--nofork", "--nopidfile", "--print-address", "--address=" + address});
        QVERIFY(daemon.waitForReadyRead(30000));
        // Has to be set before the fake logind starts, as it inherits the variable, and before
        // this process first opens the system bus, because Qt keeps that connection.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit());

        QProcess logind;
        logind.start(QCoreApplication::applicationFilePath(), {"--child", "logind"});
        QVERIFY(logind.waitForReadyRead(30000));
        QCOMPARE(logind.readLine().trimmed(), QByteArray("ready"));

        // Clear at this point, so that the flag seen below can come from the signal alone.
        QVERIFY(!ShutdownRequested());
        const QString reason = QObject::tr("%1 didn't yet exit safely...").arg(QObject::tr("TAVRIN Core"));
        WinShutdownMonitor::registerShutdownBlockReason(reason, 0);
        QVERIFY(logind.waitForReadyRead(10000));
        // What, who, why and mode, as the fake printed them. "delay" holds a shutdown up for a
        // limited time, where "block" would forbid it.
        QCOMPARE(logind.readLine().trimmed(),
                 QByteArray("Inhibit|shutdown|TAVRIN Core|TAVRIN Core didn't yet exit safely...|delay"));
        // The macro runs the event loop while it waits; without that the signal sent 200 ms after
        // the call would never be delivered here.
        QTRY_VERIFY_WITH_TIMEOUT(ShutdownRequested(), 10000);

        // The fake logind goes before the bus it is connected to, and both are waited for so that
        // no process outlives the test.
        logind.kill();
        logind.waitForFinished();
        daemon.kill();
        daemon.waitForFinished();
    }
};

int main(int argc, char** argv)
{
    // Three arguments at least, so argv[2] surely holds a mode. Anything else goes to the test
    // runner.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        // Copied before argv[2] is overwritten. For "prog --child order -regtest" the child then
        // sees argc 2, with "prog" and "-regtest".
        const std::string mode = argv[2];
        // The child sees its own name and the arguments after the mode.
        argv[2] = argv[0];
        if (mode == "guimain") {
            // Registered before GuiMain() creates the application object, since it is that
            // construction which runs the routine.
            qAddPreRoutine(InstallAnswerer);
            return GuiMain(argc - 2, argv + 2);
        }
        if (mode == "order") return RunOrderChild(argc - 2, argv + 2);
        if (mode == "logind") return RunLogindChild(argc - 2, argv + 2);
        // An unknown mode ends with a code that none of the tests expects, instead of starting the
        // whole test run again in the child.
        return 2;
    }
    return test::RunQtTest<AppTests>(argc, argv);
}

#include "app_tests.moc"
