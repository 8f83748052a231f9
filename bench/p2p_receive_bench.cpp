// Receiving 1 MiB "block" messages from a loopback sender into a started
// connection manager whose handler discards them, beside two baselines: the
// same bytes over a plain loopback TCP connection, and double SHA-256 of
// 1 MiB (which framing computes as the bytes arrive).
#include "environment.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "net/net.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const size_t MIB = 1024 * 1024;

// Byte i is i * 13 + 5 modulo 256, so the bytes start 5, 18, 31 and the pattern repeats every 256
// bytes; every run sends identical data.
std::vector<unsigned char> Payload()
{
    std::vector<unsigned char> v(MIB);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<unsigned char>(i * 13 + 5);
    return v;
}

/** A message framed for the selected network. */
std::vector<char> Framed(const std::vector<unsigned char>& payload)
{
    // The header carries the payload's length and, in pchChecksum, the first four bytes of the
    // payload's hash. Both must match the bytes appended below, so a change to the payload has to
    // come before this point.
    CMessageHeader hdr(Params().MessageStart(), "block", payload.size());
    const uint256 h = Hash(payload.begin(), payload.end());
    std::memcpy(hdr.pchChecksum, h.begin(), 4);
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << hdr;
    std::vector<char> out(ss.begin(), ss.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

sockaddr_in LoopbackAddr(unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed again so that the caller can bind the number itself.
unsigned short FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = LoopbackAddr(0);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

int ConnectTo(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = LoopbackAddr(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) throw std::runtime_error("connect failed");
    return fd;
}

// send may accept only part of the data, so the loop resumes at the first unsent byte.
// MSG_NOSIGNAL turns a closed peer into an error return, and so an exception, instead of a SIGPIPE
// that would end the process.
void SendAll(int fd, const std::vector<char>& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        done += n;
    }
}

// Counts messages over the whole process and is never reset, so a waiter must compare against a
// value read before sending.
std::atomic<uint64_t> nMessages{0};

bool DiscardMessages(CNode* pnode, CConnman&, std::atomic<bool>&)
{
    std::list<CNetMessage> msgs;
    {
        LOCK(pnode->cs_vProcessMsg);
        // Swapping takes the whole queue in constant time under the lock; the messages are freed
        // when msgs goes out of scope, after the lock is released.
        msgs.swap(pnode->vProcessMsg);
        // The size must return to zero together with the queue, and clearing the pause flag lets
        // receiving go on.
        pnode->nProcessQueueSize = 0;
        pnode->fPauseRecv = false;
    }
    nMessages += msgs.size();
    return false;
}

void P2PReceiveOurs(benchmark::State& state)
{
    const bench::Environment restoreArgs;
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
    fs::create_directories(dir);
    const std::string arg = "-datadir=" + dir.string();
    const char* argv[] = {"bench", arg.c_str()};
    ParseParameters(2, argv);
    SelectParams(CBaseChainParams::REGTEST);
    ClearDatadirCache();
    fPrintToDebugLog = false;

    // Declared before the connection manager's scope, so the handler stays connected until the
    // manager has been stopped and destroyed.
    boost::signals2::scoped_connection conn = GetNodeSignals().ProcessMessages.connect(&DiscardMessages);
    CScheduler scheduler;
    {
        CConnman connman(1, 2);
        const unsigned short port = FreePort();
        std::string strError;
        in_addr a;
        a.s_addr = htonl(INADDR_LOOPBACK);
        if (!connman.BindListenPort(CService(a, port), strError)) throw std::runtime_error(strError);
        CConnman::Options options;
        options.nMaxConnections = 8;
        // Both limits are 1000 times their defaults, to keep flow control out of the measurement.
        options.nSendBufferMaxSize = 1000 * DEFAULT_MAXSENDBUFFER;
        options.nReceiveFloodSize = 1000 * DEFAULT_MAXRECEIVEBUFFER;
        connman.Start(scheduler, strError, options);

        const std::vector<char> msg = Framed(Payload());
        const int fd = ConnectTo(port);
        for (auto _ : state) {
            // Only one message is in flight: each iteration waits for the handler to count it
            // before the next is sent. With 7 counted so far, the wait ends at 8.
            const uint64_t nWant = nMessages + 1;
            SendAll(fd, msg);
            while (nMessages < nWant) std::this_thread::yield();
        }
        close(fd);
        connman.Interrupt();
        connman.Stop();
    }
    fs::remove_all(dir);
    state.SetBytesProcessed(state.iterations() * MIB);
}

void P2PReceiveTcp(benchmark::State& state)
{
    const unsigned short port = FreePort();
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = LoopbackAddr(port);
    bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(lfd, 1);
    std::atomic<uint64_t> nReceived{0};
    // The thread uses lfd and nReceived by reference, so it must be joined before either goes
    // away.
    std::thread receiver([&] {
        const int c = accept(lfd, nullptr, nullptr);
        std::vector<char> buf(64 * 1024);
        ssize_t n;
        while ((n = recv(c, buf.data(), buf.size(), 0)) > 0) nReceived += n;
        close(c);
    });
    const std::vector<char> msg = Framed(Payload());
    const int fd = ConnectTo(port);
    uint64_t nWant = 0;
    for (auto _ : state) {
        // nReceived is a running total of bytes, so the target grows by one framed message, header
        // included, per iteration.
        nWant += msg.size();
        SendAll(fd, msg);
        while (nReceived < nWant) std::this_thread::yield();
    }
    // Closing the sender makes recv return 0, which ends the receiver's loop; joining first would
    // wait forever.
    close(fd);
    receiver.join();
    close(lfd);
    state.SetBytesProcessed(state.iterations() * MIB);
}

void P2PReceiveHash256(benchmark::State& state)
{
    const std::vector<unsigned char> in = Payload();
    unsigned char out[CHash256::OUTPUT_SIZE];
    for (auto _ : state) {
        CHash256().Write(in.data(), in.size()).Finalize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * MIB);
}

} // namespace

// Wall time is used here and for the TCP case because much of the work happens on other threads,
// which the benchmark thread's CPU time would miss.
BENCHMARK(P2PReceiveOurs)->Name("P2PReceive_1MiB/ours")->UseRealTime();
BENCHMARK(P2PReceiveTcp)->Name("P2PReceive_1MiB/tcp")->UseRealTime();
BENCHMARK(P2PReceiveHash256)->Name("P2PReceive_1MiB/hash256");
