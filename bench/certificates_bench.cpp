// The certificate exchange's counting of answers: 10,000 "validateresp"
// answers (each "True" from the validator asked, so each approves its record)
// through ProcessMessage against 10,000 pending records, beside reading the
// same answers and one std::map::find each.
#include "base/logging.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Measures how fast validator answers are matched to pending certificate records, against the bare
// cost of decoding and looking them up. Payloads and pending records are generated from the same
// index through RequestId and HashText, which is what makes them match. The full path works on
// global tables guarded by cs_main, so these are cleared and refilled, untimed, before each
// iteration. The baseline needs only a local map that it never changes.
const int ANSWER_COUNT = 10000;

/** A manager without threads whose node list holds the benchmark's validator. */
class CertificateBenchConnman : public CConnman
{
public:
    CertificateBenchConnman() : CConnman(3, 4)
    {
        CConnman::Options options;
        options.nSendBufferMaxSize = 1000 * 1000;
        options.nReceiveFloodSize = 5000 * 1000;
        Init(options);
    }

    // The list points at a node owned by the benchmark function. This body runs before the base
    // destructor, so base teardown finds no node to handle; clearing drops pointers without
    // following them.
    ~CertificateBenchConnman()
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }

    // Takes no ownership: the node has to outlive its use through the manager.
    void Join(CNode* pnode)
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
};

// Gives each index its own key, for example _sync_7_2000023 for i = 2. The arithmetic is 64-bit
// because the last index yields 9999030014, which does not fit in 32 bits.
std::string RequestId(int i)
{
    return strprintf("_sync_7_%llu", 1000003ULL * static_cast<unsigned long long>(i) + 17);
}

// Copies the bytes of i into the front of an otherwise zero hash, so different indexes give
// different texts.
std::string HashText(int i)
{
    uint256 hash;
    std::memcpy(hash.begin(), &i, sizeof(i));
    return hash.ToString();
}

/** The payloads of the answers, one per record. */
std::vector<std::vector<unsigned char>> Answers()
{
    std::vector<std::vector<unsigned char>> v;
    for (int i = 0; i < ANSWER_COUNT; i++) {
        v.emplace_back();
        CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v.back(), 0, CResponseValidate(RequestId(i), HashText(i), 3));
    }
    return v;
}

// Adds one pending record per answer, each listing the given validator as one that was asked.
void FillPending(NodeId validator)
{
    LOCK(cs_main);
    for (int i = 0; i < ANSWER_COUNT; i++) {
        CValidate record;
        record.nRatioBase = 4;
        record.nExpectedAnswers = 4;
        record.hashBlock.SetHex(HashText(i));
        record.strHashText = HashText(i);
        record.nodeFrom = 7;
        record.setValidators.insert(validator);
        record.pblock = std::make_shared<CBlock2>();
        // emplace keeps an existing entry with the same key, so leftovers from an earlier
        // iteration must be cleared first.
        mapValidateList.emplace(RequestId(i), std::move(record));
    }
}

void CountAnswersOurs(benchmark::State& state)
{
    // Logging is switched off so that output does not count towards the measured time.
    fPrintToConsole = false;
    fPrintToDebugLog = false;
    SelectParams(CBaseChainParams::REGTEST);
    CertificateBenchConnman connman;
    CNode validator(11, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, "", false);
    // Registers the node's state before messages are processed for it; FinalizeNode below is the
    // counterpart.
    InitializeNode(&validator, connman);
    validator.fValidator = true;
    validator.nVersion = PROTOCOL_VERSION;
    validator.SetRecvVersion(PROTOCOL_VERSION);
    validator.fSuccessfullyConnected = true;
    connman.Join(&validator);
    const std::vector<std::vector<unsigned char>> vAnswers = Answers();
    std::atomic<bool> interrupt(false);
    for (auto iter : state) {
        state.PauseTiming();
        // Processing moves records out of the pending table, so each iteration needs a fresh set.
        ClearCertificateTables();
        FillPending(validator.GetId());
        state.ResumeTiming();
        for (const std::vector<unsigned char>& payload : vAnswers) {
            // Reading consumes a stream, hence a new one per payload. The baseline pays for the
            // same copy.
            CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
            ProcessMessage(&validator, NetMsgType::VALIDATE_RESPONSE, vRecv, 0, Params(), connman, interrupt);
        }
    }
    {
        LOCK(cs_main);
        // The tables were cleared at the start of the last iteration, so the expected count is
        // 10,000 however many iterations ran.
        if (mapValidateListValid.size() != static_cast<size_t>(ANSWER_COUNT)) state.SkipWithError("not all approved");
    }
    // The tables are global and would otherwise carry records into whatever runs next.
    ClearCertificateTables();
    bool fUpdate = false;
    FinalizeNode(validator.GetId(), fUpdate);
    state.SetItemsProcessed(state.iterations() * ANSWER_COUNT);
}
BENCHMARK(CountAnswersOurs)->Name("CountCertificateAnswers/ours")->Unit(benchmark::kMillisecond);

void CountAnswersReadAndFind(benchmark::State& state)
{
    const std::vector<std::vector<unsigned char>> vAnswers = Answers();
    std::map<std::string, int> mapPending;
    for (int i = 0; i < ANSWER_COUNT; i++) mapPending.emplace(RequestId(i), i);
    for (auto iter : state) {
        for (const std::vector<unsigned char>& payload : vAnswers) {
            CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
            CResponseValidate answer;
            vRecv >> answer;
            // The lookup removes nothing, so the map serves every iteration without a refill.
            benchmark::DoNotOptimize(mapPending.find(answer.strRequestId));
        }
    }
    state.SetItemsProcessed(state.iterations() * ANSWER_COUNT);
}
BENCHMARK(CountAnswersReadAndFind)->Name("CountCertificateAnswers/readfind")->Unit(benchmark::kMillisecond);

} // namespace
