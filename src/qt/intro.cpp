/*
 * Lets the user choose the data directory and checks the entered path and its free space on a
 * worker thread. pickDataDirectory decides whether the dialog is needed, repeats it until the
 * directory can be created or the user cancels, then stores the choice in the settings and, unless
 * it is the default, in -datadir. A text change goes through checkPath to FreespaceChecker::check,
 * whose reply returns to setStatus on the GUI thread. The two threads share pathToCheck and
 * signalled under the mutex; the widgets and requiredSpace belong to the GUI thread.
 */
#include "qt/intro.h"
#include "ui_intro.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "qt/guiutil.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <cmath>

namespace {

/** Sizes are shown in units of this many bytes. */
const uint64_t GB_BYTES = 1000000000LL;
/** The block chain's size as the texts announce it, in GB. */
const uint64_t BLOCK_CHAIN_SIZE = 1;
/** Added for the chain state, in GB. */
const uint64_t CHAIN_STATE_SIZE = 2;

/** The space the chosen directory needs, in GB; set by the dialog. */
uint64_t requiredSpace;

} // namespace

// The checker keeps a bare pointer, so the dialog must outlive it; ~Intro waits for the thread for
// that reason.
FreespaceChecker::FreespaceChecker(Intro* introIn) : intro(introIn)
{
}

// Runs on the worker thread, so a slow file system does not freeze the window. It touches no
// widget and answers through reply only.
void FreespaceChecker::check()
{
    const QString dataDirStr = intro->getPathToCheck();
    const fs::path dataDir = GUIUtil::qstringToBoostPath(dataDirStr);
    uint64_t freeBytesAvailable = 0;
    int replyStatus = ST_OK;
    QString replyMessage = tr("A new data directory will be created.");

    try {
        // The nearest existing ancestor: its file system takes the data.
        fs::path parentDir = dataDir;
        fs::path parentDirOld = fs::path();
        // With only /home/a present, /home/a/x/y is cut to /home/a/x and then to /home/a. The
        // comparison with the previous step ends the loop if parent_path stops making the path
        // shorter.
        while (parentDir.has_parent_path() && !fs::exists(parentDir)) {
            parentDir = parentDir.parent_path();
            if (parentDirOld == parentDir) break;
            parentDirOld = parentDir;
        }

        // Throws when the walk ended at something that does not exist, such as a relative name or
        // an empty text; the catch below turns that into ST_ERROR.
        freeBytesAvailable = fs::space(parentDir).available;
        if (fs::exists(dataDir)) {
            if (fs::is_directory(dataDir)) {
                const QString separator = "<code>" + QDir::toNativeSeparators("/") + tr("name") + "</code>";
                replyStatus = ST_OK;
                replyMessage =
                    tr("Directory already exists. Add %1 if you intend to create a new directory here.").arg(separator);
            } else {
                replyStatus = ST_ERROR;
                replyMessage = tr("Path already exists, and is not a directory.");
            }
        }
    } catch (const fs::filesystem_error&) {
        replyStatus = ST_ERROR;
        replyMessage = tr("Cannot create data directory here.");
    }
    // Sent on errors too: the text change switched OK off, and setStatus is what switches it on
    // again.
    Q_EMIT reply(replyStatus, replyMessage, freeBytesAvailable);
}

Intro::Intro(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), ui(new Ui::Intro), thread(nullptr)
{
    ui->setupUi(this);
    const QString name = tr("TAVRIN Core");
    ui->welcomeLabel->setText(ui->welcomeLabel->text().arg(name));
    ui->storageLabel->setText(ui->storageLabel->text().arg(name));
    // Each arg() fills the lowest-numbered marker left, so the order of the calls must match the
    // form's text.
    ui->lblExplanation1->setText(
        ui->lblExplanation1->text().arg(name).arg(BLOCK_CHAIN_SIZE).arg(2015).arg(tr("TAVRIN")));
    ui->lblExplanation2->setText(ui->lblExplanation2->text().arg(name));

    const uint64_t pruneTarget = std::max<int64_t>(0, GetArg("-prune", 0));
    requiredSpace = BLOCK_CHAIN_SIZE;
    QString storageRequiresMsg = tr("At least %1 GB of data will be stored in this directory and it will grow over time.");
    if (pruneTarget) {
        // The target is in MiB and is rounded up to whole GB. 550 gives 0.58, so 1, and the
        // "Approximately" text; 2000 gives 2.1, so 3, which exceeds the chain's size and leaves
        // the "At least" text.
        const uint64_t prunedGBs = std::ceil(pruneTarget * 1024 * 1024.0 / GB_BYTES);
        if (prunedGBs <= requiredSpace) {
            requiredSpace = prunedGBs;
            storageRequiresMsg = tr("Approximately %1 GB of data will be stored in this directory.");
        }
        ui->lblExplanation3->setVisible(true);
    } else {
        ui->lblExplanation3->setVisible(false);
    }
    requiredSpace += CHAIN_STATE_SIZE;
    ui->sizeWarningLabel->setText(tr("%1 will download and store a copy of the TAVRIN blockchain.").arg(name) + " " +
                                  storageRequiresMsg.arg(requiredSpace) + " " +
                                  tr("The wallet will be stored in this directory:"));
    // The form's size is the least: the wrapped texts take what they need.
    GUIUtil::growToLayout(this);
    // A path set before the thread's connections exist would leave signalled true with no check to
    // clear it, and later changes would go unchecked.
    startThread();
}

Intro::~Intro()
{
    delete ui;
    Q_EMIT stopThread();
    // After this the worker no longer uses the mutex or the path. The GUI thread is blocked here,
    // so a late reply cannot reach setStatus with ui deleted; Qt drops it with the dialog.
    thread->wait();
}

QString Intro::getDataDirectory()
{
    return ui->dataDirectory->text();
}

void Intro::setDataDirectory(const QString& dataDir)
{
    ui->dataDirectory->setText(dataDir);
    if (dataDir == getDefaultDataDirectory()) {
        // setChecked does not emit clicked, so the button's own slot is not entered again from
        // here.
        ui->dataDirDefault->setChecked(true);
        ui->dataDirectory->setEnabled(false);
        ui->ellipsisButton->setEnabled(false);
    } else {
        ui->dataDirCustom->setChecked(true);
        ui->dataDirectory->setEnabled(true);
        ui->ellipsisButton->setEnabled(true);
    }
}

QString Intro::getDefaultDataDirectory()
{
    return GUIUtil::boostPathToQString(GetDefaultDataDir());
}

// False only when the user cancels the dialog. The choice takes effect through -datadir, so this
// must run before code that reads that argument.
bool Intro::pickDataDirectory()
{
    if (!GetArg("-datadir", "").empty()) return true;

    QSettings settings;
    QString dataDir = settings.value("strDataDir", getDefaultDataDirectory()).toString();

    // A candidate whose existence cannot be told is offered for a choice.
    boost::system::error_code ec;
    const bool fExists = fs::exists(GUIUtil::qstringToBoostPath(dataDir), ec) && !ec;
    if (!fExists || GetBoolArg("-choosedatadir", DEFAULT_CHOOSE_DATADIR) || settings.value("fReset", false).toBool() ||
        GetBoolArg("-resetguisettings", false)) {
        Intro intro;
        intro.setDataDirectory(dataDir);
        intro.setWindowIcon(QIcon(":icons/TAVRIN"));

        // Without a display the window waits unseen: the terminal says how
        // to go on.
        GUIUtil::printErrorToConsole(
            tr("%1 waits for a data directory to be chosen in its window; start it with -datadir=<dir> to name one.")
                .arg(tr("TAVRIN Core")),
            false);
        while (true) {
            // Cancelling leaves the settings as they were. After a failed creation the same dialog
            // opens again with the rejected path still in its field.
            if (!intro.exec()) return false;
            dataDir = intro.getDataDirectory();
            try {
                // With its missing parents: a fresh home has no ~/.local/share yet.
                CreatePrivateDirectories(GUIUtil::qstringToBoostPath(dataDir));
                break;
            } catch (const fs::filesystem_error&) {
                const QString text = tr("Error: Specified data directory \"%1\" cannot be created.").arg(dataDir);
                GUIUtil::printErrorToConsole(text, false);
                GUIUtil::printMessageWaitToConsole();
                QMessageBox::critical(nullptr, tr("TAVRIN Core"), text);
            }
        }
        // Stored only once the directory exists; clearing fReset keeps that flag from asking again
        // at the next start.
        settings.setValue("strDataDir", dataDir);
        settings.setValue("fReset", false);
    }
    if (dataDir != getDefaultDataDirectory()) {
        SoftSetArg("-datadir", GUIUtil::qstringToBoostPath(dataDir).string());
    }
    return true;
}

void Intro::setStatus(int status, const QString& message, quint64 bytesAvailable)
{
    switch (status) {
    case FreespaceChecker::ST_OK:
        ui->errorMessage->setText(message);
        ui->errorMessage->setStyleSheet("");
        break;
    case FreespaceChecker::ST_ERROR:
        ui->errorMessage->setText(tr("Error") + ": " + message);
        ui->errorMessage->setStyleSheet("QLabel { color: #800000 }");
        break;
    default:
        break;
    }
    if (status == FreespaceChecker::ST_ERROR) {
        ui->freeSpace->setText("");
    } else {
        QString freeString = tr("%n GB of free space available", "", bytesAvailable / GB_BYTES);
        // The shown figure is rounded down, the comparison is in bytes: with 3 GB required,
        // 2,999,999,999 bytes show as 2 GB in red.
        if (bytesAvailable < requiredSpace * GB_BYTES) {
            freeString += " " + tr("(of %n GB needed)", "", requiredSpace);
            ui->freeSpace->setStyleSheet("QLabel { color: #800000 }");
        } else {
            ui->freeSpace->setStyleSheet("");
        }
        ui->freeSpace->setText(freeString + ".");
    }
    // Too little space is just a warning; only an error keeps OK disabled.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(status != FreespaceChecker::ST_ERROR);
    GUIUtil::growToLayout(this);
}

void Intro::on_dataDirectory_textChanged(const QString& dataDirStr)
{
    // OK stays off until a reply arrives from the worker.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    checkPath(dataDirStr);
}

void Intro::on_ellipsisButton_clicked()
{
    const QString dir = QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(nullptr, "Choose data directory", ui->dataDirectory->text()));
    if (!dir.isEmpty()) ui->dataDirectory->setText(dir);
}

void Intro::on_dataDirDefault_clicked()
{
    setDataDirectory(getDefaultDataDirectory());
}

void Intro::on_dataDirCustom_clicked()
{
    // The text stays as it is, so no new check is started.
    ui->dataDirectory->setEnabled(true);
    ui->ellipsisButton->setEnabled(true);
}

void Intro::startThread()
{
    thread = new QThread(this);
    // Made without a parent, because Qt does not move an object that has one to another thread;
    // stopThread's deleteLater frees it instead.
    FreespaceChecker* executor = new FreespaceChecker(this);
    executor->moveToThread(thread);

    connect(executor, &FreespaceChecker::reply, this, &Intro::setStatus);
    connect(this, &Intro::requestCheck, executor, &FreespaceChecker::check);
    connect(this, &Intro::stopThread, executor, &QObject::deleteLater);
    connect(this, &Intro::stopThread, thread, &QThread::quit);

    thread->start();
}

// Quick changes share one request: if "/a", "/ab" and "/abc" come before the worker reads, it
// checks "/abc" once. The signal is sent with the mutex held, which works because the connection
// is queued; a direct call would lock it again in getPathToCheck.
void Intro::checkPath(const QString& dataDir)
{
    QMutexLocker locker(&mutex);
    pathToCheck = dataDir;
    if (!signalled) {
        signalled = true;
        Q_EMIT requestCheck();
    }
}

QString Intro::getPathToCheck()
{
    QMutexLocker locker(&mutex);
    const QString retval = pathToCheck;
    // Cleared under the same lock as the read, so a later change posts a new request and is not
    // missed.
    signalled = false;
    return retval;
}
