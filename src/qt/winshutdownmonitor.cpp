/*
 * Asks logind over the system bus for a shutdown inhibitor and starts the node's shutdown when
 * logind announces the system's. The watcher object ties both together: it receives the signal,
 * and its lifetime is the inhibitor's.
 */
#include "qt/winshutdownmonitor.h"

#include "validation/validation.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QWidget>
#include <QtGlobal>

#include <unistd.h>

namespace {

const char* const LOGIND_SERVICE = "org.freedesktop.login1";
const char* const LOGIND_PATH = "/org/freedesktop/login1";
const char* const LOGIND_MANAGER = "org.freedesktop.login1.Manager";

} // namespace

bool WinShutdownMonitor::nativeEventFilter(const QByteArray& eventType, void* pMessage, long* pnResult)
{
    // False lets Qt go on handling the message as usual.
    return false;
}

void WinShutdownMonitor::registerShutdownBlockReason(const QString& strReason, quintptr mainWinId)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning("registerShutdownBlockReason: logind is not reachable");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(LOGIND_SERVICE, LOGIND_PATH, LOGIND_MANAGER, "Inhibit");
    // Inhibit takes what, who, why and mode. The mode "delay" only postpones the shutdown for a
    // limited time; it does not forbid it.
    call << QString("shutdown") << QString("TAVRIN Core") << strReason << QString("delay");
    // Blocks the calling thread for up to 5000 ms.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        if (reply.error().type() == QDBusError::ServiceUnknown || reply.error().type() == QDBusError::NoServer ||
            reply.error().type() == QDBusError::Disconnected) {
            qWarning("registerShutdownBlockReason: logind is not reachable");
        } else {
            qWarning("registerShutdownBlockReason: Failed to register: %s", qPrintable(strReason));
        }
        return;
    }
    // The descriptor is ours to close; closing it releases the inhibitor.
    const int fd = ::dup(reply.value().fileDescriptor());
    // The reply closes its own descriptor when it goes away, so without the duplicate the
    // inhibitor would end on return. dup gives -1 on failure.
    if (fd < 0) {
        qWarning("registerShutdownBlockReason: Failed to register: %s", qPrintable(strReason));
        return;
    }
    // The inhibitor is held as long as the main window lives.
    QObject* owner = QWidget::find(static_cast<WId>(mainWinId));
    // find gives null when the id belongs to no widget of this process; the application then owns
    // the watcher.
    if (!owner) owner = QCoreApplication::instance();
    LogindShutdownWatcher* watcher = new LogindShutdownWatcher(fd, owner);
    if (!bus.connect(LOGIND_SERVICE, LOGIND_PATH, LOGIND_MANAGER, "PrepareForShutdown", watcher,
                     SLOT(PrepareForShutdown(bool)))) {
        // The destructor closes the descriptor, so a failed connection leaves no inhibitor behind.
        delete watcher;
        qWarning("registerShutdownBlockReason: Failed to register: %s", qPrintable(strReason));
        return;
    }
    qWarning("registerShutdownBlockReason: Successfully registered: %s", qPrintable(strReason));
}

LogindShutdownWatcher::LogindShutdownWatcher(int fdInhibitorIn, QObject* parent)
    : QObject(parent), fdInhibitor(fdInhibitorIn)
{
}

LogindShutdownWatcher::~LogindShutdownWatcher()
{
    if (fdInhibitor >= 0) ::close(fdInhibitor);
}

void LogindShutdownWatcher::PrepareForShutdown(bool fStart)
{
    // logind sends false once the shutdown is over or called off; that needs no action.
    if (fStart) StartShutdown();
}
