// Proof of work: whether a header's hash meets the target its compact field
// encodes, and that target a valid one within the network's limit. Pure
// function; any thread.
#ifndef TAVRIN_VALIDATION_POW_H
#define TAVRIN_VALIDATION_POW_H

#include "types/consensus/params.h"
#include "types/uint256.h"

/** True when nBits decodes to a target that is neither negative, zero nor
 *  overflowing, does not exceed the network's limit, and the hash, read as a
 *  256-bit number, does not exceed that target. */
bool CheckProofOfWork(const uint256& hash, unsigned int nBits, const Consensus::Params& params);

#endif
