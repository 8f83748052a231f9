// The fee-estimates file "fee_estimates.dat" in the network's data directory:
// start-up loads the fee estimator's statistics from it and shutdown saves
// them. The file is replaced whole, through a temporary, so that a failure
// while writing keeps the statistics saved before.
#ifndef TAVRIN_MEMPOOL_FEES_FILE_H
#define TAVRIN_MEMPOOL_FEES_FILE_H

#include "base/fs.h"

class CTxMemPool;

/** The name of the fee-estimates file in the data directory. */
static const char* const FEE_ESTIMATES_FILENAME = "fee_estimates.dat";

/** The fee-estimates file of the selected network's data directory. */
fs::path GetFeeEstimatesPath();

/** Loads the fee estimates of `pool` from the file. A missing file is no error
 *  and leaves the estimator as it was; a refused file is logged by the pool.
 *  True when the statistics were read. */
bool LoadFeeEstimates(CTxMemPool& pool);

/** Saves the fee estimates of `pool` to the file, replacing it only once the
 *  whole new content is on disk. True when the new file is in place. */
bool SaveFeeEstimates(const CTxMemPool& pool);

#endif
