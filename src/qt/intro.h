// The data-directory chooser: the first-run dialog that lets the user keep
// the default data directory or pick another, shows the space the node needs
// and the space free, and checks the typed path on its own thread while the
// user types; and the start-up choice of the data directory. The dialog runs
// on the GUI thread; FreespaceChecker::check runs on the dialog's check thread.
#ifndef TAVRIN_QT_INTRO_H
#define TAVRIN_QT_INTRO_H

#include <QDialog>
#include <QMutex>
#include <QString>
#include <QThread>

/** Whether the chooser shows at every start by default. */
static const bool DEFAULT_CHOOSE_DATADIR = false;

class FreespaceChecker;

namespace Ui {
class Intro;
}

class Intro : public QDialog
{
    Q_OBJECT

public:
    explicit Intro(QWidget* parent = nullptr);
    ~Intro();

    QString getDataDirectory();
    /** Fills the field; the default directory selects the default choice and
     *  locks the field, any other the custom choice. */
    void setDataDirectory(const QString& dataDir);

    /** Settles the data directory before the configuration file is read:
     *  "-datadir", else the stored or default one, with the dialog when it is
     *  missing or a choice was asked for; a directory other than the default
     *  is soft-set as "-datadir". False when the user cancelled. */
    static bool pickDataDirectory();

    /** The node's default data directory as display text. */
    static QString getDefaultDataDirectory();

    /** The hand-over to the checker: at most one request waits, and it takes
     *  the newest path. Any thread. */
    void checkPath(const QString& dataDir);
    QString getPathToCheck();

Q_SIGNALS:
    void requestCheck();
    void stopThread();

public Q_SLOTS:
    /** A checker's reply: status 0 usable, 1 error. */
    void setStatus(int status, const QString& message, quint64 bytesAvailable);

private Q_SLOTS:
    void on_dataDirectory_textChanged(const QString& arg1);
    void on_ellipsisButton_clicked();
    void on_dataDirDefault_clicked();
    void on_dataDirCustom_clicked();

private:
    Ui::Intro* ui;
    QThread* thread;
    QMutex mutex;
    bool signalled = false;
    QString pathToCheck;

    void startThread();
};

/** Measures the free space below a path and says whether a data directory
 *  can be made there; lives on the chooser's check thread. */
class FreespaceChecker : public QObject
{
    Q_OBJECT

public:
    explicit FreespaceChecker(Intro* intro);

    enum Status {
        ST_OK,
        ST_ERROR
    };

public Q_SLOTS:
    void check();

Q_SIGNALS:
    void reply(int status, const QString& message, quint64 available);

private:
    Intro* intro;
};

#endif // TAVRIN_QT_INTRO_H
