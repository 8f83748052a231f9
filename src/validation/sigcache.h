// The signature cache: a fixed-size set of salted digests of signature checks
// that passed, so that a signature verified when its transaction entered the
// memory pool is not verified again when the block carrying it is connected.
// A cuckoo hash set with eight candidate slots per entry, lazy deletion
// through per-slot collectable bits and two generations (epochs) of entries.
//
// Any number of threads may look up and insert at once: look-ups share a
// reader/writer lock (a hit marks its slot with an atomic byte operation),
// insertions take it exclusively. Setup must run before the first look-up
// and while no other thread uses the cache.
#ifndef TAVRIN_VALIDATION_SIGCACHE_H
#define TAVRIN_VALIDATION_SIGCACHE_H

#include "script/interpreter.h"
#include "types/uint256.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

class CPubKey;

/** Default of "-maxsigcachesize", in MiB. */
static const int64_t DEFAULT_MAX_SIG_CACHE_SIZE = 32;
/** Larger values of "-maxsigcachesize" count as this many MiB. */
static const int64_t MAX_MAX_SIG_CACHE_SIZE = 16384;

/** The shape of a cache for a requested size; computed without allocating. */
struct CSignatureCacheSizing {
    uint64_t nBytesRequested = 0; //!< the request after clamping, in bytes
    uint32_t nSize = 0;           //!< slots: the requested count rounded down to a power of two
    uint8_t nDepthLimit = 0;      //!< the most displacement rounds of one insertion
    uint32_t nEpochSize = 0;      //!< live current-epoch entries that start a new epoch

    /** "Using <used> MiB out of <requested> requested for signature cache,
     *  able to store <slots> elements\n". */
    std::string LogLine() const;
};

/** The sizing of a cache of nMaxMiB MiB (negative counts as 0, values above
 *  MAX_MAX_SIG_CACHE_SIZE as that). */
CSignatureCacheSizing ComputeSignatureCacheSizing(int64_t nMaxMiB);

class CSignatureCache
{
public:
    /** A fresh random salt and no slots. */
    CSignatureCache();
    CSignatureCache(const CSignatureCache&) = delete;
    CSignatureCache& operator=(const CSignatureCache&) = delete;

    /** Allocates the slots of the sizing, all empty. Not thread-safe. */
    void Setup(const CSignatureCacheSizing& sizing);

    /** The salted digest that stands for one signature check. */
    uint256 ComputeEntry(const uint256& sighash, const std::vector<unsigned char>& vchSig, const CPubKey& pubkey) const;

    /** Whether the entry is held; a hit with fErase marks its slot collectable. */
    bool Get(const uint256& entry, bool fErase);

    /** Inserts the entry, or refreshes it when already held. */
    void Insert(const uint256& entry);

    /** Number of slots (0 before Setup). */
    uint32_t Size() const { return nSize; }

    /** Slots holding the entry, and how many of those are collectable; for
     *  checks of the table's state. Takes the shared lock. */
    void CountCopies(const uint256& entry, unsigned int& nCopies, unsigned int& nCollectable) const;

private:
    /** The eight candidate slots of an entry. */
    std::array<uint32_t, 8> Locations(const uint256& entry) const;
    bool IsCollectable(uint32_t slot) const;
    void SetCollectable(uint32_t slot);
    void ClearCollectable(uint32_t slot);
    /** Starts a new epoch when the countdown has run out and the current one is full. */
    void EpochCheck();

    unsigned char salt[32];
    mutable std::shared_mutex cs;
    /** The slots, zeroed by calloc: a large table's pages come straight from
     *  the system, so none is touched (nor resident) before its slot is. */
    std::unique_ptr<uint256[], void (*)(void*)> table{nullptr, std::free};
    uint32_t nSize = 0;
    uint32_t nHashMask = 0;
    std::unique_ptr<std::atomic<uint8_t>[]> collectable;
    std::vector<bool> epochFlags; //!< set: current epoch; guarded by the exclusive lock
    uint32_t nEpochSize = 0;
    uint32_t nEpochCountdown = 0;
    uint8_t nDepthLimit = 0;
};

/** The process-wide cache. */
extern CSignatureCache signatureCache;

/** Sizes signatureCache from "-maxsigcachesize" and logs the sizing. Start-up
 *  calls it once, before any script check. */
void InitSignatureCache();

/** A transaction checker that consults the signature cache before verifying;
 *  with fStore it adds the checks that pass, without it each hit uses up the
 *  cached entry. */
class CachingTransactionSignatureChecker : public TransactionSignatureChecker
{
private:
    bool store;

public:
    CachingTransactionSignatureChecker(const CTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn, bool storeIn,
                                       PrecomputedTransactionData& txdataIn)
        : TransactionSignatureChecker(txToIn, nInIn, amountIn, txdataIn), store(storeIn)
    {
    }

    bool VerifySignature(const std::vector<unsigned char>& vchSig, const CPubKey& vchPubKey, const uint256& sighash) const override;
};

#endif
