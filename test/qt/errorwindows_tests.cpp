// The program TAVRIN-qt itself, offscreen, meeting start-up errors: each
// error window's text also reaches standard error, followed by a line saying
// the program waits for the window, a data directory that cannot take the
// network's folder gets a window instead of an abort, a SIGTERM ends the
// program however many error windows follow one another, and the options
// window says on standard error that it waits too.
#include "qttest.h"

#include <QFile>
#include <QTcpServer>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

/** A running TAVRIN-qt whose standard error is read line by line. */
class Program
{
public:
    explicit Program(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(TAVRIN_QT_PROGRAM, args);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    /** Waits for a line of standard error that starts with prefix. */
    bool WaitForLine(const QString& prefix, int ms = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            strErr += process.readAllStandardError();
            for (const QByteArray& line : strErr.split('\n')) {
                if (QString::fromLocal8Bit(line).startsWith(prefix)) return true;
            }
            if (process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(200);
        }
        return false;
    }

    void Signal(int nSignal) { ::kill(static_cast<pid_t>(process.processId()), nSignal); }

    /** Waits for the end; the exit code, or -1 when it did not end normally. */
    int WaitForEnd(int ms = 120000)
    {
        if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit) return -1;
        strErr += process.readAllStandardError();
        return process.exitCode();
    }

    bool Running() { return process.state() == QProcess::Running; }

    QByteArray strErr;

private:
    QProcess process;
};

QString NewDir(const QString& name)
{
    const QString dir = test::Home() + "/" + name;
    QDir().mkpath(dir);
    return dir;
}

/** The line that follows an error's text on standard error while its window
 *  waits to be closed. */
const QString MESSAGE_WAIT = "TAVRIN Core waits for this message to be closed in its window.";

/** Loopback-only options of a regtest node without an RPC server; it dials
 *  for its outbound peers a port held for this run, where nothing listens. */
QStringList NodeArgs(const QString& dir)
{
    static const test::HeldLoopbackPort validatorPort;
    return {"-datadir=" + dir, "-regtest", "-dnsseed=0", "-listenonion=0", "-server=0", "-splash=0",
            "-connvalidate=127.0.0.1:" + QString::number(validatorPort.Port())};
}

} // namespace

class ErrorWindowsTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    /** Errors the node meets while it starts: the text is on standard error
     *  when the window shows, and a SIGTERM ends the program with exit code
     *  1. With the port taken, a second window follows the first after the
     *  signal; the same request ends it too. */
    void nodeErrorsThenSigterm_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("later");
        QTest::newRow("port in use") << "port" << "Error: Unable to bind to 127.0.0.1:"
                                     << "Error: Failed to listen on any port. Use -listen=0 if you want this.";
        QTest::newRow("second instance") << "lock" << "Error: Cannot obtain a lock on data directory " << QString();
        QTest::newRow("mempool too small") << "mempool" << "Error: -maxmempool must be at least " << QString();
    }

    void nodeErrorsThenSigterm()
    {
        QFETCH(QString, mode);
        QFETCH(QString, first);
        QFETCH(QString, later);
        const QString dir = NewDir("node-" + mode);
        QStringList args = NodeArgs(dir);

        QTcpServer taken;
        std::unique_ptr<QProcess> holder;
        if (mode == "port") {
            QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
            args << "-listen=1" << QString("-bind=127.0.0.1:%1").arg(taken.serverPort());
        } else {
            args << "-listen=0";
        }
        if (mode == "lock") {
            QVERIFY(QDir().mkpath(dir + "/regtest"));
            holder = std::make_unique<QProcess>();
            holder->start("flock", {dir + "/regtest/.lock", "-c", "echo locked; sleep 300"});
            QVERIFY(holder->waitForReadyRead(30000));
            QCOMPARE(holder->readLine().trimmed(), QByteArray("locked"));
        }
        if (mode == "mempool") args << "-maxmempool=1";

        Program program(args);
        QVERIFY2(program.WaitForLine(first), program.strErr.constData());
        QVERIFY2(program.WaitForLine(MESSAGE_WAIT), program.strErr.constData());
        // The window is up and waits: one signal ends everything.
        QVERIFY(program.Running());
        program.Signal(SIGTERM);
        QCOMPARE(program.WaitForEnd(), 1);
        if (!later.isEmpty()) QVERIFY2(program.strErr.contains(later.toLocal8Bit()), program.strErr.constData());
        if (holder) {
            holder->kill();
            holder->waitForFinished();
        }
    }

    /** A data directory without room for the network's folder (a file holds
     *  its name; as another user, a folder without write access): an error
     *  window with the reason, its text on standard error, no abort. */
    void unusableNetworkFolder()
    {
        QStringList vDirs;
        const QString blocked = NewDir("blocked");
        QFile file(blocked + "/regtest");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        vDirs << blocked;
        if (::geteuid() != 0) {
            const QString readOnly = NewDir("readonly");
            QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
            vDirs << readOnly;
        }
        for (const QString& dir : vDirs) {
            Program program(NodeArgs(dir) << "-listen=0");
            QVERIFY2(program.WaitForLine("Error: CreatePrivateDirectories: "), program.strErr.constData());
            QVERIFY2(program.strErr.contains(QFile::encodeName(dir + "/regtest")), program.strErr.constData());
            QVERIFY2(program.WaitForLine(MESSAGE_WAIT), program.strErr.constData());
            QVERIFY(program.Running());
            program.Signal(SIGKILL);
            QVERIFY(!program.strErr.contains("terminate called"));
        }
    }

    /** The options window without a display: standard error says it is open
     *  and waits. */
    void helpWindowWaits()
    {
        Program program({"-help"});
        QVERIFY2(program.WaitForLine("TAVRIN Core shows its command-line options in a window and waits for it to be closed."),
                 program.strErr.constData());
        QVERIFY(program.Running());
        program.Signal(SIGKILL);
    }
};

TAVRIN_QTEST_MAIN(ErrorWindowsTests)

#include "errorwindows_tests.moc"

