// The 305,530-block regtest chain genchain writes (both layout boundaries).
// Replay: loading the index and one activation to the last block, with a
// script-check thread per core, on a directory whose blocks are stored but
// not connected (genchain -tip=0), beside one sequential pass over its blk
// files that decodes each record in the layout of its height and hashes the
// header and every transaction with OpenSSL's double SHA-256. Generator:
// genchain writing the whole chain, beside building the same blocks in memory
// (serialised, hashed, nonce ground). The node's runs are programs of their
// own (genchain, replaychain), so their global state stays apart from the
// other benchmarks; one iteration each, timed by the program or the clock
// around it.
#include "base/clientversion.h"
#include "base/streams.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/crypto/common.h"

#include "tools/copytree.h"
#include "tools/genchain.h"

#include "blkfiles.h"
#include "cores.h"
#include "least.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const int CHAIN_HEIGHT = bench::Least(305530, 1200);

/** Runs a program with the arguments and returns its standard output; throws when it fails. */
std::string Run(const std::string& program, const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) throw std::runtime_error(program + " failed");
    return out;
}

/** A private folder for the benchmark's chains, removed at exit. */
const fs::path& WorkDir()
{
    struct Dir {
        fs::path path;
        Dir()
        {
            char dirTemplate[] = "/tmp/tavrin-bench-chain-XXXXXX";
            if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
            path = dirTemplate;
        }
        ~Dir()
        {
            boost::system::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

/** The chain with every block stored and none connected past the genesis block. */
const fs::path& StoredChain()
{
    static const fs::path dir = [] {
        const fs::path d = WorkDir() / "stored";
        Run(TAVRIN_GENCHAIN, {"-datadir=" + d.string(), "-height=" + std::to_string(CHAIN_HEIGHT), "-tip=0"});
        return d;
    }();
    return dir;
}


using bench::Cores;

void ReplayOurs(benchmark::State& state)
{
    const fs::path stored = StoredChain();
    const fs::path run = WorkDir() / "replay";
    for (auto _ : state) {
        fs::remove_all(run);
        test::CopyPrivateTree(stored, run);
        int nHeight = -1;
        double dSeconds = 0;
        const std::string out =
            Run(TAVRIN_REPLAYCHAIN, {"-datadir=" + run.string(), "-par=" + std::to_string(Cores())});
        if (std::sscanf(out.c_str(), "%d %lf", &nHeight, &dSeconds) != 2 || nHeight != CHAIN_HEIGHT) {
            state.SkipWithError("the replay did not reach the last block");
            break;
        }
        state.SetIterationTime(dSeconds);
    }
    fs::remove_all(run);
    state.counters["blocks"] = CHAIN_HEIGHT;
    state.counters["blocks/s"] = benchmark::Counter(CHAIN_HEIGHT, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = Cores();
}

void ReplayFloor(benchmark::State& state)
{
    const fs::path blocks = StoredChain() / "regtest" / "blocks";
    bench::BlkFilesPass pass(blocks);
    for (auto _ : state) {
        pass.Run();
        if (pass.nRecords != CHAIN_HEIGHT + 1) {
            state.SkipWithError("the blk files do not hold the whole chain");
            break;
        }
    }
    state.counters["blocks"] = static_cast<double>(pass.nRecords);
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(pass.nRecords), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(pass.nBytes) / 1e6;
}

void GeneratorOurs(benchmark::State& state)
{
    const fs::path dir = WorkDir() / "generated";
    for (auto _ : state) {
        fs::remove_all(dir);
        const int64_t nStart = GetTimeMicros();
        Run(TAVRIN_GENCHAIN, {"-datadir=" + dir.string(), "-height=" + std::to_string(CHAIN_HEIGHT)});
        state.SetIterationTime((GetTimeMicros() - nStart) * 1e-6);
    }
    fs::remove_all(dir);
    state.counters["blocks"] = CHAIN_HEIGHT;
    state.counters["blocks/s"] = benchmark::Counter(CHAIN_HEIGHT, benchmark::Counter::kIsIterationInvariantRate);
}

void GeneratorFloor(benchmark::State& state)
{
    // Like the other benchmarks of regtest blocks, leaves regtest selected.
    SelectParams(CBaseChainParams::REGTEST);
    int64_t nBytes = 0;
    for (auto _ : state) {
        nBytes = 0;
        test::GenChainBlocks blocks(CHAIN_HEIGHT);
        std::vector<unsigned char> vch;
        while (blocks.NextHeight() <= CHAIN_HEIGHT) {
            const test::AnyBlock block = blocks.Next();
            vch.clear();
            CVectorWriter writer(STREAM_DISK, CLIENT_VERSION, vch, 0);
            std::visit([&](const auto& b) { writer << b; }, block);
            nBytes += static_cast<int64_t>(vch.size());
            benchmark::DoNotOptimize(test::HeaderOf(block).GetHash());
        }
    }
    state.counters["blocks"] = CHAIN_HEIGHT;
    state.counters["blocks/s"] = benchmark::Counter(CHAIN_HEIGHT, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(nBytes) / 1e6;
}

} // namespace

BENCHMARK(ReplayOurs)->Name("Replay/ours")->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(ReplayFloor)->Name("Replay/floor")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(GeneratorOurs)->Name("Generator/ours")->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(GeneratorFloor)->Name("Generator/floor")->Unit(benchmark::kSecond)->Iterations(1);
