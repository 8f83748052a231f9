/*
 * Checks prevector, a vector that keeps short contents inside the object and longer ones on the
 * heap, in the form with 28 inline bytes. Some tests pin exact capacities, the raw size word and
 * the alignment of the heap pointer, so a change of layout or growth rule shows up here even if
 * the contents stay right. Others compare contents with std::vector: inserts and assigns whose
 * source lies in the vector itself, then long random runs of operations that end in a
 * serialization round trip. Each test builds its own vectors, mostly through a shared helper, so
 * their order does not matter.
 */
#include "base/prevector.h"
#include "base/serialize.h"
#include "base/streams.h"
#include "base/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

typedef prevector<28, unsigned char> CScriptBase;

/** The size word at the front of the object. */
uint32_t SizeWord(const CScriptBase& v)
{
    // Copies the raw front bytes. Inline, the word is the size itself; on the heap it is the size
    // plus 29, so a value above 28 marks a heap buffer. 28 inline elements read 28, 29 heap
    // elements read 58.
    uint32_t n;
    std::memcpy(&n, static_cast<const void*>(&v), sizeof(n));
    return n;
}

/** Bytes 0, 1, 2, ... built from a range, so with capacity exactly n. */
CScriptBase Filled(size_t n)
{
    std::vector<unsigned char> vch(n);
    for (size_t i = 0; i < n; i++) vch[i] = static_cast<unsigned char>(i);
    // A range gives its length up front, so no growth slack is added: 29 bytes get capacity 29
    // here, but 43 when inserted one by one.
    return CScriptBase(vch.begin(), vch.end());
}

} // namespace

TEST(PrevectorTest, InlineUpTo28ThenHeap)
{
    // 4 bytes of size word plus 28 bytes of storage make 32; padding between them would make the
    // object larger.
    static_assert(sizeof(CScriptBase) == 32, "size word packed against the storage");
    CScriptBase v;
    EXPECT_EQ(v.capacity(), 28u);
    for (int i = 0; i < 28; i++) v.insert(v.end(), static_cast<unsigned char>(i));
    EXPECT_EQ(v.capacity(), 28u);
    EXPECT_EQ(v.allocated_memory(), 0u);
    EXPECT_EQ(SizeWord(v), 28u);

    // The 29th element leaves the inline storage. Growth by insert takes the new size plus half of
    // it, rounded down: 29 + 14 = 43.
    v.insert(v.end(), 28);
    EXPECT_EQ(v.size(), 29u);
    EXPECT_EQ(v.capacity(), 43u);
    EXPECT_EQ(SizeWord(v), 58u);
    for (int i = 0; i < 29; i++) EXPECT_EQ(v[i], i);

    // A full heap vector of capacity 29: the next insert allocates 45.
    CScriptBase full(Filled(29));
    EXPECT_EQ(full.capacity(), 29u);
    // Inserting at the front of a full buffer must both reallocate and shift: 30 + 15 = 45, with
    // the old bytes one place up.
    full.insert(full.begin(), 0xff);
    EXPECT_EQ(full.capacity(), 45u);
    EXPECT_EQ(full.size(), 30u);
    EXPECT_EQ(full[0], 0xff);
    for (int i = 0; i < 29; i++) EXPECT_EQ(full[i + 1], i);
}

TEST(PrevectorTest, HeapPointerAlignedBehindAnOddSizedMember)
{
    // An outpoint is 36 bytes, so a script right behind it (as in an input)
    // would start 4 bytes off a pointer's alignment. The vector's alignment
    // must keep its heap pointer in an aligned word, where a leak checker's
    // scan finds it; else a buffer held only there counts as leaked.
    struct CHolder {
        unsigned char vchOutpoint[36];
        CScriptBase script;
    };
    auto pHolder = std::make_unique<CHolder>();
    pHolder->script = Filled(33);
    ASSERT_EQ(pHolder->script.allocated_memory(), 33u);
    const unsigned char* pHeap = pHolder->script.data();
    const auto* pWords = reinterpret_cast<const unsigned char*>(pHolder.get());
    // The holder's size stands for "not found", since no offset inside it can be that large.
    size_t nAlignedAt = sizeof(CHolder);
    // Steps only through pointer-aligned offsets, so a heap pointer stored at any other offset is
    // missed and the check below fails.
    for (size_t i = 0; i + sizeof(pHeap) <= sizeof(CHolder); i += alignof(const unsigned char*)) {
        const unsigned char* p;
        std::memcpy(&p, pWords + i, sizeof(p));
        if (p == pHeap) nAlignedAt = i;
    }
    EXPECT_LT(nAlignedAt, sizeof(CHolder));
}

TEST(PrevectorTest, CopiesTakeExactCapacity)
{
    const CScriptBase v30(Filled(30));
    const CScriptBase copy30(v30);
    EXPECT_EQ(copy30.capacity(), 30u);
    EXPECT_EQ(copy30, v30);
    const CScriptBase v28(Filled(28));
    const CScriptBase copy28(v28);
    EXPECT_EQ(copy28.allocated_memory(), 0u);
    EXPECT_EQ(copy28, v28);

    const std::vector<unsigned char> vch(40, 7);
    const CScriptBase fromRange(vch.begin(), vch.end());
    EXPECT_EQ(fromRange.capacity(), 40u);
    EXPECT_TRUE(std::equal(vch.begin(), vch.end(), fromRange.begin()));

    // Assigning a short vector moves a heap target back inline.
    CScriptBase big(Filled(100));
    big = Filled(10);
    EXPECT_EQ(big.allocated_memory(), 0u);
    EXPECT_EQ(big.capacity(), 28u);
    EXPECT_EQ(big, Filled(10));
    // The reference makes the next line a self-assignment, which must not drop or overwrite the
    // contents it is copying.
    CScriptBase& self = big;
    big = self;
    EXPECT_EQ(big, Filled(10));
}

TEST(PrevectorTest, ResizeKeepsHeapWhenShrinking)
{
    CScriptBase v(Filled(10));
    // Unlike insert, resize allocates exactly what is asked: 40, not 60. The 30 new bytes must be
    // zero.
    v.resize(40);
    EXPECT_EQ(v.capacity(), 40u);
    EXPECT_EQ(v.size(), 40u);
    for (int i = 10; i < 40; i++) EXPECT_EQ(v[i], 0);
    v.resize(5);
    EXPECT_EQ(v.capacity(), 40u);
    EXPECT_EQ(v.size(), 5u);
    // 5 + 29: the size now fits inline, but the word still marks a heap buffer. Below, an empty
    // vector reads 0 + 29 in the same way.
    EXPECT_EQ(SizeWord(v), 34u);
    v.resize(0);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(SizeWord(v), 29u);
    EXPECT_EQ(v.capacity(), 40u);
}

TEST(PrevectorTest, SwapHandsOverTheBuffer)
{
    CScriptBase heap(Filled(50));
    CScriptBase empty;
    // From here the names are crossed: the vector called empty owns the 50-byte buffer and heap is
    // an inline, empty one.
    empty.swap(heap);
    EXPECT_TRUE(heap.empty());
    EXPECT_EQ(heap.allocated_memory(), 0u);
    EXPECT_EQ(empty.size(), 50u);
    EXPECT_EQ(empty.capacity(), 50u);
    EXPECT_EQ(empty, Filled(50));
    // Clearing a script by swapping with an empty one releases the buffer.
    CScriptBase().swap(empty);
    EXPECT_EQ(empty.allocated_memory(), 0u);
}

TEST(PrevectorTest, Ordering)
{
    const CScriptBase a(Filled(3));
    CScriptBase b(Filled(3));
    EXPECT_EQ(a, b);
    // 0x80 must compare as unsigned, 128 against 2; as a signed char it would be negative and sort
    // before a.
    b[2] = 0x80;
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    EXPECT_LT(CScriptBase(2, 0xff), a); // shorter first, whatever the bytes
    EXPECT_FALSE(a < a);
}

TEST(PrevectorTest, RangesOfItselfAreReadBeforeTheyMove)
{
    // Sizes inline, at the inline limit and on the heap, each with an exact
    // capacity (copied from a range) and with room to spare.
    for (size_t n : {0u, 5u, 14u, 20u, 28u, 40u, 100u}) {
        for (bool fSpare : {false, true}) {
            CScriptBase base = Filled(n);
            if (fSpare) base.reserve(static_cast<uint32_t>(3 * n + 1));
            const std::vector<unsigned char> ref(base.begin(), base.end());
            struct Case {
                const char* name;
                size_t pos, first, last;
                bool fReverse;
            };
            // With n = 20, the straddling case inserts bytes 5 to 14 at position 10, so half of
            // the source lies in the part that shifts. Appending all of 14 bytes just fills the
            // inline storage, while 20 bytes grow to 40 and move to the heap in mid-insert.
            const Case cases[] = {
                {"append all", n, 0, n, false},
                {"prepend all", 0, 0, n, false},
                {"middle straddling", n / 2, n / 4, n - n / 4, false},
                {"after the source", n, n / 3, n / 2, false},
                {"reversed", n / 3, 0, n, true},
            };
            for (const Case& c : cases) {
                CScriptBase v = base;
                // Reserves again on the copy, which need not inherit the spare room of base. No
                // case adds more than n bytes, so 3n + 1 is enough to avoid a reallocation. The
                // iterators are taken only afterwards, as reserve may move the buffer.
                if (fSpare) v.reserve(static_cast<uint32_t>(3 * n + 1));
                std::vector<unsigned char> src(ref.begin() + c.first, ref.begin() + c.last);
                if (c.fReverse) std::reverse(src.begin(), src.end());
                std::vector<unsigned char> want = ref;
                want.insert(want.begin() + c.pos, src.begin(), src.end());
                if (c.fReverse) {
                    // A reverse iterator reads the element before its base, so going from last to
                    // first yields last - 1 down to first, the order of the reversed src.
                    v.insert(v.begin() + c.pos, CScriptBase::reverse_iterator(v.begin() + c.last),
                             CScriptBase::reverse_iterator(v.begin() + c.first));
                } else {
                    v.insert(v.begin() + c.pos, v.begin() + c.first, v.begin() + c.last);
                }
                EXPECT_EQ(std::vector<unsigned char>(v.begin(), v.end()), want) << c.name << " n=" << n << " spare=" << fSpare;

                CScriptBase w = base;
                const CScriptBase& cw = w;
                // The source is part of the buffer being overwritten. Position and direction of
                // the case play no role here, only its range.
                w.assign(cw.begin() + c.first, cw.begin() + c.last);
                EXPECT_EQ(std::vector<unsigned char>(w.begin(), w.end()),
                          std::vector<unsigned char>(ref.begin() + c.first, ref.begin() + c.last))
                    << "assign " << c.name << " n=" << n << " spare=" << fSpare;
            }
        }
    }
}

TEST(PrevectorTest, AgreesWithStdVectorOverRandomOperations)
{
    // A fixed seed repeats the same operations on every run, so the round and step printed on
    // failure are enough to find it again.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 40; round++) {
        CScriptBase pre;
        std::vector<unsigned char> ref;
        for (int step = 0; step < 400; step++) {
            const unsigned char value = static_cast<unsigned char>(rng());
            switch (rng() % 11) {
            case 0: {
                // The extra 1 lets the position be the end, and avoids a modulo by zero when
                // empty.
                const size_t pos = rng() % (ref.size() + 1);
                pre.insert(pre.begin() + pos, value);
                ref.insert(ref.begin() + pos, value);
                break;
            }
            case 1: {
                const size_t pos = rng() % (ref.size() + 1);
                const size_t n = rng() % 40;
                std::vector<unsigned char> src(n);
                for (auto& c : src) c = static_cast<unsigned char>(rng());
                pre.insert(pre.begin() + pos, src.begin(), src.end());
                ref.insert(ref.begin() + pos, src.begin(), src.end());
                break;
            }
            case 2:
                if (!ref.empty()) {
                    const size_t pos = rng() % ref.size();
                    pre.erase(pre.begin() + pos);
                    ref.erase(ref.begin() + pos);
                }
                break;
            case 3: {
                const size_t first = rng() % (ref.size() + 1);
                // last runs from first to the size, so empty ranges and erasing everything both
                // occur.
                const size_t last = first + rng() % (ref.size() - first + 1);
                pre.erase(pre.begin() + first, pre.begin() + last);
                ref.erase(ref.begin() + first, ref.begin() + last);
                break;
            }
            case 4: {
                // Sizes 0 to 69 fall on both sides of the inline limit of 28.
                const size_t n = rng() % 70;
                pre.resize(n);
                ref.resize(n);
                break;
            }
            case 5:
                pre.push_back(value);
                ref.push_back(value);
                break;
            case 6:
                if (!ref.empty()) {
                    pre.pop_back();
                    ref.pop_back();
                }
                break;
            case 7: {
                // Copying out and back must change nothing, so ref is left alone.
                CScriptBase copy(pre);
                pre = copy;
                break;
            }
            case 8: {
                CScriptBase other(pre);
                pre.clear();
                // The contents return from the copy, and the cleared vector, with any buffer it
                // kept, is destroyed with other.
                pre.swap(other);
                break;
            }
            case 9:
                if (!ref.empty()) {
                    const size_t pos = rng() % ref.size();
                    pre[pos] = value;
                    ref[pos] = value;
                }
                break;
            case 10: {
                const size_t n = rng() % 5;
                const size_t pos = rng() % (ref.size() + 1);
                pre.insert(pre.begin() + pos, n, value);
                ref.insert(ref.begin() + pos, n, value);
                break;
            }
            }
            // Sizes must match first, since the comparison below reads ref.size() elements from
            // pre.
            ASSERT_EQ(pre.size(), ref.size());
            ASSERT_GE(pre.capacity(), pre.size());
            ASSERT_TRUE(std::equal(ref.begin(), ref.end(), pre.begin())) << "round " << round << " step " << step;
            ASSERT_EQ(pre.empty(), ref.empty());
            if (!ref.empty()) {
                ASSERT_EQ(pre.front(), ref.front());
                ASSERT_EQ(pre.back(), ref.back());
            }
        }
        // The serialized forms agree too.
        CDataStream ssPre(STREAM_NETWORK, PROTOCOL_VERSION), ssRef(STREAM_NETWORK, PROTOCOL_VERSION);
        ssPre << pre;
        ssRef << ref;
        ASSERT_EQ(ssPre.str(), ssRef.str());
        CScriptBase back;
        ssPre >> back;
        ASSERT_EQ(back, pre);
    }
}
