// Start-up of the GUI program as a user waits for it: from the exec of
// TAVRIN-qt -regtest (offscreen, loopback only, a fresh data directory and a
// private home) to its "GUI: Platform customization:" line, which comes in
// the same slot as the main window showing; beside the test host reaching
// "init ok" with the same options on an equal fresh data directory.
#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = boost::filesystem;

/** A fresh private folder, removed with the object. */
class TempDir
{
public:
    TempDir()
    {
        char dirTemplate[] = "/tmp/tavrin-bench-guistart-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        path = dirTemplate;
    }
    ~TempDir() { fs::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    fs::path path;
};

/** Starts `program` with the node options on a fresh data directory and
 *  returns the seconds from its exec to the first output line containing
 *  `ready` (negative when the output ended first); then stops it with
 *  SIGTERM and waits for its end. */
double TimeStart(const char* program, bool fGui, const std::string& ready)
{
    TempDir home;
    const fs::path dataDir = home.path / "data";
    fs::create_directories(dataDir);
    const std::string strDataDir = "-datadir=" + dataDir.string();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path / ".local").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.path.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program, program, strDataDir.c_str(), "-regtest", "-disablewallet", "-listenonion=0", "-listen=0",
              "-dnsseed=0", fGui ? "-printtoconsole" : "-printtoconsole=0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    double dSeconds = -1;
    char c;
    while (read(out[0], &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line.find(ready) != std::string::npos) {
            dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        line.clear();
    }
    kill(pid, SIGTERM);
    while (read(out[0], &c, 1) == 1) {
    }
    close(out[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) return -1;
    return dSeconds;
}

void Run(benchmark::State& state, const char* program, bool fGui, const std::string& ready)
{
    for (auto _ : state) {
        const double dSeconds = TimeStart(program, fGui, ready);
        if (dSeconds < 0) {
            state.SkipWithError("the program did not start and stop cleanly");
            return;
        }
        state.SetIterationTime(dSeconds);
    }
}

void GuiStartOurs(benchmark::State& state)
{
    Run(state, TAVRIN_QT, true, "GUI: Platform customization:");
}

void GuiStartTestNode(benchmark::State& state)
{
    Run(state, TAVRIN_TESTNODE, false, "init ok");
}

} // namespace

BENCHMARK(GuiStartOurs)->Name("GuiStart/ours")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(GuiStartTestNode)->Name("GuiStart/testnode")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
