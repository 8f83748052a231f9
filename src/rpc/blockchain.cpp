#include "rpc/blockchain.h"

#include "validation/chain.h"

std::mutex cs_blockchange;
std::condition_variable cond_blockchange;
CUpdatedBlock latestblock;

void RPCNotifyBlockChange(bool, const CBlockIndex* pindex)
{
    if (pindex) {
        std::lock_guard<std::mutex> lock(cs_blockchange);
        latestblock.hash = pindex->GetBlockHash();
        latestblock.height = pindex->nHeight;
    }
    cond_blockchange.notify_all();
}
