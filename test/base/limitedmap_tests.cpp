// Bounded map: eviction of the lowest value, first in first out among equal
// values, update and erase, and a random run against a plain model.
#include "base/limitedmap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

template <typename K, typename V>
std::map<K, V> Contents(const limitedmap<K, V>& m)
{
    return std::map<K, V>(m.begin(), m.end());
}

} // namespace

TEST(LimitedMap, EvictsLowestValueFirstInFirstOut)
{
    limitedmap<std::string, int> m(3);
    m.insert({"a", 10});
    m.insert({"b", 20});
    m.insert({"c", 30});
    // The new entry stays even though its value is the lowest of all.
    m.insert({"d", 5});
    EXPECT_EQ(Contents(m), (std::map<std::string, int>{{"b", 20}, {"c", 30}, {"d", 5}}));

    // Inserting a present key changes nothing and evicts nothing.
    m.insert({"b", 1});
    EXPECT_EQ(Contents(m), (std::map<std::string, int>{{"b", 20}, {"c", 30}, {"d", 5}}));

    // Equal values: the one that got its value first goes first; an update
    // counts as getting the value anew.
    limitedmap<std::string, int> eq(2);
    eq.insert({"x", 7});
    eq.insert({"y", 7});
    eq.update(eq.find("x"), 7); // x now got its value after y
    eq.insert({"z", 100});
    EXPECT_EQ(Contents(eq), (std::map<std::string, int>{{"x", 7}, {"z", 100}}));
    eq.insert({"w", 100});
    EXPECT_EQ(Contents(eq), (std::map<std::string, int>{{"w", 100}, {"z", 100}}));

    // Erase removes the key from both indexes; a missing key is no error.
    eq.erase("nothing");
    eq.erase("z");
    EXPECT_EQ(eq.count("z"), 0u);
    eq.insert({"z", 1});
    EXPECT_EQ(Contents(eq), (std::map<std::string, int>{{"w", 100}, {"z", 1}}));
    eq.insert({"v", 50});
    EXPECT_EQ(Contents(eq), (std::map<std::string, int>{{"v", 50}, {"w", 100}}));
}

TEST(LimitedMap, RandomOperationsMatchPlainModel)
{
    std::mt19937 rng(20261213);
    for (size_t nMax : {1, 2, 5, 17}) {
        limitedmap<int, int> m(nMax);
        std::map<int, int> model;
        std::multimap<int, int> order; // value -> key, in the order values were given
        for (int step = 0; step < 5000; ++step) {
            int key = rng() % 40;
            int value = rng() % 10;
            switch (rng() % 3) {
            case 0:
                // Half of the insertions with the hint a caller that looked first has.
                if (rng() % 2) {
                    m.insert(m.lower_bound(key), {key, value});
                } else {
                    m.insert({key, value});
                }
                if (model.emplace(key, value).second) {
                    if (model.size() > nMax) {
                        auto lowest = order.begin();
                        model.erase(lowest->second);
                        order.erase(lowest);
                    }
                    order.emplace(value, key);
                }
                break;
            case 1: {
                auto it = m.find(key);
                ASSERT_EQ(it != m.end(), model.count(key) == 1);
                if (it != m.end()) {
                    m.update(it, value);
                    for (auto o = order.begin(); o != order.end(); ++o) {
                        if (o->second == key) { order.erase(o); break; }
                    }
                    model[key] = value;
                    order.emplace(value, key);
                }
                break;
            }
            case 2:
                m.erase(key);
                if (model.erase(key)) {
                    for (auto o = order.begin(); o != order.end(); ++o) {
                        if (o->second == key) { order.erase(o); break; }
                    }
                }
                break;
            }
            ASSERT_LE(m.size(), nMax);
            ASSERT_EQ(Contents(m), model) << "max " << nMax << " step " << step;
        }
    }
}
