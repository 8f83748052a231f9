// The address book: its bucket hashing checked against python3 reading the
// written file, slot contests and tried evictions, and the rules of adding,
// marking good, attempts, connections and the "getaddr" sample.
#include "net/addrdb.h"
#include "net/addrman.h"

#include "addrman_util.h"
#include "base/node_env.h"
#include "base/utiltime.h"
#include "support/oracle.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace addrman_tests {

namespace {

using namespace test;

const int64_t T0 = 1700000000;

class AddrManTest : public NodeEnvTest
{
protected:
    // The clock is pinned to T0 because the tests stamp entries relative to T0 and then expect
    // exact times, and because the "getaddr" sample judges entries by age.
    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectParams(CBaseChainParams::MAIN);
        SetMockTime(T0);
    }

    std::string PeersFile() const { return (GetDataDir() / "peers.dat").string(); }
};

// The parts are not range-checked here, so callers choose index arithmetic that stays within 0 to
// 255 for the indices they reach.
std::string Ip4(int a, int b, int c, int d)
{
    return strprintf("%d.%d.%d.%d", a, b, c, d);
}

/** Two candidates from `make` (index -> address) that share a slot by `slot`. */
template <typename Make, typename Slot>
std::pair<CAddress, CAddress> FindCollision(Make make, Slot slot)
{
    // Maps each slot to the first address that fell in it. The pair comes back in index order,
    // earlier candidate first, which callers use as occupant and newcomer. `make` must give
    // different addresses for different indices, or a repeat would pass for a collision.
    std::map<std::pair<int, int>, CAddress> seen;
    for (int i = 0; i < 100000; i++) {
        const CAddress addr = make(i);
        const auto key = slot(addr);
        const auto it = seen.find(key);
        if (it != seen.end()) return {it->second, addr};
        seen.emplace(key, addr);
    }
    throw std::runtime_error("no collision");
}

TEST_F(AddrManTest, BucketsAndSlotsAgreeWithPython)
{
    // The default fixed key makes the hashing repeatable, so the same addresses collide on every
    // run.
    CAddrManTest am;
    const uint256& key = am.nBucketKey;
    // A few hundred routable addresses from 20 source groups.
    for (int i = 0; i < 400; i++) {
        const CNetAddr source = Net(Ip4(20 + i % 20, 7, 0, 1));
        am.Add(Addr(Ip4(30 + i % 9, i % 61, i / 61, 1 + i % 200), T0 - 100), source);
    }
    am.CheckInvariants();

    // A newcomer that loses a taken slot is deleted, though Add says true.
    const CNetAddr src = Net("25.1.0.1");
    // The first 250 candidates share the group 60.1 and the source, hence one new bucket. With 64
    // positions in a bucket, two of the first 65 must meet.
    const auto lost = FindCollision([&](int i) { return Addr(Ip4(60, 1 + i / 250, i % 250, 9), T0 - 100); },
                                    [&](const CAddress& a) {
                                        const CAddrInfo info(a, src);
                                        const int b = info.GetNewBucket(key, src);
                                        return std::make_pair(b, info.GetBucketPosition(key, true, b));
                                    });
    const size_t nBefore = am.size();
    EXPECT_TRUE(am.Add(lost.first, src));
    EXPECT_TRUE(am.Add(lost.second, src));
    EXPECT_EQ(am.size(), nBefore + 1);
    EXPECT_NE(am.FindInfo(lost.first), nullptr);
    EXPECT_EQ(am.FindInfo(lost.second), nullptr);

    // Every seventh entry moves to the tried table.
    int n = 0;
    // Iterates over a copy, since Good_ changes the book that Infos() refers to.
    for (const auto& entry : std::map<int, CAddrInfo>(am.Infos())) {
        if (n++ % 7 == 0) am.Good_(entry.second, T0);
    }
    // A tried collision sends the earlier occupant back to its own new bucket.
    const auto clash = FindCollision([&](int i) { return Addr(Ip4(70, 3, i / 250, 1 + i % 250), T0 - 100); },
                                     [&](const CAddress& a) {
                                         const CAddrInfo info(a, src);
                                         const int b = info.GetTriedBucket(key);
                                         return std::make_pair(b, info.GetBucketPosition(key, false, b));
                                     });
    // Add may return true for a newcomer that lost its slot, so presence is checked as well; Good_
    // needs both entries in the book to stage the eviction.
    ASSERT_TRUE(am.Add(clash.first, src) && am.FindInfo(clash.first));
    ASSERT_TRUE(am.Add(clash.second, src) && am.FindInfo(clash.second));
    am.Good_(clash.first, T0);
    EXPECT_TRUE(am.FindInfo(clash.first)->fInTried);
    am.Good_(clash.second, T0);
    const CAddrInfo* evicted = am.FindInfo(clash.first);
    ASSERT_NE(evicted, nullptr);
    EXPECT_FALSE(evicted->fInTried);
    // One reference again: the evicted entry sits in a single new slot, the one derived from its
    // recorded source.
    EXPECT_EQ(evicted->nRefCount, 1);
    EXPECT_TRUE(am.FindInfo(clash.second)->fInTried);
    am.CheckInvariants();
    // Guards the comparison below against running on a nearly empty tried table.
    ASSERT_GT(am.Tried(), 10);

    ASSERT_TRUE(CAddrDB().Write(am));
    // The script recomputes buckets and positions from the key and address bytes in the file. It
    // also asserts that a new entry is listed in the bucket its source gives, and that each bucket
    // lists its entries by strictly rising position. The path goes in as a line of input, hence
    // the newline.
    const std::string out = RunPython(std::string(PY_PEERS) + R"PY(
f = parse(open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), 'rb').read())
k = f['key']
for i, e in enumerate(f['new']):
    b = new_bucket(k, e['ip'], e['src'])
    assert i in f['buckets'][b], (i, b)
    print('N', '.'.join(map(str, e['ip'][12:])), e['port'], b, position(k, True, b, e['ip'], e['port']))
for b, listed in enumerate(f['buckets']):
    pos = [position(k, True, b, f['new'][i]['ip'], f['new'][i]['port']) for i in listed]
    assert pos == sorted(set(pos)), (b, pos)
for e in f['tried']:
    b = tried_bucket(k, e['ip'], e['port'])
    print('T', '.'.join(map(str, e['ip'][12:])), e['port'], b, position(k, False, b, e['ip'], e['port']))
)PY", PeersFile() + "\n");
    std::istringstream lines(out);
    std::string kind, ip;
    int port, bucket, pos, nNewSeen = 0, nTriedSeen = 0;
    // Reading stops at the first line that does not parse, so cut-off output shows up only in the
    // two counts after the loop.
    while (lines >> kind >> ip >> port >> bucket >> pos) {
        int nId = -1;
        // Looks up by address without the port and fetches the entry's id, which is what the slots
        // hold.
        ASSERT_NE(am.FindInfo(Net(ip), &nId), nullptr) << ip;
        if (kind == "N") {
            EXPECT_EQ(am.NewSlot(bucket, pos), nId) << ip;
            nNewSeen++;
        } else {
            EXPECT_EQ(am.TriedSlot(bucket, pos), nId) << ip;
            nTriedSeen++;
        }
    }
    EXPECT_EQ(nNewSeen, am.New());
    EXPECT_EQ(nTriedSeen, am.Tried());

    // Another port: the same new bucket, another position.
    const CAddrInfo a(Addr("80.1.2.3:6666", T0), src), b(Addr("80.1.2.3:6667", T0), src);
    const int nBucket = a.GetNewBucket(key, src);
    EXPECT_EQ(b.GetNewBucket(key, src), nBucket);
    EXPECT_NE(a.GetBucketPosition(key, true, nBucket), b.GetBucketPosition(key, true, nBucket));
}

// The blocks share one book and run in order: later ones use the entries, times and last good time
// left by earlier ones.
TEST_F(AddrManTest, RulesOfTheBook)
{
    CAddrManTest am;
    const CNetAddr peer = Net("50.60.0.1");
    {
        SCOPED_TRACE("unroutable refused; same address and time twice; a newer time updates");
        EXPECT_FALSE(am.Add(Addr("10.0.0.1", T0), peer));
        EXPECT_EQ(am.size(), 0u);
        EXPECT_TRUE(am.Add(Addr("1.2.3.4", T0 - 5000), peer));
        EXPECT_FALSE(am.Add(Addr("1.2.3.4", T0 - 5000), peer));
        // A draw of 1 refuses the extra reference; the unscripted answer 0 would have granted it
        // and made nRefCount 2.
        am.vDraws = {1}; // no second reference
        am.Add(Addr("1.2.3.4", T0 - 1000), Net("51.60.0.1"));
        EXPECT_EQ(am.FindInfo(Net("1.2.3.4"))->nTime, T0 - 1000);
        EXPECT_EQ(am.FindInfo(Net("1.2.3.4"))->nRefCount, 1);
    }
    {
        SCOPED_TRACE("time penalty: not for a self-announced address");
        // Address and source are the same here, so the 7,200 s are not taken off; the next entry
        // comes from another peer and loses them.
        EXPECT_TRUE(am.Add(Addr("2.2.2.2", T0), Net("2.2.2.2"), 7200));
        EXPECT_EQ(am.FindInfo(Net("2.2.2.2"))->nTime, T0);
        EXPECT_TRUE(am.Add(Addr("3.3.3.3", T0), peer, 7200));
        EXPECT_EQ(am.FindInfo(Net("3.3.3.3"))->nTime, T0 - 7200);
    }
    {
        SCOPED_TRACE("Good_ on another port changes only nLastGoodTime");
        // A copy, not a reference, so the values from before the call survive it.
        const CAddrInfo before = *am.FindInfo(Net("1.2.3.4"));
        // The book holds this address with port 6666, the default of Svc, so 7777 does not match
        // the entry.
        am.Good_(Svc("1.2.3.4:7777"), T0 + 10);
        EXPECT_EQ(am.LastGoodTime(), T0 + 10);
        const CAddrInfo& after = *am.FindInfo(Net("1.2.3.4"));
        EXPECT_FALSE(after.fInTried);
        EXPECT_EQ(after.nLastSuccessTime, before.nLastSuccessTime);
        EXPECT_EQ(after.nLastTryTime, before.nLastTryTime);
        EXPECT_EQ(am.Tried(), 0);
    }
    {
        SCOPED_TRACE("two counted attempts without Good_ count once");
        am.Attempt_(Svc("3.3.3.3"), true, T0 + 20);
        am.Attempt_(Svc("3.3.3.3"), true, T0 + 30);
        EXPECT_EQ(am.FindInfo(Net("3.3.3.3"))->nTries, 1);
        EXPECT_EQ(am.FindInfo(Net("3.3.3.3"))->nLastTryTime, T0 + 30);
        // An attempt counts again only once a Good_ has come after the last counted one. This
        // address was never added, yet the call moves the last good time to T0 + 40, so the
        // attempt at T0 + 50 raises nTries to 2.
        am.Good_(Svc("9.9.9.9"), T0 + 40); // anywhere in the table
        am.Attempt_(Svc("3.3.3.3"), true, T0 + 50);
        EXPECT_EQ(am.FindInfo(Net("3.3.3.3"))->nTries, 2);
    }
    {
        SCOPED_TRACE("Connected_ refreshes only after 1,200 s");
        const unsigned int nSeen = am.FindInfo(Net("2.2.2.2"))->nTime;
        am.Connected_(Svc("2.2.2.2"), nSeen + 1200);
        EXPECT_EQ(am.FindInfo(Net("2.2.2.2"))->nTime, nSeen);
        am.Connected_(Svc("2.2.2.2"), nSeen + 1201);
        EXPECT_EQ(am.FindInfo(Net("2.2.2.2"))->nTime, nSeen + 1201);
    }
    {
        SCOPED_TRACE("SetServices_ replaces the flags; Add joins them");
        am.SetServices_(Svc("2.2.2.2"), NODE_NETWORK);
        EXPECT_EQ(am.FindInfo(Net("2.2.2.2"))->nServices, NODE_NETWORK);
        // Port 1 does not match the stored 6666, so the flags stay; a match would have cleared
        // them.
        am.SetServices_(Svc("2.2.2.2:1"), NODE_NONE);
        EXPECT_EQ(am.FindInfo(Net("2.2.2.2"))->nServices, NODE_NETWORK);
    }
    am.CheckInvariants();
}

// An entry with n references gains another when a draw out of 2^n gives 0, up to 8 references.
// Each round first scripts a refusal to see the range asked for, then a grant.
TEST_F(AddrManTest, ReferencesGrowEachTwiceAsHard)
{
    CAddrManTest am;
    const CAddress base = Addr("5.6.7.8", T0 - 100);
    const CAddrInfo info(base, CNetAddr());
    // Source groups whose buckets all differ.
    std::vector<CNetAddr> vSources;
    std::set<int> setBuckets;
    // Keeps only sources that lead to a new bucket of their own, since a second reference needs a
    // slot the entry does not already hold.
    for (int g = 1; vSources.size() < 10; g++) {
        const CNetAddr src = Net(Ip4(100, g, 0, 1));
        if (setBuckets.insert(info.GetNewBucket(am.nBucketKey, src)).second) vSources.push_back(src);
    }
    ASSERT_TRUE(am.Add(base, vSources[0]));
    for (int n = 1; n < 10; n++) {
        CAddress again = base;
        // Each Add needs a later time than the ones before, or it would be ignored as old news.
        // Round n uses offsets 2n and 2n + 1, so the offsets run 2, 3, 4, 5 and so on.
        again.nTime = base.nTime + 2 * n;
        am.vAsked.clear();
        if (n < 8) {
            am.vDraws = {1}; // refused draw
            am.Add(again, vSources[n]);
            EXPECT_EQ(am.FindInfo(base)->nRefCount, n);
            ASSERT_EQ(am.vAsked.size(), 1u);
            EXPECT_EQ(am.vAsked[0].first, 1 << n);
            again.nTime++;
            am.vDraws = {0};
        }
        // For n of 8 and 9 nothing is scripted and a draw would answer 0, so a count that stays at
        // 8 shows the limit and not bad luck.
        am.Add(again, vSources[n]);
        EXPECT_EQ(am.FindInfo(base)->nRefCount, std::min(n + 1, 8)) << n;
    }
    am.CheckInvariants();
}

TEST_F(AddrManTest, GetAddrQuotaAndNoTerribleEntries)
{
    CAddrManTest am;
    am.fallback = [](int nMax) { return nMax - 1; };
    // Runs until the book has the wanted size, not for a number of calls, because a newcomer can
    // lose its slot. It restarts at index 0 each time; addresses already present come with the
    // same time and change nothing. It never shrinks the book, so targets must rise.
    const auto fill = [&](size_t nTarget, unsigned int nTime) {
        for (int i = 0; am.size() < nTarget; i++) {
            am.Add(Addr(Ip4(110 + i % 100, (i / 100) % 250, i / 25000 + 1, 7), nTime), Net(Ip4(40, i % 200, 0, 1)));
        }
    };
    for (size_t nSize : {0, 1, 4, 5, 100}) {
        fill(nSize, T0 - 100);
        std::vector<CAddress> vAddr;
        am.GetAddr_(vAddr);
        // The quota is 23 percent rounded down: 4 entries give 92 / 100 = 0, 5 give 115 / 100 = 1,
        // and 100 give 23.
        EXPECT_EQ(vAddr.size(), nSize * 23 / 100) << nSize;
    }
    // These two sizes straddle a step: 10,869 * 23 / 100 is 2,499, and 10,870 * 23 / 100 is 2,500.
    fill(10869, T0 - 100);
    std::vector<CAddress> vAddr;
    am.GetAddr_(vAddr);
    EXPECT_EQ(vAddr.size(), 2499u);
    fill(10870, T0 - 100);
    vAddr.clear();
    am.GetAddr_(vAddr);
    EXPECT_EQ(vAddr.size(), 2500u);
    am.CheckInvariants();

    // Terrible entries (too old, too far ahead) are never handed out.
    CAddrManTest mixed;
    mixed.fallback = [](int nMax) { return nMax / 2; };
    for (int i = 0; i < 300; i++) {
        // By i % 3 an entry is 31 days old, 601 s ahead or 10 s old. No penalty is passed, so the
        // stored time tells which kind a sampled entry is.
        const unsigned int nTime = i % 3 == 0 ? T0 - 31 * 86400 : i % 3 == 1 ? T0 + 601 : T0 - 10;
        mixed.Add(Addr(Ip4(120 + i % 50, i / 50, 1, 1), nTime), Net(Ip4(41, i % 30, 0, 1)));
    }
    for (int round = 0; round < 5; round++) {
        std::vector<CAddress> vSample;
        mixed.GetAddr_(vSample);
        for (const CAddress& a : vSample) EXPECT_EQ(a.nTime, T0 - 10) << a.ToString();
    }
}

TEST_F(AddrManTest, ClearGivesAnEmptyBookWithANewKey)
{
    CAddrManTest am;
    am.Add(Addr("1.2.3.4", T0), Net("5.5.5.5"));
    am.Good_(Svc("1.2.3.4"), T0);
    ASSERT_EQ(am.Tried(), 1);
    // Copied because Clear replaces the key in place.
    const uint256 oldKey = am.nBucketKey;
    am.Clear();
    EXPECT_EQ(am.size(), 0u);
    EXPECT_EQ(am.New() + am.Tried(), 0);
    EXPECT_NE(am.nBucketKey, oldKey);
    // Good_ had moved this to T0; an empty book starts from 1, not 0.
    EXPECT_EQ(am.LastGoodTime(), 1);
    am.CheckInvariants();
}

} // namespace

} // namespace addrman_tests
