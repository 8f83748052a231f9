// The client model while a real node imports the short generated chain with
// "-loadblock": block-tip notices reach the GUI throttled during the import.
#include "qtnode.h"

#include "qt/clientmodel.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <memory>

class ImportTests : public QObject
{
    Q_OBJECT

    test::QtNode node;

private Q_SLOTS:
    void importDeliversThrottledBlockNotices()
    {
        const QString strChain = QString::fromLocal8Bit(qgetenv("TAVRIN_SHORT_CHAIN"));
        if (strChain.isEmpty()) QSKIP("TAVRIN_SHORT_CHAIN names no short chain");
        QStringList vFiles;
        QDirIterator it(strChain + "/regtest/blocks", {"blk*.dat"}, QDir::Files);
        while (it.hasNext()) vFiles << it.next();
        vFiles.sort();
        QVERIFY(!vFiles.isEmpty());
        std::vector<std::string> vArgs;
        for (const QString& file : vFiles) vArgs.push_back("-loadblock=" + file.toStdString());

        // The model listens from before the node starts, so it sees the whole import.
        ClientModel model(nullptr);
        QSignalSpy spy(&model, &ClientModel::numBlocksChanged);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(node.Start(vArgs));
        QVERIFY(test::WaitFor([] { return !fImporting && !fReindex; }, 120000));
        QCOMPARE(model.getNumBlocks(), 400);

        // Block notices (header flag false) until the one of the tip arrives.
        auto blockNotices = [&] {
            std::vector<int> vHeights;
            for (const QList<QVariant>& args : spy) {
                if (!args.at(6).toBool()) vHeights.push_back(args.at(0).toInt());
            }
            return vHeights;
        };
        QVERIFY(test::WaitFor([&] { return !blockNotices().empty() && blockNotices().back() == 400; }));
        const qint64 nImportMs = timer.elapsed();
        QTest::qWait(600);
        const std::vector<int> vHeights = blockNotices();
        const int nBlockNotices = static_cast<int>(vHeights.size());
        const int nLastHeight = vHeights.back();
        qInfo("%d block notices in %lld ms of import", nBlockNotices, nImportMs);
        QVERIFY(nBlockNotices <= 1 + nImportMs / 250);
        QCOMPARE(nLastHeight, 400);
    }

    void cleanupTestCase() { node.Stop(); }
};

TAVRIN_QTEST_MAIN(ImportTests)
#include "import_tests.moc"
