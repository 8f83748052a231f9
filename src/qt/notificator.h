// Short desktop notifications of the main window: tray balloons where the
// tray shows messages, else a message box for critical ones. GUI thread only.
#ifndef TAVRIN_QT_NOTIFICATOR_H
#define TAVRIN_QT_NOTIFICATOR_H

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;

class Notificator : public QObject
{
    Q_OBJECT

public:
    /** trayIcon may be null; it is not owned. */
    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);

    enum Class {
        Information,
        Warning,
        Critical,
    };

public Q_SLOTS:
    /** Shows title and text; the icon is not used. */
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

private:
    QWidget* parentWindow;
    QString programName;
    enum Mode {
        None,
        QSystemTray,
    };
    int mode;
    QSystemTrayIcon* trayIcon;

    void notifySystray(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout);
};

#endif // TAVRIN_QT_NOTIFICATOR_H
