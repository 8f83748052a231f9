// Replace-by-fee signalling (BIP125): whether a transaction signals that it may
// be replaced, and whether an unconfirmed transaction is replaceable because it
// or one of its ancestors in the memory pool signals.
#ifndef TAVRIN_MEMPOOL_RBF_H
#define TAVRIN_MEMPOOL_RBF_H

#include <cstdint>

class CTransaction;
class CTxMemPool;

/** The highest sequence number of an input that signals replaceability. */
static constexpr uint32_t MAX_BIP125_RBF_SEQUENCE = 0xfffffffd;

/** What is known about a transaction's replaceability. */
enum class ReplaceabilityState {
    UNDETERMINED = 0, //!< does not signal and is not in the pool, so its ancestors are unknown
    REPLACEABLE = 1,  //!< it or one of its in-pool ancestors signals
    FINAL = 2,        //!< neither it nor any in-pool ancestor signals
};

/** True when some input's sequence number is at most MAX_BIP125_RBF_SEQUENCE. */
bool SignalsOptInRBF(const CTransaction& tx);

/** The replaceability of `tx`, looking at its in-pool ancestors when it does not
 *  signal itself. The caller holds pool.cs for the whole call. */
ReplaceabilityState IsRBFOptIn(const CTransaction& tx, CTxMemPool& pool);

#endif
