// The peer logic's receive step and misbehaviour scoring, each beside the
// work it cannot avoid: 100,000 framed "notfound" messages received and taken
// through ProcessMessages by a peer past its handshake, beside framing and
// checksumming the same bytes alone; the same messages with 25,600 approved
// certificate records of other peers waiting (none of which fits the tip),
// beside the same with none; one million Misbehaving(id, 1) with the log
// going to a file, beside LogPrintf of the same lines alone.
#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"
#include "validation/chain.h"
#include "validation/validation.h"

#include "least.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const int NOTFOUND_COUNT = 100000;
const int MISBEHAVING_COUNT = bench::Least(1000000, 1000);
/** What 200 short connections of 128 records each used to leave behind. */
const int APPROVED_RECORD_COUNT = 25600;

/** 100,000 framed "notfound" messages of one inventory entry each. */
std::vector<char> NotfoundStream()
{
    SelectParams(CBaseChainParams::REGTEST);
    std::vector<unsigned char> payload{1};
    const unsigned char entry[36] = {1, 0, 0, 0, 0xab};
    payload.insert(payload.end(), entry, entry + sizeof(entry));
    CMessageHeader hdr(Params().MessageStart(), NetMsgType::NOTFOUND, payload.size());
    const uint256 h = Hash(payload.begin(), payload.end());
    std::memcpy(hdr.pchChecksum, h.begin(), CMessageHeader::CHECKSUM_SIZE);
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << hdr;
    std::vector<char> one(ss.begin(), ss.end());
    one.insert(one.end(), payload.begin(), payload.end());
    std::vector<char> all;
    all.reserve(one.size() * NOTFOUND_COUNT);
    for (int i = 0; i < NOTFOUND_COUNT; i++) all.insert(all.end(), one.begin(), one.end());
    return all;
}

/** Feeds the stream in 64 KiB reads, as the socket thread does. */
void Frame(CNode& node, const std::vector<char>& stream)
{
    for (size_t nPos = 0; nPos < stream.size(); nPos += 65536) {
        bool fComplete = false;
        const size_t nChunk = std::min<size_t>(65536, stream.size() - nPos);
        if (!node.ReceiveMsgBytes(stream.data() + nPos, nChunk, fComplete)) throw std::runtime_error("framing failed");
    }
}

CConnman& BenchConnman()
{
    static CConnman connman(1, 2);
    static bool fInit = false;
    if (!fInit) {
        CConnman::Options options;
        options.nSendBufferMaxSize = 1000 * 1000;
        options.nReceiveFloodSize = 5000 * 1000;
        connman.Init(options);
        fInit = true;
    }
    return connman;
}

/** Frames the stream for a fresh peer and takes every message through ProcessMessages. */
void ProcessNotfound(benchmark::State& state)
{
    fPrintToConsole = false;
    fPrintToDebugLog = false;
    const std::vector<char> stream = NotfoundStream();
    CConnman& connman = BenchConnman();
    std::atomic<bool> interrupt(false);
    for (auto iter : state) {
        CNode node(0, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
        InitializeNode(&node, connman);
        node.nVersion = PROTOCOL_VERSION;
        node.SetRecvVersion(PROTOCOL_VERSION);
        node.fSuccessfullyConnected = true;
        Frame(node, stream);
        {
            std::list<CNetMessage>& vRecvMsg = const_cast<std::list<CNetMessage>&>(node.GetRecvMsgs());
            LOCK(node.cs_vProcessMsg);
            for (const CNetMessage& msg : vRecvMsg) node.nProcessQueueSize += msg.hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
            node.vProcessMsg.splice(node.vProcessMsg.end(), vRecvMsg);
        }
        int nCalls = 0;
        while (ProcessMessages(&node, connman, interrupt)) nCalls++;
        if (nCalls != NOTFOUND_COUNT - 1) state.SkipWithError("not every message was processed");
        bool fUpdate = false;
        FinalizeNode(node.GetId(), fUpdate);
    }
    state.SetItemsProcessed(state.iterations() * NOTFOUND_COUNT);
}

void ProcessNotfoundOurs(benchmark::State& state)
{
    ProcessNotfound(state);
}
BENCHMARK(ProcessNotfoundOurs)->Name("ProcessNotfound/ours")->Unit(benchmark::kMillisecond);

/** A tip of its own for the run, and, with fRecords, the approved records of
 *  other peers: blocks of the second and third layout on other parents and
 *  mini blocks of heights far ahead. The tables are emptied afterwards. */
class ApprovedRecordsPresent
{
public:
    explicit ApprovedRecordsPresent(bool fRecords) : hashTip(ArithToUint256(arith_uint256(0x71b)))
    {
        LOCK(cs_main);
        pindexOldTip = chainActive.Tip();
        tip.phashBlock = &hashTip;
        chainActive.SetTip(&tip);
        if (!fRecords) return;
        const int64_t nNow = GetTime();
        for (int i = 0; i < APPROVED_RECORD_COUNT; i++) {
            const uint256 hashPrev = ArithToUint256(arith_uint256(0x100000 + i));
            const std::string strId = "_sync_" + std::to_string(1000 + i / 128) + "_" + std::to_string(i);
            if (i % 2 == 0) {
                CValidate record;
                record.pblock = std::make_shared<CBlock2>();
                record.pblock->hashPrevBlock = hashPrev;
                record.nodeFrom = 1000 + i / 128;
                record.nTimeEntered = nNow;
                AddApprovedRecord(strId, std::move(record));
            } else {
                CValidate2 record;
                record.pblock = std::make_shared<CBlock3>();
                record.pblock->hashPrevBlock = hashPrev;
                record.fMiniBlock = i % 4 == 1;
                record.nMiniHeight = record.fMiniBlock ? 1000000 + i : -1;
                record.nodeFrom = 1000 + i / 128;
                record.nTimeEntered = nNow;
                AddApprovedRecord(strId, std::move(record));
            }
        }
    }
    ~ApprovedRecordsPresent()
    {
        ClearCertificateTables();
        LOCK(cs_main);
        chainActive.SetTip(pindexOldTip);
    }

private:
    const uint256 hashTip;
    CBlockIndex tip;
    CBlockIndex* pindexOldTip = nullptr;
};

void ApprovedRecordsOurs(benchmark::State& state)
{
    ApprovedRecordsPresent present(true);
    ProcessNotfound(state);
}
BENCHMARK(ApprovedRecordsOurs)->Name("ApprovedRecords/ours")->Unit(benchmark::kMillisecond);

void ApprovedRecordsNone(benchmark::State& state)
{
    ApprovedRecordsPresent present(false);
    ProcessNotfound(state);
}
BENCHMARK(ApprovedRecordsNone)->Name("ApprovedRecords/none")->Unit(benchmark::kMillisecond);

void ProcessNotfoundFraming(benchmark::State& state)
{
    const std::vector<char> stream = NotfoundStream();
    for (auto iter : state) {
        CNode node(0, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
        Frame(node, stream);
        for (const CNetMessage& msg : node.GetRecvMsgs()) benchmark::DoNotOptimize(msg.GetMessageHash());
    }
    state.SetItemsProcessed(state.iterations() * NOTFOUND_COUNT);
}
BENCHMARK(ProcessNotfoundFraming)->Name("ProcessNotfound/framing")->Unit(benchmark::kMillisecond);

/** A private data folder with "debug.log" open, removed afterwards. */
class LogToFile
{
public:
    LogToFile() : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tavrin-bench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path);
        strDatadir = "-datadir=" + path.string();
        const char* argv[] = {"bench", strDatadir.c_str()};
        ParseParameters(2, argv);
        SelectBaseParams(CBaseChainParams::REGTEST);
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fPrintToDebugLog = true;
        fPrintToConsole = false;
        fLogTimestamps = true;
        OpenDebugLog();
    }
    ~LogToFile()
    {
        CloseDebugLog();
        fPrintToDebugLog = false;
        ClearDatadirCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }

private:
    const boost::filesystem::path path;
    std::string strDatadir;
};

void MisbehavingOurs(benchmark::State& state)
{
    LogToFile log;
    CConnman& connman = BenchConnman();
    CNode node(7, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(CService(CNetAddr(), 18444), NODE_NONE), 0, 0,
               "203.0.113.5:18444", true);
    InitializeNode(&node, connman);
    {
        LOCK(cs_main);
        for (auto iter : state) Misbehaving(node.GetId(), 1);
    }
    bool fUpdate = false;
    FinalizeNode(node.GetId(), fUpdate);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MisbehavingOurs)->Name("Misbehaving/ours")->Iterations(MISBEHAVING_COUNT);

void MisbehavingLogPrintf(benchmark::State& state)
{
    LogToFile log;
    const std::string strName = "203.0.113.5:18444";
    int n = 0;
    for (auto iter : state) {
        LogPrintf("%s: %s peer=%d (%d -> %d)\n", "Misbehaving", strName, 7, n, n + 1);
        n++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MisbehavingLogPrintf)->Name("Misbehaving/logprintf")->Iterations(MISBEHAVING_COUNT);

} // namespace
