// The history's table model on the funded wallet of a running node, watched
// by Qt's model tester throughout: the roles, texts, colours and icons of
// known rows, rows inserted and removed by wallet changes, and the replay of
// changes held back during a rescan with its processing-queued flag.
#include "qttest.h"
#include "txwallet.h"
#include "walletfixture.h"

#include "qt/TAVRINunits.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "types/core_write.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>

#include <memory>

namespace {

// Amounts are whole numbers of the smallest unit, 100000000 to one coin, so 2 * COIN is 200000000
// under AmountRole and "2.00000000" once formatted.
const CAmount COIN = 100000000;

// Takes only scripts that have a destination, such as those of NewKeyScript(): the result of
// ExtractDestination is not looked at here.
std::string AddressOf(const CScript& script)
{
    CTxDestination dest;
    ExtractDestination(script, dest);
    return CTAVRINAddress(dest).ToString();
}

// QIcon has no comparison of its own, so both icons are drawn at 32 pixels and the images
// compared. The type is checked first because RawIconRole may also hold a colour, which must count
// as no match.
bool SameIcon(const QVariant& value, const QString& resource)
{
    if (value.type() != QVariant::Icon) return false;
    return qvariant_cast<QIcon>(value).pixmap(32).toImage() == QIcon(resource).pixmap(32).toImage();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one wallet and one model.
// knownRows() builds that model, so the slots after it depend on it, and rows they add stay for
// the ones that follow. They therefore compare with a row count taken at their start instead of a
// fixed number. confirmationsWithoutRows() stands apart with a wallet and a model of its own.
class TransactionTableTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    std::unique_ptr<test::TxWallet> w;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> walletModel;
    // Listens to the model's signals for the rest of the run, so a wrong insertion or removal
    // shows in whichever slot causes it. It must go before walletModel does.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Taken from walletModel in knownRows() and not owned here; null until then.
    TransactionTableModel* model = nullptr;
    // The script of a key in the wallet, never put in the address book, so rows paying to it keep
    // showing the bare address.
    CScript own;

    /** The first row of the transaction, or -1. */
    int RowOf(const uint256& hash)
    {
        // One transaction may have several rows, so the search stops at the first. Both sides are
        // compared as hex text, the form in which the model hands out its ids.
        for (int i = 0; i < model->rowCount(); i++) {
            if (model->index(i, 0).data(TransactionTableModel::TxIdRole).toString() ==
                QString::fromStdString(hash.GetHex())) {
                return i;
            }
        }
        return -1;
    }

    // The row is looked up anew on each call, since insertions and removals move the others.
    // Callers make sure first that the transaction has a row.
    QVariant Data(const uint256& hash, int column, int role)
    {
        return model->index(RowOf(hash), column).data(role);
    }

    /** A receipt the model does not know of yet: in the wallet, not announced. */
    uint256 Unannounced(int nDepth = 1)
    {
        // The single input is foreign and the output pays to own, so the wallet sees a plain
        // receipt of one coin. Nothing here tells the model; the caller does so by
        // updateTransaction() or Notify().
        return w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own)}), nDepth).GetHash();
    }

    // Sends the wallet's own signal instead of calling the model, so the change takes the same way
    // as in a running program: the row appears only once the event queue has run.
    void Notify(const uint256& hash, ChangeType status)
    {
        LOCK(w->wallet.cs_wallet);
        w->wallet.NotifyTransactionChanged(&w->wallet, hash, status);
    }

    /** What processingQueuedTransactions() said at each insertion of a replay of n. */
    QList<bool> Replay(int n, bool fStart = true)
    {
        QList<bool> seen;
        // The flag has to be read while rowsInserted is being sent, since it changes between one
        // insertion and the next. Afterwards only its last value could be seen.
        const QMetaObject::Connection c = connect(model, &QAbstractItemModel::rowsInserted, this,
                                                  [&] { seen.append(model->processingQueuedTransactions()); });
        // Progress 0 starts the holding back. With fStart false the end below arrives without a
        // start.
        if (fStart) w->wallet.ShowProgress("Rescanning...", 0);
        for (int i = 0; i < n; i++) Notify(Unannounced(), CT_NEW);
        {
            // Progress 100 ends the rescan and releases the held changes. It is announced with
            // both locks held, cs_main taken before cs_wallet.
            LOCK2(cs_main, w->wallet.cs_wallet);
            w->wallet.ShowProgress("Rescanning...", 100);
        }
        // Queued calls must be delivered before the connection goes, or their insertions would be
        // missing from the list.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        // The lambda refers to the local list, so the connection must not outlive this call; a
        // later insertion would write to a list that is gone.
        disconnect(c);
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can record the orientation argument of headerDataChanged only if its type is
        // registered; the slots on units and headers rely on it.
        qRegisterMetaType<Qt::Orientation>();
        QVERIFY(fixture.Start());
        w.reset(new test::TxWallet(*fixture.Wallet()));
        own = w->NewKeyScript();
        options.reset(new OptionsModel());
    }

    // Runs against the order of creation: the tester watches the model, the model uses the options
    // and the wallet, and the wallet belongs to the fixture, which stops last.
    void cleanupTestCase()
    {
        tester.reset();
        walletModel.reset();
        options.reset();
        w.reset();
        fixture.Stop();
    }

    void knownRows()
    {
        const CScript foreign = test::TxWallet::ForeignScript();
        CWalletTx& receipt = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(2 * COIN, own)}), 7);
        // Spends the receipt's whole output of 2 coins and pays 1 to a foreign script with no
        // change, so its amount is negative. The receipt keeps its own row although it is spent.
        CWalletTx& payment = w->Add(test::MakeTx({COutPoint(receipt.GetHash(), 0)}, {CTxOut(COIN, foreign)}), 7);
        CWalletTx& unconfirmed =
            w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(3 * COIN, own)}), 0, 0, -1);
        CWalletTx& abandoned = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own)}), 0);
        // Add() hands back a reference, so the mark lands on the wallet's own entry. It must be
        // set before the model is built, which reads the state from there.
        abandoned.setAbandoned();
        CWalletTx& offline = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own)}), 0, 500, 0);
        CWalletTx& confirming = w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, own)}), 3);
        // A coinbase at depth 0 is in no block of the chain and gets no row. That is why seven
        // transactions are added here but only six are counted below.
        CWalletTx& offChain = w->Add(test::MakeCoinbaseTx(1000, {CTxOut(50 * COIN, own)}), 0);

        // Built after the transactions are added, so these rows come from the first load of the
        // wallet and not from change notices.
        walletModel.reset(new WalletModel(PlatformStyle::instantiate("other"), &w->wallet, options.get(), nullptr));
        model = walletModel->getTransactionTableModel();
        QVERIFY(model);
        // Fatal ends the program at the first broken rule of the item model, so no slot has to ask
        // the tester for a result.
        tester.reset(new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal));
        // The fixture's 110 coinbases and the six transactions above that have rows.
        QCOMPARE(model->rowCount(), 116);
        QCOMPARE(RowOf(offChain.GetHash()), -1);

        // Every role of one known row.
        const uint256 hash = receipt.GetHash();
        const QString address = QString::fromStdString(AddressOf(own));
        QCOMPARE(Data(hash, 0, TransactionTableModel::KindRole).toInt(), int(TransactionRecord::ReceivedWith));
        QCOMPARE(Data(hash, 0, TransactionTableModel::DateRole).toDateTime(),
                 QDateTime::fromSecsSinceEpoch(receipt.GetTxTime()));
        QCOMPARE(Data(hash, 0, TransactionTableModel::WatchOnlyRole).toBool(), false);
        QVERIFY(!Data(hash, 0, TransactionTableModel::WatchOnlyIconRole).isValid());
        QVERIFY(Data(hash, 0, TransactionTableModel::DescriptionHtmlRole).toString().contains("<b>Credit:</b> "));
        QCOMPARE(Data(hash, 0, TransactionTableModel::AddressRole).toString(), address);
        QCOMPARE(Data(hash, 0, TransactionTableModel::LabelRole).toString(), QString());
        // The raw number, 200000000, for sorting and filtering by value; FormattedAmountRole below
        // gives the same amount as text.
        QCOMPARE(Data(hash, 0, TransactionTableModel::AmountRole).toLongLong(), qint64(2 * COIN));
        QCOMPARE(Data(hash, 0, TransactionTableModel::TxIdRole).toString(), QString::fromStdString(hash.GetHex()));
        QCOMPARE(Data(hash, 0, TransactionTableModel::TxHashRole).toString(), QString::fromStdString(hash.GetHex()));
        QCOMPARE(Data(hash, 0, TransactionTableModel::TxHexRole).toString(),
                 QString::fromStdString(EncodeHexTx(*receipt.tx)));
        // One line made up of date, status, type, label in brackets, address and amount. An
        // address without a label reads "(no label)" here, while LabelRole stays empty.
        QCOMPARE(Data(hash, 0, TransactionTableModel::PlainTextRole).toString(),
                 QDateTime::fromSecsSinceEpoch(receipt.GetTxTime()).toString("M/d/yy HH:mm") +
                     " Confirmed (7 confirmations). Received with (no label) " + address + " 2.00000000");
        QCOMPARE(Data(hash, 0, TransactionTableModel::ConfirmedRole).toBool(), true);
        QCOMPARE(Data(hash, 0, TransactionTableModel::FormattedAmountRole).toString(), QString("2.00000000"));
        // Seven confirmations are past the recommended six. The transaction named confirming, with
        // three, shows the state before that.
        QCOMPARE(Data(hash, 0, TransactionTableModel::StatusRole).toInt(), int(TransactionRecordStatus::Confirmed));
        // The icon depends on the column: the status icon in 0, the kind of transaction in 4, and
        // none in 1 or 2 for this row.
        QVERIFY(SameIcon(Data(hash, 0, TransactionTableModel::RawIconRole), ":/icons/transaction_confirmed"));
        QVERIFY(SameIcon(Data(hash, 4, TransactionTableModel::RawIconRole), ":/icons/tx_input"));
        QVERIFY(!Data(hash, 1, TransactionTableModel::RawIconRole).isValid());
        QVERIFY(!Data(hash, 2, TransactionTableModel::RawIconRole).isValid());

        // Texts: the unlabelled address with its leading blank, the amounts.
        QCOMPARE(Data(hash, 4, Qt::DisplayRole).toString(), " (" + address + ")");
        QCOMPARE(Data(hash, 3, Qt::DisplayRole).toString(), QString("Received with"));
        QCOMPARE(Data(hash, 5, Qt::DisplayRole).toString(), QString("2.00000000"));
        QCOMPARE(Data(hash, 5, Qt::EditRole).toLongLong(), qint64(2 * COIN));
        // Qt's alignment flags added up: 0x80 centres vertically, 0x02 aligns right and 0x01 left.
        // Amounts thus give 0x82 and dates 0x81.
        QCOMPARE(Data(hash, 5, Qt::TextAlignmentRole).toInt(), 0x82);
        QCOMPARE(Data(hash, 2, Qt::TextAlignmentRole).toInt(), 0x81);
        // Square brackets mark an amount that is not confirmed yet. They belong to the display
        // text alone; the formatted amount below leaves them out, so copied or exported values
        // stay plain numbers.
        QCOMPARE(Data(unconfirmed.GetHash(), 5, Qt::DisplayRole).toString(),
                 "[" + TAVRINUnits::format(TAVRINUnits::TVN, 3 * COIN, false, TAVRINUnits::SeparatorAlways) + "]");
        QCOMPARE(Data(unconfirmed.GetHash(), 0, TransactionTableModel::FormattedAmountRole).toString(),
                 QString("3.00000000"));

        // Colours, first rule first.
        QCOMPARE(qvariant_cast<QColor>(Data(abandoned.GetHash(), 2, Qt::ForegroundRole)), QColor(200, 100, 100));
        QCOMPARE(qvariant_cast<QColor>(Data(unconfirmed.GetHash(), 4, Qt::ForegroundRole)), QColor(128, 128, 128));
        // Red comes from the negative amount. The confirmed receipt two lines below is positive
        // and gets no colour at all, which leaves the view's default.
        QCOMPARE(qvariant_cast<QColor>(Data(payment.GetHash(), 5, Qt::ForegroundRole)), QColor(255, 0, 0));
        QCOMPARE(qvariant_cast<QColor>(Data(hash, 4, Qt::ForegroundRole)), QColor(140, 140, 140));
        QVERIFY(!Data(hash, 5, Qt::ForegroundRole).isValid());

        // A colour under the raw role is no icon under the decoration role.
        QCOMPARE(qvariant_cast<QColor>(Data(offline.GetHash(), 0, TransactionTableModel::RawIconRole)),
                 QColor(192, 192, 192));
        QVERIFY(qvariant_cast<QIcon>(Data(offline.GetHash(), 0, Qt::DecorationRole)).isNull());
        // The fixture's coinbase at depth 50: 51 blocks to maturity.
        QModelIndex immature;
        // The fixture's coinbases are not known here by hash, so the row is found by its tooltip,
        // whose depth of 50 picks out one block.
        for (int i = 0; i < model->rowCount(); i++) {
            const QModelIndex index = model->index(i, 0);
            if (index.data(Qt::ToolTipRole).toString().startsWith("Immature (50 confirmations, will be available after 101)\nMined")) {
                immature = index;
            }
        }
        QVERIFY(immature.isValid());
        QCOMPARE(immature.data(TransactionTableModel::KindRole).toInt(), int(TransactionRecord::Mined));
        // The number in the icon's name is a stage, not a count: 50 confirmations of an immature
        // coinbase give transaction_2, while 3 of an ordinary receipt give transaction_3 below.
        QVERIFY(SameIcon(immature.data(TransactionTableModel::RawIconRole), ":/icons/transaction_2"));
        QVERIFY(SameIcon(model->index(immature.row(), 4).data(TransactionTableModel::RawIconRole), ":/icons/tx_mined"));
        QCOMPARE(qvariant_cast<QColor>(model->index(immature.row(), 4).data(Qt::ForegroundRole)), QColor(140, 140, 140));
        QVERIFY(SameIcon(Data(confirming.GetHash(), 0, TransactionTableModel::RawIconRole), ":/icons/transaction_3"));
        QVERIFY(SameIcon(Data(confirming.GetHash(), 0, Qt::DecorationRole), ":/icons/transaction_3"));
        // The two blanks after "Received with" are meant: one joins the parts, the other is the
        // leading blank of an address without a label.
        QVERIFY(Data(confirming.GetHash(), 0, Qt::ToolTipRole)
                    .toString()
                    .startsWith("Confirming (3 of 6 recommended confirmations)\nReceived with  (" + address + ")"));

        QCOMPARE(model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Amount (TVN)"));
        QCOMPARE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Date"));
        // Section 6 lies past the amount column, and rows have no headers, so both give an invalid
        // value instead of an empty text.
        QVERIFY(!model->headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    }

    void changes()
    {
        // From here on the wallet holds the transaction throughout; only the model's rows come and
        // go. That is what lets the notice at the end insert it again.
        const uint256 hash = Unannounced();
        const int nRows = model->rowCount();
        const QString hex = QString::fromStdString(hash.GetHex());

        // An update of a transaction to be shown that the model lacks inserts it.
        model->updateTransaction(hex, CT_UPDATED, true);
        QCOMPARE(model->rowCount(), nRows + 1);
        QVERIFY(RowOf(hash) != -1);

        // The expected warning must be named before the call that prints it. Qt Test also fails
        // the slot if the message never comes, so this checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg,
                             "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model");
        model->updateTransaction(hex, CT_NEW, true);
        QCOMPARE(model->rowCount(), nRows + 1);

        // An update of one no longer to be shown removes its rows.
        model->updateTransaction(hex, CT_UPDATED, false);
        QCOMPARE(model->rowCount(), nRows);
        QTest::ignoreMessage(QtWarningMsg,
                             "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model");
        model->updateTransaction(hex, CT_DELETED, false);
        QTest::ignoreMessage(QtWarningMsg,
                             "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet");
        // A random hash is in neither the wallet nor the model, so there is nothing to build rows
        // from and the count stays as it was.
        model->updateTransaction(QString::fromStdString(GetRandHash().GetHex()), CT_NEW, true);
        QCOMPARE(model->rowCount(), nRows);

        // The wallet's own notice goes through the event queue.
        Notify(hash, CT_NEW);
        // Still the old count, as no event has been processed since the notice; WaitFor() then
        // lets the queue run.
        QCOMPARE(model->rowCount(), nRows);
        QVERIFY(test::WaitFor([&] { return model->rowCount() == nRows + 1; }));
    }

    void labels()
    {
        // A key of its own, since a label applies to every row paying to the address; own has to
        // stay without one.
        const CScript script = w->NewKeyScript();
        const uint256 hash =
            w->Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(COIN, script)}), 7).GetHash();
        model->updateTransaction(QString::fromStdString(hash.GetHex()), CT_NEW, true);
        const QString address = QString::fromStdString(AddressOf(script));
        QCOMPARE(Data(hash, 0, TransactionTableModel::LabelRole).toString(), QString());
        QCOMPARE(Data(hash, 4, Qt::DisplayRole).toString(), " (" + address + ")");

        // A change of the book shows at once.
        CTxDestination dest;
        ExtractDestination(script, dest);
        // No notice is sent for the transaction and no event is processed before the next check,
        // so the label has to be looked up at the moment data() is asked.
        QVERIFY(w->wallet.SetAddressBook(dest, "Rent", "receive"));
        QCOMPARE(Data(hash, 0, TransactionTableModel::LabelRole).toString(), QString("Rent"));
        QCOMPARE(Data(hash, 4, Qt::DisplayRole).toString(), QString("Rent"));
        // With a label the display text drops the address, while the edit text keeps both. The
        // grey of missing labels goes too, as the next check shows.
        QCOMPARE(Data(hash, 4, Qt::EditRole).toString(), "Rent (" + address + ")");
        QVERIFY(!Data(hash, 4, Qt::ForegroundRole).isValid());
        QVERIFY(Data(hash, 0, TransactionTableModel::PlainTextRole).toString().endsWith("(Rent) " + address + " 1.00000000"));
    }

    void describeOutOfRange()
    {
        // The description of an immature coinbase sums its outputs, and one
        // beyond the money range makes that throw: an empty text and a
        // warning instead of an exception out of data().
        const uint256 hash = w->Add(test::MakeCoinbaseTx(260, {CTxOut(25000000000 * COIN, own)}), 3).GetHash();
        model->updateTransaction(QString::fromStdString(hash.GetHex()), CT_NEW, true);
        QVERIFY(RowOf(hash) != -1);
        // A pattern, because the text after the hash is that of the exception and is not fixed
        // here.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^TransactionTablePriv::describe: " +
                                                              QString::fromStdString(hash.GetHex()) + ": "));
        QCOMPARE(Data(hash, 0, TransactionTableModel::DescriptionHtmlRole).toString(), QString());
        // Out again before the balance poll sums the wallet.
        w->Remove(hash);
        model->updateTransaction(QString::fromStdString(hash.GetHex()), CT_DELETED, false);
        QCOMPARE(RowOf(hash), -1);
    }

    void replay()
    {
        // The flag is on while more than ten changes are left, the current one included. Of 11
        // changes the first insertion sees 11 left and reads true, the second sees 10 and reads
        // false. With exactly 10 it is never on.
        QCOMPARE(Replay(11), (QList<bool>{true, false, false, false, false, false, false, false, false, false, false}));
        QCOMPARE(Replay(10), QVector<bool>(10, false).toList());
        QVERIFY(!model->processingQueuedTransactions());
        // The end of a progress that never started replays nothing.
        const int nRows = model->rowCount();
        QCOMPARE(Replay(0, false), QList<bool>());
        QCOMPARE(model->rowCount(), nRows);
    }

    void confirmationsAndUnit()
    {
        // Two confirmations now and four blocks more make six, the first depth that counts as
        // Confirmed.
        const uint256 hash = Unannounced(2);
        model->updateTransaction(QString::fromStdString(hash.GetHex()), CT_NEW, true);
        QCOMPARE(Data(hash, 0, TransactionTableModel::StatusRole).toInt(), int(TransactionRecordStatus::Confirming));
        // Created after the row is inserted, so it counts only what the new confirmations
        // announce.
        QSignalSpy spy(model, &QAbstractItemModel::dataChanged);
        QVERIFY(fixture.Mine(4));
        model->updateConfirmations();
        // Every row's status cells, then every row's address cells.
        QCOMPARE(spy.count(), 2);
        // One signal covers a whole column from the first row to the last, instead of one for each
        // row. The address cells are included because their colour depends on the status, as
        // knownRows() shows.
        for (int i = 0; i < 2; i++) {
            const int nColumn = i == 0 ? 0 : 4;
            QCOMPARE(spy[i][0].toModelIndex(), model->index(0, nColumn));
            QCOMPARE(spy[i][1].toModelIndex(), model->index(model->rowCount() - 1, nColumn));
        }
        QCOMPARE(Data(hash, 0, TransactionTableModel::StatusRole).toInt(), int(TransactionRecordStatus::Confirmed));

        spy.clear();
        QSignalSpy header(model, &QAbstractItemModel::headerDataChanged);
        options->setDisplayUnit(TAVRINUnits::mTVN);
        QCOMPARE(header.count(), 1);
        // The arguments are orientation, first and last section; the unit stands only in the
        // header of column 5.
        QCOMPARE(header[0][1].toInt(), 5);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toModelIndex().column(), 5);
        QCOMPARE(model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Amount (mTVN)"));
        // Set back so that whatever runs next finds amounts in TVN again.
        options->setDisplayUnit(TAVRINUnits::TVN);
    }

    void confirmationsWithoutRows()
    {
        // A wallet without history: a new block or unit announces no cells,
        // since there are none (an announcement of invalid indexes breaks the
        // item model's contract, which the tester enforces).
        CWallet empty;
        OptionsModel emptyOptions;
        const std::unique_ptr<const PlatformStyle> style(PlatformStyle::instantiate("other"));
        WalletModel emptyModel(style.get(), &empty, &emptyOptions, nullptr);
        TransactionTableModel* table = emptyModel.getTransactionTableModel();
        QAbstractItemModelTester emptyTester(table, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(table->rowCount(), 0);
        QSignalSpy cells(table, &QAbstractItemModel::dataChanged);
        QSignalSpy header(table, &QAbstractItemModel::headerDataChanged);
        table->updateConfirmations();
        emptyOptions.setDisplayUnit(TAVRINUnits::mTVN);
        // Neither the confirmations nor the unit may announce cells here, but the header exists
        // without rows and still changes once.
        QCOMPARE(cells.count(), 0);
        QCOMPARE(header.count(), 1);
        QCOMPARE(table->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Amount (mTVN)"));
        emptyOptions.setDisplayUnit(TAVRINUnits::TVN);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its moc output must be included at the
// end of this same file.
TAVRIN_QTEST_MAIN(TransactionTableTests)
#include "transactiontable_tests.moc"
