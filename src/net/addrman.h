// The address book: every peer address the node has heard of, filed into keyed
// buckets of a "new" table (only heard of) and a "tried" table (a connection
// once succeeded), with its serialised form for "peers.dat". Every operation
// ending in an underscore expects cs_addrman to be held by the caller; the
// other public operations take it themselves. Any thread may call them.
#ifndef TAVRIN_NET_ADDRMAN_H
#define TAVRIN_NET_ADDRMAN_H

#include "base/logging.h"
#include "base/serialize.h"
#include "base/sync.h"
#include "net/netaddress.h"
#include "net/protocol.h"
#include "types/uint256.h"

#include <cassert>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

/** Tried buckets and the buckets one network group can reach there. */
static const int ADDRMAN_TRIED_BUCKET_COUNT = 256;
static const int ADDRMAN_TRIED_BUCKETS_PER_GROUP = 8;
/** New buckets and the buckets the addresses of one source group can reach. */
static const int ADDRMAN_NEW_BUCKET_COUNT = 1024;
static const int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 64;
/** Slots per bucket, new and tried. */
static const int ADDRMAN_BUCKET_SIZE = 64;
/** The most new-table slots one entry may occupy. */
static const int ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 8;
/** An entry whose last-seen time is older than this many days is terrible. */
static const int64_t ADDRMAN_HORIZON_DAYS = 30;
/** Failed attempts after which a never-successful entry is terrible. */
static const int ADDRMAN_RETRIES = 3;
/** Failed attempts after which an entry without success for ADDRMAN_MIN_FAIL_DAYS is terrible. */
static const int ADDRMAN_MAX_FAILURES = 10;
static const int64_t ADDRMAN_MIN_FAIL_DAYS = 7;
/** Share of the table GetAddr_ returns, in percent, and its most entries. */
static const int ADDRMAN_GETADDR_MAX_PCT = 23;
static const int ADDRMAN_GETADDR_MAX = 2500;
/** Connected_ refreshes a last-seen time only when it is older than this (seconds). */
static const int64_t ADDRMAN_CONNECTED_INTERVAL = 20 * 60;

/** One entry of the address book: an address record and what the book knows of it. */
class CAddrInfo : public CAddress
{
public:
    /** Last connection attempt; 0 = never. Not stored. */
    int64_t nLastTryTime{0};
    /** Last attempt that was counted as a failure. Not stored. */
    int64_t nCountedTryTime{0};
    /** The peer that first announced this entry. */
    CNetAddr addrSource;
    /** Last successful connection; 0 = never. */
    int64_t nLastSuccessTime{0};
    /** Attempts counted since the last success. */
    int32_t nTries{0};
    /** New-table slots that hold this entry. Not stored. */
    int32_t nRefCount{0};
    /** The entry lies in the tried table. Not stored. */
    bool fInTried{false};
    /** Position in CAddrMan::vRandom; -1 before it is placed. Not stored. */
    int32_t nRandomIndex{-1};

    CAddrInfo() = default;
    CAddrInfo(const CAddress& addrIn, const CNetAddr& addrSourceIn) : CAddress(addrIn), addrSource(addrSourceIn) {}

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(*static_cast<CAddress*>(this));
        READWRITE(addrSource);
        READWRITE(nLastSuccessTime);
        READWRITE(nTries);
    }

    /** The tried bucket of this address under `nKey`. */
    int GetTriedBucket(const uint256& nKey) const;
    /** The new bucket of this address when announced by `src`. */
    int GetNewBucket(const uint256& nKey, const CNetAddr& src) const;
    /** The new bucket by the entry's own source. */
    int GetNewBucket(const uint256& nKey) const { return GetNewBucket(nKey, addrSource); }
    /** The slot of this address (with its port) in bucket `nBucket` of the new or tried table. */
    int GetBucketPosition(const uint256& nKey, bool fNew, int nBucket) const;
    /** Whether the entry is not worth keeping or handing out at time `nNow`. */
    bool IsTerrible(int64_t nNow) const;
    bool IsTerrible() const;
    /** The relative chance of choosing this entry at time `nNow`. */
    double GetChance(int64_t nNow) const;
    double GetChance() const;
};

/** The address book. The connection manager owns the one instance. */
class CAddrMan
{
public:
    /** Guards everything below; held by every public operation without an underscore. */
    mutable CCriticalSection cs_addrman;

protected:
    /** The id the next new entry receives. */
    int nNextId;
    std::map<int, CAddrInfo> mapInfo;
    std::map<CNetAddr, int> mapIdByAddr;
    /** Every id once, in the order GetAddr_ leaves it. */
    std::vector<int> vRandom;
    int nTried;
    int vvTried[ADDRMAN_TRIED_BUCKET_COUNT][ADDRMAN_BUCKET_SIZE];
    int nNew;
    int vvNew[ADDRMAN_NEW_BUCKET_COUNT][ADDRMAN_BUCKET_SIZE];
    /** Time of the last Good_ call; starts at 1, above every fresh nCountedTryTime. */
    int64_t nLastGoodTime;

public:
    /** The secret key of every bucket hash; stored in "peers.dat". */
    uint256 nBucketKey;

    CAddrMan();
    virtual ~CAddrMan() = default;
    CAddrMan(const CAddrMan&) = delete;
    CAddrMan& operator=(const CAddrMan&) = delete;

    /** Empties both tables and draws a new key. */
    void Clear();

    /** Number of entries. */
    size_t size() const;

    /** Adds or refreshes one address heard from `source`, its time lowered by
     *  `nTimePenalty` seconds unless it announced itself. True when a new entry was made. */
    bool Add(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty = 0);
    /** The same for many addresses under one lock; true when any new entry was made. */
    bool Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty = 0);

    bool Add_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty);
    /** A connection to `addr` succeeded at `nTime`: the entry moves to the tried table. */
    void Good_(const CService& addr, int64_t nTime);
    /** A connection to `addr` was tried at `nTime`; with `fCountFailure` it may count as a failure. */
    void Attempt_(const CService& addr, bool fCountFailure, int64_t nTime);
    /** A connection to `addr` ended at `nTime`: refreshes the last-seen time. */
    void Connected_(const CService& addr, int64_t nTime);
    /** Replaces the service flags of `addr`'s entry. */
    void SetServices_(const CService& addr, ServiceFlags nServices);
    /** A random sample of good entries for a "getaddr" answer. */
    void GetAddr_(std::vector<CAddress>& vAddr);

    /** Asserts every invariant of the two tables; for checks after loading and in tests. */
    void CheckInvariants() const;

    template <typename Stream>
    void Serialize(Stream& s) const;
    template <typename Stream>
    void Unserialize(Stream& s);

protected:
    /** A uniform integer in [0, nMax); every draw of the book goes through it. */
    virtual int RandomInt(int nMax);

    CAddrInfo* Find(const CNetAddr& addr, int* pnId = nullptr);
    CAddrInfo* Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId = nullptr);
    void SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2);
    /** Removes an entry that is neither tried nor referenced. */
    void Delete(int nId);
    /** Frees a new-table slot, deleting its entry when that was its last reference. */
    void ClearNew(int nUBucket, int nUBucketPos);
    void MakeTried(CAddrInfo& info, int nId);

private:
    [[noreturn]] static void ThrowCorrupt(const char* strWhat);
    /** Places a tried entry read from a file; false when its slot is already taken. */
    bool LoadTried(const CAddrInfo& info);
    /** Deletes the new entries no bucket took after loading; returns how many. */
    int DropUnplaced();
};

template <typename Stream>
void CAddrMan::Serialize(Stream& s) const
{
    LOCK(cs_addrman);
    const unsigned char nVersion = 1;
    s << nVersion;
    s << static_cast<unsigned char>(32);
    s << nBucketKey;
    s << nNew;
    s << nTried;
    const int nUBuckets = ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30);
    s << nUBuckets;

    std::map<int, int> mapUnkIds;
    int nIds = 0;
    for (const auto& entry : mapInfo) {
        const CAddrInfo& info = entry.second;
        if (info.nRefCount) {
            assert(nIds != nNew);
            mapUnkIds[entry.first] = nIds++;
            s << info;
        }
    }
    assert(nIds == nNew);
    nIds = 0;
    for (const auto& entry : mapInfo) {
        const CAddrInfo& info = entry.second;
        if (info.fInTried) {
            assert(nIds != nTried);
            s << info;
            nIds++;
        }
    }
    assert(nIds == nTried);
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        int nSize = 0;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1) nSize++;
        }
        s << nSize;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1) s << mapUnkIds.at(vvNew[bucket][i]);
        }
    }
}

template <typename Stream>
void CAddrMan::Unserialize(Stream& s)
{
    LOCK(cs_addrman);
    Clear();

    unsigned char nVersion;
    s >> nVersion;
    unsigned char nKeySize;
    s >> nKeySize;
    if (nKeySize != 32) ThrowCorrupt("Incorrect keysize in addrman deserialization");
    s >> nBucketKey;
    int nReadNew, nReadTried, nUBuckets;
    s >> nReadNew;
    s >> nReadTried;
    s >> nUBuckets;
    if (nVersion != 0) nUBuckets ^= (1 << 30);

    if (nReadNew > ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) ThrowCorrupt("Corrupt CAddrMan serialization, nNew exceeds limit.");
    if (nReadTried > ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) ThrowCorrupt("Corrupt CAddrMan serialization, nTried exceeds limit.");
    // Negative counts and repeated addresses would break the tables' invariants.
    if (nReadNew < 0) ThrowCorrupt("Corrupt CAddrMan serialization, nNew negative.");
    if (nReadTried < 0) ThrowCorrupt("Corrupt CAddrMan serialization, nTried negative.");
    nNew = nReadNew;
    nTried = nReadTried;
    const bool fPlaceBySource = nVersion != 1 || nUBuckets != ADDRMAN_NEW_BUCKET_COUNT;

    for (int n = 0; n < nReadNew; n++) {
        CAddrInfo info;
        s >> info;
        if (mapIdByAddr.count(info)) ThrowCorrupt("Corrupt CAddrMan serialization, address listed twice.");
        info.nRandomIndex = static_cast<int>(vRandom.size());
        CAddrInfo& stored = mapInfo[n] = info;
        mapIdByAddr[info] = n;
        vRandom.push_back(n);
        if (fPlaceBySource) {
            const int nUBucket = stored.GetNewBucket(nBucketKey);
            const int nUBucketPos = stored.GetBucketPosition(nBucketKey, true, nUBucket);
            if (vvNew[nUBucket][nUBucketPos] == -1) {
                vvNew[nUBucket][nUBucketPos] = n;
                stored.nRefCount++;
            }
        }
    }
    nNextId = nReadNew;

    std::set<CNetAddr> setLostTried;
    int nLost = 0;
    for (int n = 0; n < nReadTried; n++) {
        CAddrInfo info;
        s >> info;
        if (mapIdByAddr.count(info) || !setLostTried.insert(info).second) {
            ThrowCorrupt("Corrupt CAddrMan serialization, address listed twice.");
        }
        if (LoadTried(info)) setLostTried.erase(info);
        else nLost++;
    }
    nTried -= nLost;

    for (int bucket = 0; bucket < nUBuckets; bucket++) {
        int nSize = 0;
        s >> nSize;
        for (int n = 0; n < nSize; n++) {
            int nIndex = 0;
            s >> nIndex;
            if (nIndex < 0 || nIndex >= nReadNew || fPlaceBySource) continue;
            CAddrInfo& info = mapInfo[nIndex];
            const int nUBucketPos = info.GetBucketPosition(nBucketKey, true, bucket);
            if (vvNew[bucket][nUBucketPos] == -1 && info.nRefCount < ADDRMAN_NEW_BUCKETS_PER_ADDRESS) {
                info.nRefCount++;
                vvNew[bucket][nUBucketPos] = nIndex;
            }
        }
    }

    const int nLostUnk = DropUnplaced();
    if (nLost + nLostUnk > 0) {
        LogPrint("addrman", "addrman lost %i new and %i tried addresses due to collisions\n", nLostUnk, nLost);
    }
}

#endif
