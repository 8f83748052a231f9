/*
 * Keeps a randomised book of peer addresses in two tables of buckets: new for addresses merely
 * heard of, tried for those that have worked. Entries live in mapInfo under an id, while the
 * tables, vRandom and mapIdByAddr refer to them by that id and must change in step. Add_ places an
 * address in new, Good_ moves it to tried through MakeTried, and an occupant evicted there goes
 * back to new. The slot choices depend on nBucketKey, so a changed key would invalidate existing
 * placements. The helpers and the methods ending in an underscore take no lock, so cs_addrman must
 * already be held.
 */
#include "net/addrman.h"

#include "base/random.h"
#include "base/version.h"
#include "net/timedata.h"
#include "types/crypto/common.h"
#include "types/hash.h"

#include <algorithm>
#include <cmath>
#include <ios>

namespace {

/** The first 8 bytes of a digest as a little-endian number. */
uint64_t Cheap(const uint256& hash)
{
    return ReadLE64(hash.begin());
}

} // namespace

// The second hash sees only the key, the address group and a remainder. One group can therefore
// reach at most ADDRMAN_TRIED_BUCKETS_PER_GROUP buckets, however many addresses it has.
int CAddrInfo::GetTriedBucket(const uint256& nKey) const
{
    const uint64_t hash1 = Cheap((CHashWriter(STREAM_HASH, 0) << nKey << GetKey()).GetHash());
    const uint64_t hash2 = Cheap((CHashWriter(STREAM_HASH, 0) << nKey << GetGroup() << (hash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP)).GetHash());
    return static_cast<int>(hash2 % ADDRMAN_TRIED_BUCKET_COUNT);
}

// Here the limit is on the source group: the address affects only the remainder, so whatever one
// source group announces falls into at most ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP buckets. An
// address heard from several groups can land in several buckets, which is how it gains more than
// one reference.
int CAddrInfo::GetNewBucket(const uint256& nKey, const CNetAddr& src) const
{
    const std::vector<unsigned char> vchSourceGroupKey = src.GetGroup();
    const uint64_t hash1 = Cheap((CHashWriter(STREAM_HASH, 0) << nKey << GetGroup() << vchSourceGroupKey).GetHash());
    const uint64_t hash2 = Cheap((CHashWriter(STREAM_HASH, 0) << nKey << vchSourceGroupKey
                                  << (hash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP)).GetHash());
    return static_cast<int>(hash2 % ADDRMAN_NEW_BUCKET_COUNT);
}

// An entry has exactly one possible slot in a given bucket, which lets Good_ and MakeTried test a
// single position per bucket. The table letter is hashed so that equal bucket numbers in the two
// tables give unrelated positions.
int CAddrInfo::GetBucketPosition(const uint256& nKey, bool fNew, int nBucket) const
{
    const unsigned char chTable = fNew ? 'N' : 'K';
    const int32_t nBucket32 = nBucket;
    const uint64_t hash1 = Cheap((CHashWriter(STREAM_HASH, 0) << nKey << chTable << nBucket32 << GetKey()).GetHash());
    return static_cast<int>(hash1 % ADDRMAN_BUCKET_SIZE);
}

bool CAddrInfo::IsTerrible(int64_t nNow) const
{
    // This test must come first: an address tried within the last minute is spared whatever the
    // later tests would say, so it is not dropped while the outcome may still be open.
    if (nLastTryTime && nLastTryTime >= nNow - 60) return false;
    // A missing time, or one more than ten minutes ahead of the clock, cannot be used to judge
    // age, so the entry counts as terrible.
    if (nTime == 0 || static_cast<int64_t>(nTime) > nNow + 10 * 60) return true;
    if (nNow - static_cast<int64_t>(nTime) > ADDRMAN_HORIZON_DAYS * 24 * 60 * 60) return true;
    if (nLastSuccessTime == 0 && nTries >= ADDRMAN_RETRIES) return true;
    if (nNow - nLastSuccessTime > ADDRMAN_MIN_FAIL_DAYS * 24 * 60 * 60 && nTries >= ADDRMAN_MAX_FAILURES) return true;
    return false;
}

bool CAddrInfo::IsTerrible() const
{
    return IsTerrible(GetAdjustedTime());
}

double CAddrInfo::GetChance(int64_t nNow) const
{
    // The clamp covers a clock that went backwards. An entry with three tries, the last an hour
    // ago, gets 0.66^3, about 0.29; from eight tries on the factor stays near 0.036, so it never
    // reaches zero. A try in the last ten minutes divides the result by 100.
    const int64_t nSinceLastTry = std::max<int64_t>(nNow - nLastTryTime, 0);
    double fChance = nSinceLastTry < 60 * 10 ? 0.01 : 1.0;
    fChance *= std::pow(0.66, std::min(nTries, 8));
    return fChance;
}

double CAddrInfo::GetChance() const
{
    return GetChance(GetAdjustedTime());
}

CAddrMan::CAddrMan()
{
    Clear();
}

void CAddrMan::Clear()
{
    LOCK(cs_addrman);
    vRandom.clear();
    mapInfo.clear();
    mapIdByAddr.clear();
    nBucketKey = GetRandHash();
    // Ids start at 0, so -1 can mark a free slot.
    for (auto& bucket : vvNew) std::fill(std::begin(bucket), std::end(bucket), -1);
    for (auto& bucket : vvTried) std::fill(std::begin(bucket), std::end(bucket), -1);
    nNextId = 0;
    nTried = 0;
    nNew = 0;
    nLastGoodTime = 1;
}

size_t CAddrMan::size() const
{
    LOCK(cs_addrman);
    return vRandom.size();
}

int CAddrMan::RandomInt(int nMax)
{
    return GetRandInt(nMax);
}

void CAddrMan::ThrowCorrupt(const char* strWhat)
{
    throw std::ios_base::failure(strWhat);
}

// The lookup ignores the port. Callers given a CService must compare the whole of it with the
// entry found before they change anything.
CAddrInfo* CAddrMan::Find(const CNetAddr& addr, int* pnId)
{
    const auto it = mapIdByAddr.find(addr);
    if (it == mapIdByAddr.end()) return nullptr;
    if (pnId) *pnId = it->second;
    const auto it2 = mapInfo.find(it->second);
    assert(it2 != mapInfo.end());
    return &it2->second;
}

// Leaves nNew and both tables alone. The caller has to count the entry and then either place it or
// Delete it, as Add_ does.
CAddrInfo* CAddrMan::Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId)
{
    const int nId = nNextId++;
    CAddrInfo& info = mapInfo[nId] = CAddrInfo(addr, addrSource);
    mapIdByAddr[addr] = nId;
    info.nRandomIndex = static_cast<int>(vRandom.size());
    vRandom.push_back(nId);
    if (pnId) *pnId = nId;
    return &info;
}

// Keeps the rule that vRandom[info.nRandomIndex] is the entry's own id, so both back references
// change along with the two positions.
void CAddrMan::SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2)
{
    if (nRndPos1 == nRndPos2) return;
    assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());
    const int nId1 = vRandom[nRndPos1];
    const int nId2 = vRandom[nRndPos2];
    assert(mapInfo.count(nId1) == 1 && mapInfo.count(nId2) == 1);
    mapInfo[nId1].nRandomIndex = static_cast<int>(nRndPos2);
    mapInfo[nId2].nRandomIndex = static_cast<int>(nRndPos1);
    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

void CAddrMan::Delete(int nId)
{
    assert(mapInfo.count(nId) != 0);
    CAddrInfo& info = mapInfo[nId];
    assert(!info.fInTried);
    assert(info.nRefCount == 0);
    // Swapping with the last element makes removal cheap and moves only one other entry. Deleting
    // id 4 from {4, 7, 9} leaves {9, 7}, and the index of 9 becomes 0.
    SwapRandom(static_cast<unsigned int>(info.nRandomIndex), static_cast<unsigned int>(vRandom.size() - 1));
    vRandom.pop_back();
    // This has to precede the erase from mapInfo, since info refers to the element destroyed
    // there.
    mapIdByAddr.erase(info);
    mapInfo.erase(nId);
    nNew--;
}

// Frees one slot and deletes its entry if that was the last reference. A reference or pointer to
// that entry must not be used afterwards.
void CAddrMan::ClearNew(int nUBucket, int nUBucketPos)
{
    const int nIdDelete = vvNew[nUBucket][nUBucketPos];
    if (nIdDelete == -1) return;
    assert(mapInfo.count(nIdDelete) != 0);
    CAddrInfo& infoDelete = mapInfo[nIdDelete];
    assert(infoDelete.nRefCount > 0);
    infoDelete.nRefCount--;
    vvNew[nUBucket][nUBucketPos] = -1;
    if (infoDelete.nRefCount == 0) Delete(nIdDelete);
}

void CAddrMan::MakeTried(CAddrInfo& info, int nId)
{
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        const int pos = info.GetBucketPosition(nBucketKey, true, bucket);
        if (vvNew[bucket][pos] == nId) {
            vvNew[bucket][pos] = -1;
            info.nRefCount--;
        }
    }
    // nNew counts entries, not references, so it drops by one however many slots were cleared
    // above.
    nNew--;
    assert(info.nRefCount == 0);

    const int nKBucket = info.GetTriedBucket(nBucketKey);
    const int nKBucketPos = info.GetBucketPosition(nBucketKey, false, nKBucket);
    if (vvTried[nKBucket][nKBucketPos] != -1) {
        // The slot is taken: its occupant goes back to its own new bucket.
        const int nIdEvict = vvTried[nKBucket][nKBucketPos];
        assert(mapInfo.count(nIdEvict) == 1);
        CAddrInfo& infoOld = mapInfo[nIdEvict];
        infoOld.fInTried = false;
        vvTried[nKBucket][nKBucketPos] = -1;
        nTried--;
        const int nUBucket = infoOld.GetNewBucket(nBucketKey);
        const int nUBucketPos = infoOld.GetBucketPosition(nBucketKey, true, nUBucket);
        // The target slot may hold a third entry, which loses this reference and perhaps its place
        // in the book. It cannot be the entry being promoted, whose new references are already
        // gone. Starting from 10 new and 5 tried, an eviction ends at 10 and 5 again, or at 9 and
        // 5 if the third entry is deleted.
        ClearNew(nUBucket, nUBucketPos);
        assert(vvNew[nUBucket][nUBucketPos] == -1);
        infoOld.nRefCount = 1;
        vvNew[nUBucket][nUBucketPos] = nIdEvict;
        nNew++;
    }
    assert(vvTried[nKBucket][nKBucketPos] == -1);
    vvTried[nKBucket][nKBucketPos] = nId;
    nTried++;
    info.fInTried = true;
}

bool CAddrMan::Add(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    LOCK(cs_addrman);
    const bool fRet = Add_(addr, source, nTimePenalty);
    if (fRet) {
        LogPrint("addrman", "Added %s from %s: %i tried, %i new\n", addr.ToStringIPPort(), source.ToString(), nTried, nNew);
    }
    return fRet;
}

bool CAddrMan::Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty)
{
    LOCK(cs_addrman);
    int nAdd = 0;
    for (const CAddress& addr : vAddr) {
        if (Add_(addr, source, nTimePenalty)) nAdd++;
    }
    if (nAdd) {
        LogPrint("addrman", "Added %i addresses from %s: %i tried, %i new\n", nAdd, source.ToString(), nTried, nNew);
    }
    return nAdd > 0;
}

bool CAddrMan::Add_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    if (!addr.IsRoutable()) return false;

    bool fNew = false;
    int nId = -1;
    CAddrInfo* pinfo = Find(addr, &nId);

    // A peer announcing itself is believed at its word.
    if (static_cast<const CNetAddr&>(addr) == source) nTimePenalty = 0;

    const int64_t nAddrTime = addr.nTime;
    if (pinfo) {
        if (nAddrTime != 0) {
            // A recently seen address is refreshed in steps of an hour, others in steps of a day.
            // For a report 30 minutes old with a penalty of 7200 seconds, the stored time must be
            // more than three hours older than the reported one to be replaced.
            const bool fCurrentlyOnline = GetAdjustedTime() - nAddrTime < 24 * 60 * 60;
            const int64_t nUpdateInterval = fCurrentlyOnline ? 60 * 60 : 24 * 60 * 60;
            if (pinfo->nTime == 0 || static_cast<int64_t>(pinfo->nTime) < nAddrTime - nUpdateInterval - nTimePenalty) {
                pinfo->nTime = static_cast<unsigned int>(std::max<int64_t>(0, nAddrTime - nTimePenalty));
            }
        }
        pinfo->nServices = static_cast<ServiceFlags>(pinfo->nServices | addr.nServices);

        if (nAddrTime == 0) return false;
        // A refresh without a penalty has just made the two times equal, so the call ends here.
        // With a penalty the stored time stays behind the report, and the entry can go on to seek
        // another reference.
        if (pinfo->nTime != 0 && nAddrTime <= static_cast<int64_t>(pinfo->nTime)) return false;
        // An entry in tried must hold no new slots; CheckInvariants asserts this.
        if (pinfo->fInTried) return false;
        if (pinfo->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return false;
        // Each further reference is twice as hard to gain.
        if (pinfo->nRefCount > 0 && RandomInt(1 << pinfo->nRefCount) != 0) return false;
    } else {
        pinfo = Create(addr, source, &nId);
        pinfo->nTime = static_cast<unsigned int>(std::max<int64_t>(0, static_cast<int64_t>(pinfo->nTime) - nTimePenalty));
        nNew++;
        fNew = true;
    }

    const int nUBucket = pinfo->GetNewBucket(nBucketKey, source);
    const int nUBucketPos = pinfo->GetBucketPosition(nBucketKey, true, nUBucket);
    // If the id already sits in this slot there is nothing to do, and counting it again would put
    // nRefCount out of step with the table.
    if (vvNew[nUBucket][nUBucketPos] != nId) {
        bool fInsert = vvNew[nUBucket][nUBucketPos] == -1;
        if (!fInsert) {
            const CAddrInfo& infoExisting = mapInfo[vvNew[nUBucket][nUBucketPos]];
            // The occupant yields if it is terrible, or if it has other references while the
            // newcomer has none. In the second case no address is lost from the book.
            if (infoExisting.IsTerrible() || (infoExisting.nRefCount > 1 && pinfo->nRefCount == 0)) fInsert = true;
        }
        if (fInsert) {
            ClearNew(nUBucket, nUBucketPos);
            pinfo->nRefCount++;
            vvNew[nUBucket][nUBucketPos] = nId;
        } else if (pinfo->nRefCount == 0) {
            // An entry without a slot could never be reached through the tables, so a newcomer
            // that found no place is removed again. An entry with other references stays.
            Delete(nId);
        }
    }
    return fNew;
}

void CAddrMan::Good_(const CService& addr, int64_t nTime)
{
    // Set before the lookup, so a success with an unknown address also counts; Attempt_ compares
    // against this time.
    nLastGoodTime = nTime;

    int nId = -1;
    CAddrInfo* pinfo = Find(addr, &nId);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    CAddrInfo& info = *pinfo;

    info.nLastSuccessTime = nTime;
    info.nLastTryTime = nTime;
    info.nTries = 0;
    if (info.fInTried) return;

    // Find a new bucket that holds it, starting at a random one.
    const int nRnd = RandomInt(ADDRMAN_NEW_BUCKET_COUNT);
    int nUBucket = -1;
    // The scan wraps round and visits each bucket at most once. Any one reference is enough,
    // because MakeTried finds and clears them all.
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        const int nB = (n + nRnd) % ADDRMAN_NEW_BUCKET_COUNT;
        const int nBpos = info.GetBucketPosition(nBucketKey, true, nB);
        if (vvNew[nB][nBpos] == nId) {
            nUBucket = nB;
            break;
        }
    }
    if (nUBucket == -1) return;

    LogPrint("addrman", "Moving %s to tried\n", addr.ToString());
    MakeTried(info, nId);
}

void CAddrMan::Attempt_(const CService& addr, bool fCountFailure, int64_t nTime)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    pinfo->nLastTryTime = nTime;
    // An entry gains at most one counted failure between successes anywhere in the book. With
    // nLastGoodTime at 400 and a counted try at 300, an attempt at 500 counts; the next does not
    // until nLastGoodTime exceeds 500. A lost local connection therefore does not wear down every
    // address.
    if (fCountFailure && pinfo->nCountedTryTime < nLastGoodTime) {
        pinfo->nTries++;
        pinfo->nCountedTryTime = nTime;
    }
}

void CAddrMan::Connected_(const CService& addr, int64_t nTime)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    // The stored time moves only once it lags by more than the interval, so frequent calls for one
    // peer mostly change nothing.
    if (nTime - static_cast<int64_t>(pinfo->nTime) > ADDRMAN_CONNECTED_INTERVAL) {
        pinfo->nTime = static_cast<unsigned int>(nTime);
    }
}

void CAddrMan::SetServices_(const CService& addr, ServiceFlags nServices)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    // Replaces the flags outright, whereas Add_ only ever adds to them.
    pinfo->nServices = nServices;
}

void CAddrMan::GetAddr_(std::vector<CAddress>& vAddr)
{
    if (vRandom.empty()) return;
    // The division rounds down, so a very small book may give out nothing. Addresses already in
    // vAddr count towards this limit.
    const size_t nNodes = std::min<size_t>(ADDRMAN_GETADDR_MAX_PCT * vRandom.size() / 100, ADDRMAN_GETADDR_MAX);

    // A partial Fisher-Yates shuffle of vRandom that stays in place.
    for (size_t n = 0; n < vRandom.size() && vAddr.size() < nNodes; n++) {
        // Positions before n are already drawn, so the pick comes from the rest: with 10 ids and n
        // at 3, RandomInt(7) yields 0 to 6 and thus positions 3 to 9. Terrible entries use up a
        // draw without being added.
        const int nRndPos = static_cast<int>(n) + RandomInt(static_cast<int>(vRandom.size() - n));
        SwapRandom(static_cast<unsigned int>(n), static_cast<unsigned int>(nRndPos));
        assert(mapInfo.count(vRandom[n]) == 1);
        const CAddrInfo& ai = mapInfo[vRandom[n]];
        if (!ai.IsTerrible()) vAddr.push_back(ai);
    }
}

// Places an entry in the slot computed from the current nBucketKey and refuses it if that slot is
// taken, evicting nobody. nTried is not changed here, so the caller must keep that count itself,
// leaving out refused entries.
bool CAddrMan::LoadTried(const CAddrInfo& info)
{
    const int nKBucket = info.GetTriedBucket(nBucketKey);
    const int nKBucketPos = info.GetBucketPosition(nBucketKey, false, nKBucket);
    if (vvTried[nKBucket][nKBucketPos] != -1) return false;
    const int nId = nNextId++;
    CAddrInfo& stored = mapInfo[nId] = info;
    stored.nRandomIndex = static_cast<int>(vRandom.size());
    stored.fInTried = true;
    vRandom.push_back(nId);
    mapIdByAddr[info] = nId;
    vvTried[nKBucket][nKBucketPos] = nId;
    return true;
}

// Removes entries that ended up in neither table. The ids are collected first because Delete
// erases from mapInfo, which would invalidate the running iteration. Delete also lowers nNew, so
// these entries must already be included in that count.
int CAddrMan::DropUnplaced()
{
    std::vector<int> vDrop;
    for (const auto& entry : mapInfo) {
        if (!entry.second.fInTried && entry.second.nRefCount == 0) vDrop.push_back(entry.first);
    }
    for (int nId : vDrop) Delete(nId);
    return static_cast<int>(vDrop.size());
}

void CAddrMan::CheckInvariants() const
{
    LOCK(cs_addrman);
    // The references are counted afresh from the tables and then compared with what each entry and
    // the totals claim. Whether an id sits in the slot its hash would choose is not checked.
    std::map<int, int> mapNewRefs;
    std::set<int> setTried;
    for (const auto& bucket : vvTried) {
        for (int nId : bucket) {
            if (nId == -1) continue;
            assert(mapInfo.count(nId) == 1);
            // The insertion fails on a repeated id, as an entry may occupy only one tried slot.
            assert(setTried.insert(nId).second);
        }
    }
    for (const auto& bucket : vvNew) {
        for (int nId : bucket) {
            if (nId == -1) continue;
            assert(mapInfo.count(nId) == 1);
            mapNewRefs[nId]++;
        }
    }
    int nCountNew = 0, nCountTried = 0;
    // Equal sizes, together with the per-entry checks below, rule out stale ids in vRandom and
    // stale addresses in mapIdByAddr.
    assert(vRandom.size() == mapInfo.size());
    assert(mapIdByAddr.size() == mapInfo.size());
    for (const auto& entry : mapInfo) {
        const int nId = entry.first;
        const CAddrInfo& info = entry.second;
        assert(nId < nNextId);
        const auto itRefs = mapNewRefs.find(nId);
        const int nRefs = itRefs == mapNewRefs.end() ? 0 : itRefs->second;
        if (info.fInTried) {
            nCountTried++;
            assert(setTried.count(nId) == 1 && nRefs == 0 && info.nRefCount == 0);
        } else {
            nCountNew++;
            assert(setTried.count(nId) == 0);
            // An entry outside tried needs at least one new slot, so this fails if DropUnplaced
            // still has something to remove.
            assert(nRefs >= 1 && nRefs <= ADDRMAN_NEW_BUCKETS_PER_ADDRESS && info.nRefCount == nRefs);
        }
        assert(info.nRandomIndex >= 0 && static_cast<size_t>(info.nRandomIndex) < vRandom.size());
        assert(vRandom[info.nRandomIndex] == nId);
        const auto itAddr = mapIdByAddr.find(info);
        assert(itAddr != mapIdByAddr.end() && itAddr->second == nId);
    }
    assert(static_cast<int>(setTried.size()) == nCountTried);
    assert(nCountNew == nNew && nCountTried == nTried);
}
