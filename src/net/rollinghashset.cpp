// The rolling set of recent hashes: placement in two buckets by one keyed hash,
// generations as in the rolling bloom filter.
#include "net/rollinghashset.h"

#include "base/random.h"
#include "types/hash.h"

#include <algorithm>
#include <cassert>

namespace {

/** The smallest power of two holding three generations at a load of about 0.6. */
unsigned int BucketsFor(unsigned int nEntriesPerGeneration)
{
    const uint64_t nWanted = (uint64_t(nEntriesPerGeneration) * 3 + 9) / 10;
    unsigned int nBuckets = 1;
    while (nBuckets < nWanted && nBuckets < CRollingHashSet::MAX_BUCKETS) nBuckets <<= 1;
    return nBuckets;
}

/** Whether a slot holds the tag (a free slot holds none). */
inline bool SlotHolds(uint32_t nSlot, uint32_t nTag) { return nSlot != 0 && (nSlot >> 2) == nTag; }

} // namespace

CRollingHashSet::CRollingHashSet(unsigned int nElements)
    : CRollingHashSet(nElements, BucketsFor((nElements + 1) / 2))
{
}

CRollingHashSet::CRollingHashSet(unsigned int nElements, unsigned int nBuckets)
    : nEntriesPerGeneration((nElements + 1) / 2), nBucketMask(nBuckets - 1)
{
    assert(nEntriesPerGeneration >= 1);
    assert(nBuckets >= 1 && nBuckets <= MAX_BUCKETS && (nBuckets & (nBuckets - 1)) == 0);
    reset();
}

CRollingHashSet::Position CRollingHashSet::Locate(const uint256& hash) const
{
    // Bits 0-16 and 17-33 choose the buckets (MAX_BUCKETS is 2^17), 34-63 are the tag.
    const uint64_t h = SipHashUint256(k0, k1, hash);
    return Position{static_cast<uint32_t>(h) & nBucketMask, static_cast<uint32_t>(h >> 17) & nBucketMask,
                    static_cast<uint32_t>(h >> 34)};
}

void CRollingHashSet::insert(const uint256& hash)
{
    if (vSlots.empty()) vSlots.assign(size_t(nBucketMask + 1) * SLOTS_PER_BUCKET, 0);
    Place(Locate(hash));
}

void CRollingHashSet::insert(const uint256* pHash, size_t nCount)
{
    if (nCount == 0) return;
    if (vSlots.empty()) vSlots.assign(size_t(nBucketMask + 1) * SLOTS_PER_BUCKET, 0);
    // Each key costs two cache misses that do not depend on each other or on
    // the keys before it: asked for in groups, they are waited for together.
    const size_t GROUP = 16;
    Position vPos[GROUP];
    for (size_t nStart = 0; nStart < nCount; nStart += GROUP) {
        const size_t nGroup = std::min(GROUP, nCount - nStart);
        for (size_t i = 0; i < nGroup; i++) {
            vPos[i] = Locate(pHash[nStart + i]);
            // A bucket's 64 bytes may lie across two cache lines: both ends.
            for (const uint32_t nBucket : {vPos[i].nBucket1, vPos[i].nBucket2}) {
                __builtin_prefetch(&vSlots[size_t(nBucket) * SLOTS_PER_BUCKET], 1);
                __builtin_prefetch(&vSlots[size_t(nBucket) * SLOTS_PER_BUCKET + SLOTS_PER_BUCKET - 1], 1);
            }
        }
        for (size_t i = 0; i < nGroup; i++) Place(vPos[i]);
    }
}

void CRollingHashSet::Place(const Position& pos)
{
    if (nEntriesThisGeneration == nEntriesPerGeneration) {
        nEntriesThisGeneration = 0;
        nGeneration = nGeneration == 3 ? 1 : nGeneration + 1;
        // Frees every slot last set by the generation now being reused.
        for (uint32_t& nSlot : vSlots) nSlot = (nSlot & 3) == nGeneration ? 0 : nSlot;
    }
    nEntriesThisGeneration++;

    uint32_t* const pBucket1 = &vSlots[size_t(pos.nBucket1) * SLOTS_PER_BUCKET];
    uint32_t* const pBucket2 = &vSlots[size_t(pos.nBucket2) * SLOTS_PER_BUCKET];
    const uint32_t nNew = (pos.nTag << 2) | nGeneration;
    unsigned int nFree1 = 0, nFree2 = 0;
    for (unsigned int i = 0; i < SLOTS_PER_BUCKET; i++) {
        if (SlotHolds(pBucket1[i], pos.nTag)) {
            pBucket1[i] = nNew;
            return;
        }
        if (SlotHolds(pBucket2[i], pos.nTag)) {
            pBucket2[i] = nNew;
            return;
        }
        nFree1 += pBucket1[i] == 0;
        nFree2 += pBucket2[i] == 0;
    }

    uint32_t* const pBucket = nFree1 >= nFree2 ? pBucket1 : pBucket2;
    if (nFree1 != 0 || nFree2 != 0) {
        *std::find(pBucket, pBucket + SLOTS_PER_BUCKET, 0u) = nNew;
        return;
    }
    // Both buckets full: the slot set the most generations ago gives way.
    uint32_t* pOldest = pBucket1;
    unsigned int nOldestAge = 0;
    for (uint32_t* p : {pBucket1, pBucket2}) {
        for (unsigned int i = 0; i < SLOTS_PER_BUCKET; i++) {
            const unsigned int nAge = (nGeneration + 3 - (p[i] & 3)) % 3;
            if (nAge > nOldestAge) {
                nOldestAge = nAge;
                pOldest = p + i;
            }
        }
    }
    *pOldest = nNew;
}

bool CRollingHashSet::contains(const uint256& hash) const
{
    if (vSlots.empty()) return false;
    const Position pos = Locate(hash);
    const uint32_t* const pBucket1 = &vSlots[size_t(pos.nBucket1) * SLOTS_PER_BUCKET];
    const uint32_t* const pBucket2 = &vSlots[size_t(pos.nBucket2) * SLOTS_PER_BUCKET];
    bool fFound = false;
    for (unsigned int i = 0; i < SLOTS_PER_BUCKET; i++) {
        fFound |= SlotHolds(pBucket1[i], pos.nTag);
        fFound |= SlotHolds(pBucket2[i], pos.nTag);
    }
    return fFound;
}

void CRollingHashSet::reset()
{
    const std::pair<uint64_t, uint64_t> salt = GetRandSalt();
    k0 = salt.first;
    k1 = salt.second;
    nEntriesThisGeneration = 0;
    nGeneration = 1;
    std::fill(vSlots.begin(), vSlots.end(), 0);
}
