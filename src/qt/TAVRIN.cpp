/*
 * Starts the GUI program, runs the node on a worker thread and takes both down again. GuiMain
 * settles the arguments, data directory, configuration and network in that order, then builds the
 * window and runs the event loop twice: first until something quits it, then, after
 * requestShutdown, until the worker has reported the end of the node's shutdown. Requests reach
 * TAVRINCore and results return to TAVRINApplication as queued signals, so the event loop keeps
 * running while the node works. An exception caught in the worker's slots or around the event
 * loops ends in TAVRINApplication::handleRunawayException, which ends the process.
 */
#include "qt/TAVRIN.h"

#include "qt/TAVRINgui.h"
#include "qt/clientmodel.h"
#include "qt/guiutil.h"
#include "qt/intro.h"
#include "qt/networkstyle.h"
#include "qt/optionsmodel.h"
#include "qt/paymentserver.h"
#include "qt/platformstyle.h"
#include "qt/splashscreen.h"
#include "qt/utilitydialog.h"
#include "qt/walletmodel.h"
#include "qt/winshutdownmonitor.h"

#include "types/amount.h"
#include "base/args.h"
#include "base/config.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/warnings.h"
#include "init/init.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cassert>
#include <cstdlib>
#include <stdexcept>

namespace {

/** The node's init messages go to the log. */
void InitMessage(const std::string& message)
{
    LogPrintStr("init message: " + message + "\n");
}

/** The node's own texts are translated in the context "TAVRIN-core". */
std::string Translate(const char* psz)
{
    return QCoreApplication::translate("TAVRIN-core", psz).toStdString();
}

/** The user's language: the system locale, the stored "language" setting,
 *  then "-lang". */
QString GetLangTerritory()
{
    // QSettings finds its store by the organization and application names, so GuiMain must set
    // both before the first call.
    QSettings settings;
    QString lang_territory = QLocale::system().name();
    const QString lang_territory_qsettings = settings.value("language", "").toString();
    if (!lang_territory_qsettings.isEmpty()) lang_territory = lang_territory_qsettings;
    return QString::fromStdString(GetArg("-lang", lang_territory.toStdString()));
}

/** (Re)installs the four translators, the most specific catalogue last. */
void initTranslations(QTranslator& qtTranslatorBase, QTranslator& qtTranslator, QTranslator& translatorBase,
                      QTranslator& translator)
{
    // GuiMain calls this twice with the same objects; removing a translator that is not installed
    // does nothing.
    QApplication::removeTranslator(&qtTranslatorBase);
    QApplication::removeTranslator(&qtTranslator);
    QApplication::removeTranslator(&translatorBase);
    QApplication::removeTranslator(&translator);

    const QString lang_territory = GetLangTerritory();
    QString lang = lang_territory;
    const int nUnderscore = lang.lastIndexOf('_');
    // "pt_BR" gives "pt" for the two base catalogues. "de" has no underscore, so lang becomes
    // empty and "de" is looked up only through lang_territory.
    lang = nUnderscore < 0 ? QString() : lang.left(nUnderscore);

    const QString qtTranslationsPath = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // A catalogue that fails to load is not installed, which leaves its texts to the other
    // translators or to the source strings.
    if (qtTranslatorBase.load("qt_" + lang, qtTranslationsPath)) QApplication::installTranslator(&qtTranslatorBase);
    if (qtTranslator.load("qt_" + lang_territory, qtTranslationsPath)) QApplication::installTranslator(&qtTranslator);
    if (translatorBase.load(lang, ":/translations/")) QApplication::installTranslator(&translatorBase);
    if (translator.load(lang_territory, ":/translations/")) QApplication::installTranslator(&translator);
}

/** The early failures: a critical box with no window behind it, and the
 *  same text on standard error. */
void EarlyError(const QString& text)
{
    // The console comes first because the box blocks until the user closes it.
    GUIUtil::printErrorToConsole(text);
    GUIUtil::printMessageWaitToConsole();
    QMessageBox::critical(nullptr, QObject::tr("TAVRIN Core"), text);
}

} // namespace

void DebugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    // Only debug messages are tied to the category "qt"; the other types pass null, which stands
    // for no category.
    const char* category = (type == QtDebugMsg) ? "qt" : nullptr;
    if (!LogAcceptCategory(category)) return;
    LogPrintStr("GUI: " + msg.toStdString() + "\n");
}

TAVRINCore::TAVRINCore() : QObject()
{
}

TAVRINCore::~TAVRINCore()
{
}

// Runs on the worker thread, where no window may be opened, so only a string is sent to the GUI
// thread. A null e stands for an exception that is not a std::exception.
void TAVRINCore::handleRunawayException(const std::exception* e)
{
    PrintExceptionContinue(e, "Runaway exception");
    Q_EMIT runawayException(QString::fromStdString(GetWarnings("gui")));
}

// Answers with exactly one signal: initializeResult, or runawayException when something is thrown.
// Nothing may be thrown out of a slot into Qt's event loop, hence the catch-all.
void TAVRINCore::initialize()
{
    try {
        qDebug("%s: Running initialization in thread", __func__);
        // The checks run in this order and the first failure skips the rest, AppInitMain included.
        if (!AppInitBasicSetup() || !AppInitParameterInteraction() || !AppInitSanityChecks()) {
            Q_EMIT initializeResult(false);
            return;
        }
        // The threads started here outlive this call: threadGroup and scheduler are members, and
        // shutdown() joins the group. Returning also lets the worker's event loop take up a queued
        // shutdown request.
        const bool rv = AppInitMain(threadGroup, scheduler);
        Q_EMIT initializeResult(rv);
    } catch (const std::exception& e) {
        handleRunawayException(&e);
    } catch (...) {
        handleRunawayException(nullptr);
    }
}

void TAVRINCore::shutdown()
{
    try {
        qDebug("%s: Running Shutdown in thread", __func__);
        // Interrupt has to come before join_all, which would otherwise wait for threads that
        // nobody told to stop. Shutdown follows once the group's threads have ended, so none of
        // them is still using what it takes down.
        Interrupt(threadGroup);
        threadGroup.join_all();
        Shutdown();
        qDebug("%s: Shutdown finished", __func__);
        Q_EMIT shutdownResult();
    } catch (const std::exception& e) {
        handleRunawayException(&e);
    } catch (...) {
        handleRunawayException(nullptr);
    }
}

TAVRINApplication::TAVRINApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // requestShutdown hides the main window while the loop must go on, so a closed or hidden
    // window must not quit the program.
    setQuitOnLastWindowClosed(false);

    // Reads the parsed arguments, so ParseParameters has to run before the application object is
    // built. An unknown platform name falls back to "other".
    const std::string platformName = GetArg("-uiplatform", TAVRINGUI::DEFAULT_UIPLATFORM);
    platformStyle = PlatformStyle::instantiate(QString::fromStdString(platformName));
    if (!platformStyle) platformStyle = PlatformStyle::instantiate("other");
    assert(platformStyle);
}

TAVRINApplication::~TAVRINApplication()
{
    if (coreThread) {
        // The node's shutdown flushes its stored state: once it was asked
        // for, the worker keeps running until it has finished.
        while (fShutdownRequested && !fShutdownFinished) {
            // Sleeps until an event arrives; the queued shutdownResult is such an event and sets
            // the flag that ends this loop.
            processEvents(QEventLoop::WaitForMoreEvents);
        }
        qDebug("%s: Stopping thread", __func__);
        // Schedules the worker object's deletion and ends its thread's event loop; wait() then
        // blocks until the thread has really finished.
        Q_EMIT stopThread();
        coreThread->wait();
        qDebug("%s: Stopped thread", __func__);
    }

    // The objects that were handed optionsModel and platformStyle go before those two. After
    // requestShutdown clientModel is already null, and deleting null does nothing.
    delete clientModel;
    clientModel = nullptr;
    delete window;
    window = nullptr;
    delete paymentServer;
    paymentServer = nullptr;
    delete optionsModel;
    optionsModel = nullptr;
    delete platformStyle;
    platformStyle = nullptr;
    shutdownWindow.reset();
}

void TAVRINApplication::createOptionsModel(bool resetSettings)
{
    optionsModel = new OptionsModel(nullptr, resetSettings);
}

void TAVRINApplication::createPaymentServer()
{
    paymentServer = new PaymentServer(this);
}

void TAVRINApplication::createWindow(const NetworkStyle* networkStyle)
{
    window = new TAVRINGUI(platformStyle, networkStyle, nullptr);

    // The timer belongs to the window and asks five times a second whether a shutdown was
    // requested elsewhere, for example by the node.
    pollShutdownTimer = new QTimer(window);
    connect(pollShutdownTimer, SIGNAL(timeout()), window, SLOT(detectShutdown()));
    pollShutdownTimer->start(200);
}

void TAVRINApplication::createSplashScreen(const NetworkStyle* networkStyle)
{
    SplashScreen* splash = new SplashScreen(Qt::WindowFlags(), networkStyle);
    splash->show();
    // The splash screen ends in one of two ways: through splashFinished when the window is up, or
    // through requestedShutdown when the start fails or is broken off.
    connect(this, &TAVRINApplication::splashFinished, splash, &SplashScreen::slotFinish);
    connect(this, &TAVRINApplication::requestedShutdown, splash, &QWidget::close);
}

void TAVRINApplication::parameterSetup()
{
    InitLogging();
    InitParameterInteraction();
}

void TAVRINApplication::startThread()
{
    // Both requests call this, but only the first call creates the thread and its worker.
    if (coreThread) return;
    coreThread = new QThread(this);
    // Has no parent, because Qt refuses to move an object with a parent to another thread.
    TAVRINCore* executor = new TAVRINCore();
    executor->moveToThread(coreThread);

    // Sender and receiver live on different threads, so these signals are queued: the results run
    // on the GUI thread, and the worker handles its requests one after another, a shutdown never
    // in the middle of initialize.
    connect(executor, &TAVRINCore::initializeResult, this, &TAVRINApplication::initializeResult);
    connect(executor, &TAVRINCore::shutdownResult, this, &TAVRINApplication::shutdownResult);
    connect(executor, &TAVRINCore::runawayException, this, &TAVRINApplication::handleRunawayException);
    connect(this, &TAVRINApplication::requestedInitialize, executor, &TAVRINCore::initialize);
    connect(this, &TAVRINApplication::requestedShutdown, executor, &TAVRINCore::shutdown);
    connect(this, &TAVRINApplication::stopThread, executor, &QObject::deleteLater);
    connect(this, &TAVRINApplication::stopThread, coreThread, &QThread::quit);

    coreThread->start();
}

void TAVRINApplication::requestInitialize()
{
    qDebug("%s: Requesting initialize", __func__);
    startThread();
    // May be emitted before the new thread's event loop runs; the call waits in the worker's
    // queue.
    Q_EMIT requestedInitialize();
}

void TAVRINApplication::requestShutdown()
{
    shutdownWindow.reset(ShutdownWindow::showShutdownWindow(window));

    qDebug("%s: Requesting shutdown", __func__);
    startThread();
    // Set before control returns to the event loop, so that an initializeResult still under way no
    // longer builds models or shows the window.
    fShutdownRequested = true;
    if (window) {
        window->hide();
        // The window lets go of the models before they are deleted below. They in turn go before
        // the worker is asked to shut the node down.
        window->setClientModel(nullptr);
        window->removeAllWallets();
    }
    // Only shutdownResult may end the second loop, so the poll stops before StartShutdown makes
    // the request it looks for.
    if (pollShutdownTimer) pollShutdownTimer->stop();

    delete walletModel;
    walletModel = nullptr;
    delete clientModel;
    clientModel = nullptr;

    // Called directly and not through the queue: a start-up still busy on the worker can notice
    // it, while the queued shutdown slot has to wait for that start-up to return.
    StartShutdown();

    Q_EMIT requestedShutdown();
}

void TAVRINApplication::initializeResult(bool success)
{
    qDebug("%s: Initialization result: %s", __func__, success ? "true" : "false");
    returnValue = success ? EXIT_SUCCESS : EXIT_FAILURE;
    // Once the shutdown was asked for, only its end quits the running loop.
    if (fShutdownRequested) return;
    if (!success) {
        // Ends the first event loop only; GuiMain then goes on to requestShutdown, so a start that
        // failed halfway is shut down too.
        quit();
        return;
    }

    qWarning("Platform customization: %s", qPrintable(platformStyle->getName()));
    PaymentServer::LoadRootCAs();
    paymentServer->setOptionsModel(optionsModel);
    clientModel = new ClientModel(optionsModel, nullptr);
    window->setClientModel(clientModel);

    // Without a wallet walletModel stays null and the window gets no wallet view.
    if (pwalletMain) {
        walletModel = new WalletModel(platformStyle, pwalletMain, optionsModel, nullptr);
        window->addWallet(TAVRINGUI::DEFAULT_WALLET, walletModel);
        window->setCurrentWallet(TAVRINGUI::DEFAULT_WALLET);
        connect(walletModel, &WalletModel::coinsSent, paymentServer, &PaymentServer::fetchPaymentACK);
    }

    if (GetBoolArg("-min", false)) {
        window->showMinimized();
    } else {
        window->show();
    }
    Q_EMIT splashFinished(window);

    connect(paymentServer, &PaymentServer::receivedPaymentRequest, window, &TAVRINGUI::handlePaymentRequest);
    connect(window, &TAVRINGUI::receivedURI, paymentServer, &PaymentServer::handleURIOrFile);
    // The window is the connection's context object, so the lambda is dropped together with the
    // window.
    connect(paymentServer, &PaymentServer::message, window,
            [this](const QString& title, const QString& message, unsigned int style) {
                window->message(title, message, style);
            });
    // The delay lets the window appear first, and by then the connections above are in place for
    // whatever the payment server has to report.
    QTimer::singleShot(100, paymentServer, &PaymentServer::uiReady);
}

void TAVRINApplication::shutdownResult()
{
    // Also releases the destructor's wait, in case the second loop was left before this result
    // arrived.
    fShutdownFinished = true;
    quit();
}

void TAVRINApplication::handleRunawayException(const QString& message)
{
    QMessageBox::critical(
        nullptr, "Runaway exception",
        TAVRINGUI::tr("A fatal error occurred. TAVRIN can no longer continue safely and will quit.") +
            QString("\n\n") + message);
    // Leaves at once, without destructors, exit handlers or the node's shutdown, since the state
    // can no longer be relied on.
    std::_Exit(EXIT_FAILURE);
}

quintptr TAVRINApplication::getMainWinId() const
{
    if (!window) return 0;
    // winId creates the native window if there is none yet, so GuiMain can ask before the window
    // is shown.
    return window->winId();
}

int GuiMain(int argc, char* argv[])
{
    SetupEnvironment();
    ParseParameters(argc, argv);

    // Registers the compiled-in resources explicitly, as Qt requires when they come from a static
    // library; initTranslations reads ":/translations/" from them.
    Q_INIT_RESOURCE(TAVRIN);
    Q_INIT_RESOURCE(TAVRIN_locale);

    // Qt takes high-DPI scaling only before the application object exists.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    TAVRINApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    QSslConfiguration sslconf = QSslConfiguration::defaultConfiguration();
    sslconf.setProtocol(QSsl::TlsV1_0OrLater);
    QSslConfiguration::setDefaultConfiguration(sslconf);

    // Queued connections can carry only registered types. CAmount is an alias, so it is registered
    // under the name that signal signatures use.
    qRegisterMetaType<bool*>();
    qRegisterMetaType<CAmount>("CAmount");

    QApplication::setOrganizationName("TAVRIN");
    QApplication::setOrganizationDomain("tavrin.org");
    QApplication::setApplicationName("TAVRIN-Qt");
    GUIUtil::SubstituteFonts(GetLangTerritory());

    // Qt keeps only pointers to installed translators, so they live in GuiMain for as long as the
    // event loops run.
    QTranslator qtTranslatorBase, qtTranslator, translatorBase, translator;
    initTranslations(qtTranslatorBase, qtTranslator, translatorBase, translator);
    translationInterface.Translate.connect(Translate);

    if (IsArgSet("-?") || IsArgSet("-h") || IsArgSet("-help") || IsArgSet("-version")) {
        const bool fAbout = IsArgSet("-version");
        HelpMessageDialog help(nullptr, fAbout);
        // Without a display the window waits unseen: the terminal says so.
        GUIUtil::printErrorToConsole(
            (fAbout ? QObject::tr("%1 shows its version in a window and waits for it to be closed.")
                    : QObject::tr("%1 shows its command-line options in a window and waits for it to be closed."))
                .arg(QObject::tr("TAVRIN Core")),
            false);
        help.showOrPrint();
        return EXIT_SUCCESS;
    }

    // The user's refusal to choose a directory is a normal end, not an error.
    if (!Intro::pickDataDirectory()) return EXIT_SUCCESS;

    // Asks for the base directory without the network's folder, because the network is not
    // selected yet.
    if (!fs::is_directory(GetDataDir(false))) {
        EarlyError(QObject::tr("Error: Specified data directory \"%1\" does not exist.")
                       .arg(QString::fromStdString(GetArg("-datadir", ""))));
        return EXIT_FAILURE;
    }
    try {
        // Read before SelectParams, since the file may choose the network as well.
        ReadConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME));
    } catch (const std::exception& e) {
        EarlyError(QObject::tr("Error: Cannot parse configuration file: %1. Only use key=value syntax.").arg(e.what()));
        return EXIT_FAILURE;
    }
    try {
        SelectParams(ChainNameFromCommandLine());
    } catch (const std::exception& e) {
        EarlyError(QObject::tr("Error: %1").arg(e.what()));
        return EXIT_FAILURE;
    }

    PaymentServer::ipcParseCommandLine(argc, argv);

    // The network's folder is made now, for the hand-over socket's name and
    // the node: a data directory that cannot take it ends the start here.
    try {
        GetDataDir(true);
    } catch (const std::exception& e) {
        EarlyError(QObject::tr("Error: %1").arg(e.what()));
        return EXIT_FAILURE;
    }

    std::unique_ptr<const NetworkStyle> networkStyle(
        NetworkStyle::instantiate(QString::fromStdString(Params().NetworkId())));
    assert(networkStyle);
    // The settings store depends on this name, so the translators are loaded again: the network's
    // own store may hold another language.
    QApplication::setApplicationName(networkStyle->getAppName());
    initTranslations(qtTranslatorBase, qtTranslator, translatorBase, translator);

    // Another instance took the payment URIs and files: it handles them.
    if (PaymentServer::ipcSendCommandLine()) std::_Exit(EXIT_SUCCESS);
    // Reached only when no other instance took the command line, so this one becomes the listener.
    app.createPaymentServer();

    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(80, &app));
    // Installed for the whole run and never removed.
    static WinShutdownMonitor winShutdownMonitor;
    app.installNativeEventFilter(&winShutdownMonitor);
    qInstallMessageHandler(DebugMessageHandler);
    app.parameterSetup();
    app.createOptionsModel(IsArgSet("-resetguisettings"));

    // Connected before requestInitialize, so the worker's first messages are not missed.
    uiInterface.InitMessage.connect(InitMessage);
    if (GetBoolArg("-splash", DEFAULT_SPLASHSCREEN) && !GetBoolArg("-min", false)) {
        app.createSplashScreen(networkStyle.get());
    }

    try {
        app.createWindow(networkStyle.get());
        app.requestInitialize();
        WinShutdownMonitor::registerShutdownBlockReason(
            QObject::tr("%1 didn't yet exit safely...").arg(QObject::tr("TAVRIN Core")), app.getMainWinId());
        // Runs until the first quit. The end of the shutdown cannot be missed between the two
        // loops: shutdownResult is queued and delivered once events are processed again.
        app.exec();
        app.requestShutdown();
        app.exec();
        // Holds the outcome of the node's start, which may have arrived as late as the second
        // loop.
        const int rv = app.getReturnValue();
        networkStyle.reset();
        return rv;
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(GetWarnings("gui")));
    } catch (...) {
        PrintExceptionContinue(nullptr, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(GetWarnings("gui")));
    }
    return EXIT_FAILURE;
}
