/*
 * Looks checkpoint hashes up in mapBlockIndex, starting from the last map entry, and returns the
 * first one found.
 */
#include "validation/checkpoints.h"

#include "validation/validation.h"

namespace Checkpoints {

CBlockIndex* GetLastCheckpoint(const CCheckpointData& data)
{
    const MapCheckpoints& checkpoints = data.mapCheckpointHashes;
    // Reverse order makes the first hit the highest.
    for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
        const auto found = mapBlockIndex.find(it->second);
        if (found != mapBlockIndex.end()) return found->second;
    }
    return nullptr;
}

} // namespace Checkpoints
