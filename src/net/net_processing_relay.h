// The transactions the outgoing scheduler announced to some peer in the last
// 15 minutes, kept so that a "getdata" for them is answered even after they
// left the memory pool. Guarded by cs_main.
#ifndef TAVRIN_NET_NET_PROCESSING_RELAY_H
#define TAVRIN_NET_NET_PROCESSING_RELAY_H

#include "types/transaction.h"
#include "types/uint256.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

/** Microseconds a relayed transaction stays in mapRelay. */
static const int64_t RELAY_TX_CACHE_TIME = 15 * 60 * 1000000LL;

typedef std::map<uint256, SharedTransaction> MapRelay;
extern MapRelay mapRelay;
/** (expiry time in microseconds, entry of mapRelay), in insertion order. */
extern std::deque<std::pair<int64_t, MapRelay::iterator>> vRelayExpiration;

/** Drops the entries expired at nNow (microseconds), then keeps tx for
 *  RELAY_TX_CACHE_TIME unless it is kept already. Caller holds cs_main. */
void AddToRelay(const SharedTransaction& tx, int64_t nNow);

#endif
