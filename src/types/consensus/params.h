// The consensus constants of one network: halving, soft-fork heights,
// version-bits deployments, proof-of-work limits and the chain-work floor.
#ifndef TAVRIN_TYPES_CONSENSUS_PARAMS_H
#define TAVRIN_TYPES_CONSENSUS_PARAMS_H

#include "types/uint256.h"

#include <cstdint>

namespace Consensus {

/** The version-bits deployments, by position. */
enum DeploymentPos {
    DEPLOYMENT_TESTDUMMY,
    DEPLOYMENT_CSV,     // relative lock-time rules
    DEPLOYMENT_SEGWIT,  // segregated witness
    MAX_VERSION_BITS_DEPLOYMENTS
};

/** One version-bits deployment. */
struct VersionBitsDeployment {
    /** Bit of the block version that signals it. */
    int nBit;
    /** Median time from which signalling counts. */
    int64_t nStartTime;
    /** Median time at which an unfinished deployment fails. */
    int64_t nTimeout;
};

struct Params {
    uint256 hashGenesisBlock;
    /** Blocks between two halvings of the block subsidy. */
    int nHalvingInterval;
    /** Height from which the coinbase carries the height, and the hash expected there. */
    int nBIP34Height;
    uint256 hashBIP34Block;
    /** Height from which CHECKLOCKTIMEVERIFY applies. */
    int nBIP65Height;
    /** Height from which strict DER signatures apply. */
    int nBIP66Height;
    /** Signalling blocks within one window that lock a deployment in. */
    uint32_t nActivationThreshold;
    /** Length of one signalling window in blocks. */
    uint32_t nSignalWindow;
    VersionBitsDeployment deployments[MAX_VERSION_BITS_DEPLOYMENTS];
    /** The easiest allowed proof-of-work target. */
    uint256 powTargetLimit;
    /** A block may carry the minimum difficulty when it comes more than twice
     *  the spacing after its parent. */
    bool fAllowMinDifficulty;
    /** The target stays as it was at each retarget boundary. */
    bool fNoRetargeting;
    int64_t nTargetSpacing;
    int64_t nTargetTimespan;
    /** Chain work below which the node is still in its initial download. */
    uint256 minChainWork;
    /** Default of "-assumevalid"; all zero: every script is verified. */
    uint256 hashAssumedValid;

    /** Blocks in one retarget period. */
    int64_t RetargetInterval() const { return nTargetTimespan / nTargetSpacing; }
};

} // namespace Consensus

#endif
