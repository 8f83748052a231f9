// One refresh of the GUI's peer table with 125 loopback peers connected to a
// started connection manager, beside the connection manager copying the same
// peers' statistics alone. The refresh's share of the table's 250 ms refresh
// period is printed as a counter.
#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "init/init.h"
#include "net/net.h"
#include "qt/peertablemodel.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace peertable_bench {

const int PEERS = 125;
// Divided by 1000 to match the measured seconds: a mean refresh of 0.5 ms gives 100 * 0.0005 /
// 0.25 = 0.2 per cent.
const double REFRESH_PERIOD_MS = 250.0;

sockaddr_in LoopbackAddr(unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed before returning so that the connection manager can bind the port itself.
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

/** A started connection manager (as g_connman) with PEERS loopback peers;
 *  made once per process, its sockets stay open. */
class PeerEnv
{
public:
    // The first call builds the environment, whichever benchmark runs first; both then measure the
    // same peers.
    static PeerEnv& Get()
    {
        static PeerEnv env;
        return env;
    }

private:
    fs::path dir;
    // Passed to Start, so it has to outlive the connection manager; the destructor's body resets
    // g_connman before the members are destroyed.
    CScheduler scheduler;
    // The client ends of the connections, held open so that the peers stay connected.
    std::vector<int> vSockets;

    PeerEnv()
    {
        dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
        fs::create_directories(dir);
        const std::string arg = "-datadir=" + dir.string();
        const char* argv[] = {"bench", arg.c_str()};
        ParseParameters(2, argv);
        SelectParams(CBaseChainParams::REGTEST);
        // Drops a data folder path cached earlier in the process, so that the -datadir given above
        // takes effect.
        ClearDatadirCache();
        fPrintToDebugLog = false;

        g_connman.reset(new CConnman(1, 2));
        const unsigned short port = FreePort();
        std::string strError;
        in_addr a;
        a.s_addr = htonl(INADDR_LOOPBACK);
        if (!g_connman->BindListenPort(CService(a, port), strError)) throw std::runtime_error(strError);
        CConnman::Options options;
        // Leaves 20 slots spare (145 in all), while no outbound slots are granted: both benchmarks
        // expect exactly PEERS peers.
        options.nMaxConnections = PEERS + 20;
        options.nMaxOutbound = 0;
        if (!g_connman->Start(scheduler, strError, options)) throw std::runtime_error(strError);
        for (int i = 0; i < PEERS; i++) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa = LoopbackAddr(port);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) throw std::runtime_error("connect failed");
            vSockets.push_back(fd);
        }
        // connect() can succeed once the kernel has queued the connection, before the connection
        // manager has accepted it. So the node count is polled every 10 ms, for at most 30
        // seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL) < size_t(PEERS)) {
            if (std::chrono::steady_clock::now() > end) throw std::runtime_error("peers not accepted");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PeerEnv()
    {
        for (int fd : vSockets) close(fd);
        // Interrupt tells the threads to finish before Stop waits for them, and the data folder is
        // removed only once the manager is gone.
        g_connman->Interrupt();
        g_connman->Stop();
        g_connman.reset();
        fs::remove_all(dir);
    }
};

void PeerTableRefreshOurs(benchmark::State& state)
{
    PeerEnv::Get();
    PeerTableModel model(nullptr);
    model.sort(PeerTableModel::Address, Qt::AscendingOrder);
    double dSeconds = 0;
    for (auto _ : state) {
        // Timed by hand so that the percentage covers refresh() alone; the benchmark's own time
        // also includes the getNodeStats call below.
        const auto start = std::chrono::steady_clock::now();
        model.refresh();
        dSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(model.getNodeStats(0));
    }
    // With fewer rows the refresh would have done less work, so the result is reported as an
    // error.
    if (model.rowCount() != PEERS) state.SkipWithError("not every peer in the table");
    // One refresh in per cent of the table's refresh period.
    state.counters["pct_of_250ms"] = 100.0 * dSeconds / static_cast<double>(state.iterations()) / (REFRESH_PERIOD_MS / 1000.0);
}

void PeerTableRefreshGetNodeStats(benchmark::State& state)
{
    PeerEnv::Get();
    // Reused by every iteration; the size check after the loop holds only if each call replaces
    // the contents instead of appending to them.
    std::vector<CNodeStats> vstats;
    for (auto _ : state) {
        g_connman->GetNodeStats(vstats);
        benchmark::DoNotOptimize(vstats.data());
    }
    if (vstats.size() != size_t(PEERS)) state.SkipWithError("not every peer copied");
}

BENCHMARK(PeerTableRefreshOurs)->Name("PeerTableRefresh/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerTableRefreshGetNodeStats)->Name("PeerTableRefresh/getnodestats")->Unit(benchmark::kMicrosecond);

} // namespace peertable_bench
