// The splash screen offscreen: its size at the screen's pixel ratio (the test
// runs once more with QT_SCALE_FACTOR=2), titles, a wallet's progress posted
// from another thread, close requests and teardown. A screenshot is saved in
// the test's build folder.
#include "qttest.h"

#include "qt/networkstyle.h"
#include "qt/splashscreen.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <QPointer>

#include <memory>
#include <thread>

// Puts real splash windows through construction, a progress message, a refused close and deletion,
// and compares titles, pixels and signal subscriptions with fixed expectations. The two styles are
// created once before the tests and owned here, so they outlive the splashes, which get raw
// pointers to them. The progress test raises signals on a second thread, then lets this thread's
// events run until the message arrives. Closing a splash leaves the shutdown request set and
// nothing here resets it, so a test that needs it unset has to run earlier.
class SplashTests : public QObject
{
    Q_OBJECT

    std::unique_ptr<const NetworkStyle> regtestStyle;
    std::unique_ptr<const NetworkStyle> mainStyle;

private Q_SLOTS:
    void initTestCase()
    {
        regtestStyle.reset(NetworkStyle::instantiate("regtest"));
        mainStyle.reset(NetworkStyle::instantiate("main"));
    }

    void sizeAndTitles()
    {
        const qreal ratio = qApp->devicePixelRatio();
        // Fails the scaled run if the scale factor had no effect; at ratio 1 the grab check below
        // would pass without testing any scaling.
        if (qgetenv("QT_SCALE_FACTOR") == "2") QCOMPARE(ratio, 2.0);
        SplashScreen splash(Qt::WindowFlags(), regtestStyle.get());
        QCOMPARE(splash.size(), QSize(603, 417));
        // A grab is measured in device pixels: at ratio 2 it must be 1206x834 while the widget
        // itself stays 603x417.
        QCOMPARE(splash.grab().size(), QSize(603, 417) * ratio);
        QCOMPARE(splash.windowTitle(), QString("TAVRIN Core [regtest]"));
        QCOMPARE(SplashScreen(Qt::WindowFlags(), mainStyle.get()).windowTitle(), QString("TAVRIN Core "));
    }

    void walletProgressFromAnotherThread()
    {
        SplashScreen splash(Qt::WindowFlags(), regtestStyle.get());
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        const QImage before = splash.grab().toImage();

        CWallet wallet;
        std::thread worker([&] {
            uiInterface.NotifyWalletLoaded(&wallet);
            wallet.ShowProgress("Rescanning...", 42);
        });
        // Both calls have returned here, but the message may still wait in this thread's event
        // queue, so the next check polls.
        worker.join();
        QVERIFY(test::WaitFor([&] { return splash.currentMessage() == "Rescanning...42%"; }));
        QCOMPARE(splash.currentColor(), QColor(55, 55, 55));
        QCOMPARE(splash.currentAlignment(), int(Qt::AlignBottom | Qt::AlignHCenter));

        // Dark grey text appeared near the bottom centre and nowhere else.
        const QImage after = splash.grab().toImage();
        const qreal ratio = after.devicePixelRatio();
        // The images hold device pixels, so the logical corners are scaled: at ratio 2 they become
        // (402, 760) and (802, 824).
        const QRect bottomCentre(QPoint(201, 380) * ratio, QPoint(401, 412) * ratio);
        int nChangedInside = 0, nChangedOutside = 0;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (after.pixel(x, y) == before.pixel(x, y)) continue;
                if (bottomCentre.contains(x, y)) {
                    ++nChangedInside;
                } else {
                    ++nChangedOutside;
                }
            }
        }
        QVERIFY(nChangedInside > 20);
        QCOMPARE(nChangedOutside, 0);
        // Smoothed glyph edges blend with the background, so a single pixel of the exact colour is
        // enough.
        bool fDarkGrey = false;
        for (int y = bottomCentre.top(); y <= bottomCentre.bottom(); ++y) {
            for (int x = bottomCentre.left(); x <= bottomCentre.right(); ++x) {
                if (QColor(after.pixel(x, y)) == QColor(55, 55, 55)) fDarkGrey = true;
            }
        }
        QVERIFY(fDarkGrey);

        const QString path = QDir::current().absoluteFilePath(
            qgetenv("QT_SCALE_FACTOR") == "2" ? "splash-scaled.png" : "splash.png");
        QVERIFY(splash.grab().save(path));
        qInfo("saved %s", qPrintable(path));
    }

    void closeRequestsOnlyAskForShutdown()
    {
        // Compared as a difference, since other subscribers may exist already.
        const size_t nSlots = uiInterface.InitMessage.num_slots();
        QPointer<SplashScreen> splash(new SplashScreen(Qt::WindowFlags(), regtestStyle.get()));
        splash->show();
        QVERIFY(QTest::qWaitForWindowExposed(splash.data()));
        QCOMPARE(uiInterface.InitMessage.num_slots(), nSlots + 1);
        QVERIFY(!ShutdownRequested());
        QVERIFY(!splash->close());
        QVERIFY(splash->isVisible());
        QVERIFY(ShutdownRequested());

        // Finishing hides it and deletes it, which unsubscribes it.
        splash->showMinimized();
        splash->slotFinish(nullptr);
        QVERIFY(!splash->isVisible());
        QVERIFY(test::WaitFor([&] {
            // Deferred deletions are not carried out by plain event processing outside a running
            // event loop, so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return splash.isNull();
        }));
        QCOMPARE(uiInterface.InitMessage.num_slots(), nSlots);
    }
};

TAVRIN_QTEST_MAIN(SplashTests)
#include "splash_tests.moc"
