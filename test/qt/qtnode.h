// A real regtest node in the QtTest process, started through the node's
// start-up steps with loopback-only options (the wallet disabled unless
// asked for), and plain loopback sockets as its peers, which may introduce
// themselves with a "version". One node per process:
// start it once, stop it once.
#ifndef TAVRIN_TEST_QT_QTNODE_H
#define TAVRIN_TEST_QT_QTNODE_H

#include "qttest.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/scheduler.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "init/init.h"
#include "net/netmessagemaker.h"
#include "net/protocol.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <QFile>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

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

    /** Sends the "version" a peer of this program sends, with the user agent
     *  strSubVer; true when all of it was written. */
    bool SendVersion(const std::string& strSubVer)
    {
        const CSerializedNetMsg msg = CNetMsgMaker(INIT_PROTO_VERSION)
                                          .Make(NetMsgType::VERSION, PROTOCOL_VERSION, uint64_t{NODE_NETWORK}, GetTime(),
                                                CAddress(CService(), NODE_NONE), CAddress(CService(), NODE_NONE),
                                                GetRand(std::numeric_limits<uint64_t>::max()), strSubVer, int32_t{0}, true);
        CMessageHeader header(Params().MessageStart(), msg.command.c_str(), static_cast<unsigned int>(msg.data.size()));
        const uint256 hash = Hash(msg.data.begin(), msg.data.end());
        std::memcpy(header.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);
        std::vector<unsigned char> bytes;
        CVectorWriter(STREAM_NETWORK, INIT_PROTO_VERSION, bytes, 0, header);
        bytes.insert(bytes.end(), msg.data.begin(), msg.data.end());
        size_t nDone = 0;
        while (fd >= 0 && nDone < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + nDone, bytes.size() - nDone, MSG_NOSIGNAL);
            if (n <= 0) return false;
            nDone += static_cast<size_t>(n);
        }
        return nDone == bytes.size();
    }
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
    /** Starts a regtest node in <home>/node listening on a loopback port
     *  held for it; with fWallet, its wallet is loaded (pwalletMain). */
    bool Start(const std::vector<std::string>& vExtraArgs = {}, bool fWallet = false)
    {
        strDataDir = Home().toStdString() + "/node";
        if (!QDir().mkpath(QString::fromStdString(strDataDir))) return false;
        if (!port.Port() || !validatorPort.Port()) return false;
        std::vector<std::string> vArgs{"tavrin-qt-test",
                                       "-datadir=" + strDataDir,
                                       "-regtest",
                                       fWallet ? "-disablewallet=0" : "-disablewallet",
                                       "-listen=1",
                                       "-bind=127.0.0.1:" + std::to_string(port.Port()),
                                       "-dnsseed=0",
                                       "-listenonion=0",
                                       "-connvalidate=127.0.0.1:" + std::to_string(validatorPort.Port())};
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

    unsigned short Port() const { return port.Port(); }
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
    /** The node's peer port, and the one it dials for its outbound peers,
     *  where nothing listens; held while the node runs. */
    HeldLoopbackPort port;
    HeldLoopbackPort validatorPort;
    bool fStarted = false;
    bool fRunning = false;
    boost::thread_group threadGroup;
    CScheduler scheduler;
    boost::signals2::connection connMessage;
};

} // namespace test

#endif
