// The table of recently relayed transactions.
#include "net/net_processing_relay.h"

// Keeps relayed transactions for a fixed time: each entry of the map has one iterator in the
// expiry queue.
MapRelay mapRelay;
std::deque<std::pair<int64_t, MapRelay::iterator>> vRelayExpiration;

void AddToRelay(const SharedTransaction& tx, int64_t nNow)
{
    while (!vRelayExpiration.empty() && vRelayExpiration.front().first < nNow) {
        mapRelay.erase(vRelayExpiration.front().second);
        vRelayExpiration.pop_front();
    }
    const auto ret = mapRelay.emplace(tx->GetHash(), tx);
    // A duplicate gets no second queue entry, whose iterator would be dead after the first erase.
    if (ret.second) vRelayExpiration.emplace_back(nNow + RELAY_TX_CACHE_TIME, ret.first);
}
