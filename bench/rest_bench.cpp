// Requests per second of "/rest/block/<hash>.bin" and ".hex" for a stored
// block of about 1 MB over 4 keep-alive connections, beside a handler on
// another prefix of the same server that answers the same bytes from memory.
// Goals: at least 0.5 times the memory handler for ".bin", 0.3 times for
// ".hex". And "rawblock" messages per second of the raw-block publisher for
// that block beside zmq_send of the same bytes on a bare PUB socket, each
// with one subscriber connected: at least 0.5 times.
#include "chainenv.h"
#include "httpclient.h"

#include "base/args.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "rpc/httpserver.h"
#include "rpc/rest.h"
#include "rpc/server.h"
#include "types/amount.h"
#include "types/chainparams.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"
#include "zmq/zmqpublishnotifier.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

/** Outputs of the block's coinbase: zero-valued 100-byte pushes, about 1 MB. */
const int OUTPUTS = 9000;

/** The chain state with the genesis block and one large block on it. */
class RestEnv : public bench::ChainStateEnvironment
{
public:
    static RestEnv& Get() { return bench::Exclusive<RestEnv>(); }

    std::string strHash;
    std::string strBytes;
    // Index entry of the large block, which ZMQRawBlockOurs passes to NotifyBlock.
    const CBlockIndex* pindex = nullptr;

    // Loads or creates the genesis block, connects one large block on top, then records that
    // block's hash, index entry and serialized bytes. Any failure throws, so a constructed object
    // has all three set.
    RestEnv()
    {
        fCheckBlockIndex = false;
        nScriptCheckThreads = 0;
        CValidationState state;
        if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params()) ||
            !ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()))
            throw std::runtime_error("no chain");
        test::BlockContents contents;
        // Each script takes 104 bytes: two for the push opcode and its length, 100 of data and two
        // opcodes. Over 9000 outputs that is 936,000 bytes before amounts and length prefixes.
        const CScript script = CScript() << std::vector<unsigned char>(100, 0x42) << OP_DROP << OP_TRUE;
        contents.vCoinbaseOut.assign(OUTPUTS, CTxOut(0, script));
        // The other outputs stay at zero, so the coinbase total is 50 coins whatever OUTPUTS is.
        contents.vCoinbaseOut[0].nValue = 50 * PELLARDS_PER_COIN;
        test::BlockParent parent;
        {
            // The lock covers just the reading of the tip and is released before the block is
            // built and submitted.
            LOCK(cs_main);
            parent = test::BlockParent::Of(chainActive.Tip());
        }
        const auto pblock = std::make_shared<const CBlock>(test::BuildBlock<CBlock>(parent, contents));
        if (!ProcessNewBlock(Params(), pblock, true, nullptr)) throw std::runtime_error("block refused");
        LOCK(cs_main);
        // Acceptance alone does not prove that the block became the tip, so the hashes are
        // compared before anything is recorded.
        if (chainActive.Tip()->GetBlockHash() != pblock->GetHash()) throw std::runtime_error("block not connected");
        pindex = chainActive.Tip();
        strHash = pblock->GetHash().GetHex();
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        // These bytes are both the expected ".bin" reply and the payload of the bare zmq_send, so
        // the stream type and version must match what the REST handler writes.
        ss << *pblock;
        strBytes = ss.str();
    }
};

/** The HTTP server with REST and the memory handler on "/mem/", for one benchmark. */
class RestServer
{
public:
    explicit RestServer(const RestEnv& env) : nPort(bench::FreePort())
    {
        // Every REST benchmark call builds a new server in the same process, so warmup is ended
        // only if it is still on.
        if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
        // The port has to be set before InitHTTPServer for the server to listen where Drive
        // connects.
        ForceSetArg("-rpcport", std::to_string(nPort));
        const std::string strBin = env.strBytes;
        const std::string strHex = HexStr(env.strBytes) + "\n";
        // StartREST is skipped when InitHTTPServer fails; fStarted is then false and Drive reports
        // the error instead of sending requests.
        fStarted = InitHTTPServer() && StartREST();
        // The bodies are captured by value because the handler outlives the constructor's local
        // strings.
        RegisterHTTPHandler("/mem/", false, [strBin, strHex](HTTPRequest* req, const std::string& strPath) {
            // The length test comes first because size() - 4 would wrap around on a shorter path.
            // For "ab.bin" the comparison starts at 2; any other ending gets the hex text.
            const bool fBin = strPath.size() >= 4 && strPath.compare(strPath.size() - 4, 4, ".bin") == 0;
            req->WriteHeader("Content-Type", fBin ? "application/octet-stream" : "text/plain");
            req->WriteReply(200, fBin ? strBin : strHex);
            return true;
        });
        if (fStarted) StartHTTPServer();
    }
    // Takes down in stages: interrupt the server and REST, remove the memory handler with the same
    // prefix and flag it was registered with, then stop both.
    ~RestServer()
    {
        InterruptHTTPServer();
        InterruptREST();
        UnregisterHTTPHandler("/mem/", false);
        StopREST();
        StopHTTPServer();
    }

    const unsigned short nPort;
    bool fStarted;
};

// Runs one prefix and extension against a server made for this call. Both prefixes get the same
// form of request, so the two results differ by the handler's work.
void Drive(benchmark::State& state, const std::string& strPrefix, const std::string& strExt)
{
    RestEnv& env = RestEnv::Get();
    RestServer server(env);
    if (!server.fStarted) {
        state.SkipWithError("the HTTP server did not start");
        return;
    }
    const std::string strRequest = "GET " + strPrefix + env.strHash + strExt +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    const std::string strExpected = strExt == ".bin" ? env.strBytes : HexStr(env.strBytes) + "\n";
    bench::DriveHTTP(state, server.nPort, strRequest, strExpected);
    // An iteration counts as one reply on every connection, bodies without headers: with 4
    // connections and a body of 1,000,000 bytes, 4,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * bench::HTTP_BENCH_CONNECTIONS * strExpected.size());
}

void RESTBlockBinOurs(benchmark::State& state) { Drive(state, "/rest/block/", ".bin"); }
void RESTBlockBinMemory(benchmark::State& state) { Drive(state, "/mem/", ".bin"); }
void RESTBlockHexOurs(benchmark::State& state) { Drive(state, "/rest/block/", ".hex"); }
void RESTBlockHexMemory(benchmark::State& state) { Drive(state, "/mem/", ".hex"); }

/** A context with one SUB socket connected to a free loopback endpoint, draining in a thread. */
class ZmqBench
{
public:
    ZmqBench() : strEndpoint("tcp://127.0.0.1:" + std::to_string(bench::FreePort()))
    {
        pcontext = zmq_ctx_new();
        psub = zmq_socket(pcontext, ZMQ_SUB);
        // A filter of length 0 matches every message, whatever its topic.
        zmq_setsockopt(psub, ZMQ_SUBSCRIBE, "", 0);
        const int nTimeout = 100;
        // The timeout makes a blocked receive return after 100 ms, so the reader notices fStop
        // even when nothing arrives. Without it the join in the destructor could hang.
        zmq_setsockopt(psub, ZMQ_RCVTIMEO, &nTimeout, sizeof(nTimeout));
    }
    // Called once the publisher has bound the endpoint. From here the reader thread alone uses
    // psub until it is joined, as a ZeroMQ socket must not be used by two threads at once.
    void Connect()
    {
        zmq_connect(psub, strEndpoint.c_str());
        reader = std::thread([this] {
            zmq_msg_t msg;
            zmq_msg_init(&msg);
            while (!fStop.load()) zmq_msg_recv(&msg, psub, 0);
            zmq_msg_close(&msg);
        });
        // A PUB socket drops messages for a subscriber whose subscription has not reached it yet,
        // so the pause gives the connection time to settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Joins the reader before touching its socket. zmq_ctx_destroy waits for all sockets of the
    // context to close, so a benchmark must close its publisher before this runs.
    ~ZmqBench()
    {
        fStop.store(true);
        if (reader.joinable()) reader.join();
        const int nLinger = 0;
        zmq_setsockopt(psub, ZMQ_LINGER, &nLinger, sizeof(nLinger));
        zmq_close(psub);
        zmq_ctx_destroy(pcontext);
    }

    const std::string strEndpoint;
    void* pcontext;

private:
    void* psub;
    std::thread reader;
    std::atomic<bool> fStop{false};
};

void ZMQRawBlockOurs(benchmark::State& state)
{
    RestEnv& env = RestEnv::Get();
    ZmqBench zb;
    CZMQPublishRawBlockNotifier notifier;
    notifier.SetType("pubrawblock");
    notifier.SetAddress(zb.strEndpoint);
    if (!notifier.Initialize(zb.pcontext)) {
        state.SkipWithError("no socket");
        return;
    }
    zb.Connect();
    for (auto _ : state) {
        if (!notifier.NotifyBlock(env.pindex)) {
            state.SkipWithError("not sent");
            break;
        }
    }
    // Comes before zb is destroyed, because the notifier was initialized on zb's context.
    notifier.Shutdown();
    state.SetItemsProcessed(state.iterations());
}

void ZMQRawBlockBare(benchmark::State& state)
{
    RestEnv& env = RestEnv::Get();
    ZmqBench zb;
    void* psocket = zmq_socket(zb.pcontext, ZMQ_PUB);
    zmq_bind(psocket, zb.strEndpoint.c_str());
    zb.Connect();
    for (auto _ : state) {
        // A PUB socket drops messages rather than blocking when a subscriber falls behind, so this
        // times sending, not delivery.
        if (zmq_send(psocket, env.strBytes.data(), env.strBytes.size(), 0) < 0) {
            state.SkipWithError("not sent");
            break;
        }
    }
    // Zero linger discards unsent messages, which would otherwise hold up the context's
    // destruction.
    const int nLinger = 0;
    zmq_setsockopt(psocket, ZMQ_LINGER, &nLinger, sizeof(nLinger));
    zmq_close(psocket);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Wall time is used because server, client and ZeroMQ threads do much of the work, which the
// calling thread's CPU time would miss.
BENCHMARK(RESTBlockBinOurs)->Name("RESTBlock1MB_bin_4conn/ours")->UseRealTime();
BENCHMARK(RESTBlockBinMemory)->Name("RESTBlock1MB_bin_4conn/memory")->UseRealTime();
BENCHMARK(RESTBlockHexOurs)->Name("RESTBlock1MB_hex_4conn/ours")->UseRealTime();
BENCHMARK(RESTBlockHexMemory)->Name("RESTBlock1MB_hex_4conn/memory")->UseRealTime();
BENCHMARK(ZMQRawBlockOurs)->Name("ZMQRawBlock1MB/ours")->UseRealTime();
BENCHMARK(ZMQRawBlockBare)->Name("ZMQRawBlock1MB/zmq_send")->UseRealTime();
