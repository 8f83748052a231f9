// The flat set of hashes: linear probing over a byte table beside the keys.
#include "net/hashset.h"

#include "base/random.h"
#include "types/hash.h"

#include <algorithm>
#include <utility>

namespace {

const size_t MIN_SLOTS = 16;

inline uint8_t ControlOf(uint64_t nHash) { return static_cast<uint8_t>(0x80 | (nHash >> 57)); }

} // namespace

CSaltedHashSet::CSaltedHashSet() : nSize(0), nErased(0)
{
    const std::pair<uint64_t, uint64_t> salt = GetRandSalt();
    k0 = salt.first;
    k1 = salt.second;
}

size_t CSaltedHashSet::Find(const uint256& hash, uint64_t nHash) const
{
    const size_t nMask = vControl.size() - 1;
    const uint8_t nControl = ControlOf(nHash);
    // Fewer than 7/8 of the slots are taken, so a free one ends every run.
    for (size_t i = nHash & nMask;; i = (i + 1) & nMask) {
        if (vControl[i] == FREE) return vControl.size();
        if (vControl[i] == nControl && vKeys[i] == hash) return i;
    }
}

void CSaltedHashSet::Place(const uint256& hash, uint64_t nHash)
{
    const size_t nMask = vControl.size() - 1;
    size_t i = nHash & nMask;
    while (vControl[i] & HELD) i = (i + 1) & nMask;
    if (vControl[i] == ERASED) nErased--;
    vControl[i] = ControlOf(nHash);
    vKeys[i] = hash;
    nSize++;
}

void CSaltedHashSet::Rebuild(size_t nSlots)
{
    std::vector<uint8_t> vOldControl(nSlots, FREE);
    std::vector<uint256> vOldKeys(nSlots);
    vOldControl.swap(vControl);
    vOldKeys.swap(vKeys);
    nSize = 0;
    nErased = 0;
    for (size_t i = 0; i < vOldControl.size(); i++) {
        if (vOldControl[i] & HELD) Place(vOldKeys[i], SipHashUint256(k0, k1, vOldKeys[i]));
    }
}

bool CSaltedHashSet::insert(const uint256& hash)
{
    const uint64_t nHash = SipHashUint256(k0, k1, hash);
    if (!vControl.empty() && Find(hash, nHash) != vControl.size()) return false;
    // The new key may take a free slot: keep at least one slot in eight free.
    if ((nSize + nErased + 1) * 8 > vControl.size() * 7) {
        // Double only when the held keys alone fill 13/16 of the table: below
        // that, a rebuild at its size clears the erased slots and leaves a
        // sixteenth of it or more for inserts before the next rebuild.
        const size_t nSlots = (nSize + 1) * 16 > vControl.size() * 13 ? std::max(MIN_SLOTS, vControl.size() * 2) : vControl.size();
        Rebuild(nSlots);
    }
    Place(hash, nHash);
    return true;
}

void CSaltedHashSet::ShrinkIfSparse()
{
    // Below an eighth held, half the slots still leave the table at most a
    // quarter full, far from where an insert doubles it again.
    if (vControl.size() > MIN_SLOTS && nSize * 8 < vControl.size()) Rebuild(vControl.size() / 2);
}

size_t CSaltedHashSet::erase(const uint256& hash)
{
    if (nSize == 0) return 0;
    const size_t i = Find(hash, SipHashUint256(k0, k1, hash));
    if (i == vControl.size()) return 0;
    const size_t nMask = vControl.size() - 1;
    nSize--;
    if (vControl[(i + 1) & nMask] != FREE) {
        vControl[i] = ERASED;
        nErased++;
    } else {
        // A slot before a free one ends no run: it is free again, and so are
        // the erased slots right before it.
        vControl[i] = FREE;
        for (size_t j = (i + nMask) & nMask; vControl[j] == ERASED; j = (j + nMask) & nMask) {
            vControl[j] = FREE;
            nErased--;
        }
    }
    ShrinkIfSparse();
    return 1;
}

size_t CSaltedHashSet::count(const uint256& hash) const
{
    if (nSize == 0) return 0;
    return Find(hash, SipHashUint256(k0, k1, hash)) != vControl.size() ? 1 : 0;
}

void CSaltedHashSet::clear()
{
    std::fill(vControl.begin(), vControl.end(), FREE);
    nSize = 0;
    nErased = 0;
}
