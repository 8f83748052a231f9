// A map with a fixed maximum number of entries that, when an insertion makes
// it overflow, drops the entry with the lowest value.
#ifndef TAVRIN_BASE_LIMITEDMAP_H
#define TAVRIN_BASE_LIMITEDMAP_H

#include <cassert>
#include <cstddef>
#include <map>
#include <utility>

/**
 * Keeps a reverse index from value to entry so that the lowest value is found
 * at once. Among equal values, the entry that got its value first goes first.
 * Not thread-safe: the owner serialises every access.
 */
template <typename K, typename V>
class limitedmap
{
public:
    typedef K key_type;
    typedef V mapped_type;
    typedef std::pair<const key_type, mapped_type> value_type;
    typedef typename std::map<K, V>::const_iterator const_iterator;
    typedef typename std::map<K, V>::size_type size_type;

protected:
    std::map<K, V> mapByKey;
    std::multimap<V, typename std::map<K, V>::iterator> mapByValue;
    size_type nMaxEntries;

public:
    explicit limitedmap(size_type nMaxEntriesIn) : nMaxEntries(nMaxEntriesIn)
    {
        assert(nMaxEntries >= 1);
    }

    const_iterator begin() const { return mapByKey.begin(); }
    const_iterator end() const { return mapByKey.end(); }
    size_type size() const { return mapByKey.size(); }
    bool empty() const { return mapByKey.empty(); }
    const_iterator find(const key_type& k) const { return mapByKey.find(k); }
    /** The first entry whose key is not below k: the entry with key k if there
     *  is one, else where it would go (a hint for insert). */
    const_iterator lower_bound(const key_type& k) const { return mapByKey.lower_bound(k); }
    size_type count(const key_type& k) const { return mapByKey.count(k); }
    size_type max_size() const { return nMaxEntries; }

    /** Adds the entry unless its key is present; evicts the lowest value on overflow. */
    void insert(const value_type& x) { Added(mapByKey.insert(x)); }

    /** The same, where `hint` is lower_bound of the key: the search is spared. */
    void insert(const_iterator hint, const value_type& x)
    {
        const size_type nBefore = mapByKey.size();
        const typename std::map<K, V>::iterator it = mapByKey.insert(hint, x);
        Added(std::make_pair(it, mapByKey.size() != nBefore));
    }

    /** Removes the entry with that key; a missing key is no error. */
    void erase(const key_type& k)
    {
        auto itTarget = mapByKey.find(k);
        if (itTarget == mapByKey.end()) return;
        mapByValue.erase(FindIndexEntry(itTarget));
        mapByKey.erase(itTarget);
    }

    /** Changes the value of an existing entry; it counts as entered now. */
    void update(const_iterator itIn, const mapped_type& v)
    {
        // An empty erase turns the const position into a mutable one.
        typename std::map<K, V>::iterator itTarget = mapByKey.erase(itIn, itIn);
        mapByValue.erase(FindIndexEntry(itTarget));
        itTarget->second = v;
        IndexEntry(v, itTarget);
    }

private:
    /** Evicts on overflow and indexes the entry when the insertion took place. */
    void Added(std::pair<typename std::map<K, V>::iterator, bool> ret)
    {
        if (!ret.second) return;
        if (mapByKey.size() > nMaxEntries) {
            // The new entry is not indexed yet, so it is never the one evicted.
            assert(!mapByValue.empty());
            auto lowest = mapByValue.begin();
            mapByKey.erase(lowest->second);
            mapByValue.erase(lowest);
        }
        IndexEntry(ret.first->second, ret.first);
    }

    /** Enters the entry into the reverse index after every equal value. The
     *  end is tried first: the values (request times) mostly grow, and there
     *  the insertion costs no search. */
    void IndexEntry(const mapped_type& v, typename std::map<K, V>::iterator itTarget)
    {
        mapByValue.emplace_hint(mapByValue.end(), v, itTarget);
    }

    typename std::multimap<V, typename std::map<K, V>::iterator>::iterator
    FindIndexEntry(typename std::map<K, V>::iterator itTarget)
    {
        auto range = mapByValue.equal_range(itTarget->second);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == itTarget) return it;
        }
        // The two maps disagree: the invariant is broken.
        assert(false);
        return mapByValue.end();
    }
};

#endif // TAVRIN_BASE_LIMITEDMAP_H
