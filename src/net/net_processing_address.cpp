// The address branches: "addr" (stored in the address book, fresh entries of
// short lists relayed to a few peers) and "getaddr" (answered once per
// inbound peer from the address book).
#include "net/net_processing_branches.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/timedata.h"
#include "types/hash.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <utility>
#include <vector>

namespace {

/** Entries of an "addr" beyond which none is relayed: a long list answers a
 *  "getaddr" rather than announcing news. */
const size_t MAX_RELAYED_ADDR_LIST = 10;
/** Seconds: how far ahead of our clock an address time may be, and how recent
 *  a relayed one must be. */
const int64_t ADDR_FRESH_SECONDS = 10 * 60;
/** Seconds: the age given to an address whose time is implausible. */
const int64_t ADDR_IMPLAUSIBLE_AGE = 5 * 24 * 60 * 60;
/** Times at or before this (1973) are implausible. */
const int64_t ADDR_EARLIEST_TIME = 100000000;
/** Seconds of penalty the address book applies to the times of relayed addresses. */
const int64_t ADDR_TIME_PENALTY = 2 * 60 * 60;
/** Seconds for which the peers chosen to relay one address stay the same. */
const int64_t ADDR_RELAY_CHOICE_PERIOD = 24 * 60 * 60;

} // namespace

void RelayAddress(const CAddress& addr, bool fReachable, CConnman& connman)
{
    // Unreachable networks get one relay only: fewer of our peers can use it.
    const unsigned int nRelayNodes = fReachable ? 2 : 1;

    // The same address goes to the same peers for a day, so that their
    // known-address filters stop it going round again.
    const uint64_t hashAddr = addr.GetHash();
    const CSipHasher hasher = connman.GetDeterministicRandomizer(RANDOMIZER_ID_ADDRESS_RELAY)
                                  .Write(hashAddr << 32)
                                  .Write((GetTime() + hashAddr) / ADDR_RELAY_CHOICE_PERIOD);
    FastRandomContext insecure_rand;

    std::array<std::pair<uint64_t, CNode*>, 2> best{{{0, nullptr}, {0, nullptr}}};
    assert(nRelayNodes <= best.size());

    auto sortfunc = [&best, &hasher, nRelayNodes](CNode* pnode) {
        if (pnode->nVersion < CADDR_TIME_VERSION) return;
        const uint64_t hashKey = CSipHasher(hasher).Write(static_cast<uint64_t>(pnode->GetId())).Finalize();
        for (unsigned int i = 0; i < nRelayNodes; i++) {
            if (hashKey > best[i].first) {
                std::copy_backward(best.begin() + i, best.begin() + nRelayNodes - 1, best.begin() + nRelayNodes);
                best[i] = std::make_pair(hashKey, pnode);
                break;
            }
        }
    };
    auto pushfunc = [&addr, &best, nRelayNodes, &insecure_rand] {
        for (unsigned int i = 0; i < nRelayNodes && best[i].first != 0; i++) {
            best[i].second->PushAddress(addr, insecure_rand);
        }
    };
    connman.ForEachNodeThen(std::move(sortfunc), std::move(pushfunc));
}

bool ProcessAddrMessage(CNode* pfrom, CDataStream& vRecv, CConnman& connman, const std::atomic<bool>& interruptMsgProc)
{
    std::vector<CAddress> vAddr;
    vRecv >> vAddr;

    // Old peers send addresses without time: once the book is well filled,
    // they are not worth having.
    if (pfrom->nVersion < CADDR_TIME_VERSION && connman.GetAddressCount() > 1000) return true;
    if (vAddr.size() > MAX_ADDR_PER_MESSAGE) {
        LOCK(cs_main);
        Misbehaving(pfrom->GetId(), 20);
        return error("message addr size() = %u", vAddr.size());
    }

    std::vector<CAddress> vAddrOk;
    const int64_t nNow = GetAdjustedTime();
    const int64_t nSince = nNow - ADDR_FRESH_SECONDS;
    for (CAddress& addr : vAddr) {
        if (interruptMsgProc) return true;

        // Only full nodes are worth keeping or passing on.
        if ((addr.nServices & NODE_NETWORK) == 0) continue;

        const int64_t nTime = addr.nTime;
        if (nTime <= ADDR_EARLIEST_TIME || nTime > nNow + ADDR_FRESH_SECONDS) {
            addr.nTime = static_cast<uint32_t>(nNow - ADDR_IMPLAUSIBLE_AGE);
        }
        pfrom->AddAddressKnown(addr);
        const bool fReachable = IsReachable(addr);
        if (static_cast<int64_t>(addr.nTime) > nSince && !pfrom->fGetAddr && vAddr.size() <= MAX_RELAYED_ADDR_LIST &&
            addr.IsRoutable()) {
            RelayAddress(addr, fReachable, connman);
        }
        // Addresses of networks we cannot reach are passed on but not kept.
        if (fReachable) vAddrOk.push_back(addr);
    }
    connman.AddNewAddresses(vAddrOk, pfrom->addr, ADDR_TIME_PENALTY);
    // A full list may be the first of several answers to our "getaddr".
    if (vAddr.size() < MAX_ADDR_PER_MESSAGE) pfrom->fGetAddr = false;
    // A one-shot connection was opened only to learn addresses.
    if (pfrom->fOneShot) pfrom->fDisconnect = true;
    return true;
}

bool ProcessGetAddrMessage(CNode* pfrom, CConnman& connman)
{
    // Answering an outbound peer would let it tell our connections apart by
    // what we know; an inbound one is answered once per connection, so that
    // it cannot harvest the address book.
    if (!pfrom->fInbound) {
        LogPrint("net", "Ignoring \"getaddr\" from outbound connection. peer=%d\n", pfrom->GetId());
        return true;
    }
    if (pfrom->fSentAddr) {
        LogPrint("net", "Ignoring repeated \"getaddr\". peer=%d\n", pfrom->GetId());
        return true;
    }
    pfrom->fSentAddr = true;

    pfrom->vAddrToSend.clear();
    const std::vector<CAddress> vAddr = connman.GetAddresses();
    FastRandomContext insecure_rand;
    for (const CAddress& addr : vAddr) pfrom->PushAddress(addr, insecure_rand);
    return true;
}
