// The overview page on a regtest wallet: placeholders, balances and totals
// with thin-space separators, the immature and watch-only widgets, the
// warning banner and buttons, with screenshots of the page.
#include "qttest.h"
#include "walletfixture.h"

#include "qt/TAVRINunits.h"
#include "qt/optionsmodel.h"
#include "qt/overviewpage.h"
#include "qt/platformstyle.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"
#include "txwallet.h"

#include <QAbstractItemDelegate>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

namespace {

// An amount of 1 is the smallest unit and shows as 0.00000001, so a coin is 100000000 of them.
const CAmount COIN = PELLARDS_PER_COIN;
// Kept as a QString so that joining it to a plain literal with + gives a QString.
const QString THIN = QString(QChar(0x2009));

// These are object names looked up with findChild(). A widget renamed in the page must be renamed
// here too, as Text() uses the result without a null check.
const char* const VALUE_LABELS[] = {"labelBalance",       "labelUnconfirmed",    "labelImmature",
                                    "labelTotal",         "labelWatchAvailable", "labelWatchPending",
                                    "labelWatchImmature", "labelWatchTotal"};

/** Counts the rows the page's painter draws, drawing through it. */
class CountingDelegate : public QAbstractItemDelegate
{
public:
    // The inner delegate is borrowed, not owned, and must outlive this object.
    explicit CountingDelegate(QAbstractItemDelegate* inner) : target(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++nPainted;
        target->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return target->sizeHint(option, index);
    }
    // Public so that the test can hand the original delegate back to the list.
    QAbstractItemDelegate* target;
    // Mutable because paint() is const in Qt's interface.
    mutable int nPainted = 0;
};

/** Whether some pixel inside rect has exactly the colour. */
bool HasColour(const QImage& image, const QRect& rect, const QColor& colour)
{
    // bottom() and right() of a QRect are the last row and column inside it, hence <=. The match
    // is exact: the blended pixels at the edge of a letter do not count, so at least one pixel
    // must be fully covered by the colour.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

// Wallet, options and style are set up once and shared by the tests, while each test builds its
// own page. A test that changes something shared, such as the display unit, has to put it back.
class OverviewTests : public QObject
{
    Q_OBJECT

    test::WalletFixture fixture;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<const PlatformStyle> style;

    template <typename T = QLabel>
    static T* Child(QWidget& w, const char* name)
    {
        // Gives null when no child has both this name and this type.
        return w.findChild<T*>(name);
    }
    static QString Text(QWidget& w, const char* name) { return Child(w, name)->text(); }
    // isVisibleTo() asks whether the widget would show if the page did. It therefore also works
    // for pages that are never shown, where isVisible() would be false throughout.
    static bool Shown(QWidget& w, const char* name) { return Child<QWidget>(w, name)->isVisibleTo(&w); }

    static void Shot(QWidget& w, const QString& name)
    {
        const QString path = QDir::current().absoluteFilePath(name);
        // A picture that cannot be saved is passed over without failing the test.
        if (w.grab().save(path)) qInfo("screenshot: %s", qPrintable(path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Ten blocks: deep enough for the hand-made history below.
        QVERIFY(fixture.Start(10));
        // The reset flag makes the options start from their defaults, whatever the store holds.
        // The wallet model comes last because it is built on the style, the wallet and these
        // options.
        options = std::make_unique<OptionsModel>(nullptr, true);
        style.reset(PlatformStyle::instantiate("other"));
        model = std::make_unique<WalletModel>(style.get(), fixture.Wallet(), options.get());
    }

    void cleanupTestCase()
    {
        // The model works on the fixture's wallet, so it has to go before the fixture stops.
        model.reset();
        fixture.Stop();
    }

    void freshPage()
    {
        OverviewPage page(style.get());
        // Without a wallet model the labels keep their placeholder, whose eight decimals are
        // grouped as 3, 3 and 2. Amounts set later group only the digits before the point.
        for (const char* name : VALUE_LABELS) QCOMPARE(Text(page, name), "0.000" + THIN + "000" + THIN + "00 TVN");
        QVERIFY(Shown(page, "labelWalletStatus"));
        QVERIFY(Shown(page, "labelTransactionsStatus"));
        QSignalSpy clicked(&page, &OverviewPage::outOfSyncWarningClicked);
        Child<QPushButton>(page, "labelWalletStatus")->click();
        Child<QPushButton>(page, "labelTransactionsStatus")->click();
        // Both buttons lead to the same signal, so one click on each makes two.
        QCOMPARE(clicked.size(), 2);
        page.showOutOfSyncWarning(false);
        QVERIFY(!Shown(page, "labelWalletStatus"));
        QVERIFY(!Shown(page, "labelTransactionsStatus"));
    }

    void balances()
    {
        OverviewPage page(style.get());
        page.setWalletModel(model.get());
        page.resize(940, 600);
        page.show();
        // A fresh wallet without watch-only scripts: that column is hidden.
        for (const char* name : {"labelSpendable", "labelWatchonly", "lineWatchBalance", "labelWatchAvailable",
                                 "labelWatchPending", "labelWatchTotal", "labelWatchImmature"})
            QVERIFY2(!Shown(page, name), name);

        // The arguments are available, pending and immature, first for the wallet's own coins and
        // then for watch-only ones. The totals are sums of three: 1234 + 2 + 0 = 1236 and 5 + 6 +
        // 0 = 11.
        page.setBalance(1234 * COIN, 2 * COIN, 0, 5 * COIN, 6 * COIN, 0);
        QCOMPARE(Text(page, "labelBalance"), "1" + THIN + "234.00000000 TVN");
        QCOMPARE(Text(page, "labelUnconfirmed"), QString("2.00000000 TVN"));
        QCOMPARE(Text(page, "labelTotal"), "1" + THIN + "236.00000000 TVN");
        QCOMPARE(Text(page, "labelWatchTotal"), QString("11.00000000 TVN"));
        QVERIFY(!Shown(page, "labelImmature"));
        QVERIFY(!Shown(page, "labelImmatureText"));

        // Immature shown when either immature amount is not zero.
        page.setBalance(1, 0, 0, 0, 0, 3 * COIN);
        QVERIFY(Shown(page, "labelImmature"));
        QVERIFY(Shown(page, "labelImmatureText"));
        QCOMPARE(Text(page, "labelImmature"), QString("0.00000000 TVN"));
        QCOMPARE(Text(page, "labelTotal"), QString("0.00000001 TVN"));
        // The watch-only immature amount follows its own amount.
        QVERIFY(Shown(page, "labelWatchImmature"));
        page.setBalance(0, 0, 7 * COIN, 0, 0, 0);
        QVERIFY(Shown(page, "labelImmature"));
        QVERIFY(!Shown(page, "labelWatchImmature"));
        page.setBalance(1234 * COIN, 2 * COIN, 0, 5 * COIN, 6 * COIN, 0);
        Shot(page, "overview.png");

        // The display unit re-formats every amount.
        options->setDisplayUnit(TAVRINUnits::mTVN);
        // The text changes without a new setBalance(), so the page must remember the last amounts.
        // 1234 TVN is 1234000 mTVN, with five decimals left.
        QCOMPARE(Text(page, "labelBalance"), "1" + THIN + "234" + THIN + "000.00000 mTVN");
        options->setDisplayUnit(TAVRINUnits::TVN);

        // Watch-only addresses appear: the column shows; its immature amount from the next balances on.
        Q_EMIT model->notifyWatchonlyChanged(true);
        for (const char* name :
             {"labelSpendable", "labelWatchonly", "lineWatchBalance", "labelWatchAvailable", "labelWatchPending",
              "labelWatchTotal"})
            QVERIFY2(Shown(page, name), name);
        QVERIFY(!Shown(page, "labelWatchImmature"));
        // The watch-only total now includes the immature part: 5 + 6 + 9 = 20.
        page.setBalance(1234 * COIN, 2 * COIN, 0, 5 * COIN, 6 * COIN, 9 * COIN);
        QVERIFY(Shown(page, "labelWatchImmature"));
        QCOMPARE(Text(page, "labelWatchTotal"), QString("20.00000000 TVN"));
        Shot(page, "overview-watchonly.png");
        Q_EMIT model->notifyWatchonlyChanged(false);
        // Hidden although its amount is still 9 coins: without watch-only addresses the amount no
        // longer matters.
        QVERIFY(!Shown(page, "labelWatchImmature"));
        QVERIFY(!Shown(page, "labelWatchTotal"));
    }

    void recentTransactions()
    {
        test::TxWallet w(*fixture.Wallet());
        const CScript own = w.NewKeyScript();
        // Newer than the fixture's coinbases.
        const qint64 nBase = GetTime() + 100000;
        std::vector<uint256> vReceipts;
        // Spends an output foreign to the wallet and pays a key of its own, so it counts as
        // received. nTimeSmart sets the place in the history; a depth of 0 means unconfirmed and
        // -1 conflicted.
        const auto receipt = [&](CAmount nValue, qint64 nTime, int nDepth) -> CWalletTx& {
            CWalletTx& wtx = w.Add(test::MakeTx({test::TxWallet::ForeignOutpoint()}, {CTxOut(nValue, own)}), nDepth);
            wtx.nTimeSmart = static_cast<unsigned int>(nTime);
            return wtx;
        };
        for (int i = 0; i < 197; ++i) vReceipts.push_back(receipt(COIN + i, nBase + i, 7).GetHash());
        // The newest three: a payment, an unconfirmed receipt, and a conflicted one on top.
        CWalletTx& payment =
            w.Add(test::MakeTx({COutPoint(vReceipts[0], 0)}, {CTxOut(COIN / 2, w.ForeignScript())}), 7);
        payment.nTimeSmart = nBase + 300;
        const uint256 hashPending = receipt(3 * COIN, nBase + 301, 0).GetHash();
        const uint256 hashConflicted = receipt(4 * COIN, nBase + 302, -1).GetHash();

        // Built after the transactions were added, so its history is loaded with them in place.
        // The shared model dates from before.
        WalletModel listModel(style.get(), fixture.Wallet(), options.get());
        OverviewPage page(style.get());
        page.setWalletModel(&listModel);
        QListView* list = page.findChild<QListView*>("listTransactions");
        QAbstractItemModel* rows = list->model();
        QCOMPARE(rows->rowCount(), 5);
        const auto hashOf = [&](int row) {
            return rows->index(row, 0).data(TransactionTableModel::TxHashRole).toString();
        };
        QCOMPARE(hashOf(0), QString::fromStdString(hashPending.GetHex()));
        QCOMPARE(hashOf(1), QString::fromStdString(payment.GetHash().GetHex()));
        // Newest first: times 301 and 300 take rows 0 and 1, then rows 2 to 4 hold receipts 196,
        // 195 and 194, which is 198 - i. The conflicted one has time 302 and would be on top if
        // the list did not leave it out.
        for (int i = 2; i < 5; ++i) QCOMPARE(hashOf(i), QString::fromStdString(vReceipts[198 - i].GetHex()));
        for (int i = 0; i < 5; ++i) QVERIFY(hashOf(i) != QString::fromStdString(hashConflicted.GetHex()));

        page.resize(940, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The view does not own its delegate and this one lives on the stack, so the original must
        // be set again before the test returns.
        CountingDelegate counter(list->itemDelegate());
        list->setItemDelegate(&counter);
        // repaint() draws at once, where update() would wait for the event loop. The window has to
        // be exposed first or nothing would be drawn.
        list->viewport()->repaint();
        // Fewer than five is fine, as the list may be too low to show each row.
        QVERIFY(counter.nPainted >= 1 && counter.nPainted <= 5);
        list->setItemDelegate(counter.target);

        // The unconfirmed receipt's amount in grey, the payment's in red.
        const QImage image = page.grab().toImage();
        const auto rowRect = [&](int row) {
            // visualRect() counts from the list's viewport while the image is of the whole page,
            // so the corner has to be mapped.
            QRect r = list->visualRect(rows->index(row, list->modelColumn()));
            return QRect(list->viewport()->mapTo(&page, r.topLeft()), r.size());
        };
        QVERIFY(HasColour(image, rowRect(0), QColor(128, 128, 128)));
        QVERIFY(!HasColour(image, rowRect(0), QColor(255, 0, 0)));
        QVERIFY(HasColour(image, rowRect(1), QColor(255, 0, 0)));
        Shot(page, "overview-list.png");

        // A click gives the history model's index of that row.
        QSignalSpy clicked(&page, &OverviewPage::transactionClicked);
        // The click goes to the viewport, which is the widget that receives an item view's mouse
        // events.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(rows->index(1, list->modelColumn())).center());
        QCOMPARE(clicked.size(), 1);
        const QModelIndex source = clicked[0][0].value<QModelIndex>();
        // The list shows a filtered and sorted model, so its row 1 is another row in the history.
        // The page must translate the index before it sends the signal.
        QCOMPARE(source.model(), static_cast<const QAbstractItemModel*>(listModel.getTransactionTableModel()));
        QCOMPARE(source.data(TransactionTableModel::TxHashRole).toString(),
                 QString::fromStdString(payment.GetHash().GetHex()));
    }

    void alertBanner()
    {
        OverviewPage page(style.get());
        // Called by name through the meta-object system, so updateAlerts must stay a slot or
        // invokable method taking one QString. An empty text hides the banner again.
        QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, QString("Warning: something")));
        QVERIFY(Shown(page, "labelAlerts"));
        QCOMPARE(Text(page, "labelAlerts"), QString("Warning: something"));
        QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, QString()));
        QVERIFY(!Shown(page, "labelAlerts"));
    }
};

} // namespace

TAVRIN_QTEST_MAIN(OverviewTests)
#include "overview_tests.moc"
