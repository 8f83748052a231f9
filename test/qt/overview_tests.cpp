// The overview page on a regtest wallet: placeholders, balances and totals
// with thin-space separators, the immature and watch-only widgets, the
// warning banner and buttons, with screenshots of the page.
#include "qttest.h"
#include "walletfixture.h"

#include "qt/TAVRINunits.h"
#include "qt/optionsmodel.h"
#include "qt/overviewpage.h"
#include "qt/platformstyle.h"
#include "qt/walletmodel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

namespace {

const CAmount COIN = PELLARDS_PER_COIN;
const QString THIN = QString(QChar(0x2009));

const char* const VALUE_LABELS[] = {"labelBalance",        "labelUnconfirmed",  "labelImmature",      "labelTotal",
                                    "labelWatchAvailable", "labelWatchPending", "labelWatchImmature", "labelWatchTotal"};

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
        return w.findChild<T*>(name);
    }
    static QString Text(QWidget& w, const char* name) { return Child(w, name)->text(); }
    static bool Shown(QWidget& w, const char* name) { return Child<QWidget>(w, name)->isVisibleTo(&w); }

    static void Shot(QWidget& w, const QString& name)
    {
        const QString path = QDir::current().absoluteFilePath(name);
        if (w.grab().save(path)) qInfo("screenshot: %s", qPrintable(path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fixture.Start(0));
        options = std::make_unique<OptionsModel>(nullptr, true);
        style.reset(PlatformStyle::instantiate("other"));
        model = std::make_unique<WalletModel>(style.get(), fixture.Wallet(), options.get());
    }

    void cleanupTestCase()
    {
        model.reset();
        fixture.Stop();
    }

    void freshPage()
    {
        OverviewPage page(style.get());
        for (const char* name : VALUE_LABELS) QCOMPARE(Text(page, name), "0.000" + THIN + "000" + THIN + "00 TVN");
        QVERIFY(Shown(page, "labelWalletStatus"));
        QVERIFY(Shown(page, "labelTransactionsStatus"));
        QSignalSpy clicked(&page, &OverviewPage::outOfSyncWarningClicked);
        Child<QPushButton>(page, "labelWalletStatus")->click();
        Child<QPushButton>(page, "labelTransactionsStatus")->click();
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
        QCOMPARE(Text(page, "labelBalance"), "1" + THIN + "234" + THIN + "000.00000 mTVN");
        options->setDisplayUnit(TAVRINUnits::TVN);

        // Watch-only addresses appear: the column shows; its immature amount from the next balances on.
        Q_EMIT model->notifyWatchonlyChanged(true);
        for (const char* name :
             {"labelSpendable", "labelWatchonly", "lineWatchBalance", "labelWatchAvailable", "labelWatchPending",
              "labelWatchTotal"})
            QVERIFY2(Shown(page, name), name);
        QVERIFY(!Shown(page, "labelWatchImmature"));
        page.setBalance(1234 * COIN, 2 * COIN, 0, 5 * COIN, 6 * COIN, 9 * COIN);
        QVERIFY(Shown(page, "labelWatchImmature"));
        QCOMPARE(Text(page, "labelWatchTotal"), QString("20.00000000 TVN"));
        Shot(page, "overview-watchonly.png");
        Q_EMIT model->notifyWatchonlyChanged(false);
        QVERIFY(!Shown(page, "labelWatchImmature"));
        QVERIFY(!Shown(page, "labelWatchTotal"));
    }

    void alertBanner()
    {
        OverviewPage page(style.get());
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
