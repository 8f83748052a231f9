// The address book page and the address editor on a regtest wallet: titles,
// the chooser, the New command's selection, the editor's messages (answered
// by a timer) and the CSV export read back by python3's csv module.
#include "modalhandler.h"
#include "qttest.h"
#include "walletfixture.h"

#include "support/file_limit.h"

#include "qt/addressbookpage.h"
#include "qt/addresstablemodel.h"
#include "qt/editaddressdialog.h"
#include "qt/platformstyle.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "wallet/wallet.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

typedef AddressTableModel ATM;

// Copies of the box's strings, so they can be compared after the box itself has been answered and
// is gone.
struct Box {
    QString title;
    QString text;
};

// Qt Test runs the private slots in declaration order, and they share one wallet and one address
// model. The first slot with data, pagesChooseAndSelect, leaves entries that editorMessages edits,
// and lockedWalletReceivingEntry encrypts the wallet and empties its key pool, so it has to stay
// last. Moving a slot or running one alone can therefore change its result.
class AddressBookTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Built on the fixture's wallet by raw pointer, so it has to be reset before the fixture
    // stops.
    std::unique_ptr<WalletModel> walletModel;
    std::unique_ptr<const PlatformStyle> style;
    // Borrowed from walletModel in initTestCase and not deleted here; it must not be used once
    // walletModel is reset.
    ATM* model = nullptr;

    static QTableView* Table(QWidget& w) { return w.findChild<QTableView*>("tableView"); }
    template <typename T>
    static T* Child(QWidget& w, const char* name)
    {
        // findChild searches the whole widget tree and returns null when either the object name or
        // the type does not match. Callers dereference the result directly, so renaming a widget
        // in a form crashes the test instead of failing a check.
        return w.findChild<T*>(name);
    }
    // Delivers events already queued, such as notices that a wallet entry changed. Call it between
    // a change to the address book and a check that reads the model.
    static void Flush() { QCoreApplication::processEvents(); }

    /** Answers message boxes with OK, recording them. */
    static std::function<void(QWidget*)> BoxRecorder(QList<Box>* boxes)
    {
        // The list pointer is captured by value, so the list must outlive the handler using this
        // function. Widgets other than message boxes are left alone, and a box is expected to have
        // an OK button.
        return [boxes](QWidget* w) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                boxes->append(Box{box->windowTitle(), box->text()});
                box->button(QMessageBox::Ok)->click();
            }
        };
    }

    // Clicks the page's export button, answers the dialogs this opens, and returns the written CSV
    // as a JSON array of rows. The result is a null string when no file was written or Python
    // failed. Each caller passes a path of its own, because a file left from an earlier export
    // would pass the existence check.
    QString Export(AddressBookPage& page, const QString& path, QList<Box>* boxes)
    {
        // Must exist before the click, which does not return until its modal dialogs are answered.
        // One handler serves both kinds: the file dialog gets the path, and a message box that
        // follows is recorded and closed.
        test::ModalHandler handler([&](QWidget* w) {
            if (QFileDialog* fd = qobject_cast<QFileDialog*>(w)) {
                test::AnswerFileDialog(fd, path);
            } else if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                boxes->append(Box{box->windowTitle(), box->text()});
                box->button(QMessageBox::Ok)->click();
            }
        });
        Child<QPushButton>(page, "exportButton")->click();
        if (!QFile::exists(path)) return QString();
        QByteArray out;
        // The path goes in through standard input, so it needs no quoting inside the Python
        // source. Parsing with the csv module checks the quoting by its meaning and not byte by
        // byte.
        if (!test::RunPython("import csv, json, sys\nprint(json.dumps(list(csv.reader(open(sys.stdin.read())))))",
                             path.toUtf8(), &out))
            return QString();
        // Removes the newline that print adds.
        return QString::fromUtf8(out.trimmed());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fixture.Start(0));
        walletModel = std::make_unique<WalletModel>(nullptr, fixture.Wallet(), nullptr);
        model = walletModel->getAddressTableModel();
        style.reset(PlatformStyle::instantiate("other"));
    }

    void cleanupTestCase()
    {
        // The model goes first because it was built on the wallet that the fixture is about to
        // stop.
        walletModel.reset();
        fixture.Stop();
    }

    // Four page titles and four editor titles make the eight.
    void theEightTitles()
    {
        const struct {
            AddressBookPage::Mode mode;
            AddressBookPage::Tabs tab;
            const char* title;
        } pages[] = {{AddressBookPage::Choose, AddressBookPage::SendingAddresses, "Choose the address to send coins to"},
                     {AddressBookPage::Choose, AddressBookPage::ReceivingAddresses, "Choose which Address will Receive TAVRINs"},
                     {AddressBookPage::Manage, AddressBookPage::SendingAddresses, "Sending addresses"},
                     {AddressBookPage::Manage, AddressBookPage::ReceivingAddresses, "Receiving addresses"}};
        for (const auto& p : pages) {
            AddressBookPage page(style.get(), p.mode, p.tab, nullptr);
            QCOMPARE(page.windowTitle(), QString(p.title));
            // isVisibleTo asks whether the button would show if the page were shown. The page is
            // never shown here, so isVisible would be false in both modes.
            QCOMPARE(Child<QPushButton>(page, "exportButton")->isVisibleTo(&page), p.mode == AddressBookPage::Manage);
        }
        const struct {
            EditAddressDialog::Mode mode;
            const char* title;
            bool fAddressEnabled;
        } editors[] = {{EditAddressDialog::NewReceivingAddress, "New Receiving Address", false},
                       {EditAddressDialog::NewSendingAddress, "New sending address", true},
                       {EditAddressDialog::EditReceivingAddress, "Edit Receiving Address Label", false},
                       {EditAddressDialog::EditSendingAddress, "Edit sending address", true}};
        for (const auto& e : editors) {
            EditAddressDialog dlg(e.mode, nullptr);
            QCOMPARE(dlg.windowTitle(), QString(e.title));
            // The address can be typed only for sending entries; in both receiving modes the field
            // is disabled.
            QCOMPARE(Child<QValidatedLineEdit>(dlg, "addressEdit")->isEnabled(), e.fAddressEnabled);
        }
    }

    void pagesChooseAndSelect()
    {
        const QString a1 = test::WalletFixture::ForeignAddress(1), a2 = test::WalletFixture::ForeignAddress(2);
        QVERIFY(!model->addRow(ATM::Send, "zeta", a1).isEmpty());
        QVERIFY(!model->addRow(ATM::Send, "Alpha", a2).isEmpty());
        Flush();

        // The receiving page never shows Delete.
        AddressBookPage receiving(style.get(), AddressBookPage::Manage, AddressBookPage::ReceivingAddresses, nullptr);
        receiving.setModel(model);
        receiving.show();
        Table(receiving)->selectRow(0);
        // Proves that the page had a row to select; without one, the checks on the buttons below
        // would say nothing about a selected entry.
        QVERIFY(Table(receiving)->selectionModel()->hasSelection());
        QVERIFY(!Child<QPushButton>(receiving, "deleteAddress")->isVisible());
        QVERIFY(Child<QPushButton>(receiving, "copyAddress")->isEnabled());
        const QString pathR = QDir::currentPath() + "/addressbook-receiving.png";
        QVERIFY(receiving.grab().save(pathR));
        qInfo("screenshot: %s", qPrintable(pathR));

        // A chooser accepted without a selection is rejected with nothing chosen.
        {
            AddressBookPage chooser(style.get(), AddressBookPage::Choose, AddressBookPage::SendingAddresses, nullptr);
            chooser.setModel(model);
            Table(chooser)->clearSelection();
            // Queued before exec(), which blocks; the click runs once the dialog's own event loop
            // has started.
            QTimer::singleShot(0, &chooser, [&] { Child<QPushButton>(chooser, "closeButton")->click(); });
            // A guard against hanging: after 5 seconds the dialog ends with 2, which is neither
            // Rejected (0) nor Accepted (1), so the comparison below fails. The qualified call
            // goes straight to QDialog's done, past any override in the page.
            QTimer::singleShot(5000, &chooser, [&] { chooser.QDialog::done(2); });
            QCOMPARE(chooser.exec(), int(QDialog::Rejected));
            QCOMPARE(chooser.getChosenAddress(), QString());
        }
        // A double click chooses the row; rows sort by label, ignoring case.
        {
            AddressBookPage chooser(style.get(), AddressBookPage::Choose, AddressBookPage::SendingAddresses, nullptr);
            chooser.setModel(model);
            QCOMPARE(Table(chooser)->model()->rowCount(), 2);
            // "Alpha" was added second but stands in row 0, so the view is sorted and does not
            // follow the order of insertion.
            QCOMPARE(Table(chooser)->model()->index(0, 0).data().toString(), QString("Alpha"));
            QTimer::singleShot(0, &chooser, [&] {
                const QModelIndex idx = Table(chooser)->model()->index(1, 1);
                // Emitting doubleClicked by hand does not select anything, unlike a real click, so
                // the row is selected first. Row 1 is "zeta", which is why a1 is the address
                // expected below.
                Table(chooser)->selectRow(1);
                Q_EMIT Table(chooser)->doubleClicked(idx);
            });
            QTimer::singleShot(5000, &chooser, [&] { chooser.QDialog::done(2); });
            QCOMPARE(chooser.exec(), int(QDialog::Accepted));
            QCOMPARE(chooser.getChosenAddress(), a1);
        }

        // New selects the entry when its row arrives.
        AddressBookPage sending(style.get(), AddressBookPage::Manage, AddressBookPage::SendingAddresses, nullptr);
        sending.setModel(model);
        sending.show();
        const QString a3 = test::WalletFixture::ForeignAddress(3);
        {
            // Plays the user in the editor that New opens: fills in both fields and presses OK. It
            // is destroyed at the end of the block, before the selection is awaited.
            test::ModalHandler handler([&](QWidget* w) {
                if (EditAddressDialog* dlg = qobject_cast<EditAddressDialog*>(w)) {
                    Child<QLineEdit>(*dlg, "labelEdit")->setText("new one");
                    Child<QValidatedLineEdit>(*dlg, "addressEdit")->setText(a3);
                    Child<QDialogButtonBox>(*dlg, "buttonBox")->button(QDialogButtonBox::Ok)->click();
                }
            });
            Child<QPushButton>(sending, "newAddress")->click();
        }
        // The selection follows the arrival of the new row, which may come after the click has
        // returned, so the check polls for up to 2 seconds.
        QVERIFY(test::WaitFor([&] { return Table(sending)->selectionModel()->hasSelection(); }, 2000));
        // Column 1 holds the address, so the index returned for the selected row can be compared
        // with a3 directly.
        const QModelIndex selected = Table(sending)->selectionModel()->selectedRows(1).at(0);
        QCOMPARE(selected.data().toString(), a3);
        QVERIFY(Child<QPushButton>(sending, "deleteAddress")->isEnabled());
        const QString pathS = QDir::currentPath() + "/addressbook-sending.png";
        QVERIFY(sending.grab().save(pathS));
        qInfo("screenshot: %s", qPrintable(pathS));

        // Delete removes it when the notice arrives.
        Child<QPushButton>(sending, "deleteAddress")->click();
        Flush();
        // A lookup gives -1 for an address that is not in the book. With a3 gone, the entries this
        // slot leaves behind are a1 and a2.
        QCOMPARE(model->lookupAddress(a3), -1);
    }

    // Needs foreign addresses 1 and 2 in the book, as pagesChooseAndSelect leaves them: the first
    // serves as the duplicate, the second as the entry being edited.
    void editorMessages()
    {
        QList<Box> boxes;
        const QString inBook = test::WalletFixture::ForeignAddress(1);
        struct Case {
            EditAddressDialog::Mode mode;
            QString address;
            QString text;
        };
        const Case cases[] = {
            {EditAddressDialog::NewSendingAddress, "nonsense",
             "The entered address \"nonsense\" is not a valid TAVRIN address."},
            {EditAddressDialog::NewSendingAddress, inBook,
             QString("The entered address \"%1\" is already in the address book.").arg(inBook)},
        };
        for (const Case& c : cases) {
            EditAddressDialog dlg(c.mode, nullptr);
            dlg.setModel(model);
            dlg.show();
            Child<QLineEdit>(dlg, "labelEdit")->setText("kept");
            Child<QValidatedLineEdit>(dlg, "addressEdit")->setText(c.address);
            boxes.clear();
            {
                test::ModalHandler handler(BoxRecorder(&boxes));
                // The message box runs inside accept(), so the handler has to be in place before
                // the call.
                dlg.accept();
            }
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].title, QString("New sending address"));
            QCOMPARE(boxes[0].text, c.text);
            // A refused entry leaves the editor open with both fields as typed, so the user can
            // correct the input.
            QVERIFY(dlg.isVisible());
            QCOMPARE(Child<QLineEdit>(dlg, "labelEdit")->text(), QString("kept"));
            QCOMPARE(Child<QValidatedLineEdit>(dlg, "addressEdit")->text(), c.address);
        }

        // Editing a sending entry to a bad or known address stays open with
        // the warning; the label change is written.
        const QString a2 = test::WalletFixture::ForeignAddress(2);
        for (const QString& bad : {QString(""), QString("nonsense"), inBook}) {
            EditAddressDialog dlg(EditAddressDialog::EditSendingAddress, nullptr);
            dlg.setModel(model);
            // The editor is loaded by row number, so the row is looked up afresh for each dialog
            // instead of being remembered across changes to the book.
            dlg.loadRow(model->lookupAddress(a2));
            dlg.show();
            QCOMPARE(Child<QValidatedLineEdit>(dlg, "addressEdit")->text(), a2);
            Child<QLineEdit>(dlg, "labelEdit")->setText("label " + bad);
            Child<QValidatedLineEdit>(dlg, "addressEdit")->setText(bad);
            boxes.clear();
            {
                test::ModalHandler handler(BoxRecorder(&boxes));
                dlg.accept();
            }
            QCOMPARE(boxes.size(), 1);
            // The message has to quote the refused text. For the empty address this looks for two
            // adjacent quotation marks.
            QVERIFY2(boxes[0].text.contains(QString("\"%1\"").arg(bad)), qPrintable(boxes[0].text));
            QVERIFY(dlg.isVisible());
            Flush();
            // The label is stored although the address was refused: for "nonsense" it becomes
            // "label nonsense", while the entry stays under a2.
            QCOMPARE(model->labelForAddress(a2), "label " + bad);
            QVERIFY(model->lookupAddress(a2) >= 0);
        }
        {
            EditAddressDialog dlg(EditAddressDialog::EditSendingAddress, nullptr);
            dlg.setModel(model);
            dlg.loadRow(model->lookupAddress(a2));
            dlg.show();
            Child<QLineEdit>(dlg, "labelEdit")->setText("fine");
            const QString path = QDir::currentPath() + "/editaddress.png";
            QVERIFY(dlg.grab().save(path));
            qInfo("screenshot: %s", qPrintable(path));
            // Only the label differs from the loaded row, so no message box is expected and no
            // handler is installed; the unchanged address does not count as a duplicate of itself.
            dlg.accept();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(dlg.getAddress(), a2);
        }
    }

    void editorReportsFailedWrites()
    {
        const QString sending = test::WalletFixture::ForeignAddress(601);
        // The entries are created before any file size limit is set, so these writes can succeed.
        QVERIFY(!model->addRow(ATM::Send, "before", sending).isEmpty());
        const QString receiving = model->addRow(ATM::Receive, "own", "");
        QVERIFY(!receiving.isEmpty());
        Flush();
        struct Case {
            EditAddressDialog::Mode mode;
            QString address;
            QString newLabel;
            QString newAddress;
        };
        const Case cases[] = {
            {EditAddressDialog::EditSendingAddress, sending, "after", sending},
            {EditAddressDialog::EditSendingAddress, sending, "after", test::WalletFixture::ForeignAddress(602)},
            {EditAddressDialog::EditReceivingAddress, receiving, "own after", receiving},
        };
        // A label change alone, an address change alone (the wallet keeps
        // the label it took in memory), and a receiving entry's label.
        for (const Case& c : cases) {
            EditAddressDialog dlg(c.mode, nullptr);
            dlg.setModel(model);
            // The second case looks up the same sending address as the first, so it also relies on
            // the failed write having left that entry in the book.
            dlg.loadRow(model->lookupAddress(c.address));
            dlg.show();
            Child<QLineEdit>(dlg, "labelEdit")->setText(c.newLabel);
            Child<QValidatedLineEdit>(dlg, "addressEdit")->setText(c.newAddress);
            QList<Box> boxes;
            {
                test::ModalHandler handler(BoxRecorder(&boxes));
                // Declared after the handler and so destroyed before it. The limit covers accept()
                // alone and is lifted before the checks and before the next case.
                test::ScopedFileSizeLimit limit(0);
                dlg.accept();
            }
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, QString("The address book could not be written to the wallet file."));
            QVERIFY(dlg.isVisible());
            QCOMPARE(Child<QLineEdit>(dlg, "labelEdit")->text(), c.newLabel);
            Flush();
        }
    }

    // The trailing underscore is needed because export is a C++ keyword.
    void export_()
    {
        const QString a4 = test::WalletFixture::ForeignAddress(4);
        // Quotation marks and a comma are the characters that a CSV field must be quoted for; the
        // entry after it covers an empty label.
        QVERIFY(!model->addRow(ATM::Send, "a \"b\", c", a4).isEmpty());
        QVERIFY(!model->addRow(ATM::Send, "", test::WalletFixture::ForeignAddress(5)).isEmpty());
        Flush();
        AddressBookPage page(style.get(), AddressBookPage::Manage, AddressBookPage::SendingAddresses, nullptr);
        page.setModel(model);
        page.show();
        QList<Box> boxes;
        // Built in the form json.dumps prints, with a comma and a space between elements, because
        // Export returns that text. The rows come from the page's own view, so entries left by
        // earlier slots do no harm and the order has to match too.
        QString expected = "[[\"Label\", \"Address\"]";
        QAbstractItemModel* view = Table(page)->model();
        for (int i = 0; i < view->rowCount(); i++) {
            QString label = view->index(i, 0).data(Qt::EditRole).toString();
            // Turns a "b", c into a \"b\", c, as JSON writes it. Only quotation marks are escaped,
            // so a label with a backslash or non-ASCII characters would need more here to match
            // json.dumps.
            label.replace("\"", "\\\"");
            // The two-argument form of arg replaces both markers in one pass, so a percent marker
            // inside a label is not expanded again.
            expected += QString(", [\"%1\", \"%2\"]").arg(label, view->index(i, 1).data().toString());
        }
        expected += "]";
        QCOMPARE(Export(page, test::Home() + "/book.csv", &boxes), expected);
        // Checks the expected text itself: the comparison above covers the empty and the quoted
        // label only if both rows were in the view.
        QVERIFY(expected.contains("[\"\", \""));
        QVERIFY(expected.contains("a \\\"b\\\", c"));
        QVERIFY(boxes.isEmpty());

        // A page without rows writes the header only.
        {
            // Declared before the model and the page that use it, so it is destroyed after them.
            CWallet empty;
            WalletModel emptyModel(nullptr, &empty, nullptr);
            AddressBookPage emptyPage(style.get(), AddressBookPage::Manage, AddressBookPage::SendingAddresses, nullptr);
            emptyPage.setModel(emptyModel.getAddressTableModel());
            emptyPage.show();
            QCOMPARE(Export(emptyPage, test::Home() + "/empty.csv", &boxes), QString("[[\"Label\", \"Address\"]]"));
        }

        // The folder does not exist, so the file cannot be created.
        const QString bad = test::Home() + "/no such folder/book.csv";
        Export(page, bad, &boxes);
        // The list was empty after the first export and has not been cleared since, so a count of
        // one also shows that exporting the empty page raised no box.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QString("Exporting Failed"));
        QCOMPARE(boxes[0].text,
                 QString("There was an error trying to save the address list to %1. Please try again.").arg(bad));
    }

    void lockedWalletReceivingEntry()
    {
        QVERIFY(walletModel->setWalletEncrypted(true, "pw"));
        CPubKey key;
        // Takes keys until the pool gives no more. The editor then cannot be served from the pool,
        // and a new receiving address requires the wallet to be unlocked.
        while (true) {
            LOCK(fixture.Wallet()->cs_wallet);
            if (!fixture.Wallet()->GetKeyFromPool(key)) break;
        }
        int nAsked = 0;
        // The listener only counts the request and does not unlock, so the wallet is still locked
        // when the editor goes on and reports the failure.
        connect(walletModel.get(), &WalletModel::requireUnlock, [&] { nAsked++; });
        EditAddressDialog dlg(EditAddressDialog::NewReceivingAddress, nullptr);
        dlg.setModel(model);
        dlg.show();
        Child<QLineEdit>(dlg, "labelEdit")->setText("mine");
        QList<Box> boxes;
        {
            test::ModalHandler handler(BoxRecorder(&boxes));
            dlg.accept();
        }
        // One attempt asks for the unlock once and shows one message; the dialog stays open and
        // keeps the label.
        QCOMPARE(nAsked, 1);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QString("Could not unlock wallet."));
        QVERIFY(dlg.isVisible());
        QCOMPARE(Child<QLineEdit>(dlg, "labelEdit")->text(), QString("mine"));
    }
};

} // namespace

TAVRIN_QTEST_MAIN(AddressBookTests)
#include "addressbook_tests.moc"
