// The GUI program: GuiMain (the whole of main), the application object that
// owns the long-lived GUI objects, and the node worker whose thread runs the
// node's start-up and shutdown. TAVRINApplication lives on the GUI thread;
// TAVRINCore's slots run on its own thread; the two meet only through queued
// signals.
#ifndef TAVRIN_QT_TAVRIN_H
#define TAVRIN_QT_TAVRIN_H

#include "base/scheduler.h"

#include <QApplication>
#include <QObject>
#include <QString>

#include <boost/thread/thread.hpp>

#include <exception>
#include <memory>

class ClientModel;
class NetworkStyle;
class OptionsModel;
class PaymentServer;
class PlatformStyle;
class TAVRINGUI;
class WalletModel;
class QThread;
class QTimer;

/** Whether the splash screen shows at start-up by default. */
static const bool DEFAULT_SPLASHSCREEN = true;

/** The node's start-up and shutdown, run on the worker thread. */
class TAVRINCore : public QObject
{
    Q_OBJECT

public:
    explicit TAVRINCore();
    ~TAVRINCore();

public Q_SLOTS:
    void initialize();
    void shutdown();

Q_SIGNALS:
    void initializeResult(bool success);
    void shutdownResult();
    void runawayException(const QString& message);

private:
    /** Logs the exception and passes the node's warnings on. */
    void handleRunawayException(const std::exception* e);

    boost::thread_group threadGroup;
    CScheduler scheduler;
};

/** The program's application object. */
class TAVRINApplication : public QApplication
{
    Q_OBJECT

public:
    explicit TAVRINApplication(int& argc, char** argv);
    ~TAVRINApplication();

    void createOptionsModel(bool resetSettings);
    void createWindow(const NetworkStyle* networkStyle);
    /** Shows the splash screen until the window is ready; it deletes itself. */
    void createSplashScreen(const NetworkStyle* networkStyle);
    /** The payment server, listening for payment URIs of later instances. */
    void createPaymentServer();
    /** InitLogging, then InitParameterInteraction. */
    void parameterSetup();
    /** Starts the worker thread and asks it to start the node. */
    void requestInitialize();
    /** Shows the shutdown window, drops the models and asks the worker to
     *  shut the node down; only the end of that shutdown quits the loop. */
    void requestShutdown();

    int getReturnValue() const { return returnValue; }
    /** The main window's native id; 0 without a window. */
    quintptr getMainWinId() const;
    TAVRINGUI* getWindow() const { return window; }
    QWidget* getShutdownWindow() const { return shutdownWindow.get(); }
    const PlatformStyle* getPlatformStyle() const { return platformStyle; }

public Q_SLOTS:
    void initializeResult(bool success);
    void shutdownResult();
    /** Shows the fatal-error box and ends the process with exit code 1. */
    void handleRunawayException(const QString& message);

Q_SIGNALS:
    void requestedInitialize();
    void requestedShutdown();
    void stopThread();
    void splashFinished(QWidget* window);

private:
    QThread* coreThread = nullptr;
    OptionsModel* optionsModel = nullptr;
    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;
    PaymentServer* paymentServer = nullptr;
    TAVRINGUI* window = nullptr;
    QTimer* pollShutdownTimer = nullptr;
    int returnValue = 0;
    const PlatformStyle* platformStyle = nullptr;
    std::unique_ptr<QWidget> shutdownWindow;
    /** requestShutdown ran; from then on only shutdownResult ends the loop. */
    bool fShutdownRequested = false;
    /** The worker reported the end of the node's shutdown. */
    bool fShutdownFinished = false;

    void startThread();
};

/** Routes Qt's messages to "debug.log" as "GUI: <text>"; debug messages
 *  only with the log category "qt". Any thread. */
void DebugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

/** The GUI program; returns the exit code. */
int GuiMain(int argc, char* argv[]);

#endif // TAVRIN_QT_TAVRIN_H
