/*
 * Decodes the compact target and refuses a malformed or too easy one before comparing; a hash
 * equal to the target still passes.
 */
#include "validation/pow.h"

#include "types/arith_uint256.h"

bool CheckProofOfWork(const uint256& hash, unsigned int nBits, const Consensus::Params& params)
{
    bool fNegative = false;
    bool fOverflow = false;
    arith_uint256 bnTarget;
    bnTarget.SetCompact(nBits, &fNegative, &fOverflow);

    if (fNegative || bnTarget == 0 || fOverflow || bnTarget > UintToArith256(params.powTargetLimit)) return false;
    return UintToArith256(hash) <= bnTarget;
}
