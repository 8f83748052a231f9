// Frame of the GUI's QtTest programs: each runs in a network of its own where
// the machine allows it, offscreen with a private temporary HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME (removed at the end), the settings-store
// names of the test network, python3 as an oracle, and loopback ports held
// for the nodes it starts.
#ifndef TAVRIN_TEST_QT_QTTEST_H
#define TAVRIN_TEST_QT_QTTEST_H

#include "support/private_network.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QtTest/QtTest>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test {

/** Debian's interpreter, the one python3-protobuf is installed for. */
static const char* const DEBIAN_PYTHON = "/usr/bin/python3";

/** Runs python3 (or the given interpreter) with the program `code` and
 *  `input` on its standard input; false when it does not end with exit code 0
 *  within a minute. */
inline bool RunPython(const QString& code, const QByteArray& input, QByteArray* output,
                      const QString& interpreter = TAVRIN_PYTHON)
{
    QProcess python;
    python.start(interpreter, {"-c", code});
    if (!python.waitForStarted(30000)) return false;
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000)) return false;
    *output = python.readAllStandardOutput();
    const QByteArray err = python.readAllStandardError();
    if (!err.isEmpty()) qWarning("python3: %s", err.constData());
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

/** Waits up to ms for pred, serving the event loop meanwhile. */
template <typename P>
bool WaitFor(P pred, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

/** A port of 127.0.0.1 held for the test from its pick until the object
 *  ends: a socket bound there with SO_REUSEADDR that never listens. The
 *  kernel gives a bound port to no other socket that asks for a port of its
 *  own (an outgoing connection, a bind to port 0), nor to a bind without
 *  SO_REUSEADDR; a node's listeners, peer and RPC, set it, bind the port
 *  beside the held socket and alone listen there. So no other program takes
 *  the port between the pick and the node's bind, and a port a node only
 *  dials stays one where nothing listens. Port() is 0 when none could be
 *  had. */
class HeldLoopbackPort
{
public:
    HeldLoopbackPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int nOne = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne)) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            qWarning("no loopback port could be held: %s", std::strerror(errno));
            return;
        }
        nPort = ntohs(addr.sin_port);
    }
    ~HeldLoopbackPort()
    {
        if (fd >= 0) ::close(fd);
    }
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

    unsigned short Port() const { return nPort; }

private:
    int fd = -1;
    unsigned short nPort = 0;
};

/** The private home of this run. */
inline QString Home()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

template <typename T>
int RunQtTest(int argc, char** argv)
{
    // First, while the process has one thread: QApplication starts others.
    EnterPrivateNetwork();
    ::umask(077);
    char home[] = "/tmp/tavrin_qt_XXXXXX";
    if (!::mkdtemp(home)) return 2;
    const std::string strHome(home);
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (strHome + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (strHome + "/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int rc;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName("TAVRIN");
        QCoreApplication::setApplicationName("TAVRIN-Qt-testnet");
        T tests;
        rc = QTest::qExec(&tests, argc, argv);
    }
    QDir(QString::fromStdString(strHome)).removeRecursively();
    return rc;
}

} // namespace test

#define TAVRIN_QTEST_MAIN(TestClass) \
    int main(int argc, char** argv) { return test::RunQtTest<TestClass>(argc, argv); }

#endif
