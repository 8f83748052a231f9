// The wallet frame and wallet view in a main window on a regtest wallet: the
// empty state, the backup (checked by db5.3_verify) and why one made no copy,
// the progress dialog and the incoming-transaction notices, with a replay of
// held-back notices, and what a backup tells of an encryption whose rewrite
// is pending.
#include "modalhandler.h"
#include "qttest.h"
#include "txwallet.h"
#include "walletfixture.h"

#include "base/args.h"
#include "qt/TAVRINgui.h"
#include "qt/clientmodel.h"
#include "qt/networkstyle.h"
#include "qt/optionsmodel.h"
#include "qt/overviewpage.h"
#include "qt/platformstyle.h"
#include "qt/walletframe.h"
#include "qt/walletmodel.h"
#include "qt/walletview.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const CAmount COIN = PELLARDS_PER_COIN;

// Looks through the application's top-level widgets, hidden ones included, so a dialog counts
// until it is really destroyed. Callers therefore flush pending deletions before they expect zero.
QList<QProgressDialog*> ProgressDialogs()
{
    QList<QProgressDialog*> result;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QProgressDialog* d = qobject_cast<QProgressDialog*>(w)) result << d;
    return result;
}

// Qt Test runs the slots in the order they are declared, and these depend on it: initTestCase
// builds the window, emptyUntilCurrent attaches the client model, adds the wallet and stores the
// view, and the later slots use that view. Running one of them alone, or moving it ahead of
// emptyUntilCurrent, would leave view null.
class WalletFrameTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    std::unique_ptr<const PlatformStyle> style;
    std::unique_ptr<const NetworkStyle> netStyle;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> clientModel;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<TAVRINGUI> window;
    // Both are borrowed: frame is the window's central widget, and view stays null until
    // emptyUntilCurrent selects the wallet. Neither may be used once the window is gone.
    WalletFrame* frame = nullptr;
    WalletView* view = nullptr;
    // Wallets of their own for the backups during an unfinished encryption.
    std::vector<std::unique_ptr<CWallet>> vPendingWallets;
    // Each model points to the wallet of the same index above, so the models must go first.
    // Holding wallets by pointer keeps their addresses valid while the vector grows.
    std::vector<std::unique_ptr<WalletModel>> vPendingModels;

private Q_SLOTS:
    void initTestCase()
    {
        // The node comes first because the wallet model below is built on the wallet that this
        // call loads.
        QVERIFY(fixture.Start(110));
        style.reset(PlatformStyle::instantiate("other"));
        netStyle.reset(NetworkStyle::instantiate("regtest"));
        options = std::make_unique<OptionsModel>(nullptr, true);
        clientModel = std::make_unique<ClientModel>(options.get());
        model = std::make_unique<WalletModel>(style.get(), fixture.Wallet(), options.get());
        // Wallet support is forced on before the window is built, because the cast below expects a
        // WalletFrame as its central widget and gives null for anything else.
        ForceSetArg("-disablewallet", "0");
        window = std::make_unique<TAVRINGUI>(style.get(), netStyle.get());
        frame = qobject_cast<WalletFrame*>(window->centralWidget());
        QVERIFY(frame);
    }

    // Takes things down from the outside in: the window lets go of its wallets and client model
    // while these still exist, then is destroyed; models go before the wallets they point to, and
    // the node stops last because it provides the main wallet. The options and styles stay until
    // the test object itself is destroyed.
    void cleanupTestCase()
    {
        window->removeAllWallets();
        window->setClientModel(nullptr);
        window.reset();
        vPendingModels.clear();
        vPendingWallets.clear();
        model.reset();
        clientModel.reset();
        fixture.Stop();
    }

    // Shows that adding a wallet and selecting it are separate steps. Adding is refused without a
    // client model and for a name already taken, and a successful add still leaves the empty label
    // on show with no current view; only setCurrentWallet brings the view up, on its overview
    // page.
    void emptyUntilCurrent()
    {
        QStackedWidget* stack = frame->findChild<QStackedWidget*>();
        QLabel* empty = qobject_cast<QLabel*>(stack->currentWidget());
        QVERIFY(empty);
        QCOMPARE(empty->text(), QString("No wallet has been loaded."));
        // No client model yet: refused.
        QVERIFY(!window->addWallet("~Default", model.get()));
        window->setClientModel(clientModel.get());
        QVERIFY(window->addWallet("~Default", model.get()));
        QVERIFY(!window->addWallet("~Default", model.get()));
        QVERIFY(!frame->currentWalletView());
        QCOMPARE(stack->currentWidget(), static_cast<QWidget*>(empty));
        window->resize(900, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString shot = QDir::current().absoluteFilePath("walletframe-empty.png");
        // The picture is only an aid for a person looking at the run: a failed save is not
        // reported and does not fail the test.
        if (window->grab().save(shot)) qInfo("screenshot: %s", qPrintable(shot));
        QVERIFY(!window->setCurrentWallet("other"));
        QVERIFY(window->setCurrentWallet("~Default"));
        // Kept for the later slots, which reach the default wallet's view through this member.
        view = frame->currentWalletView();
        QVERIFY(view);
        QCOMPARE(view->currentWidget(), static_cast<QWidget*>(view->findChild<OverviewPage*>()));
    }

    void backup()
    {
        QSignalSpy messages(view, &WalletView::message);
        const QString target = test::Home() + "/backup.dat";
        {
            // The handler has to be in place before backupWallet is called, because that call does
            // not return until its file dialog has been answered.
            test::ModalHandler handler([&](QWidget* w) {
                if (QFileDialog* fd = qobject_cast<QFileDialog*>(w)) {
                    test::AnswerFileDialog(fd, target);
                }
            });
            frame->backupWallet();
        }
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Backup Successful"));
        QCOMPARE(messages[0][1].toString(), QString("The wallet data was successfully saved to %1.").arg(target));
        QCOMPARE(messages[0][2].toUInt(), 0u);
        QProcess verify;
        // Checks the copy with the database's own tool instead of trusting the message. The tool
        // must be installed: if it cannot start, waitForFinished returns false and the test fails.
        verify.start("db5.3_verify", {target});
        QVERIFY(verify.waitForFinished(60000));
        QCOMPARE(verify.exitCode(), 0);

        // No copy: the window's box says why, and nothing lands there.
        const QString bad = test::Home() + "/no such folder/backup.dat";
        const QString own = fixture.Node().NetDataDir() + "/wallet.dat";
        const QString blocks = fixture.Node().NetDataDir() + "/blocks/backup.dat";
        // One case for each kind of refusal: a folder that does not exist, the wallet file itself,
        // and a path inside the node's blocks folder. The first takes its reason from strerror, so
        // that the expected text follows the platform's wording.
        const struct {
            QString target;
            QString reason;
        } refusals[] = {
            {bad, QString("The copy to \"%1\" could not be written: %2.").arg(bad, std::strerror(ENOENT))},
            {own, QString("The destination \"%1\" is the wallet file itself.").arg(own)},
            {blocks, QString("The destination \"%1\" lies among the node's own files and folders, which the node "
                             "overwrites or deletes.")
                         .arg(blocks)},
        };
        for (const auto& r : refusals) {
            qInfo("%s", qPrintable(r.target));
            // The spy keeps the messages of the earlier backups, so each case is measured against
            // the count before it: 1 after the good backup, then 2, 3 and 4.
            const int nBefore = messages.size();
            QStringList shown;
            {
                // The window shows the error as a modal box.
                test::ModalHandler handler([&](QWidget* w) {
                    if (QFileDialog* fd = qobject_cast<QFileDialog*>(w)) {
                        // The wallet file is there: no question before the answer.
                        fd->setOption(QFileDialog::DontConfirmOverwrite);
                        test::AnswerFileDialog(fd, r.target);
                    } else if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                        shown << box->text();
                        // The box is modal, so without this click backupWallet would not return.
                        // Its text is stored first and compared below as a list of one, which also
                        // proves that exactly one box appeared.
                        box->button(QMessageBox::Ok)->click();
                    }
                });
                frame->backupWallet();
            }
            // Both values go into a single arg call, so a percent sign and digit inside the path
            // would not be taken for the second placeholder.
            const QString text =
                QString("There was an error trying to save the wallet data to %1.\n\n%2").arg(r.target, r.reason);
            QCOMPARE(messages.size(), nBefore + 1);
            QCOMPARE(messages.last()[0].toString(), QString("Backup Failed"));
            QCOMPARE(messages.last()[1].toString(), text);
            QCOMPARE(messages.last()[2].toUInt(), 0x10000402u);
            QCOMPARE(shown, QStringList{text});
        }
        // Only these two are checked for absence; the third target is the live wallet file, which
        // has to exist.
        QVERIFY(!QFileInfo::exists(bad));
        QVERIFY(!QFileInfo::exists(blocks));
    }

    // Follows the dialog through its life: 0 opens it, a value between only moves it, and 100
    // closes it.
    void progressDialog()
    {
        QCOMPARE(ProgressDialogs().size(), 0);
        view->showProgress("Rescanning...", 0);
        view->showProgress("Rescanning...", 40);
        QCOMPARE(ProgressDialogs().size(), 1);
        QCOMPARE(ProgressDialogs()[0]->value(), 40);
        view->showProgress("Rescanning...", 100);
        // The closed dialog is deleted through a posted event, and no event loop runs here to
        // deliver it. Sending such events by hand lets the count below reach zero.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(ProgressDialogs().size(), 0);
        // Progress without a start of 0 must not open a dialog, so a late 40 after the 100 leaves
        // the count at zero.
        view->showProgress("Rescanning...", 40);
        QCOMPARE(ProgressDialogs().size(), 0);

        // A second start reuses the open dialog: none is left behind.
        view->showProgress("First", 0);
        view->showProgress("Second", 0);
        QCOMPARE(ProgressDialogs().size(), 1);
        QCOMPARE(ProgressDialogs()[0]->labelText(), QString("Second"));
        QCOMPARE(ProgressDialogs()[0]->value(), 0);
        view->showProgress("Second", 100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(ProgressDialogs().size(), 0);
    }

    void incomingTransactions()
    {
        // Checked first, so that a notice missing below cannot be put down to a node that is still
        // downloading the chain.
        QVERIFY(!clientModel->inInitialBlockDownload());
        // The spy can store an argument only if its type name is registered, so this has to come
        // before the spy is made.
        qRegisterMetaType<CAmount>("CAmount");
        QSignalSpy notices(view, &WalletView::incomingTransaction);
        test::TxWallet w(*fixture.Wallet());
        const CScript own = w.NewKeyScript();
        CWallet* wallet = fixture.Wallet();
        // Fires the wallet's own signal for a transaction already added, as for a new one. The
        // notice reaches the view later, through the event loop, which is why the checks wait for
        // it.
        const auto announce = [&](const CWalletTx& wtx) {
            wallet->NotifyTransactionChanged(wallet, wtx.GetHash(), CT_NEW);
        };

        CWalletTx& receipt = w.Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(2 * COIN, own)}), 1);
        announce(receipt);
        QVERIFY(test::WaitFor([&] { return notices.size() == 1; }, 5000));
        QCOMPARE(notices[0][2].value<CAmount>(), 2 * COIN);
        QCOMPARE(notices[0][1].toInt(), options->getDisplayUnit());

        // A payment: negative.
        CWalletTx& payment =
            w.Add(test::MakeTx({COutPoint(receipt.GetHash(), 0)}, {CTxOut(COIN, test::TxWallet::ForeignScript())}), 1);
        // The payment spends the whole 2 COIN receipt, sends 1 COIN to a foreign script and has no
        // change output, so the other 1 COIN is fee and the wallet's net change is -2 COIN.
        announce(payment);
        QVERIFY(test::WaitFor([&] { return notices.size() == 2; }, 5000));
        QCOMPARE(notices[1][2].value<CAmount>(), -2 * COIN);

        // Twelve held back during a rescan: only the last ten are announced.
        wallet->ShowProgress("Rescanning...", 0);
        // The amounts run from COIN + 0 to COIN + 11, so each notice shows which transaction it
        // came from. The last ten are i = 2 to 11; after the two notices above, index 2 must hold
        // COIN + 2, the last one COIN + 11, and the total is 2 + 10 = 12.
        for (int i = 0; i < 12; ++i)
            announce(w.Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN + i, own)}), 1));
        wallet->ShowProgress("Rescanning...", 100);
        QTest::qWait(500);
        QVERIFY(test::WaitFor([&] { return notices.size() >= 12; }, 5000));
        // The wait above ends as soon as twelve have arrived; this pause gives surplus notices
        // time to show up, so that the exact count afterwards means something.
        QTest::qWait(200);
        QCOMPARE(notices.size(), 12);
        QCOMPARE(notices[2][2].value<CAmount>(), COIN + 2);
        QCOMPARE(notices.last()[2].value<CAmount>(), COIN + 11);
    }

    /** A backup while an encryption's rewrite is pending (the file's rewrite
     *  refused, as on a full disk) tells what became of the encryption: the
     *  rewrite refused again, that no backup was made while plain keys may
     *  remain; the rewrite done, that the encryption is now finished,
     *  whether the copy then was made or not (a folder that does not exist).
     *  The window runs on. Each case on an encrypted wallet of its own. */
    void backupDuringAnUnfinishedEncryption()
    {
        const QString unfinished =
            "No backup was made: the wallet's encryption is unfinished, its file could not be rewritten (is the disk "
            "full?) and may still hold old unencrypted keys. Free some disk space, then call encryptwallet again with "
            "the same passphrase, or restart the node, to finish the encryption; a backup with room finishes it too.";
        // Keeps its %1 open, so joined to the error text below it makes a string with two of them.
        // QString::arg replaces every occurrence of the lowest marker, so the single arg(target)
        // in the check fills both.
        const QString finishedNotCopied =
            QString("No backup was made. The copy to \"%1\" could not be written: ") + std::strerror(ENOENT) +
            ". But the wallet's encryption is now finished: its file was rewritten and holds no old unencrypted keys.";
        const QString finishedCopied = "The wallet's encryption is now finished: its file was rewritten before the "
                                       "copy, and neither holds old unencrypted keys.";
        const QString error = "There was an error trying to save the wallet data to %1.\n\n";
        const QString saved = "The wallet data was successfully saved to %1.\n\n";
        const struct {
            const char* name;
            bool fRewriteRefused;
            const char* target;
            QString title;
            QString text;
            unsigned int style;
        } cases[] = {
            {"rewrite refused", true, "/refused.dat", "Backup Failed", error + unfinished, 0x10000402u},
            {"rewrite done, no folder for the copy", false, "/no such folder/backup.dat", "Backup Failed",
             error + finishedNotCopied, 0x10000402u},
            {"rewrite done, copy made", false, "/finished.dat", "Backup Successful", saved + finishedCopied, 0u},
        };
        for (const auto& c : cases) {
            qInfo("%s", c.name);
            // The number of wallets so far makes the name unique: pending0.dat, pending1.dat,
            // pending2.dat. No case meets a file that an earlier one encrypted.
            const std::string strName = "pending" + std::to_string(vPendingWallets.size()) + ".dat";
            vPendingWallets.push_back(std::make_unique<CWallet>(strName));
            CWallet* wallet = vPendingWallets.back().get();
            bool fFirstRun = false;
            QCOMPARE(wallet->LoadWallet(fFirstRun), LOAD_OK);
            {
                LOCK(wallet->cs_wallet);
                // The wallet gets its keys before it is encrypted, so that the file has
                // unencrypted keys for the rewrite to remove.
                wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
                QVERIFY(wallet->TopUpKeyPool());
            }
            // Refuses only the operation named "rewrite" and lets other writes through, so the
            // encryption itself succeeds and just its last step stays pending. The hook is global
            // and acts on every wallet until it is reset.
            g_dbWriteFailureHook = [](const char* pszOperation, const CDataStream&) {
                return std::strcmp(pszOperation, "rewrite") == 0;
            };
            QCOMPARE(wallet->EncryptWalletWithResult(SecureString("phrase")),
                     CWallet::EncryptionResult::REWRITE_PENDING);
            // In the first case the hook stays, and the backup's own attempt at the rewrite is
            // refused again; in the other two it is lifted, and the backup can finish the
            // encryption.
            if (!c.fRewriteRefused) g_dbWriteFailureHook = nullptr;

            vPendingModels.push_back(std::make_unique<WalletModel>(style.get(), wallet, options.get()));
            const QString name = QString::fromStdString(strName);
            QVERIFY(window->addWallet(name, vPendingModels.back().get()));
            QVERIFY(window->setCurrentWallet(name));
            // The spy watches the view just made current, which belongs to this case's wallet
            // alone, so the expected count is 1 each time.
            QSignalSpy messages(frame->currentWalletView(), &WalletView::message);
            const QString target = test::Home() + c.target;
            {
                test::ModalHandler handler([&](QWidget* w) {
                    if (QFileDialog* fd = qobject_cast<QFileDialog*>(w)) {
                        test::AnswerFileDialog(fd, target);
                    } else if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                        box->button(QMessageBox::Ok)->click();
                    }
                });
                frame->backupWallet();
            }
            // Reset before the checks: a failed one returns from the slot at once and would
            // otherwise leave rewrites refused during the teardown.
            g_dbWriteFailureHook = nullptr;
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0][0].toString(), c.title);
            QCOMPARE(messages[0][1].toString(), c.text.arg(target));
            QCOMPARE(messages[0][2].toUInt(), c.style);
            // A style of 0 marks the one case that succeeds, so the file must exist there and in
            // neither of the others.
            QCOMPARE(QFileInfo::exists(target), c.style == 0u);
            // Still pending only where the rewrite was refused. The middle case matters most: its
            // copy fails, yet the encryption is finished.
            QCOMPARE(wallet->IsEncryptionRewritePending(), c.fRewriteRefused);
            QVERIFY(!ShutdownRequested());
        }
        // Makes the fixture's wallet current again, as it was before this slot.
        QVERIFY(window->setCurrentWallet("~Default"));
    }
};

} // namespace

// The class uses Q_OBJECT inside a source file, so its moc output is included below, after the
// full definition that it needs.
TAVRIN_QTEST_MAIN(WalletFrameTests)
#include "walletframe_tests.moc"
