// The passphrase dialog on a regtest wallet: titles, the OK button, the
// length limit, the Caps Lock guess, and each mode's outcome with its message
// boxes, which a timer answers. Encryption is real: the wallet file is copied
// and reopened; a first encryption the file refuses tells the wallet's reason,
// a second's rewrite is refused, and a third, with the same passphrase,
// finishes it.
#include "qttest.h"
#include "walletfixture.h"

#include "qt/askpassphrasedialog.h"
#include "qt/walletmodel.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Drives AskPassphraseDialog over one wallet and one model that the test slots share. Qt Test runs
// the slots in the order they are declared, and the later ones start from the wallet state the
// earlier ones leave, so order and passphrases belong together. A test fills the dialog's fields
// and accepts it; the message boxes this opens block in nested event loops, where BoxAnswerer's
// timer records and answers them, so the checks read the finished list once the call returns.
// Failed writes come from a global database hook, set just around the accept call and then
// cleared.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

/** Answers every message box that opens while it lives, in order, with the
 *  given buttons (OK once they run out), and records them. */
class BoxAnswerer
{
public:
    // The timer's lambda holds this, so the object has to stay where it was built; the QTimer
    // member already rules out copies. Destroying the object ends the polling with it.
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {}) : vAnswers(answers)
    {
        // A modal box blocks its caller but runs an event loop of its own, so this poll still
        // fires while the box is open and can close it from inside.
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                QMessageBox* box = qobject_cast<QMessageBox*>(w);
                // A box may still be listed and visible at a later tick after its click. The
                // property marks it as done, so that it is not recorded twice and does not use up
                // a second answer; on a new box the property is unset and reads as false.
                if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
                box->setProperty("answered", true);
                boxes << Box{box->windowTitle(), box->text(), box->icon()};
                // Given {Yes}, the first box gets Yes and the list is then empty, so a second box
                // gets OK.
                const QMessageBox::StandardButton answer = vAnswers.isEmpty() ? QMessageBox::Ok : vAnswers.takeFirst();
                QAbstractButton* button = box->button(answer);
                // A box without the wanted button is rejected instead, since leaving it open would
                // block the test for good.
                if (button) button->click(); else box->reject();
            }
        });
        timer.start();
    }
    // Boxes in the order they opened. Tests compare the size before they index: a failed QCOMPARE
    // leaves the test function, so a missing box is reported and not read out of range.
    QList<Box> boxes;

private:
    // Answers not yet given; each answered box takes one from the front.
    QList<QMessageBox::StandardButton> vAnswers;
    QTimer timer;
};

// The wallet starts unencrypted and stays so through a mismatch, a cancel and a refused write. It
// then becomes encrypted with its rewrite pending, finishes that under "secret phrase", and ends
// under "new one". A new test that changes this state has to restore it or be placed with the
// order in mind.
class PassphraseTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Points at the fixture's wallet, so it has to go before the fixture stops.
    std::unique_ptr<WalletModel> model;

    // Finds a field by its object name, passEdit1 to passEdit3. Field 1 takes the current
    // passphrase, 2 and 3 the new one and its repeat. An unknown number gives null, which the
    // callers would dereference.
    static QLineEdit* Edit(QDialog& d, int n) { return d.findChild<QLineEdit*>(QString("passEdit%1").arg(n)); }
    // Asks for the standard button rather than its label, so the lookup doesn't depend on the
    // button's text.
    static QPushButton* Ok(QDialog& d) { return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }
    static QString Caps(QDialog& d) { return d.findChild<QLabel*>("capsLabel")->text(); }
    /** Shows d on the model with the two new passphrases typed in. */
    void ShowWithNew(AskPassphraseDialog& d, const QString& strNew1, const QString& strNew2)
    {
        // The model goes in first, because without one the dialog ignores OK.
        d.setModel(model.get());
        d.show();
        Edit(d, 2)->setText(strNew1);
        Edit(d, 3)->setText(strNew2);
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test; if a check in it fails, the tests are not
    // run.
    void initTestCase()
    {
        QVERIFY(fixture.Start(0));
        model = std::make_unique<WalletModel>(nullptr, fixture.Wallet(), nullptr);
    }

    // Runs once after the last test, so the log it reads covers the passphrases of the whole run.
    void cleanupTestCase()
    {
        // Drops the model while the wallet it points at still exists; Stop comes last.
        model.reset();
        // No passphrase of the run reached the node's log.
        const QByteArray log = fixture.Node().DebugLog();
        // An empty log would pass the search below without proving anything.
        QVERIFY(!log.isEmpty());
        for (const char* secret : {"secret phrase", "new one", "new two", "not it", "unsaved phrase"}) QVERIFY(!log.contains(secret));
        fixture.Stop();
    }

    void titlesAndFields()
    {
        // One row per mode: the expected title and which of the three fields shows.
        struct Case {
            AskPassphraseDialog::Mode mode;
            const char* title;
            bool f1, f2, f3;
        };
        const Case cases[] = {{AskPassphraseDialog::Encrypt, "Encrypt Wallet", false, true, true},
                              {AskPassphraseDialog::Unlock, "Unlock Wallet", true, false, false},
                              {AskPassphraseDialog::ChangePassphrase, "Change Passphrase", true, true, true},
                              {AskPassphraseDialog::Decrypt, "Decrypt wallet", true, false, false}};
        for (const Case& c : cases) {
            AskPassphraseDialog d(c.mode, nullptr);
            QCOMPARE(d.windowTitle(), QString(c.title));
            // The dialog is never shown here, so isVisible() would be false for each field.
            // isVisibleTo asks whether the field would show if the dialog did.
            QCOMPARE(Edit(d, 1)->isVisibleTo(&d), c.f1);
            QCOMPARE(Edit(d, 2)->isVisibleTo(&d), c.f2);
            QCOMPARE(Edit(d, 3)->isVisibleTo(&d), c.f3);
            QCOMPARE(Edit(d, 1)->echoMode(), QLineEdit::Password);
            // The fields start empty, so there is nothing to accept yet in any of the four modes.
            QVERIFY(!Ok(d)->isEnabled());
            QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        }
    }

    // Supplies the rows for okButton, which runs once for each. Column names and types have to
    // match the QFETCH lines there.
    void okButton_data()
    {
        // The mode travels as an int, which needs no metatype registration, and is cast back in
        // okButton.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("p1");
        QTest::addColumn<QString>("p2");
        QTest::addColumn<QString>("p3");
        QTest::addColumn<bool>("fEnabled");
        // "a" and "b" differ and OK is still enabled: the button asks only that the needed fields
        // are filled. The mismatch is reported on accept, as encryptMismatchAndCancel shows.
        QTest::newRow("encrypt: both new") << int(AskPassphraseDialog::Encrypt) << "" << "a" << "b" << true;
        // The "x" sits in the field this mode hides, so it doesn't make up for the missing repeat.
        QTest::newRow("encrypt: one new") << int(AskPassphraseDialog::Encrypt) << "x" << "a" << "" << false;
        QTest::newRow("unlock: first") << int(AskPassphraseDialog::Unlock) << "x" << "" << "" << true;
        // The reverse case: text in the two hidden fields doesn't enable OK while the visible one
        // is empty.
        QTest::newRow("unlock: others only") << int(AskPassphraseDialog::Unlock) << "" << "a" << "b" << false;
        QTest::newRow("decrypt: first") << int(AskPassphraseDialog::Decrypt) << "x" << "" << "" << true;
        QTest::newRow("change: all") << int(AskPassphraseDialog::ChangePassphrase) << "x" << "a" << "b" << true;
        QTest::newRow("change: no repeat") << int(AskPassphraseDialog::ChangePassphrase) << "x" << "a" << "" << false;
    }

    void okButton()
    {
        QFETCH(int, mode);
        QFETCH(QString, p1);
        QFETCH(QString, p2);
        QFETCH(QString, p3);
        QFETCH(bool, fEnabled);
        AskPassphraseDialog d(AskPassphraseDialog::Mode(mode), nullptr);
        // setText emits textChanged just as typing does, so the button follows without the dialog
        // being shown.
        Edit(d, 1)->setText(p1);
        Edit(d, 2)->setText(p2);
        Edit(d, 3)->setText(p3);
        QCOMPARE(Ok(d)->isEnabled(), fEnabled);
    }

    void lengthLimitAndNoModel()
    {
        AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
        d.show();
        // One key more than the field takes: of 1025 letters the last is dropped and 1024 remain.
        QTest::keyClicks(Edit(d, 1), QString(1025, QChar('k')));
        QCOMPARE(Edit(d, 1)->text().size(), 1024);
        // Without a model OK does nothing: no box, the text stays.
        BoxAnswerer answerer;
        Ok(d)->click();
        // Ten periods of the 5 ms poll, enough for a box to be noticed if one had opened.
        QTest::qWait(50);
        QVERIFY(answerer.boxes.isEmpty());
        QCOMPARE(Edit(d, 1)->text().size(), 1024);
        QVERIFY(d.isVisible());
    }

    // The dialog infers Caps Lock from a mismatch between a letter's case and the Shift key. Shift
    // with a lower-case letter, or a capital without Shift, means it is on; the matching pairs
    // mean it is off.
    void capsLockGuess()
    {
        AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
        d.show();
        QLineEdit* edit = Edit(d, 1);
        const QString warning = "Warning: The Caps Lock key is on!";
        // The steps share one dialog, so a label carries over from step to step. The digit says
        // nothing about case and is expected to keep the warning that the step before it raised.
        struct Step {
            const char* name;
            int key;
            Qt::KeyboardModifiers modifiers;
            QString text;
            QString label;
        };
        const Step steps[] = {
            {"Shift+a warns", Qt::Key_A, Qt::ShiftModifier, "a", warning},
            {"a digit leaves it", Qt::Key_1, Qt::NoModifier, "1", warning},
            {"Shift+A clears", Qt::Key_A, Qt::ShiftModifier, "A", ""},
            {"A without Shift warns", Qt::Key_A, Qt::NoModifier, "A", warning},
            {"e acute clears", Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"), ""},
        };
        for (const Step& s : steps) {
            // Key, modifiers and text are given separately, which allows pairs such as Shift with
            // "a" that a keyboard produces only under Caps Lock. sendEvent delivers at once, so
            // the label can be checked right after.
            QKeyEvent press(QEvent::KeyPress, s.key, s.modifiers, s.text);
            QApplication::sendEvent(edit, &press);
            QVERIFY2(Caps(d) == s.label, s.name);
        }
        // Caps Lock reaching the dialog inverts the flag.
        QKeyEvent caps(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
        // The last step cleared the label, so the first press turns the warning on and the second
        // turns it off again.
        QApplication::sendEvent(&d, &caps);
        QCOMPARE(Caps(d), warning);
        QApplication::sendEvent(&d, &caps);
        QCOMPARE(Caps(d), QString());
        // mkpath also succeeds when the folder already exists.
        QVERIFY(QDir().mkpath(QDir::currentPath()));
        edit->setFocus();
        QKeyEvent shiftA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "a");
        // The second Caps Lock press cleared the warning, so it is raised once more for the
        // picture.
        QApplication::sendEvent(edit, &shiftA);
        const QString path = QDir::currentPath() + "/passphrase-unlock-capslock.png";
        QVERIFY(d.grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

    void encryptMismatchAndCancel()
    {
        {
            AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
            d.setModel(model.get());
            d.show();
            const QString path = QDir::currentPath() + "/passphrase-encrypt.png";
            QVERIFY(d.grab().save(path));
            qInfo("screenshot: %s", qPrintable(path));
            Edit(d, 2)->setText("one");
            Edit(d, 3)->setText("two");
            // Yes for the confirmation; the error box that follows gets the default OK.
            BoxAnswerer answerer({QMessageBox::Yes});
            // Calling accept directly returns once both boxes are closed. The confirmation comes
            // first, and the two passphrases are found to differ only after it.
            d.accept();
            QCOMPARE(answerer.boxes.size(), 2);
            QCOMPARE(answerer.boxes[0].title, QString("Confirm Wallet Encryption"));
            QVERIFY(answerer.boxes[0].text.contains("Are you sure you wish to encrypt your wallet?"));
            QCOMPARE(answerer.boxes[1].title, QString("Wallet encryption failed"));
            QCOMPARE(answerer.boxes[1].text, QString("The supplied passphrases do not match."));
            QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
            // A mismatch keeps the dialog open for another try, but with wiped fields, which in
            // turn disables OK.
            QVERIFY(d.isVisible());
            QVERIFY(Edit(d, 2)->text().isEmpty());
            QVERIFY(!Ok(d)->isEnabled());
        }
        {
            AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
            ShowWithNew(d, "pw", "pw");
            // Refusing the confirmation ends the dialog as rejected, with no second box, and wipes
            // the fields here too.
            BoxAnswerer answerer({QMessageBox::Cancel});
            d.accept();
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QVERIFY(!d.isVisible());
            QVERIFY(Edit(d, 2)->text().isEmpty());
        }
        // Neither path may touch the wallet; the next tests need it unencrypted.
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Unencrypted);
    }

    void encryptRefusedByTheFileTellsTheWalletsReason()
    {
        AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
        ShowWithNew(d, "secret phrase", "secret phrase");
        BoxAnswerer answerer({QMessageBox::Yes});
        // The wallet file takes no record, as on a full disk.
        g_dbWriteFailureHook = [](const char* pszOperation, const CDataStream&) {
            // Matches by operation name alone, so each record write is refused, whatever its key.
            return std::strcmp(pszOperation, "write") == 0;
        };
        d.accept();
        // Cleared before the checks, because a failing QCOMPARE returns at once and would leave
        // the hook set for the tests that follow.
        g_dbWriteFailureHook = nullptr;
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes[1].title, QString("Wallet encryption failed"));
        QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[1].text,
                 QString("Error: The wallet could not be encrypted: its file could not be written (is the disk "
                         "full?). The wallet stays unencrypted; free some disk space and try again."));
        // Unlike a mismatch, this failure closes the dialog with the accepted result, so the
        // status below is what tells that nothing was encrypted.
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Unencrypted);
    }

    void encryptWhoseRewriteFailsSaysTheWalletIsEncrypted()
    {
        AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
        ShowWithNew(d, "secret phrase", "secret phrase");
        BoxAnswerer answerer({QMessageBox::Yes});
        // The file's rewrite is refused, as on a full disk.
        g_dbWriteFailureHook = [](const char* pszOperation, const CDataStream&) {
            // Record writes pass this time and only the rewrite step is refused. The keys
            // therefore end up encrypted while the file still awaits its rewrite.
            return std::strcmp(pszOperation, "rewrite") == 0;
        };
        d.accept();
        g_dbWriteFailureHook = nullptr;
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes[1].title, QString("Wallet encryption unfinished"));
        QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[1].text,
                 QString("<qt>Your wallet is now encrypted with this passphrase: keep it, the wallet cannot be opened "
                         "without it.<br><br>But the wallet file could not be rewritten (is the disk full?), so old "
                         "unencrypted keys may remain in it until the rewrite succeeds. Free some disk space, then "
                         "restart TAVRIN Core (the rewrite is tried again at each start), or call encryptwallet again "
                         "with the same passphrase in the debug console.</qt>"));
        // Not closing: the same passphrase finishes the rewrite (below).
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Locked rather than Unencrypted: the encryption itself took hold despite the error box.
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        // The next two tests start from this pending rewrite.
        QVERIFY(fixture.Wallet()->IsEncryptionRewritePending());
    }

    void anotherPassphraseForThePendingRewriteFailsWithoutAReason()
    {
        AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
        // The wallet is already encrypted with "secret phrase", so this one cannot finish the job.
        ShowWithNew(d, "not it", "not it");
        BoxAnswerer answerer({QMessageBox::Yes});
        d.accept();
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes[1].title, QString("Wallet encryption failed"));
        QCOMPARE(answerer.boxes[1].text,
                 QString("Wallet encryption failed due to an internal error. Your wallet was not encrypted."));
        // The refused attempt leaves the rewrite pending, so the right passphrase can still
        // complete it in the next test.
        QVERIFY(fixture.Wallet()->IsEncryptionRewritePending());
    }

    void encryptQuitsAndTheFileIsEncrypted()
    {
        // A salvage's saved original and a log kept aside, which the message
        // names as the encryption's answer does.
        const QString strSaved = fixture.Node().NetDataDir() + "/wallet.1700000000.bak";
        const QString strLogAside = fixture.Node().NetDataDir() + "/database.1700000000.bak";
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the statement.
        QVERIFY(QFile(strSaved).open(QIODevice::WriteOnly));
        QVERIFY(QDir().mkpath(strLogAside));
        AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
        ShowWithNew(d, "secret phrase", "secret phrase");
        BoxAnswerer answerer({QMessageBox::Yes});
        // The test runs outside any event loop, so it starts one for the dialog's quit to end.
        QEventLoop loop;
        bool fTimedOut = false;
        // Queued so that the click happens inside loop.exec(); a quit sent before the loop runs
        // would have nothing to stop.
        QTimer::singleShot(0, &d, [&] { Ok(d)->click(); });
        // Ends the loop with code 1 after a minute if no quit comes, so a hang shows up as a
        // failure; the quit itself gives code 0.
        QTimer::singleShot(60000, &loop, [&] {
            fTimedOut = true;
            loop.exit(1);
        });
        // The encryption's end quits the running event loop.
        QCOMPARE(loop.exec(), 0);
        QVERIFY(!fTimedOut);
        // Let later event loops run again: a main loop started and ended
        // clears the application's quit request.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes[1].title, QString("Wallet Encrypted"));
        QCOMPARE(answerer.boxes[1].icon, QMessageBox::Critical);
        QVERIFY(answerer.boxes[1].text.startsWith("<qt>TAVRIN Core will close now"));
        // The message is rich text, so the quotes around the paths are expected in their escaped
        // form.
        QVERIFY(answerer.boxes[1].text.contains("Unencrypted keys remain in &quot;" + strSaved + "&quot;"));
        QVERIFY(answerer.boxes[1].text.contains("Old unencrypted keys may remain in &quot;" + strLogAside + "&quot;"));
        // The two planted paths go again, so that they don't stay in the data folder the later
        // tests use. The second one is a folder and needs the recursive call.
        QVERIFY(QFile::remove(strSaved));
        QVERIFY(QDir(strLogAside).removeRecursively());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);

        // A copy of the file, opened afresh, is encrypted and opens with the passphrase.
        CWallet* wallet = fixture.Wallet();
        QVERIFY(wallet->BackupWallet((fixture.Node().NetDataDir() + "/copy.dat").toStdString()));
        // A separate wallet object that knows only what is on disk, so the checks below speak for
        // the file and not for the state the running wallet holds in memory.
        CWallet copy("copy.dat");
        bool fFirstRun = false;
        QCOMPARE(int(copy.LoadWallet(fFirstRun)), int(LOAD_OK));
        QVERIFY(copy.IsCrypted());
        QVERIFY(copy.IsLocked());
        // The wrong passphrase is tried first, while the copy is still locked, so the refusal
        // counts.
        QVERIFY(!copy.Unlock("wrong"));
        QVERIFY(copy.Unlock("secret phrase"));
    }

    void unlockDecryptAndChange()
    {
        {
            AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
            d.setModel(model.get());
            d.show();
            Edit(d, 1)->setText("wrong");
            BoxAnswerer answerer;
            // A wrong passphrase opens one box and keeps the dialog, which the second half then
            // uses for the right one.
            d.accept();
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(answerer.boxes[0].title, QString("Wallet Unlock Failed"));
            QCOMPARE(answerer.boxes[0].text, QString("The passphrase entered for the wallet decryption was incorrect."));
            QVERIFY(d.isVisible());
            QVERIFY(Edit(d, 1)->text().isEmpty());
            QVERIFY(!Ok(d)->isEnabled());
            QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);

            Edit(d, 1)->setText("secret phrase");
            d.accept();
            // Still one box: a successful unlock closes the dialog without a message.
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(model->getEncryptionStatus(), WalletModel::Unlocked);
        }
        {
            AskPassphraseDialog d(AskPassphraseDialog::Decrypt, nullptr);
            d.setModel(model.get());
            d.show();
            Edit(d, 1)->setText("secret phrase");
            BoxAnswerer answerer;
            // Refused even though the passphrase is right and the wallet was unlocked just before.
            d.accept();
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(answerer.boxes[0].title, QString("Wallet decryption failed"));
            QCOMPARE(answerer.boxes[0].text, QString("Decrypting the wallet is not supported."));
            QVERIFY(d.isVisible());
            QVERIFY(fixture.Wallet()->IsCrypted());
        }
        {
            // Three tries in one dialog, one box each: a mismatch, a wrong old passphrase, then
            // success. The fields are filled anew each time because a failed try wipes them.
            AskPassphraseDialog d(AskPassphraseDialog::ChangePassphrase, nullptr);
            d.setModel(model.get());
            d.show();
            BoxAnswerer answerer;
            Edit(d, 1)->setText("secret phrase");
            Edit(d, 2)->setText("new one");
            Edit(d, 3)->setText("new two");
            d.accept();
            Edit(d, 1)->setText("not it");
            Edit(d, 2)->setText("new one");
            Edit(d, 3)->setText("new one");
            d.accept();
            Edit(d, 1)->setText("secret phrase");
            Edit(d, 2)->setText("new one");
            Edit(d, 3)->setText("new one");
            d.accept();
            QCOMPARE(answerer.boxes.size(), 3);
            QCOMPARE(answerer.boxes[0].text, QString("The supplied passphrases do not match."));
            QCOMPARE(answerer.boxes[1].text, QString("The passphrase entered for the wallet decryption was incorrect."));
            QCOMPARE(answerer.boxes[1].title, QString("Wallet encryption failed"));
            QCOMPARE(answerer.boxes[2].title, QString("Wallet Encrypted"));
            QCOMPARE(answerer.boxes[2].text, QString("Wallet passphrase was successfully changed."));
            QCOMPARE(answerer.boxes[2].icon, QMessageBox::Information);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            // The change leaves the wallet locked, although the first block had unlocked it.
            QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
            // Proves that the new passphrase opens the wallet, then locks it again, as the next
            // test expects.
            QVERIFY(model->setWalletLocked(false, "new one"));
            QVERIFY(model->setWalletLocked(true));
        }
    }

    void changeWhoseWriteFailsKeepsTheOldPassphrase()
    {
        AskPassphraseDialog d(AskPassphraseDialog::ChangePassphrase, nullptr);
        d.setModel(model.get());
        d.show();
        BoxAnswerer answerer;
        // The current passphrase since unlockDecryptAndChange.
        Edit(d, 1)->setText("new one");
        Edit(d, 2)->setText("unsaved phrase");
        Edit(d, 3)->setText("unsaved phrase");
        // The re-encrypted master key cannot be written, as on a full disk.
        g_dbWriteFailureHook = [](const char* pszOperation, const CDataStream& ssKey) {
            // A record's key begins with its type as a serialized string: a length byte of 4, then
            // "mkey", five bytes in all. More bytes have to follow, hence the size above 5. Other
            // records are still written.
            return std::strcmp(pszOperation, "write") == 0 && ssKey.size() > 5 &&
                   std::string(ssKey.begin(), ssKey.begin() + 5) == std::string("\x04mkey");
        };
        d.accept();
        g_dbWriteFailureHook = nullptr;
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes[0].title, QString("Wallet encryption failed"));
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[0].text, QString("The new passphrase could not be saved (is the disk full?); the "
                                                 "old passphrase still applies."));
        // Open for a try once there is room, the fields wiped.
        QVERIFY(d.isVisible());
        QVERIFY(Edit(d, 1)->text().isEmpty());
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        // The new passphrase must not work in memory either. Otherwise the running wallet would
        // accept one that its file doesn't know, and the old one would be needed after a restart.
        QVERIFY(!model->setWalletLocked(false, "unsaved phrase"));
        QVERIFY(model->setWalletLocked(false, "new one"));
        QVERIFY(model->setWalletLocked(true));
    }

    void destructionWipesTheFields()
    {
        // On the heap, so that reset() picks the moment of destruction while the list of seen
        // texts is still alive.
        auto d = std::make_unique<AskPassphraseDialog>(AskPassphraseDialog::ChangePassphrase, nullptr);
        QLineEdit* edit = Edit(*d, 2);
        edit->setText("left behind");
        QStringList seen;
        connect(edit, &QLineEdit::textChanged, [&](const QString& t) { seen << t; });
        d.reset();
        // "left behind" has 11 characters, so the field first turns into 11 blanks, overwriting
        // the text at its full length, and is then emptied.
        QCOMPARE(seen, QStringList({QString(11, QChar(' ')), QString()}));
    }
};

} // namespace

// The class has Q_OBJECT inside a .cpp file, so its moc output is included after it.
TAVRIN_QTEST_MAIN(PassphraseTests)
#include "passphrase_tests.moc"
