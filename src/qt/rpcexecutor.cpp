#include "qt/rpcexecutor.h"

#include "qt/rpcconsole.h"

#include <univalue.h>

#include <climits>
#include <exception>
#include <stdexcept>
#include <string>

void RPCExecutor::request(const QString& command)
{
    try {
        std::string strResult;
        const std::string strExecuteCommand = command.toStdString() + "\n";
        if (!RPCConsole::RPCParseCommandLine(strResult, strExecuteCommand, true)) {
            Q_EMIT reply(4, QString("Parse error: unbalanced ' or \""));
            return;
        }
        Q_EMIT reply(3, QString::fromStdString(strResult));
    } catch (UniValue& objError) {
        // A JSON-RPC error object; one without a usable code or message is
        // shown as it is.
        try {
            const int code = find_value(objError, "code").get_int();
            const std::string message = find_value(objError, "message").get_str();
            Q_EMIT reply(4, QString::fromStdString(message) + " (code " + QString::number(code) + ")");
        } catch (const std::runtime_error&) {
            Q_EMIT reply(4, QString::fromStdString(objError.write()));
        }
    } catch (const std::exception& e) {
        Q_EMIT reply(4, QString("Error: ") + QString::fromStdString(e.what()));
    }
}

QtRPCTimerBase::QtRPCTimerBase(std::function<void()>& funcIn, int64_t millis) : func(funcIn)
{
    // The deadline, saturated at the clock's end for delays beyond it.
    const auto now = std::chrono::steady_clock::now();
    const int64_t nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::time_point::max() - now)
                              .count();
    deadline = millis >= nLeft ? std::chrono::steady_clock::time_point::max()
                               : now + std::chrono::milliseconds(millis > 0 ? millis : 0);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &QtRPCTimerBase::timeout);
    arm();
}

void QtRPCTimerBase::arm()
{
    const auto now = std::chrono::steady_clock::now();
    int64_t nRemaining = 0;
    if (deadline > now) {
        nRemaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // A remainder below one millisecond still waits one.
        if (nRemaining == 0) nRemaining = 1;
    }
    timer.start(static_cast<int>(nRemaining > INT_MAX ? INT_MAX : nRemaining));
}

void QtRPCTimerBase::timeout()
{
    // A long delay is waited for in pieces, and a coarse timer may fire
    // a little early.
    if (std::chrono::steady_clock::now() < deadline) {
        arm();
        return;
    }
    func();
}

RPCTimerBase* QtRPCTimerInterface::NewTimer(std::function<void()>& func, int64_t millis)
{
    return new QtRPCTimerBase(func, millis);
}
