#include "mempool/rbf.h"

#include "types/transaction.h"

bool SignalsOptInRBF(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        if (txin.nSequence <= MAX_BIP125_RBF_SEQUENCE) return true;
    }
    return false;
}
