// Checkpoints: the highest fixed (height, hash) pair of the network that the
// block index already holds. The caller holds cs_main.
#ifndef TAVRIN_VALIDATION_CHECKPOINTS_H
#define TAVRIN_VALIDATION_CHECKPOINTS_H

#include "types/chainparams.h"

class CBlockIndex;

namespace Checkpoints {

/** The index entry of the highest checkpoint whose hash is in mapBlockIndex,
 *  on any branch and in any state; null when none is. */
CBlockIndex* GetLastCheckpoint(const CCheckpointData& data);

} // namespace Checkpoints

#endif
