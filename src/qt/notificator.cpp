/*
 * Chooses the way to notify once, at construction, and sends each notice that way.
 */
#include "qt/notificator.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

Notificator::Notificator(const QString& programNameIn, QSystemTrayIcon* trayIconIn, QWidget* parent)
    : QObject(parent), parentWindow(parent), programName(programNameIn), mode(None), trayIcon(trayIconIn)
{
    // A null tray icon leaves the mode at None, so notifySystray runs only with an icon to call.
    if (trayIcon && trayIcon->supportsMessages()) mode = QSystemTray;
}

void Notificator::notifySystray(Class cls, const QString& title, const QString& text, const QIcon& icon,
                                int millisTimeout)
{
    QSystemTrayIcon::MessageIcon sicon = QSystemTrayIcon::NoIcon;
    switch (cls) {
    case Information:
        sicon = QSystemTrayIcon::Information;
        break;
    case Warning:
        sicon = QSystemTrayIcon::Warning;
        break;
    case Critical:
        sicon = QSystemTrayIcon::Critical;
        break;
    }
    trayIcon->showMessage(title, text, sicon, millisTimeout);
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout)
{
    if (mode == QSystemTray) {
        notifySystray(cls, title, text, icon, millisTimeout);
    } else if (cls == Critical) {
        // The box is modal, so the call returns only after the user dismisses it. Without tray
        // messages, information and warnings are dropped silently.
        QMessageBox::critical(parentWindow, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
}
