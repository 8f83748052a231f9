// Memory-pool entries and the pool's containers: an entry's own totals and
// memory use (against a python3 reading of the transaction bytes), the five
// orderings of the entry container as entries change in place, and the
// queries of a pool.
#include "mempool/txmempool.h"

#include "base/utilstrencodings.h"
#include "base/version.h"
#include "base/streams.h"
#include "mempool/policy.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace txmempool_tests {

namespace {

using test::Bytes;

// Reads the transaction through the deserializing constructor, so the memory tests measure the
// containers as reading leaves them. The sizes expected there assume room for exactly the elements
// read, which growth by repeated appending need not give.
SharedTransaction FromHex(const std::string& hex)
{
    const Bytes bytes = ParseHex(hex);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    return MakeSharedTransaction(CTransaction(deserialize, ss));
}

// Writes with the same stream type and version that FromHex reads with, so a transaction with
// witness data survives the round trip through hex.
std::string ToHex(const CMutableTransaction& tx)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << tx;
    return HexStr(ss.begin(), ss.end());
}

/** A one-input, one-output transaction told apart from others of its size by n. */
SharedTransaction Tx(uint32_t n)
{
    CMutableTransaction tx;
    // n goes into the index of the spent output as well as the lock time. Two transactions with
    // different n therefore spend different outputs, and both fields have a fixed width, so the
    // serialized size stays at 61 bytes.
    tx.vin.emplace_back(COutPoint(uint256S("01"), n));
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    tx.nLockTime = n;
    return MakeSharedTransaction(tx);
}

// The cost defaults to 1 so that the byte size decides the virtual size. The ordering tests rely
// on that: with entries of equal size, comparing fee rates comes down to comparing fees.
CTxMemPoolEntry Entry(const SharedTransaction& tx, CAmount fee, int64_t time = 0, int64_t sigOpCost = 1)
{
    return CTxMemPoolEntry(tx, fee, time, 7, false, sigOpCost, LockPoints());
}

// One input spending output 0 of an all-0x11 id with an empty signature
// script, sequence 0xffffffff, and one output of 1000 pellards.
const std::string TX_PREFIX = "01000000";
// The count byte 01 belongs to this string and not to the prefix, which lets a test put the
// witness marker and flag "0001" between the two.
const std::string TX_INPUT = "01" + std::string(64, '1') + "00000000" + "00" + "ffffffff";
// Again the count comes first, then the value in little-endian order: e8 03 is 0x03e8, or 1000.
// The script with its length byte is left for each test to append.
const std::string TX_OUTPUT_VALUE = "01" "e803000000000000";

} // namespace

TEST(MemPoolEntry, NewEntryTotals)
{
    const SharedTransaction tx = Tx(1);
    const CTxMemPoolEntry e = CTxMemPoolEntry(tx, 5000, 1234, 99, true, 3, LockPoints());
    // The expected size takes the same signature operation cost, 3, that the entry was given,
    // because the virtual size depends on both the weight and that cost.
    const int64_t vsize = GetVirtualTransactionSize(GetTransactionWeight(*tx), 3);
    EXPECT_EQ(e.GetTxSize(), static_cast<uint64_t>(vsize));
    EXPECT_EQ(e.GetWeight(), static_cast<uint64_t>(GetTransactionWeight(*tx)));
    EXPECT_EQ(e.GetEntryTime(), 1234);
    EXPECT_EQ(e.GetEntryHeight(), 99u);
    EXPECT_TRUE(e.SpendsCoinbase());
    EXPECT_EQ(e.GetFeeAdjustment(), 0);
    EXPECT_EQ(e.GetModFee(), 5000);
    // An entry counts itself in both of its packages, so a new one starts at 1 and not 0, and its
    // package sizes and fees start as its own.
    EXPECT_EQ(e.GetCountWithDescendants(), 1u);
    EXPECT_EQ(e.GetCountWithAncestors(), 1u);
    EXPECT_EQ(e.GetSizeWithDescendants(), e.GetTxSize());
    EXPECT_EQ(e.GetSizeWithAncestors(), e.GetTxSize());
    EXPECT_EQ(e.GetModFeesWithDescendants(), 5000);
    EXPECT_EQ(e.GetModFeesWithAncestors(), 5000);
    EXPECT_EQ(e.GetSigOpCostWithAncestors(), 3);
    EXPECT_EQ(e.GetSharedTransaction(), tx);

    // A cost of 30 signature operations outweighs this small transaction.
    EXPECT_EQ(Entry(tx, 0, 0, 30).GetTxSize(), 150u);
    EXPECT_EQ(e.GetTxid(), tx->GetHash());
}

TEST(MemPoolEntry, IdOrderIsByteWise)
{
    // The inline id comparison against a byte-wise memory comparison: ids
    // that differ in one byte at each word's edges, equal ids, and random ones.
    std::vector<uint256> ids(1);
    // These are the first and last byte of each 8-byte word. A comparison that loads whole words
    // but gets the byte order wrong would misplace them, and the values 0x80 and 0xff would expose
    // bytes compared as signed.
    for (int pos : {0, 7, 8, 15, 16, 23, 24, 31}) {
        for (unsigned char value : {0x01, 0x7f, 0x80, 0xff}) {
            uint256 id;
            *(id.begin() + pos) = value;
            ids.push_back(id);
        }
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 64; i++) {
        uint256 id;
        // About a third of the bytes are forced to zero, so random ids also agree with each other
        // in some positions.
        for (unsigned char& b : id) b = static_cast<unsigned char>(rng() % 3 == 0 ? 0 : rng());
        ids.push_back(id);
        // The same id changed in one later byte: a long common prefix.
        *(id.begin() + 8 + rng() % 24) ^= static_cast<unsigned char>(1 + rng() % 255);
        ids.push_back(id);
    }
    // Every ordered pair is compared, each id with itself included, so equality and both
    // directions of each inequality are covered.
    for (const uint256& a : ids) {
        for (const uint256& b : ids) {
            // Only the sign of the result is used below, since memcmp promises nothing about its
            // magnitude.
            const int bytes = std::memcmp(a.begin(), b.begin(), 32);
            EXPECT_EQ(TxidCompare(a, b) < 0, bytes < 0);
            EXPECT_EQ(TxidCompare(a, b) == 0, bytes == 0);
            EXPECT_EQ(TxidLess(a, b), a < b);
            // The indexes differ, so when the two ids are equal the order has to come from the
            // index. The comparator receives pointers and must order by what they point to, not by
            // address.
            const COutPoint pa(a, 1), pb(b, 2);
            EXPECT_EQ(DereferencingComparator<const COutPoint*>()(&pa, &pb), pa < pb);
        }
    }
}

TEST(MemPoolEntry, MemoryUsageOfTransactionsReadFromBytes)
{
    // 0x19 announces 25 bytes: three opcode bytes, 20 bytes of hash and two closing opcodes. Up to
    // 28 bytes a script is held inside its own object and adds no allocation; the 29-byte script
    // below is the shortest that does.
    const std::string script25 = "19" "76a914" + std::string(40, 'a') + "88ac";
    const std::string script29 = "1d" + std::string(58, 'b');
    const std::string lockTime = "00000000";
    // With the rule of the python code further down, 160 for the fixed part, 112 for one input of
    // 96 bytes and 64 for one output of 40 bytes make 336.
    EXPECT_EQ(Entry(FromHex(TX_PREFIX + TX_INPUT + TX_OUTPUT_VALUE + script25 + lockTime), 0).GetMemoryUsage(), 336u);
    // The 29 script bytes need an allocation of their own, (29 + 31) // 16 * 16 = 48, which raises
    // 336 to 384.
    EXPECT_EQ(Entry(FromHex(TX_PREFIX + TX_INPUT + TX_OUTPUT_VALUE + script29 + lockTime), 0).GetMemoryUsage(), 384u);
    // A stack of two items, 0x48 = 72 and 0x21 = 33 bytes long. The list of two 24-byte vectors
    // costs 64 and the items 96 and 64, together 224, so the total becomes 336 + 224 = 560.
    const std::string witness = "02" "48" + std::string(144, 'c') + "21" + std::string(66, 'd');
    EXPECT_EQ(Entry(FromHex(TX_PREFIX + "0001" + TX_INPUT + TX_OUTPUT_VALUE + script25 + witness + lockTime), 0)
                  .GetMemoryUsage(),
              560u);

    // Random transactions: python3 reads the bytes and applies the rule.
    std::mt19937_64 rng(101);
    std::ostringstream lines;
    for (int i = 0; i < 60; i++) {
        CMutableTransaction tx;
        // There is at least one input, because a count of zero in that place is what marks the
        // witness form to a reader.
        const size_t nIn = 1 + rng() % 4, nOut = 1 + rng() % 4;
        for (size_t j = 0; j < nIn; j++) {
            // Lengths run from 0 to 59, on both sides of the 28-byte limit for scripts stored
            // inline.
            const Bytes sig = test::RandomBytes(rng, rng() % 60);
            tx.vin.emplace_back(COutPoint(uint256S("02"), static_cast<uint32_t>(j)), CScript(sig.begin(), sig.end()));
            if (rng() % 2) {
                // A stack gets 0 to 3 items and an item may be empty. Some transactions thus end
                // up without any witness and are written in the plain form, so the python reader
                // meets both forms.
                for (size_t k = rng() % 4; k > 0; k--) tx.vin.back().scriptWitness.stack.push_back(test::RandomBytes(rng, rng() % 100));
            }
        }
        for (size_t j = 0; j < nOut; j++) {
            const Bytes script = test::RandomBytes(rng, rng() % 60);
            tx.vout.emplace_back(1, CScript(script.begin(), script.end()));
        }
        const std::string hex = ToHex(tx);
        lines << hex << " " << Entry(FromHex(hex), 0).GetMemoryUsage() << "\n";
    }
    // B(n) is the cost of allocating n bytes: nothing for 0, otherwise rounded up to a multiple of
    // 16 with room for overhead, so B(40) = 71 // 16 * 16 = 64. The witness stacks come after all
    // outputs, one for each input, and are read only when the flag's low bit is set. Each mismatch
    // is printed with its hex, so a failure can be reproduced.
    const std::string code = R"(
import sys
def B(n):
    return 0 if n == 0 else (n + 31) // 16 * 16
def script(n):
    return B(n) if n > 28 else 0
class Reader:
    def __init__(self, b): self.b = b; self.p = 0
    def take(self, n): self.p += n; return self.b[self.p - n:self.p]
    def compact(self):
        c = self.take(1)[0]
        if c < 253: return c
        return int.from_bytes(self.take({253: 2, 254: 4, 255: 8}[c]), 'little')
bad = 0
for line in sys.stdin:
    h, ours = line.split()
    r = Reader(bytes.fromhex(h))
    r.take(4)
    n_in = r.compact()
    flags = 0
    if n_in == 0:
        flags = r.take(1)[0]
        n_in = r.compact()
    usage = 160 + B(n_in * 96)
    for _ in range(n_in):
        r.take(36); usage += script(len(r.take(r.compact()))); r.take(4)
    n_out = r.compact()
    usage += B(n_out * 40)
    for _ in range(n_out):
        r.take(8); usage += script(len(r.take(r.compact())))
    for _ in range(n_in):
        items = r.compact() if flags & 1 else 0
        usage += B(items * 24)
        for _ in range(items):
            usage += B(len(r.take(r.compact())))
    if usage != int(ours):
        bad += 1
        print("mismatch", ours, usage, h)
print("bad", bad)
)";
    EXPECT_EQ(test::RunPython(code, lines.str()), "bad 0\n");
}

TEST(MemPoolEntry, UpdatesOfTotals)
{
    CTxMemPoolEntry e = Entry(Tx(1), 1000);
    e.UpdateFeeDelta(500);
    // The delta is a new value and not an increment: setting 500 twice leaves 500. The package
    // fees must move by the difference between new and old, which is zero here.
    e.UpdateFeeDelta(500);
    EXPECT_EQ(e.GetFeeAdjustment(), 500);
    EXPECT_EQ(e.GetModFee(), 1500);
    EXPECT_EQ(e.GetModFeesWithDescendants(), 1500);
    EXPECT_EQ(e.GetModFeesWithAncestors(), 1500);
    // Replacing 500 by -200 lowers the package fees by 700, from 1500 to 800.
    e.UpdateFeeDelta(-200);
    EXPECT_EQ(e.GetModFeesWithDescendants(), 800);
    EXPECT_EQ(e.GetModFeesWithAncestors(), 800);

    // Unlike the fee delta, these arguments are added to the totals: 800 + 50 gives 850 in
    // descendant fees, and 1 + 2 gives a count of 3.
    e.UpdateDescendantState(100, 50, 2);
    // The ancestor side has its own totals, so its fees go from 800 to 870 whatever was done to
    // the descendants. The last argument adds to the signature operation cost, 1 + 4 = 5.
    e.UpdateAncestorState(200, 70, 1, 4);
    EXPECT_EQ(e.GetSizeWithDescendants(), e.GetTxSize() + 100);
    EXPECT_EQ(e.GetModFeesWithDescendants(), 850);
    EXPECT_EQ(e.GetCountWithDescendants(), 3u);
    EXPECT_EQ(e.GetSizeWithAncestors(), e.GetTxSize() + 200);
    EXPECT_EQ(e.GetModFeesWithAncestors(), 870);
    EXPECT_EQ(e.GetCountWithAncestors(), 2u);
    EXPECT_EQ(e.GetSigOpCostWithAncestors(), 5);

    LockPoints lp;
    lp.nSeqLockHeight = 12;
    lp.nSeqLockTime = 34;
    e.UpdateLockPoints(lp);
    EXPECT_EQ(e.GetEntryLockPoints().nSeqLockHeight, 12);
    EXPECT_EQ(e.GetEntryLockPoints().nSeqLockTime, 34);
}

TEST(MemPoolEntryDeathTest, BrokenTotalsStopTheProcess)
{
    const CTxMemPoolEntry e = Entry(Tx(1), 1000);
    // Each statement works on a copy, as e is const, and dies in a child process. The count falls
    // from 1 to 0, which is already refused because an entry always counts itself. The doubled
    // backslashes keep the parentheses literal in the regular expression.
    EXPECT_DEATH(CTxMemPoolEntry(e).UpdateDescendantState(0, 0, -1), "int64_t\\(nCountWithDescendants\\) > 0");
    EXPECT_DEATH(CTxMemPoolEntry(e).UpdateDescendantState(-int64_t(e.GetTxSize()), 0, 0),
                 "int64_t\\(nSizeWithDescendants\\) > 0");
    EXPECT_DEATH(CTxMemPoolEntry(e).UpdateAncestorState(0, 0, -1, 0), "int64_t\\(nCountWithAncestors\\) > 0");
    // A cost of zero is allowed, so it takes -2 from the starting 1 to break this rule.
    EXPECT_DEATH(CTxMemPoolEntry(e).UpdateAncestorState(0, 0, 0, -2), "int\\(nSigOpCostWithAncestors\\) >= 0");
}

namespace {

/** The labels of a container's entries in the order of one index. */
template <typename Tag>
std::string Order(const IndexedEntrySet& set, const std::map<uint256, char>& labels)
{
    std::string out;
    for (const CTxMemPoolEntry& e : set.get<Tag>()) out += labels.at(e.GetTransaction().GetHash());
    return out;
}

// One string for each index that can hold ties. The fifth index, by id, is covered by the refused
// duplicate at the end of the test.
struct Orders
{
    std::string descendant, time, mining, ancestor;
};

} // namespace

TEST(MemPoolOrderings, FiveIndexes)
{
    // Entries a, b, c, ... of equal size; ids come from the transactions, so
    // the expected order of a tie is worked out from them.
    struct Spec {
        CAmount fee;
        int64_t time;
    };
    struct Case {
        std::string name;
        std::vector<Spec> entries;
        // Changes made through the container once all entries are in.
        std::function<void(IndexedEntrySet&, const std::vector<uint256>&)> change;
        // A function of the ids, because the order of tied entries depends on transaction hashes
        // that are known only once the entries are made.
        std::function<Orders(const std::vector<uint256>&)> expected;
    };
    // The labels in ascending id order.
    const auto byId = [](const std::vector<uint256>& ids) {
        std::string labels;
        for (size_t i = 0; i < ids.size(); i++) labels += static_cast<char>('a' + i);
        std::sort(labels.begin(), labels.end(), [&ids](char x, char y) { return ids[x - 'a'] < ids[y - 'a']; });
        return labels;
    };
    // Needed for the tie case: with equal rates the mining index puts the higher id first, while
    // the ancestor index puts the lower id first.
    const auto reversed = [](std::string s) {
        std::reverse(s.begin(), s.end());
        return s;
    };
    const auto none = [](IndexedEntrySet&, const std::vector<uint256>&) {};
    // The descendant index runs from the poorest entry to the richest, the mining and ancestor
    // indexes from the richest down, and the time index from the oldest. In the first case the
    // fees are a 3000, b 1000 and c 2000, which gives "bca" for the first and "acb" for the other
    // two. With equal rates the descendant index puts the later entry first.
    const std::vector<Case> cases = {
        {"fee rates order every fee index",
         {{3000, 1}, {1000, 2}, {2000, 3}},
         none,
         [](const std::vector<uint256>&) { return Orders{"bca", "abc", "acb", "acb"}; }},
        {"equal rates: ids and times break the ties",
         {{1000, 5}, {1000, 6}, {1000, 7}, {1000, 8}},
         none,
         [&](const std::vector<uint256>& ids) { return Orders{"dcba", "abcd", reversed(byId(ids)), byId(ids)}; }},
        {"equal times keep their order of entry",
         {{1000, 5}, {3000, 5}, {2000, 5}, {500, 4}},
         none,
         [](const std::vector<uint256>&) { return Orders{"dacb", "dabc", "bcad", "bcad"}; }},
        {"a poorer package leaves the entry at its own rate",
         {{3000, 1}, {2000, 2}},
         [](IndexedEntrySet& set, const std::vector<uint256>& ids) {
             // a's descendants bring a lot of size and little fee.
             set.modify(set.find(ids[0]), update_descendant_state(100000, 1, 1));
         },
         [](const std::vector<uint256>&) { return Orders{"ba", "ab", "ab", "ab"}; }},
        {"a richer package lifts the entry",
         {{1000, 1}, {2000, 2}},
         [](IndexedEntrySet& set, const std::vector<uint256>& ids) {
             // The descendant score takes the better of the entry's own rate and its package's. a
             // alone pays 1000 for 61 bytes, but its package pays 101000 for 62, above b's 2000
             // for 61. Only the descendant order changes; the others still see a as the poorer
             // one.
             set.modify(set.find(ids[0]), update_descendant_state(1, 100000, 1));
         },
         [](const std::vector<uint256>&) { return Orders{"ba", "ab", "ba", "ba"}; }},
        {"ancestors lower the ancestor score only",
         {{3000, 1}, {2000, 2}},
         [](IndexedEntrySet& set, const std::vector<uint256>& ids) {
             // With its ancestors a pays 3001 for 100061 bytes, far below b's 2000 for 61. Its own
             // rate and its descendant package are untouched, so those two orders stay as they
             // were.
             set.modify(set.find(ids[0]), update_ancestor_state(100000, 1, 1, 0));
         },
         [](const std::vector<uint256>&) { return Orders{"ba", "ab", "ab", "ba"}; }},
        {"a fee delta moves the entry in every fee index",
         {{1000, 1}, {2000, 2}, {3000, 3}},
         [](IndexedEntrySet& set, const std::vector<uint256>& ids) {
             // a now counts as 1000 + 5000 = 6000, above c's 3000, and moves from poorest to
             // richest.
             set.modify(set.find(ids[0]), update_fee_delta(5000));
         },
         [](const std::vector<uint256>&) { return Orders{"bca", "abc", "acb", "acb"}; }},
        {"a negative fee delta moves it back down",
         {{3000, 1}, {2000, 2}},
         [](IndexedEntrySet& set, const std::vector<uint256>& ids) {
             // 3000 - 2500 leaves 500, below b's 2000, so the two change places.
             set.modify(set.find(ids[0]), update_fee_delta(-2500));
         },
         [](const std::vector<uint256>&) { return Orders{"ab", "ab", "ba", "ba"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedEntrySet set;
        std::vector<uint256> ids;
        std::map<uint256, char> labels;
        for (size_t i = 0; i < c.entries.size(); i++) {
            const SharedTransaction tx = Tx(static_cast<uint32_t>(i));
            ids.push_back(tx->GetHash());
            labels[tx->GetHash()] = static_cast<char>('a' + i);
            EXPECT_TRUE(set.insert(Entry(tx, c.entries[i].fee, c.entries[i].time)).second);
        }
        // Changes have to go through modify(), which puts the entry back in its place in each
        // index. Altering an entry's sort key behind the container's back would leave the indexes
        // out of order.
        c.change(set, ids);
        const Orders want = c.expected(ids);
        EXPECT_EQ(Order<descendant_score>(set, labels), want.descendant);
        EXPECT_EQ(Order<entry_time>(set, labels), want.time);
        EXPECT_EQ(Order<mining_score>(set, labels), want.mining);
        EXPECT_EQ(Order<ancestor_score>(set, labels), want.ancestor);
    }

    // The id index is unique: the same transaction twice is refused.
    IndexedEntrySet set;
    EXPECT_TRUE(set.insert(Entry(Tx(1), 1000)).second);
    // The higher fee makes no difference: the insertion is refused and the entry already there
    // stays.
    EXPECT_FALSE(set.insert(Entry(Tx(1), 9000)).second);
    EXPECT_EQ(set.size(), 1u);
}

TEST(MemPool, EmptyPool)
{
    CTxMemPool pool;
    const uint256 id = Tx(1)->GetHash();
    EXPECT_FALSE(pool.exists(id));
    EXPECT_EQ(pool.get(id), nullptr);
    const TxMempoolInfo info = pool.info(id);
    EXPECT_EQ(info.sharedTx, nullptr);
    EXPECT_EQ(info.nEntryTime, 0);
    EXPECT_EQ(info.feeRate, CFeeRate(0));
    EXPECT_EQ(info.nFeeAdjustment, 0);
    EXPECT_TRUE(pool.infoAll().empty());
    EXPECT_TRUE(pool.GetSortedDepthAndScore().empty());

    // The numeric values are pinned, so inserting or reordering a reason fails here.
    const std::vector<std::pair<MemPoolRemovalReason, int>> reasons = {
        {MemPoolRemovalReason::UNSPECIFIED, 0}, {MemPoolRemovalReason::EXPIRED, 1},
        {MemPoolRemovalReason::SIZE_LIMIT, 2},  {MemPoolRemovalReason::REORGANISATION, 3},
        {MemPoolRemovalReason::IN_BLOCK, 4},    {MemPoolRemovalReason::BLOCK_CONFLICT, 5},
        {MemPoolRemovalReason::REPLACED_BY_FEE, 6},
    };
    for (const auto& r : reasons) EXPECT_EQ(static_cast<int>(r.first), r.second);
}

TEST(MemPool, QueriesOverEntries)
{
    CTxMemPool pool;
    LOCK(pool.cs);
    // c has one in-pool ancestor, so it comes after a and b whatever its rate.
    const SharedTransaction a = Tx(1), b = Tx(2), c = Tx(3);
    // Entries go straight into the container, past the pool's own way of adding, so nothing links
    // them. The ancestor of c exists only in the totals set by the update below.
    pool.mapTx.insert(Entry(a, 1000, 10));
    pool.mapTx.insert(Entry(b, 3000, 20));
    pool.mapTx.insert(Entry(c, 9000, 30));
    pool.mapTx.modify(pool.mapTx.find(c->GetHash()), update_ancestor_state(100, 1000, 1, 0));
    // The modified fee of a becomes 1700, still under b's 3000, so the expected order is b, a, c.
    pool.mapTx.modify(pool.mapTx.find(a->GetHash()), update_fee_delta(700));

    EXPECT_TRUE(pool.exists(b->GetHash()));
    EXPECT_EQ(pool.get(b->GetHash()), b);

    const std::vector<CTxMemPool::EntryIter> sorted = pool.GetSortedDepthAndScore();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0]->GetSharedTransaction(), b);
    EXPECT_EQ(sorted[1]->GetSharedTransaction(), a);
    EXPECT_EQ(sorted[2]->GetSharedTransaction(), c);

    const std::vector<TxMempoolInfo> all = pool.infoAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].sharedTx, b);
    EXPECT_EQ(all[2].sharedTx, c);

    // The fee rate is the base fee's; the adjustment stands apart.
    const TxMempoolInfo info = pool.info(a->GetHash());
    const uint64_t size = pool.mapTx.find(a->GetHash())->GetTxSize();
    EXPECT_EQ(info.sharedTx, a);
    EXPECT_EQ(info.nEntryTime, 10);
    EXPECT_EQ(info.feeRate, CFeeRate(1000, size));
    EXPECT_EQ(info.nFeeAdjustment, 700);

    // Clearing drops the entries and keeps the fee deltas.
    pool.mapDeltas[a->GetHash()] = 700;
    // The delta was put into mapDeltas by hand, since changing the entry through mapTx leaves that
    // map alone.
    pool.clear();
    EXPECT_FALSE(pool.exists(a->GetHash()));
    EXPECT_TRUE(pool.mapTx.empty());
    EXPECT_EQ(pool.mapDeltas.size(), 1u);
}

TEST(MemPool, CoinsViewOverThePool)
{
    CTxMemPool pool;
    CCoinsView empty;
    CCoinsViewCache backing(&empty);

    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("05"), 0));
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    // An output that can never be spent, placed between two ordinary ones to show what becomes of
    // its position.
    mtx.vout.emplace_back(0, CScript() << OP_RETURN);
    mtx.vout.emplace_back(2000, CScript() << OP_TRUE);
    const SharedTransaction tx = MakeSharedTransaction(mtx);
    {
        // The backing view holds a spent-through record for the same id, and
        // a record whose outputs are all spent for another.
        CCoinsModifier coins = backing.ModifyCoins(tx->GetHash());
        coins->vout.assign(1, CTxOut(5, CScript() << OP_TRUE));
        coins->nHeight = 3;
    }
    const uint256 prunedId = uint256S("0a");
    {
        CCoinsModifier coins = backing.ModifyCoins(prunedId);
        // A single null output stands for a record with everything spent.
        coins->vout.assign(1, CTxOut());
    }
    {
        LOCK(pool.cs);
        pool.mapTx.insert(Entry(tx, 1000));
    }

    CCoinsViewMemPool view(&backing, pool);
    CCoins coins;
    ASSERT_TRUE(view.GetCoins(tx->GetHash(), coins));
    // The pool's transaction must win over the backing view, which has one output of 5 at height 3
    // under the same id.
    EXPECT_EQ(coins.nHeight, POOL_COINS_HEIGHT);
    ASSERT_EQ(coins.vout.size(), 3u);
    EXPECT_EQ(coins.vout[0].nValue, 1000);
    // The unspendable output is blanked and not removed, so the third output keeps index 2, the
    // number a spending input would name.
    EXPECT_TRUE(coins.vout[1].IsNull());
    EXPECT_EQ(coins.vout[2].nValue, 2000);
    EXPECT_TRUE(view.HaveCoins(tx->GetHash()));

    // The backing view does have a record here, but one with no unspent output counts as not
    // found, just like the id unknown to both views.
    EXPECT_FALSE(view.GetCoins(prunedId, coins));
    EXPECT_FALSE(view.GetCoins(uint256S("0b"), coins));
    EXPECT_FALSE(view.HaveCoins(uint256S("0b")));
}

} // namespace txmempool_tests
