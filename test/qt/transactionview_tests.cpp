// The history page on the funded wallet of a running node: the date periods
// with a replaced "today", the minimum amount, the menu items for outside
// transaction pages, the CSV export read back by python3's csv module,
// abandoning from the context menu (and its failure on a file the disk
// refuses), Ctrl+C, and the details window. Pictures
// of the page and the details window are saved in the build folder as
// history.png and txdetails.png.
#include "modalhandler.h"
#include "qttest.h"
#include "txwallet.h"
#include "walletfixture.h"

#include "support/file_limit.h"

#include "qt/TAVRINunits.h"
#include "qt/editaddressdialog.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/transactiondescdialog.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/transactionview.h"
#include "qt/walletmodel.h"
#include "validation/ui_interface.h"
#include "wallet/wallet.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <memory>

namespace {

const CAmount COIN = 100000000;

// Reads the wall-clock time in the machine's own zone, because the periods begin at local
// midnight. Fixed UTC seconds would fall on another day in some zones.
qint64 LocalTime(int y, int m, int d, int hh, int mm, int ss)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss)).toSecsSinceEpoch();
}

/** Answers the next save dialog with the path (test::AnswerFileDialog); a
 *  dialog that has not opened within a minute is given up on. */
void AnswerSaveDialog(const QString& path)
{
    // Call this before the code that opens the dialog: a modal dialog blocks its caller, and the
    // timer fires from the dialog's own event loop. The timer has no parent and deletes itself
    // once it is done.
    QTimer* timer = new QTimer();
    const QDeadlineTimer deadline(60000);
    // Everything is captured by value, as this function has returned long before the first tick.
    QObject::connect(timer, &QTimer::timeout, [timer, path, deadline] {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog && !deadline.hasExpired()) return;
        // Stopped before the dialog is answered, so no further tick can answer it a second time.
        // When the minute is over without a dialog, only the timer is cleaned up.
        timer->stop();
        timer->deleteLater();
        if (dialog) test::AnswerFileDialog(dialog, path);
    });
    timer->start(10);
}

/** Records the URLs QDesktopServices is asked to open. */
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> vUrls;
public Q_SLOTS:
    // QDesktopServices calls the handler by its name, "open", through the meta-object, so this has
    // to be a slot taking one QUrl.
    void open(const QUrl& url) { vUrls.append(url); }
};

} // namespace

// The slots run in the order they are declared, on one page over one wallet. initTestCase() lays
// down nine receipts with fixed dates and amounts and sets the type filter to receipts; the row
// counts of the later slots rest on both. A slot that changes the date or the amount filter must
// put it back. abandon() leaves its transaction abandoned and exportCsv() leaves a watch-only
// script in the wallet, and the slots after them run with that.
class TransactionViewTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    std::unique_ptr<test::TxWallet> w;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> walletModel;
    std::unique_ptr<TransactionView> view;
    // Two testers, one for the wallet's model and one for the filter above it, so a fault shows in
    // the layer where it arises. Each must go before the model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<QAbstractItemModelTester> proxyTester;
    // This and the table are found among the children of the page and are gone once view is reset.
    TransactionFilterProxy* proxy = nullptr;
    QTableView* table = nullptr;
    CScript own;
    // The receipt of 3 coins without confirmations, the only one of the nine that can be
    // abandoned.
    uint256 hashPending;
    // The receipt from 2020, whose address is in the book as a receiving one.
    uint256 hashLabelled;

    // An empty script stands for own. The result refers to the wallet's entry, so later changes
    // through it reach the wallet.
    CWalletTx& Receipt(CAmount nValue, qint64 nTime, int nDepth = 7, const CScript& script = CScript())
    {
        CWalletTx& wtx = w->Add(
            test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(nValue, script.empty() ? own : script)}), nDepth);
        // Replaces the time the history shows and filters by. It has to be set before the wallet
        // model is built, which loads the rows with their dates.
        wtx.nTimeSmart = static_cast<unsigned int>(nTime);
        return wtx;
    }

    // Gives -1 both for a transaction the model lacks and for one the filter hides. Rows are those
    // of the sorted page and shift when others come or go, so look them up again after a change.
    int ProxyRowOf(const uint256& hash)
    {
        for (int i = 0; i < proxy->rowCount(); i++) {
            if (proxy->index(i, 0).data(TransactionTableModel::TxHashRole).toString() ==
                QString::fromStdString(hash.GetHex())) {
                return i;
            }
        }
        return -1;
    }

    void Select(int row)
    {
        // Cleared first so that the given row is the whole selection afterwards, whatever was
        // selected before.
        table->clearSelection();
        table->selectRow(row);
    }

    // Finds an action by its exact visible text, or gives null; a changed menu text has to be
    // changed here too.
    QAction* Action(const QString& text)
    {
        for (QAction* action : view->findChildren<QAction*>()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

    /** The CSV file as a JSON list of rows, read by python3's csv module. */
    QJsonArray ReadCsv(const QString& path)
    {
        QByteArray out;
        // The path goes in by standard input, so it needs no quoting inside the script. newline=''
        // leaves line ends to the csv module, which must see those within quoted fields unchanged.
        // A failed run gives an empty list, which the callers' size checks catch.
        if (!test::RunPython("import csv, json, sys\n"
                             "path = sys.stdin.readline().strip()\n"
                             "print(json.dumps(list(csv.reader(open(path, newline='', encoding='utf-8')))))",
                             path.toUtf8() + "\n", &out)) {
            return QJsonArray();
        }
        return QJsonDocument::fromJson(out).array();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fixture.Start());
        w.reset(new test::TxWallet(*fixture.Wallet()));
        own = w->NewKeyScript();

        // Rows around the edges of the periods.
        Receipt(COIN, LocalTime(2026, 11, 30, 23, 59, 59));
        // Exactly half a coin, and the next one is a single unit less: the two sides of the limit
        // in minimumAmount().
        Receipt(50000000, LocalTime(2026, 12, 1, 0, 0, 0));
        Receipt(49999999, LocalTime(2026, 12, 13, 23, 59, 59));
        Receipt(COIN, LocalTime(2026, 12, 14, 0, 0, 0));
        Receipt(COIN, LocalTime(2026, 12, 19, 12, 0, 0));
        Receipt(COIN, LocalTime(2026, 12, 31, 23, 59, 59));
        Receipt(COIN, LocalTime(2027, 1, 1, 0, 0, 1));
        // Unconfirmed, outside the memory pool: it can be abandoned.
        hashPending = Receipt(3 * COIN, LocalTime(2026, 12, 14, 11, 0, 0), 0).GetHash();
        // A receipt with a label (the fixture's coinbases have none).
        CWalletTx& labelled = Receipt(2 * COIN, LocalTime(2020, 1, 1, 0, 0, 0), 7, w->NewKeyScript());
        hashLabelled = labelled.GetHash();
        CTxDestination dest;
        ExtractDestination(labelled.tx->vout[0].scriptPubKey, dest);
        // The ampersand and the quotes test the CSV quoting and the label dialog, where either
        // could be lost or altered.
        QVERIFY(w->wallet.SetAddressBook(dest, "Rent & \"co\"", "receive"));

        options.reset(new OptionsModel());
        // Set before the page gets its model, so the menu is built with it. Entries are split at
        // "|"; the empty one and the one that is no URL give no menu item. Each %s stands for the
        // hash, here twice in a row.
        options->setData(options->index(OptionsModel::ThirdPartyTxUrls),
                         "|https://explorer.example/tx/%s%s|notaurl");
        walletModel.reset(new WalletModel(PlatformStyle::instantiate("other"), &w->wallet, options.get(), nullptr));
        tester.reset(new QAbstractItemModelTester(walletModel->getTransactionTableModel(),
                                                  QAbstractItemModelTester::FailureReportingMode::Fatal));
        view.reset(new TransactionView(PlatformStyle::instantiate("other"), nullptr));
        view->setModel(walletModel.get());
        proxy = view->findChild<TransactionFilterProxy*>();
        table = view->findChild<QTableView*>();
        QVERIFY(proxy && table);
        proxyTester.reset(new QAbstractItemModelTester(proxy, QAbstractItemModelTester::FailureReportingMode::Fatal));
        // Before any choice the page hides nothing: 110 coinbases of the fixture and the nine
        // receipts.
        QCOMPARE(proxy->rowCount(), 110 + 9);
        // From here on the receipts above only, without the fixture's coinbases.
        view->chooseType(1);
        QCOMPARE(proxy->rowCount(), 9);
    }

    void cleanupTestCase()
    {
        // The replaced date is static and would outlive the page, so it is taken back explicitly.
        // What follows goes from the watchers down to the fixture.
        TransactionView::setTodayForTests(nullptr);
        proxyTester.reset();
        view.reset();
        tester.reset();
        walletModel.reset();
        options.reset();
        w.reset();
        fixture.Stop();
    }

    void periods()
    {
        // The current periods have a start but no end. On 14 December 2026 the week takes the
        // receipt of that midnight, the pending one at 11:00, and those of 19 December, 31
        // December and 1 January: five. LastMonth has both bounds: seen from January it takes the
        // six of December and leaves out 30 November and 1 January.
        const struct {
            QDate today;
            int entry;
            int rows;
        } cases[] = {
            {QDate(2026, 12, 14), TransactionView::ThisWeek, 5}, // a Monday: from that midnight
            {QDate(2026, 12, 20), TransactionView::ThisWeek, 5}, // a Sunday: from six days before
            {QDate(2026, 12, 14), TransactionView::Today, 5},
            {QDate(2027, 1, 15), TransactionView::LastMonth, 6}, // December, 1 January left out
            {QDate(2026, 12, 14), TransactionView::ThisMonth, 7},
            {QDate(2027, 1, 15), TransactionView::ThisYear, 1},
            {QDate(2027, 1, 15), TransactionView::All, 9},
        };
        for (const auto& c : cases) {
            // Must come before chooseDate(), which works out the bounds from the date. The case is
            // captured by copy, since the function stays installed after the loop has moved on.
            TransactionView::setTodayForTests([c] { return c.today; });
            view->chooseDate(c.entry);
            QVERIFY2(proxy->rowCount() == c.rows, qPrintable(QString("%1 on %2: %3 rows")
                                                                 .arg(c.entry)
                                                                 .arg(c.today.toString(Qt::ISODate))
                                                                 .arg(proxy->rowCount())));
        }
        // The filter stays on the page, so it is opened again for the slots that count or select
        // rows.
        view->chooseDate(TransactionView::All);
    }

    void minimumAmount()
    {
        // The limit is inclusive: 50000000 units stay, 49999999 go, so eight of nine are left.
        view->changedAmount("0.5");
        QCOMPARE(proxy->rowCount(), 8);
        // Text that is no amount counts as no minimum, just like the empty text, instead of hiding
        // all rows or keeping the last limit.
        view->changedAmount("abc");
        QCOMPARE(proxy->rowCount(), 9);
        view->changedAmount("");
        QCOMPARE(proxy->rowCount(), 9);
    }

    void outsidePages()
    {
        QMenu* menu = view->findChild<QMenu*>();
        QVERIFY(menu);
        const QList<QAction*> actions = menu->actions();
        int nSeparators = 0;
        // A bool adds 0 or 1, so this counts the separators.
        for (QAction* action : actions) nSeparators += action->isSeparator();
        QCOMPARE(nSeparators, 2);
        // Nine actions of the page, two separators and one outside page. The second separator, at
        // 10, sets off the outside pages, which begin at 11 and are named after their host.
        QCOMPARE(actions.size(), 12);
        QVERIFY(actions[10]->isSeparator());
        QCOMPARE(actions[11]->text(), QString("explorer.example"));

        UrlSink sink;
        // Takes the place of the browser for https. The sink is a local, so the handler is removed
        // right after the click and before any check that could leave the slot early.
        QDesktopServices::setUrlHandler("https", &sink, "open");
        Select(0);
        actions[11]->trigger();
        QDesktopServices::unsetUrlHandler("https");
        const QString hash = proxy->index(0, 0).data(TransactionTableModel::TxHashRole).toString();
        QCOMPARE(sink.vUrls, QList<QUrl>{QUrl("https://explorer.example/tx/" + hash + hash)});
    }

    void exportCsv()
    {
        QSignalSpy messages(view.get(), &TransactionView::message);
        const QString path = test::Home() + "/history.csv";
        // Prepared first, as exportClicked() does not return until its dialog is closed.
        AnswerSaveDialog(path);
        view->exportClicked();
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Exporting Successful"));
        QCOMPARE(messages[0][1].toString(), "The transaction history was successfully saved to " + path + ".");
        QCOMPARE(messages[0][2].toUInt(), 0u);

        QJsonArray rows = ReadCsv(path);
        // One line more than the page has rows, for the header. So line i + 1 belongs to row i:
        // the export follows the filter and the order of the page.
        QCOMPARE(rows.size(), proxy->rowCount() + 1);
        QCOMPARE(rows[0].toArray().toVariantList(),
                 (QVariantList{"Confirmed", "Date", "Type", "Label", "Address", "Amount (TVN)", "ID"}));
        for (int i = 0; i < proxy->rowCount(); i++) {
            const QJsonArray row = rows[i + 1].toArray();
            QCOMPARE(row[6].toString(), proxy->index(i, 0).data(TransactionTableModel::TxIdRole).toString());
            QCOMPARE(row[5].toString(), proxy->index(i, 0).data(TransactionTableModel::FormattedAmountRole).toString());
        }
        QCOMPARE(rows[1].toArray()[2].toString(), QString("Received with"));
        // Text fields are quoted, with quotes doubled; python3 reads them back.
        const QJsonArray last = rows[proxy->rowCount()].toArray();
        QCOMPARE(last[3].toString(), QString("Rent & \"co\""));

        // With watch-only addresses the watch-only column comes second, and
        // the page shows the watch-only filter and column.
        QVERIFY(table->isColumnHidden(TransactionTableModel::Watchonly));
        {
            LOCK(w->wallet.cs_wallet);
            QVERIFY(w->wallet.AddWatchOnly(test::WalletFixture::ForeignScript(7)));
        }
        // The page learns of the new script with a delay, so events must run before the column is
        // expected to show.
        QVERIFY(test::WaitFor([&] { return walletModel->haveWatchOnly(); }));
        QVERIFY(!table->isColumnHidden(TransactionTableModel::Watchonly));
        messages.clear();
        AnswerSaveDialog(path);
        view->exportClicked();
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages[0][1].toString(), "The transaction history was successfully saved to " + path + ".");
        rows = ReadCsv(path);
        QCOMPARE(rows[0].toArray().toVariantList(),
                 (QVariantList{"Confirmed", "Watch-only", "Date", "Type", "Label", "Address", "Amount (TVN)", "ID"}));
        // 0 says that this receipt is not watch-only. The added column moves all after it one
        // place to the right.
        QCOMPARE(rows[1].toArray()[1].toString(), QString("0"));

        // A folder is no file to write.
        const QString folder = test::Home() + "/folder.csv";
        // Opening a folder for writing fails for every user, while a file without write permission
        // would still open for root.
        QVERIFY(QDir().mkpath(folder));
        messages.clear();
        AnswerSaveDialog(folder);
        view->exportClicked();
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Exporting Failed"));
        QCOMPARE(messages[0][1].toString(), "There was an error trying to save the transaction history to " + folder + ".");
        QCOMPARE(messages[0][2].toUInt(), 0x10000402u);
    }

    void abandon()
    {
        QAction* abandonAction = Action("Abandon transaction");
        QVERIFY(abandonAction);
        const int row = ProxyRowOf(hashPending);
        QVERIFY(row != -1);
        // Some other row, 0 or 1; all the others are confirmed and so must not offer to be
        // abandoned.
        const int other = row == 0 ? 1 : 0;

        // The page has to be shown for the cells to have places, since the menu is asked for at
        // the position of a row.
        view->show();
        const QPoint pointOther = table->visualRect(proxy->index(other, 2)).center();
        Select(other);
        // Called by name through the meta-object, which runs the slot directly in the same thread,
        // so the action's state is settled when the call returns.
        QMetaObject::invokeMethod(view.get(), "contextualMenu", Q_ARG(QPoint, pointOther));
        QVERIFY(!abandonAction->isEnabled());
        view->findChild<QMenu*>()->hide();

        Select(row);
        const QPoint point = table->visualRect(proxy->index(row, 2)).center();
        QMetaObject::invokeMethod(view.get(), "contextualMenu", Q_ARG(QPoint, point));
        QVERIFY(abandonAction->isEnabled());
        view->findChild<QMenu*>()->hide();

        // A wallet file that cannot take the abandonment: the window says
        // so, and the transaction stays as the file holds it.
        QSignalSpy messages(view.get(), &TransactionView::message);
        {
            // While this object lives, files cannot grow and the wallet's write fails. The block
            // ends it before the checks, so the second attempt can write again.
            test::ScopedFileSizeLimit limit(0);
            abandonAction->trigger();
        }
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QString("Abandon transaction"));
        QCOMPARE(messages.at(0).at(1).toString(),
                 QString("The abandonment could not be written to the wallet file; free some disk space and try "
                         "again"));
        QCOMPARE(messages.at(0).at(2).toUInt(), static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));
        QVERIFY(ProxyRowOf(hashPending) != -1);
        {
            LOCK(w->wallet.cs_wallet);
            // The wallet in memory must agree with the file: had the mark stayed here, the page
            // would show an abandonment that is lost on the next start.
            QVERIFY(!w->wallet.mapWallet.at(hashPending).isAbandoned());
        }

        // The rows go at once and come back with the wallet's own notice.
        abandonAction->trigger();
        QCOMPARE(messages.count(), 1);
        // Has to be checked before any event is processed, because the wallet's queued notice
        // brings the row back with its new status.
        QCOMPARE(ProxyRowOf(hashPending), -1);
        QVERIFY(test::WaitFor([&] { return ProxyRowOf(hashPending) != -1; }));
        const QModelIndex index = proxy->index(ProxyRowOf(hashPending), 0);
        QCOMPARE(index.data(TransactionTableModel::StatusRole).toInt(), int(TransactionRecordStatus::Abandoned));
        QVERIFY(index.data(Qt::ToolTipRole).toString().startsWith("Abandoned\n"));
        view->hide();
    }

    void focus()
    {
        // focusTransaction() takes an index of the wallet's model, not of the page, and maps it
        // through the filter itself. So both indexes are taken from the source, where the
        // coinbases are present although the page hides them.
        TransactionTableModel* source = walletModel->getTransactionTableModel();
        QModelIndex mined, pending;
        for (int i = 0; i < source->rowCount(); i++) {
            const QModelIndex index = source->index(i, 0);
            if (index.data(TransactionTableModel::KindRole).toInt() == TransactionRecord::Mined) mined = index;
            if (index.data(TransactionTableModel::TxHashRole).toString() == QString::fromStdString(hashPending.GetHex())) {
                pending = index;
            }
        }
        QVERIFY(mined.isValid() && pending.isValid());
        view->focusTransaction(pending);
        QCOMPARE(table->currentIndex().row(), ProxyRowOf(hashPending));
        // A row the filter hides (the page shows receipts only): no current row.
        view->focusTransaction(mined);
        QVERIFY(!table->currentIndex().isValid());
    }

    void editLabel()
    {
        QString title, address, label;
        // Same way as AnswerSaveDialog(): start it first, then open the dialog. It writes to the
        // locals above by reference, which holds because editLabel returns only after the dialog
        // has been dismissed.
        auto answer = [&] {
            QTimer* timer = new QTimer();
            connect(timer, &QTimer::timeout, [&, timer] {
                EditAddressDialog* dialog = qobject_cast<EditAddressDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                timer->stop();
                timer->deleteLater();
                // Everything is read before the dialog closes. Rejecting it leaves the address
                // book as it was, so both cases start from the same entries.
                title = dialog->windowTitle();
                address = dialog->findChild<QLineEdit*>("addressEdit")->text();
                label = dialog->findChild<QLineEdit*>("labelEdit")->text();
                dialog->reject();
            });
            timer->start(10);
        };

        // An own address outside the book: a new sending entry, the address preset.
        Select(ProxyRowOf(hashPending));
        answer();
        QMetaObject::invokeMethod(view.get(), "editLabel");
        QCOMPARE(title, QString("New sending address"));
        QCOMPARE(address, proxy->index(ProxyRowOf(hashPending), 0).data(TransactionTableModel::AddressRole).toString());

        // A receiving address of the book: its entry, label and all.
        Select(ProxyRowOf(hashLabelled));
        answer();
        QMetaObject::invokeMethod(view.get(), "editLabel");
        QCOMPARE(title, QString("Edit Receiving Address Label"));
        QCOMPARE(label, QString("Rent & \"co\""));
        QCOMPARE(address, proxy->index(ProxyRowOf(hashLabelled), 0).data(TransactionTableModel::AddressRole).toString());
    }

    void menuOnlyOnRows()
    {
        // High enough that the nine rows leave free space below them; the first click lands 5
        // pixels above the lower edge, on no row.
        view->resize(900, 600);
        view->show();
        QMenu* menu = view->findChild<QMenu*>();
        // A row is selected in both cases, so the position of the click alone decides whether the
        // menu opens.
        Select(0);
        QMetaObject::invokeMethod(view.get(), "contextualMenu",
                                  Q_ARG(QPoint, QPoint(10, table->viewport()->height() - 5)));
        QVERIFY(!menu->isVisible());
        QMetaObject::invokeMethod(view.get(), "contextualMenu",
                                  Q_ARG(QPoint, table->visualRect(proxy->index(0, 2)).center()));
        QVERIFY(menu->isVisible());
        menu->hide();
        view->hide();
    }

    void copyAndDetails()
    {
        Select(2);
        table->setFocus();
        // The key goes to the table, where the shortcut has to work; the text expected is the
        // one-line form of the selected row.
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), proxy->index(2, 0).data(TransactionTableModel::PlainTextRole).toString());

        view->resize(900, 420);
        view->show();
        // A picture taken before the window is exposed might lack its final layout.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(view->grab().save("history.png"));

        QMetaObject::invokeMethod(view.get(), "showDetails");
        TransactionDescDialog* dialog = nullptr;
        // The details window is not modal and is not handed back, so it is looked for among the
        // top-level windows.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TransactionDescDialog*>(widget)) dialog = qobject_cast<TransactionDescDialog*>(widget);
        }
        QVERIFY(dialog);
        const QString txid = proxy->index(2, 0).data(TransactionTableModel::TxIdRole).toString();
        QCOMPARE(dialog->windowTitle(), "Details for " + txid);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->grab().save("txdetails.png"));
        // Turns null when the window is destroyed, which a plain pointer could not show.
        QPointer<TransactionDescDialog> guard(dialog);
        dialog->close();
        // Closing only schedules the deletion, and such events are not handled by ordinary
        // processing at this loop level, so they are sent by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
        view->hide();
    }
};

// The moc output included below serves UrlSink as well as the test class, both defined in this
// file with Q_OBJECT.
TAVRIN_QTEST_MAIN(TransactionViewTests)
#include "transactionview_tests.moc"
