// Turns the desktop's log-off or system shutdown into an orderly node
// shutdown. On Linux there are no native window messages; the session's
// shutdown is seen through a logind "delay" inhibitor on the system bus,
// held for the main window's life. GUI thread only.
#ifndef TAVRIN_QT_WINSHUTDOWNMONITOR_H
#define TAVRIN_QT_WINSHUTDOWNMONITOR_H

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <QString>

class WinShutdownMonitor : public QAbstractNativeEventFilter
{
public:
    /** No native message is handled here: always false. */
    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, long* pnResult) override;

    /** Takes a logind delay inhibitor with the reason and starts the node's
     *  shutdown when logind announces the system's shutdown. mainWinId is
     *  the main window's id (unused on this platform). */
    static void registerShutdownBlockReason(const QString& strReason, quintptr mainWinId);
};

/** Receives logind's PrepareForShutdown and keeps the inhibitor's descriptor. */
class LogindShutdownWatcher : public QObject
{
    Q_OBJECT

public:
    explicit LogindShutdownWatcher(int fdInhibitor, QObject* parent = nullptr);
    ~LogindShutdownWatcher();

public Q_SLOTS:
    void PrepareForShutdown(bool fStart);

private:
    int fdInhibitor;
};

#endif // TAVRIN_QT_WINSHUTDOWNMONITOR_H
