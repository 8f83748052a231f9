// Answering the items a peer asked for with "getdata": blocks of every layout
// (plain, with witness data, filtered, compact) and transactions. Message
// thread only; takes cs_main itself.
#ifndef TAVRIN_NET_NET_PROCESSING_GETDATA_H
#define TAVRIN_NET_NET_PROCESSING_GETDATA_H

#include "net/net.h"

#include <atomic>

namespace Consensus {
struct Params;
}

/** Serves the peer's request queue from the front, at most one block per
 *  call, until the peer's send buffer is full; the transactions it cannot
 *  serve are named in one "notfound". */
void ProcessGetData(CNode* pfrom, const Consensus::Params& consensusParams, CConnman& connman,
                    const std::atomic<bool>& interruptMsgProc);

#endif
