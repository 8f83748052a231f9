// The chart viewer launcher of the main window on a regtest node: without a
// payload it says so; with a stand-in payload of the 20 files (registered at
// run time, the viewer a shell script that writes its working directory to a
// marker) it writes the tree under "mini", repairs what is missing or
// changed, starts the viewer there, and refuses a file in the tree's place.
#include "qtnode.h"

#include "qt/TAVRINgui.h"
#include "qt/networkstyle.h"
#include "qt/platformstyle.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QAbstractButton>
#include <QMessageBox>
#include <QResource>
#include <QTimer>

#include <memory>

namespace {

using test::WaitFor;

// The two texts differ before the colon, so counting one does not count the other. With a path and
// the closing " \n" appended they match that path alone and not a longer one that begins with it.
const char* const FILE_LINE = "**Step 1 - Write the .exe to filesystem (file): ";
const char* const DIR_LINE = "Step 1 - Write the .exe to filesystem (dirMini): ";

/** Answers the next modal message box with OK and records it. */
class BoxAnswerer : public QObject
{
public:
    // Polls every 10 ms from whatever event loop the open box runs, so the answerer must exist
    // before the call that opens the box. The timer stops at the first box, so a second box needs
    // another answerer.
    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            timer.stop();
            fSeen = true;
            strTitle = box->windowTitle();
            strText = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        timer.start(10);
    }

    QTimer timer;
    bool fSeen = false;
    QString strTitle;
    QString strText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Counts a line once if the text stands anywhere in it, not just at its beginning.
int CountLines(const QByteArray& log, const QByteArray& start)
{
    int n = 0;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains(start)) ++n;
    }
    return n;
}

} // namespace

class ChartViewerTests : public QObject
{
    Q_OBJECT

    test::QtNode node;
    // The window is given raw pointers to both styles. Members are destroyed in reverse order, so
    // the styles must stay declared before it.
    std::unique_ptr<const PlatformStyle> platformStyle;
    std::unique_ptr<const NetworkStyle> networkStyle;
    std::unique_ptr<TAVRINGUI> window;
    QString strMarker;

    QString Mini() const { return node.NetDataDir() + "/mini"; }

    /** Uses the action once; the log it wrote. */
    QByteArray Use()
    {
        // The length of the log before the call marks where the new part begins, so lines of
        // earlier uses are not counted again.
        const int nSince = node.DebugLog().size();
        QMetaObject::invokeMethod(window.get(), "gotoChartPage");
        return node.DebugLog().mid(nSince);
    }

    bool ViewerRan()
    {
        // A new QFileInfo is made on each poll because one object may keep a cached size. A
        // missing marker has size 0, so the wait covers both "not there yet" and "created but
        // still empty".
        const bool fRan = WaitFor([&] { return QFileInfo(strMarker).size() > 0; });
        QFile marker(strMarker);
        const bool fInMini = marker.open(QIODevice::ReadOnly) &&
                             QDir(QString::fromUtf8(marker.readAll().trimmed())) == QDir(Mini());
        // Without the removal, the marker of this run would satisfy the next call even if no
        // viewer had started.
        QFile::remove(strMarker);
        return fRan && fInMini;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(node.Start());
        platformStyle.reset(PlatformStyle::instantiate("other"));
        networkStyle.reset(NetworkStyle::instantiate("regtest"));
        window.reset(new TAVRINGUI(platformStyle.get(), networkStyle.get()));
        strMarker = test::Home() + "/viewer-marker";
        qputenv("TAVRIN_CHART_MARKER", strMarker.toLocal8Bit());
    }

    // Must run before the payload is registered, which stays so for the rest of the process. Qt
    // Test runs the slots in the order of their declaration, and each later test starts from the
    // tree the one before it left.
    void withoutPayload()
    {
        BoxAnswerer answerer;
        Use();
        QVERIFY(answerer.fSeen);
        QCOMPARE(answerer.strTitle, QString("TAVRIN - TAVRIN Charts"));
        QCOMPARE(answerer.strText, QString("The chart viewer is not included in this build."));
        QCOMPARE(answerer.icon, QMessageBox::Critical);
        QVERIFY(!QFileInfo::exists(Mini()));
    }

    void writesTreeAndStartsViewer()
    {
        QVERIFY(QResource::registerResource(TAVRIN_CHARTS_RCC));
        const QByteArray log = Use();
        QVERIFY(ViewerRan());

        QStringList vDirs, vFiles;
        QDirIterator it(Mini(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            (QFileInfo(path).isDir() ? vDirs : vFiles) << QDir(node.NetDataDir()).relativeFilePath(path);
        }
        // The iterator does not return "mini" itself: 6 directories below it plus the root make
        // the 7 directory lines expected in the log.
        QCOMPARE(vDirs.size() + 1, 7);
        QCOMPARE(vFiles.size(), 20);

        // Each file equals its source, by python3's hashlib.
        QByteArray pairs;
        // Gives python two lines per file, the written one and its source. For "mini/Qt5Core.dll"
        // the first 5 characters are cut, so the source is "Qt5Core.dll" in the charts directory.
        for (const QString& file : vFiles) {
            pairs += (node.NetDataDir() + "/" + file + "\n" + TAVRIN_SOURCE_DIR "/test/qt/charts/" +
                      file.mid(QString("mini/").size()) + "\n")
                         .toUtf8();
        }
        QByteArray out;
        QVERIFY(test::RunPython("import hashlib, sys\n"
                                "lines = sys.stdin.read().split('\\n')[:-1]\n"
                                "h = lambda p: hashlib.sha256(open(p, 'rb').read()).hexdigest()\n"
                                "print(sum(h(a) == h(b) for a, b in zip(lines[0::2], lines[1::2])))\n",
                                pairs, &out));
        QCOMPARE(out.trimmed(), QByteArray("20"));

        QCOMPARE(CountLines(log, DIR_LINE), 7);
        QCOMPARE(CountLines(log, FILE_LINE), 20);
        QVERIFY(log.contains(QByteArray(DIR_LINE) + Mini().toUtf8() + " \n"));
        QVERIFY(log.contains(QByteArray(FILE_LINE) + Mini().toUtf8() + "/resources/icudtl.dat \n"));
        QVERIFY(log.contains("TAVRIN_CHARTSv2.exe: " + node.NetDataDir().toUtf8() + " \n"));

        // Keeps the owner, group and other bits and leaves out 0x0700, Qt's bits for the current
        // user, which would depend on who runs the test.
        const QFile::Permissions mask(0x7077);
        QCOMPARE(QFileInfo(Mini() + "/TAVRIN_CHARTSv2.exe").permissions() & mask,
                 QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(QFileInfo(Mini() + "/Qt5Core.dll").permissions() & mask,
                 QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    void laterUsesRepairOnly()
    {
        QByteArray log = Use();
        QVERIFY(ViewerRan());
        QCOMPARE(CountLines(log, DIR_LINE) + CountLines(log, FILE_LINE), 0);
        QCOMPARE(CountLines(log, "TAVRIN_CHARTSv2.exe: "), 1);

        QVERIFY(QFile::remove(Mini() + "/resources/icudtl.dat"));
        log = Use();
        QVERIFY(ViewerRan());
        QCOMPARE(CountLines(log, FILE_LINE), 1);
        QVERIFY(log.contains(QByteArray(FILE_LINE) + Mini().toUtf8() + "/resources/icudtl.dat \n"));

        // A changed viewer of the same size is put right before it starts.
        QFile viewer(Mini() + "/TAVRIN_CHARTSv2.exe");
        // The size is kept so that a comparison by size would miss the change. The 17 bytes of
        // script are padded with '#', a shell comment, and the script exits without writing the
        // marker, so ViewerRan() succeeds only if the original was put back first.
        const qint64 nSize = viewer.size();
        QVERIFY(viewer.open(QIODevice::WriteOnly));
        viewer.write(QByteArray("#!/bin/sh\nexit 3\n").leftJustified(nSize, '#'));
        viewer.close();
        log = Use();
        QVERIFY(ViewerRan());
        QCOMPARE(CountLines(log, FILE_LINE), 1);
        QFile source(TAVRIN_SOURCE_DIR "/test/qt/charts/TAVRIN_CHARTSv2.exe");
        QVERIFY(source.open(QIODevice::ReadOnly) && viewer.open(QIODevice::ReadOnly));
        QCOMPARE(viewer.readAll(), source.readAll());
    }

    void fileInPlaceOfTheTree()
    {
        QVERIFY(QDir(Mini()).removeRecursively());
        QFile plain(Mini());
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        BoxAnswerer answerer;
        const QByteArray log = Use();
        QVERIFY(answerer.fSeen);
        QCOMPARE(answerer.strTitle, QString("TAVRIN - TAVRIN Charts"));
        QVERIFY(answerer.strText.contains(Mini()));
        QCOMPARE(CountLines(log, "TAVRIN_CHARTSv2.exe: "), 0);
        // A viewer started by mistake would need a moment to write its marker, so its absence is
        // checked after a pause.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(strMarker));
        QVERIFY(QFileInfo(Mini()).isFile());
    }

    void cleanupTestCase()
    {
        window.reset();
        node.Stop();
    }
};

TAVRIN_QTEST_MAIN(ChartViewerTests)
#include "chartviewer_tests.moc"
