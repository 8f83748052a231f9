// The payment server: command-line intake, the hand-over on a private local
// socket as python3 sees and drives it, the handling of URIs and request
// files, fetching requests from a python3 web server on 127.0.0.1 (plain and
// TLS with the test authority), and paying them with the merchant's
// acknowledgement, the payment read back by python3-protobuf.
#include "qt/guiutil.h"
#include "qt/openuridialog.h"
#include "qt/optionsmodel.h"
#include "qt/paymentrequestplus.h"
#include "qt/paymentserver.h"
#include "qt/sendcoinsrecipient.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "payment_fixture.h"
#include "qttest.h"
#include "support/file_limit.h"

#include <QFileOpenEvent>
#include <QLineEdit>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Style values as the third argument of the message signal. Messages() prints them in decimal, so
// an error ends in "|268436482" and an information in "|268435456"; some messages of the server
// carry a plain 1 instead.
const unsigned int STYLE_ERROR = 0x10000402;
const unsigned int STYLE_INFORMATION = 0x10000000;

// The explicit length keeps zero bytes, which serialized messages may contain.
QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), int(s.size()));
}

// Nothing is random here: all bytes of the id are c, so the same c gives the same address in every
// run, and different values keep the cases apart.
CKeyID RandomKeyID(unsigned char c)
{
    uint160 id;
    for (unsigned char& b : id) b = c;
    return CKeyID(id);
}

/** The address of a key id on the given network. */
QString AddressOn(const std::string& network, const CKeyID& id)
{
    // The text form of an address depends on the network selected for the whole process, so the
    // network is switched for the conversion and put back before returning.
    const std::string was = Params().NetworkId();
    SelectParams(network);
    const QString address = QString::fromStdString(CTAVRINAddress(id).ToString());
    SelectParams(was);
    return address;
}

// The script's bytes in a std::string, the form in which the protobuf setter takes them.
std::string P2PKH(const CKeyID& id)
{
    const CScript script = GetScriptForDestination(id);
    return std::string(script.begin(), script.end());
}

// An unsigned request for regtest that passes the server's checks with the default amount. The
// creation time comes from GetTime, so a mock time has to be set before the call to have an
// effect.
payments::PaymentDetails Details(CAmount amount = 100000)
{
    payments::PaymentDetails details;
    details.set_network("regtest");
    details.set_time(GetTime());
    payments::Output* out = details.add_outputs();
    out->set_amount(uint64_t(amount));
    out->set_script(P2PKH(RandomKeyID(0x22)));
    return details;
}

// The type is left unset and reads as "none", so the result is an unsigned request without a
// merchant name.
QByteArray Envelope(const payments::PaymentDetails& details)
{
    payments::PaymentRequest envelope;
    envelope.set_serialized_payment_details(details.SerializeAsString());
    return Bytes(envelope.SerializeAsString());
}

/** Resident memory of this process in kB. */
long ResidentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" loses its six-character name, is trimmed to "51200
        // kB" and gives 51200.
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').at(0).toLong();
    }
    return -1;
}

/** payment_http.py in a process of its own, killed with the object. */
class WebServer
{
public:
    QProcess process;
    // The script writes this file and Lines() reads it; that is how a test learns what reached the
    // server.
    QString logPath;
    int port = 0;

    // Returns once the script has printed its port, so a caller can connect right away. The bodies
    // folder holds what is served. The tls list is passed on to the script; its user here gives a
    // certificate file and a key file.
    bool Start(const QString& bodies, const QString& log, const QStringList& tls = {})
    {
        logPath = log;
        process.start(TAVRIN_PYTHON, QStringList{TAVRIN_SOURCE_DIR "/test/qt/payment_http.py", log, bodies} + tls);
        if (!process.waitForStarted(30000) || !process.waitForReadyRead(30000)) return false;
        port = process.readLine().trimmed().toInt();
        // Text that is no number gives 0, so a script that prints an error in place of its port
        // counts as not started.
        return port > 0;
    }
    ~WebServer()
    {
        process.kill();
        // Waits for the end of the killed process, so that the QProcess is not destroyed while its
        // program still runs.
        process.waitForFinished(10000);
    }
    // Reads the file anew on each call, so a test that polls sees lines added in the meantime.
    QStringList Lines() const { return QString::fromUtf8(test::ReadFile(logPath)).split('\n', Qt::SkipEmptyParts); }
    QString Url(const QString& path, const QString& scheme = "http") const
    {
        return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(path);
    }
};

} // namespace

// The cases run in the order of their declaration and share one server, one web server and two
// signal spies. The order matters: itemsHeldUntilReady needs a server that has not yet been told
// the interface is ready, and uiReady cannot be taken back. init() empties the spies before each
// case or row, so counts start from zero.
class PaymentServerTests : public QObject
{
    Q_OBJECT

    std::unique_ptr<ECCVerifyHandle> eccHandle;
    // Supplies the certificates for the two TLS servers in fetchOverTls.
    test::TestCA ca;
    // A file in bodies is fetched from the web server as /f/ plus its name; the acknowledgements
    // used by payments() lie there too.
    QString dataDir, bodies;
    // Both objects are deleted by hand in cleanupTestCase, the server first, since it holds a
    // pointer to the model.
    OptionsModel* optionsModel = nullptr;
    PaymentServer* server = nullptr;
    // One spy records accepted requests, the other the messages meant for the user. Together they
    // show every outcome the cases look for.
    std::unique_ptr<QSignalSpy> requests, messages;
    WebServer web;
    // Created by payments() and null until then.
    std::unique_ptr<CWallet> wallet;

    void Clear()
    {
        requests->clear();
        messages->clear();
    }

    /** The messages as "title|text|style". */
    QStringList Messages() const
    {
        QStringList out;
        for (const QList<QVariant>& m : *messages)
            out << m.at(0).toString() + "|" + m.at(1).toString() + "|" + QString::number(m.at(2).toUInt());
        return out;
    }

    // The signal's one argument. The entry has to exist, so callers check or wait for the count
    // first.
    SendCoinsRecipient Request(int i) const { return requests->at(i).at(0).value<SendCoinsRecipient>(); }

    // Puts the body where the web server finds it and returns a payment URI that makes the wallet
    // fetch it. The web address is percent-encoded so that it stays a single parameter of the URI.
    QString Serve(QString name, const QByteArray& body)
    {
        // Names may be row titles: "2^63" becomes "2_63", which serves both as file name and as
        // part of the address.
        name.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        test::WriteFile(bodies + "/" + name, body);
        return "TAVRIN:?r=" + QString::fromUtf8(QUrl::toPercentEncoding(web.Url("/f/" + name)));
    }

    /** Hands the items over as python3 does, one connection each, and prints
     *  what it saw of the folder. */
    QByteArray PythonHandOver(const QString& script)
    {
        QByteArray output;
        // The opening part prints two lines about the folder and its socket, using lstat so that a
        // link would not pass for either. message() builds what QDataStream writes for a QString:
        // the length in bytes as four bytes, high byte first, then UTF-16 in the same order. For
        // "ab" that is 4 and four bytes of text. send() pauses between parts so that they arrive
        // separately.
        const QString code = QString("import os, socket, stat, struct, sys, time\n"
                                     "folder = %1\n"
                                     "st = os.lstat(folder)\n"
                                     "print(stat.S_ISDIR(st.st_mode), oct(st.st_mode & 0o777), st.st_uid == os.getuid())\n"
                                     "names = [n for n in os.listdir(folder) if n.startswith('TAVRINQt')]\n"
                                     "path = os.path.join(folder, names[0])\n"
                                     "print(len(names), stat.S_ISSOCK(os.lstat(path).st_mode))\n"
                                     "def message(s):\n"
                                     "    return struct.pack('>I', 2 * len(s)) + s.encode('utf-16-be')\n"
                                     "def send(*parts):\n"
                                     "    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                     "    c.connect(path)\n"
                                     "    for i, p in enumerate(parts):\n"
                                     "        if i: time.sleep(0.3)\n"
                                     "        c.sendall(p)\n"
                                     "    c.close()\n")
                                 .arg("'" + PaymentServer::ipcSocketFolder() + "'") +
                             script;
        QProcess python;
        python.start(TAVRIN_PYTHON, {"-c", code});
        // The event loop must run meanwhile: the server reads in it.
        QElapsedTimer timer;
        // Gives up after 60 seconds, so a hanging script cannot block the test for good.
        timer.start();
        while (python.state() != QProcess::NotRunning && timer.elapsed() < 60000) QTest::qWait(20);
        output = python.readAllStandardOutput();
        const QByteArray err = python.readAllStandardError();
        // What python3 reports as an error goes into the test's output, where it explains a
        // comparison that fails afterwards.
        if (!err.isEmpty()) qWarning("python3: %s", err.constData());
        return output;
    }

private Q_SLOTS:
    // The order counts: the arguments come before the data folder is asked for, the left-over
    // socket before the server that has to replace it, and the server before the spies on its
    // signals.
    void initTestCase()
    {
        // The spy stores signal arguments as QVariant, for which the type has to be registered.
        qRegisterMetaType<SendCoinsRecipient>("SendCoinsRecipient");
        ECC_Start();
        eccHandle.reset(new ECCVerifyHandle());
        QVERIFY(ca.Make(test::Home() + "/ca"));

        dataDir = test::Home() + "/data";
        bodies = test::Home() + "/bodies";
        QVERIFY(QDir().mkpath(dataDir) && QDir().mkpath(bodies));
        // argv keeps a pointer into this string, so it has to live until the arguments are parsed.
        const std::string strArg = "-datadir=" + dataDir.toStdString();
        const char* argv[] = {"test", strArg.c_str(), "-debug=qt"};
        ParseParameters(3, argv);
        SelectParams(CBaseChainParams::REGTEST);
        // Drops a path remembered from before the arguments were read; otherwise GetDataDir could
        // go on answering with the old folder.
        ClearDatadirCache();
        // The switches are taken from -debug=qt; bodyLogLine later looks in debug.log for a line
        // of that category.
        SetLogSwitchesFromArgs();
        fPrintToDebugLog = true;
        OpenDebugLog();
        QDir().mkpath(GUIUtil::boostPathToQString(GetDataDir(true)));

        // A socket left behind by an instance killed with signal 9 is replaced.
        const QString folder = PaymentServer::ipcSocketFolder();
        QVERIFY(!folder.isEmpty());
        // The name the server will use: a hash of the network's data folder with the fixed seed 0,
        // so two processes on the same folder arrive at the same socket.
        const QString stale =
            folder + "/TAVRINQt" + QString::number(qHash(GUIUtil::boostPathToQString(GetDataDir(true)), 0));
        QByteArray out;
        // The script has to fail, since it kills itself. Signal 9 leaves it no chance to clean up,
        // so the socket's file stays without a listener.
        QVERIFY(!test::RunPython(QString("import os, socket\n"
                                         "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                         "s.bind('%1'); s.listen(1)\n"
                                         "os.kill(os.getpid(), 9)\n")
                                     .arg(stale),
                                 QByteArray(), &out));
        QVERIFY(QFileInfo::exists(stale));

        optionsModel = new OptionsModel(nullptr, false);
        server = new PaymentServer(qApp, true);
        // Listening on the name occupied above is the proof that the dead socket was replaced.
        QVERIFY(server->isListening());
        server->setOptionsModel(optionsModel);
        requests.reset(new QSignalSpy(server, &PaymentServer::receivedPaymentRequest));
        messages.reset(new QSignalSpy(server, &PaymentServer::message));

        QVERIFY(web.Start(bodies, test::Home() + "/web.log"));
    }

    /** Each case starts without signals of an earlier one. */
    void init() { Clear(); }

    // Hands in a URI directly, an event with an empty file name and an event with a URL, all
    // before uiReady. The empty event is consumed without leaving anything behind, which is why
    // three inputs give two requests.
    void itemsHeldUntilReady()
    {
        const QString address = QString::fromStdString(CTAVRINAddress(RandomKeyID(0x31)).ToString());
        server->handleURIOrFile("TAVRIN:" + address);
        QFileOpenEvent empty{QString()};
        QVERIFY(QCoreApplication::sendEvent(qApp, &empty));
        QFileOpenEvent byUrl{QUrl("tavrin:" + address + "?amount=2")};
        QVERIFY(QCoreApplication::sendEvent(qApp, &byUrl));
        // Nothing may be announced yet, as no window is there to show it.
        QCOMPARE(requests->count(), 0);

        server->uiReady();
        QCOMPARE(requests->count(), 2);
        // The items come out in the order they went in; the second one shows its amount, 2 coins
        // of 100000000 units each.
        QCOMPARE(Request(0).address, address);
        QCOMPARE(Request(1).amount, CAmount(200000000));
        QVERIFY(messages->isEmpty());
        Clear();
    }

    // The network column is the one selected after the command line has been read, and handled is
    // the number of results the next uiReady has to give.
    void commandLineIntake_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("network");
        QTest::addColumn<int>("handled");

        // The address alone tells the network, as its text form differs between main and test.
        const QString main = "TAVRIN:" + AddressOn(CBaseChainParams::MAIN, RandomKeyID(1));
        const QString testnet = "tavrin:" + AddressOn(CBaseChainParams::TESTNET, RandomKeyID(2));
        const QString regtestFile = test::Home() + "/regtest.req";
        payments::PaymentDetails details = Details();
        test::WriteFile(regtestFile, Envelope(details));
        const QString testFile = test::Home() + "/test.req";
        details.set_network("test");
        test::WriteFile(testFile, Envelope(details));

        QTest::newRow("nothing") << QStringList{} << "regtest" << 0;
        QTest::newRow("option passed over") << QStringList{"-min", main} << "main" << 1;
        QTest::newRow("test-network address") << QStringList{testnet} << "test" << 1;
        // Both URIs are kept and give a result, but the network is that of the last one; the next
        // row shows the same with the order turned round.
        QTest::newRow("later URI wins") << QStringList{testnet, main} << "main" << 2;
        QTest::newRow("later URI wins, reversed") << QStringList{main, testnet} << "test" << 2;
        QTest::newRow("regtest file changes nothing") << QStringList{regtestFile} << "regtest" << 1;
        // For a request file the network is read from the details inside it.
        QTest::newRow("test file") << QStringList{testFile} << "test" << 1;
        // A path that does not exist is dropped while the command line is read, so uiReady has
        // nothing to report.
        QTest::newRow("missing file not kept") << QStringList{test::Home() + "/absent.req"} << "regtest" << 0;
    }

    void commandLineIntake()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, network);
        QFETCH(int, handled);

        // storage owns the texts and argv only points into them, so it has to outlive the call.
        // data() gives each entry a writable copy of its own, as argv requires.
        std::vector<QByteArray> storage{"TAVRIN-qt"};
        for (const QString& a : args) storage.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& s : storage) argv.push_back(s.data());
        PaymentServer::ipcParseCommandLine(int(argv.size()), argv.data());
        QCOMPARE(QString::fromStdString(Params().NetworkId()), network);
        // Reading the command line changes the network of the whole process; the server and the
        // later cases work on regtest.
        SelectParams(CBaseChainParams::REGTEST);

        // The kept items are handled by the next uiReady, one result each.
        server->uiReady();
        // An address of another network ends in a message and a good one in a request, so the sum
        // is what counts. It also shows that uiReady empties the list: items kept from one row
        // would raise the count in the next.
        QCOMPARE(requests->count() + messages->count(), handled);
        Clear();
    }

    // This process plays both parts. It reads a command line like a second instance, sends it over
    // the socket to its own server, and then handles the same item itself as an instance that
    // found no other would.
    void handOverToRunningInstance()
    {
        const QString uri = "TAVRIN:" + QString::fromStdString(CTAVRINAddress(RandomKeyID(0x35)).ToString());
        QByteArray arg = uri.toUtf8();
        char program[] = "TAVRIN-qt";
        char* argv[] = {program, arg.data()};
        PaymentServer::ipcParseCommandLine(2, argv);
        // The regression-test network shares the test network's addresses.
        QCOMPARE(Params().NetworkId(), std::string(CBaseChainParams::TESTNET));
        // Back to the network the server was started under, before anything is sent.
        SelectParams(CBaseChainParams::REGTEST);
        QVERIFY(PaymentServer::ipcSendCommandLine());
        // The server reads the socket from the event loop, so the request arrives only while the
        // test waits.
        QTRY_COMPARE_WITH_TIMEOUT(requests->count(), 1, 10000);
        // mid(7) cuts off "TAVRIN:", which is seven characters long.
        QCOMPARE(Request(0).address, uri.mid(7));
        // The sender keeps its items; an instance that starts after all handles them itself.
        server->uiReady();
        // One request came over the socket and one from the list that sending had left in place.
        QCOMPARE(requests->count(), 2);
    }

    // A URI that cannot be parsed keeps the dialog open and marks the field through its style
    // sheet; a correct one closes it and is handed back unchanged.
    void openUriDialog()
    {
        OpenURIDialog dialog(nullptr);
        // Found by its object name, so renaming the field in the form breaks this test.
        QLineEdit* edit = dialog.findChild<QLineEdit*>("uriEdit");
        QVERIFY(edit);
        QCOMPARE(edit->placeholderText(), QString("TAVRIN:"));
        // Has to be shown first, because the checks tell an accepted URI from a refused one by
        // whether the dialog is still visible.
        dialog.show();
        edit->setText("TAVRIN:" + QString::fromStdString(CTAVRINAddress(RandomKeyID(0x36)).ToString()) + "?amount=x");
        dialog.accept();
        QVERIFY(dialog.isVisible());
        QVERIFY(!edit->styleSheet().isEmpty());
        edit->setText("TAVRIN:" + QString::fromStdString(CTAVRINAddress(RandomKeyID(0x36)).ToString()) + "?amount=1");
        dialog.accept();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.getURI(), edit->text());
    }

    void handOverFromPython()
    {
        // Handles whatever is still held and lets later items through at once, also when this case
        // is run alone.
        server->uiReady();
        const QString address = QString::fromStdString(CTAVRINAddress(RandomKeyID(0x41)).ToString());
        // Four bad messages come first: a length cut off after three bytes, an odd length of 3
        // that cannot be UTF-16, the length 0xffffffff, and one of 2097154 bytes with no text
        // behind it. Then follow a whole URI and one sent in three parts, split once inside the
        // four length bytes and once inside the text.
        const QByteArray out = PythonHandOver(QString("send(b'\\x00\\x00\\x00')\n"
                                                      "send(struct.pack('>I', 3) + b'abc')\n"
                                                      "send(b'\\xff\\xff\\xff\\xff')\n"
                                                      "send(struct.pack('>I', 2 * 1024 * 1024 + 2))\n"
                                                      "s = 'TAVRIN:%1?amount=1'\n"
                                                      "send(message(s))\n"
                                                      "m = message(s + '&label=split')\n"
                                                      "send(m[:3], m[3:20], m[20:])\n")
                                                  .arg(address));
        // A real folder with mode 0700 that belongs to this user, and in it exactly one entry for
        // the server, which is a socket.
        QCOMPARE(out, QByteArray("True 0o700 True\n1 True\n"));
        // Only the two well-formed messages may lead to a request. That they arrive after the bad
        // ones shows that a bad connection does not stop the server.
        QTRY_COMPARE_WITH_TIMEOUT(requests->count(), 2, 30000);
        QCOMPARE(Request(0).address, address);
        QCOMPARE(Request(0).amount, CAmount(100000000));
        QCOMPARE(Request(1).label, QString("split"));
        // Bad hand-overs are dropped without telling the user.
        QVERIFY(Messages().isEmpty());
        // Every connection is released once its sender is gone.
        QTRY_VERIFY_WITH_TIMEOUT(server->findChildren<QLocalSocket*>().isEmpty(), 5000);
        Clear();
    }

    void socketFolderIsPrivate()
    {
        // Kept so that the end of the case can put them back; the socket folder is derived from
        // both.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), tmp = qgetenv("TMPDIR");
        const QString base = test::Home() + "/runtime";
        QVERIFY(QDir().mkpath(base + "/elsewhere"));
        // Moves the fallback folder into the test's own home, away from the one a running wallet
        // of this user might have.
        qputenv("TMPDIR", (test::Home() + "/tmp").toUtf8());
        QDir().mkpath(test::Home() + "/tmp");

        // A link in the folder's place is refused, so nothing is handed over.
        qputenv("XDG_RUNTIME_DIR", base.toUtf8());
        QVERIFY(QFile::link(base + "/elsewhere", base + "/TAVRIN"));
        // An empty path stands for "no usable folder". Following the link would put the socket
        // into a folder chosen by whoever made the link.
        QCOMPARE(PaymentServer::ipcSocketFolder(), QString());
        QVERIFY(!PaymentServer::ipcSendCommandLine());

        // A wider mode of our own folder is tightened.
        QVERIFY(QFile::remove(base + "/TAVRIN"));
        QVERIFY(QDir().mkdir(base + "/TAVRIN"));
        // Set with chmod because the mode mkdir gives depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(base + "/TAVRIN").constData(), 0755) == 0);
        QCOMPARE(PaymentServer::ipcSocketFolder(), base + "/TAVRIN");
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(base + "/TAVRIN").constData(), &st) == 0);
        // Asking for the folder's path was enough to change its mode from 0755 to 0700.
        QCOMPARE(int(st.st_mode & 0777), 0700);

        // A relative runtime folder, or one too long for a socket path,
        // gives the per-user folder in the temporary folder.
        const QString perUser = test::Home() + "/tmp/TAVRIN-" + QString::number(::getuid());
        qputenv("XDG_RUNTIME_DIR", "relative");
        QCOMPARE(PaymentServer::ipcSocketFolder(), perUser);
        // A slash and 100 letters make 101 bytes. With "/TAVRIN/" and "TAVRINQt" that is 117 even
        // before the number, more than the 108 bytes Linux has for a socket path.
        qputenv("XDG_RUNTIME_DIR", ("/" + QString(100, 'r')).toUtf8());
        QCOMPARE(PaymentServer::ipcSocketFolder(), perUser);
        QVERIFY(::stat(QFile::encodeName(perUser).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);

        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmp);
        // qputenv with an empty value would leave an empty variable behind, so TMPDIR is removed
        // if it was not set before.
        if (tmp.isEmpty()) qunsetenv("TMPDIR");
    }

    // The message column has the form Messages() gives, and an empty one means that no signal at
    // all may come. None of the rows may cause a fetch or a request.
    void handleURIs_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("message");

        const QString address = QString::fromStdString(CTAVRINAddress(RandomKeyID(0x51)).ToString());
        QTest::newRow("bad amount") << "TAVRIN:" + address + "?amount=abc"
                                    << "URI handling|URI cannot be parsed! This can be caused by an invalid TAVRIN "
                                       "address or malformed URI parameters.|1";
        QTest::newRow("empty address") << "TAVRIN:?label=x" << "URI handling|Invalid payment address |" +
                                                                   QString::number(STYLE_ERROR);
        // The address is escaped before it is shown, so markup inside a URI appears as text and is
        // not interpreted by the window.
        QTest::newRow("markup in address") << "TAVRIN:<b>x</b>" << "URI handling|Invalid payment address "
                                                                   "&lt;b&gt;x&lt;/b&gt;|" +
                                                                       QString::number(STYLE_ERROR);
        // A URI from elsewhere must not make the wallet read a local file, so the address is
        // refused before anything is opened.
        QTest::newRow("file scheme") << "TAVRIN:?r=file:///etc/passwd"
                                     << "URI handling|Payment request fetch URL is invalid: file:///etc/passwd|1";
        // The message shows the address decoded, which tells that the check works on the decoded
        // form.
        QTest::newRow("other scheme") << "TAVRIN:?r=ftp%3A%2F%2F127.0.0.1%2Fr"
                                      << "URI handling|Payment request fetch URL is invalid: ftp://127.0.0.1/r|1";
        QTest::newRow("neither URI nor file") << "no such thing" << "";
    }

    void handleURIs()
    {
        QFETCH(QString, uri);
        QFETCH(QString, message);
        // The web server's log grows with each request it gets, so an unchanged number of lines
        // afterwards means nothing was fetched.
        const int nFetched = web.Lines().size();
        server->handleURIOrFile(uri);
        // A fetch would need the event loop to get out; this gives it the time to show up in the
        // log.
        QTest::qWait(200);
        QCOMPARE(Messages(), message.isEmpty() ? QStringList{} : QStringList{message});
        QCOMPARE(requests->count(), 0);
        QCOMPARE(web.Lines().size(), nFetched);
        Clear();
    }

    void requestFiles()
    {
        // Undeclared field 1000 pads the request to the size wanted.
        const QByteArray plain = Envelope(Details());
        // The padding is a field of type bytes with key 1000 * 8 + 2 = 8002, written c2 3e, and a
        // length of three bytes; together these are the 5 bytes taken off. The length goes out
        // seven bits at a time, lowest first: 49900 splits into 108, 5 and 3 and is written ec 85
        // 03.
        auto padded = [&](int size) {
            const int nPad = size - plain.size() - 5;
            QByteArray pad = QByteArray("\xc2\x3e", 2);
            pad += char(0x80 | (nPad & 0x7f));
            pad += char(0x80 | ((nPad >> 7) & 0x7f));
            pad += char(nPad >> 14);
            return plain + pad + QByteArray(nPad, 'p');
        };
        const QString file = test::Home() + "/sized.req";
        QVERIFY(test::WriteFile(file, padded(50000)));
        // Guards the arithmetic above: a file one byte off would no longer test the limit.
        QCOMPARE(QFileInfo(file).size(), qint64(50000));
        server->handleURIOrFile(file);
        // No waiting here: a file is read and announced before handleURIOrFile returns.
        QCOMPARE(requests->count(), 1);
        QCOMPARE(Request(0).amount, CAmount(100000));
        QVERIFY(Request(0).paymentRequest.IsInitialized());

        // One byte more than the limit. The request inside is as good as the one before, so its
        // size is the reason for the refusal.
        QVERIFY(test::WriteFile(file, padded(50001)));
        server->handleURIOrFile(file);
        QCOMPARE(Messages(), QStringList{"Payment request file handling|Payment request file cannot be read! This can "
                                         "be caused by an invalid payment request file.|1"});
        Clear();
    }

    void fetchChecks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<CAmount>("amount");

        const QString rejected = "Payment request rejected|";
        const QString error = "|" + QString::number(STYLE_ERROR);
        // The rows are built once, before the first of them runs, and Details() takes its time
        // from the clock set here.
        SetMockTime(1700000000);
        payments::PaymentDetails details = Details();
        QTest::newRow("plain") << Envelope(details) << "" << CAmount(100000);
        details.set_network("main");
        QTest::newRow("main on regtest") << Envelope(details)
                                         << rejected + "Payment request network doesn't match client network." + error
                                         << CAmount(0);
        // Starts again from good details, so a change made for one row does not carry over into
        // the next.
        details = Details();
        // The second of expiry itself still counts as valid; the row after this, one second
        // earlier, is refused.
        details.set_expires(1700000000);
        QTest::newRow("expires now") << Envelope(details) << "" << CAmount(100000);
        details.set_expires(1700000000 - 1);
        QTest::newRow("expired") << Envelope(details) << rejected + "Payment request expired." + error << CAmount(0);
        details = Details();
        // The amount turns negative when read as a signed number and is refused before it can be
        // added to a total.
        details.mutable_outputs(0)->set_amount(uint64_t(1) << 63);
        QTest::newRow("2^63") << Envelope(details) << rejected + "Invalid payment request." + error << CAmount(0);
        // The two outputs add up to 400000000000000000, which still fits a signed 64-bit number,
        // so the refusal comes from a limit on amounts and not from an overflow.
        details = Details(200000000000000000LL);
        *details.add_outputs() = details.outputs(0);
        QTest::newRow("total too large") << Envelope(details) << rejected + "Invalid payment request." + error
                                         << CAmount(0);
        // 545 units are shown with eight decimals as 0.00000545. This comes as an error and not as
        // a rejection, hence the different title.
        QTest::newRow("dust") << Envelope(Details(545))
                              << "Payment request error|Requested payment amount of 0.00000545 TVN is too small "
                                 "(considered dust)." +
                                     error
                              << CAmount(0);
        details = Details();
        // A script of a single opcode stands for no address that could be shown to the user, so
        // without a verified merchant it is refused.
        details.mutable_outputs(0)->set_script("\x51");
        QTest::newRow("custom script unverified")
            << Envelope(details)
            << rejected + "Unverified payment requests to custom payment scripts are unsupported." + error
            << CAmount(0);
        QTest::newRow("not a request") << QByteArray("<html>")
                                       << "Payment request error|Payment request cannot be parsed!" + error
                                       << CAmount(0);
    }

    // Serves the row's body, hands over the URI and waits for whichever of the two signals comes.
    // fetchChecks_data decides which one it should be.
    void fetchChecks()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(CAmount, amount);
        // Set for each row, because the line below the wait puts the clock back to real time.
        SetMockTime(1700000000);
        server->handleURIOrFile(Serve(QTest::currentDataTag(), body));
        QTRY_VERIFY_WITH_TIMEOUT(requests->count() + messages->count() > 0, 20000);
        // Done before the comparisons, since a failed one leaves the function and would hand the
        // stopped clock to the cases that follow.
        SetMockTime(0);
        QCOMPARE(Messages(), message.isEmpty() ? QStringList{} : QStringList{message});
        if (message.isEmpty()) QCOMPARE(Request(0).amount, amount);
        // The last line of the log belongs to this row's fetch and ends with the two headers the
        // server expects of the wallet.
        QVERIFY(web.Lines().last().endsWith(" UA=Pellard ACCEPT=application/TAVRIN-paymentrequest"));
        Clear();
    }

    void bodyLogLine()
    {
        // Under category "qt": the first 200 bytes, other than printable ones as \xNN.
        server->handleURIOrFile(Serve("logged", QByteArray("<html>\x01\\", 8) + QByteArray(300, 'a')));
        // The body is no payment request, so the one message that arrives also tells that it was
        // received and logged.
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
        const QByteArray log = test::ReadFile(GUIUtil::boostPathToQString(GetDataDir(true)) + "/debug.log");
        // "<html>", the byte 0x01 and the backslash are 8 of the 200 bytes, which leaves 192 of
        // the 300 letters. The backslash is written as \x5c although it is printable, so an escape
        // in the log cannot be confused with text from the body.
        QVERIFY2(log.contains("parseTAVRINURI File data.toString(<html>\\x01\\x5c" + QByteArray(192, 'a') + ")\n"),
                 log.right(600).constData());
    }

    void fetchSizes()
    {
        const QByteArray plain = Envelope(Details());
        // The same padding as in requestFiles: key, three bytes of length and filler, for a body
        // of exactly 50000 bytes.
        const QByteArray exact = plain + QByteArray("\xc2\x3e", 2) + char(0x80 | ((50000 - plain.size() - 5) & 0x7f)) +
                                 char(0x80 | (((50000 - plain.size() - 5) >> 7) & 0x7f)) +
                                 char((50000 - plain.size() - 5) >> 14) + QByteArray(50000 - plain.size() - 5, 'p');
        QCOMPARE(exact.size(), 50000);
        server->handleURIOrFile(Serve("exact", exact));
        QTRY_COMPARE_WITH_TIMEOUT(requests->count(), 1, 20000);
        Clear();

        const QString tooLarge = "Payment request rejected|Payment request %1 is too large (%2 bytes, allowed 50000 "
                                 "bytes).|" +
                                 QString::number(STYLE_ERROR);
        // One byte too many. The message is the one about the size, not the one about a body that
        // cannot be parsed, so the size is judged first.
        server->handleURIOrFile(Serve("over", exact + 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
        QCOMPARE(Messages(), QStringList{tooLarge.arg(web.Url("/f/over")).arg(50001)});
        Clear();

        // Endless or announced-huge bodies are cut off early.
        const long nBefore = ResidentKb();
        // The first path sends without end, the second announces a huge length. Both have to end
        // with the same message as a body that is slightly too large.
        for (const QString& path : {"/stream", "/biglen"}) {
            server->handleURIOrFile("TAVRIN:?r=" + QUrl::toPercentEncoding(web.Url(path)));
            QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 30000);
            // Only the beginning is compared, because the number of bytes in the message depends
            // on how much had arrived by then.
            QVERIFY2(Messages().at(0).startsWith(
                         "Payment request rejected|Payment request " + web.Url(path) + " is too large ("),
                     qPrintable(Messages().at(0)));
            Clear();
        }
        // The figures are in kB, so memory may grow by less than 8 MiB over both fetches: the
        // bodies are not collected first and measured afterwards.
        QVERIFY2(ResidentKb() - nBefore < 8 * 1024, qPrintable(QString::number(ResidentKb() - nBefore)));
        for (const QString& name : {"stream", "biglen"}) {
            QString ended;
            // The assignment inside the condition keeps the log line that ended the wait for the
            // checks below. The line is written once the server notices the end of the connection,
            // which may be after the wallet's message.
            QTRY_VERIFY_WITH_TIMEOUT(!(ended = web.Lines().filter(QRegularExpression("^(CLOSED|DONE) " + name + " "))
                                               .join("")).isEmpty(),
                                     30000);
            // CLOSED tells that the wallet hung up; DONE would mean the server got rid of the
            // whole body.
            QVERIFY2(ended.startsWith("CLOSED"), qPrintable(ended));
            // The third field of the line has to stay below a million, so the connection was
            // dropped early and not left to run on.
            QVERIFY2(ended.section(' ', 2).toLong() < 1000 * 1000, qPrintable(ended));
        }
    }

    void fetchErrors()
    {
        server->handleURIOrFile("TAVRIN:?r=" + QUrl::toPercentEncoding(web.Url("/missing")));
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
        // The text after the colon comes from the network library and varies, so only the part
        // before it and the style are compared.
        QVERIFY2(Messages().at(0).startsWith("Payment request error|Error communicating with " + web.Url("/missing") +
                                             ": "),
                 qPrintable(Messages().at(0)));
        QVERIFY(Messages().at(0).endsWith("|" + QString::number(STYLE_ERROR)));
        Clear();

        // A stalled server: the transfer time-out ends the request.
        QElapsedTimer timer;
        timer.start();
        server->handleURIOrFile("TAVRIN:?r=" + QUrl::toPercentEncoding(web.Url("/stall")));
        // The wait has to be longer than the transfer time-out, or the test would give up before
        // the wallet does.
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 45000);
        // An answer long before the time-out would mean another error had ended the request; the
        // second taken off allows for inexact timers.
        QVERIFY(timer.elapsed() >= PAYMENT_TRANSFER_TIMEOUT_MS - 1000);
        QVERIFY2(Messages().at(0).startsWith("Payment request error|Error communicating with " + web.Url("/stall")),
                 qPrintable(Messages().at(0)));
        Clear();
    }

    void fetchOverTls()
    {
        // The option is read by LoadRootCAs, so it has to be set before the call.
        ForceSetArg("-rootcertificates", ca.Path("root.pem").toStdString());
        PaymentServer::LoadRootCAs();
        // Both live until the end of the function, where their destructors stop the processes.
        WebServer trusted, unknown;
        QVERIFY(trusted.Start(bodies, test::Home() + "/tls.log", {ca.Path("srv.pem"), ca.Path("leaf.key")}));
        // The same content behind a certificate that signed itself, which the loaded root does not
        // vouch for.
        QVERIFY(unknown.Start(bodies, test::Home() + "/tls2.log", {ca.Path("srvself.pem"), ca.Path("srvself.key")}));
        test::WriteFile(bodies + "/tls", Envelope(Details()));

        server->handleURIOrFile("TAVRIN:?r=" + QUrl::toPercentEncoding(trusted.Url("/f/tls", "https")));
        // Waits for either signal, so that a failure ends the wait at once and its text appears in
        // the comparison below.
        QTRY_COMPARE_WITH_TIMEOUT(requests->count() + messages->count(), 1, 20000);
        QCOMPARE(Messages(), QStringList{});
        Clear();

        server->handleURIOrFile("TAVRIN:?r=" + QUrl::toPercentEncoding(unknown.Url("/f/tls", "https")));
        // A certificate that is not accepted gives two messages, first the one about the
        // connection, then the one about the failed fetch. Nothing of the body may reach the user
        // as a request.
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 2, 20000);
        QVERIFY2(Messages().at(0).startsWith("Network request error|"), qPrintable(Messages().at(0)));
        QVERIFY2(Messages().at(1).startsWith("Payment request error|Error communicating with "),
                 qPrintable(Messages().at(1)));
        QCOMPARE(requests->count(), 0);
        Clear();
    }

    // Calls fetchPaymentACK directly with recipients built here and looks at both ends: the
    // message shown to the user, and the payment as the web server got it. The blocks build on one
    // wallet, so refund keys made earlier are still there later.
    void payments()
    {
        {
            // Creates the wallet file; the block closes it again before the wallet opens it.
            CWalletDB create("wallet.dat", "cr+");
        }
        wallet.reset(new CWallet("wallet.dat"));
        server->uiReady();
        // This key is never added to the wallet, so nobody here could spend a refund sent to it.
        CKey foreign;
        foreign.MakeNewKey(true);
        // Somebody else's address filed under the label of unsigned refunds.
        QVERIFY(wallet->SetAddressBook(foreign.GetPubKey().GetID(), "Refund from ", "send"));

        payments::PaymentACK ack;
        ack.mutable_payment()->set_memo("m");
        ack.set_memo("<b>thanks</b>");
        test::WriteFile(bodies + "/ack", Bytes(ack.SerializeAsString()));
        // The payment is a required part of an acknowledgement. Without it only the partial
        // serializer writes the message, and the wallet has to refuse what it receives.
        ack.clear_payment();
        test::WriteFile(bodies + "/badack", Bytes(ack.SerializePartialAsString()));

        auto recipient = [&](const QString& paymentUrl, const std::string& merchantData) {
            payments::PaymentDetails details = Details();
            details.set_payment_url(paymentUrl.toStdString());
            // Left unset when empty, so the request really lacks the field.
            if (!merchantData.empty()) details.set_merchant_data(merchantData);
            SendCoinsRecipient r;
            r.paymentRequest.parse(Envelope(details));
            return r;
        };
        const QByteArray tx = QByteArray::fromHex("0100000000000000000000");
        auto lastPayment = [&]() {
            const QStringList posts = web.Lines().filter(QRegularExpression("^POST "));
            return posts.isEmpty() ? QString() : posts.last();
        };
        // Decodes the body from the log line and has python3 print it: one line with the payment's
        // own fields, then one line per refund output. A result of two lines therefore means one
        // refund output.
        auto readPayment = [&](const QString& line) {
            const QByteArray body = QByteArray::fromHex(line.section(" BODY=", 1).toUtf8());
            QByteArray out;
            test::RunPython(test::ProtoPrelude() +
                                "p = pb.Payment(); p.ParseFromString(sys.stdin.buffer.read())\n"
                                "print(p.HasField('merchant_data'), p.merchant_data.hex(), len(p.transactions),\n"
                                "      p.transactions[0].hex(), len(p.refund_to), p.HasField('memo'))\n"
                                "for r in p.refund_to:\n    print(r.HasField('amount'), r.script.hex())\n",
                            body, &out, test::DEBIAN_PYTHON);
            return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        };
        // Tells whose key a refund script pays: empty text for a script without an address, "not
        // ours" for one this wallet cannot spend, otherwise the label and purpose from the address
        // book, joined by a bar.
        auto ownKey = [&](const QString& scriptHex) {
            const QByteArray s = QByteArray::fromHex(scriptHex.toUtf8());
            const CScript script(reinterpret_cast<const unsigned char*>(s.constData()),
                                 reinterpret_cast<const unsigned char*>(s.constData()) + s.size());
            CTxDestination dest;
            if (!ExtractDestination(script, dest)) return std::string();
            if (!(IsMine(*wallet, dest, SIGVERSION_LEGACY) & SPENDABLE)) return std::string("not ours");
            // The address book belongs to the wallet's shared state and is read under its lock.
            LOCK(wallet->cs_wallet);
            const auto it = wallet->mapAddressBook.find(dest);
            return it == wallet->mapAddressBook.end() ? std::string("unfiled") : it->second.name + "|" + it->second.purpose;
        };

        // An authenticated merchant's payment, with merchant data.
        SendCoinsRecipient shop = recipient(web.Url("/pay/ack"), "order-7");
        // Set by hand, since the request carries no signature. The name becomes part of the label
        // under which the refund key is filed.
        shop.authenticatedMerchant = "Example Shop";
        server->fetchPaymentACK(wallet.get(), shop, tx);
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
        QCOMPARE(Messages(), QStringList{"Payment acknowledged|&lt;b&gt;thanks&lt;/b&gt;|" +
                                         QString::number(STYLE_INFORMATION)});
        QString post = lastPayment();
        const QStringList seen = readPayment(post);
        QCOMPARE(seen.size(), 2);
        // The merchant data comes back unchanged, the one transaction is sent as given, there is
        // one refund output, and no memo is added.
        QCOMPARE(seen.at(0), QString("True %1 1 %2 1 False").arg(QString(QByteArray("order-7").toHex()), QString(tx.toHex())));
        // The refund output names no amount.
        QVERIFY(seen.at(1).startsWith("False "));
        QCOMPARE(ownKey(seen.at(1).section(' ', 1)), std::string("Refund from Example Shop|refund"));
        // The body is logged as hex, two digits per byte, so half its length has to equal the
        // Content-Length the wallet announced.
        QVERIFY2(post.contains(QString(" CT=application/TAVRIN-payment ACCEPT=application/TAVRIN-paymentack CL=%1 "
                                       "UA=Pellard ")
                                   .arg(post.section(" BODY=", 1).size() / 2)),
                 qPrintable(post));
        Clear();

        // Two unsigned payments share one own refund key, never the foreign one.
        QStringList refunds;
        // Without a merchant name both payments use the label "Refund from ", under which the
        // foreign address was filed above. The key made for the first payment has to be found
        // again by the second.
        for (int i = 0; i < 2; i++) {
            server->fetchPaymentACK(wallet.get(), recipient(web.Url("/pay/ack"), ""), tx);
            QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
            const QStringList p = readPayment(lastPayment());
            QCOMPARE(p.size(), 2);
            // Two blanks because the merchant data prints as nothing: the field is present in the
            // payment but empty.
            QVERIFY2(p.at(0).startsWith("True  1 "), qPrintable(p.at(0)));
            refunds << p.at(1).section(' ', 1);
            Clear();
        }
        QCOMPARE(refunds.at(0), refunds.at(1));
        QCOMPARE(ownKey(refunds.at(0)), std::string("Refund from |refund"));
        // An entry with the right label is not enough; a refund sent to the foreign key would be
        // lost to this wallet.
        QVERIFY(refunds.at(0) != QString(Bytes(P2PKH(foreign.GetPubKey().GetID())).toHex()));

        // The wallet file cannot take the new refund key, refused by the
        // database or by a file that may not grow: the payment goes out
        // without refund_to and the program runs on.
        struct Refusal {
            // A new name for each case, so that no refund key from an earlier payment can be found
            // and a new one has to be written.
            const char* pszMerchant;
            // Chooses between the limit on file size and the hook in the database code.
            bool fFileLimit;
        };
        for (const Refusal& r : {Refusal{"Refusing Shop", false}, Refusal{"Full Disk Shop", true}}) {
            test::LogCapture log;
            SendCoinsRecipient full = recipient(web.Url("/pay/ack"), "");
            full.authenticatedMerchant = r.pszMerchant;
            {
                // The limit ends with the inner block, right after the call, so that later writes
                // of this process work again.
                std::unique_ptr<test::ScopedFileSizeLimit> limit;
                if (r.fFileLimit) {
                    limit = std::make_unique<test::ScopedFileSizeLimit>(0);
                } else {
                    // Refuses the operations named "write" and lets others through.
                    g_dbWriteFailureHook = [](const char* pszOperation, const CDataStream&) {
                        return std::strcmp(pszOperation, "write") == 0;
                    };
                }
                server->fetchPaymentACK(wallet.get(), full, tx);
                g_dbWriteFailureHook = nullptr;
            }
            QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
            QCOMPARE(Messages(), QStringList{"Payment acknowledged|&lt;b&gt;thanks&lt;/b&gt;|" +
                                             QString::number(STYLE_INFORMATION)});
            const QStringList p = readPayment(lastPayment());
            // A single line with 0 refund outputs: the payment itself went out complete.
            QCOMPARE(p, QStringList{QString("True  1 %1 0 False").arg(QString(tx.toHex()))});
            QVERIFY(log.Has("PaymentServer::fetchPaymentACK: Error getting refund key, refund_to not set"));
            // The failed attempt leaves no entry behind; an address kept under the label might be
            // used by a later payment although its key was never stored.
            QVERIFY(wallet->GetAccountAddresses(std::string("Refund from ") + r.pszMerchant).empty());
            Clear();
        }

        // An acknowledgement without its payment.
        server->fetchPaymentACK(wallet.get(), recipient(web.Url("/pay/badack"), ""), tx);
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 20000);
        QCOMPARE(Messages(), QStringList{"Payment request error|Bad response from server " + web.Url("/pay/badack") +
                                         "|" + QString::number(STYLE_ERROR)});
        Clear();

        // No payment URL, or one that is not a web address: nothing is sent.
        const int nPosts = web.Lines().filter(QRegularExpression("^POST ")).size();
        {
            test::LogCapture log;
            server->fetchPaymentACK(wallet.get(), recipient("file:///tmp/pay", ""), tx);
            // An empty recipient, whose request has no payment address at all.
            SendCoinsRecipient none;
            server->fetchPaymentACK(wallet.get(), none, tx);
            // Gives a payment that should not exist the time to reach the web server before its
            // log is counted.
            QTest::qWait(500);
            QVERIFY(log.Has("payment URL is not http or https"));
        }
        QCOMPARE(web.Lines().filter(QRegularExpression("^POST ")).size(), nPosts);
        QVERIFY(messages->isEmpty());

    }

    // Takes things down against the order in which they were set up: the wallet before its
    // database, the spies before the server they watch, the server before its options model, and
    // the elliptic-curve code last.
    void cleanupTestCase()
    {
        // The wallet is null when payments() was not run, and then there is no database to close.
        if (wallet) {
            wallet.reset();
            bitdb.Flush(true);
            bitdb.Close();
        }
        requests.reset();
        messages.reset();
        delete server;
        delete optionsModel;
        eccHandle.reset();
        ECC_Stop();
    }
};

TAVRIN_QTEST_MAIN(PaymentServerTests)
#include "paymentserver_tests.moc"
