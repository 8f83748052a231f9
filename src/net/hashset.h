// CSaltedHashSet: an exact set of 32-byte hashes in one flat table, placed by
// a SipHash under keys of its own; it holds the hashes a peer was asked for.
// It has no lock: the owner serialises every use.
#ifndef TAVRIN_NET_HASHSET_H
#define TAVRIN_NET_HASHSET_H

#include "types/uint256.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/**
 * Open addressing with linear probing: a byte per slot says whether it is
 * free, freed by an erase, or holds a key, and then carries seven bits of the
 * key's SipHash, so that a search reads the keys themselves only where those
 * bits match. Before more than 7/8 of its slots are taken (held or freed by
 * an erase) the table is rebuilt: at its size, which frees the erased slots,
 * unless the held keys alone fill 13/16 of it, and only then at twice its
 * size. An erase that leaves under an eighth of the slots held halves it, so
 * that an emptied set gives its table back. A search for a key that is new
 * costs one keyed hash and, mostly, one cache line of the byte table: no
 * allocation per key, as a node-based set has. Peers cannot choose hashes
 * that crowd one run of slots, since they do not know the keys.
 */
class CSaltedHashSet
{
public:
    CSaltedHashSet();

    /** Adds the hash; false when it was held already. */
    bool insert(const uint256& hash);
    /** Removes the hash; how many were removed (0 or 1). */
    size_t erase(const uint256& hash);
    size_t count(const uint256& hash) const;
    size_t size() const { return nSize; }
    bool empty() const { return nSize == 0; }
    /** Forgets every hash and keeps the table. */
    void clear();

    /** The slots the table has now (0 before the first insert). */
    size_t GetSlotCount() const { return vControl.size(); }

private:
    static constexpr uint8_t FREE = 0;
    static constexpr uint8_t ERASED = 1;
    static constexpr uint8_t HELD = 0x80;

    /** The slot that holds the hash, or the table's size when none does. */
    size_t Find(const uint256& hash, uint64_t nHash) const;
    /** Rebuilds the table with nSlots slots (a power of two). */
    void Rebuild(size_t nSlots);
    /** Halves a table with under an eighth of its slots held. */
    void ShrinkIfSparse();
    /** Puts a hash known to be absent into its first free slot. */
    void Place(const uint256& hash, uint64_t nHash);

    uint64_t k0;
    uint64_t k1;
    size_t nSize;
    size_t nErased;
    /** Per slot: FREE, ERASED, or HELD with the top seven bits of the key's hash. */
    std::vector<uint8_t> vControl;
    std::vector<uint256> vKeys;
};

#endif // TAVRIN_NET_HASHSET_H
