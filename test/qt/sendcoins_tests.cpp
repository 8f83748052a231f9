// The send page on a funded regtest wallet: the payment-target entry, the
// fee section and its stored settings (read back by python3's configparser),
// the send sequence with its confirmation count-down (the committed bytes
// decoded by python3), the status messages, and a request that arrives
// during a send. Screenshots go to the test's build folder.
#include "qttest.h"
#include "walletfixture.h"

#include "base/streams.h"
#include "base/sync.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "qt/TAVRINamountfield.h"
#include "qt/TAVRINunits.h"
#include "qt/addressbookpage.h"
#include "qt/addresstablemodel.h"
#include "qt/coincontroldialog.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/platformstyle.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/sendcoinsdialog.h"
#include "qt/sendcoinsentry.h"
#include "qt/walletmodel.h"
#include "script/base58.h"
#include "script/standard.h"
#include "validation/validation.h"
#include "wallet/coincontrol.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// QSignalSpy keeps signal arguments as QVariant, so the pointer type must be known to the
// meta-type system. The macro specialises a Qt template and therefore stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(CWallet*)

namespace {

// One coin is 100000000 units, so 15 * COIN / 10 further down is 1.5 coins, or 150000000.
const CAmount COIN = PELLARDS_PER_COIN;
// The exact style sheet of a field marked as wrong. The tests compare the whole string, so a
// change of colour in the widgets has to be repeated here.
const QString INVALID = "background:#FF8080";

/** The page with its status table open to the tests. */
class SendPage : public SendCoinsDialog
{
public:
    using SendCoinsDialog::SendCoinsDialog;
    using SendCoinsDialog::processSendCoinsReturn;
};

template <typename T>
T* Child(QObject* parent, const char* name)
{
    // Searches the whole tree below the parent by object name. A missing child aborts the run, so
    // callers use the result without a null check, and a renamed widget is reported by name.
    T* child = parent->findChild<T*>(name);
    if (!child) qFatal("no child %s", name);
    return child;
}

QString AmountStyle(QObject* entry, const char* field)
{
    // The amount field is a composite, and the mark is set on the spin box inside it, not on the
    // field itself.
    return Child<TAVRINAmountField>(entry, field)->findChild<QAbstractSpinBox*>()->styleSheet();
}

QList<SendCoinsEntry*> Rows(SendCoinsDialog* page)
{
    // Rows come in layout order, which is the order on the page. Removed rows may linger until the
    // event loop has run, so tests process events after the page was cleared before they ask
    // again.
    QList<SendCoinsEntry*> rows;
    QVBoxLayout* entries = Child<QVBoxLayout>(page, "entries");
    for (int i = 0; i < entries->count(); ++i)
        if (auto* row = qobject_cast<SendCoinsEntry*>(entries->itemAt(i)->widget())) rows.append(row);
    return rows;
}

/** Runs fn on the confirmation box once it is up (from inside its modal loop). */
void OnConfirmation(std::function<void(QMessageBox*)> fn)
{
    // Must be called before the send is started, because the send blocks in the box's own event
    // loop and only that loop lets this timer fire. The function is copied into the timer, since
    // this call returns long before it runs.
    QTimer::singleShot(0, [fn] {
        QMessageBox* box = nullptr;
        // The predicate assigns the box and tests it in one step, so it is polled until the active
        // modal widget really is a confirmation box and not some other dialog.
        test::WaitFor([&] { return (box = qobject_cast<SendConfirmationDialog*>(QApplication::activeModalWidget())); });
        if (!box) qFatal("no confirmation box");
        fn(box);
    });
}

void Shot(QWidget* widget, const QString& name)
{
    const QString path = QDir::current().absoluteFilePath(name);
    // Pictures go to the current folder. One that cannot be written ends the run instead of
    // leaving a missing or stale file behind.
    if (!widget->grab().save(path)) qFatal("cannot write %s", qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

/** python3 decoding a transaction without witness data; stdin holds its hex,
 *  then "outpoint value" lines of every wallet output, then B's address.
 *  Prints the fee, the size, what B receives (found by B's own hash160) and
 *  the size the wallet priced: every signature at its longest, 72 bytes. */
const char* const SEND_DECODER = R"(
import hashlib, struct, sys
lines = sys.stdin.read().split("\n")
b = bytes.fromhex(lines[0]); values = {}
for line in lines[1:-2]:
    k, v = line.split(); values[k] = int(v)
addr = lines[-2]
A = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
n = 0
for c in addr: n = n * 58 + A.index(c)
raw = n.to_bytes(25, "big")
assert hashlib.sha256(hashlib.sha256(raw[:21]).digest()).digest()[:4] == raw[21:]
h160 = raw[1:21]
p = 0
def take(k):
    global p
    v = b[p:p + k]; p += k; return v
def size():
    c = take(1)[0]
    if c < 253: return c
    return struct.unpack("<" + {253: "H", 254: "I", 255: "Q"}[c], take({253: 2, 254: 4, 255: 8}[c]))[0]
take(4)
ins = 0; dummy = len(b)
for _ in range(size()):
    prev = take(32)[::-1].hex(); i = struct.unpack("<I", take(4))[0]
    ins += values["%s:%d" % (prev, i)]; sig = take(size()); take(4)
    dummy += 72 - sig[0]
outs = 0; paid = 0
for _ in range(size()):
    v = struct.unpack("<q", take(8))[0]; s = take(size()); outs += v
    if s == b"\x76\xa9\x14" + h160 + b"\x88\xac": paid += v
take(4)
assert p == len(b)
print(ins - outs, len(b), paid, dummy)
)";

} // namespace

// The slots run in the order of their declaration and share one wallet, the stored settings and
// the global fee and coin control values. A test that changes the globals sets them back at its
// end, and the test that encrypts the wallet stands last because nothing decrypts it again.
class SendCoinsTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    // Obtained from the fixture and valid only until the fixture is stopped.
    CWallet* wallet = nullptr;
    const PlatformStyle* style = nullptr;
    std::unique_ptr<OptionsModel> options;
    // Holds plain pointers to the wallet and to the options, so it has to go before either of
    // them.
    std::unique_ptr<WalletModel> model;

    /** python3's configparser on the settings file. */
    QByteArray StoredFeeKeys()
    {
        // Flushes pending changes to disk, because the file is read by another process and not
        // through QSettings.
        QSettings().sync();
        const QString file = QSettings().fileName();
        // The parser would turn keys into lower case without the optionxform setting. Keys without
        // a group are stored by Qt under General, which is why that section is read. The path is
        // written into the script itself as the default when no argument is given.
        const QString code = "import configparser, sys\n"
                             "c = configparser.ConfigParser(); c.optionxform = str; c.read(sys.argv[1] if len(sys.argv) > 1 else '" +
                             file + "')\n"
                             "g = c['General']\n"
                             "print(' '.join('%s=%s' % (k, g[k]) for k in ['fFeeSectionMinimized', 'nFeeRadio', "
                             "'nCustomFeeRadio', 'nSmartFeeSliderPosition', 'nTransactionFee', 'fPayOnlyMinFee']))\n";
        QByteArray out;
        // A failed script gives an empty result, which cannot equal the expected keys, so the
        // calling test fails.
        if (!test::RunPython(code, QByteArray(), &out)) return QByteArray();
        return out.trimmed();
    }

    /** Every wallet output as "txid:n value" lines. */
    QByteArray WalletValues()
    {
        QByteArray lines;
        // Both locks are held while the wallet's map is walked, with cs_main taken first.
        LOCK2(cs_main, wallet->cs_wallet);
        for (const auto& item : wallet->mapWallet) {
            // Spent outputs are listed too. The decoder looks up the value of each input after the
            // send, when the coins it used are already spent.
            for (unsigned int n = 0; n < item.second.tx->vout.size(); ++n) {
                lines += QByteArray::fromStdString(item.first.GetHex()) + ":" + QByteArray::number(n) + " " +
                         QByteArray::number(qlonglong(item.second.tx->vout[n].nValue)) + "\n";
            }
        }
        return lines;
    }

    void SetCoinControl(bool fOn)
    {
        // The change goes through the model in the same way as an edit in a view, so an open page
        // is told about it and adapts at once.
        options->setData(options->index(OptionsModel::CoinControlFeatures), fOn, Qt::EditRole);
    }

    void FillRow(SendCoinsEntry* row, const QString& address, CAmount amount, const QString& label = QString())
    {
        // The address is set first because a known address fills in its label from the address
        // book. Setting the label afterwards gives the row exactly the text passed in, the empty
        // one included.
        Child<QValidatedLineEdit>(row, "payTo")->setText(address);
        Child<QLineEdit>(row, "addAsLabel")->setText(label);
        Child<TAVRINAmountField>(row, "payAmount")->setValue(amount);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The types are registered by the names used in signal signatures, so that spies can
        // record arguments of these types.
        qRegisterMetaType<CAmount>("CAmount");
        qRegisterMetaType<CWallet*>("CWallet*");
        qRegisterMetaType<SendCoinsRecipient>("SendCoinsRecipient");
        QVERIFY(fixture.Start(110));
        wallet = fixture.Wallet();
        style = PlatformStyle::instantiate("other");
        options = std::make_unique<OptionsModel>();
        model = std::make_unique<WalletModel>(style, wallet, options.get());
    }

    void cleanupTestCase()
    {
        // The model uses the options and the wallet, so it is destroyed first, and the fixture
        // that owns the node's state stops last.
        model.reset();
        options.reset();
        fixture.Stop();
    }

    void feeSectionFirstRunAndStoredFee()
    {
        // Without a stored fee the page has to start from its defaults, whatever an earlier run
        // left in the settings.
        QSettings().remove("nTransactionFee");
        {
            SendPage page(style);
            page.setModel(model.get());
            // Position 19 stands for a target of 6 blocks, as the slider counts down from 25.
            QCOMPARE(Child<QSlider>(&page, "sliderSmartFee")->value(), 19);
            QVERIFY(Child<QRadioButton>(&page, "radioSmartFee")->isChecked());
            QVERIFY(Child<QRadioButton>(&page, "radioCustomPerKilobyte")->isChecked());
            // The page is never shown, so isVisible() would be false for every child.
            // isVisibleTo() answers whether the child would be visible if the page were.
            QVERIFY(Child<QLabel>(&page, "labelFeeMinimized")->isVisibleTo(&page));
            QVERIFY(!Child<QWidget>(&page, "frameFeeSelection")->isVisibleTo(&page));
            QCOMPARE(payTxFee.GetFeePerKB(), CAmount(0));
            QCOMPARE(CoinControlDialog::coinControl->nMinTotalFee, CAmount(0));
        }
        // Read after the block has ended, so the values are those left behind once the page is
        // destroyed.
        QCOMPARE(StoredFeeKeys(), QByteArray("fFeeSectionMinimized=true nFeeRadio=0 nCustomFeeRadio=0 "
                                             "nSmartFeeSliderPosition=19 nTransactionFee=0 fPayOnlyMinFee=false"));

        // Only a stored fee: custom, "total at least", that amount.
        QSettings settings;
        for (const char* key : {"fFeeSectionMinimized", "nFeeRadio", "nCustomFeeRadio", "nSmartFeeSliderPosition", "fPayOnlyMinFee"})
            settings.remove(key);
        // The one key left, so the page has to derive the custom choice and the "total at least"
        // mode from the amount alone.
        settings.setValue("nTransactionFee", qint64(5000));
        SendPage page(style);
        QVERIFY(Child<QRadioButton>(&page, "radioCustomFee")->isChecked());
        QVERIFY(Child<QRadioButton>(&page, "radioCustomAtLeast")->isChecked());
        QCOMPARE(Child<TAVRINAmountField>(&page, "customFee")->value(), CAmount(5000));
        // The stored choice is already visible in the widgets, but the global fee values are
        // checked only after the model is set, when the page applies its choice to them.
        page.setModel(model.get());
        QCOMPARE(payTxFee.GetFeePerKB(), CAmount(5000));
        QCOMPARE(CoinControlDialog::coinControl->nMinTotalFee, CAmount(5000));
        // Choosing the estimated fee has to clear both globals. It also leaves them at zero for
        // the tests that follow.
        Child<QRadioButton>(&page, "radioSmartFee")->click();
        QCOMPARE(payTxFee.GetFeePerKB(), CAmount(0));
        QCOMPARE(CoinControlDialog::coinControl->nMinTotalFee, CAmount(0));
    }

    void feeSectionLabelsAndControls()
    {
        SendPage page(style);
        page.setModel(model.get());
        QSlider* slider = Child<QSlider>(&page, "sliderSmartFee");
        QLabel* target = Child<QLabel>(&page, "confirmationTargetLabel");
        slider->setValue(0);
        // The target is 25 minus the slider's position, at ten minutes a block: position 0 gives
        // 25 blocks or 250 minutes, which is 4 h 10 m, and position 23 gives 2 blocks or 20
        // minutes.
        QCOMPARE(target->text(), QString("4 h 10 m / 25 block(s)"));
        slider->setValue(23);
        QCOMPARE(target->text(), QString("20 m / 2 block(s)"));
        // The estimator is empty: the fallback rate and the note.
        QCOMPARE(Child<QLabel>(&page, "labelSmartFee")->text(), QString("0.00020000 TVN/kB"));
        // isHidden() looks at the widget's own state and not at its parents, so it works although
        // the page is not on screen.
        QVERIFY(!Child<QLabel>(&page, "labelSmartFee2")->isHidden());
        QCOMPARE(Child<QLabel>(&page, "labelFeeEstimation")->text(), QString());
        // The required rate of 0.00001000 per kB is 1000 units, the amount the custom fee field
        // takes further down.
        QCOMPARE(Child<QCheckBox>(&page, "checkBoxMinimumFee")->text(), QString("Pay only the required fee of 0.00001000 TVN/kB"));

        // "total at least": hidden without coin control, disabled with nothing chosen.
        SetCoinControl(false);
        QRadioButton* atLeast = Child<QRadioButton>(&page, "radioCustomAtLeast");
        // The custom section is chosen first, so that what hides or disables the "at least" button
        // is coin control alone.
        Child<QRadioButton>(&page, "radioCustomFee")->click();
        QVERIFY(atLeast->isHidden());
        SetCoinControl(true);
        QVERIFY(!atLeast->isHidden());
        QVERIFY(!atLeast->isEnabled());
        std::map<QString, std::vector<COutput>> mapCoins;
        model->listCoins(mapCoins);
        QVERIFY(!mapCoins.empty());
        // Any spendable coin will do. The map was just checked not to be empty, so the first group
        // can be read.
        const COutput& out = mapCoins.begin()->second.front();
        // Changes only the shared coin control object, which has no signals. The button's state is
        // therefore checked after the next line, which changes the fee and so makes the page look
        // again.
        CoinControlDialog::coinControl->Choose(COutPoint(out.pwtx->GetHash(), out.nOutIndex));
        Child<TAVRINAmountField>(&page, "customFee")->setValue(5000);
        QVERIFY(atLeast->isEnabled());
        atLeast->click();
        // The amount is now set both as the rate and as the least total, so a small transaction
        // still pays the full 5000.
        QCOMPARE(CoinControlDialog::coinControl->nMinTotalFee, CAmount(5000));
        QCOMPARE(payTxFee.GetFeePerKB(), CAmount(5000));
        QVERIFY(Child<QWidget>(&page, "widgetCoinControl")->isVisibleTo(&page));

        // The required-fee box, ticked and unticked: per kilobyte at the required rate.
        QCheckBox* minimum = Child<QCheckBox>(&page, "checkBoxMinimumFee");
        for (bool fTick : {true, false}) {
            // Each round starts from the "at least" button, so the switch to per kilobyte must
            // come from the tick box and is not left over from the round before.
            atLeast->click();
            minimum->setChecked(fTick);
            QVERIFY(Child<QRadioButton>(&page, "radioCustomPerKilobyte")->isChecked());
            QCOMPARE(Child<TAVRINAmountField>(&page, "customFee")->value(), CAmount(1000));
            QCOMPARE(CoinControlDialog::coinControl->nMinTotalFee, CAmount(0));
        }

        // Screenshot with coin control on and the fee section open.
        Child<QPushButton>(&page, "buttonChooseFee")->click();
        QVERIFY(Child<QWidget>(&page, "frameFeeSelection")->isVisibleTo(&page));
        page.resize(850, 576);
        Shot(&page, "sendcoins.png");
        // Closing the section writes the chosen fee into the summary label, which is all that
        // stays visible of it. Here that is the required rate set by the tick box.
        Child<QPushButton>(&page, "buttonMinimizeFee")->click();
        QCOMPARE(Child<QLabel>(&page, "labelFeeMinimized")->text(), QString("0.00001000 TVN/kB"));

        SetCoinControl(false);
        // Turning the feature off has to drop the chosen coin as well. Otherwise a selection
        // nobody can see any more would still steer the next send.
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());
        Child<QRadioButton>(&page, "radioSmartFee")->click();
    }

    void entryValidation_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<CAmount>("amount");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("addressMarked");
        QTest::addColumn<bool>("amountMarked");
        // An address from outside the wallet, as a normal payment would use.
        const QString B = test::WalletFixture::ForeignAddress(7);
        // Both fields have to be marked, which shows that the check goes on after the first fault
        // instead of stopping there.
        QTest::newRow("invalid address, amount 0") << "nonsense" << CAmount(0) << false << true << true;
        // 545 and 546 sit on either side of the dust limit for an output to this address, so the
        // pair fixes the exact boundary.
        QTest::newRow("valid address, dust") << B << CAmount(545) << false << false << true;
        QTest::newRow("valid address, 546") << B << CAmount(546) << true << false << false;
        QTest::newRow("empty address") << "" << COIN << false << true << false;
        QTest::newRow("valid address, amount 0") << B << CAmount(0) << false << false << true;
    }

    void entryValidation()
    {
        QFETCH(QString, address);
        QFETCH(CAmount, amount);
        SendCoinsEntry entry(style);
        entry.setModel(model.get());
        Child<QValidatedLineEdit>(&entry, "payTo")->setText(address);
        Child<TAVRINAmountField>(&entry, "payAmount")->setValue(amount);
        // Compares with the "valid" column of the current data row.
        QTEST(entry.validate(), "valid");
        QFETCH(bool, addressMarked);
        QFETCH(bool, amountMarked);
        // The marks are compared in both directions, so a good field that is marked fails just as
        // a bad one left plain does.
        QCOMPARE(Child<QValidatedLineEdit>(&entry, "payTo")->styleSheet() == INVALID, addressMarked);
        QCOMPARE(AmountStyle(&entry, "payAmount") == INVALID, amountMarked);
    }

    void entryFaces()
    {
        // No model: false, nothing marked.
        SendCoinsEntry bare(style);
        QVERIFY(!bare.validate());
        QCOMPARE(Child<QValidatedLineEdit>(&bare, "payTo")->styleSheet(), QString());

        SendCoinsEntry entry(style);
        entry.setModel(model.get());
        // Page 0 is the plain form, 1 a payment request without a merchant, and 2 one with an
        // authenticated merchant.
        QCOMPARE(entry.currentIndex(), 0);
        Child<QLineEdit>(&entry, "addAsLabel")->setText("label only");
        Child<TAVRINAmountField>(&entry, "payAmount")->setValue(COIN);
        // Only the address decides whether a row is clear. A label and an amount without an
        // address still count as an empty row.
        QVERIFY(entry.isClear());

        // A plain target: a non-empty label wins, the page stays.
        SendCoinsRecipient plain(test::WalletFixture::ForeignAddress(8), "From URI", 2 * COIN, "a message");
        entry.setValue(plain);
        QCOMPARE(entry.currentIndex(), 0);
        QCOMPARE(Child<QLineEdit>(&entry, "addAsLabel")->text(), QString("From URI"));
        // The message label shows only when the target carries a message; the later target with an
        // empty one hides it again.
        QVERIFY(!Child<QLabel>(&entry, "messageTextLabel")->isHidden());
        QVERIFY(!entry.isClear());
        SendCoinsRecipient got = entry.getValue();
        QCOMPARE(got.address, plain.address);
        QCOMPARE(got.amount, 2 * COIN);
        QCOMPARE(got.message, QString("a message"));

        // A book label: an empty label of the target keeps it, typing an unknown address keeps the text.
        const QString bob = fixture.NewAddress();
        {
            // The address book is part of the wallet and is changed under the wallet's lock. The
            // block ends before the wait below, so the lock is not held while events are
            // processed.
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->SetAddressBook(CTAVRINAddress(bob.toStdString()).Get(), "Bob", "send"));
        }
        AddressTableModel* book = model->getAddressTableModel();
        // The table model learns of the new entry through a notification and not by the call
        // itself, so the test waits until the label can be looked up.
        QVERIFY(test::WaitFor([&] { return book->labelForAddress(bob) == "Bob"; }));
        entry.setValue(SendCoinsRecipient(bob, "", COIN, ""));
        QCOMPARE(Child<QLineEdit>(&entry, "addAsLabel")->text(), QString("Bob"));
        QVERIFY(Child<QLabel>(&entry, "messageTextLabel")->isHidden());
        Child<QValidatedLineEdit>(&entry, "payTo")->setText(test::WalletFixture::ForeignAddress(16));
        QCOMPARE(Child<QLineEdit>(&entry, "addAsLabel")->text(), QString("Bob"));
        entry.setValue(SendCoinsRecipient(bob, "Robert", COIN, ""));
        QCOMPARE(Child<QLineEdit>(&entry, "addAsLabel")->text(), QString("Robert"));
        QCOMPARE(entry.currentIndex(), 0);

        // The chooser: Bob's row taken from the book.
        entry.clear();
        // Set up before the button is clicked, because the click does not return until the chooser
        // closes. The timer fires inside the chooser's own event loop.
        QTimer::singleShot(0, [&] {
            AddressBookPage* chooser = nullptr;
            test::WaitFor([&] { return (chooser = qobject_cast<AddressBookPage*>(QApplication::activeModalWidget())); });
            if (!chooser) qFatal("no address book");
            QTableView* table = Child<QTableView>(chooser, "tableView");
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                const QModelIndex index = table->model()->index(row, AddressTableModel::AddressColumn);
                // The row is searched by its address, since the order of the view is not fixed.
                // The index comes from the view's own model, so it is right even if that model
                // sorts or filters.
                if (table->model()->data(index).toString() == bob) table->selectRow(row);
            }
            // Ends the modal loop. The entry then takes over the selected address, and the label
            // follows from the book.
            chooser->accept();
        });
        Child<QToolButton>(&entry, "addressBookButton")->click();
        QCOMPARE(Child<QValidatedLineEdit>(&entry, "payTo")->text(), bob);
        QCOMPARE(Child<QLineEdit>(&entry, "addAsLabel")->text(), QString("Bob"));

        // A request without merchant: the yellow page, fixed-pitch addresses, read-only amount.
        SendCoinsRecipient request;
        // The request pays the script that belongs to the address set on the next line, so the
        // request and the shown fields describe the same payment.
        request.paymentRequest = test::MakePaymentRequest({{test::WalletFixture::ForeignScript(9), uint64_t(COIN)}});
        request.address = test::WalletFixture::ForeignAddress(9);
        request.amount = COIN;
        request.message = "memo";
        SendCoinsEntry unauth(style);
        unauth.setModel(model.get());
        unauth.setValue(request);
        // With no merchant name the request cannot count as authenticated, so it lands on page 1
        // despite being a complete payment request.
        QCOMPARE(unauth.currentIndex(), 1);
        QWidget* page1 = unauth.currentWidget();
        QCOMPARE(page1->palette().color(QPalette::Active, QPalette::Window).name(), QString("#ffff7f"));
        QCOMPARE(Child<QLabel>(&unauth, "payTo_is")->font().family(), GUIUtil::fixedPitchFont().family());
        QVERIFY(Child<TAVRINAmountField>(&unauth, "payAmount_is")->findChild<QAbstractSpinBox*>()->isReadOnly());
        unauth.resize(729, 150);
        Shot(&unauth, "sendentry-request.png");
        // Empty widgets, still valid; the request comes back unchanged, also after clear().
        unauth.clear();
        // A request is not judged by the widgets, so it stays valid after they were emptied, and
        // getValue() hands back the stored recipient instead of what the fields show.
        QVERIFY(unauth.validate());
        got = unauth.getValue();
        QVERIFY(got.paymentRequest.IsInitialized());
        QCOMPARE(got.address, request.address);
        QCOMPARE(got.amount, COIN);
        QCOMPARE(got.message, QString("memo"));

        // The same request as before. The merchant's name is the only difference, and it alone
        // moves the entry to page 2.
        request.authenticatedMerchant = "Merchant Ltd";
        SendCoinsEntry auth(style);
        auth.setModel(model.get());
        auth.setValue(request);
        QCOMPARE(auth.currentIndex(), 2);
        QCOMPARE(auth.currentWidget()->palette().color(QPalette::Active, QPalette::Window).name(), QString("#8ce877"));
        // The authenticated page shows the merchant's name in place of an address.
        QCOMPARE(Child<QLabel>(&auth, "payTo_s")->text(), QString("Merchant Ltd"));
        QVERIFY(Child<TAVRINAmountField>(&auth, "payAmount_s")->findChild<QAbstractSpinBox*>()->isReadOnly());
        auth.resize(729, 150);
        Shot(&auth, "sendentry-merchant.png");
    }

    void statusMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned int>("style");
        // The style flags expected as the third argument of the signal. W goes with input the user
        // can correct, E with a failed creation, a rejection or an expired request.
        const unsigned int W = 0x10000401, E = 0x10000402;
        QTest::newRow("1") << 1 << "The amount to pay must be larger than 0." << W;
        QTest::newRow("2") << 2 << "The recipient address is not valid. Please recheck." << W;
        QTest::newRow("3") << 3 << "The amount exceeds your balance." << W;
        QTest::newRow("4") << 4 << "The total exceeds your balance when the FEE transaction fee is included." << W;
        QTest::newRow("5") << 5 << "Duplicate address found: addresses should only be used once each." << W;
        QTest::newRow("6") << 6 << "Transaction creation failed!" << E;
        // The reason comes from the returned status object, while the fee in the text of status 4
        // comes from the second argument of the call.
        QTest::newRow("7") << 7 << "The transaction was rejected with the following reason: REASON" << E;
        QTest::newRow("8") << 8 << "A fee higher than 0.10000000 TVN is considered an absurdly high fee." << W;
        QTest::newRow("9") << 9 << "Payment request expired." << E;
        // An empty text stands for "no message at all", so the style in these rows is not looked
        // at.
        QTest::newRow("10") << 10 << "" << 0u;
        QTest::newRow("0") << 0 << "" << 0u;
    }

    void statusMessages()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(unsigned int, style);
        // The fetched column named style hides the member of the same name, so the platform style
        // has to be reached through this.
        SendPage page(this->style);
        page.setModel(model.get());
        QSignalSpy spy(&page, &SendCoinsDialog::message);
        // The statuses are given as bare numbers, so reordering the enum breaks the test even if
        // the texts themselves still match.
        page.processSendCoinsReturn(WalletModel::SendCoinsReturn(static_cast<WalletModel::SendStatus>(status), "REASON"), "FEE");
        if (text.isEmpty()) {
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QString("Send Coins"));
        // The page wraps each text in a coloured paragraph, so the test compares the complete
        // markup and not just the sentence.
        QCOMPARE(spy[0][1].toString(), "<p><font color='#00B0C4'>" + text + "</font></p>");
        QCOMPARE(spy[0][2].toUInt(), style);
    }

    void statusesFromTheWallet()
    {
        SendPage page(style);
        page.setModel(model.get());
        QSignalSpy spy(&page, &SendCoinsDialog::message);
        const QString B = test::WalletFixture::ForeignAddress(10);
        // The slot is invoked by name through the meta-object, which needs no access to it. On the
        // same thread the call is direct, so it returns only when the send is over, with any
        // confirmation box closed.
        auto send = [&] { QMetaObject::invokeMethod(&page, "on_sendButton_clicked"); };
        auto lastText = [&] { return spy.isEmpty() ? QString() : spy.last()[1].toString(); };

        FillRow(Rows(&page)[0], B, 100000 * COIN);
        send();
        QCOMPARE(lastText(), QString("<p><font color='#00B0C4'>The amount exceeds your balance.</font></p>"));

        // The amount alone fits the balance exactly, so only the added fee can push it over. The
        // fee varies, so the comparison stops before its figure.
        FillRow(Rows(&page)[0], B, model->getBalance());
        send();
        QVERIFY(lastText().startsWith("<p><font color='#00B0C4'>The total exceeds your balance when the "));
        QCOMPARE(spy.last()[2].toUInt(), 0x10000401u);

        page.addEntry();
        FillRow(Rows(&page)[0], B, COIN);
        FillRow(Rows(&page)[1], B, COIN);
        send();
        QCOMPARE(lastText(), QString("<p><font color='#00B0C4'>Duplicate address found: addresses should only be used once each.</font></p>"));
        // A refused send leaves the rows in place, so the user can correct them.
        QCOMPARE(Rows(&page).size(), 2);

        // A fee above the cap: coin control's least total fee of 0.2 TVN.
        page.clear();
        // Lets rows scheduled for deletion go away before the row list is read again.
        QCoreApplication::processEvents();
        SetCoinControl(true);
        std::map<QString, std::vector<COutput>> mapCoins;
        model->listCoins(mapCoins);
        const COutput& out = mapCoins.begin()->second.front();
        CoinControlDialog::coinControl->Choose(COutPoint(out.pwtx->GetHash(), out.nOutIndex));
        Child<QRadioButton>(&page, "radioCustomFee")->click();
        // 20000000 units are 0.2 coins, twice the cap of 0.1. Set as a least total the fee does
        // not depend on the transaction's size, so the cap is certain to be passed.
        Child<TAVRINAmountField>(&page, "customFee")->setValue(20000000);
        Child<QRadioButton>(&page, "radioCustomAtLeast")->click();
        QCOMPARE(CoinControlDialog::coinControl->nMinTotalFee, CAmount(20000000));
        FillRow(Rows(&page)[0], B, COIN);
        send();
        QCOMPARE(lastText(), QString("<p><font color='#00B0C4'>A fee higher than 0.10000000 TVN is considered an absurdly high fee.</font></p>"));
        // Drops the chosen coin, and the next line clears the fee globals, so the send below fails
        // for one reason only.
        SetCoinControl(false);
        Child<QRadioButton>(&page, "radioSmartFee")->click();

        // A commit the wallet file cannot store.
        const int nBefore = spy.count();
        OnConfirmation([](QMessageBox* box) {
            // Three ticks bring the count from 3 to 0 and enable the Yes button without waiting
            // for the timer.
            QMetaObject::invokeMethod(box, "countDown");
            QMetaObject::invokeMethod(box, "countDown");
            QMetaObject::invokeMethod(box, "countDown");
            // Installed only now, with the transaction already prepared, so the failure falls on
            // the commit and not on anything the wallet stored earlier.
            g_dbWriteFailureHook = [](const char* op, const CDataStream& ssKey) {
                // A record's key starts with its type as a serialised string, a length byte and
                // then the letters, so a transaction record begins with 2, t, x. The size is
                // checked first so that a shorter key is not read past its end.
                return std::string(op) == "write" && ssKey.size() >= 3 && std::string(ssKey.begin(), ssKey.begin() + 3) == "\x02tx";
            };
            box->button(QMessageBox::Yes)->click();
        });
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        send();
        // The hook is global and would make later tests fail too. By now the send has returned, so
        // its writes are over.
        g_dbWriteFailureHook = nullptr;
        QCOMPARE(spy.count(), nBefore + 1);
        QCOMPARE(lastText(), QString("<p><font color='#00B0C4'>The transaction was rejected with the following reason: wallet-write-failed</font></p>"));
        QCOMPARE(spy.last()[2].toUInt(), 0x10000402u);
        QCOMPARE(sent.count(), 0);
        // The row survives a failed commit, so the payment can be tried again without typing it
        // anew.
        QCOMPARE(Child<QValidatedLineEdit>(Rows(&page)[0], "payTo")->text(), B);
    }

    void sendWithConfirmation()
    {
        SendPage page(style);
        page.setModel(model.get());
        QSignalSpy messages(&page, &SendCoinsDialog::message);
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        const QString B = test::WalletFixture::ForeignAddress(11);
        // The label looks like a QString placeholder. If the page filled it in by a later arg()
        // call, the label would turn into some other text instead of appearing literally.
        FillRow(Rows(&page)[0], B, 15 * COIN / 10, "%1");

        // Enter during the count-down takes Cancel; a request handed in meanwhile is refused.
        QString text;
        // Starts as true, so the check for a refusal below can only pass if the lambda ran and the
        // page really said no.
        bool fHandled = true;
        int nWarnings = 0;
        OnConfirmation([&](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QString("Send Confirmation"));
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QCOMPARE(yes->text(), QString("Yes (3)"));
            QVERIFY(!yes->isEnabled());
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
            text = box->text();
            SendCoinsRecipient late(test::WalletFixture::ForeignAddress(12), "", COIN, "");
            // The page is still inside its send at this point, waiting for the box. Taking in a
            // new recipient now would change the rows under a payment that is being confirmed.
            fHandled = page.handlePaymentRequest(late);
            nWarnings = messages.count();
            Shot(box, "sendconfirm.png");
            // Return presses the default button, which is Cancel, so a hasty key stroke cannot
            // send coins.
            QTest::keyClick(box, Qt::Key_Return);
        });
        QMetaObject::invokeMethod(&page, "on_sendButton_clicked");
        QVERIFY(!fHandled);
        // Counted while the box was still open, which shows that the warning came at once and not
        // after the send had ended.
        QCOMPARE(nWarnings, 1);
        QCOMPARE(messages[0][1].toString(), QString("A payment request arrived while a payment was being sent and was not taken. Please open it again."));
        QCOMPARE(messages[0][2].toUInt(), 0x10000401u);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(Rows(&page).size(), 1);
        QCOMPARE(Child<QValidatedLineEdit>(Rows(&page)[0], "payTo")->text(), B);


        // Again, counting down by hand, then Yes.
        QStringList captions;
        OnConfirmation([&](QMessageBox* box) {
            text = box->text();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            captions << yes->text();
            for (int i = 0; i < 3; ++i) {
                // Each call stands for one tick of the box's timer. The caption goes from 3 to 2
                // to 1, and the third tick removes the number and enables the button.
                QMetaObject::invokeMethod(box, "countDown");
                captions << yes->text();
            }
            QVERIFY(yes->isEnabled());
            yes->click();
        });
        QMetaObject::invokeMethod(&page, "on_sendButton_clicked");
        QCOMPARE(captions, QStringList({"Yes (3)", "Yes (2)", "Yes (1)", "Yes"}));
        QCOMPARE(sent.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(Rows(&page).size(), 1);
        // After a successful send the page starts over with one empty row. The events processed
        // above let the old row go first.
        QVERIFY(Rows(&page)[0]->isClear());
        // The selection belongs to the coins just spent, so it must not be kept for the next
        // payment.
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());

        // python3: B's output, the fee as shown and the size in kB.
        QVERIFY(text.startsWith("Is this the correct amount of TAVRIN you want to send?<br /><br />"));
        // The label "%1" has to appear unchanged next to the address.
        QVERIFY(text.contains(" to %1 (<span style='font-family: monospace;'>" + B + "</span>)"));
        QByteArray out;
        // The input is the transaction's hex, one line for each wallet output and the address. The
        // final newline leaves an empty last piece after splitting, so the script finds the
        // address second from the end.
        QVERIFY(test::RunPython(SEND_DECODER, sent[0][2].toByteArray().toHex() + "\n" + WalletValues() + B.toUtf8() + "\n", &out));
        const QList<QByteArray> fields = out.trimmed().split(' ');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[2].toLongLong(), 150000000LL);
        // The decoder takes the fee as inputs minus outputs from the committed bytes, so the
        // figure shown to the user is checked against a source outside the wallet's own
        // arithmetic.
        const CAmount nFee = fields[0].toLongLong();
        QVERIFY(nFee > 0);
        // The size shown is the real number of bytes divided by 1000, with up to six significant
        // digits: 225 bytes would read 0.225 kB.
        QVERIFY(text.contains("<hr /><span style='color:#aa0000;'>" + TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::TVN, nFee) +
                              "</span> added as transaction fee (" + QString::number(fields[1].toInt() / 1000.0, 'g', 6) + " kB)"));
        const CAmount nTotal = 150000000 + nFee;
        QVERIFY(text.contains("Total Amount " + TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::TVN, nTotal)));
        // The same total is repeated in the two smaller units.
        QVERIFY(text.contains("<span style='font-size:10pt;font-weight:normal;'><br />(=" +
                              TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::mTVN, nTotal) + " or<br />" +
                              TAVRINUnits::formatHtmlWithUnit(TAVRINUnits::uTVN, nTotal) + ")</span>"));
        // Still the one warning from the refused request; the successful send added none.
        QCOMPARE(messages.count(), 1);
        // Requests are accepted again once the send is over, so the refusal did not outlast it.
        QVERIFY(page.handlePaymentRequest(SendCoinsRecipient(B, "", COIN, "")));
    }

    void customFeePerKilobyteIsCommitted()
    {
        SendPage page(style);
        page.setModel(model.get());
        Child<QRadioButton>(&page, "radioCustomFee")->click();
        Child<TAVRINAmountField>(&page, "customFee")->setValue(20000);
        // The rate reaches the global as soon as the field changes, before any send is started.
        QCOMPARE(payTxFee.GetFeePerKB(), CAmount(20000));
        const QString B = test::WalletFixture::ForeignAddress(13);
        FillRow(Rows(&page)[0], B, COIN);
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        // This time the count-down is waited out.
        OnConfirmation([](QMessageBox* box) {
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            // The box counts down from 3 by its own timer, and six seconds leave room for a slow
            // machine. The wait keeps the event loop running, without which the timer could not
            // tick.
            QVERIFY(test::WaitFor([yes] { return yes->isEnabled(); }, 6000));
            QCOMPARE(yes->text(), QString("Yes"));
            yes->click();
        });
        QMetaObject::invokeMethod(&page, "on_sendButton_clicked");
        QCOMPARE(sent.count(), 1);
        QByteArray out;
        QVERIFY(test::RunPython(SEND_DECODER, sent[0][2].toByteArray().toHex() + "\n" + WalletValues() + B.toUtf8() + "\n", &out));
        const QList<QByteArray> fields = out.trimmed().split(' ');
        // The fee is fixed before signing, on a size with every signature at its longest, so the
        // decoder's fourth field is used and not the real length. A signature push of 71 bytes
        // adds 1 to that size, and 226 bytes would cost 226 * 20000 / 1000 = 4520 units.
        QCOMPARE(fields[0].toLongLong(), fields[3].toLongLong() * 20000 / 1000);
        // Puts the global fee rate back to zero for the next test.
        Child<QRadioButton>(&page, "radioSmartFee")->click();
    }

    void cancelledPassphraseSendsNothing()
    {
        // Encrypting leaves the wallet locked, as the next line confirms, so the send has to ask
        // for the passphrase first.
        QVERIFY(model->setWalletEncrypted(true, "secret"));
        QCOMPARE(model->getEncryptionStatus(), WalletModel::Locked);
        SendPage page(style);
        page.setModel(model.get());
        QSignalSpy messages(&page, &SendCoinsDialog::message);
        QSignalSpy sent(model.get(), &WalletModel::coinsSent);
        // The spy only records the request. Nobody here enters a passphrase, so the wallet stays
        // locked, just as when the user cancels the dialog.
        QSignalSpy asked(model.get(), &WalletModel::requireUnlock);
        FillRow(Rows(&page)[0], test::WalletFixture::ForeignAddress(14), COIN);
        QMetaObject::invokeMethod(&page, "on_sendButton_clicked");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(sent.count(), 0);
        // Giving up at the passphrase is the user's own choice, so the page reports nothing.
        QCOMPARE(messages.count(), 0);
        // The early return must also end the sending state, or the page would go on refusing
        // requests. The new one is added as a second row because the first is still filled in.
        QVERIFY(page.handlePaymentRequest(SendCoinsRecipient(test::WalletFixture::ForeignAddress(15), "", COIN, "")));
        QCOMPARE(Rows(&page).size(), 2);
    }
};

TAVRIN_QTEST_MAIN(SendCoinsTests)
#include "sendcoins_tests.moc"
