// Version bits against a python3 model that walks the windows forward from
// the genesis block (the node walks back and caches), the since-heights, the
// unknown-bit checker and the deployment queries at the tip.
#include "validation/versionbits.h"

#include "support/oracle.h"
#include "types/chainparams.h"
#include "util/indextree.h"
#include "validation/validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

/** Reads scenarios until the input ends, each "period threshold bit start
 *  timeout n" and n lines "version time"; prints for each scenario and each
 *  height 0..n the state and since-height of the block at that height. */
const char* const PY_MODEL = R"(
import sys
data = [int(x) for x in sys.stdin.read().split()]
at = 0
while at < len(data):
    period, threshold, bit, start, timeout, n = data[at:at + 6]
    at += 6
    versions = data[at:at + 2 * n:2]
    times = data[at + 1:at + 2 * n:2]
    at += 2 * n

    def mtp(h):
        ts = sorted(times[max(0, h - 10):h + 1])
        return ts[len(ts) // 2]

    def signals(v):
        return (v & 0xE0000000) == 0x20000000 and (v >> bit) & 1 == 1

    window_states = ['defined']
    w = 0
    while (w + 1) * period - 1 < n:
        end = (w + 1) * period - 1
        s = window_states[-1]
        m = mtp(end)
        if s == 'defined':
            if m >= timeout:
                s = 'failed'
            elif m >= start:
                s = 'started'
        elif s == 'started':
            if m >= timeout:
                s = 'failed'
            elif sum(1 for h in range(w * period, end + 1) if signals(versions[h])) >= threshold:
                s = 'locked_in'
        elif s == 'locked_in':
            s = 'active'
        window_states.append(s)
        w += 1

    for h in range(n + 1):
        w = h // period
        s = window_states[w]
        since = 0
        if s != 'defined':
            while w > 0 and window_states[w - 1] == s:
                w -= 1
            since = w * period
        print(s, since)
)";

struct Expected {
    std::string state;
    int nSince;
};

/** One chain judged for one deployment under one parameter set. */
struct Scenario {
    Consensus::Params params;
    Consensus::DeploymentPos pos;
};

/** Checks every block's state and since-height against the model, asking in
 *  a shuffled order so that the cache is filled from many places. One python
 *  run for all scenarios. */
void CheckAgainstModel(const std::vector<const CBlockIndex*>& chain, const std::vector<Scenario>& scenarios)
{
    std::ostringstream in;
    for (const Scenario& sc : scenarios) {
        const Consensus::VersionBitsDeployment& d = sc.params.deployments[sc.pos];
        in << sc.params.nSignalWindow << " " << sc.params.nActivationThreshold << " " << d.nBit << " "
           << d.nStartTime << " " << d.nTimeout << " " << chain.size() << "\n";
        for (const CBlockIndex* pindex : chain) {
            in << static_cast<uint32_t>(pindex->nVersion) << " " << pindex->nTime << "\n";
        }
    }
    std::istringstream out(test::RunPython(PY_MODEL, in.str()));
    std::mt19937 rng(1);
    for (const Scenario& sc : scenarios) {
        std::vector<Expected> expected(chain.size() + 1);
        for (Expected& e : expected) ASSERT_TRUE(out >> e.state >> e.nSince);
        std::vector<int> order(chain.size() + 1);
        for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), rng);
        VersionBitsCache cache;
        for (int h : order) {
            // The block at height h follows the entry at h - 1 (null for the genesis block).
            const CBlockIndex* pindexPrev = h == 0 ? nullptr : chain[h - 1];
            ASSERT_EQ(ThresholdStateName(VersionBitsState(pindexPrev, sc.params, sc.pos, cache)), expected[h].state)
                << "deployment " << sc.pos << ", height " << h;
            ASSERT_EQ(VersionBitsStateSinceHeight(pindexPrev, sc.params, sc.pos, cache), expected[h].nSince)
                << "deployment " << sc.pos << ", height " << h;
        }
    }
}

class VersionBitsTest : public ::testing::Test
{
protected:
    test::IndexTree tree;
    std::vector<const CBlockIndex*> chain;

    void TearDown() override
    {
        LOCK(cs_main);
        chainActive.SetTip(nullptr);
        versionbitscache.Clear();
    }

    /** Heights 0..n-1 with the versions the function gives, one second apart. */
    CBlockIndex* Build(int n, const std::function<int32_t(int)>& version)
    {
        CBlockIndex* tip = tree.Extend(nullptr, n, version);
        for (int h = 0; h < n; h++) chain.push_back(tip->GetAncestor(h));
        return tip;
    }
};

/** Window 1 (heights 144 to 287): 107 blocks signal csv and segwit, one more
 *  segwit alone, one 0x60000002 (top bits 011: no signal); window 2: csv alone
 *  by 0x20000001 in 108 blocks. */
int32_t RegtestVersion(int nHeight)
{
    if (nHeight >= 144 && nHeight < 288) {
        const int i = nHeight - 144;
        if (i < 107) return 0x20000003;
        if (i == 107) return 0x20000002;
        if (i == 108) return 0x60000002;
        return 0x20000000;
    }
    if (nHeight >= 288 && nHeight < 432) return nHeight - 288 < 108 ? 0x20000001 : 0x20000000;
    return 0x20000000;
}

} // namespace

TEST_F(VersionBitsTest, RegtestWindowsAgainstTheModel)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    CBlockIndex* tip = Build(1000, RegtestVersion);
    CheckAgainstModel(chain, {{params, Consensus::DEPLOYMENT_TESTDUMMY},
                              {params, Consensus::DEPLOYMENT_CSV},
                              {params, Consensus::DEPLOYMENT_SEGWIT}});

    // The since-heights the windows give: segwit started 144, locked in 288,
    // active 432; csv missed by one signal in window 1, then locked in.
    VersionBitsCache cache;
    const auto state = [&](int h, Consensus::DeploymentPos pos) {
        return VersionBitsState(tip->GetAncestor(h - 1), params, pos, cache);
    };
    const auto since = [&](int h, Consensus::DeploymentPos pos) {
        return VersionBitsStateSinceHeight(tip->GetAncestor(h - 1), params, pos, cache);
    };
    EXPECT_EQ(state(143, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_DEFINED);
    EXPECT_EQ(since(143, Consensus::DEPLOYMENT_SEGWIT), 0);
    EXPECT_EQ(state(287, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_STARTED);
    EXPECT_EQ(since(287, Consensus::DEPLOYMENT_SEGWIT), 144);
    EXPECT_EQ(state(288, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_LOCKED_IN);
    EXPECT_EQ(since(431, Consensus::DEPLOYMENT_SEGWIT), 288);
    for (int h : {432, 575, 576, 999}) {
        EXPECT_EQ(state(h, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_ACTIVE) << h;
        EXPECT_EQ(since(h, Consensus::DEPLOYMENT_SEGWIT), 432) << h;
    }
    EXPECT_EQ(state(288, Consensus::DEPLOYMENT_CSV), THRESHOLD_STARTED);
    EXPECT_EQ(state(432, Consensus::DEPLOYMENT_CSV), THRESHOLD_LOCKED_IN);
    EXPECT_EQ(state(576, Consensus::DEPLOYMENT_CSV), THRESHOLD_ACTIVE);
    EXPECT_EQ(state(999, Consensus::DEPLOYMENT_TESTDUMMY), THRESHOLD_STARTED);
    EXPECT_EQ(since(999, Consensus::DEPLOYMENT_TESTDUMMY), 144);
}

TEST_F(VersionBitsTest, TimeoutOnAWindowEndFailsDespiteEnoughSignals)
{
    Consensus::Params params = Params("regtest").Consensus();
    Build(600, [](int h) { return h >= 144 && h < 288 ? 0x20000001 : 0x20000000; });
    // The median time past of the end of window 1 (height 287) is the time of height 282.
    const int64_t nMedian = chain[287]->GetMedianTimePast();
    ASSERT_EQ(nMedian, chain[282]->nTime);

    Consensus::Params timedOut = params;
    timedOut.deployments[Consensus::DEPLOYMENT_CSV].nTimeout = nMedian;
    Consensus::Params justInTime = params;
    justInTime.deployments[Consensus::DEPLOYMENT_CSV].nTimeout = nMedian + 1;
    // A start after every block keeps the deployment defined.
    Consensus::Params late = params;
    late.deployments[Consensus::DEPLOYMENT_CSV].nStartTime = chain[599]->nTime + 1;
    CheckAgainstModel(chain, {{timedOut, Consensus::DEPLOYMENT_CSV},
                              {justInTime, Consensus::DEPLOYMENT_CSV},
                              {late, Consensus::DEPLOYMENT_CSV}});

    params = timedOut;
    VersionBitsCache cache;
    EXPECT_EQ(VersionBitsState(chain[287], params, Consensus::DEPLOYMENT_CSV, cache), THRESHOLD_FAILED);
    EXPECT_EQ(VersionBitsStateSinceHeight(chain[599], params, Consensus::DEPLOYMENT_CSV, cache), 288);

    // One second later the same window locks in.
    cache.Clear();
    EXPECT_EQ(VersionBitsState(chain[287], justInTime, Consensus::DEPLOYMENT_CSV, cache), THRESHOLD_LOCKED_IN);
    cache.Clear();
    EXPECT_EQ(VersionBitsState(chain[599], late, Consensus::DEPLOYMENT_CSV, cache), THRESHOLD_DEFINED);
}

TEST_F(VersionBitsTest, MainNetworkFailsEverythingFromHeight2016)
{
    const Consensus::Params& params = Params("main").Consensus();
    CBlockIndex* tip = Build(2100, [](int) { return 0x20000007; });
    for (int pos = 0; pos < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; pos++) {
        const auto d = static_cast<Consensus::DeploymentPos>(pos);
        VersionBitsCache cache;
        EXPECT_EQ(VersionBitsState(nullptr, params, d, cache), THRESHOLD_DEFINED);
        EXPECT_EQ(VersionBitsState(chain[2014], params, d, cache), THRESHOLD_DEFINED);
        EXPECT_EQ(VersionBitsState(chain[2015], params, d, cache), THRESHOLD_FAILED);
        EXPECT_EQ(VersionBitsStateSinceHeight(tip, params, d, cache), 2016);
    }
    for (const CBlockIndex* pindex : {static_cast<const CBlockIndex*>(nullptr), chain[100], chain[2015], chain[2099]}) {
        EXPECT_EQ(ComputeBlockVersion(pindex, params), 0x20000000);
        EXPECT_FALSE(IsWitnessEnabled(pindex, params));
    }
    test::IndexTree::Activate(tip);
    EXPECT_EQ(VersionBitsTipState(params, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_FAILED);
    EXPECT_EQ(VersionBitsTipStateSinceHeight(params, Consensus::DEPLOYMENT_SEGWIT), 2016);
}

TEST_F(VersionBitsTest, RegtestQueriesAtTheTip)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    CBlockIndex* tip = Build(600, RegtestVersion);
    EXPECT_EQ(ComputeBlockVersion(nullptr, params), 0x20000000);
    EXPECT_EQ(ComputeBlockVersion(chain[142], params), 0x20000000);
    // All three started in window 1; segwit still signalled while locked in.
    EXPECT_EQ(ComputeBlockVersion(chain[143], params), 0x30000003);
    EXPECT_EQ(ComputeBlockVersion(chain[287], params), 0x30000003);
    // Segwit active, csv locked in.
    EXPECT_EQ(ComputeBlockVersion(chain[431], params), 0x30000001);
    EXPECT_EQ(ComputeBlockVersion(chain[575], params), 0x30000000);
    EXPECT_FALSE(IsWitnessEnabled(chain[430], params));
    EXPECT_TRUE(IsWitnessEnabled(chain[431], params));
    EXPECT_EQ(VersionBitsMask(params, Consensus::DEPLOYMENT_TESTDUMMY), 0x10000000u);

    test::IndexTree::Activate(tip->GetAncestor(300));
    EXPECT_EQ(VersionBitsTipState(params, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_LOCKED_IN);
    EXPECT_EQ(VersionBitsTipStateSinceHeight(params, Consensus::DEPLOYMENT_SEGWIT), 288);
    test::IndexTree::Activate(tip);
    EXPECT_EQ(VersionBitsTipState(params, Consensus::DEPLOYMENT_SEGWIT), THRESHOLD_ACTIVE);
    EXPECT_EQ(VersionBitsTipStateSinceHeight(params, Consensus::DEPLOYMENT_SEGWIT), 432);
    EXPECT_EQ(VersionBitsTipState(params, Consensus::DEPLOYMENT_CSV), THRESHOLD_ACTIVE);
    EXPECT_EQ(VersionBitsTipStateSinceHeight(params, Consensus::DEPLOYMENT_CSV), 576);
}

TEST_F(VersionBitsTest, UnknownBitsAreCountedOnlyWhenThisNodeWouldNotSetThem)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    // Window 1: 108 blocks with bit 5 and bit 0 (csv, which this node sets itself then).
    Build(450, [](int h) { return h >= 144 && h < 252 ? 0x20000021 : 0x20000000; });
    ThresholdConditionCache cache5;
    ThresholdConditionCache cache0;
    EXPECT_EQ(WarningBitsConditionChecker(5).GetStateFor(chain[287], params, cache5), THRESHOLD_LOCKED_IN);
    EXPECT_EQ(WarningBitsConditionChecker(5).GetStateFor(chain[431], params, cache5), THRESHOLD_ACTIVE);
    EXPECT_EQ(WarningBitsConditionChecker(0).GetStateFor(chain[287], params, cache0), THRESHOLD_STARTED);
}

TEST_F(VersionBitsTest, WarningBitsCacheFollowsTheCheckersAcrossBranchesAndWindows)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    // Main chain: bit 5 in 108 blocks of window 1 (locked in from 288, active
    // from 432), bit 7 in 107 (one short), bit 0 throughout: csv, which this
    // node sets itself while it is started or locked in, so that bit 0 counts
    // only from 432, when csv is active.
    CBlockIndex* tip = Build(600, [](int h) {
        int32_t nVersion = 0x20000001;
        if (h >= 144 && h < 252) nVersion |= 0x20;
        if (h >= 144 && h < 251) nVersion |= 0x80;
        return nVersion;
    });
    // Branch B leaves window 1 at height 200, before bit 5 has enough
    // signals, and goes on without them; branch C leaves after window 1 ends.
    CBlockIndex* tipB = tree.Extend(tip->GetAncestor(199), 300, 0x20000000);
    CBlockIndex* tipC = tree.Extend(tip->GetAncestor(300), 200, 0x20000000);
    ASSERT_EQ(tipB->nHeight, 499);

    std::vector<const CBlockIndex*> vAsk{nullptr};
    for (const CBlockIndex* t : {static_cast<const CBlockIndex*>(tip), static_cast<const CBlockIndex*>(tipB)}) {
        for (int h = 0; h <= t->nHeight; h++) vAsk.push_back(t->GetAncestor(h));
    }
    // Back from B's tip to the main chain across two window ends, then C.
    for (int h = 431; h >= 280; h--) vAsk.push_back(tip->GetAncestor(h));
    for (int h = 280; h <= tipC->nHeight; h++) vAsk.push_back(tipC->GetAncestor(h));
    std::vector<const CBlockIndex*> vShuffled(vAsk.begin(), vAsk.end());
    std::shuffle(vShuffled.begin(), vShuffled.end(), std::mt19937(2));
    vAsk.insert(vAsk.end(), vShuffled.begin(), vShuffled.end());

    WarningBitsCache cache;
    ThresholdConditionCache oracle[VERSIONBITS_NUM_BITS];
    for (const CBlockIndex* pindexPrev : vAsk) {
        const WarningBitsCache::States states = cache.StatesFor(pindexPrev, params);
        for (int bit = 0; bit < VERSIONBITS_NUM_BITS; bit++) {
            ASSERT_EQ(states[bit], WarningBitsConditionChecker(bit).GetStateFor(pindexPrev, params, oracle[bit]))
                << "bit " << bit << " after height " << (pindexPrev ? pindexPrev->nHeight : -1);
        }
    }
    EXPECT_EQ(cache.StatesFor(tip->GetAncestor(286), params)[5], THRESHOLD_STARTED);
    EXPECT_EQ(cache.StatesFor(tip->GetAncestor(287), params)[5], THRESHOLD_LOCKED_IN);
    EXPECT_EQ(cache.StatesFor(tip, params)[5], THRESHOLD_ACTIVE);
    EXPECT_EQ(cache.StatesFor(tipB, params)[5], THRESHOLD_STARTED);
    EXPECT_EQ(cache.StatesFor(tipC, params)[5], THRESHOLD_ACTIVE);
    EXPECT_EQ(cache.StatesFor(tip, params)[7], THRESHOLD_STARTED);
    EXPECT_EQ(cache.StatesFor(tip->GetAncestor(574), params)[0], THRESHOLD_STARTED);
    EXPECT_EQ(cache.StatesFor(tip, params)[0], THRESHOLD_LOCKED_IN);

    // Entries freed and their memory reused for other blocks look like the
    // same pointers with another history: after Clear() nothing of the old
    // answers is used, the window asked about last included.
    EXPECT_EQ(cache.StatesFor(tip, params)[5], THRESHOLD_ACTIVE);
    for (int h = 144; h < 252; h++) tip->GetAncestor(h)->nVersion = 0x20000001;
    cache.Clear();
    EXPECT_EQ(cache.StatesFor(tip, params)[5], THRESHOLD_STARTED);
}

TEST(VersionBitsNames, StatesAndDeployments)
{
    EXPECT_STREQ(ThresholdStateName(THRESHOLD_DEFINED), "defined");
    EXPECT_STREQ(ThresholdStateName(THRESHOLD_STARTED), "started");
    EXPECT_STREQ(ThresholdStateName(THRESHOLD_LOCKED_IN), "locked_in");
    EXPECT_STREQ(ThresholdStateName(THRESHOLD_ACTIVE), "active");
    EXPECT_STREQ(ThresholdStateName(THRESHOLD_FAILED), "failed");
    EXPECT_STREQ(VersionBitsDeploymentInfo[Consensus::DEPLOYMENT_TESTDUMMY].name, "testdummy");
    EXPECT_STREQ(VersionBitsDeploymentInfo[Consensus::DEPLOYMENT_CSV].name, "csv");
    EXPECT_STREQ(VersionBitsDeploymentInfo[Consensus::DEPLOYMENT_SEGWIT].name, "segwit");
}

TEST_F(VersionBitsTest, DeploymentStatesAskedBlockAfterBlockMatchAFreshCache)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    // csv (bit 0) locks in from window 1, segwit (bit 1) from window 2; branch
    // B leaves inside window 1 without signals, branch C right after a window end.
    CBlockIndex* tip = Build(720, [](int h) {
        int32_t nVersion = 0x20000000;
        if (h >= 144 && h < 288) nVersion |= 0x1;
        if (h >= 288 && h < 432) nVersion |= 0x2;
        return nVersion;
    });
    CBlockIndex* tipB = tree.Extend(tip->GetAncestor(200), 400, 0x20000000);
    CBlockIndex* tipC = tree.Extend(tip->GetAncestor(431), 200, 0x20000000);

    std::vector<const CBlockIndex*> vAsk{nullptr};
    for (const CBlockIndex* t : {static_cast<const CBlockIndex*>(tip), static_cast<const CBlockIndex*>(tipB),
                                 static_cast<const CBlockIndex*>(tipC)}) {
        for (int h = 0; h <= t->nHeight; h++) vAsk.push_back(t->GetAncestor(h));
        for (int h = t->nHeight; h >= 100; h -= 7) vAsk.push_back(t->GetAncestor(h));
    }
    // A block's checks, then a look back across a window end, block after block.
    for (int h = 100; h <= tip->nHeight; h++) {
        vAsk.push_back(tip->GetAncestor(h));
        vAsk.push_back(tip->GetAncestor(h - 99));
    }
    VersionBitsCache cache;
    for (const CBlockIndex* pindexPrev : vAsk) {
        for (int i = 0; i < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; i++) {
            const auto pos = static_cast<Consensus::DeploymentPos>(i);
            VersionBitsCache fresh;
            ASSERT_EQ(VersionBitsState(pindexPrev, params, pos, cache), VersionBitsState(pindexPrev, params, pos, fresh))
                << "deployment " << i << " after height " << (pindexPrev ? pindexPrev->nHeight : -1);
        }
    }
    EXPECT_EQ(VersionBitsState(tip, params, Consensus::DEPLOYMENT_CSV, cache), THRESHOLD_ACTIVE);
    EXPECT_EQ(VersionBitsState(tipB, params, Consensus::DEPLOYMENT_CSV, cache), THRESHOLD_STARTED);
    EXPECT_EQ(VersionBitsState(tipC, params, Consensus::DEPLOYMENT_SEGWIT, cache), THRESHOLD_ACTIVE);

    // The same entries with another history: after Clear() no old answer is
    // used, the block asked about last included.
    for (int h = 144; h < 288; h++) tip->GetAncestor(h)->nVersion = 0x20000000;
    cache.Clear();
    EXPECT_EQ(VersionBitsState(tip, params, Consensus::DEPLOYMENT_CSV, cache), THRESHOLD_STARTED);
}
