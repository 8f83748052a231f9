// The entries on the way from the active tip to an activation's target, kept
// from one activation step to the next, so that finding the blocks to connect
// next costs no walk per block. One object per activation run, used by the
// activation's thread with cs_main held.
#ifndef TAVRIN_VALIDATION_ACTIVATION_PATH_H
#define TAVRIN_VALIDATION_ACTIVATION_PATH_H

#include "types/uint256.h"

#include <vector>

class CBlockIndex;

class CActivationPath
{
public:
    /** The entries at heights nLow to nHigh on the way to pindexTarget
     *  (0 <= nLow <= nHigh <= its height): element i is its ancestor at
     *  nLow + i. Valid until the next call. */
    CBlockIndex* const* Entries(CBlockIndex* pindexTarget, int nLow, int nHigh);

private:
    const CBlockIndex* pindexFor = nullptr;
    uint256 hashFor;
    std::vector<CBlockIndex*> vPath; //!< the entries from height nPathLow on
    int nPathLow = 0;
    uint256 hashTop; //!< the hash of vPath's last entry
};

#endif
