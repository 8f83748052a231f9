// The data-directory chooser offscreen: its texts for the needed and the free
// space, the checks of typed paths on the check thread (coalesced while the
// user types), and the start-up choice with and without the dialog. A
// screenshot is saved in the test's build folder.
#include "qttest.h"

#include "base/args.h"
#include "qt/intro.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

/** Replaces the options with these. */
void SetArgs(std::vector<std::string> vArgs)
{
    // The inserted name fills slot 0, as in a real argv, so the first option does not land in the
    // program's place.
    vArgs.insert(vArgs.begin(), "tavrin-qt-test");
    std::vector<const char*> argv;
    // The pointers borrow the strings in vArgs, so they are taken only after the insert, which may
    // move the strings.
    for (const std::string& arg : vArgs) argv.push_back(arg.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
}

QPushButton* OkButton(Intro& intro)
{
    return intro.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

QString Text(Intro& intro, const char* name)
{
    return intro.findChild<QLabel*>(name)->text();
}

/** Runs `answer` on the chooser's dialog once it shows; counts the dialogs. */
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(std::function<void(Intro*)> answerIn) : answer(std::move(answerIn))
    {
        // pickDataDirectory() does not return while its dialog is open, so the test cannot act in
        // line; the timer fires in the dialog's own event loop instead.
        connect(&timer, &QTimer::timeout, this, [this] {
            Intro* intro = qobject_cast<Intro*>(QApplication::activeModalWidget());
            if (!intro || intro == pLast) return;
            // Recorded before answer runs: later ticks that still find this dialog return early,
            // so it is counted and answered once.
            pLast = intro;
            ++nShown;
            answer(intro);
        });
        timer.start(10);
    }

    int nShown = 0;

private:
    std::function<void(Intro*)> answer;
    QTimer timer;
    // Not owned and not dereferenced, only compared with the active dialog.
    Intro* pLast = nullptr;
};

} // namespace

// Qt Test runs the private slots in the order of declaration. They share the process's options,
// the stored settings and the private home folder, so a slot sets the options it depends on and
// removes settings that would steer a later one.
class IntroTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void neededAndFreeSpaceTexts()
    {
        SetArgs({});
        Intro intro;
        QVERIFY(Text(intro, "sizeWarningLabel")
                    .contains("At least 3 GB of data will be stored in this directory and it will grow over time."));
        QVERIFY(Text(intro, "lblExplanation1").contains("blockchain (1GB)"));
        QVERIFY(intro.findChild<QLabel*>("lblExplanation3")->isHidden());

        QLabel* freeSpace = intro.findChild<QLabel*>("freeSpace");
        // One byte short of 3,000,000,000. A gigabyte is 10^9 bytes here and the quotient is cut,
        // not rounded: 2999999999 shows as 2 GB, with the needed amount and in red.
        intro.setStatus(0, "m", 2999999999ULL);
        QCOMPARE(freeSpace->text(), QString("2 GB of free space available (of 3 GB needed)."));
        QCOMPARE(freeSpace->styleSheet(), QString("QLabel { color: #800000 }"));
        QCOMPARE(Text(intro, "errorMessage"), QString("m"));
        // Too little space only warns; with status 0 the user may still accept.
        QVERIFY(OkButton(intro)->isEnabled());
        // Exactly the needed amount is enough, and the red style must be taken back, not just left
        // from the call before.
        intro.setStatus(0, "m", 3000000000ULL);
        QCOMPARE(freeSpace->text(), QString("3 GB of free space available."));
        QCOMPARE(freeSpace->styleSheet(), QString());

        SetArgs({"-prune=550"});
        Intro pruned;
        QVERIFY(Text(pruned, "sizeWarningLabel").contains("Approximately 3 GB of data will be stored in this directory."));
        QVERIFY(!pruned.findChild<QLabel*>("lblExplanation3")->isHidden());
        // 954 MiB is 1,000,341,504 bytes, just over the 1 GB named for the chain, and the text is
        // the unpruned "At least" again; 550 above gives "Approximately".
        SetArgs({"-prune=954"});
        Intro large;
        QVERIFY(Text(large, "sizeWarningLabel").contains("At least 3 GB of data will be stored"));
        // The options outlive this slot, and the next one builds a chooser without setting them.
        SetArgs({});
    }

    void checksOfTypedPaths()
    {
        Intro intro;
        QLineEdit* field = intro.findChild<QLineEdit*>("dataDirectory");
        auto error = [&] { return Text(intro, "errorMessage"); };

        const QString home = test::Home();
        QFile plain(home + "/plain");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        // The 300-character folder name is over the 255 bytes that common file systems allow for
        // one name, so creating it fails whatever the rights. The last row must stay last: the
        // free-space check below the loop reads the figure for its path.
        const struct {
            QString path;
            QString message;
            bool fOk;
        } cases[] = {
            {home + "/plain", "Error: Path already exists, and is not a directory.", false},
            {home + "/" + QString(300, 'x') + "/data", "Error: Cannot create data directory here.", false},
            {home, "Directory already exists. Add <code>/name</code> if you intend to create a new directory here.",
             true},
            {home + "/new/a/b", "A new data directory will be created.", true},
        };
        for (const auto& c : cases) {
            // Emptied first, so that the wait below ends on a message for this path and not on the
            // one left by the row before.
            intro.findChild<QLabel*>("errorMessage")->clear();
            field->setText(c.path);
            QVERIFY2(test::WaitFor([&] { return !error().isEmpty(); }), qPrintable(c.path));
            QCOMPARE(error(), c.message);
            QCOMPARE(OkButton(intro)->isEnabled(), c.fOk);
        }

        // Below missing folders the free space is that of the nearest
        // existing ancestor, the private home.
        QByteArray out;
        // An independent reading for comparison: f_bavail counts the blocks open to ordinary
        // users, f_frsize is their size, and the whole division by 10^9 matches the chooser's
        // unit.
        QVERIFY(test::RunPython("import os, sys\n"
                                "s = os.statvfs(sys.stdin.read())\n"
                                "print(s.f_bavail * s.f_frsize // 1000000000)\n",
                                home.toUtf8(), &out));
        // Other processes write to the same disk between the two reads, so
        // the figures may differ by a gigabyte.
        const QString strFree = Text(intro, "freeSpace");
        const int nSuffix = strFree.indexOf(" GB of free space available");
        QVERIFY2(nSuffix > 0, qPrintable(strFree));
        bool fNumber = false;
        const qlonglong nShown = strFree.left(nSuffix).toLongLong(&fNumber);
        QVERIFY2(fNumber && std::llabs(nShown - out.trimmed().toLongLong()) <= 1, qPrintable(strFree));
    }

    void quickEditsAreCoalesced()
    {
        Intro intro;
        QLineEdit* field = intro.findChild<QLineEdit*>("dataDirectory");
        QThread* thread = intro.findChild<QThread*>();
        QVERIFY(thread);

        // Hold the check thread while the user types.
        QSemaphore hold, held;
        QObject blocker;
        blocker.moveToThread(thread);
        // Queued, so the lambda runs in the check thread's event loop. It reports through held
        // that it has begun, then blocks on hold, and checks sent meanwhile have to wait behind
        // it.
        QMetaObject::invokeMethod(&blocker, [&] {
            held.release();
            hold.acquire();
        }, Qt::QueuedConnection);
        // Without this wait the edits could be made, and checked, before the thread is blocked.
        held.acquire();

        QSignalSpy checks(&intro, &Intro::requestCheck);
        const QString home = test::Home();
        for (int i = 0; i < 49; ++i) field->setText(home + "/typing" + QString::number(i));
        QFile plain(home + "/last");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        field->setText(home + "/last");
        // 49 texts in the loop and this last one make 50 edits; a request for each would count 50
        // here.
        QVERIFY(checks.size() <= 2);
        hold.release();

        QVERIFY(test::WaitFor([&] { return Text(intro, "errorMessage").contains("not a directory"); }));
        // Time for a late request or a late answer to an earlier text to arrive; the last path's
        // message must still stand after it.
        QTest::qWait(200);
        QVERIFY(checks.size() <= 2);
        QCOMPARE(Text(intro, "errorMessage"), QString("Error: Path already exists, and is not a directory."));
        QVERIFY(!OkButton(intro)->isEnabled());
        // An object can be moved only from the thread it lives in, so the check thread hands
        // blocker back. The blocking call ensures that this is done before blocker is destroyed
        // here.
        QMetaObject::invokeMethod(&blocker, [&] { blocker.moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
    }

    void pickWithDatadirShowsNothing()
    {
        SetArgs({"-datadir=" + test::Home().toStdString() + "/given"});
        // A competing stored choice: the directory given as an option must win over it, without a
        // dialog.
        QSettings().setValue("strDataDir", test::Home() + "/stored");
        // Not expected to run; if a dialog did appear, rejecting it would end the modal loop
        // instead of hanging the test.
        DialogAnswerer answerer([](Intro* intro) { intro->reject(); });
        QVERIFY(Intro::pickDataDirectory());
        QTest::qWait(50);
        QCOMPARE(answerer.nShown, 0);
        QCOMPARE(QString::fromStdString(GetArg("-datadir", "")), test::Home() + "/given");
        QSettings().remove("strDataDir");
    }

    void pickCreatesAndStoresTheChoice()
    {
        SetArgs({});
        QSettings().remove("strDataDir");
        QSettings().setValue("fReset", true);
        const QString chosen = test::Home() + "/missing/parent/chosen";
        QString prefilled;
        DialogAnswerer answerer([&](Intro* intro) {
            prefilled = intro->getDataDirectory();
            intro->setDataDirectory(chosen);
            // OK is enabled only after the check thread has accepted the path, so a second timer
            // polls for it. It is the dialog's child and goes with it.
            QTimer* ok = new QTimer(intro);
            connect(ok, &QTimer::timeout, intro, [intro] {
                if (OkButton(*intro)->isEnabled()) OkButton(*intro)->click();
            });
            ok->start(10);
        });
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(answerer.nShown, 1);
        QCOMPARE(prefilled, Intro::getDefaultDataDirectory());
        QVERIFY(QFileInfo(chosen).isDir());
        QCOMPARE(QSettings().value("strDataDir").toString(), chosen);
        // The reset request is used up by the successful choice, otherwise the next start would
        // ask again.
        QCOMPARE(QSettings().value("fReset").toBool(), false);
        QCOMPARE(QString::fromStdString(GetArg("-datadir", "")), chosen);

        // The stored directory vanished: the dialog comes back prefilled with
        // it and the custom choice; Cancel stores nothing.
        QCOMPARE(QFileInfo(chosen).permissions() & QFile::Permissions(0x7077),
                 QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir(chosen).removeRecursively());
        // The first pick put its choice into -datadir, and a given -datadir suppresses the dialog,
        // so the option has to go before the second pick.
        SetArgs({});
        bool fCustom = false;
        DialogAnswerer again([&](Intro* intro) {
            prefilled = intro->getDataDirectory();
            fCustom = intro->findChild<QRadioButton*>("dataDirCustom")->isChecked();
            intro->reject();
        });
        QVERIFY(!Intro::pickDataDirectory());
        QCOMPARE(again.nShown, 1);
        QCOMPARE(prefilled, chosen);
        QVERIFY(fCustom);
        // Cancel must not recreate the missing folder either.
        QVERIFY(!QFileInfo::exists(chosen));
    }

    void screenshot()
    {
        SetArgs({});
        Intro intro;
        intro.setDataDirectory(test::Home() + "/TAVRIN");
        intro.show();
        QVERIFY(QTest::qWaitForWindowExposed(&intro));
        // The free space is filled in from the check thread's answer; grabbing earlier could save
        // a half-empty dialog.
        QVERIFY(test::WaitFor([&] { return !Text(intro, "freeSpace").isEmpty(); }));
        const QString path = QDir::current().absoluteFilePath("intro.png");
        QVERIFY(intro.grab().save(path));
        qInfo("saved %s", qPrintable(path));
    }
};

TAVRIN_QTEST_MAIN(IntroTests)
#include "intro_tests.moc"
