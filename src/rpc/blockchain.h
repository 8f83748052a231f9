// The chain RPC commands' record of the latest block: the tip listener that
// fills it and the lock and condition with which commands wait for a change.
// Any thread may call RPCNotifyBlockChange.
#ifndef TAVRIN_RPC_BLOCKCHAIN_H
#define TAVRIN_RPC_BLOCKCHAIN_H

#include "types/uint256.h"

#include <condition_variable>
#include <mutex>

class CBlockIndex;

/** The latest block seen by the RPC commands. */
struct CUpdatedBlock {
    uint256 hash;
    int height = 0;
};

/** Guards latestblock; cond_blockchange is notified on every change and when
 *  RPC stops, so that waiting commands return. */
extern std::mutex cs_blockchange;
extern std::condition_variable cond_blockchange;
extern CUpdatedBlock latestblock;

/** With a tip, records its hash and height; in any case wakes every waiter. */
void RPCNotifyBlockChange(bool fInitialDownload, const CBlockIndex* pindex);

#endif
