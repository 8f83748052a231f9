// The set of block-index entries changed since their database was last
// written. Adding is appending a pointer: an entry is added for nearly every
// block connected, and a hashed set paid a node and a scattered bucket for
// each. Repeats are dropped whenever the list has doubled since they last
// were, and before the set is read, so it never holds more than about twice
// its entries. Entries are never dereferenced here. Guarded by cs_main.
#ifndef TAVRIN_VALIDATION_DIRTYSET_H
#define TAVRIN_VALIDATION_DIRTYSET_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

template <typename Entry>
class CDirtySet
{
public:
    typedef typename std::vector<Entry*>::const_iterator const_iterator;

    void insert(Entry* pentry)
    {
        fDistinct = fDistinct && (vEntries.empty() || std::less<const Entry*>()(vEntries.back(), pentry));
        vEntries.push_back(pentry);
        if (vEntries.size() >= nDropRepeatsAt) DropRepeats();
    }
    /** 1 when pentry is in the set, else 0. */
    size_t count(const Entry* pentry) const
    {
        return std::find(vEntries.begin(), vEntries.end(), pentry) == vEntries.end() ? 0 : 1;
    }
    size_t size() const
    {
        DropRepeats();
        return vEntries.size();
    }
    bool empty() const { return vEntries.empty(); }
    void clear()
    {
        vEntries.clear();
        fDistinct = true;
        nDropRepeatsAt = MIN_DROP_REPEATS_AT;
    }
    /** Each entry once, ordered by address; either end may be asked first. */
    const_iterator begin() const
    {
        DropRepeats();
        return vEntries.begin();
    }
    const_iterator end() const
    {
        DropRepeats();
        return vEntries.end();
    }

private:
    static constexpr size_t MIN_DROP_REPEATS_AT = 1024;

    void DropRepeats() const
    {
        if (!fDistinct) {
            std::sort(vEntries.begin(), vEntries.end(), std::less<const Entry*>());
            vEntries.erase(std::unique(vEntries.begin(), vEntries.end()), vEntries.end());
            fDistinct = true;
        }
        nDropRepeatsAt = std::max(MIN_DROP_REPEATS_AT, 2 * vEntries.size());
    }

    mutable std::vector<Entry*> vEntries;
    mutable bool fDistinct = true; //!< no repeats and in address order
    mutable size_t nDropRepeatsAt = MIN_DROP_REPEATS_AT;
};

#endif
