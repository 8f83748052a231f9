// The peer logic's view of validation events beyond the listener class: the
// peers chosen to announce blocks as compact blocks, and the cache of the
// newest block that passed its proof-of-work checks, one slot per layout,
// with its compact form. Any thread may read the cache under
// cs_most_recent_block, which is held only to copy pointers in or out.
#ifndef TAVRIN_NET_NET_PROCESSING_LISTENER_H
#define TAVRIN_NET_NET_PROCESSING_LISTENER_H

#include "base/sync.h"
#include "net/blockencodings.h"
#include "net/net.h"
#include "types/block.h"
#include "types/uint256.h"

#include <list>
#include <memory>

/** At most three peers asked to announce new blocks as compact blocks, oldest
 *  first; guarded by cs_main. */
extern std::list<NodeId> lNodesAnnouncingHeaderAndIDs;

extern CCriticalSection cs_most_recent_block;
extern uint256 most_recent_block_hash;
extern std::shared_ptr<const CBlock> most_recent_block;
extern std::shared_ptr<const CBlock2> most_recent_block2;
extern std::shared_ptr<const CBlock3> most_recent_block3;
extern std::shared_ptr<const CBlockHeaderAndShortTxIDs> most_recent_compact_block;

/** Asks the peer (when it sends compact blocks of a version we take) to
 *  announce new blocks as compact blocks, releasing the oldest of three.
 *  Caller holds cs_main. */
void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid, CConnman& connman);

#endif
