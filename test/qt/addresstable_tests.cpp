// The address table model on a regtest wallet file: kinds, cells, flags and
// row order over a book of every purpose, the wallet's notices, and edits
// written to the file (read back by python3 over db5.3_dump). Run under
// QAbstractItemModelTester.
#include "qttest.h"
#include "payment_fixture.h"
#include "walletfixture.h"

#include "support/file_limit.h"

#include "base/sync.h"
#include "qt/TAVRIN.h"
#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/key.h"
#include "script/standard.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <utility>

namespace {

// Drives an address table model over a real wallet and checks three things against each other:
// what the model shows, what the wallet's change notices do to its rows, and what ends up in the
// wallet file. Edits go from the model into the wallet, and rows change once the wallet's notices
// pass through the event loop, so tests call Flush() between an edit and a look at the rows. Qt
// Test runs the slots in declaration order on one shared wallet and model, and later slots rely on
// addresses that earlier ones left in the book.
typedef AddressTableModel ATM;

// Slot order matters here. addingAndRemoving() needs address 302, added by edits(), and address
// 107, which initTestCase() files as hidden and edits() turns into a receiving row. The slot that
// encrypts the wallet comes last, because after it the wallet is locked and the other slots could
// not make new receiving keys without an unlock.
class AddressTableTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Borrowed from the fixture, so it is not to be used after fixture.Stop().
    CWallet* wallet = nullptr;
    std::unique_ptr<WalletModel> walletModel;
    // Owned by walletModel, as initTestCase() checks through parent(); it dies with
    // walletModel.reset().
    ATM* model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;

    /** address text -> (purpose name in the test, kind expected) */
    std::map<QString, QString> mapExpectedKind;

    static CTxDestination Dest(const QString& address) { return CTAVRINAddress(address.toStdString()).Get(); }

    // Tells two cases apart that look alike on screen: "absent" means the book has no row for the
    // address, while an empty string means a row exists but its purpose gives it no kind, so it is
    // hidden.
    QString Kind(const QString& address)
    {
        const int row = model->lookupAddress(address);
        return row < 0 ? QString("absent") : model->index(row, 0).data(ATM::KindRole).toString();
    }

    /** The book's records in the wallet file: address -> (name, purpose), by python3. */
    std::map<QString, std::pair<QString, QString>> FileBook()
    {
        // Gives each backup a new file name, so one call does not reuse the copy made by an
        // earlier one.
        static int n = 0;
        const QString backup = test::Home() + QString("/book%1.dat").arg(n++);
        std::map<QString, std::pair<QString, QString>> book;
        // Works on a backup, so that the dump tool reads a separate finished copy and not the file
        // the running wallet has open. A failed backup returns an empty book.
        if (!wallet->BackupWallet(backup.toStdString())) return book;
        // The dump prints a key line and a value line in hex by turns, hence the step of 2. Keys
        // and values of interest are strings with a one-byte length in front: 04 "name" followed
        // by a length and the address decodes to ["name", address]. This reading holds for short
        // strings; a longer one would carry a wider length prefix. Values are printed in hex so
        // that spaces in a label such as "own sent to" cannot upset the split on the C++ side.
        const QString code =
            "import subprocess, sys\n"
            "out = subprocess.run(['db5.3_dump', '-s', 'main', sys.argv[1]], capture_output=True, text=True).stdout\n"
            "lines = out.split('\\n'); lines = lines[lines.index('HEADER=END') + 1:]\n"
            "lines = [l.strip() for l in lines[:lines.index('DATA=END')]]\n"
            "def strings(b):\n"
            "    r = []\n"
            "    while b:\n"
            "        n = b[0]; r.append(b[1:1 + n]); b = b[1 + n:]\n"
            "    return r\n"
            "for i in range(0, len(lines), 2):\n"
            "    k = strings(bytes.fromhex(lines[i]))\n"
            "    if k[0] not in (b'name', b'purpose'): continue\n"
            "    v = strings(bytes.fromhex(lines[i + 1]))\n"
            "    print(k[0].decode(), k[1].decode(), (v[0] if v else b'').hex())\n";
        QProcess python;
        python.start(TAVRIN_PYTHON, {"-c", code, backup});
        if (!python.waitForFinished(60000) || python.exitCode() != 0) return book;
        for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            // An empty label still gives three fields, the last one empty, because print() leaves
            // the separating space. The blank piece after the final newline has one field and is
            // dropped here.
            if (f.size() != 3) continue;
            const QString value = QString::fromUtf8(QByteArray::fromHex(f[2]));
            if (f[0] == "name")
                book[QString::fromUtf8(f[1])].first = value;
            else
                book[QString::fromUtf8(f[1])].second = value;
        }
        return book;
    }

    // The wallet's notices reach the model as queued calls; this delivers them. Without it the
    // rows still show the state before the last edit.
    void Flush() { QCoreApplication::processEvents(); }

    // An address missing from the book gives row -1 and so an invalid index, which setData()
    // refuses.
    QModelIndex Cell(const QString& address, int column) { return model->index(model->lookupAddress(address), column); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fixture.Start(0));
        wallet = fixture.Wallet();

        // A book of every purpose for own, watch-only and foreign destinations.
        const QString own1 = fixture.NewAddress(), own2 = fixture.NewAddress(), own3 = fixture.NewAddress(),
                      own4 = fixture.NewAddress();
        const QString watch1 = test::WalletFixture::ForeignAddress(101), watch2 = test::WalletFixture::ForeignAddress(102);
        const QString foreign[] = {test::WalletFixture::ForeignAddress(103), test::WalletFixture::ForeignAddress(104),
                                   test::WalletFixture::ForeignAddress(105), test::WalletFixture::ForeignAddress(106),
                                   test::WalletFixture::ForeignAddress(107)};
        struct Entry {
            QString address;
            const char* purpose;
            const char* label;
            const char* kind;
        };
        // The rule behind the last column: "send" gives S and "receive" gives R whoever owns the
        // address, so own1 is S and foreign[3] is R. "unknown" and an empty purpose fall back on
        // ownership: own and watch-only addresses become R, foreign ones S. Another purpose, such
        // as "refund", gives no kind.
        const Entry entries[] = {
            {own1, "send", "own sent to", "S"},
            {own2, "receive", "", "R"},
            {own3, "unknown", "own unknown", "R"},
            {own4, "", "own empty", "R"},
            {watch1, "unknown", "watch unknown", "R"},
            {watch2, "", "", "R"},
            {foreign[0], "unknown", "foreign unknown", "S"},
            {foreign[1], "", "foreign empty", "S"},
            {foreign[2], "send", "", "S"},
            {foreign[3], "receive", "foreign receive", "R"},
            {foreign[4], "refund", "hidden one", ""},
        };
        {
            // The entries go straight into the map, which cs_wallet guards, and not through
            // SetAddressBook(). That sends no notice and writes no record, so the book has to be
            // complete before the model is built below.
            LOCK(wallet->cs_wallet);
            // The first run filed the default key as a receiving address.
            QCOMPARE(wallet->mapAddressBook.size(), size_t(1));
            QCOMPARE(wallet->mapAddressBook.begin()->second.purpose, std::string("receive"));
            mapExpectedKind[QString::fromStdString(CTAVRINAddress(wallet->mapAddressBook.begin()->first).ToString())] = "R";
            // Watching the scripts is what makes these two addresses count as the wallet's own.
            // Left out, watch1 would get the kind S, like foreign[0] with the same purpose.
            QVERIFY(wallet->AddWatchOnly(GetScriptForDestination(Dest(watch1))));
            QVERIFY(wallet->AddWatchOnly(GetScriptForDestination(Dest(watch2))));
            for (const Entry& e : entries) {
                CAddressBookData& data = wallet->mapAddressBook[Dest(e.address)];
                data.name = e.label;
                data.purpose = e.purpose;
                mapExpectedKind[e.address] = e.kind;
            }
        }
        // The model takes its first rows from the address book as it stands now; later changes
        // arrive as notices.
        walletModel = std::make_unique<WalletModel>(nullptr, wallet, nullptr);
        model = walletModel->getAddressTableModel();
        QVERIFY(model);
        QCOMPARE(model->parent(), static_cast<QObject*>(walletModel.get()));
        // From here on the tester listens to the model's signals in every slot, and in Fatal mode
        // a breach of the item model contract ends the run at once.
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void cleanupTestCase()
    {
        // The tester refers to the model, the model belongs to walletModel, and walletModel uses
        // the fixture's wallet, so they are taken down in that order.
        tester.reset();
        walletModel.reset();
        fixture.Stop();
    }

    void kindsCellsAndFlags()
    {
        // Twelve rows: the default key plus the eleven entries. Hidden rows count too; hiding them
        // is left to whoever reads KindRole.
        QCOMPARE(model->rowCount(), int(mapExpectedKind.size()));
        QCOMPARE(model->columnCount(), 2);
        QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Label"));
        QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Address"));
        QVERIFY(!model->headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

        for (const auto& expected : mapExpectedKind) {
            const int row = model->lookupAddress(expected.first);
            QVERIFY2(row >= 0, qPrintable(expected.first));
            for (int column : {0, 1}) {
                const QModelIndex idx = model->index(row, column);
                const QVariant kind = idx.data(ATM::KindRole);
                QCOMPARE(kind.toString(), expected.second);
                // A hidden row must return an invalid QVariant and not an empty string; toString()
                // alone would not show the difference.
                QCOMPARE(kind.isValid(), !expected.second.isEmpty());
                const Qt::ItemFlags flags = model->flags(idx);
                QVERIFY(flags & Qt::ItemIsSelectable);
                QVERIFY(flags & Qt::ItemIsEnabled);
                // A sending row can be edited in both columns and a receiving row in its label,
                // since its address belongs to a key of the wallet. A hidden row offers no
                // editing, yet setData() still accepts its label, as edits() shows.
                const bool fEditable = (expected.second == "S") || (expected.second == "R" && column == 0);
                QCOMPARE(bool(flags & Qt::ItemIsEditable), fEditable);
            }
            QCOMPARE(model->index(row, 1).data(Qt::DisplayRole).toString(), expected.first);
            QCOMPARE(model->index(row, 1).data(Qt::EditRole).toString(), expected.first);
            QCOMPARE(model->index(row, 1).data(Qt::FontRole).value<QFont>().fixedPitch(),
                     GUIUtil::fixedPitchFont().fixedPitch());
            const QString label = model->labelForAddress(expected.first);
            QCOMPARE(model->index(row, 0).data(Qt::EditRole).toString(), label);
            // The placeholder belongs to the display role. The edit role keeps the empty string,
            // so an editor does not open with "(no label)" as its text.
            QCOMPARE(model->index(row, 0).data(Qt::DisplayRole).toString(), label.isEmpty() ? QString("(no label)") : label);
            QVERIFY(!model->index(row, 0).data(Qt::ToolTipRole).isValid());
        }
        QVERIFY(!model->index(-1, 0).isValid());
        QVERIFY(!model->index(model->rowCount(), 0).isValid());
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
        QVERIFY(!model->data(QModelIndex(), Qt::DisplayRole).isValid());
        QCOMPARE(model->labelForAddress("not an address"), QString());
        QCOMPARE(model->lookupAddress(test::WalletFixture::ForeignAddress(999)), -1);

        // Rows in the order python3 sorts the address texts.
        QByteArray input;
        QStringList rows;
        for (int i = 0; i < model->rowCount(); i++) {
            rows << model->index(i, 1).data().toString();
            input += rows.last().toUtf8() + "\n";
        }
        QByteArray out;
        // Python sorts by code point, so capitals come before small letters. The model has to keep
        // the same plain order, because its lookups and insertions depend on sorted rows.
        QVERIFY(test::RunPython("import sys\nprint(' '.join(sorted(sys.stdin.read().split())))", input, &out));
        QCOMPARE(QString::fromUtf8(out.trimmed()), rows.join(' '));
    }

    void noticesPlaceRowsByBisection()
    {
        QStringList rows;
        for (int i = 0; i < model->rowCount(); i++) rows << model->index(i, 1).data().toString();
        const QString address = test::WalletFixture::ForeignAddress(201);
        QByteArray out;
        // The last word sent is the new address and the words before it are the sorted rows.
        // bisect_left returns how many rows sort before it: for rows A and C and the new address B
        // that is 1, the row where B belongs.
        QVERIFY(test::RunPython("import bisect, sys\nl = sys.stdin.read().split()\nprint(bisect.bisect_left(l[:-1], l[-1]))",
                                (rows.join('\n') + "\n" + address).toUtf8(), &out));
        const int expectedRow = out.trimmed().toInt();

        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QVERIFY(wallet->SetAddressBook(Dest(address), "new", "send"));
        // One pass of the event loop later.
        QCOMPARE(model->lookupAddress(address), -1);
        Flush();
        QCOMPARE(inserted.count(), 1);
        // Argument 1 of rowsInserted is the first inserted row.
        QCOMPARE(inserted.at(0).at(1).toInt(), expectedRow);
        QCOMPARE(model->lookupAddress(address), expectedRow);
        QCOMPARE(Kind(address), QString("S"));

        // An update re-derives the kind from the purpose it carries.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // "refund" takes the kind away but not the row: the address stays in its place and a
        // filter on KindRole would now drop it.
        QVERIFY(wallet->SetAddressBook(Dest(address), "renamed", "refund"));
        Flush();
        QCOMPARE(changed.count(), 1);
        // The two corners of dataChanged span both columns, so views redraw the whole row.
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model->index(expectedRow, 0));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model->index(expectedRow, 1));
        QCOMPARE(Kind(address), QString());
        QCOMPARE(model->lookupAddress(address), expectedRow);

        // Inconsistent notices are logged and change nothing.
        const int nRows = model->rowCount();
        test::LogCapture log;
        // These calls go directly to the model, past the wallet: a new entry for a row that
        // exists, then an update and a deletion for an address without a row. The model must leave
        // its rows alone, because a second insertion would duplicate a row and the other two have
        // none to act on.
        model->updateEntry(address, "x", false, "send", CT_NEW);
        model->updateEntry(test::WalletFixture::ForeignAddress(202), "x", false, "send", CT_UPDATED);
        model->updateEntry(test::WalletFixture::ForeignAddress(202), "", false, "", CT_DELETED);
        QCOMPARE(model->rowCount(), nRows);
        QCOMPARE(log.lines, QStringList({"W: AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model",
                                         "W: AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model",
                                         "W: AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model"}));

        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        // Removal acts on the wallet's book and returns at once. The row itself goes when the
        // deletion notice arrives, which is why the count is still nRows on the next line.
        QVERIFY(model->removeRows(expectedRow, 1));
        QCOMPARE(model->rowCount(), nRows);
        Flush();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model->lookupAddress(address), -1);
    }

    void theMessageHandlerLogsTheWarnings()
    {
        // The application's handler puts Qt's warnings into debug.log with "GUI: ".
        const QtMessageHandler prev = qInstallMessageHandler(DebugMessageHandler);
        model->updateEntry(test::WalletFixture::ForeignAddress(203), "", false, "", CT_DELETED);
        // Put back before the check, since a failing QVERIFY returns from the slot and would leave
        // the application's handler installed for the following ones.
        qInstallMessageHandler(prev);
        QVERIFY(test::WaitFor([&] {
            return fixture.Node().DebugLog().contains(
                "GUI: AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model");
        }));
    }

    void edits()
    {
        const QString send1 = test::WalletFixture::ForeignAddress(301), send2 = test::WalletFixture::ForeignAddress(302);
        const QString own = fixture.NewAddress();
        QVERIFY(!model->addRow(ATM::Send, "first", send1).isEmpty());
        QCOMPARE(model->getEditResult(), ATM::EditOk);
        QVERIFY(!model->addRow(ATM::Send, "second", send2).isEmpty());
        // Files an own address as a receiving row, so that the cases below have an address cell of
        // that kind to edit.
        QVERIFY(wallet->SetAddressBook(Dest(own), "mine", "receive"));
        Flush();
        auto before = FileBook();
        // Besides checking the record, this shows that the baseline was really read; FileBook()
        // returns an empty map when a step fails.
        QCOMPARE(before[send1], std::make_pair(QString("first"), QString("send")));

        struct Case {
            const char* name;
            QString address;
            int column;
            QString value;
            bool fResult;
            ATM::EditResult result;
        };
        // Every case must leave the file as it was. The last one stands apart: a new address on a
        // receiving row is answered with true and EditOk but is ignored, so the return value does
        // not prove that something was written.
        const Case cases[] = {
            {"the same label", send1, 0, "first", false, ATM::EditUnchanged},
            {"an empty address", send1, 1, "", false, ATM::EditAddressInvalid},
            {"not an address", send1, 1, "xyz", false, ATM::EditAddressInvalid},
            {"the same address", send1, 1, send1, false, ATM::EditUnchanged},
            {"an address of the book", send1, 1, send2, false, ATM::EditAddressDuplicate},
            {"an own address of the book", send1, 1, own, false, ATM::EditAddressDuplicate},
            {"a receiving row's address", own, 1, test::WalletFixture::ForeignAddress(303), true, ATM::EditOk},
        };
        for (const Case& c : cases) {
            QCOMPARE(model->setData(Cell(c.address, c.column), c.value, Qt::EditRole), c.fResult);
            QCOMPARE(model->getEditResult(), c.result);
            Flush();
            QVERIFY2(FileBook() == before, c.name);
        }
        // Edits are taken for Qt::EditRole; another role or an invalid index is refused.
        QVERIFY(!model->setData(Cell(send1, 0), "other", Qt::DisplayRole));
        QVERIFY(!model->setData(QModelIndex(), "other", Qt::EditRole));

        // A hidden row's label edit writes the purpose "receive".
        const QString hidden = test::WalletFixture::ForeignAddress(107);
        QCOMPARE(Kind(hidden), QString());
        // Address 107 was put into the map in memory by initTestCase(), so this edit is what first
        // writes its name and purpose to the file. The new purpose also makes the row visible as
        // R.
        QVERIFY(model->setData(Cell(hidden, 0), "now seen", Qt::EditRole));
        Flush();
        QCOMPARE(FileBook()[hidden], std::make_pair(QString("now seen"), QString("receive")));
        QCOMPARE(Kind(hidden), QString("R"));

        // Label, then address, before the notices: the new destination
        // carries the new label.
        const QString moved = test::WalletFixture::ForeignAddress(304);
        QVERIFY(model->setData(Cell(send1, 0), "relabelled", Qt::EditRole));
        // There is no Flush() between the two edits on purpose: the row may still hold the old
        // label "first". The address change has to take the label from the wallet's book, or the
        // new record would bring the old one back.
        QVERIFY(model->setData(Cell(send1, 1), moved, Qt::EditRole));
        Flush();
        auto after = FileBook();
        // Changing an address deletes the old record and writes a new one, so send1 must be gone
        // from the file as well as from the rows.
        QVERIFY(!after.count(send1));
        QCOMPARE(after[moved], std::make_pair(QString("relabelled"), QString("send")));
        QCOMPARE(model->lookupAddress(send1), -1);
        QCOMPARE(model->index(model->lookupAddress(moved), 0).data().toString(), QString("relabelled"));
    }

    void addingAndRemoving()
    {
        QCOMPARE(model->addRow(ATM::Send, "x", "not an address"), QString());
        QCOMPARE(model->getEditResult(), ATM::EditAddressInvalid);
        // One sending and one receiving address: a new sending row is refused as a duplicate
        // whatever the kind of the existing entry.
        for (const QString& inBook : {test::WalletFixture::ForeignAddress(302), test::WalletFixture::ForeignAddress(107)}) {
            QCOMPARE(model->addRow(ATM::Send, "x", inBook), QString());
            QCOMPARE(model->getEditResult(), ATM::EditAddressDuplicate);
        }
        // A kind that is neither Send nor Receive adds nothing and sets no error, so the empty
        // return value, not getEditResult(), tells the caller that no row was made.
        QCOMPARE(model->addRow("X", "x", test::WalletFixture::ForeignAddress(401)), QString());
        QCOMPARE(model->getEditResult(), ATM::EditOk);

        // For a receiving row the address argument is not used; the wallet supplies a key and
        // addRow() returns its address.
        const QString fresh = model->addRow(ATM::Receive, "fresh", "ignored");
        QVERIFY(walletModel->validateAddress(fresh));
        Flush();
        QCOMPARE(Kind(fresh), QString("R"));
        QCOMPARE(FileBook()[fresh], std::make_pair(QString("fresh"), QString("receive")));

        const auto before = FileBook();
        const int sendRow = model->lookupAddress(test::WalletFixture::ForeignAddress(302));
        // Rows are removed one at a time, so a count of 2 is refused even though the first row
        // could be deleted. The next three calls try a row past the end, a negative row and a
        // receiving row, which may not be deleted.
        QVERIFY(!model->removeRows(sendRow, 2));
        QVERIFY(!model->removeRows(model->rowCount(), 1));
        QVERIFY(!model->removeRows(-1, 1));
        QVERIFY(!model->removeRows(model->lookupAddress(fresh), 1));
        Flush();
        QVERIFY(FileBook() == before);
        QVERIFY(model->removeRows(sendRow, 1));
        Flush();
        QVERIFY(!FileBook().count(test::WalletFixture::ForeignAddress(302)));
    }

    void failedWritesAreReported()
    {
        const QString address = test::WalletFixture::ForeignAddress(501);
        test::LogCapture log;
        QString result;
        {
            // The limit makes writes to the wallet file fail. The block lifts it before the
            // checks, so that later writes and log output are not affected.
            test::ScopedFileSizeLimit limit(0);
            result = model->addRow(ATM::Send, "lost", address);
        }
        QCOMPARE(result, QString());
        QCOMPARE(model->getEditResult(), ATM::EditWriteFailed);
        QVERIFY(log.Has("AddressTableModel::addRow: the address book could not be written to the wallet file"));

        // A receiving row whose new key the file cannot take is a failed
        // key, not an exception out of the window's slot.
        CPubKey taken;
        QVERIFY(wallet->GetKeyFromPool(taken)); // the pool now wants a new key
        {
            test::ScopedFileSizeLimit limit(0);
            result = model->addRow(ATM::Receive, "lost key", "");
        }
        QCOMPARE(result, QString());
        QCOMPARE(model->getEditResult(), ATM::EditKeyFailed);
        Flush();
    }

    void unusablePoolRecordsAreFailedKeys()
    {
        // The first pooled record in the file, as damage or a partial
        // salvage may leave it: a failed key, not an exception out of the
        // window's slot; the next receiving row gets the next key.
        CKey foreign;
        // This key is made here and not given to the wallet, so a pool record naming it has no
        // private key behind it.
        foreign.MakeNewKey(true);
        const struct {
            const char* pszRecord;
            bool fForeignKey;
            const char* pszLogged;
        } vCases[] = {
            {"bytes that do not decode", false, "ReserveKeyFromKeyPool: read failed"},
            {"a key the wallet does not hold", true, "ReserveKeyFromKeyPool: unknown key in key pool"},
        };
        for (const auto& c : vCases) {
            int64_t nIndex = 0;
            {
                LOCK(wallet->cs_wallet);
                QVERIFY(!wallet->setKeyPool.empty());
                // The set is ordered, so begin() is the lowest index, which is the record the next
                // reservation takes.
                nIndex = *wallet->setKeyPool.begin();
            }
            {
                // The inner block closes the database handle before the model asks the wallet for
                // a key.
                CWalletDB walletdb(wallet->strWalletFile);
                QVERIFY2(c.fForeignKey ? walletdb.WritePool(nIndex, CKeyPool(foreign.GetPubKey()))
                                       : walletdb.Write(std::make_pair(std::string("pool"), nIndex), std::string("x")),
                         c.pszRecord);
            }
            test::LogCapture log;
            QCOMPARE(model->addRow(ATM::Receive, "unusable", ""), QString());
            QCOMPARE(model->getEditResult(), ATM::EditKeyFailed);
            QVERIFY2(log.Has(QString("AddressTableModel::addRow: ") + c.pszLogged), c.pszRecord);

            // A second try must succeed: the unusable record may cost one failed call but must not
            // stay at the front of the pool and block the calls after it.
            const QString address = model->addRow(ATM::Receive, "next", "");
            QVERIFY2(walletModel->validateAddress(address), c.pszRecord);
            QCOMPARE(model->getEditResult(), ATM::EditOk);
            Flush();
            QCOMPARE(Kind(address), QString("R"));
        }
    }

    void receivingRowOnALockedWallet()
    {
        QVERIFY(walletModel->setWalletEncrypted(true, "pw"));
        // Empty the key pool while locked.
        CPubKey key;
        // This ends because a locked wallet cannot make new keys: once the pool is empty,
        // GetKeyFromPool() returns false. Unlocked, it would generate a fresh key for each request
        // and the loop would go on forever.
        while (true) {
            LOCK(wallet->cs_wallet);
            if (!wallet->GetKeyFromPool(key)) break;
        }
        enum { CANCEL, UNLOCK } handler = CANCEL;
        int nAsked = 0;
        // The lambda runs directly while the signal is being emitted, inside addRow(), so the
        // wallet is already unlocked, or still locked, when addRow() carries on. It stands in for
        // a passphrase dialog that is cancelled or filled in.
        connect(walletModel.get(), &WalletModel::requireUnlock, [&] {
            nAsked++;
            if (handler == UNLOCK) walletModel->setWalletLocked(false, "pw");
        });
        QCOMPARE(model->addRow(ATM::Receive, "r", ""), QString());
        QCOMPARE(model->getEditResult(), ATM::EditUnlockFailed);
        QCOMPARE(nAsked, 1);
        QCOMPARE(walletModel->getEncryptionStatus(), WalletModel::Locked);

        handler = UNLOCK;
        const QString address = model->addRow(ATM::Receive, "r", "");
        QVERIFY(walletModel->validateAddress(address));
        QCOMPARE(model->getEditResult(), ATM::EditOk);
        QCOMPARE(nAsked, 2);
        // The unlock lasts for the one key: addRow() leaves the wallet locked again, as it found
        // it.
        QCOMPARE(walletModel->getEncryptionStatus(), WalletModel::Locked);
        Flush();
        QCOMPARE(Kind(address), QString("R"));
    }
};

} // namespace

// The class with Q_OBJECT lives in this .cpp, so its generated meta-object code has to be included
// after the class definition; without that include the program does not link.
TAVRIN_QTEST_MAIN(AddressTableTests)
#include "addresstable_tests.moc"
