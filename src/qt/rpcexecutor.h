// The debug console's command runner, which lives on the console's own thread
// and answers each command line with one reply, and the RPC layer's timer
// factory on Qt's event loop, used when the node runs without the HTTP
// server. A timer belongs to, and fires on, the thread that made it.
#ifndef TAVRIN_QT_RPCEXECUTOR_H
#define TAVRIN_QT_RPCEXECUTOR_H

#include "rpc/server.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

class RPCExecutor : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    /** Runs a command line; emits reply once, category 3 for a result and 4
     *  for any error. */
    void request(const QString& command);

Q_SIGNALS:
    /** category: 3 a command's reply, 4 an error; command: the reply text. */
    void reply(int category, const QString& command);
};

/** One pending call; deleting it cancels the call. */
class QtRPCTimerBase : public QObject, public RPCTimerBase
{
    Q_OBJECT

public:
    /** Calls func once, millis milliseconds from now; a delay of 0 or below
     *  calls it on the event loop's next turn. */
    QtRPCTimerBase(std::function<void()>& func, int64_t millis);
    ~QtRPCTimerBase() {}

private Q_SLOTS:
    void timeout();

private:
    /** Starts the timer for what is left until the deadline, at most as
     *  long as the timer's int allows. */
    void arm();

    QTimer timer;
    std::function<void()> func;
    std::chrono::steady_clock::time_point deadline;
};

class QtRPCTimerInterface : public RPCTimerInterface
{
public:
    ~QtRPCTimerInterface() {}
    const char* Name() override { return "Qt"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override;
};

#endif
