// A payment sent through the GUI program from end to end. GuiMain runs as
// main runs it, in a child process of this program ("--child guisend
// <arguments>"), connected only to a tavrin-testnode on loopback that holds a
// second wallet. The child's driver fills and confirms the send page and
// prints what it saw, one "<tag> <text>" line each; this program funds the
// GUI wallet through the testnode's chain and asks the testnode afterwards
// what it received.
#include "qttest.h"
#include "walletfixture.h"

#include "base/sync.h"
#include "qt/TAVRIN.h"
#include "qt/TAVRINamountfield.h"
#include "qt/TAVRINunits.h"
#include "qt/sendcoinsdialog.h"
#include "qt/sendcoinsentry.h"
#include "qt/transactiontablemodel.h"
#include "qt/transactionview.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// Amounts are in units of 1e-8 TVN, so 150000000 is 1.5 TVN. The driver sends it, and the parent
// test checks the history row and the testnode's answers against it.
const CAmount SEND_AMOUNT = 150000000;

// Flushed after each line because standard output is a pipe here: left in the buffer, a line would
// not reach the parent, which waits for it before it goes on.
void Say(const char* tag, const QString& text)
{
    std::printf("%s %s\n", tag, qPrintable(text));
    std::fflush(stdout);
}

/** Runs in the GUI program: waits for the wallet, prints a fresh address of
 *  it, waits for a spendable balance, sends SEND_AMOUNT to the address in
 *  TAVRIN_TEST_PAYTO through the send page, reports the history's top row
 *  and closes the window once the file TAVRIN_TEST_DONE exists. Every other
 *  message box is printed ("box") and answered. */
class SendDriver : public QObject
{
public:
    // The first tick can only come once an event loop runs, so Step never runs inside the
    // constructor.
    explicit SendDriver(QObject* parent) : QObject(parent)
    {
        strPayTo = QString::fromLocal8Bit(qgetenv("TAVRIN_TEST_PAYTO"));
        strDone = QString::fromLocal8Bit(qgetenv("TAVRIN_TEST_DONE"));
        connect(&timer, &QTimer::timeout, this, &SendDriver::Step);
        timer.start(200);
    }

protected:
    // Sits on the application object, so it sees the events of the widgets before they do. It
    // returns false on every path: the boxes are only observed and still get shown normally.
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (ev->type() != QEvent::Show || !obj->isWidgetType()) return false;
        QMessageBox* box = qobject_cast<QMessageBox*>(obj);
        if (!box || !box->isWindow()) return false;
        // Tested before the general case, since the confirmation is a message box too and would
        // otherwise be reported as an unexpected "box".
        if (SendConfirmationDialog* confirm = qobject_cast<SendConfirmationDialog*>(box)) {
            QAbstractButton* yes = confirm->button(QMessageBox::Yes);
            // The state at the moment of showing: the bool prints as 0 or 1, so a disabled button
            // counting from three gives "Yes (3)|0".
            Say("confirm", QString("%1|%2").arg(yes->text()).arg(yes->isEnabled()));
            WaitAndPressYes(confirm);
            return false;
        }
        Say("box", box->windowTitle() + "|" + box->text());
        QPointer<QMessageBox> pBox(box);
        // The answer waits for the next pass of the event loop. At the Show event a box run by
        // exec() has not entered its own loop yet, and closing it now would leave that loop with
        // nothing to end it. The guarded pointer covers a box deleted before then.
        QTimer::singleShot(0, [pBox] {
            if (!pBox) return;
            QAbstractButton* ok = pBox->button(QMessageBox::Ok);
            if (ok) ok->click();
            else pBox->reject();
        });
        return false;
    }

private:
    // Stages only move forward; a failure in Balance or Sending jumps straight to Done, where the
    // program waits to be told to close.
    enum class Stage { Wallet, Balance, Sending, History, Done };
    Stage stage = Stage::Wallet;
    QTimer timer;
    QString strPayTo;
    QString strDone;
    // Turns null by itself when the window is destroyed, so later ticks can test it.
    QPointer<QWidget> window;
    uint256 hashSent;

    /** The wallet's one transaction that spends from it, or null. */
    static uint256 SentTransaction()
    {
        // cs_main comes before cs_wallet, the same order as in the History stage; mixing orders
        // between threads can deadlock.
        LOCK2(cs_main, pwalletMain->cs_wallet);
        for (const auto& item : pwalletMain->mapWallet) {
            // A debit above zero means that an input of the transaction belongs to this wallet.
            // The mined coinbase that funds it has no such input and is passed over.
            if (pwalletMain->GetDebit(*item.second.tx, SPENDABLE) > 0) return item.first;
        }
        return uint256();
    }

    /** Presses Yes as soon as the count-down lets it; says how long that was. */
    void WaitAndPressYes(SendConfirmationDialog* confirm)
    {
        QPointer<SendConfirmationDialog> pConfirm(confirm);
        // On the heap because it must outlive this function: the polling lambda owns it and frees
        // it on both of its ways out, after the press or when the dialog has gone.
        QElapsedTimer* elapsed = new QElapsedTimer;
        elapsed->start();
        QTimer* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [pConfirm, elapsed, poll] {
            if (!pConfirm) {
                poll->deleteLater();
                delete elapsed;
                return;
            }
            QAbstractButton* yes = pConfirm->button(QMessageBox::Yes);
            if (!yes->isEnabled()) return;
            // Printed before the click, which closes the dialog. The text is read again here
            // because the count-down changes it; the time runs from the Show event.
            Say("yes", QString("%1|%2").arg(yes->text()).arg(elapsed->elapsed()));
            poll->stop();
            poll->deleteLater();
            delete elapsed;
            yes->click();
        });
        poll->start(50);
    }

    QTableView* HistoryTable() const
    {
        TransactionView* view = window ? window->findChild<TransactionView*>() : nullptr;
        return view ? view->findChild<QTableView*>() : nullptr;
    }

    // Runs on every 200 ms tick. Returning without changing the stage means trying again on the
    // next tick, so nothing here blocks the GUI thread while the node or the wallet works.
    void Step()
    {
        switch (stage) {
        case Stage::Wallet: {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The window counts only once it holds both the send page and the history table;
                // the later stages use these children without searching for the window again. The
                // class is matched by its name as a string.
                if (w->inherits("TAVRINGUI") && w->findChild<SendCoinsDialog*>() && HistoryTableOf(w)) window = w;
            }
            if (!window || !pwalletMain) return;
            CPubKey pubkey;
            {
                LOCK(pwalletMain->cs_wallet);
                // On failure the stage stays Wallet, so the next tick asks for a key again.
                if (!pwalletMain->GetKeyFromPool(pubkey)) {
                    Say("error", "no key");
                    return;
                }
            }
            Say("address", QString::fromStdString(CTAVRINAddress(pubkey.GetID()).ToString()));
            stage = Stage::Balance;
            return;
        }
        case Stage::Balance: {
            // Asks for twice the payment, 3 TVN, so the fee is covered with room to spare. One
            // mature 50 TVN coinbase is enough.
            if (pwalletMain->GetBalance() < 2 * SEND_AMOUNT) return;
            // Called by name through the meta-object. The driver lives in the GUI thread, so the
            // call is direct and the page has been switched when it returns.
            QMetaObject::invokeMethod(window, "gotoSendCoinsPage", Q_ARG(QString, QString()));
            SendCoinsDialog* page = window->findChild<SendCoinsDialog*>();
            SendCoinsEntry* entry = page->findChild<SendCoinsEntry*>();
            QLineEdit* payTo = entry->findChild<QLineEdit*>("payTo");
            TAVRINAmountField* amount = entry->findChild<TAVRINAmountField*>("payAmount");
            if (!payTo || !amount) {
                Say("error", "no send entry fields");
                stage = Stage::Done;
                return;
            }
            QTest::keyClicks(payTo, strPayTo);
            amount->setValue(SEND_AMOUNT);
            QPushButton* send = page->findChild<QPushButton*>("sendButton");
            // Set before the click is queued. The timer goes on ticking inside the confirmation's
            // event loop, and a tick that still found Balance would fill the page and send a
            // second time.
            stage = Stage::Sending;
            // Pressed from the event loop: the confirmation runs its own.
            QTimer::singleShot(0, send, [this, send] {
                send->click();
                // The click returns only after the confirmation has been answered, so the wallet
                // already holds the transaction if one was made.
                hashSent = SentTransaction();
                if (hashSent.IsNull()) {
                    Say("error", "nothing was sent");
                    stage = Stage::Done;
                    return;
                }
                QMetaObject::invokeMethod(window, "gotoHistoryPage");
                stage = Stage::History;
            });
            return;
        }
        case Stage::Sending:
            return;
        case Stage::History: {
            QAbstractItemModel* model = HistoryTable()->model();
            const QModelIndex type = model->index(0, TransactionTableModel::Type);
            const QModelIndex amount = model->index(0, TransactionTableModel::Amount);
            const uint256 hash = uint256S(type.data(TransactionTableModel::TxHashRole).toString().toStdString());
            // The table may not show the payment yet, its top row being an older transaction such
            // as a coinbase; the next tick looks again.
            if (hash != hashSent) return;
            // Stays -1 if the wallet does not know the transaction, which the parent rejects
            // because it wants a fee above zero.
            CAmount nFee = -1;
            {
                LOCK2(cs_main, pwalletMain->cs_wallet);
                const CWalletTx* wtx = pwalletMain->GetWalletTx(hash);
                // Fee is inputs minus outputs. With a 5000000000 input, a 150000000 payment and
                // 4849990000 in change, the outputs are 4999990000 and the fee is 10000.
                if (wtx) nFee = pwalletMain->GetDebit(*wtx->tx, SPENDABLE) - wtx->tx->GetValueOut();
            }
            // Five fields joined by "|": type, amount as shown, amount as a number, fee,
            // transaction id. The parent splits them by position, so the order must match there.
            Say("row", QStringList{type.data().toString(), amount.data().toString(),
                                   QString::number(amount.data(TransactionTableModel::AmountRole).toLongLong()),
                                   QString::number(nFee), QString::fromStdString(hash.GetHex())}
                           .join("|"));
            stage = Stage::Done;
            return;
        }
        case Stage::Done:
            // The program has to stay up until the parent has seen the payment at the testnode,
            // since it is this node that relays it.
            if (!QFile::exists(strDone)) return;
            timer.stop();
            if (window) window->close();
            return;
        }
    }

    static QTableView* HistoryTableOf(QWidget* w)
    {
        TransactionView* view = w->findChild<TransactionView*>();
        return view ? view->findChild<QTableView*>() : nullptr;
    }
};

void InstallDriver()
{
    // The application owns the driver and deletes it at its own end. The pre-routine runs while
    // the application object is being constructed, so qApp is already set.
    qApp->installEventFilter(new SendDriver(qApp));
}

/** A tavrin-testnode with its wallet, an RPC server and a listening peer
 *  port, all on loopback ports held for it; stopped with the object. */
class TestNodeProcess
{
public:
    // Returns true once the node has printed "READY ", and false when a port is missing, the
    // process ends early or 60 seconds pass.
    bool Start(const QString& dir)
    {
        strDir = dir;
        if (!QDir().mkpath(dir)) return false;
        if (!rpcPort.Port() || !port.Port() || !validatorPort.Port()) return false;
        // Standard error goes straight to the test's own, while standard output stays readable
        // here for the READY line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(TAVRIN_TESTNODE,
                      {"-datadir=" + dir, "-regtest", "-server", "-rpcport=" + QString::number(rpcPort.Port()),
                       "-rpcbind=127.0.0.1", "-rpcallowip=127.0.0.1", "-listen=1",
                       "-bind=127.0.0.1:" + QString::number(port.Port()), "-dnsseed=0", "-listenonion=0",
                       "-connvalidate=127.0.0.1:" + QString::number(validatorPort.Port())});
        if (!process.waitForStarted()) return false;
        QElapsedTimer elapsed;
        elapsed.start();
        QByteArray out;
        while (elapsed.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            // Collected over all reads, because the marker can arrive split between two of them.
            out += process.readAllStandardOutput();
            if (out.contains("READY ")) return true;
        }
        qWarning("testnode did not start: %s", out.constData());
        return false;
    }

    // Asks for an orderly stop on standard input and kills the node only if it is still running
    // after 60 seconds.
    ~TestNodeProcess()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.write("stop\n");
        if (!process.waitForFinished(60000)) {
            qWarning("testnode did not stop");
            process.kill();
            process.waitForFinished();
        }
    }

    unsigned short Port() const { return port.Port(); }

    /** One call; the result, or an object holding "error". */
    QJsonValue Rpc(const QString& method, const QJsonArray& params = QJsonArray())
    {
        // Read afresh for each call; its content is the user and password pair that goes,
        // base64-encoded, into the Basic authorization header.
        QFile cookie(strDir + "/regtest/.cookie");
        if (!cookie.open(QIODevice::ReadOnly)) return QJsonObject{{"error", "no cookie"}};
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/").arg(rpcPort.Port())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Basic " + cookie.readAll().trimmed().toBase64());
        const QJsonObject body{{"id", 1}, {"method", method}, {"params", params}};
        QNetworkReply* reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // A local event loop makes the call synchronous; it ends with the reply or after 60
        // seconds, whichever comes first.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        // A successful answer carries "error": null. After a timeout or an unreadable body the key
        // is absent, which is undefined and not null, so that case also lands here and becomes "no
        // answer".
        if (!answer["error"].isNull()) {
            return QJsonObject{{"error", answer.contains("error") ? answer["error"] : QJsonValue("no answer")}};
        }
        return answer["result"];
    }

private:
    QString strDir;
    // Declared before the process, so held until it has ended.
    test::HeldLoopbackPort rpcPort;
    test::HeldLoopbackPort port;
    /** Where the node dials its outbound peers: nothing listens there. */
    test::HeldLoopbackPort validatorPort;
    QProcess process;
    QNetworkAccessManager manager;
};

// At most the last 6000 bytes, enough to show how a failed run ended without flooding the output.
QByteArray LogTail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "(no log)";
    return file.readAll().right(6000);
}

// Results that are plain strings or numbers are never errors; only an object with an "error" key
// is, which is the form Rpc gives its failures.
bool IsError(const QJsonValue& v) { return v.isObject() && v.toObject().contains("error"); }

} // namespace

// The two wallets are in separate processes, so the payment is checked from both sides: by what
// the sender's window shows and by what the receiver's node reports.
class GuiSendTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    /** Fund the GUI wallet, send 1.5 TVN from the send page, read the
     *  history's top row, and find the payment at the testnode. */
    void sendFromTheSendPage()
    {
        // Declared before the child process, so it is destroyed after it: on an early failure the
        // GUI program goes first and the node it is connected to follows.
        TestNodeProcess testnode;
        QVERIFY(testnode.Start(test::Home() + "/testnode"));
        const QJsonValue payTo = testnode.Rpc("getnewaddress");
        QVERIFY2(payTo.isString(), qPrintable(QJsonDocument(payTo.toObject()).toJson()));

        const QString guiDir = test::Home() + "/gui";
        QVERIFY(QDir().mkpath(guiDir));
        const QString done = test::Home() + "/done";
        const test::HeldLoopbackPort childValidatorPort;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRIN_TEST_PAYTO", payTo.toString());
        env.insert("TAVRIN_TEST_DONE", done);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--child", "guisend", "-datadir=" + guiDir, "-regtest",
                     "-connect=127.0.0.1:" + QString::number(testnode.Port()), "-listen=0", "-dnsseed=0",
                     "-listenonion=0", "-server=0",
                     "-connvalidate=127.0.0.1:" + QString::number(childValidatorPort.Port())});
        QVERIFY(child.waitForStarted());

        // The child's lines by tag, as they come.
        QMap<QString, QStringList> lines;
        // Holds the unfinished end of the output until the rest of its line arrives.
        QByteArray pending;
        QByteArray childLog;
        // Returns at once if the tag has been seen already, and gives up early when the child
        // ends. Lines with other tags are stored on the way, so the checks further down can read
        // them without waiting.
        const auto waitFor = [&](const QString& tag, int nMillis) {
            QElapsedTimer elapsed;
            elapsed.start();
            while (!lines.contains(tag) && elapsed.elapsed() < nMillis && child.state() == QProcess::Running) {
                child.waitForReadyRead(200);
                childLog += child.readAllStandardError();
                pending += child.readAllStandardOutput();
                int nEnd;
                while ((nEnd = pending.indexOf('\n')) >= 0) {
                    const QString line = QString::fromUtf8(pending.left(nEnd));
                    pending.remove(0, nEnd + 1);
                    const int nSpace = line.indexOf(' ');
                    // "yes Yes|3050" is stored as "Yes|3050" under "yes". A line with no space, or
                    // with one at its start, is not the driver's form and is dropped.
                    if (nSpace > 0) lines[line.left(nSpace)] << line.mid(nSpace + 1);
                }
            }
            return lines.contains(tag);
        };

        QVERIFY2(waitFor("address", 120000), childLog.right(4000).constData());
        // 101 blocks leave the first coinbase (50 TVN) spendable.
        const QJsonValue mined =
            testnode.Rpc("testmine", QJsonArray{test::WALLET_FIXTURE_MATURITY, lines["address"][0]});
        QVERIFY2(!IsError(mined), qPrintable(QJsonDocument(mined.toObject()).toJson()));

        // This one wait spans the block download, the balance, the count-down, the sending and the
        // history update, hence the longer limit.
        QVERIFY2(waitFor("row", 180000), childLog.right(4000).constData());
        QVERIFY2(!lines.contains("box"), qPrintable(lines["box"].join("\n")));
        QVERIFY(!lines.contains("error"));

        // The count-down started at three seconds and Yes came after it.
        QCOMPARE(lines["confirm"], QStringList{"Yes (3)|0"});
        const QStringList yes = lines["yes"].value(0).split('|');
        QCOMPARE(yes.value(0), QString("Yes"));
        QVERIFY2(yes.value(1).toInt() >= 2500, qPrintable(lines["yes"].value(0)));

        const QStringList row = lines["row"][0].split('|');
        QCOMPARE(row.size(), 5);
        const CAmount nFee = row[3].toLongLong();
        // The upper bound is 1500000, one hundredth of the payment.
        QVERIFY2(nFee > 0 && nFee < SEND_AMOUNT / 100, qPrintable(row[3]));
        QCOMPARE(row[0], QString("Sent to"));
        // The row shows payment and fee together as a negative amount: with a fee of 10000 it is
        // -150010000.
        QCOMPARE(row[2].toLongLong(), -(SEND_AMOUNT + nFee));
        QString shown = row[1];
        // The shown text may group digits with thin spaces (U+2009); they are removed so it can be
        // compared with a format that has no separators.
        shown.remove(QChar(0x2009)).remove(' ');
        QCOMPARE(shown, TAVRINUnits::format(TAVRINUnits::TVN, -(SEND_AMOUNT + nFee), false,
                                            TAVRINUnits::SeparatorNever));

        // The testnode learns the payment by relay, announced to it after a
        // random wait of 25 s on average: 200 s leave a miss at e^-8.
        const QString txid = row[4];
        QJsonValue tx;
        QElapsedTimer relay;
        relay.start();
        while (true) {
            tx = testnode.Rpc("gettransaction", QJsonArray{txid});
            if (!IsError(tx) || relay.elapsed() > 200000) break;
            // Keeps this program's event loop running between the calls instead of sleeping.
            QTest::qWait(200);
        }
        qInfo("the testnode had the payment after %lld ms", static_cast<long long>(relay.elapsed()));
        // The logs are printed before the check below, which leaves the function when it fails.
        if (IsError(tx)) {
            qWarning("GUI log:\n%s", LogTail(guiDir + "/regtest/debug.log").constData());
            qWarning("testnode log:\n%s", LogTail(test::Home() + "/testnode/regtest/debug.log").constData());
        }
        QVERIFY2(!IsError(tx), qPrintable(QJsonDocument(tx.toObject()).toJson()));
        // JSON gives the amount as a floating-point number of TVN; rounding after the scaling
        // keeps a tiny error from costing a unit, as truncation could.
        QCOMPARE(qRound64(tx["amount"].toDouble() * 1e8), SEND_AMOUNT);
        const QJsonArray details = tx["details"].toArray();
        // One entry only: the change output goes back to the GUI wallet and is not the testnode's.
        QCOMPARE(details.size(), 1);
        QCOMPARE(details[0]["category"].toString(), QString("receive"));
        QCOMPARE(details[0]["address"].toString(), payTo.toString());
        QCOMPARE(qRound64(details[0]["amount"].toDouble() * 1e8), SEND_AMOUNT);

        QFile flag(done);
        // Creating the file is the whole message: the driver tests only that it exists, so it
        // stays empty.
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "guisend") == 0) {
        // The child sees its own name and the arguments after the mode.
        argv[2] = argv[0];
        // Registered before GuiMain creates the application, since pre-routines run during that
        // construction; this puts the driver in place without any change to GuiMain.
        qAddPreRoutine(InstallDriver);
        // With "prog --child guisend -regtest", argc goes from 4 to 2 and GuiMain sees "prog
        // -regtest".
        return GuiMain(argc - 2, argv + 2);
    }
    return test::RunQtTest<GuiSendTests>(argc, argv);
}

#include "guisend_tests.moc"
