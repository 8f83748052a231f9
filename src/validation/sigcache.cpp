/*
 * Remembers signatures that passed verification, so that checking the same one again costs a hash
 * and at most eight slot reads. Each check hashes its inputs into an entry and looks that up; on a
 * miss it verifies in full and may insert the entry. An entry can sit in any of eight slots
 * derived from its own bits, and inserts move others around to make room. Nothing is deleted:
 * slots are marked collectable, by lookups or by ageing in epochs, and overwritten later. Lookups
 * share the lock cs, while inserts and Setup hold it alone.
 */
#include "validation/sigcache.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/strformat.h"
#include "script/pubkey.h"
#include "types/crypto/common.h"
#include "types/crypto/sha256.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <type_traits>

CSignatureCache signatureCache;

std::string CSignatureCacheSizing::LogLine() const
{
    // The product needs 64 bits: 2^27 slots of 32 bytes are already 2^32 bytes.
    return strprintf("Using %zu MiB out of %zu requested for signature cache, able to store %zu elements\n",
                     static_cast<size_t>((uint64_t{nSize} * sizeof(uint256)) >> 20),
                     static_cast<size_t>(nBytesRequested >> 20), static_cast<size_t>(nSize));
}

// Rounds down to a power of two slots: 40 MiB asks for 1310720 entries, log2 gives 20, so 1048576
// slots (32 MiB) are used, with an epoch of 471859. Zero or a negative request still yields 2
// slots and an epoch of 1.
CSignatureCacheSizing ComputeSignatureCacheSizing(int64_t nMaxMiB)
{
    CSignatureCacheSizing sizing;
    sizing.nBytesRequested = static_cast<uint64_t>(std::min(std::max(nMaxMiB, int64_t{0}), MAX_MAX_SIG_CACHE_SIZE)) << 20;
    const uint64_t nRequested = std::max<uint64_t>(2, sizing.nBytesRequested / sizeof(uint256));
    sizing.nDepthLimit = static_cast<uint8_t>(std::floor(std::log2(static_cast<float>(nRequested))));
    sizing.nSize = uint32_t{1} << sizing.nDepthLimit;
    // 2^29 slots times 45 does not fit 32 bits.
    sizing.nEpochSize = static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t{sizing.nSize} * 45 / 100));
    return sizing;
}

CSignatureCache::CSignatureCache()
{
    GetRandBytes(salt, sizeof(salt));
}

void CSignatureCache::Setup(const CSignatureCacheSizing& sizing)
{
    std::unique_lock<std::shared_mutex> lock(cs);
    nSize = sizing.nSize;
    // Masking replaces a modulo only because nSize is a power of two.
    nHashMask = nSize - 1;
    nDepthLimit = sizing.nDepthLimit;
    // An all-zero uint256 is the empty value; the slots are all collectable.
    static_assert(sizeof(uint256) == 32 && std::is_trivially_copyable<uint256>::value, "uint256 is its bytes");
    table.reset(static_cast<uint256*>(std::calloc(nSize, sizeof(uint256))));
    if (!table) throw std::bad_alloc();
    const size_t nBytes = (static_cast<size_t>(nSize) + 7) / 8;
    collectable.reset(new std::atomic<uint8_t>[nBytes]);
    for (size_t i = 0; i < nBytes; i++) collectable[i].store(0xff, std::memory_order_relaxed);
    epochFlags.assign(nSize, false);
    nEpochSize = sizing.nEpochSize;
    nEpochCountdown = nEpochSize;
}

// Reads nothing but the salt filled by the constructor, so it runs without cs. The salt makes
// entries, and thus slots, differ between processes.
uint256 CSignatureCache::ComputeEntry(const uint256& sighash, const std::vector<unsigned char>& vchSig, const CPubKey& pubkey) const
{
    uint256 entry;
    CSHA256()
        .Write(salt, sizeof(salt))
        .Write(sighash.begin(), sighash.size())
        .Write(pubkey.begin(), pubkey.size())
        .Write(vchSig.data(), vchSig.size())
        .Finalize(entry.begin());
    return entry;
}

std::array<uint32_t, 8> CSignatureCache::Locations(const uint256& entry) const
{
    std::array<uint32_t, 8> locs;
    // Each 32-bit word of the entry gives one slot: with 1048576 slots, 0x12345678 becomes
    // 0x45678. Two words may give the same slot.
    for (int k = 0; k < 8; k++) locs[k] = ReadLE32(entry.begin() + 4 * k) & nHashMask;
    return locs;
}

bool CSignatureCache::IsCollectable(uint32_t slot) const
{
    // Slot 13 is bit 5 of byte 1.
    return (collectable[slot >> 3].load(std::memory_order_relaxed) >> (slot & 7)) & 1;
}

void CSignatureCache::SetCollectable(uint32_t slot)
{
    // Lookups under the shared lock may mark neighbouring slots at once, so the byte must change
    // atomically or a mark could be lost.
    collectable[slot >> 3].fetch_or(static_cast<uint8_t>(1u << (slot & 7)), std::memory_order_relaxed);
}

void CSignatureCache::ClearCollectable(uint32_t slot)
{
    collectable[slot >> 3].fetch_and(static_cast<uint8_t>(~(1u << (slot & 7))), std::memory_order_relaxed);
}

bool CSignatureCache::Get(const uint256& entry, bool fErase)
{
    std::shared_lock<std::shared_mutex> lock(cs);
    if (nSize == 0) return false;
    for (uint32_t slot : Locations(entry)) {
        if (table[slot] == entry) {
            // The entry stays in place and still matches until an insert overwrites it.
            if (fErase) SetCollectable(slot);
            return true;
        }
    }
    return false;
}

void CSignatureCache::EpochCheck()
{
    // Spreads the cost of the full scan below over many inserts.
    if (nEpochCountdown != 0) {
        --nEpochCountdown;
        return;
    }
    uint32_t nLive = 0;
    for (uint32_t slot = 0; slot < nSize; slot++) {
        if (epochFlags[slot] && !IsCollectable(slot)) nLive++;
    }
    if (nLive >= nEpochSize) {
        // The current epoch becomes the old one; the old one may be overwritten.
        for (uint32_t slot = 0; slot < nSize; slot++) {
            // Entries of the ending epoch survive one more; those already old become collectable.
            if (epochFlags[slot]) {
                epochFlags[slot] = false;
            } else {
                SetCollectable(slot);
            }
        }
        nEpochCountdown = nEpochSize;
    } else {
        // An insert adds at most one live entry, so the epoch cannot fill sooner than the
        // difference. With size 471859 and 460000 live, that is 11859, but the floor of a
        // sixteenth, 29491, wins: scans stay rare and an epoch may overrun slightly.
        nEpochCountdown = std::max<uint32_t>({1, nEpochSize / 16, nEpochSize - nLive});
    }
}

void CSignatureCache::Insert(const uint256& entry)
{
    std::unique_lock<std::shared_mutex> lock(cs);
    if (nSize == 0) return;
    EpochCheck();
    std::array<uint32_t, 8> locs = Locations(entry);
    for (uint32_t slot : locs) {
        if (table[slot] == entry) {
            // Inserting a known entry revives it, undoing an earlier mark, and moves it to the
            // current epoch.
            ClearCollectable(slot);
            epochFlags[slot] = true;
            return;
        }
    }
    uint256 hand = entry;
    bool fHandEpoch = true;
    uint32_t nLastVictim = 0;
    bool fHaveVictim = false;
    // Bounds the chain of moves to log2 of the table size, 20 rounds for 1048576 slots.
    for (uint8_t round = 0; round < nDepthLimit; round++) {
        for (uint32_t slot : locs) {
            if (IsCollectable(slot)) {
                table[slot] = hand;
                ClearCollectable(slot);
                epochFlags[slot] = fHandEpoch;
                return;
            }
        }
        // No free slot: displace the entry at the location after the one the
        // entry in hand was just taken from, so that chains of moves cycle
        // through all eight candidates.
        size_t nPos = 1;
        if (fHaveVictim) {
            const auto it = std::find(locs.begin(), locs.end(), nLastVictim);
            // Wraps around: an entry taken from its location 7 next displaces the one at location
            // 0.
            if (it != locs.end()) nPos = ((it - locs.begin()) + 1) & 7;
        }
        nLastVictim = locs[nPos];
        fHaveVictim = true;
        std::swap(table[nLastVictim], hand);
        // The epoch flag travels with its entry, so being moved does not make an old entry young.
        // The collectable bit needs no swap: this point is reached only when it is clear for all
        // eight slots.
        const bool fSlotEpoch = epochFlags[nLastVictim];
        epochFlags[nLastVictim] = fHandEpoch;
        fHandEpoch = fSlotEpoch;
        locs = Locations(hand);
    }
    // Out of rounds: the entry in hand is dropped.
}

// Scans the whole table, so it also finds copies outside the entry's eight locations.
void CSignatureCache::CountCopies(const uint256& entry, unsigned int& nCopies, unsigned int& nCollectable) const
{
    std::shared_lock<std::shared_mutex> lock(cs);
    nCopies = 0;
    nCollectable = 0;
    for (uint32_t slot = 0; slot < nSize; slot++) {
        if (table[slot] == entry) {
            nCopies++;
            if (IsCollectable(slot)) nCollectable++;
        }
    }
}

void InitSignatureCache()
{
    const CSignatureCacheSizing sizing = ComputeSignatureCacheSizing(GetArg("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE));
    signatureCache.Setup(sizing);
    LogPrintf("%s", sizing.LogLine());
}

bool CachingTransactionSignatureChecker::VerifySignature(const std::vector<unsigned char>& vchSig, const CPubKey& pubkey,
                                                         const uint256& sighash) const
{
    const uint256 entry = signatureCache.ComputeEntry(sighash, vchSig, pubkey);
    // Without store, a hit also gives up the slot for reuse.
    if (signatureCache.Get(entry, !store)) return true;
    if (!TransactionSignatureChecker::VerifySignature(vchSig, pubkey, sighash)) return false;
    // Only successes get here. No lock is held since the lookup, so two threads may verify the
    // same signature; the second insert then just refreshes the entry.
    if (store) signatureCache.Insert(entry);
    return true;
}
