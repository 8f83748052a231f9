// A real regtest node in the QtTest process, started through the node's
// start-up steps with loopback-only options (the wallet disabled unless
// asked for), and plain loopback sockets as its peers. One node per process:
// start it once, stop it once.
#ifndef TAVRIN_TEST_QT_QTNODE_H
#define TAVRIN_TEST_QT_QTNODE_H

#include "qttest.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "init/init.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <QFile>
#include <QTcpServer>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

/** A loopback port nothing listens on right now. */
inline unsigned short FreeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

/** A plain TCP connection to a loopback port, from 127.0.0.1 or from the
 *  given loopback source address; closed with the object. */
class LoopbackPeer
{
public:
    explicit LoopbackPeer(unsigned short port, const char* pszSource = nullptr)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && pszSource) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            if (::inet_pton(AF_INET, pszSource, &source.sin_addr) != 1 ||
                (ntohl(source.sin_addr.s_addr) >> 24) != 127 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
                close();
                return;
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) close();
    }
    ~LoopbackPeer() { close(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool connected() const { return fd >= 0; }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

/** The node of this process. */
class QtNode
{
public:
    /** Starts a regtest node in <home>/node listening on a free loopback
     *  port; with fWallet, its wallet is loaded (pwalletMain). */
    bool Start(const std::vector<std::string>& vExtraArgs = {}, bool fWallet = false)
    {
        strDataDir = Home().toStdString() + "/node";
        if (!QDir().mkpath(QString::fromStdString(strDataDir))) return false;
        nPort = FreeLoopbackPort();
        std::vector<std::string> vArgs{"tavrin-qt-test",
                                       "-datadir=" + strDataDir,
                                       "-regtest",
                                       fWallet ? "-disablewallet=0" : "-disablewallet",
                                       "-listen=1",
                                       "-bind=127.0.0.1:" + std::to_string(nPort),
                                       "-dnsseed=0",
                                       "-listenonion=0",
                                       "-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort())};
        vArgs.insert(vArgs.end(), vExtraArgs.begin(), vExtraArgs.end());
        std::vector<const char*> argv;
        for (const std::string& arg : vArgs) argv.push_back(arg.c_str());
        ParseParameters(static_cast<int>(argv.size()), argv.data());
        SelectParams(ChainNameFromCommandLine());

        connMessage = uiInterface.ThreadSafeMessageBox.connect(
            [](const std::string& message, const std::string&, unsigned int) {
                qWarning("node message: %s", message.c_str());
                return false;
            });
        InitLogging();
        InitParameterInteraction();
        fStarted = AppInitBasicSetup() && AppInitParameterInteraction() && AppInitSanityChecks() &&
                   AppInitMain(threadGroup, scheduler);
        fRunning = true;
        return fStarted;
    }

    /** Interrupts, joins and shuts the node down; once. */
    void Stop()
    {
        if (!fRunning) return;
        fRunning = false;
        StartShutdown();
        Interrupt(threadGroup);
        threadGroup.join_all();
        Shutdown();
        connMessage.disconnect();
        CloseDebugLog();
    }

    unsigned short Port() const { return nPort; }
    QString DataDir() const { return QString::fromStdString(strDataDir); }
    /** The network's data directory. */
    QString NetDataDir() const { return DataDir() + "/regtest"; }
    QByteArray DebugLog() const
    {
        QFile file(NetDataDir() + "/debug.log");
        if (!file.open(QIODevice::ReadOnly)) return QByteArray();
        return file.readAll();
    }

private:
    std::string strDataDir;
    unsigned short nPort = 0;
    bool fStarted = false;
    bool fRunning = false;
    boost::thread_group threadGroup;
    CScheduler scheduler;
    boost::signals2::connection connMessage;
};

} // namespace test

#endif
